#include "ManagerFixture.h"

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <chrono>
#include <sstream>
#include <thread>

#include "Eventually.h"
#include "ReleaseAnswer.h"
#include "Resources.h"
#include "TestContent.h"

namespace pt = boost::property_tree;
using namespace Morvane::UpdateManager;

namespace Morvane::Test {

namespace {
FixtureResponse Body(const std::string& body) {
  FixtureResponse response;
  response.mBody = body;
  response.mHonourRange = true;
  return response;
}

std::string Document(const pt::ptree& element) { return ReleaseAnswer::DocumentOf(element); }

pt::ptree Element(const std::string& sku, const std::string& version) { return ReleaseAnswer(sku, version).Element(); }
}  // namespace

void ManagerFixture::SetUp() {
  mDownloads = mFolder.Path() / "Downloads";
  mProgramData = mFolder.Path() / "ProgramData";
  boost::filesystem::create_directories(mDownloads);
  boost::filesystem::create_directories(mProgramData);
  mEnvironment.Set("UPDATER_FOLDER_DOWNLOADS", mDownloads.string());
  mEnvironment.Set("UPDATER_FOLDER_PROGRAMDATA", mProgramData.string());
  Resources::Destroy();  // picks up the ProgramData folder above
}

void ManagerFixture::TearDown() {
  mManager.reset();
  Resources::Destroy();
}

void ManagerFixture::PublishInstaller(const std::string& sku, const std::string& version, const std::string& file,
                                      const std::string& body, const std::vector<PublishedComponent>& components) {
  ServeDescription(sku, InstallerElement(sku, version, file, body, components));
}

pt::ptree ManagerFixture::InstallerElement(const std::string& sku, const std::string& version, const std::string& file,
                                           const std::string& body, const std::vector<PublishedComponent>& components) {
  pt::ptree element = Element(sku, version);
  const bool absolute = file.find("://") != std::string::npos || file.rfind("//", 0) == 0;
  element.put("permalink", absolute ? file : mServer.Url("/files/" + file));
  element.put("size", std::to_string(body.size()));
  element.put("checksum", Md5Of(body));
  if (!absolute) mServer.Serve("/files/" + file, Body(body));
  if (!components.empty()) AddComponents(element, components);
  return element;
}

void ManagerFixture::ServeDescription(const std::string& sku, const pt::ptree& element) {
  mServer.Serve("/api/resources/soft/" + sku + "/windows/latest", Body(Document(element)));
}

void ManagerFixture::PublishComponents(const std::string& sku, const std::string& version,
                                       const std::vector<PublishedComponent>& components) {
  pt::ptree element = Element(sku, version);
  // A ".zip" product address makes the install use the components.
  element.put("permalink", mServer.Url("/files/" + sku + "-patch.zip"));
  AddComponents(element, components);
  mServer.Serve("/api/resources/soft/" + sku + "/windows/latest", Body(Document(element)));
}

void ManagerFixture::AddComponents(pt::ptree& element, const std::vector<PublishedComponent>& components) {
  pt::ptree list;
  for (const PublishedComponent& c : components) {
    pt::ptree entry;
    entry.put("name", c.mName);
    entry.put("kind", c.mKind);
    entry.put("hash", c.mHash);
    entry.put("version", element.get<std::string>("version"));
    entry.put("size", std::to_string(c.mBody.size()));
    entry.put("checksum", Md5Of(c.mBody));
    entry.put("permalink", mServer.Url("/files/" + c.mName));
    list.push_back({"", entry});
    mServer.Serve("/files/" + c.mName, Body(c.mBody));
  }
  element.add_child("components", list);
}

namespace {
// The engine with the signing keys a test chooses.
class KeyedManager : public UpdateManager::UpdateManager {
 public:
  KeyedManager(const std::string& server, const std::string& signingKeys, const std::function<int64_t()>& now,
               const boost::filesystem::path& installedVersions)
      : UpdateManager("", server, Headers{}) {
    ReleaseVerifier verifier(signingKeys);
    if (now) verifier.SetClock(now);
    ReplaceReleaseVerifier(verifier);
    if (now) UseReleaseClock(now);
    UseInstalledVersionsFile(installedVersions);
    UseServerPausesFile(installedVersions.parent_path() / "not-before");
  }
};

// The engine with root keys a test chooses.
class RootedManager : public UpdateManager::UpdateManager {
 public:
  RootedManager(const std::string& server, const Headers& headers, const KeySet& anchor,
                const boost::filesystem::path& keySetFile, const std::function<int64_t()>& now,
                const boost::filesystem::path& installedVersions)
      : UpdateManager("", server, headers) {
    UseKeySetAnchor(anchor, keySetFile);
    if (now) UseReleaseClock(now);
    UseInstalledVersionsFile(installedVersions);
    UseServerPausesFile(installedVersions.parent_path() / "not-before");
  }
};
}  // namespace

void ManagerFixture::CreateManagerWithRoots(const KeySet& anchor,
                                            const UpdateManager::UpdateManager::Headers& headers) {
  mManager = std::make_unique<RootedManager>(mServer.BaseUrl(), headers, anchor, KeySetFile(), mClock,
                                             InstalledVersionsFile());
  mManager->AddListener(static_cast<IEventListener<ProductChangedEvent>*>(this));
  mManager->AddListener(static_cast<IEventListener<DownloadProgressEvent>*>(this));
  mManager->AddListener(static_cast<IEventListener<InstallFinishedEvent>*>(this));
  mManager->AddListener(static_cast<IEventListener<ProductListChangedEvent>*>(this));
}

void ManagerFixture::CreateManager(const std::string& signingKeys) {
  mManager = std::make_unique<KeyedManager>(mServer.BaseUrl(), signingKeys, mClock, InstalledVersionsFile());
  mManager->AddListener(static_cast<IEventListener<ProductChangedEvent>*>(this));
  mManager->AddListener(static_cast<IEventListener<DownloadProgressEvent>*>(this));
  mManager->AddListener(static_cast<IEventListener<InstallFinishedEvent>*>(this));
  mManager->AddListener(static_cast<IEventListener<ProductListChangedEvent>*>(this));
}

ProductDescription ManagerFixture::LocalFields(const std::string& sku) {
  return ProductDescription::Local(sku, Key(sku).mType, "");
}

uint32_t ManagerFixture::Status(const std::string& sku) {
  return mManager->GetProduct(Key(sku)).mInstaller.mProductStatus;
}

UpdateManager::Failure ManagerFixture::FailureOf(const std::string& sku) {
  return mManager->GetProduct(Key(sku)).mInstaller.mFailure;
}

bool ManagerFixture::PollUntil(const std::string& sku, uint32_t status, bool processInstalls) {
  const bool reached = Eventually(
      [&] {
        mManager->PollProducts();
        if (processInstalls) mManager->ProcessCompletedInstalls();
        return Status(sku) == status;
      },
      std::chrono::seconds(20), std::chrono::milliseconds(10));
  if (reached) return true;
  ADD_FAILURE() << sku << " stayed at " << StatusName(Status(sku)) << ", expected " << StatusName(status);
  return false;
}

bool ManagerFixture::WaitUntil(const std::function<bool()>& condition) {
  return Eventually(condition, std::chrono::seconds(20), std::chrono::milliseconds(10));
}

std::vector<uint32_t> ManagerFixture::DistinctStatuses() const {
  std::vector<uint32_t> distinct;
  for (uint32_t status : mChanged)
    if (distinct.empty() || distinct.back() != status) distinct.push_back(status);
  return distinct;
}

void ManagerFixture::OnEvent(const ProductChangedEvent& event) {
  mChanged.push_back(mManager->GetProduct({event.mId, event.mType}).mInstaller.mProductStatus);
}

}  // namespace Morvane::Test
