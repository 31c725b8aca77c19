/*
 * Checks the rule for plain file names, the name taken from a download address, and the
 * replacement used when that name is unfit. The replacement must itself pass the rule.
 */
#include "model/SafeFileName.h"

#include <gtest/gtest.h>

using namespace Morvane::UpdateManager;

TEST(SafeFileNameTest, PlainNamesOnly) {
  // Dots are refused just as the whole names "." and "..".
  for (const char* good : {"Setup 1.2.exe", "a", "...x", "naïve.zip", "x..y"})
    EXPECT_TRUE(IsSafeFileName(good)) << good;
  for (const char* bad :
       {"", ".", "..", "a/b", "a\\b", "C:x", "a<b", "a>b", "a\"b", "a|b", "a?b", "a*b", "a\tb", "a\x7f"})
    EXPECT_FALSE(IsSafeFileName(bad)) << bad;
  EXPECT_FALSE(IsSafeFileName(std::string("a\0b", 3)));
}

TEST(SafeFileNameTest, NameComesFromThePathOnly) {
  // Query and fragment go before the last slash is sought; otherwise "?token=a/b&x=1" would give
  // "b&x=1". A backslash does not split, so such a name comes back whole.
  const std::pair<const char*, const char*> table[] = {
      {"https://cdn.example/files/Setup 1.2.exe", "Setup 1.2.exe"},
      {"https://cdn.example/files/Setup.exe?token=a/b&x=1", "Setup.exe"},
      {"https://cdn.example/files/Setup.exe#frag/ment", "Setup.exe"},
      {"Setup.exe", "Setup.exe"},
      {"https://cdn.example/files/", ""},
      {"https://cdn.example/files/..", ".."},
      {"https://cdn.example/a\\..\\..\\evil.exe", "a\\..\\..\\evil.exe"},
  };
  for (const auto& [url, name] : table) EXPECT_EQ(DownloadFileNameOf(url), name) << url;
}

TEST(SafeFileNameTest, ReplacementIsStableAndKeepsPlainExtension) {
  // The replacement depends on the address alone: equal addresses give equal names.
  const std::string a = SafeDownloadName("https://x/a\\..\\evil.exe");
  EXPECT_EQ(a, SafeDownloadName("https://x/a\\..\\evil.exe"));
  EXPECT_NE(a, SafeDownloadName("https://x/b\\..\\evil.exe"));
  EXPECT_EQ(a.rfind("download-", 0), 0u);
  EXPECT_EQ(a.substr(a.size() - 4), ".exe");
  EXPECT_TRUE(IsSafeFileName(a));
  const std::string noExt = SafeDownloadName("https://x/files/");
  EXPECT_EQ(noExt.find('.'), std::string::npos);
  EXPECT_TRUE(IsSafeFileName(SafeDownloadName("https://x/..")));
  EXPECT_TRUE(IsSafeFileName(SafeDownloadName("https://x/a.e:x")));
}
