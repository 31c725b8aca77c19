#include "download/ConfirmFile.h"
#include "model/FilePaths.h"

#include <boost/filesystem/operations.hpp>
#include <boost/optional.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cstdio>
#include <random>
#include <sstream>

#include "CLog.h"
#include "LogText.h"
#include "download/DownloadVerification.h"
#include "model/JsonReading.h"
#include "platform/SecureFile.h"
#include "platform/SmallFile.h"

namespace fs = boost::filesystem;
namespace pt = boost::property_tree;

namespace Morvane::UpdateManager {

namespace {

// Eight random hexadecimal digits, so that nobody can plant the fresh name in advance.
std::string FreshSuffix() {
  static thread_local std::mt19937 generator{std::random_device{}()};
  char text[9];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(generator()));
  return text;
}

// Ours holds three short strings; anything larger was planted.
constexpr size_t kMaxConfirmBytes = 64 * 1024;

// Parses the confirm file; false, after one log line (for a missing file only
// when `missingIsError`), when it is missing or refused (a link, a FIFO,
// another user's, too large). Parse errors throw, nesting too deep for the
// parser's recursion included.
bool ReadConfirmTree(const fs::path& confirmPath, pt::ptree& tree, bool missingIsError) {
  std::string content, error;
  Platform::SmallFileRules rules;
  rules.mMaxBytes = kMaxConfirmBytes;
  const Platform::SmallFileResult result = Platform::ReadSmallFile(confirmPath.string(), rules, content, error);
  if (result != Platform::SmallFileResult::Read) {
    if (result != Platform::SmallFileResult::Missing || missingIsError)
      CLog::Instance()->Log("update_manager", CLog::Error, "Error reading confirm file ", LogText(confirmPath.string()),
                            " ", Platform::SmallFileRefusalText(result), error.empty() ? "" : ": ", LogText(error));
    return false;
  }
  std::istringstream in(content);
  ReadJson(in, tree, confirmPath.string());
  return true;
}

}  // namespace

fs::path ConfirmPathOf(const std::string& path) { return fs::path(path + ".confirm"); }

void WriteConfirmFile(const fs::path& installerPath, const std::string& checksum, const std::string& extension,
                      const std::string& path) {
  const std::string target = path.empty() ? installerPath.string() : path;
  pt::ptree tree;
  tree.put("size", std::to_string(GetFileSize(target)));
  tree.put("checksum", checksum.empty() ? ComputeFileChecksum(target) : checksum);
  tree.put("extension", extension.empty() ? fs::path(target).extension().string() : extension);

  const fs::path confirmPath = ConfirmPathOf(target);
  std::ostringstream text;
  pt::write_json(text, tree, true);
  // Written under a fresh name and moved into place: a link planted at the
  // confirm file's name is replaced, never written through.
  const fs::path fresh = confirmPath.string() + "." + FreshSuffix();
  std::string error;
  if (!Platform::WriteNewFile(fresh.string(), text.str(), error)) {
    throw pt::json_parser_error("cannot open file (" + error + ")", confirmPath.string(), 0);
  }
  boost::system::error_code renameError;
  fs::rename(fresh, confirmPath, renameError);
  if (renameError) {
    boost::system::error_code ignored;
    fs::remove(fresh, ignored);
    throw pt::json_parser_error("write error (" + renameError.message() + ")", confirmPath.string(), 0);
  }
}

std::string ReadConfirmExtension(const fs::path& path) {
  const std::string ownExtension = path.extension().string();
  try {
    pt::ptree tree;
    if (!ReadConfirmTree(ConfirmPathOf(path.string()), tree, false)) return ownExtension;
    const std::string extension = tree.get<std::string>("extension", "");
    return extension.empty() ? ownExtension : extension;
  } catch (const pt::ptree_error&) {
    return ownExtension;
  }
}

bool IsConfirmValid(const std::string& filePath, const std::string& confirmPath, const std::string& expectedChecksum) {
  const int64_t size = GetFileSize(filePath);
  int64_t recorded = 0;
  try {
    pt::ptree tree;
    if (ReadConfirmTree(confirmPath, tree, true)) {
      recorded = tree.get_optional<int64_t>("size").value_or(0);
      const std::string checksum = tree.get<std::string>("checksum", "");
      if (!expectedChecksum.empty() && checksum != expectedChecksum) {
        CLog::Instance()->Log("update_manager", CLog::Warning, "Confirm file ", LogText(confirmPath),
                              " is for another release: checksum ", LogText(checksum), ", expected ",
                              LogText(expectedChecksum));
        recorded = 0;
      }
    }
  } catch (const std::exception& error) {
    CLog::Instance()->Log("update_manager", CLog::Error, "Error reading confirm file ", LogText(confirmPath), "(",
                          LogText(error.what()), ")");
    recorded = 0;
  }
  if (size != 0 && size == recorded) return true;
  boost::system::error_code ignored;
  fs::remove(confirmPath, ignored);
  return false;
}

}  // namespace Morvane::UpdateManager
