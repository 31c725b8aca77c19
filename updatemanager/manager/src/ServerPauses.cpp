/*
 * Remembers across runs until when a server wants no requests, as absolute times in seconds in a
 * small text file. Pause() merges a new time into the file and PausedUntil() looks it up, giving 0
 * when requests may go out. Both hold a pause to at most kMaxRetryAfterSeconds from the given now,
 * so neither a huge request nor a changed clock can block a server for good.
 */
#include "manager/ServerPauses.h"

#include <algorithm>
#include <map>
#include <sstream>

#include "CLog.h"
#include "LogText.h"
#include "manager/InstalledVersions.h"
#include "model/ReplaceFile.h"
#include "net/RetryAfter.h"
#include "resources/ReleaseVerifier.h"

namespace fs = boost::filesystem;

namespace Morvane::UpdateManager {

namespace {

const char* const kCategory = "update_manager";
const char* const kHeader = "updater-not-before-v1";
// A few servers at most; anything larger was not written by us.
constexpr size_t kMaxFileBytes = 64 * 1024;

// Origins as they are written (escaped), and their times.
using Table = std::map<std::string, int64_t>;

// Uses the same origin key as the installed versions, so another spelling of the address does not
// escape the pause.
std::string FieldOf(const std::string& server) { return StatementField(InstalledVersions::OriginKey(server)); }

Table ReadTable(const fs::path& file) {
  Table table;
  const std::optional<std::string> content =
      ReadKeptFile(kCategory, file, kMaxFileBytes, "Server pauses file", "counted as no pause", kHeader);
  if (!content) return table;
  std::istringstream in(*content);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string origin, seconds, extra;
    if (!(fields >> origin >> seconds) || (fields >> extra)) continue;
    // Eighteen digits fit in int64_t, so std::stoll below can neither overflow nor throw on this
    // text.
    if (seconds.empty() || seconds.size() > 18 || seconds.find_first_not_of("0123456789") != std::string::npos)
      continue;
    // A new origin starts at 0, and of repeated lines the latest time counts.
    table[origin] = std::max(table[origin], static_cast<int64_t>(std::stoll(seconds)));
  }
  return table;
}

}  // namespace

fs::path ServerPauses::DefaultFile() {
  const fs::path versions = InstalledVersions::DefaultFile();
  return versions.empty() ? fs::path() : versions.parent_path() / "not-before";
}

int64_t ServerPauses::PausedUntil(const std::string& server, int64_t now) const {
  if (mFile.empty()) return 0;
  const Table table = ReadTable(mFile);
  const auto found = table.find(FieldOf(server));
  if (found == table.end() || found->second <= now) return 0;
  // This can happen when the clock was set back after the time was written.
  if (found->second - now > kMaxRetryAfterSeconds) {
    CLog::Instance()->Log(kCategory, CLog::Warning, "Server pause of ", LogText(server),
                          " lies too far ahead; kept to the longest a server may ask for");
    return now + kMaxRetryAfterSeconds;
  }
  return found->second;
}

bool ServerPauses::Pause(const std::string& server, int64_t until, int64_t now) {
  if (mFile.empty()) return false;
  Table table = ReadTable(mFile);
  int64_t& kept = table[FieldOf(server)];
  // A pause already running is not shortened: at now = 100 with 500 kept, a request until 300
  // leaves 500, provided the limit allows that much.
  kept = std::min(std::max(kept, until), now + kMaxRetryAfterSeconds);

  std::ostringstream out;
  out << kHeader << "\n";
  // Times that have passed are dropped, which keeps the file from growing.
  for (const auto& [origin, seconds] : table)
    if (seconds > now) out << origin << " " << seconds << "\n";
  std::string reason;
  if (!ReplaceFileOwnerOnly(mFile, out.str(), reason)) {
    CLog::Instance()->Log(kCategory, CLog::Error, "Could not record server pause in ", LogText(mFile.string()),
                          reason.empty() ? "" : ": ", LogText(reason));
    return false;
  }
  return true;
}

}  // namespace Morvane::UpdateManager
