/*
 * Turns the text of an address into the pieces a request needs, keeping the path escaped until the
 * last step. RawPath cuts the path out as written, ResolvedRawPath does the same for a reference
 * against an earlier path, and RequestTarget then encodes that path and joins the query to it.
 * Decoding earlier would turn "%2F" into a separator and change the segments. The helpers for
 * scheme, host, extension and credentials stand beside this path and share no state with it.
 */
#include "RequestTarget.h"

#include <cctype>
#include <vector>

#include <Poco/String.h>
#include <Poco/URI.h>

namespace Morvane::UpdateManager {

namespace {

// Characters escaped within a path segment besides those a URI cannot hold:
// the delimiters that would end the segment or the path, and ";" and ",".
const char* const kSegmentReserved = "/?#;,";

// Poco's decode appends to its output and throws Poco::URISyntaxException on a broken escape such
// as "%zz", so the callers EncodedPath and CredentialsOf can throw too.
std::string Decoded(const std::string& text) {
  std::string decoded;
  Poco::URI::decode(text, decoded);
  return decoded;
}

}  // namespace

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && Poco::icompare(text, 0, prefix.size(), prefix) == 0;
}

std::string AddressWithScheme(const std::string& url) {
  if (StartsWithNoCase(url, "https://") || StartsWithNoCase(url, "http://")) return url;
  const size_t start = url.find_first_not_of('/');
  return "http://" + (start == std::string::npos ? std::string() : url.substr(start));
}

bool IsSecureAddress(const std::string& address) { return StartsWithNoCase(address, "https://"); }

std::string RawPath(const std::string& address) {
  const size_t start = address.find_first_of("/?#", address.find("://") + 3);
  if (start == std::string::npos) return {};
  // When '?' or '#' comes before any '/', both searches stop at the same place and the result is
  // empty.
  return address.substr(start, address.find_first_of("?#", start) - start);
}

