// The request to the resources server: one GET per product type, whose JSON
// answer is merged into the matching product records.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include "model/ProductDescription.h"
#include "model/ProductKey.h"
#include "net/HttpClient.h"
#include "resources/ReleaseVerifier.h"

namespace Morvane::UpdateManager {

// Lets another thread stop a resources request that is running (a
// background download that an exit-time run takes over from must not keep it
// waiting for the server). Thread rules: Stop from any thread; Attach and
// Detach by the thread that runs the request.
class RequestStop {
 public:
  // Stops the running request at once, and every later one.
  void Stop();
  bool Stopped() const;
  // The client of the running request; one that arrives after Stop is stopped at once.
  void Attach(HttpClient& client);
  void Detach();

 private:
  mutable std::mutex mMutex;
  HttpClient* mClient = nullptr;
  bool mStopped = false;
};

// Bounds of one resources exchange. Honest answers are a few kilobytes and
// come at once; the parser needs far more memory than the text it reads.
struct ResourcesLimits {
  static constexpr int kTimeLimitSeconds = 60;
  static constexpr int64_t kMaxAnswerBytes = 4 * 1024 * 1024;

  Poco::Timespan mTimeLimit{kTimeLimitSeconds, 0};  // Request, head and body together.
  int64_t mMaxAnswerBytes = kMaxAnswerBytes;        // A longer body is refused unparsed.
  RequestStop* mStop = nullptr;                     // Not owned; null: cannot be stopped.
  // Seconds since 1970-01-01 UTC, for a Retry-After date; empty: the system's clock.
  std::function<int64_t()> mClock;
};

// What a resources exchange learnt of the server besides the descriptions.
struct ResourcesOutcome {
  // The server answered 429 or 503: the seconds its Retry-After asks for
  // (see RetryAfterSeconds); -1 when it did not.
  int64_t mRetryAfterSeconds = -1;
};

// server + "/api/resources/" + type + "/" + identifiers joined by ";"
// [+ "/" + platform when not empty] + "/" + selector. Each part after the
// server is escaped as a path segment ('%', '/', '?', '#' and ';' included),
// so it stays inside its segment; the ";" between identifiers travels as %3B.
std::string BuildResourcesUrl(const std::string& server, const std::string& type,
                              const std::vector<std::string>& identifiers, const std::string& platform,
                              const std::string& selector);

// server + "/api/keys/" + platform + "/" + selector ("latest" or a version),
// each part after the server escaped as a path segment.
std::string BuildKeySetUrl(const std::string& server, const std::string& platform, const std::string& selector);

// One GET of `url` with `headers`, its whole body in `text`. True only when
// the whole body arrived within `maxAnswerBytes`; each failure is logged once.
// With `wholeRequest` given, its time limit holds for all the redirects and
// the answer together.
bool GetTextResource(HttpClient& client, const std::string& url, std::string& text,
                     const std::map<std::string, std::string>& headers, int64_t maxAnswerBytes,
                     const TransferLimits& wholeRequest = TransferLimits());

// One GET of `url` with `headers`, its body parsed as JSON into `tree`. True
// only when the whole body arrived, within `maxAnswerBytes`, and parsed; each
// failure is logged once. Throws only what HttpClient::SendRequest throws for
// an unparsable address. The client's own transfer limits apply to each
// exchange; with `wholeRequest` given, its time limit holds for all the
// redirects and the answer together (and the client keeps it afterwards).
bool GetJsonResource(HttpClient& client, const std::string& url, boost::property_tree::ptree& tree,
                     const std::map<std::string, std::string>& headers,
                     int64_t maxAnswerBytes = ResourcesLimits::kMaxAnswerBytes,
                     const TransferLimits& wholeRequest = TransferLimits());

// Requests, type by type in byte order, the latest descriptions of the
// identifiers of `groups` (type -> identifiers) and merges each element of
// the answers into the record `lookup` gives for (product id or SKU, type).
// Stops after a connection failure or a busy answer (429, 503), which the
// outcome reports; other failures only skip their group.
// Each merged record's release is checked once against `verifier`, which
// sets its mReleaseRefusal (logged once when not empty).
// Runs on the caller's thread and blocks for the requests, each within `limits`.
ResourcesOutcome FetchProductDescriptions(const std::string& server, const std::map<std::string, std::string>& headers,
                                          const std::map<std::string, std::vector<std::string>>& groups,
                                          const std::string& platform,
                                          const std::function<ProductDescription*(const ProductKey&)>& lookup,
                                          const ResourcesLimits& limits = ResourcesLimits(),
                                          const ReleaseVerifier& verifier = ReleaseVerifier::BuiltIn());

}  // namespace Morvane::UpdateManager
