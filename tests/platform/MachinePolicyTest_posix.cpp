// The policy file stands in for the Windows policy key: read only when no one
// but its owner (root, for the program) can have written it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "PolicyFile.h"
#include "ScopedEnv.h"
#include "ScratchFolder.h"
#include "platform/MachinePolicy.h"

using Morvane::Platform::kMaxPolicyFileBytes;
using Morvane::Platform::MachinePolicyValues;
using Morvane::Platform::ReadMachinePolicy;
using Morvane::Platform::ReadPolicyFile;
using Morvane::Platform::RegistryValue;
using Morvane::Test::ScopedEnv;
using Morvane::Test::ScratchFolder;

namespace {

const std::vector<std::string> kNames = {"UpdateDefault", "Update.demo", "ServerUrl", "ProxyMode", "ProxyServer"};
const char* const kPolicy =
    R"({"updatedefault": 0, "Update.demo": "1", "SERVERURL": "https://mirror.corp", "ProxyMode": ["pac"],
        "Unasked": "x"})";

class MachinePolicyFileTest : public ::testing::Test {
 protected:
  // A policy file that only its owner may write.
  std::string Write(const std::string& name, const std::string& content, mode_t mode = 0644) const {
    const std::string path = mFolder.WriteFile(name, content);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  }

  static void ExpectIgnored(const MachinePolicyValues& values, const std::string& why) {
    EXPECT_TRUE(values.mValues.empty()) << why;
    EXPECT_NE(values.mProblem.find(why), std::string::npos) << values.mProblem;
  }

  ScratchFolder mFolder;
  const unsigned mMe = static_cast<unsigned>(::geteuid());
};

TEST_F(MachinePolicyFileTest, ReadsTheAskedValuesWithTheirTypes) {
  const std::string path = Write("policy.json", kPolicy);
  const MachinePolicyValues values = ReadPolicyFile(path, mMe, kNames);
  EXPECT_EQ(values.mProblem, "");
  EXPECT_EQ(values.mSource, path);
  ASSERT_EQ(values.mValues.size(), 4u);  // ProxyServer is not set, "Unasked" not asked for
  EXPECT_EQ(values.mValues.at("UpdateDefault").mType, RegistryValue::Type::Dword);
  EXPECT_EQ(values.mValues.at("UpdateDefault").mNumber, 0u);
  EXPECT_EQ(values.mValues.at("Update.demo").mType, RegistryValue::Type::String);
  EXPECT_EQ(values.mValues.at("Update.demo").mText, "1");
  EXPECT_EQ(values.mValues.at("ServerUrl").mText, "https://mirror.corp");
  EXPECT_EQ(values.mValues.at("ProxyMode").mType, RegistryValue::Type::Other);
}

TEST_F(MachinePolicyFileTest, MissingFileIsNoPolicyAndNoProblem) {
  const MachinePolicyValues values = ReadPolicyFile(mFolder.Path() + "/absent.json", mMe, kNames);
  EXPECT_TRUE(values.mValues.empty());
  EXPECT_EQ(values.mProblem, "");
}

// Each file that someone other than its owner could have written, or that is
// not a small JSON object, is ignored as a whole.
TEST_F(MachinePolicyFileTest, UntrustworthyOrMalformedFilesAreIgnored) {
  const std::string good = Write("policy.json", kPolicy);
  ExpectIgnored(ReadPolicyFile(good, mMe + 1, kNames), "owned by user " + std::to_string(mMe));
  ExpectIgnored(ReadPolicyFile(Write("group.json", kPolicy, 0664), mMe, kNames), "writable by group or others");
  ExpectIgnored(ReadPolicyFile(Write("others.json", kPolicy, 0646), mMe, kNames), "writable by group or others");

  const std::string link = mFolder.Path() + "/link.json";
  ASSERT_EQ(::symlink(good.c_str(), link.c_str()), 0);
  ExpectIgnored(ReadPolicyFile(link, mMe, kNames), "cannot be opened");
  const std::string fifo = mFolder.Path() + "/fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  ExpectIgnored(ReadPolicyFile(fifo, mMe, kNames), "not a regular file");
  ExpectIgnored(ReadPolicyFile(mFolder.Path(), mMe, kNames), "not a regular file");

  const std::string padding(kMaxPolicyFileBytes, ' ');
  ExpectIgnored(ReadPolicyFile(Write("big.json", "{}" + padding), mMe, kNames), "larger than");
  EXPECT_EQ(ReadPolicyFile(Write("fits.json", "{}" + padding.substr(2)), mMe, kNames).mProblem, "");

  for (const char* content : {"", "{", "[]", "\"UpdateDefault\"", "{\"UpdateDefault\": 0,}"})
    ExpectIgnored(ReadPolicyFile(Write("bad.json", content), mMe, kNames), "not a JSON object");
}

// The program's own reading: the file named by UPDATER_POLICY_FILE, owned by
// root. Only root can hand a file to root (or to anyone else).
TEST_F(MachinePolicyFileTest, ProgramReadsOnlyARootOwnedFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file to root and to another user";
  ScopedEnv env;
  const std::string path = Write("policy.json", kPolicy);
  env.Set("UPDATER_POLICY_FILE", path);
  ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
  const MachinePolicyValues values = ReadMachinePolicy(L"SOFTWARE\\Policies\\Morvane\\Updater", kNames);
  EXPECT_EQ(values.mProblem, "");
  EXPECT_EQ(values.mValues.size(), 4u);

  ASSERT_EQ(::chown(path.c_str(), 4321, 0), 0);
  ExpectIgnored(ReadMachinePolicy(L"SOFTWARE\\Policies\\Morvane\\Updater", kNames), "owned by user 4321");
}

}  // namespace
