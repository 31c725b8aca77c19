/*
 * Builds a temporary world for whole-update tests and runs the publishing tool and the updater in
 * it. A test usually publishes a release, may edit the published answer, hands the files to a
 * fixture server and then runs or starts the updater. The web root on disk links these steps:
 * Publish has it filled, EditPublishedRelease rewrites it and ServePublished reads it.
 */
#include "EndToEndFixture.h"

#include <algorithm>

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>

namespace fs = boost::filesystem;
namespace pt = boost::property_tree;

namespace Morvane::Test {

EndToEndFixture::EndToEndFixture() {
  fs::create_directories(mFolder.Path() / "www");
  fs::create_directories(Downloads());
  // nginx's workers read the web root as another user.
  fs::permissions(mFolder.Path(), fs::add_perms | fs::others_read | fs::others_exe);
}

// The assertion at the end leaves only this function, so a caller that must stop on failure wraps
// the call in ASSERT_NO_FATAL_FAILURE.
void EndToEndFixture::Publish(const std::string& baseUrl, const std::string& body, const std::string& name,
                              const std::vector<std::string>& options, const std::string& sku) {
  const std::string installer = mFolder.WriteFile("release/" + name, body);
  std::vector<std::string> arguments = {"--output", Www(),         "--sku",   sku,          "--version",
                                        "2.0",      "--installer", installer, "--base-url", baseUrl};
  arguments.insert(arguments.end(), options.begin(), options.end());
  const ProgramRun run = RunProgram(PUBLISH_EXECUTABLE, arguments, {});
  ASSERT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
}

// Works on the answer for "demo" only, and needs a release published before. Call it before
// ServePublished, which reads the file at that moment and doesn't see later edits.
void EndToEndFixture::EditPublishedRelease(const std::function<void(pt::ptree&)>& edit) const {
  const std::string answer = Www() + "/api/resources/soft/demo/windows/latest";
  pt::ptree document;
  pt::read_json(answer, document);
  // Takes the first element of the list, so the list must not be empty.
  edit(document.get_child("resources").front().second);
  // The property tree keeps values as text, so numbers and booleans are written back as quoted
  // strings.
  pt::write_json(answer, document);
}

FixtureResponse EndToEndFixture::PublishedAnswer(const std::string& path) const {
  FixtureResponse answer;
  answer.mBody = TempFolder::ReadFile(Www() + "/" + path);
  answer.mHonourRange = true;
  return answer;
}

// The paths contain "demo" and 2.0, so they match a release from Publish only with its default
// sku.
void EndToEndFixture::ServePublished(FixtureServer& server, const std::string& name) const {
  server.Serve("/api/resources/soft/demo/windows/latest", PublishedAnswer("api/resources/soft/demo/windows/latest"));
  server.Serve("/files/demo/2.0/" + name, PublishedAnswer("files/demo/2.0/" + name));
}

std::vector<std::string> EndToEndFixture::Environment() const {
  // The desktop libraries under the framework would keep a settings cache in
  // HOME; kept in memory, the home holds only what the updater writes.
  // The window speaks the language of the settings: English unless a test
  // chooses another, whatever the machine's. No administrator's policy
  // applies unless a test writes one.
  return {"HOME=" + (mFolder.Path() / "home").string(),
          "UPDATER_POLICY_FILE=" + (mRuntime.Path() / "no-policy.json").string(),
          "UPDATER_FOLDER_DOWNLOADS=" + Downloads().string(),
          "UPDATER_FOLDER_PROGRAMDATA=" + (mFolder.Path() / "programdata").string(),
          "GSETTINGS_BACKEND=memory",
          "XDG_RUNTIME_DIR=" + mRuntime.Path().string(),
          "LANG=C.UTF-8",
          "LC_ALL",
          "LC_MESSAGES"};
}

// Drops each base entry whose name also appears in the given changes, then appends the changes.
// With "LANG=de" given, the base "LANG=C.UTF-8" goes, so the two don't compete.
std::vector<std::string> EndToEndFixture::EnvironmentWith(const std::vector<std::string>& environment) const {
  // Without an equals sign find returns npos and the whole entry is the name, so "LC_ALL" and
  // "LC_ALL=C" count as the same variable.
  const auto name = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> changes;
  for (const std::string& base : Environment()) {
    const bool replaced = std::any_of(environment.begin(), environment.end(),
                                      [&](const std::string& entry) { return name(entry) == name(base); });
    if (!replaced) changes.push_back(base);
  }
  changes.insert(changes.end(), environment.begin(), environment.end());
  return changes;
}

ProgramRun EndToEndFixture::RunUpdater(const std::vector<std::string>& arguments,
                                       const std::vector<std::string>& environment) const {
  return RunProgram(UPDATER_EXECUTABLE, arguments, EnvironmentWith(environment));
}

// The caller owns the running program: letting go of the pointer kills an updater that hasn't been
// seen to end.
std::unique_ptr<RunningProgram> EndToEndFixture::StartUpdater(const std::vector<std::string>& arguments,
                                                              const std::vector<std::string>& environment) const {
  return std::make_unique<RunningProgram>(UPDATER_EXECUTABLE, arguments, EnvironmentWith(environment));
}

// Covers mFolder only; what lies in the separate runtime folder doesn't appear.
std::set<std::string> EndToEndFixture::Tree() const {
  std::set<std::string> tree;
  for (fs::recursive_directory_iterator it(mFolder.Path()), end; it != end; ++it)
    tree.insert(fs::relative(it->path(), mFolder.Path()).generic_string());
  return tree;
}

// Creates the folder if needed, but not the file itself.
std::string EndToEndFixture::ArtefactPath(const std::string& name) {
  fs::create_directories(E2E_ARTEFACTS);
  return (fs::path(E2E_ARTEFACTS) / name).string();
}

std::string PaddedScript(const std::string& script, size_t size) {
  std::string padded = script + "\n#";
  // The one byte held back is for the final line break. "exit 0" with size 20 has 8 bytes here,
  // gets 11 more and ends at 20. The test also keeps the unsigned subtraction from wrapping: a
  // size too small adds no padding, and the result is the script plus 3 bytes.
  if (padded.size() + 1 < size) padded.append(size - padded.size() - 1, 'x');
  return padded + "\n";
}

}  // namespace Morvane::Test
