/*
 * Checks that the proxy settings come from the environment variables. The fixture clears them
 * around each test, so the machine's own proxies cannot leak in, and each test sets what it needs
 * before calling CurrentProxySettings.
 */
#include "platform/ProxySettings.h"

#include <gtest/gtest.h>

#include "platform/Environment.h"

using namespace Morvane::Platform;

namespace {

const char* const kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"};

// Every proxy variable unset for the test, and as before afterwards.
class ProxyEnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      // Copied into strings before the variable is unset, as the pointer from getenv may not
      // outlive that change.
      if (value) mSaved.emplace_back(name, value);
      UnsetEnvironmentValue(name);
    }
  }
  void TearDown() override {
    // Clears what the test has set first, so that a variable unset before the test ends up unset
    // again.
    for (const char* name : kNames) UnsetEnvironmentValue(name);
    for (const auto& [name, value] : mSaved) SetEnvironmentValue(name, value);
  }

  std::vector<std::pair<std::string, std::string>> mSaved;
};

TEST_F(ProxyEnvironmentTest, NothingSet) {
  const ProxySettings settings = CurrentProxySettings();
  EXPECT_EQ(settings.mHttpProxy, "");
  EXPECT_EQ(settings.mHttpsProxy, "");
  EXPECT_EQ(settings.mNoProxy, "");
}

// With both spellings set, http_proxy wins; the empty https_proxy gives way to HTTPS_PROXY instead
// of switching the proxy off.
TEST_F(ProxyEnvironmentTest, LowerCaseFirstAndEmptyCountsAsUnset) {
  SetEnvironmentValue("HTTP_PROXY", "upper:1");
  SetEnvironmentValue("http_proxy", "lower:1");
  SetEnvironmentValue("HTTPS_PROXY", "upper:2");
  SetEnvironmentValue("https_proxy", "");
  SetEnvironmentValue("NO_PROXY", "upper.example");
  const ProxySettings settings = CurrentProxySettings();
  EXPECT_EQ(settings.mHttpProxy, "lower:1");
  EXPECT_EQ(settings.mHttpsProxy, "upper:2");
  EXPECT_EQ(settings.mNoProxy, "upper.example");
}

}  // namespace
