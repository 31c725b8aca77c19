/*
 * Asks the resources server for product descriptions and merges the answers into the caller's
 * records, together with a verdict on each release. FetchProductDescriptions sends one request per
 * product type through a single HttpClient: GetJsonResource fetches and parses, MergeAnswer finds
 * the record for each element, and CheckRelease stores in it why the release is refused, or
 * nothing. Failures are logged and reflected in the records or the outcome. RequestStop lets
 * another thread cancel the request in progress, and it must be detached before the client is
 * destroyed.
 */
#include "resources/ResourcesRequest.h"

#include <set>
#include <sstream>

#include <boost/property_tree/exceptions.hpp>

#include <Poco/URI.h>

#include "CLog.h"
#include "LogText.h"
#include "model/JsonReading.h"
#include "model/VersionNumber.h"
#include "net/RedirectFollower.h"
#include "net/RetryAfter.h"
#include "resources/Rollout.h"
#include "stlutils.h"

namespace Morvane::UpdateManager {

namespace {

// Log categories: kWeb for lines about transfer and parsing, kManager for lines about products and
// the run as a whole.
const char* const kWeb = "web";
const char* const kManager = "update_manager";
// The part of an unreadable answer kept in the debug log.
constexpr size_t kLoggedAnswerBytes = 64 * 1024;

// `text` escaped as one path segment: '%', the delimiters that would end it
// ('/', '?', '#'), the identifier separator ';' and what a URI cannot hold.
std::string PathSegment(const std::string& text) {
  std::string segment;
  Poco::URI::encode(text, "/?#;", segment);
  return segment;
}

void LogReceived(const std::string& body) {
  CLog* log = CLog::Instance();
  // The level is asked first, so that a large body is not prepared for a log line nobody will see.
  if (log->IsEnabled(kWeb, CLog::Debug)) log->Log(kWeb, CLog::Debug, "Received: ", LogText(body, kLoggedAnswerBytes));
}

// Decides, once per answer, whether the release just merged into
// `description` may be downloaded; `merged` is false when its element could
// not be read, which refuses it when signatures are required. A release
// older than one installed before is refused whether signed or not, unless
// it recalls that one; a recalled release is refused for ever.
void CheckRelease(ProductDescription& description, bool merged, const ReleaseVerifier& verifier) {
  const char* const kUnreadable = "its description could not be read";
  // The record may still hold the verdict of an earlier answer, so it is cleared before this one
  // is judged.
  description.mSignedRole.clear();
  description.mSigners.clear();
  description.mReleaseRefusalReason = FailureReason::None;
  if (merged) {
    description.mReleaseRefusal =
        verifier.RefusalOf(description, &description.mReleaseRefusalReason, &description.mSigners);
  } else {
    // Without required signatures an element that could not be read is no refusal. The two checks
    // below also need `merged`, so they leave such a record alone.
    description.mReleaseRefusal = verifier.IsRequired() ? kUnreadable : "";
    if (verifier.IsRequired()) description.mReleaseRefusalReason = FailureReason::ServerUnreachable;
  }
  if (description.mReleaseRefusal.empty() && merged &&
      IsVersionNamed(description.mRecalledVersions, description.mLatestVersion)) {
    description.mReleaseRefusal = "recalled";
    description.mReleaseRefusalReason = FailureReason::Recalled;
  }
  // A release that recalls the version installed before replaces it.
  if (description.mReleaseRefusal.empty() && merged && !description.mHighestInstalled.empty() &&
      VersionNumber(description.mLatestVersion) < VersionNumber(description.mHighestInstalled) &&
      !IsVersionNamed(description.mRecalls, description.mHighestInstalled)) {
    // With 2.0 installed before, 1.9 is refused unless its own recall list names 2.0. An equal
    // version passes, since only a lower number is refused.
    description.mReleaseRefusal = "older than " + description.mHighestInstalled + ", installed before";
    description.mReleaseRefusalReason = FailureReason::OlderThanInstalled;
  }
  if (description.mReleaseRefusal.empty()) {
    // The role is recorded as signed only when signatures are required and the release passed;
    // otherwise it keeps the empty text set at the start.
    if (verifier.IsRequired()) description.mSignedRole = description.mInstallerRole;
    return;
  }
  // RefusalOf may have accepted the release and listed its signers before the recall or age check
  // refused it, so the list is emptied again.
  description.mSigners.clear();
  CLog::Instance()->Log(kManager, CLog::Error, "Release ", LogText(description.mLatestVersion), " of ",
                        LogText(description.mId), " refused: ", LogText(description.mReleaseRefusal));
}

// Merges every element of an answer of type `type` into its record.
void MergeAnswer(const boost::property_tree::ptree& document, const std::string& type,
                 const std::function<ProductDescription*(const ProductKey&)>& lookup, const ReleaseVerifier& verifier) {
  const auto resources = document.get_child_optional("resources");
  // An answer without "resources" changes no record and is not logged here.
  if (!resources) return;
  CLog* log = CLog::Instance();
  // Records already met in this answer. Pointers identify them, so one product named once by id
  // and once by sku is still recognised as the same.
  std::set<const ProductDescription*> described;
  for (const auto& [key, element] : *resources) {
    const std::string sku = element.get<std::string>("product_sku", "");
    const std::string id = element.get<std::string>("product_id", "");
    if (sku.empty() && id.empty()) continue;
    // The product id is tried first and the sku only if that finds nothing. Elements that match no
    // record are logged and skipped, so the server cannot add products.
    ProductDescription* description = id.empty() ? nullptr : lookup(ProductKey(id, type));
    if (!description && !sku.empty()) description = lookup(ProductKey(sku, type));
    if (!description) {
      log->Log(kManager, CLog::Error, "Server gave an unknown sku/product_id: ", LogVar("sku", LogText(sku)),
               LogVar("product_id", LogText(id)));
      continue;
    }
    const bool merged = description->AddResourceServerInfo(element);
    if (!merged)
      log->Log(kManager, CLog::Warning, " Could not get product information for ", LogText(description->mId),
               ": invalid description data");
    CheckRelease(*description, merged, verifier);
    // A second element would replace the release that was checked; with keys
    // the answer must describe each product once.
    if (!described.insert(description).second && verifier.IsRequired()) {
      // Written after CheckRelease because that resets these same fields. A third element is
      // merged and checked again, then refused again here, so the last word is a refusal whatever
      // the number of repeats.
      description->mSignedRole.clear();
      description->mSigners.clear();
      description->mReleaseRefusal = "the answer describes it more than once";
      description->mReleaseRefusalReason = FailureReason::ServerUnreachable;
      log->Log(kManager, CLog::Error, "Release of ", LogText(description->mId),
               " refused: the answer describes it more than once");
    }
  }
}

// Copies the body into `body`; false, after one line, when it is longer than
// `maxBytes` (announced or sent), and then it is not read further.
bool ReadAnswer(HttpClient& client, std::ostream& body, int64_t maxBytes) {
  // An announced length above the limit stops before any copying; CopyBodyUpTo then applies the
  // same limit to what really arrives.
  if (client.mContentLength <= maxBytes && client.CopyBodyUpTo(body, maxBytes)) return true;
  client.AbandonBody();
  CLog::Instance()->Log(kWeb, CLog::Error, "Resources answer refused, longer than ", maxBytes, " bytes");
  return false;
}

}  // namespace

// Each part is escaped before joining, so a ';' or '/' inside an identifier cannot split it.
// Identifiers "a" and "b/c" of type "app" for "win" give server +
// "/api/resources/app/a;b%2Fc/win/latest" with the selector "latest". The server is used as it
// stands and should not end in a slash.
std::string BuildResourcesUrl(const std::string& server, const std::string& type,
                              const std::vector<std::string>& identifiers, const std::string& platform,
                              const std::string& selector) {
  std::vector<std::string> segments;
  for (const std::string& identifier : identifiers) segments.push_back(PathSegment(identifier));
  std::string url =
      server + "/api/resources/" + PathSegment(type) + "/" + stlutils::join(";", segments.begin(), segments.end());
  if (!platform.empty()) url += "/" + PathSegment(platform);
  return url + "/" + PathSegment(selector);
}

// Same escaping as BuildResourcesUrl, but here the platform segment is not optional.
std::string BuildKeySetUrl(const std::string& server, const std::string& platform, const std::string& selector) {
  return server + "/api/keys/" + PathSegment(platform) + "/" + PathSegment(selector);
}

// Cancels the attached client and stays in force for later ones. Cancel runs under the mutex, so
// Detach has to wait for it and the client cannot go away in the middle of the call.
void RequestStop::Stop() {
  std::lock_guard<std::mutex> lock(mMutex);
  mStopped = true;
  if (mClient) mClient->Cancel();
}

bool RequestStop::Stopped() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mStopped;
}

