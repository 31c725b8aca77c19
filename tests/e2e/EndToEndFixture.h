// What every whole-update test needs: a temporary world with a web root, a
// fresh HOME and Downloads folder, releases published with updater-publish,
// and the built updater run in it as a black box.
#pragma once

#include <gtest/gtest.h>

#include <boost/filesystem/path.hpp>
#include <boost/property_tree/ptree.hpp>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "FixtureServer.h"
#include "RunningProgram.h"
#include "TempFolder.h"

namespace Morvane::Test {

class EndToEndFixture : public ::testing::Test {
 protected:
  EndToEndFixture();

  boost::filesystem::path Downloads() const { return mFolder.Path() / "home" / "Downloads"; }
  // The web root that updater-publish writes and nginx serves.
  std::string Www() const { return (mFolder.Path() / "www").string(); }

  // Publishes `body` as the file `name` of release 2.0 of `sku`, whose
  // permalinks point below `baseUrl`; `options` go to updater-publish too.
  void Publish(const std::string& baseUrl, const std::string& body, const std::string& name = "setup.exe",
               const std::vector<std::string>& options = {}, const std::string& sku = "demo");
  // Rewrites the published answer's release element with `edit`, as a server
  // whose answers updater-publish does not write could give it.
  void EditPublishedRelease(const std::function<void(boost::property_tree::ptree&)>& edit) const;
  // A published file (path below the web root) as a fixture answer that honours ranges.
  FixtureResponse PublishedAnswer(const std::string& path) const;
  // Serves the published answer for "demo" and its file `name` from `server`.
  void ServePublished(FixtureServer& server, const std::string& name = "setup.exe") const;

  // Runs the updater to its end with `arguments` in the fixture's world;
  // `environment` changes it further ("NAME=value" sets, "NAME" removes).
  ProgramRun RunUpdater(const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment = {}) const;
  // Starts the updater in the background; `environment` as for RunUpdater.
  std::unique_ptr<RunningProgram> StartUpdater(const std::vector<std::string>& arguments,
                                               const std::vector<std::string>& environment = {}) const;

  // Every file and folder below the temporary world, relative to it.
  std::set<std::string> Tree() const;
  // Where pictures taken by the tests are kept after the run.
  static std::string ArtefactPath(const std::string& name);

  TempFolder mFolder;

 private:
  std::vector<std::string> Environment() const;
  // The fixture's environment changed by `environment` (as RunUpdater's).
  std::vector<std::string> EnvironmentWith(const std::vector<std::string>& environment) const;
};

// `script` followed by a comment line that makes it `size` bytes long, so a
// download of it takes several reads.
std::string PaddedScript(const std::string& script, size_t size);

}  // namespace Morvane::Test
