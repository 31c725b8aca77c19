// The highest version of each product that the updater installed, per
// resources server: what a replayed older release is compared with.
#pragma once

#include <string>

#include <boost/filesystem/path.hpp>

namespace Morvane::UpdateManager {

// One small file of lines "SERVER SKU VERSION" (fields escaped as in the
// release statement) under a header line. Reads never fail: a missing or
// unreadable file counts as nothing installed. Thread rules: one owner.
class InstalledVersions {
 public:
  // `file` empty: nothing is remembered (Highest is always "").
  explicit InstalledVersions(boost::filesystem::path file) : mFile(std::move(file)) {}

  // The file in the user's settings folder; empty when that folder is unknown.
  static boost::filesystem::path DefaultFile();

  // The highest version recorded for `sku` from `server`; "" when none.
  std::string Highest(const std::string& server, const std::string& sku) const;

  // Records `version` unless a higher one is recorded; replaces the file in
  // one step (written beside it, then renamed). False, after a log line,
  // when it could not be written.
  bool Record(const std::string& server, const std::string& sku, const std::string& version);

  const boost::filesystem::path& File() const { return mFile; }

 private:
  boost::filesystem::path mFile;
};

}  // namespace Morvane::UpdateManager
