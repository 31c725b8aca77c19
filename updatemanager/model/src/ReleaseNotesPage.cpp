/*
 * Turns a product's release notes into a small HTML file and returns the address to open it by.
 * WriteReleaseNotesPage drives the other functions: it checks the name, settles the folder, writes
 * the converted notes and builds the address. The file is named after type and identifier alone,
 * so newer notes for a product overwrite the older ones.
 */
#include "ReleaseNotesPage.h"
#include "model/FilePaths.h"

#include <fstream>

#include <boost/filesystem/operations.hpp>

#include "CLog.h"
#include "LogText.h"
#include "model/SafeFileName.h"
#include "platform/Utf8.h"

namespace Morvane::UpdateManager {

namespace {

const char* const kStyle =
    "<style type=\"text/css\"> \n"
    "h1, h2, h3, ul, li,html,p{font-family:Arial, Helvetica, sans-serif; } \n"
    "li{font-size:18px;} \n"
    "h3{font-size:20px;}\n"
    "html{background-color:#f7f7f7;}\n"
    "p{font-size:18px;}\n"
    "</style>";

}  // namespace

std::string ReleaseNotesPageContent(const std::string& notes) {
  std::wstring text = Platform::Utf8ToWide(notes);
  // A curly quote takes three bytes in UTF-8 but one wchar_t, so it can be swapped in place here.
  for (wchar_t& c : text) {
    if (c == L'\u201C' || c == L'\u201D') c = L'"';
    if (c == L'\u2018' || c == L'\u2019') c = L'\'';
  }
  const std::string page = std::string(kStyle) + "\n\n" + Platform::WideToUtf8(text);
  std::string content;
  // Leaves room for one added CR per 16 bytes; more line ends merely cause a reallocation.
  content.reserve(page.size() + page.size() / 16);
  for (const char c : page) {
    if (c == '\n') content += '\r';
    content += c;
  }
  return content;
}

std::string ReleaseNotesFolder(const std::string& resourcesFolder) {
  if (resourcesFolder.empty() || resourcesFolder.back() == '/' || resourcesFolder.back() == '\\')
    return resourcesFolder + "temp";
  return resourcesFolder + "/temp";
}

std::string FileAddress(const boost::filesystem::path& absolutePath) {
  // "file://" + "/tmp/x" here; "file:///" + "C:/x" where paths start with a drive.
  const std::string generic = absolutePath.generic_string();
  return (generic.rfind('/', 0) == 0 ? "file://" : "file:///") + generic;
}

std::string WriteReleaseNotesPage(const std::string& resourcesFolder, const std::string& type, const std::string& id,
                                  const std::string& notes) {
  namespace fs = boost::filesystem;
  if (notes.empty()) return {};
  const std::string name = type + "_" + id + ".html";
  if (!IsSafeFileName(name)) {
    // Type and identifier come from the command line and the server.
    CLog::Instance()->Log("description", CLog::Error, " No release notes page for ", LogText(type), " ", LogText(id),
                          ": not a plain file name");
    return {};
  }
  const fs::path folder(ReleaseNotesFolder(resourcesFolder));
  // Only "temp" itself is ever created, not the folder above it. An empty resources folder yields
  // plain "temp", whose parent is empty, and ends here too.
  if (folder.parent_path().empty() || !fs::exists(folder.parent_path())) return {};
  if (!fs::exists(folder)) fs::create_directory(folder);

  const fs::path path = folder / name;
  // Binary mode keeps the CR LF pairs as built; text mode on Windows would add a second CR.
  std::ofstream out(StreamPath(path), std::ios::out | std::ios::trunc | std::ios::binary);
  if (!out) return {};
  out << ReleaseNotesPageContent(notes);
  out.close();
  return FileAddress(fs::absolute(path));
}

}  // namespace Morvane::UpdateManager
