#include "manager/InstalledVersions.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include <boost/algorithm/string/split.hpp>
#include <boost/filesystem/operations.hpp>

#include "CLog.h"
#include "LogText.h"
#include "model/FilePaths.h"
#include "model/VersionNumber.h"
#include "platform/KnownFolders.h"
#include "resources/ReleaseVerifier.h"

namespace fs = boost::filesystem;

namespace Morvane::UpdateManager {

namespace {

const char* const kCategory = "update_manager";
const char* const kHeader = "updater-installed-versions-v1";
// A larger file was not written by us; it is not read.
constexpr std::streamoff kMaxFileBytes = 1 << 20;

struct Entry {
  std::string mVersion;
  std::vector<std::string> mSigners;
};
using Table = std::map<std::pair<std::string, std::string>, Entry>;

// Key ids are lower-case hexadecimal: the list needs no escaping.
bool ParseSigners(const std::string& field, std::vector<std::string>& signers) {
  signers.clear();
  if (field.find_first_not_of("0123456789abcdef,") != std::string::npos) return false;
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
  if (!current || entry.mSigners.empty()) return false;
  for (const std::string& id : entry.mSigners)
    if (std::find(current->begin(), current->end(), id) != current->end()) return false;
  return true;
}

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
    if (i + 2 >= field.size()) return false;
    const int high = HexValue(field[i + 1]), low = HexValue(field[i + 2]);
    if (high < 0 || low < 0) return false;
    text += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return StatementField(text) == field;
}

// The recorded versions; empty when the file is missing, too long or not ours.
Table ReadTable(const fs::path& file) {
  Table table;
  std::ifstream in(StreamPath(file), std::ios::binary);
  if (!in) return table;
  in.seekg(0, std::ios::end);
  if (in.tellg() > kMaxFileBytes) return table;
  in.seekg(0);
  std::string line;
  if (!std::getline(in, line) || line != kHeader) return table;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string server, sku, version, signers, extra;
    std::string serverText, skuText, versionText;
    if (!(fields >> server >> sku >> version)) continue;
    Entry entry;
    if ((fields >> signers) && (!ParseSigners(signers, entry.mSigners) || (fields >> extra))) continue;
    if (!DecodeField(server, serverText) || !DecodeField(sku, skuText) || !DecodeField(version, versionText)) continue;
    entry.mVersion = versionText;
    table[{serverText, skuText}] = entry;
  }
  return table;
}

}  // namespace

fs::path InstalledVersions::DefaultFile() {
  std::string folder;
  if (!GetKnownFolderPath(KnownFolder::LocalAppData, folder) || folder.empty()) return {};
  const fs::path base(folder);
  if (!base.is_absolute()) return {};
  return base / "Morvane" / "Updater" / "installed-versions";
}

std::string InstalledVersions::Highest(const std::string& server, const std::string& sku) const {
  if (mFile.empty()) return {};
  const Table table = ReadTable(mFile);
  const auto found = table.find({server, sku});
  if (found == table.end()) return {};
  if (IsRevoked(found->second, mCurrentKeys)) {
    CLog::Instance()->Log(kCategory, CLog::Warning, "Installed version ", LogText(found->second.mVersion), " of ",
                          LogText(sku), " forgotten: no key that signed it is listed any more");
    return {};
  }
  return found->second.mVersion;
}

bool InstalledVersions::Record(const std::string& server, const std::string& sku, const std::string& version,
                               const std::vector<std::string>& signers) {
  if (mFile.empty()) return false;
  Table table = ReadTable(mFile);
  Entry& recorded = table[{server, sku}];
  if (!recorded.mVersion.empty() && !IsRevoked(recorded, mCurrentKeys) &&
      VersionNumber(recorded.mVersion) > VersionNumber(version))
    return true;
  // The same version installed again keeps the signers of this install.
  recorded = {version, signers};

  boost::system::error_code error;
  fs::create_directories(mFile.parent_path(), error);
  const fs::path temporary = mFile.parent_path() / fs::unique_path(mFile.filename().string() + ".%%%%%%%%.new", error);
  bool written = false;
  if (!error) {
    std::ofstream out(StreamPath(temporary), std::ios::binary | std::ios::trunc);
    out << kHeader << "\n";
    for (const auto& [key, value] : table) {
      out << StatementField(key.first) << " " << StatementField(key.second) << " " << StatementField(value.mVersion);
      if (!value.mSigners.empty()) out << " " << SignersField(value.mSigners);
      out << "\n";
    }
    written = static_cast<bool>(out.flush());
  }
  if (written) fs::rename(temporary, mFile, error);
  if (!written || error) {
    boost::system::error_code ignored;
    fs::remove(temporary, ignored);
    CLog::Instance()->Log(kCategory, CLog::Error, "Could not record installed version in ", LogText(mFile.string()),
                          error ? ": " + error.message() : std::string());
    return false;
  }
  return true;
}

}  // namespace Morvane::UpdateManager
