// A GET that follows the server's redirects on top of HttpClient, which
// follows none: CDNs and release hosts answer a permalink with a redirect to
// a signed, short-lived address. Each request also goes through the proxy the
// user's settings give for its address.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "net/HttpClient.h"
#include "net/ProxySelector.h"

namespace Morvane::UpdateManager {

// Most redirects followed for one request; a further one is refused.
constexpr int kMaxRedirects = 5;
// Longest Location accepted, in bytes.
constexpr size_t kMaxLocationLength = 8192;

// Sends a GET for `url` through `client` (its mStartPosition kept on every
// hop) and follows up to kMaxRedirects redirects, each logged with both
// addresses in their safe form. A relative Location is resolved against the
// current address. Credentials of `url` and `headers` are sent again only to
// the scheme, host and port of `url`. The extension stays the one of `url`
// unless the final answer names the file (Content-Disposition).
// Refused, with one error line and the client left failed (mResponseOk false,
// HttpFailed): a further hop, a loop, https to http, a scheme other than http
// or https, a Location that is empty, too long or cannot be parsed, and (for
// `url` too, before any connection) a host outside RFC 3986's characters.
// Throws only what HttpClient::SendRequest throws for an unparsable `url`.
// Like SendRequest, it starts an exchange: its caller becomes the client's
// driver (see HttpClient's thread rules).
void SendFollowingRedirects(HttpClient& client, const std::string& url,
                            const std::map<std::string, std::string>& headers, const ProxySelector& proxies);

// Microseconds of a monotonic clock; what a whole request is timed on.
using RequestClock = std::function<int64_t()>;
int64_t MonotonicMicroseconds();

// As above, with the time limit of `limits` for the whole request, redirects
// included, on `clock`: each hop is given only what is left of it (so that
// the head of each hop and the body of the last fit in it together), and
// once nothing is left no further hop starts (refused, one line). The client
// keeps `limits` for later exchanges. Called by the client's driver (the
// thread that set its limits).
void SendFollowingRedirects(HttpClient& client, const std::string& url,
                            const std::map<std::string, std::string>& headers, const ProxySelector& proxies,
                            const TransferLimits& limits, const RequestClock& clock = MonotonicMicroseconds);

}  // namespace Morvane::UpdateManager
