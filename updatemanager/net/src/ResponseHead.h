// What HttpClient reads in the head of a response: its text for the log, the
// statuses it accepts, the lengths, where a part starts and the file name
// the server gives. Pure functions of the head; no logging, no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace Poco::Net {
class HTTPResponse;
}

namespace Morvane::UpdateManager {

// The most bytes one head may take, empty lines before it included: far
// above what servers send, far below what would cost memory or time.
inline constexpr size_t kMaxHeadBytes = 64 * 1024;
// The most interim (1xx) answers before the final one: a server sends one or
// two; an endless stream of them is meant to hold the client.
inline constexpr int kMaxInterimAnswers = 8;

// One head as it arrived: the status line, the header lines and the empty
// line that ends it, taken byte by byte from `nextByte` (a byte, or -1 at the
// end of the connection), which is never called past that empty line.
// Empty lines before the status line are skipped. Throws
// Poco::Net::NoMessageException when the connection ends before any byte, and
// Poco::Net::MessageException when it ends within the head or the head takes
// more than `maxBytes`.
std::string ReadHeadText(const std::function<int()>& nextByte, size_t maxBytes = kMaxHeadBytes);

// Whether `status` is an interim answer that another answer follows (1xx but
// 101, which would switch protocols and ends the exchange).
bool IsInterimStatus(int status);

// Status line, header lines and the empty line, for a log: control bytes
// as "\xNN", Location as UrlForLog writes it, and the values of Set-Cookie
// (its name kept), Authorization and Proxy-Authorization (their scheme kept)
// hidden.
std::string HeadText(const Poco::Net::HTTPResponse& response);

// Whether an answer of `status` carries the body asked for: 200, 201, 202, 206.
bool IsAcceptedStatus(int status);

// The length of a body the session reads exactly that much of (not chunked,
// a Content-Length of 0 or more); -1 otherwise. Throws when the
// Content-Length is not a number.
int64_t AnnouncedBodyLength(const Poco::Net::HTTPResponse& response);

// The Content-Length of `response`; -1 when it is missing or empty. Throws
// when it is not a number, and Poco::Net::MessageException when it is negative
// (a malformed head, not an unknown length).
int64_t ContentLength(const Poco::Net::HTTPResponse& response);

// First byte of a "bytes FIRST-LAST/TOTAL" Content-Range value; -1 when it
// names none (an unsatisfied range, another unit, no number, out of range).
int64_t ContentRangeStart(const std::string& value);

// Whether the part in a 206 `response` starts at byte `start`: its
// Content-Range says so, or it has none (nothing says where the part starts,
// so it is taken as asked).
bool IsPartAt(const Poco::Net::HTTPResponse& response, int64_t start);

// The complete length after the last '/' of a Content-Range value, as a 416
// answer gives it ("bytes */TOTAL").
struct RangeTotal {
  enum Kind {
    Absent,      // No '/'.
    Unreadable,  // Not a number ("*"), or 2^63 or more.
    Known,       // In mTotal; read as std::stoull reads it.
  };
  Kind mKind = Absent;
  uint64_t mTotal = 0;
};
RangeTotal ContentRangeTotal(const std::string& value);

// The name of the first "filename=" parameter of a Content-Disposition value,
// without the quotes around it; nothing when there is none. Parameters end
// at ';' or ' ', so a quoted name ends at its first blank; "filename*=" is
// not read.
std::optional<std::string> DispositionFileName(const std::string& value);

// Extension of that name, dot included: from its last '.' on; nothing when
// there is no name or it has no '.'.
std::optional<std::string> DispositionExtension(const std::string& value);

}  // namespace Morvane::UpdateManager
