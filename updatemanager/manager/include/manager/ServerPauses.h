// When each resources server asked to be left alone until: the "not before"
// times of busy answers, kept across runs so that no installation asks a
// busy server again before its time, whatever product it updates.
#pragma once

#include <cstdint>
#include <string>

#include <boost/filesystem/path.hpp>

namespace Morvane::UpdateManager {

// One small file of lines "ORIGIN SECONDS" (ORIGIN as InstalledVersions
// keys a server, escaped as in the release statement; SECONDS since
// 1970-01-01 UTC) under a header line, readable and writable by the user
// alone. Reads never fail: a missing, planted or unreadable file counts as
// no pause (with a log line), and no time counts as later than
// kMaxRetryAfterSeconds from now, so a planted time cannot stop updates for
// longer than a day. Thread rules: one owner.
class ServerPauses {
 public:
  // `file` empty: nothing is remembered (no server is ever paused).
  explicit ServerPauses(boost::filesystem::path file) : mFile(std::move(file)) {}

  // The file beside the installed versions; empty when the settings folder is unknown.
  static boost::filesystem::path DefaultFile();

  // The time before which nothing may be asked of `server`, when that is
  // after `now` (at most kMaxRetryAfterSeconds after it); else 0.
  [[nodiscard]] int64_t PausedUntil(const std::string& server, int64_t now) const;

  // Keeps `server` paused until `until` (at most kMaxRetryAfterSeconds after
  // `now`), or later when a later time is kept; times already past are
  // dropped. Replaces the file in one step. False, after a log line, when it
  // could not be written.
  bool Pause(const std::string& server, int64_t until, int64_t now);

  const boost::filesystem::path& File() const { return mFile; }

 private:
  boost::filesystem::path mFile;
};

}  // namespace Morvane::UpdateManager
