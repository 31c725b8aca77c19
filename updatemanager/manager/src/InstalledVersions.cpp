/*
 * Remembers which version of each product was installed from which server, with the keys that
 * signed it and the versions recalled by releases from there. The memory is a text file that is
 * parsed anew on each query and rewritten whole by Record(). Entries are found by the server
 * address in one normal spelling plus the SKU, so differently written addresses of one server
 * share an entry. A remembered version stops counting once none of its signing keys is in the
 * current key list, which the owner has to set beforehand; without a list no version is dropped.
 */
#include "manager/InstalledVersions.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <sstream>
#include <tuple>
#include <vector>

#include <boost/algorithm/string/split.hpp>
#include <boost/filesystem/operations.hpp>

#include "CLog.h"
#include "LogText.h"
#include "model/ReplaceFile.h"
#include "model/VersionNumber.h"
#include "platform/KnownFolders.h"
#include "resources/ReleaseVerifier.h"
#include "resources/Rollout.h"

namespace fs = boost::filesystem;

namespace Morvane::UpdateManager {

namespace {

const char* const kCategory = "update_manager";
const char* const kHeader = "updater-installed-versions-v1";
// A larger file was not written by us; it is not read.
constexpr size_t kMaxFileBytes = 1 << 20;

// Stands in the first field, where a version line has its origin, and so tells the two kinds of
// line apart.
const char* const kRecalledTag = "recalled";

// mVersion is empty when only recalls are known for this origin and SKU. mSigners is empty when
// the line named no keys.
struct Entry {
  std::string mVersion;
  std::vector<std::string> mSigners;
  // Versions recalled by a release installed from this origin.
  std::vector<std::string> mRecalled;
};
using Table = std::map<std::pair<std::string, std::string>, Entry>;

// Key ids are lower-case hexadecimal: the list needs no escaping.
bool ParseSigners(const std::string& field, std::vector<std::string>& signers) {
  signers.clear();
  if (field.find_first_not_of("0123456789abcdef,") != std::string::npos) return false;
  // Empty pieces are dropped, so "ab,,cd" gives two ids, while a field of nothing but commas ends
  // with no id and is refused.
  boost::algorithm::split(signers, field, [](char c) { return c == ','; });
  signers.erase(std::remove(signers.begin(), signers.end(), std::string()), signers.end());
  return !signers.empty();
}

std::string SignersField(const std::vector<std::string>& signers) {
  std::string field;
  for (const std::string& id : signers) field += (field.empty() ? "" : ",") + id;
  return field;
}

// Whether every key that signed `entry` is outside `current`.
bool IsRevoked(const Entry& entry, const std::optional<std::vector<std::string>>& current) {
  // Without a current list, or without recorded signers, there is nothing to judge by, and the
  // version goes on counting.
  if (!current || entry.mSigners.empty()) return false;
  for (const std::string& id : entry.mSigners)
    if (std::find(current->begin(), current->end(), id) != current->end()) return false;
  return true;
}

// Lower-case digits are refused, so "%2F" can be decoded and "%2f" cannot.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The reverse of StatementField; false for anything it would not write.
bool DecodeField(const std::string& field, std::string& text) {
  text.clear();
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '%') {
      text += field[i];
      continue;
    }
    // Both digits must be there: "%4" has size 2, so at i = 0 the test 2 >= 2 refuses it before
    // field[i + 2] is read.
    if (i + 2 >= field.size()) return false;
    const int high = HexValue(field[i + 1]), low = HexValue(field[i + 2]);
    if (high < 0 || low < 0) return false;
    text += static_cast<char>(high * 16 + low);
    i += 2;
  }
  // Encoding the text again catches escapes of characters that need none, so a text has one
  // accepted spelling in the file.
  return StatementField(text) == field;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// One part of a dotted IPv4 address as the system's resolver reads it:
// "0x" hexadecimal, a leading "0" octal, else decimal.
bool Ipv4Part(const std::string& part, uint64_t& value) {
  if (part.empty()) return false;
  int base = 10;
  size_t start = 0;
  // More than two characters are needed, so a bare "0x" goes to the octal branch, where "x" counts
  // as 99 and is refused.
  if (part.size() > 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    start = 2;
  } else if (part.size() > 1 && part[0] == '0') {
    base = 8;
    start = 1;
  }
  value = 0;
  for (size_t i = start; i < part.size(); ++i) {
    const int digit = std::isdigit(static_cast<unsigned char>(part[i])) ? part[i] - '0'
                      : base == 16 && std::isxdigit(static_cast<unsigned char>(part[i]))
                          ? std::tolower(static_cast<unsigned char>(part[i])) - 'a' + 10
                          : 99;
    if (digit >= base) return false;
    value = value * base + digit;
    // Checked after each digit, so that a long run of digits stops here before it can overflow the
    // 64-bit value.
    if (value > 0xFFFFFFFFu) return false;
  }
  return true;
}

// "127.1", "0x7f.0.0.1", "2130706433" as "127.0.0.1"; "" for anything else.
std::string FullIpv4(const std::string& host) {
  std::vector<uint64_t> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = host.find('.', start);
    uint64_t value = 0;
    if (!Ipv4Part(host.substr(start, dot == std::string::npos ? std::string::npos : dot - start), value)) return {};
    parts.push_back(value);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (parts.size() > 4) return {};
  for (size_t i = 0; i + 1 < parts.size(); ++i)
    if (parts[i] > 255) return {};
  // The last part fills all the bytes that the others leave. "127.1" has two parts, so the last
  // may use 8 * (5 - 2) = 24 bits: 127 goes to the top byte and 1 to the low end, giving
  // 127.0.0.1. A single part has 32 bits, which Ipv4Part has already checked.
  const unsigned lastBits = 8 * static_cast<unsigned>(5 - parts.size());
  if (lastBits < 32 && parts.back() >> lastBits != 0) return {};
  uint64_t address = parts.back();
  for (size_t i = 0; i + 1 < parts.size(); ++i) address |= parts[i] << (24 - 8 * i);
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// The path without "." and ".." segments and without trailing slashes.
std::string PlainPath(const std::string& path) {
  std::vector<std::string> segments;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = path.find('/', start);
    const std::string segment = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (segment == "..") {
      // A ".." at the root has nothing to remove and is dropped, so "/a/../../b" becomes "/b".
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::string plain;
  for (const std::string& segment : segments) plain += "/" + segment;
  return plain;
}

// The recorded versions under their origin keys; empty when the file is
// missing, refused or not ours. Two spellings of one origin in an older file
// keep the higher version.
Table ReadTable(const fs::path& file) {
  Table table;
  const std::optional<std::string> content =
      ReadKeptFile(kCategory, file, kMaxFileBytes, "Installed versions file", "counted as nothing installed", kHeader);
  if (!content) return table;
  std::istringstream in(*content);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string server, sku, version, signers, extra;
    std::string serverText, skuText, versionText;
    // A line with fewer than three fields is skipped; the other lines still count.
    if (!(fields >> server >> sku >> version)) continue;
    if (server == kRecalledTag) {
      // "recalled ORIGIN SKU VERSION": here `sku` holds the origin.
      std::string recalledVersion, origin;
      if (!(fields >> recalledVersion) || (fields >> extra) || !DecodeField(sku, origin) ||
          !DecodeField(version, skuText) || !DecodeField(recalledVersion, versionText) || versionText.empty())
        continue;
      // This creates the entry if there is none yet, with an empty version, so recall lines may
      // come before or after the version line or stand alone.
      std::vector<std::string>& recalled = table[{InstalledVersions::OriginKey(origin), skuText}].mRecalled;
      if (std::find(recalled.begin(), recalled.end(), versionText) == recalled.end()) recalled.push_back(versionText);
      continue;
    }
    Entry entry;
    // The signers field may be missing. When present it must parse and be the last one, otherwise
    // the whole line is dropped rather than kept without its keys.
    if ((fields >> signers) && (!ParseSigners(signers, entry.mSigners) || (fields >> extra))) continue;
    if (!DecodeField(server, serverText) || !DecodeField(sku, skuText) || !DecodeField(version, versionText)) continue;
    entry.mVersion = versionText;
    Entry& recorded = table[{InstalledVersions::OriginKey(serverText), skuText}];
    // On equal versions the first line wins. The recalls gathered so far move into the new entry
    // first, because the assignment replaces the whole record and would lose them.
    if (recorded.mVersion.empty() || VersionNumber(versionText) > VersionNumber(recorded.mVersion)) {
      entry.mRecalled = std::move(recorded.mRecalled);
      recorded = std::move(entry);
    }
  }
  return table;
}

}  // namespace

fs::path InstalledVersions::DefaultFile() {
  std::string folder;
  if (!GetKnownFolderPath(KnownFolder::LocalAppData, folder) || folder.empty()) return {};
  const fs::path base(folder);
  // A relative folder would tie the file to the directory the process was started from. Callers
  // take the empty path as having no file.
  if (!base.is_absolute()) return {};
  return base / "Morvane" / "Updater" / "installed-versions";
}

// Brings an address to one spelling, so that the same server is not remembered twice. With the
// scheme HTTPS, the rest "Host:0443/a/../b/?x#y" becomes "host/b?x": the host is lowered, port 443
// is the default and goes, the path is shortened and the fragment is cut. Path and query keep
// their case. Text without "://" comes back unchanged.
std::string InstalledVersions::OriginKey(const std::string& server) {
  const size_t schemeEnd = server.find("://");
  if (schemeEnd == std::string::npos) return server;
  const std::string scheme = Lower(server.substr(0, schemeEnd));
  const std::string rest = server.substr(schemeEnd + 3);
  const size_t authorityEnd = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, authorityEnd);
  std::string path, query;
  if (authorityEnd != std::string::npos) {
    // With no "#" the length is npos less authorityEnd, still more than what is left, and substr
    // then takes the rest of the string.
    const std::string tail = rest.substr(authorityEnd, rest.find('#', authorityEnd) - authorityEnd);
    const size_t queryStart = tail.find('?');
    path = tail.substr(0, queryStart);
    if (queryStart != std::string::npos) query = tail.substr(queryStart);
  }
  const size_t at = authority.rfind('@');
  // User name and password do not make another server, and this also keeps them out of the file.
  // The last "@" counts, as a password may contain one.
  if (at != std::string::npos) authority.erase(0, at + 1);
  std::string host = authority, port;
  const size_t portColon = authority.rfind(':');
  // A colon before a "]" belongs to an IPv6 address: "[::1]" has no port, while "[::1]:8080" has
  // one.
  if (portColon != std::string::npos && authority.find(']', portColon) == std::string::npos) {
    host = authority.substr(0, portColon);
    port = authority.substr(portColon + 1);
  }
  host = Lower(host);
  if (host.size() > 1 && host.back() == '.') host.pop_back();
  const std::string ipv4 = FullIpv4(host);
  if (!ipv4.empty()) host = ipv4;
  const size_t firstNonZero = port.find_first_not_of('0');
  // Leading zeros go, and a port of nothing but zeros becomes "0" so that it does not look like a
  // missing one.
  port = firstNonZero == std::string::npos ? (port.empty() ? port : "0") : port.substr(firstNonZero);
  if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443")) port.clear();
  return scheme + "://" + host + (port.empty() ? "" : ":" + port) + PlainPath(path) + query;
}

