#include "net/RedirectFollower.h"

#include <optional>
#include <set>

#include <Poco/Exception.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include "CLog.h"
#include "RequestTarget.h"
#include "net/UrlForLog.h"
#include "platform/Clock.h"

namespace Morvane::UpdateManager {

namespace {

const char* const kWeb = "web";
const std::map<std::string, std::string> kNoHeaders;

bool IsSameOrigin(const Poco::URI& a, const Poco::URI& b) {
  return a.getScheme() == b.getScheme() && Poco::icompare(a.getHost(), b.getHost()) == 0 && a.getPort() == b.getPort();
}

// The address as the client reads it.
Poco::URI WithScheme(const std::string& url) { return Poco::URI(AddressWithScheme(url)); }

// Logs why a redirect is not followed and leaves the client failed; false.
bool Refuse(HttpClient& client, const std::string& why, const std::string& location) {
  CLog::Instance()->Log(kWeb, CLog::Error, "Redirect refused (", why, "): ", UrlForLog(location));
  client.mResponseOk = false;
  client.mResult = HttpFailed;
  return false;
}

// What is left of a whole request's time limit; no limit when `limits` has none.
class Deadline {
 public:
  Deadline() = default;
  Deadline(const TransferLimits& limits, const RequestClock& clock)
      : mLimits(limits), mClock(clock), mStart(clock ? clock() : 0) {}

  // Gives the next hop what is left (the first one the whole limit, as it
  // starts with the clock); false when nothing is.
  bool Arm(HttpClient& client, bool first) const {
    if (!mClock || mLimits.mTimeLimit <= 0) return true;
    if (first) {
      client.SetTransferLimits(mLimits);
      return true;
    }
    const Poco::Timespan left = mLimits.mTimeLimit - Poco::Timespan(mClock() - mStart);
    if (left <= 0) return false;
    TransferLimits hop = mLimits;
    hop.mTimeLimit = left;
    client.SetTransferLimits(hop);
    return true;
  }
  void Restore(HttpClient& client) const {
    if (mClock) client.SetTransferLimits(mLimits);
  }
  int64_t Seconds() const { return mLimits.mTimeLimit.totalSeconds(); }

 private:
  TransferLimits mLimits;
  RequestClock mClock;
  int64_t mStart = 0;
};

// One request along the route its address calls for: the next way is tried
// only when a proxy could not be reached (no answer at all came).
void SendThroughProxy(HttpClient& client, const std::string& url, const Poco::URI& uri,
                      const std::map<std::string, std::string>& headers, const ProxySelector& proxies) {
  const ProxyRoute route = proxies.RouteFor(uri);
  for (size_t way = 0; way < route.size(); ++way) {
    const std::optional<ProxyServer>& proxy = route[way];
    if (proxy) CLog::Instance()->Log(kWeb, CLog::Info, "Through proxy ", proxy->ForLog());
    client.SetProxy(proxy);
    client.SendRequest(url, headers);
    if (!proxy || client.mResult != HttpConnectionFailed || way + 1 == route.size()) return;
    CLog::Instance()->Log(kWeb, CLog::Warning, "Proxy ", proxy->ForLog(), " cannot be reached, trying the next way");
  }
}

// The redirects of one request, from its first address on.
class RedirectChain {
 public:
  RedirectChain(HttpClient& client, const std::string& url, const std::map<std::string, std::string>& headers,
                const ProxySelector& proxies, const Deadline& deadline = Deadline())
      : mDeadline(deadline),
        mClient(client),
        mFirst(WithScheme(url)),
        mHeaders(headers),
        mProxies(proxies),
        mCurrent(mFirst),
        mCurrentRawPath(RawPath(AddressWithScheme(url))) {}

