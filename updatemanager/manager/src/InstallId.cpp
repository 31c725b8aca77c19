/*
 * Gives the installation a random id of 32 hexadecimal digits that stays the same from run to run.
 * The first Get() reads it from a small file; when that file is missing or does not hold exactly
 * an id and its line end, a new one is drawn and written there. The result then stays in memory,
 * so later calls do not touch the file.
 */
#include "manager/InstallId.h"

#include <openssl/rand.h>

#include "CLog.h"
#include "LogText.h"
#include "model/ReplaceFile.h"
#include "platform/SmallFile.h"
#include "resources/Rollout.h"

namespace fs = boost::filesystem;

namespace Morvane::UpdateManager {

namespace {

const char* const kCategory = "update_manager";
constexpr size_t kIdBytes = 16;
// The id and its line end; a file of another size is not ours.
constexpr size_t kFileBytes = 2 * kIdBytes + 1;

bool SystemRandom(unsigned char* bytes, size_t count) { return RAND_bytes(bytes, static_cast<int>(count)) == 1; }

}  // namespace

InstallId::InstallId(fs::path file, RandomSource random)
    : mFile(std::move(file)), mRandom(random ? std::move(random) : RandomSource(SystemRandom)) {}

fs::path InstallId::FileBeside(const fs::path& installedVersions) {
  return installedVersions.empty() ? fs::path() : installedVersions.parent_path() / "install-id";
}

std::string InstallId::Draw() {
  unsigned char bytes[kIdBytes];
  if (!mRandom(bytes, kIdBytes)) {
    CLog::Instance()->Log(kCategory, CLog::Error, "No random bytes for an installation id");
    return {};
  }
  static const char* const kHex = "0123456789abcdef";
  std::string id;
  for (const unsigned char byte : bytes) {
    // The high half comes first, so byte 0x3A gives "3a" and 16 bytes give the 32 digits that
    // kFileBytes counts on.
    id += kHex[byte >> 4];
    id += kHex[byte & 0x0F];
  }
  return id;
}

const std::string& InstallId::Get() {
  if (mId) return *mId;
  CLog* log = CLog::Instance();
  if (!mFile.empty()) {
    std::string content, error;
    Platform::SmallFileRules rules;
    // One byte more than an id file, so that a longer file shows as too large.
    rules.mMaxBytes = kFileBytes;
    const Platform::SmallFileResult result = Platform::ReadSmallFile(mFile.string(), rules, content, error);
    if (result == Platform::SmallFileResult::Read && content.size() == kFileBytes && content.back() == '\n' &&
        IsInstallIdText(content.substr(0, kFileBytes - 1))) {
      mId = content.substr(0, kFileBytes - 1);
      return *mId;
    }
    // A missing file is the normal first run and is not worth a warning; any other outcome means
    // an id is about to be replaced.
    if (result != Platform::SmallFileResult::Missing) {
      const char* why = result == Platform::SmallFileResult::Read ? "is not an installation id"
                                                                  : Platform::SmallFileRefusalText(result);
      log->Log(kCategory, CLog::Warning, "Installation id file ", LogText(mFile.string()), " ", why,
               error.empty() ? "" : ": ", LogText(error), "; replaced by a new id");
    }
  }
  mId = Draw();
  // After a failed draw mId holds the empty string, so later calls return that without drawing
  // again, and the file is left as it was.
  if (mId->empty()) return *mId;
  std::string reason = "no settings folder";
  if (mFile.empty() || !ReplaceFileOwnerOnly(mFile, *mId + "\n", reason))
    log->Log(kCategory, CLog::Warning, "Installation id could not be kept in ", LogText(mFile.string()), ": ",
             LogText(reason), "; using one for this run only");
  return *mId;
}

}  // namespace Morvane::UpdateManager
