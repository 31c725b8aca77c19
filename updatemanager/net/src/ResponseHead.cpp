/*
 * Reads a response head in two stages. ReadHeadText collects the raw bytes up to the empty line,
 * and the other functions interpret a parsed HTTPResponse, its status or a single header value.
 * Lengths and positions use -1 for "not known", while malformed text is either reported by an
 * exception or folded into a "none" result, depending on the function.
 */
#include "ResponseHead.h"

#include <limits>
#include <sstream>
#include <stdexcept>

#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/String.h>

#include "RequestTarget.h"
#include "net/UrlForLog.h"

namespace Morvane::UpdateManager {

namespace {

// Control bytes of a server's text as "\xNN", so that it cannot forge or
// break log lines.
std::string Printable(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string printable;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable, while a line feed becomes
    // "\x0a". The unsigned copy keeps those high bytes from comparing as negative.
    if (byte >= 0x20 && byte != 0x7F) {
      printable += c;
      continue;
    }
    printable += "\\x";
    printable += kHex[byte >> 4];
    printable += kHex[byte & 0xF];
  }
  return printable;
}

// A value that may carry a secret, in the form a log may keep.
std::string SafeValue(const std::string& name, const std::string& value) {
  if (Poco::icompare(name, "Location") == 0) return UrlForLog(value);
  // Everything from the first '=' on is replaced, attributes included: "id=abc; Path=/" becomes
  // "id=[hidden]".
  if (Poco::icompare(name, "Set-Cookie") == 0) return value.substr(0, value.find('=')) + "=[hidden]";
  if (Poco::icompare(name, "Authorization") == 0 || Poco::icompare(name, "Proxy-Authorization") == 0)
    return value.substr(0, value.find(' ')) + " [hidden]";
  return value;
}

}  // namespace

std::string ReadHeadText(const std::function<int()>& nextByte, size_t maxBytes) {
  std::string head;
  // Counts every byte taken and is not reset when head is cleared, so a stream of empty lines also
  // runs into the limit.
  size_t consumed = 0;
  size_t lineStart = 0;
  for (;;) {
    // Tested before the read, so a head of exactly maxBytes is still returned and no byte beyond
    // the limit is taken.
    if (consumed >= maxBytes) throw Poco::Net::MessageException("Response head longer than the limit");
    const int byte = nextByte();
    if (byte < 0) {
      // Nothing received at all gets its own exception type, so a caller can tell a connection
      // closed before answering from a head cut short.
      if (consumed == 0) throw Poco::Net::NoMessageException();
      throw Poco::Net::MessageException("Connection closed within the response head");
    }
    ++consumed;
    head += static_cast<char>(byte);
    if (byte != '\n') continue;
    const size_t lineLength = head.size() - lineStart;
    // The length includes the '\n', so an empty line is "\n" alone or "\r\n".
    const bool empty = lineLength == 1 || (lineLength == 2 && head[lineStart] == '\r');
    // lineStart stays 0 until a line with content is complete, which marks this empty line as one
    // before the status line.
    if (empty && lineStart == 0) {
      // Before the status line: ignored.
      head.clear();
      continue;
    }
    if (empty) return head;
    lineStart = head.size();
  }
}

bool IsInterimStatus(int status) { return status >= 100 && status < 200 && status != 101; }

std::string HeadText(const Poco::Net::HTTPResponse& response) {
  std::string text = Printable(response.getVersion()) + " " + std::to_string(response.getStatus()) + " " +
                     Printable(response.getReason()) + "\r\n";
  // Hiding comes first and escaping second, so control bytes left in a shortened value or in the
  // logged Location are escaped as well.
  for (const auto& [name, value] : response)
    text += Printable(name) + ": " + Printable(SafeValue(name, value)) + "\r\n";
  return text + "\r\n";
}

bool IsAcceptedStatus(int status) { return status == 200 || status == 201 || status == 202 || status == 206; }

int64_t AnnouncedBodyLength(const Poco::Net::HTTPResponse& response) {
  // The chunked test stands first, so with chunked transfer the Content-Length is not parsed and
  // cannot throw.
  if (!response.getChunkedTransferEncoding() && response.hasContentLength() && response.getContentLength64() >= 0)
    return response.getContentLength64();
  return -1;
}

int64_t ContentLength(const Poco::Net::HTTPResponse& response) {
  // Missing or empty gives -1; a value that is not a number throws.
  const int64_t length = response.getContentLength64();
  // Poco returns -1 for a missing length, which a literal "-1" would equal; looking at the text
  // tells the two apart.
  if (length < 0 && !response.get("Content-Length", "").empty())
    throw Poco::Net::MessageException("Bad Content-Length", response.get("Content-Length"));
  return length;
}

int64_t ContentRangeStart(const std::string& value) {
  const std::string unit = "bytes ";
  if (!StartsWithNoCase(value, unit)) return -1;
  const size_t first = value.find_first_not_of(' ', unit.size());
  const size_t dash = value.find('-', unit.size());
  if (first == std::string::npos || dash == std::string::npos || dash <= first) return -1;
  const std::string digits = value.substr(first, dash - first);
  // std::stoll would accept a sign or stop quietly at "12x", so the digits are checked beforehand.
  if (digits.find_first_not_of("0123456789") != std::string::npos) return -1;
  try {
    return std::stoll(digits);
  } catch (const std::out_of_range&) {
    return -1;
  }
}

bool IsPartAt(const Poco::Net::HTTPResponse& response, int64_t start) {
  if (!response.has("Content-Range")) return true;
  // An unreadable Content-Range yields -1, which matches no start of 0 or more.
  return ContentRangeStart(response.get("Content-Range")) == start;
}

RangeTotal ContentRangeTotal(const std::string& value) {
  RangeTotal total;
  const size_t slash = value.rfind('/');
  if (slash == std::string::npos) return total;
  try {
    // std::stoull throws before the assignment for "*", leaving mTotal at 0, but a total that is
    // merely too large stays stored. Callers must therefore check mKind before using mTotal.
    total.mTotal = std::stoull(value.substr(slash + 1));
    // Lengths and positions are signed 64-bit: a larger total would turn negative.
    total.mKind = total.mTotal > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? RangeTotal::Unreadable
                                                                                            : RangeTotal::Known;
  } catch (const std::logic_error&) {
    total.mKind = RangeTotal::Unreadable;
  }
  return total;
}

std::optional<std::string> DispositionFileName(const std::string& value) {
  const std::string key = "filename=";
  size_t start = 0;
  // A trailing separator leaves start equal to the size, which gives one last empty piece; the
  // next step goes past the size and ends the loop.
  while (start <= value.size()) {
    size_t end = value.find_first_of("; ", start);
    if (end == std::string::npos) end = value.size();
    const std::string piece = value.substr(start, end - start);
    // The comparison is case-sensitive and needs '=' right after the word. In "attachment;
    // filename=a.zip" the pieces are "attachment", an empty one and the match.
    if (piece.compare(0, key.size(), key) == 0) {
      const std::string name = piece.substr(key.size());
      const size_t first = name.find_first_not_of('"');
      // An empty or quotes-only name is returned as an empty string, distinct from no parameter at
      // all.
      if (first == std::string::npos) return std::string();
      return name.substr(first, name.find_last_not_of('"') - first + 1);
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> DispositionExtension(const std::string& value) {
  const std::optional<std::string> name = DispositionFileName(value);
  if (!name) return std::nullopt;
  const size_t dot = name->rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  return name->substr(dot);
}

}  // namespace Morvane::UpdateManager
