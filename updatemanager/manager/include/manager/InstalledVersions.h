// The highest version of each product that the updater installed, per
// resources server: what a replayed older release is compared with.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

namespace Morvane::UpdateManager {

// One small file of lines "ORIGIN SKU VERSION [SIGNERS]" (fields escaped as
// in the release statement; SIGNERS the key ids that signed the version,
// separated by ",") and "recalled ORIGIN SKU VERSION" under a header line,
// readable and writable by the user alone. ORIGIN is the server address through OriginKey, so that another
// spelling of the same server finds the same record. Reads never fail: a
// missing, planted or unreadable file counts as nothing installed (with a
// log line). Thread rules: one owner.
class InstalledVersions {
 public:
  // `file` empty: nothing is remembered (Highest is always "").
  explicit InstalledVersions(boost::filesystem::path file) : mFile(std::move(file)) {}

  // The file in the user's settings folder; empty when that folder is unknown.
  static boost::filesystem::path DefaultFile();

  // `server` reduced to what names the server: scheme and host in lower case,
  // no user information, no default or zero-padded port, no dot segments or
  // trailing slash; a dotted IPv4 shorthand ("127.1", "0x7f.1") in its full
  // form. Host names are not resolved: "localhost" and "127.0.0.1" differ.
  static std::string OriginKey(const std::string& server);

  // The highest version recorded for `sku` from `server`; "" when none, or
  // when the record's signers are all revoked (see SetCurrentKeys).
  std::string Highest(const std::string& server, const std::string& sku) const;

  // The versions of `sku` from `server` that an installed release recalled.
  std::vector<std::string> Recalled(const std::string& server, const std::string& sku) const;

  // Both of the above from one reading of the file.
  struct Memory {
    std::string mHighest;
    std::vector<std::string> mRecalled;
  };
  Memory Of(const std::string& server, const std::string& sku) const;

  // Records `version`, signed by the keys `signers` (ids; empty for an
  // unsigned release), unless a higher one is recorded that `recalls` does
  // not name; a record whose signers are all revoked counts as none. The
  // versions of `recalls` are kept for ever. Replaces the file in one step
  // (written beside it for the user alone, then renamed). False, after a log
  // line, when it could not be written.
  bool Record(const std::string& server, const std::string& sku, const std::string& version,
              const std::vector<std::string>& signers = {}, const std::vector<std::string>& recalls = {});

  // The ids of the release keys the current key set lists. A record signed
  // only by keys outside it (a leaked key the vendor revoked) is dropped, so
  // the vendor's genuine release installs over the attacker's high version.
  // None (the default): no record is dropped.
  void SetCurrentKeys(std::optional<std::vector<std::string>> keyIds) { mCurrentKeys = std::move(keyIds); }
  const boost::filesystem::path& File() const { return mFile; }

 private:
  boost::filesystem::path mFile;
  std::optional<std::vector<std::string>> mCurrentKeys;
};

}  // namespace Morvane::UpdateManager