void RequestStop::Attach(HttpClient& client) {
  std::lock_guard<std::mutex> lock(mMutex);
  mClient = &client;
  // Stop may have come before there was a client to cancel; the new one is then cancelled at once
  // instead of running its request.
  if (mStopped) client.Cancel();
}

void RequestStop::Detach() {
  std::lock_guard<std::mutex> lock(mMutex);
  mClient = nullptr;
}

// Fetches `url` as text of at most `maxAnswerBytes`. `text` is written only on success; after a
// failure the caller can read the cause from the result and status left in `client`.
bool GetTextResource(HttpClient& client, const std::string& url, std::string& text,
                     const std::map<std::string, std::string>& headers, int64_t maxAnswerBytes,
                     const TransferLimits& wholeRequest) {
  std::stringstream body;
  // The client is reused from one request to the next, so an offset left over from earlier use
  // must not make this one start partway.
  client.mStartPosition = 0;
  if (wholeRequest.Any())
    SendFollowingRedirects(client, url, headers, ProxySelector::FromSystem(), wholeRequest);
  else if (wholeRequest.Any())
    SendFollowingRedirects(client, url, headers, ProxySelector::FromSystem(), wholeRequest);
  else
    SendFollowingRedirects(client, url, headers, ProxySelector::FromSystem());
  if (!client.mResponseOk) return false;
  if (!ReadAnswer(client, body, maxAnswerBytes)) return false;

  CLog* log = CLog::Instance();
  // Looked at after the body has been copied, so that a transfer cut off midway is refused instead
  // of being returned as a shorter text.
  if (client.mResult == HttpInterrupted) {
    log->Log(kWeb, CLog::Error, "Failed to get resources, connection interrupted.");
    return false;
  }
  if (client.mResult != HttpComplete) {
    log->Log(kWeb, CLog::Error, "Failed to get resources. Unknown error.");
    return false;
  }
  text = body.str();
  return true;
}

