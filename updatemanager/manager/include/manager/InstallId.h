// The installation id: a random number made once per user account, which
// places the installation in each release's rollout bucket.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include <boost/filesystem/path.hpp>

namespace Morvane::UpdateManager {

// Kept as 32 lowercase hexadecimal digits and a line end in a file of the
// settings folder, readable and writable by the user alone. Thread rules:
// one owner.
class InstallId {
 public:
  // Fills the buffer with random bytes; false when it could not.
  using RandomSource = std::function<bool(unsigned char* bytes, size_t count)>;

  // `file` empty: an id for this run only. `random` empty: the system's.
  explicit InstallId(boost::filesystem::path file, RandomSource random = {});

  // The kept id, read once. A missing file gets a new id; one that is not
  // ours (a link, not a regular file, another user's, of the wrong size or
  // form) is replaced by a new id, with one log line. When the new id cannot
  // be written (a read-only folder) it serves this run only, with one log
  // line: the run goes on, and a later run draws again. Empty only when no
  // random bytes could be had at all.
  const std::string& Get();

  // The file beside `installedVersions` (the rollback memory's file).
  static boost::filesystem::path FileBeside(const boost::filesystem::path& installedVersions);

 private:
  std::string Draw();

  boost::filesystem::path mFile;
  RandomSource mRandom;
  std::optional<std::string> mId;
};

}  // namespace Morvane::UpdateManager