  void Run(const std::string& url) {
    mVisited.insert(mFirst.toString());
    if (!IsRfc3986Host(mFirst.getHost())) {
      // Never connected to: the host would reach a proxy's request line and the Host header.
      CLog::Instance()->Log(kWeb, CLog::Error, "Request refused (host outside RFC 3986): ", UrlForLog(url));
      mClient.mStatusCode = 0;
      mClient.mResponseOk = false;
      mClient.mResult = HttpFailed;
      return;
    }
    if (!mDeadline.Arm(mClient, true)) {
      Refuse(mClient, "whole request over " + std::to_string(mDeadline.Seconds()) + " s", url);
      return;
    }
    SendThroughProxy(mClient, url, mFirst, mHeaders, mProxies);
    const std::string firstExtension = mClient.mExtension;
    int hops = 0;
    while (HttpClient::IsRedirectStatus(mClient.mStatusCode)) {
      std::string next;
      if (!NextAddress(hops, next)) return;
      ++hops;
      CLog::Instance()->Log(kWeb, CLog::Info, "Redirect ", mClient.mStatusCode, " (hop ", hops, ") from ",
                            UrlForLog(mCurrentText.empty() ? url : mCurrentText), " to ", UrlForLog(next));
      mCurrentText = next;
      if (!mDeadline.Arm(mClient, false)) {
        Refuse(mClient, "whole request over " + std::to_string(mDeadline.Seconds()) + " s", next);
        return;
      }
      SendThroughProxy(mClient, next, mCurrent, IsSameOrigin(mCurrent, mFirst) ? mHeaders : kNoHeaders, mProxies);
    }
    if (hops > 0 && !mClient.mNamedByDisposition) mClient.mExtension = firstExtension;
  }

 private:
  // The address the current redirect leads to, checked; false after a refusal.
  bool NextAddress(int hops, std::string& next) {
    const std::string location = mClient.mLocation;
    if (location.empty()) return Refuse(mClient, "empty Location", location);
    if (location.size() > kMaxLocationLength) return Refuse(mClient, "Location too long", "[omitted]");
    if (hops >= kMaxRedirects) return Refuse(mClient, "more than 5 redirects", location);
    Poco::URI target;
    std::string rawPath;
    try {
      target = mCurrent;
      // "//host/path" names another host with the current scheme (RFC 3986, 5.2.2).
      target.resolve(IsSchemeRelative(location) ? mCurrent.getScheme() + ":" + location : location);
      rawPath = ResolvedRawPath(mCurrentRawPath, location);
    } catch (const Poco::Exception&) {
      return Refuse(mClient, "Location cannot be parsed", location);
    }
    const std::string scheme = target.getScheme();
    if (scheme != "http" && scheme != "https") return Refuse(mClient, "scheme not http or https", location);
    if (mCurrent.getScheme() == "https" && scheme == "http") return Refuse(mClient, "https to http", location);
    if (target.getHost().empty()) return Refuse(mClient, "no host", location);
    if (!IsRfc3986Host(target.getHost())) return Refuse(mClient, "host outside RFC 3986", location);
    // Credentials go again to the first address's origin only.
    target.setUserInfo(IsSameOrigin(target, mFirst) ? mFirst.getUserInfo() : std::string());
    // The path as the Location wrote it: the parsed one is decoded, and an
    // escaped '/' in it would become a separator.
    next = scheme + "://" + target.getAuthority() + rawPath;
    if (!target.getRawQuery().empty()) next += "?" + target.getRawQuery();
    if (!mVisited.insert(next).second) return Refuse(mClient, "loop", location);
    mCurrent = target;
    mCurrentRawPath = rawPath;
    return true;
  }

  const Deadline mDeadline;
  HttpClient& mClient;
  const Poco::URI mFirst;
  const std::map<std::string, std::string>& mHeaders;
  const ProxySelector& mProxies;
  Poco::URI mCurrent;
  std::string mCurrentRawPath;  // mCurrent's path, still escaped.
  std::string mCurrentText;     // Empty while at the first address.
  std::set<std::string> mVisited;
};

}  // namespace

void SendFollowingRedirects(HttpClient& client, const std::string& url,
                            const std::map<std::string, std::string>& headers, const ProxySelector& proxies) {
  // The exchange starts here, before the first SetProxy.
  client.BecomeDriver();
  RedirectChain(client, url, headers, proxies).Run(url);
}

int64_t MonotonicMicroseconds() {
  const int64_t frequency = Platform::PerformanceFrequency();
  const int64_t counter = Platform::PerformanceCounter();
  return counter / frequency * 1000000 + counter % frequency * 1000000 / frequency;
}

void SendFollowingRedirects(HttpClient& client, const std::string& url,
                            const std::map<std::string, std::string>& headers, const ProxySelector& proxies,
                            const TransferLimits& limits, const RequestClock& clock) {
  const Deadline deadline(limits, clock);
  RedirectChain(client, url, headers, proxies, deadline).Run(url);
  // The last hop's body is still read within its share; later exchanges get the whole limit again.
  deadline.Restore(client);
}

}  // namespace Morvane::UpdateManager
