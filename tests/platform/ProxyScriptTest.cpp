/*
 * Checks the two ways to a proxy script answer. A table turns WinHTTP proxy lists into the text a
 * script would return, and the system's script runner is pointed at an address where the fetch
 * must fail.
 */
#include "platform/ProxyScript.h"

#include <gtest/gtest.h>

using Morvane::Platform::MakeSystemProxyScriptRunner;
using Morvane::Platform::ProxyListAsScriptAnswer;

namespace {

struct ListCase {
  const char* mList;
  const char* mScheme;
  const char* mAnswer;
};

class ProxyListAnswerTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(ProxyListAnswerTest, WinHttpListInScriptForm) {
  EXPECT_EQ(ProxyListAsScriptAnswer(GetParam().mList, GetParam().mScheme), GetParam().mAnswer) << GetParam().mList;
}

// Entries keep their order, blanks are trimmed and empty entries dropped. An entry with a scheme
// serves that scheme only, one without serves any: "http=a:1;c:3" asked for https leaves c:3. When
// nothing is left, as with "http=", the answer is DIRECT.
INSTANTIATE_TEST_SUITE_P(Table, ProxyListAnswerTest,
                         ::testing::Values(ListCase{"a:1", "http", "PROXY a:1"},
                                           ListCase{"a:1;b:2", "https", "PROXY a:1; PROXY b:2"},
                                           ListCase{" a:1 ; ;b:2 ", "http", "PROXY a:1; PROXY b:2"},
                                           ListCase{"http=a:1;https=b:2", "https", "PROXY b:2"},
                                           ListCase{"http=a:1;c:3", "https", "PROXY c:3"},
                                           ListCase{"", "http", "DIRECT"}, ListCase{"https=b:2", "http", "DIRECT"},
                                           ListCase{"http=", "http", "DIRECT"}));

// Nothing listens on port 1 of loopback: the script cannot be fetched (and
// elsewhere than on Windows no script is ever run).
TEST(ProxyScriptRunnerTest, ScriptThatCannotBeFetchedIsAFailureWithItsReason) {
  const auto runner = MakeSystemProxyScriptRunner();
  // A marker that shows whether a failed run writes to the answer.
  std::string answer = "untouched";
  std::string error;
  EXPECT_FALSE(runner->Run("http://127.0.0.1:1/proxy.pac", "http://updates.example/x", answer, error));
  EXPECT_EQ(answer, "untouched");
  EXPECT_FALSE(error.empty());
}

}  // namespace
