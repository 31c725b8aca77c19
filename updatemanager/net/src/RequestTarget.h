// What an address gives the GET that HttpClient sends for it: the scheme, the
// request target as it goes on the wire, the credentials and the extension of
// the file it names. Pure functions of text; no logging, no state.
#pragma once

#include <optional>
#include <string>

#include "net/AddressScheme.h"

namespace Poco {
class URI;
}

namespace Morvane::UpdateManager {

// True when `text` starts with `prefix`, letters compared without case.
bool StartsWithNoCase(const std::string& text, const std::string& prefix);

// True for an "https://" address (in any case).
bool IsSecureAddress(const std::string& address);

// The path of `address` (which has a scheme) as written there, still escaped,
// up to its query or fragment; empty when it has none. The parsed URI keeps
// only the decoded path, where an escaped '/' is lost.
std::string RawPath(const std::string& address);

// The path, still escaped, of `reference` (a Location, without fragment)
// resolved against an address whose escaped path is `baseRawPath`, as RFC
// 3986 (5.2) resolves references: an absolute or scheme-relative reference
// brings its own path, an empty one keeps the base's, others are merged with
// it; dot segments removed. An escaped '/' stays escaped.
std::string ResolvedRawPath(const std::string& baseRawPath, const std::string& reference);

// Whether `host`, as a parsed URI gives it (an IPv6 literal without its
// brackets, a name already percent-decoded), holds only what RFC 3986 allows
// in a host: letters, digits, "-._~" and "!$&'()*+,;=" in a name; hex digits,
// ':' and '.' in an IPv6 literal, with an optional "%" zone of unreserved
// characters. The host reaches a proxy's request line and the Host header
// unsigned, so nothing else may pass. An empty host is refused.
bool IsRfc3986Host(const std::string& host);

// Whether `reference` is scheme-relative ("//host/path").
bool IsSchemeRelative(const std::string& reference);

// Each segment of `rawPath` decoded and percent-encoded once (upper-case
// digits), "/?#;," escaped besides what a URI cannot hold: an escaped
// delimiter stays escaped and so keeps its segment.
std::string EncodedPath(const std::string& rawPath);

// `query` with the bytes that cannot stand in a request line (blank,
// controls, non-ASCII) escaped; everything else as the address gives it.
std::string EscapedQuery(const std::string& query);

// The request target for the `rawPath` and raw `query` of an address: the
// path encoded segment by segment, "/" when empty, then "?" and the query
// when there is one.
std::string RequestTarget(const std::string& rawPath, const std::string& query);

// Extension of a file name, dot included: from its last '.' on; empty when
// it has none or is "." or "..".
std::string FileExtension(const std::string& fileName);

// Extension of the last segment of the path of `uri`; empty without a path.
std::string AddressExtension(const Poco::URI& uri);

// User and password of an address's user information, each decoded.
struct Credentials {
  std::string mUser;
  std::string mPassword;  // Empty when the information has no ':'.
};

// The credentials in `userInfo` ("user[:password]", still escaped); nothing
// when it is empty.
std::optional<Credentials> CredentialsOf(const std::string& userInfo);

}  // namespace Morvane::UpdateManager
