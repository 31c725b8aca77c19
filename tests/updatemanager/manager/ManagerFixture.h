// A manager wired to a fixture resources server, a temporary Downloads and
// ProgramData folder, and listeners that record every event.
#pragma once

#include <gtest/gtest.h>

#include <boost/filesystem/path.hpp>
#include <boost/property_tree/ptree.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FixtureServer.h"
#include "ScopedEnv.h"
#include "TempFolder.h"
#include "manager/UpdateManager.h"

namespace Morvane::Test {

// One component as the server publishes it; its file is served under /files/.
struct PublishedComponent {
  std::string mName;
  std::string mKind;
  std::string mHash;
  std::string mBody;
};

class ManagerFixture : public ::testing::Test,
                       public IEventListener<UpdateManager::ProductChangedEvent>,
                       public IEventListener<UpdateManager::DownloadProgressEvent>,
                       public IEventListener<UpdateManager::InstallFinishedEvent>,
                       public IEventListener<UpdateManager::ProductListChangedEvent> {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Serves the product's description and, unless `file` is an absolute
  // (or scheme-relative) address, the installer `body` under /files/`file`; the description lists
  // `components` (served under /files/) beside the installer.
  void PublishInstaller(const std::string& sku, const std::string& version, const std::string& file,
                        const std::string& body, const std::vector<PublishedComponent>& components = {});
  // The description PublishInstaller serves, for a test to change before it
  // serves it with ServeDescription; serves the files as PublishInstaller does.
  boost::property_tree::ptree InstallerElement(const std::string& sku, const std::string& version,
                                               const std::string& file, const std::string& body,
                                               const std::vector<PublishedComponent>& components = {});
  // Serves `element` as the whole answer for `sku`.
  void ServeDescription(const std::string& sku, const boost::property_tree::ptree& element);
  // Serves a description whose components are served under /files/.
  void PublishComponents(const std::string& sku, const std::string& version,
                         const std::vector<PublishedComponent>& components);
  // A manager whose signing keys are `signingKeys` (";"-separated Base64),
  // whatever the build's own keys are; by default none.
  void CreateManager(const std::string& signingKeys = std::string());
  // A manager whose release keys come from key sets that follow from the
  // root keys of `anchor`, kept in KeySetFile(); `headers` go with every request.
  void CreateManagerWithRoots(const UpdateManager::KeySet& anchor,
                              const UpdateManager::UpdateManager::Headers& headers = {});
  boost::filesystem::path KeySetFile() const { return mFolder.Path() / "settings" / "keyset"; }
  // Where the manager keeps the versions it installed (a file of the test folder).
  boost::filesystem::path InstalledVersionsFile() const { return mFolder.Path() / "settings" / "installed-versions"; }
  // Adds `components` to a description and serves their files under /files/.
  void AddComponents(boost::property_tree::ptree& element, const std::vector<PublishedComponent>& components);

  // The local fields the updater gives its product.
  static UpdateManager::ProductDescription LocalFields(const std::string& sku);
  static UpdateManager::ProductKey Key(const std::string& sku) { return {sku, "soft"}; }
  uint32_t Status(const std::string& sku);
  // The cause the product carries for its last failed run.
  UpdateManager::Failure FailureOf(const std::string& sku);
  // Polls (and takes finished installs back) until the product reaches
  // `status`; false after 20 seconds.
  bool PollUntil(const std::string& sku, uint32_t status, bool processInstalls = false);
  // Waits until another thread makes `condition` true; false after 20 seconds.
  static bool WaitUntil(const std::function<bool()>& condition);
  // The statuses announced by ProductChangedEvent, repeats collapsed.
  std::vector<uint32_t> DistinctStatuses() const;

  void OnEvent(const UpdateManager::ProductChangedEvent& event) override;
  void OnEvent(const UpdateManager::DownloadProgressEvent& event) override { mProgress.push_back(event); }
  void OnEvent(const UpdateManager::InstallFinishedEvent& event) override { mFinished.push_back(event); }
  void OnEvent(const UpdateManager::ProductListChangedEvent&) override { ++mListChanged; }

  TempFolder mFolder;
  ScopedEnv mEnvironment;  // restored after the fixture's own TearDown
  boost::filesystem::path mDownloads;
  boost::filesystem::path mProgramData;
  // The clock expiries are checked against (seconds since 1970); empty: the system's.
  std::function<int64_t()> mClock;
  FixtureServer mServer;
  std::unique_ptr<UpdateManager::UpdateManager> mManager;
  std::vector<uint32_t> mChanged;
  std::vector<UpdateManager::DownloadProgressEvent> mProgress;
  std::vector<UpdateManager::InstallFinishedEvent> mFinished;
  int mListChanged = 0;
};

}  // namespace Morvane::Test
