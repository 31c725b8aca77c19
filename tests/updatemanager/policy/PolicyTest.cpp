/*
 * Checks how machine policy values turn into decisions: whether updates are off, which version
 * prefix holds, which server is asked and which proxy mode applies. Each policy test fills a
 * MachinePolicyValues map by hand, builds a Policy for the product "demo" with FromValues and puts
 * it to the decision functions. A name ending in ".demo" carries the product's own value and goes
 * before the default for all products. Tests that count warnings create their LogCapture before
 * they call FromValues, because that is where bad values are reported.
 */
#include "policy/Policy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "LogCapture.h"

using Morvane::Platform::MachinePolicyValues;
using Morvane::Platform::RegistryValue;
using Morvane::Test::LogCapture;
using namespace Morvane::UpdateManager;

namespace {

RegistryValue Dword(uint32_t number) {
  RegistryValue value;
  value.mType = RegistryValue::Type::Dword;
  value.mNumber = number;
  return value;
}

RegistryValue String(const std::string& text) {
  RegistryValue value;
  value.mType = RegistryValue::Type::String;
  value.mText = text;
  return value;
}

RegistryValue OtherType() {
  RegistryValue value;
  value.mType = RegistryValue::Type::Other;
  return value;
}

// Puts name and value into one string, such as "UpdateDefault=0", so a single comparison shows
// which setting decided and what it held. An unset setting becomes "none".
std::string Describe(const std::optional<PolicySetting>& setting) {
  return setting ? setting->mName + "=" + setting->mValue : "none";
}

struct VersionCase {
  const char* mVersion;
  const char* mPrefix;
  bool mAdmitted;
};

class VersionPrefixTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionPrefixTest, Admitted) {
  EXPECT_EQ(IsVersionAdmitted(GetParam().mVersion, GetParam().mPrefix), GetParam().mAdmitted)
      << GetParam().mVersion << " under " << GetParam().mPrefix;
}

INSTANTIATE_TEST_SUITE_P(Table, VersionPrefixTest,
                         ::testing::Values(VersionCase{"2.4", "2.4", true}, VersionCase{"2.4.7", "2.4", true},
                                           VersionCase{"2.4.7.1", "2.4", true}, VersionCase{"2.40", "2.4", false},
                                           VersionCase{"2.41.1", "2.4", false}, VersionCase{"2", "2.4", false},
                                           VersionCase{"3.0", "2.4", false}, VersionCase{"12.4", "2.4", false},
                                           VersionCase{"2", "2", true}, VersionCase{"2.4", "2", true},
                                           VersionCase{"20.1", "2", false}, VersionCase{"", "2", false},
                                           VersionCase{"2.4.7", "2.4.7", true}, VersionCase{"2.4", "2.4.7", false},
                                           VersionCase{"9.9", "", true}, VersionCase{"", "", true}));

// An unset optional leaves the value out of the map, which is not the same as storing 0. mOffBy is
// the Describe text of the setting that turned updates off, or "none" while they stay on.
struct SwitchCase {
  std::optional<uint32_t> mDefault;
  std::optional<uint32_t> mProduct;
  const char* mOffBy;
};

class UpdatesOffTest : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(UpdatesOffTest, DecidingValue) {
  const SwitchCase& c = GetParam();
  MachinePolicyValues values;
  if (c.mDefault) values.mValues["UpdateDefault"] = Dword(*c.mDefault);
  if (c.mProduct) values.mValues["Update.demo"] = Dword(*c.mProduct);
  // Comparing the text, not just on or off, also pins which value decided: with default 1 and
  // product 0 it must be Update.demo.
  EXPECT_EQ(Describe(UpdatesTurnedOffBy(Policy::FromValues("demo", values))), c.mOffBy);
}

INSTANTIATE_TEST_SUITE_P(Table, UpdatesOffTest,
                         ::testing::Values(SwitchCase{std::nullopt, std::nullopt, "none"},
                                           SwitchCase{0, std::nullopt, "UpdateDefault=0"},
                                           SwitchCase{1, std::nullopt, "none"},
                                           SwitchCase{std::nullopt, 0, "Update.demo=0"},
                                           SwitchCase{1, 0, "Update.demo=0"},
                                           // The product's value over the default, both ways.
                                           SwitchCase{0, 1, "none"}, SwitchCase{0, 0, "Update.demo=0"}));