bool GetJsonResource(HttpClient& client, const std::string& url, boost::property_tree::ptree& tree,
                     const std::map<std::string, std::string>& headers, int64_t maxAnswerBytes,
                     const TransferLimits& wholeRequest) {
  // The body is kept as text rather than parsed as it arrives, so that an unreadable answer can
  // still be logged below.
  std::string text;
  if (!GetTextResource(client, url, text, headers, maxAnswerBytes, wholeRequest)) return false;
  std::istringstream body(text);
  CLog* log = CLog::Instance();
  try {
    ReadJson(body, tree, "");
    return true;
  } catch (const boost::property_tree::ptree_error& error) {
    // This handler must stay ahead of the next one: ptree_error derives from std::exception, and
    // its message would otherwise be lost.
    log->Log(kWeb, CLog::Error, "Invalid json format Response: ", LogText(error.what()));
  } catch (const std::exception&) {
    log->Log(kWeb, CLog::Error, "Fatal error reading json response.");
  }
  LogReceived(text);
  return false;
}

// Requests the groups one after another and returns early when stopped, when the connection fails
// or when the server is busy. Records merged before that keep their new data, so a caller may end
// up with only part of the products updated.
ResourcesOutcome FetchProductDescriptions(const std::string& server, const std::map<std::string, std::string>& headers,
                                          const std::map<std::string, std::vector<std::string>>& groups,
                                          const std::string& platform,
                                          const std::function<ProductDescription*(const ProductKey&)>& lookup,
                                          const ResourcesLimits& limits, const ReleaseVerifier& verifier) {
  ResourcesOutcome outcome;
  HttpClient client;
  TransferLimits transferLimits;
  transferLimits.mTimeLimit = limits.mTimeLimit;
  client.SetTransferLimits(transferLimits);
  // Detached before the client goes, whatever way the requests end.
  struct Attachment {
    // `stop` may be null, in which case nothing is attached. The object is declared after `client`
    // and therefore destroyed before it, which keeps RequestStop from holding a pointer to a dead
    // client.
    Attachment(RequestStop* stop, HttpClient& client) : mStop(stop) {
      if (mStop) mStop->Attach(client);
    }
    ~Attachment() {
      if (mStop) mStop->Detach();
    }
    RequestStop* mStop;
  } attachment(limits.mStop, client);
  CLog* log = CLog::Instance();
  for (const auto& [type, identifiers] : groups) {
    // Asked before each group, so that no further type is requested once Stop has been called.
    if (limits.mStop && limits.mStop->Stopped()) {
      log->Log(kManager, CLog::Notice, "Resources request stopped");
      return outcome;
    }
    // A fresh tree for each group, so that elements of one type are not merged again under the
    // next.
    boost::property_tree::ptree document;
    const std::string url = BuildResourcesUrl(server, type, identifiers, platform, "latest");
    // One limit for the request, its redirects and its answer together.
    if (GetJsonResource(client, url, document, headers, limits.mMaxAnswerBytes, transferLimits)) {
      MergeAnswer(document, type, lookup, verifier);
    } else if (client.mResult == HttpConnectionFailed) {
      log->Log(kManager, CLog::Error, " Could not connect to resources server.");
      // The remaining types would go to the same server, so they are not tried.
      return outcome;
    } else if (IsBusyStatus(client.mStatusCode)) {
      // Every further request would add to the load it sheds.
      outcome.mRetryAfterSeconds =
          RetryAfterSeconds(client.mRetryAfter, limits.mClock ? limits.mClock() : SystemSeconds());
      // The raw header is logged beside the computed wait because Retry-After may be a number of
      // seconds or a date; for a date the wait depends on the current time.
      log->Log(kManager, CLog::Warning, " Resources server busy (", client.mStatusCode, "), Retry-After ",
               LogText(client.mRetryAfter), ": asks to wait ", outcome.mRetryAfterSeconds, " s");
      return outcome;
    } else {
      // Any other failure concerns this type alone, and the loop goes on with the next one.
      log->Log(kManager, CLog::Error, " Could not get product information for ",
               stlutils::join(";", identifiers.begin(), identifiers.end()),
               ": invalid response (no response or invalid json format");
    }
  }
  return outcome;
}

}  // namespace Morvane::UpdateManager
