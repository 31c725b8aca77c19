#include "model/ReplaceFile.h"

#include <boost/filesystem/operations.hpp>

#include "platform/SecureFile.h"

namespace fs = boost::filesystem;

namespace Morvane::UpdateManager {

bool ReplaceFileOwnerOnly(const fs::path& file, const std::string& content, std::string& error) {
  boost::system::error_code code;
  const fs::path folder = file.parent_path();
  fs::create_directories(folder, code);
  // What the updater keeps says which servers and keys the user trusts: nobody else reads it.
  if (!code) fs::permissions(folder, fs::owner_all, code);
  const fs::path temporary = folder / fs::unique_path(file.filename().string() + ".%%%%%%%%.new", code);
  if (code) {
    error = code.message();
    return false;
  }
  if (!Platform::WriteNewFile(temporary.string(), content, error)) return false;
  fs::rename(temporary, file, code);
  if (!code) return true;
  error = code.message();
  boost::system::error_code ignored;
  fs::remove(temporary, ignored);
  return false;
}

}  // namespace Morvane::UpdateManager
