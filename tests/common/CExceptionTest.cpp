/*
 * Checks that the exception's text joins message, file and line, survives a copy, and names the
 * place where the macro threw.
 */
#include "CException.h"

#include <gtest/gtest.h>

using Morvane::CException;

TEST(CExceptionTest, TextCarriesMessageFileAndLine) {
  const CException e("Unknown macro <x>", "Scanner.cpp", 42);
  EXPECT_STREQ(e.what(), "Unknown macro <x>(Scanner.cpp:42)");
  const CException copy = e;
  EXPECT_STREQ(copy.what(), e.what());
}

TEST(CExceptionTest, ThrowMacroNamesTheRaisingPlace) {
  try {
    MORVANE_THROW("boom");
    FAIL();
  } catch (const std::exception& e) {
    const std::string text = e.what();
    // Searching backwards from position 0 can match only at the start.
    EXPECT_EQ(text.rfind("boom(", 0), 0u);
    EXPECT_NE(text.find("CExceptionTest.cpp:"), std::string::npos) << text;
  }
}
