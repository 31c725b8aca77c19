/*
 * Replaces small files as a whole and reads them back under a size limit. The target keeps its old
 * content until a finished temporary file is renamed over it. On reading, each failure becomes an
 * empty optional, so callers carry on as if nothing had been stored.
 */
#include "model/ReplaceFile.h"

#include <boost/filesystem/operations.hpp>

#include "CLog.h"
#include "LogText.h"
#include "platform/SecureFile.h"
#include "platform/SmallFile.h"

namespace fs = boost::filesystem;

namespace Morvane::UpdateManager {

bool ReplaceFileOwnerOnly(const fs::path& file, const std::string& content, std::string& error) {
  boost::system::error_code code;
  const fs::path folder = file.parent_path();
  fs::create_directories(folder, code);
  // What the updater keeps says which servers and keys the user trusts: nobody else reads it.
  if (!code) fs::permissions(folder, fs::owner_all, code);
  // Each % becomes a random hexadecimal digit, as in "name.1f3a90bc.new". Staying in the target's
  // folder keeps the rename within one file system.
  const fs::path temporary = folder / fs::unique_path(file.filename().string() + ".%%%%%%%%.new", code);
  if (code) {
    error = code.message();
    return false;
  }
  if (!Platform::WriteNewFile(temporary.string(), content, error)) return false;
  fs::rename(temporary, file, code);
  if (!code) return true;
  error = code.message();
  // The rename's reason is already in `error`; a failed cleanup must not replace it.
  boost::system::error_code ignored;
  fs::remove(temporary, ignored);
  return false;
}

std::optional<std::string> ReadKeptFile(const char* category, const fs::path& file, size_t maxBytes,
                                        const std::string& name, const std::string& outcome,
                                        const std::string& header) {
  Platform::SmallFileRules rules;
  rules.mMaxBytes = maxBytes;
  std::string content, error;
  const Platform::SmallFileResult result = Platform::ReadSmallFile(file.string(), rules, content, error);
  if (result != Platform::SmallFileResult::Read) {
    if (result != Platform::SmallFileResult::Missing)
      CLog::Instance()->Log(category, CLog::Error, name, " ", LogText(file.string()), " ",
                            Platform::SmallFileRefusalText(result), error.empty() ? "" : ": ", LogText(error), "; ",
                            outcome);
    return std::nullopt;
  }
  if (header.empty()) return content;
  const size_t end = content.find('\n');
  // With header "h1", the content "h1\nabc" passes and "h12\nabc" does not. Without a line end the
  // whole content has to equal the header.
  if (content.compare(0, end, header) != 0 || (end != std::string::npos && end != header.size())) {
    CLog::Instance()->Log(category, CLog::Error, name, " ", LogText(file.string()), " is not ours; ", outcome);
    return std::nullopt;
  }
  // A file holding just the header gives an empty text, which differs from no value at all.
  return end == std::string::npos ? std::string() : content.substr(end + 1);
}

}  // namespace Morvane::UpdateManager