namespace {

// RFC 3986, 5.2.4.
std::string RemoveDotSegments(std::string input) {
  std::string output;
  // Each round shortens the input, moving whole segments to the output or dropping dots.
  // "/a/b/../c" first outputs "/a/b", then "/.." removes "/b", and "/c" follows to give "/a/c".
  while (!input.empty()) {
    if (input.rfind("../", 0) == 0) {
      input.erase(0, 3);
    } else if (input.rfind("./", 0) == 0) {
      input.erase(0, 2);
    } else if (input.rfind("/./", 0) == 0) {
      input.erase(0, 2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.rfind("/../", 0) == 0 || input == "/..") {
      // Size 3 means the input is exactly "/..", which leaves "/"; otherwise the slash after the
      // dots stays to begin the next segment.
      input = input.size() == 3 ? "/" : input.substr(3);
      const size_t last = output.rfind('/');
      // With nothing left to remove the output stays empty, so surplus ".." segments stop at the
      // root.
      output.erase(last == std::string::npos ? 0 : last);
    } else if (input == "." || input == "..") {
      input.clear();
    } else {
      // Searching from 1 passes over the segment's own leading '/', so at least one character
      // moves and the loop ends.
      const size_t next = input.find('/', 1);
      output += input.substr(0, next);
      input.erase(0, next == std::string::npos ? input.size() : next);
    }
  }
  return output;
}

// Whether `reference` starts with a scheme ("name:").
bool HasScheme(const std::string& reference) {
  if (reference.empty() || !std::isalpha(static_cast<unsigned char>(reference[0]))) return false;
  for (const char c : reference) {
    if (c == ':') return true;
    // A '/' before the colon ends the test here, so "a/b:c" counts as a relative path.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

}  // namespace

namespace {

bool IsUnreserved(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool IsSubDelimiter(char c) { return std::string("!$&'()*+,;=").find(c) != std::string::npos && c != '\0'; }

}  // namespace

bool IsRfc3986Host(const std::string& host) {
  if (host.empty()) return false;
  // A name cannot hold ':', so a colon marks an IPv6 literal, which has its own character set.
  if (host.find(':') == std::string::npos) {
    for (const char c : host)
      if (!IsUnreserved(c) && !IsSubDelimiter(c)) return false;
    return true;
  }
  const size_t zone = host.find('%');
  for (size_t i = 0; i < host.size(); ++i) {
    const char c = host[i];
    if (i > zone) {
      if (!IsUnreserved(c)) return false;
    } else if (i < zone && !std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') {
      return false;
    }
  }
  // Refuses an empty zone such as "fe80::1%". Without '%', zone is npos and zone + 1 wraps to 0,
  // which differs from the size of this non-empty host.
  return zone + 1 != host.size();
}

bool IsSchemeRelative(const std::string& reference) { return reference.rfind("//", 0) == 0; }

std::string ResolvedRawPath(const std::string& baseRawPath, const std::string& reference) {
  const std::string withoutFragment = reference.substr(0, reference.find('#'));
  if (HasScheme(withoutFragment) || IsSchemeRelative(withoutFragment)) {
    const size_t authority = withoutFragment.find("//");
    if (authority == std::string::npos) {
      // "scheme:path" without authority.
      const size_t colon = withoutFragment.find(':');
      // Takes what lies between the colon and the query: "http:/a/./b?q" gives "/a/./b", then
      // "/a/b".
      return RemoveDotSegments(withoutFragment.substr(colon + 1, withoutFragment.find('?') - colon - 1));
    }
    const size_t start = withoutFragment.find_first_of("/?", authority + 2);
    // An address without a path gives an empty result, which RequestTarget later writes as "/".
    if (start == std::string::npos || withoutFragment[start] == '?') return {};
    return RemoveDotSegments(withoutFragment.substr(start, withoutFragment.find('?', start) - start));
  }
  const std::string path = withoutFragment.substr(0, withoutFragment.find('?'));
  if (path.empty()) return baseRawPath;
  if (path[0] == '/') return RemoveDotSegments(path);
  // RFC 3986, 5.2.3: the base's path up to its last '/', then the reference.
  const size_t slash = baseRawPath.rfind('/');
  // Base "/a/b" with "../c" merges to "/a/../c" and resolves to "/c". An empty base still needs
  // the leading '/'.
  const std::string merged = slash == std::string::npos ? "/" + path : baseRawPath.substr(0, slash + 1) + path;
  return RemoveDotSegments(merged);
}

std::string EncodedPath(const std::string& rawPath) {
  std::string path;
  for (size_t start = 0;;) {
    const size_t slash = rawPath.find('/', start);
    // Splitting comes before decoding, so "a%2fb" stays one segment and comes out as "a%2Fb".
    // Decoding first also keeps an existing "%20" from becoming "%2520". Poco's encode appends to
    // path.
    Poco::URI::encode(Decoded(rawPath.substr(start, slash - start)), kSegmentReserved, path);
    if (slash == std::string::npos) return path;
    path += '/';
    start = slash + 1;
  }
}

std::string EscapedQuery(const std::string& query) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  for (const char c : query) {
    const auto byte = static_cast<unsigned char>(c);
    // '%' is left alone, so escapes already in the query are not escaped twice. The unsigned byte
    // matters: a negative char would fail the range test and index outside kHex.
    if (byte <= 0x20 || byte >= 0x7F) {
      escaped += '%';
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 0x0F];
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string RequestTarget(const std::string& rawPath, const std::string& query) {
  std::string target = rawPath.empty() ? "/" : EncodedPath(rawPath);
  if (!query.empty()) target += "?" + EscapedQuery(query);
  return target;
}

std::string FileExtension(const std::string& fileName) {
  if (fileName == "." || fileName == "..") return {};
  const size_t dot = fileName.rfind('.');
  return dot == std::string::npos ? std::string() : fileName.substr(dot);
}

std::string AddressExtension(const Poco::URI& uri) {
  std::vector<std::string> segments;
  // Poco leaves out empty segments, so "/a/b.zip/" still gives ".zip".
  uri.getPathSegments(segments);
  return segments.empty() ? std::string() : FileExtension(segments.back());
}

std::optional<Credentials> CredentialsOf(const std::string& userInfo) {
  if (userInfo.empty()) return std::nullopt;
  const size_t colon = userInfo.find(':');
  Credentials credentials;
  // The split at the first ':' precedes decoding, so an escaped colon stays in its part:
  // "a%3Ab:c:d" gives user "a:b" and password "c:d".
  credentials.mUser = Decoded(userInfo.substr(0, colon));
  credentials.mPassword = colon == std::string::npos ? std::string() : Decoded(userInfo.substr(colon + 1));
  return credentials;
}

}  // namespace Morvane::UpdateManager
