// The administrator's policy for the updater, as the system keeps it. On
// Windows: the values of the key HKLM\<key> (SOFTWARE\Policies\Vendor\Updater),
// each value it lacks taken from the same key under HKCU. Elsewhere: one JSON
// object of values in the file /etc/updater/policy.json (the environment
// variable UPDATER_POLICY_FILE names another), such as
//   {"UpdateDefault": 0, "Update.demo": 1, "ServerUrl": "https://mirror.corp"}
// read only when it is a regular file (not a link), owned by root, writable
// by nobody else, and at most kMaxPolicyFileBytes long. Names match
// case-insensitively, as registry value names do.
//
// Thread rules: may be called from any thread; the file is read anew on every call.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "platform/Registry.h"

namespace Morvane::Platform {

// Longest policy file read; a longer one is ignored.
constexpr size_t kMaxPolicyFileBytes = 64 * 1024;

// What one reading found.
struct MachinePolicyValues {
  // Every asked-for value that is set, by the name it was asked for;
  // mType is String, Dword or Other (a value of another type).
  std::map<std::string, RegistryValue> mValues;
  // Where the values came from, for log lines.
  std::string mSource;
  // Not empty: the whole source was ignored, and why (a file of the wrong
  // owner, writable by others, malformed...). A missing source is no problem.
  std::string mProblem;
};

// Reads the values `names` of the policy key `key` (below HKLM and HKCU; the
// file stand-in ignores it).
MachinePolicyValues ReadMachinePolicy(const std::wstring& key, const std::vector<std::string>& names);

}  // namespace Morvane::Platform
