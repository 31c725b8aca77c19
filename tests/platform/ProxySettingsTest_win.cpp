/*
 * Checks how the user's proxy settings in the registry and the environment variables combine. A
 * test writes a settings value through UserProxyInRegistry, sets variables if it needs them, and
 * then calls CurrentProxySettings. The registry object lives inside the test body, so the earlier
 * value is put back before TearDown clears the variables. The tests change the real settings of
 * the current user while they run.
 */
#include "platform/ProxySettings.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/Environment.h"

using namespace Morvane::Platform;

namespace {

const wchar_t kConnections[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
const wchar_t kDefaultSettings[] = L"DefaultConnectionSettings";
// Lower case is enough here: Windows ignores case in the names of environment variables.
const char* const kNames[] = {"http_proxy", "https_proxy", "no_proxy"};

constexpr uint32_t kSettingsVersion = 0x46;
constexpr uint32_t kFixedProxyFlags = 0x1 | 0x2;  // Direct allowed, fixed proxy.

// Lowest byte first, whatever the machine's own order: 0x46 becomes 46 00 00 00.
void AppendWord(std::vector<BYTE>& blob, uint32_t word) {
  for (int shift = 0; shift < 32; shift += 8) blob.push_back(static_cast<BYTE>(word >> shift));
}

// The length in bytes, then the bytes with no terminator: "intranet" is 08 00 00 00 and eight
// characters. An empty text is just a zero word.
void AppendText(std::vector<BYTE>& blob, const std::string& text) {
  AppendWord(blob, static_cast<uint32_t>(text.size()));
  blob.insert(blob.end(), text.begin(), text.end());
}

// The user's connection settings as the Internet Options write them: a
// fixed proxy list and its bypass list. The earlier value, if any, comes
// back when the object goes.
class UserProxyInRegistry {
 public:
  UserProxyInRegistry(const std::string& proxy, const std::string& bypass) {
    RegCreateKeyExW(HKEY_CURRENT_USER, kConnections, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &mKey, nullptr);
    DWORD size = 0;
    // Without a buffer the query gives only the size, which the second query then needs for its
    // buffer.
    if (RegQueryValueExW(mKey, kDefaultSettings, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
      mSaved.emplace(size);
      RegQueryValueExW(mKey, kDefaultSettings, nullptr, nullptr, mSaved->data(), &size);
    }
    std::vector<BYTE> blob;
    // The order of the fields is the format: three words, then the proxy list, the bypass list and
    // the script address, each with its length in front.
    AppendWord(blob, kSettingsVersion);
    AppendWord(blob, 0);
    AppendWord(blob, kFixedProxyFlags);
    AppendText(blob, proxy);
    AppendText(blob, bypass);
    AppendText(blob, "");  // No configuration script.
    blob.resize(blob.size() + 32, 0);
    mWritten = RegSetValueExW(mKey, kDefaultSettings, 0, REG_BINARY, blob.data(), static_cast<DWORD>(blob.size())) ==
               ERROR_SUCCESS;
  }
  ~UserProxyInRegistry() {
    if (mSaved) {
      RegSetValueExW(mKey, kDefaultSettings, 0, REG_BINARY, mSaved->data(), static_cast<DWORD>(mSaved->size()));
    } else {
      RegDeleteValueW(mKey, kDefaultSettings);
    }
    RegCloseKey(mKey);
  }
  // A copy would restore the value and close the key a second time.
  UserProxyInRegistry(const UserProxyInRegistry&) = delete;
  UserProxyInRegistry& operator=(const UserProxyInRegistry&) = delete;

  // To be asserted before reading any settings, as otherwise a test would judge whatever the user
  // had there before.
  bool Written() const { return mWritten; }

 private:
  HKEY mKey = nullptr;
  // Empty when there was no value before, in which case the destructor deletes the written one
  // instead of restoring.
  std::optional<std::vector<BYTE>> mSaved;
  bool mWritten = false;
};

class WinHttpProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Variables come before the registry, so one left over from the caller would hide the values
    // under test.
    for (const char* name : kNames) UnsetEnvironmentValue(name);
  }
  void TearDown() override {
    for (const char* name : kNames) UnsetEnvironmentValue(name);
  }
};

TEST_F(WinHttpProxyTest, UserSettingsWhenTheEnvironmentHasNone) {
  const UserProxyInRegistry user("http=plain.corp:3128;https=secure.corp:3129", "*.corp.example;<local>");
  ASSERT_TRUE(user.Written());
  const ProxySettings settings = CurrentProxySettings();
  EXPECT_EQ(settings.mHttpProxy, "plain.corp:3128");
  EXPECT_EQ(settings.mHttpsProxy, "secure.corp:3129");
  EXPECT_EQ(settings.mNoProxy, ".corp.example,<local>");
}

// The choice is made for each setting on its own: http still comes from the registry while https
// comes from the variable. The two bypass lists are not merged; "example.org" replaces "intranet".
TEST_F(WinHttpProxyTest, TheEnvironmentComesFirst) {
  const UserProxyInRegistry user("proxy.corp:8080", "intranet");
  ASSERT_TRUE(user.Written());
  SetEnvironmentValue("https_proxy", "http://env.proxy:1");
  SetEnvironmentValue("no_proxy", "example.org");
  const ProxySettings settings = CurrentProxySettings();
  EXPECT_EQ(settings.mHttpProxy, "proxy.corp:8080");
  EXPECT_EQ(settings.mHttpsProxy, "http://env.proxy:1");
  EXPECT_EQ(settings.mNoProxy, "example.org");
}

// The flags still announce a fixed proxy here, but an empty list must give no proxy.
TEST_F(WinHttpProxyTest, NoUserSettings) {
  const UserProxyInRegistry user("", "");
  const ProxySettings settings = CurrentProxySettings();
  EXPECT_EQ(settings.mHttpProxy, "");
  EXPECT_EQ(settings.mHttpsProxy, "");
}

}  // namespace
