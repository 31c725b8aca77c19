// The policy key in the real registry: the machine's values decide, the
// user's fill only what the machine leaves unset.
#include "platform/MachinePolicy.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

using Morvane::Platform::MachinePolicyValues;
using Morvane::Platform::ReadMachinePolicy;
using Morvane::Platform::RegistryValue;

namespace {

// The same new key below HKLM and HKCU, deleted with its values.
class MachinePolicyRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mKey = L"SOFTWARE\\Policies\\MorvaneTest\\" + std::to_wstring(std::random_device()());
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      HKEY key = nullptr;
      ASSERT_EQ(RegCreateKeyExW(root, mKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                ERROR_SUCCESS);
      RegCloseKey(key);
    }
  }
  void TearDown() override {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) RegDeleteTreeW(root, mKey.c_str());
  }

  void SetDword(HKEY root, const wchar_t* name, DWORD number) {
    ASSERT_EQ(RegSetKeyValueW(root, mKey.c_str(), name, REG_DWORD, &number, sizeof(number)), ERROR_SUCCESS);
  }
  void SetString(HKEY root, const wchar_t* name, const std::wstring& text) {
    ASSERT_EQ(RegSetKeyValueW(root, mKey.c_str(), name, REG_SZ, text.c_str(),
                              static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }

  std::wstring mKey;
};

TEST_F(MachinePolicyRegistryTest, MachineValuesOverUserValuesOneByOne) {
  SetDword(HKEY_LOCAL_MACHINE, L"UpdateDefault", 0);
  SetDword(HKEY_CURRENT_USER, L"UpdateDefault", 1);
  SetString(HKEY_CURRENT_USER, L"ServerUrl", L"https://user.example");
  SetString(HKEY_LOCAL_MACHINE, L"ProxyMode", L"pac");
  const unsigned long long wide = 1;
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, mKey.c_str(), L"Update.demo", REG_QWORD, &wide, sizeof(wide)),
            ERROR_SUCCESS);

  const MachinePolicyValues values =
      ReadMachinePolicy(mKey, {"UpdateDefault", "update.DEMO", "ServerUrl", "ProxyMode", "ProxyServer"});
  EXPECT_EQ(values.mProblem, "");
  ASSERT_EQ(values.mValues.size(), 4u);
  EXPECT_EQ(values.mValues.at("UpdateDefault").mType, RegistryValue::Type::Dword);
  EXPECT_EQ(values.mValues.at("UpdateDefault").mNumber, 0u);
  // Of a type that no policy value has: present, so the user's key is not asked.
  EXPECT_EQ(values.mValues.at("update.DEMO").mType, RegistryValue::Type::Other);
  EXPECT_EQ(values.mValues.at("ServerUrl").mText, "https://user.example");
  EXPECT_EQ(values.mValues.at("ProxyMode").mText, "pac");
}

}  // namespace
