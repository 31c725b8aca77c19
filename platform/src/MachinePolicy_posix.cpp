/*
 * Reads machine policy from a JSON file and returns it in the form of registry values.
 * ReadMachinePolicy picks the path and demands root as the owner; ReadPolicyFile loads the
 * content, parses it and picks out the requested names. The file is opened first, then examined
 * and read through that same descriptor, so the file that was checked is the one that is read. On
 * failure the values stay empty and mProblem holds the reason, except that a missing file leaves
 * no reason.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "PolicyFile.h"
#include "SimpleJson.h"
#include "platform/MachinePolicy.h"

namespace Morvane::Platform {

namespace {

const char* const kDefaultPolicyFile = "/etc/updater/policy.json";
constexpr unsigned kRootUser = 0;

// Closes the descriptor when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : mFd(fd) {}
  ~Descriptor() {
    if (mFd >= 0) ::close(mFd);
  }
  // A copy would close the same descriptor a second time.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return mFd; }

 private:
  int mFd;
};

// A value that is neither a string nor accepted by JsonAsDword is kept as Other, so it stays
// distinct from a name that is absent.
RegistryValue AsValue(const JsonValue& data) {
  RegistryValue value;
  value.mType = RegistryValue::Type::Other;
  if (data.mKind == JsonValue::Kind::String) {
    value.mType = RegistryValue::Type::String;
    value.mText = data.mText;
  } else if (JsonAsDword(data, value.mNumber)) {
    value.mType = RegistryValue::Type::Dword;
  }
  return value;
}

// The file's content, or false with the reason; a missing file is no reason.
bool ReadContent(const std::string& path, unsigned owner, std::string& content, std::string& problem) {
  // O_NONBLOCK: a FIFO planted at the path must not hold the run up.
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  // O_NOFOLLOW makes a symbolic link as the last path component fail here, and that is reported as
  // a problem.
  if (file.Get() < 0) {
    if (errno != ENOENT) problem = std::string("cannot be opened: ") + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(file.Get(), &st) != 0) {
    problem = std::string("cannot be examined: ") + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    problem = "not a regular file";
  } else if (st.st_uid != owner) {
    problem = "owned by user " + std::to_string(st.st_uid) + ", not by " + std::to_string(owner);
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    problem = "writable by group or others";
  } else if (static_cast<unsigned long long>(st.st_size) > kMaxPolicyFileBytes) {
    problem = "larger than " + std::to_string(kMaxPolicyFileBytes) + " bytes";
  }
  // The checks above report only through problem, so it must be empty on entry.
  if (!problem.empty()) return false;
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(file.Get(), buffer, sizeof(buffer));
    // A signal arrived before any data; the read is simply repeated.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      problem = std::string("cannot be read: ") + std::strerror(errno);
      return false;
    }
    // Zero is the end of the file. An empty file succeeds here and is left to the parser to judge.
    if (count == 0) return true;
    content.append(buffer, static_cast<size_t>(count));
    // It may have grown since fstat.
    if (content.size() > kMaxPolicyFileBytes) {
      problem = "larger than " + std::to_string(kMaxPolicyFileBytes) + " bytes";
      return false;
    }
  }
}

}  // namespace

MachinePolicyValues ReadPolicyFile(const std::string& path, unsigned owner, const std::vector<std::string>& names) {
  MachinePolicyValues result;
  result.mSource = path;
  std::string content;
  if (!ReadContent(path, owner, content, result.mProblem)) return result;
  JsonValue document;
  if (!ParseJson(content, document) || document.mKind != JsonValue::Kind::Object) {
    result.mProblem = "not a JSON object";
    return result;
  }
  for (const std::string& name : names) {
    // The first member of that name counts, as in the registry stand-in.
    for (size_t i = 0; i < document.mNames.size(); ++i) {
      if (!SameNameIgnoringCase(document.mNames[i], name)) continue;
      // The entry goes under the requested spelling: asking for "Level" when the file has "level"
      // fills "Level". A name without a match gets no entry.
      result.mValues[name] = AsValue(document.mElements[i]);
      break;
    }
  }
  return result;
}

// The registry key has no counterpart here and is ignored.
MachinePolicyValues ReadMachinePolicy(const std::wstring&, const std::vector<std::string>& names) {
  // The variable changes only the path; the file must still belong to root.
  const char* path = std::getenv("UPDATER_POLICY_FILE");
  return ReadPolicyFile((path && *path) ? path : kDefaultPolicyFile, kRootUser, names);
}

}  // namespace Morvane::Platform
