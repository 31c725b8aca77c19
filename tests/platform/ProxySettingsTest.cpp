/*
 * Checks how proxy settings written as lists are taken apart, on plain strings and without
 * touching the system's settings. One function picks the proxy for a scheme, the other rewrites a
 * bypass list.
 */
#include "platform/ProxySettings.h"

#include <gtest/gtest.h>

using namespace Morvane::Platform;

namespace {

struct SchemeCase {
  const char* mList;
  const char* mScheme;
  const char* mProxy;
};

class ProxyForSchemeTest : public ::testing::TestWithParam<SchemeCase> {};

TEST_P(ProxyForSchemeTest, Entry) {
  EXPECT_EQ(ProxyForScheme(GetParam().mList, GetParam().mScheme), GetParam().mProxy) << GetParam().mList;
}

INSTANTIATE_TEST_SUITE_P(Table, ProxyForSchemeTest,
                         ::testing::Values(SchemeCase{"", "http", ""},
                                           SchemeCase{"proxy.corp:8080", "http", "proxy.corp:8080"},
                                           SchemeCase{"proxy.corp:8080", "https", "proxy.corp:8080"},
                                           SchemeCase{"http=plain:1;https=secure:2", "http", "plain:1"},
                                           SchemeCase{"http=plain:1;https=secure:2", "https", "secure:2"},
                                           SchemeCase{"http=plain:1", "https", ""},
                                           SchemeCase{"ftp=f:21 https=secure:2", "https", "secure:2"},
                                           SchemeCase{"https=secure:2; fallback:3", "http", "fallback:3"},
                                           SchemeCase{"http://plain:1", "http", "http://plain:1"}));

// Separators become single commas, empty entries vanish, and a leading star is dropped, so
// "*.corp.example" becomes ".corp.example".
TEST(BypassListTest, WrittenInTheNoProxySyntax) {
  EXPECT_EQ(BypassListAsNoProxy(""), "");
  EXPECT_EQ(BypassListAsNoProxy("*.corp.example;intranet <local>"), ".corp.example,intranet,<local>");
  EXPECT_EQ(BypassListAsNoProxy(" ;10.0.0.1;; "), "10.0.0.1");
}

}  // namespace