// Both parts come from one read of the file. An empty mHighest means that nothing is known to be
// installed or that the recorded version is no longer counted.
InstalledVersions::Memory InstalledVersions::Of(const std::string& server, const std::string& sku) const {
  Memory memory;
  if (mFile.empty()) return memory;
  const Table table = ReadTable(mFile);
  const auto found = table.find({OriginKey(server), sku});
  if (found == table.end()) return memory;
  // Set before the checks below, so recalls are still reported when the version itself is unknown
  // or forgotten.
  memory.mRecalled = found->second.mRecalled;
  if (found->second.mVersion.empty()) return memory;
  if (IsRevoked(found->second, mCurrentKeys)) {
    CLog::Instance()->Log(kCategory, CLog::Warning, "Installed version ", LogText(found->second.mVersion), " of ",
                          LogText(sku), " forgotten: no key that signed it is listed any more");
    return memory;
  }
  memory.mHighest = found->second.mVersion;
  return memory;
}

std::string InstalledVersions::Highest(const std::string& server, const std::string& sku) const {
  return Of(server, sku).mHighest;
}

// Reads the table directly instead of calling Of(), which would judge the keys and might log a
// forgotten version although only the recalls are wanted.
std::vector<std::string> InstalledVersions::Recalled(const std::string& server, const std::string& sku) const {
  if (mFile.empty()) return {};
  const Table table = ReadTable(mFile);
  const auto found = table.find({OriginKey(server), sku});
  return found == table.end() ? std::vector<std::string>() : found->second.mRecalled;
}

