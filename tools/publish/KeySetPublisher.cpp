/*
 * Builds, signs and writes the next numbered key set. The number comes from the files already in
 * the folder, and the previous set supplies the root keys when the request names none. The new set
 * is signed with each given root key, turned into JSON, parsed back and tested against the
 * previous set, or against its own root threshold when it is the first. Only then does anything
 * reach the disk: the numbered file first, then latest.
 */
#include "KeySetPublisher.h"

#include <fstream>
#include <sstream>

#include <boost/filesystem/operations.hpp>

#include "ReleasePublisher.h"
#include "ReleaseSigner.h"
#include "platform/Clock.h"
#include "resources/KeySet.h"
#include "resources/ReleaseVerifier.h"

namespace fs = boost::filesystem;
namespace UM = Morvane::UpdateManager;

namespace Morvane::Publish {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kMaxExpiryDays = 36500;

// Decodes in the order given and stops at the first text that does not yield exactly 32 bytes;
// `option` serves only the error message.
std::vector<std::string> RawKeys(const std::vector<std::string>& texts, const char* option) {
  std::vector<std::string> keys;
  for (const std::string& text : texts) {
    std::string raw;
    if (!UM::DecodeBase64(text, raw) || raw.size() != 32)
      throw PublishError(std::string(option) + " '" + text + "' is not Base64 of a 32-byte public key");
    keys.push_back(raw);
  }
  return keys;
}

// The highest version published under `folder`; 0 when none.
uint64_t HighestVersion(const fs::path& folder) {
  uint64_t highest = 0;
  boost::system::error_code error;
  if (!fs::is_directory(folder, error)) return 0;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // Skips names such as latest or 7.new. Without leading zeros each number has one spelling, so
    // std::to_string gives back the file's name, and the limit of 12 digits keeps stoull from
    // overflowing.
    if (name.empty() || name.size() > 12 || name[0] == '0' || name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    highest = std::max<uint64_t>(highest, std::stoull(name));
  }
  return highest;
}

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path.string(), std::ios::binary);
  if (!in) throw PublishError("cannot read " + path.string());
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// The inner block closes the stream before the rename, because Windows can refuse to rename an
// open file. A failed open or write shows up at the flush, while `path` is still untouched.
void WriteInOneStep(const fs::path& path, const std::string& content) {
  const fs::path temporary = path.string() + ".new";
  {
    std::ofstream out(temporary.string(), std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) throw PublishError("cannot write " + temporary.string());
  }
  boost::system::error_code error;
  fs::rename(temporary, path, error);
  if (error) throw PublishError("cannot replace " + path.string() + ": " + error.message());
}

}  // namespace

fs::path PublishKeySet(const KeySetRelease& request, const fs::path& root) {
  const fs::path folder = root / "api" / "keys" / "windows";
  const uint64_t previousVersion = HighestVersion(folder);
  std::optional<UM::KeySet> previous;
  if (previousVersion > 0) {
    UM::KeySet read;
    std::string why;
    // The number inside must match the file name: a file 4 that holds version 3 stops the run. An
    // empty `why` stands for that case.
    if (!UM::ParseKeySet(ReadWhole(folder / std::to_string(previousVersion)), read, why) ||
        read.mVersion != previousVersion)
      throw PublishError("the published key set " + std::to_string(previousVersion) +
                         " cannot be read: " + (why.empty() ? "its version differs from its name" : why));
    previous = read;
  }

  UM::KeySet next;
  next.mVersion = previousVersion + 1;
  if (request.mRootKeys.empty()) {
    if (!previous) throw PublishError("the first key set needs --root-public");
    if (request.mRootThreshold) throw PublishError("--root-threshold needs --root-public");
    next.mRootKeys = previous->mRootKeys;
    next.mRootThreshold = previous->mRootThreshold;
  } else {
    // New root keys replace the whole list and bring their own threshold, 1 unless given; the
    // previous threshold is carried over only together with the previous keys.
    next.mRootKeys = RawKeys(request.mRootKeys, "--root-public");
    next.mRootThreshold = request.mRootThreshold.value_or(1);
  }
  if (request.mReleaseKeys.empty()) throw PublishError("--release-public is required");
  next.mReleaseKeys = RawKeys(request.mReleaseKeys, "--release-public");
  next.mReleaseThreshold = request.mReleaseThreshold.value_or(1);
  next.mAuthenticodePins = request.mAuthenticodePins;
  const int64_t now = request.mNow ? *request.mNow : Platform::SystemTimeTicks() / 10000000;
  if (request.mExpiresInDays) {
    if (*request.mExpiresInDays < 1 || *request.mExpiresInDays > kMaxExpiryDays)
      throw PublishError("--expires-in must be a number of days from 1 to " + std::to_string(kMaxExpiryDays));
    // 30 days add 2592000 seconds. The largest span, 3153600000 seconds, does not fit a signed
    // 32-bit number, so the sum stays in int64_t.
    next.mExpiresAt = now + *request.mExpiresInDays * kSecondsPerDay;
  }
  if (request.mRootSigners.empty()) throw PublishError("--sign-with is required");

  // Taken once the other fields are set; a field changed after this point would not be covered by
  // the signatures.
  const std::string statement = UM::KeySetStatement(next);
  for (const fs::path& path : request.mRootSigners) {
    const ReleaseSigner signer(path);
    next.mSignatures.push_back({signer.KeyId(), signer.Sign(statement)});
  }

  // Read back as the updater reads it, then checked as the updater checks it.
  const std::string text = UM::KeySetJson(next);
  UM::KeySet read;
  std::string why;
  if (!UM::ParseKeySet(text, read, why)) throw PublishError("the key set is not valid: " + why);
  if (previous) {
    why = UM::RefusalOfNext(*previous, read);
  } else {
    // A first set has no predecessor to vouch for it, so its own root keys must reach the
    // threshold: one valid signature with a threshold of 2 is refused.
    const size_t own = UM::CountSigners(statement, read.mSignatures, read.mRootKeys);
    if (own < read.mRootThreshold)
      why = "signed by " + std::to_string(own) + " of its own root keys, needs " + std::to_string(read.mRootThreshold);
  }
  if (!why.empty()) throw PublishError("key set " + std::to_string(next.mVersion) + " would be refused: " + why);

  boost::system::error_code error;
  fs::create_directories(folder, error);
  if (error) throw PublishError("cannot create " + folder.string() + ": " + error.message());
  const fs::path path = folder / std::to_string(next.mVersion);
  // If the second write fails, latest still holds the old set, while the next run counts on from
  // this numbered file.
  WriteInOneStep(path, text);
  WriteInOneStep(folder / "latest", text);
  return path;
}

}  // namespace Morvane::Publish