// Either value would act if it were taken up: the 0 would turn updates off and "1.0" would hold
// the version.
TEST(PolicyTest, ValuesOfAnotherProductDoNotApply) {
  MachinePolicyValues values;
  values.mValues["Update.other"] = Dword(0);
  values.mValues["TargetVersionPrefix.other"] = String("1.0");
  // Only this product's names are asked for.
  const std::vector<std::string> names = Policy::ValueNames("demo");
  EXPECT_EQ(std::count(names.begin(), names.end(), "Update.demo"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Update.other"), 0);
  const Policy policy = Policy::FromValues("demo", values);
  EXPECT_FALSE(UpdatesTurnedOffBy(policy));
  EXPECT_FALSE(TargetVersionPrefix(policy));
}

TEST(PolicyTest, ProductPrefixOverTheDefaultAndEmptyHoldsNothing) {
  MachinePolicyValues values;
  values.mValues["TargetVersionPrefix"] = String("2");
  EXPECT_EQ(Describe(TargetVersionPrefix(Policy::FromValues("demo", values))), "TargetVersionPrefix=2");
  // The blanks must be trimmed, or the hold would read " 2.4 " and match no version.
  values.mValues["TargetVersionPrefix.demo"] = String(" 2.4 ");
  EXPECT_EQ(Describe(TargetVersionPrefix(Policy::FromValues("demo", values))), "TargetVersionPrefix.demo=2.4");
  // An empty product value lifts the default's hold for that product.
  values.mValues["TargetVersionPrefix.demo"] = String("");
  EXPECT_EQ(Describe(TargetVersionPrefix(Policy::FromValues("demo", values))), "none");
}

// An empty text counts as not given at both levels: an empty command line falls through to the
// built-in server, an empty ServerUrl to the command line.
TEST(PolicyTest, ServerFromPolicyOverCommandLineOverDefault) {
  MachinePolicyValues values;
  const std::string builtIn = "http://127.0.0.1:8750";
  EXPECT_EQ(ChooseServer(Policy::FromValues("demo", values), "", builtIn), builtIn);
  EXPECT_EQ(ChooseServer(Policy::FromValues("demo", values), "https://cli", builtIn), "https://cli");
  values.mValues["ServerUrl"] = String("https://mirror.corp");
  EXPECT_EQ(ChooseServer(Policy::FromValues("demo", values), "https://cli", builtIn), "https://mirror.corp");
  EXPECT_EQ(ChooseServer(Policy::FromValues("demo", values), "", builtIn), "https://mirror.corp");
  values.mValues["ServerUrl"] = String("");
  EXPECT_EQ(ChooseServer(Policy::FromValues("demo", values), "https://cli", builtIn), "https://cli");
}

TEST(PolicyTest, ProxyPart) {
  MachinePolicyValues values;
  EXPECT_EQ(ProxyPolicyOf(Policy::FromValues("demo", values)).mMode, ProxyMode::System);
  // Upper case here and lower case in the loop below: both spellings of a mode name must be
  // understood.
  values.mValues["ProxyMode"] = String("PAC");
  values.mValues["ProxyServer"] = String("proxy.corp:3128");
  values.mValues["ProxyPacUrl"] = String("http://wpad.corp/proxy.pac");
  const ProxyPolicy proxy = ProxyPolicyOf(Policy::FromValues("demo", values));
  EXPECT_EQ(proxy.mMode, ProxyMode::Pac);
  // mServer is filled although the mode is Pac, so the mode does not decide which fields are read.
  EXPECT_EQ(proxy.mServer, "proxy.corp:3128");
  EXPECT_EQ(proxy.mPacUrl, "http://wpad.corp/proxy.pac");
  for (const auto& [text, mode] : {std::pair<const char*, ProxyMode>{"direct", ProxyMode::Direct},
                                   {"fixed", ProxyMode::Fixed},
                                   {"system", ProxyMode::System}}) {
    values.mValues["ProxyMode"] = String(text);
    EXPECT_EQ(ProxyPolicyOf(Policy::FromValues("demo", values)).mMode, mode) << text;
  }
}

// A value of the wrong type or outside its range: left out, one warning each,
// the other values kept.
struct WrongCase {
  const char* mName;
  RegistryValue mValue;
};

class WrongValueTest : public ::testing::TestWithParam<WrongCase> {};

TEST_P(WrongValueTest, IgnoredWithOneWarning) {
  LogCapture log;
  MachinePolicyValues values;
  values.mValues[GetParam().mName] = GetParam().mValue;
  values.mValues["ServerUrl"] = String("https://mirror.corp");
  const Policy policy = Policy::FromValues("demo", values);
  // Only the start of the message is given, since the reason after "ignored" differs from case to
  // case.
  EXPECT_EQ(log.CountMessages("policy", CLog::Warning, std::string("Policy value ") + GetParam().mName + " ignored"),
            1u)
      << log.Text();
  // All decisions are checked whichever value the case spoils, because a wrong value must act like
  // an absent one: no switch, no hold and the System proxy mode.
  EXPECT_FALSE(UpdatesTurnedOffBy(policy));
  EXPECT_FALSE(TargetVersionPrefix(policy));
  EXPECT_EQ(ProxyPolicyOf(policy).mMode, ProxyMode::System);
  ASSERT_TRUE(policy.mServerUrl);
  EXPECT_EQ(policy.mServerUrl->mValue, "https://mirror.corp");
}

// The switch takes 0 or 1, so 2 is out of range. A prefix stored as the number 2 is refused, not
// turned into the text "2", and "auto" names no proxy mode.
INSTANTIATE_TEST_SUITE_P(Table, WrongValueTest,
                         ::testing::Values(WrongCase{"UpdateDefault", Dword(2)},
                                           WrongCase{"UpdateDefault", String("no")},
                                           WrongCase{"Update.demo", OtherType()},
                                           WrongCase{"TargetVersionPrefix", Dword(2)},
                                           WrongCase{"TargetVersionPrefix.demo", OtherType()},
                                           WrongCase{"ProxyMode", String("auto")}, WrongCase{"ProxyMode", Dword(1)}));

TEST(PolicyTest, FlagsAsTextAndServerOfWrongType) {
  LogCapture log;
  MachinePolicyValues values;
  // A switch may also arrive as text: " 0 " is trimmed, read as 0 and reported as plain "0".
  values.mValues["UpdateDefault"] = String(" 0 ");
  values.mValues["ServerUrl"] = Dword(1);
  const Policy policy = Policy::FromValues("demo", values);
  EXPECT_EQ(Describe(UpdatesTurnedOffBy(policy)), "UpdateDefault=0");
  EXPECT_FALSE(policy.mServerUrl);
  EXPECT_EQ(log.CountMessages("policy", CLog::Warning, "Policy value ServerUrl ignored: not a string"), 1u)
      << log.Text();
}

TEST(PolicyTest, SourceIgnoredAsAWholeGivesOneWarningAndNoValues) {
  LogCapture log;
  MachinePolicyValues values;
  values.mSource = "/etc/updater/policy.json";
  // A problem noted for the source drops all its values, so the UpdateDefault of 0 below must not
  // turn updates off.
  values.mProblem = "writable by group or others";
  values.mValues["UpdateDefault"] = Dword(0);
  const Policy policy = Policy::FromValues("demo", values);
  EXPECT_FALSE(UpdatesTurnedOffBy(policy));
  EXPECT_EQ(log.CountMessages("policy", CLog::Warning,
                              "Policy /etc/updater/policy.json ignored: writable by group or others"),
            1u)
      << log.Text();
  // One line in all: the dropped values get no warnings of their own.
  EXPECT_EQ(log.Lines().size(), 1u) << log.Text();
}

// The line feed comes out as a backslash and an "n", so a value cannot begin a log line of its
// own.
TEST(PolicyTest, LogTextOfAValueIsEscaped) {
  EXPECT_EQ((PolicySetting{"ServerUrl", "http://a\nb"}).ForLog(), "ServerUrl=http://a\\nb");
}

}  // namespace