// Reads the table, changes one entry and writes everything back. False means that there is no file
// to use or that it could not be replaced.
bool InstalledVersions::Record(const std::string& server, const std::string& sku, const std::string& version,
                               const std::vector<std::string>& signers, const std::vector<std::string>& recalls) {
  if (mFile.empty()) return false;
  Table table = ReadTable(mFile);
  Entry& recorded = table[{OriginKey(server), sku}];
  // Recalls are added even when the version below is not taken over, and a version already listed
  // is not added twice.
  for (const std::string& named : recalls)
    if (std::find(recorded.mRecalled.begin(), recorded.mRecalled.end(), named) == recorded.mRecalled.end())
      recorded.mRecalled.push_back(named);
  // A higher version stays unless this release recalls it.
  const bool keepHigher = !recorded.mVersion.empty() && !IsRevoked(recorded, mCurrentKeys) &&
                          VersionNumber(recorded.mVersion) > VersionNumber(version) &&
                          !IsVersionNamed(recalls, recorded.mVersion);
  // With 5.0 recorded, installing 4.2 without recalls changes nothing, so the file is not
  // rewritten. If the release recalls 5.0, keepHigher is false and 4.2 takes its place.
  if (keepHigher && recalls.empty()) return true;
  if (!keepHigher) {
    // The same version installed again keeps the signers of this install.
    recorded.mVersion = version;
    recorded.mSigners = signers;
  }

  std::ostringstream out;
  // The file is written from the table alone, so lines that ReadTable skipped are gone afterwards,
  // and two spellings of one origin become one entry.
  out << kHeader << "\n";
  for (const auto& [key, value] : table) {
    // An entry that holds recalls alone gets no version line, since an empty field would shift the
    // fields after it when the line is read back.
    if (!value.mVersion.empty()) {
      out << StatementField(key.first) << " " << StatementField(key.second) << " " << StatementField(value.mVersion);
      if (!value.mSigners.empty()) out << " " << SignersField(value.mSigners);
      out << "\n";
    }
    for (const std::string& recalled : value.mRecalled)
      out << kRecalledTag << " " << StatementField(key.first) << " " << StatementField(key.second) << " "
          << StatementField(recalled) << "\n";
  }
  std::string reason;
  if (!ReplaceFileOwnerOnly(mFile, out.str(), reason)) {
    CLog::Instance()->Log(kCategory, CLog::Error, "Could not record installed version in ", LogText(mFile.string()),
                          reason.empty() ? "" : ": ", LogText(reason));
    return false;
  }
  return true;
}

}  // namespace Morvane::UpdateManager
