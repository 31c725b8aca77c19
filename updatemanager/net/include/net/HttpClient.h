// The system's only HTTP(S) client: one GET at a time, body copied in chunks
// into a stream of the caller's choice, counters readable while it runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <Poco/Timespan.h>

#include "ThreadChecker.h"
#include "net/ProxySelector.h"
#include "net/TransferLimits.h"

namespace Poco {
class URI;
}  // namespace Poco
namespace Poco::Net {
class HTTPClientSession;
class HTTPRequest;
class HTTPResponse;
}  // namespace Poco::Net

namespace Morvane::UpdateManager {

class BodyBlocks;
class ConnectionStopper;
class SessionBodyReader;
class TransferWatchdog;

// Outcome of a request. The numbers appear in logs and are stable.
enum HttpResult : int32_t {
  HttpNone = 0,              // Request sent, body not finished yet.
  HttpComplete = 1,          // The whole body was read.
  HttpFailed = 3,            // Status not accepted, bad Content-Range, or body broke at/after its end.
  HttpInterrupted = 4,       // Body broke before its end; the caller may resume.
  HttpConnectionFailed = 5,  // No usable response (connect, TLS, timeout, malformed head).
};

// Usage: set mStartPosition, SendRequest(), then while (HasBytesToRead())
// ReadBytes(out); then look at mResult.
// Thread rules: one thread at a time drives a client. Other threads may read
// mReadProgress, mPosition, mContentLength and mStartPosition while it runs,
// and call Cancel and ClearCancel; every other member belongs to the driving thread. The
// driver may change between exchanges (a downloader's successive tasks run
// on pool threads), the hand-over ordered by the caller: an exchange's start
// makes its caller the driver, that is each SendRequest, and
// SendFollowingRedirects (RedirectFollower.h), which sets the proxy of each
// hop before its request. Every other driving operation (HasBytesToRead,
// ReadBytes, CopyBodyUpTo, HasMoreBody, AbandonBody, SetTransferLimits,
// SetProxy, SetTimeout) must come from the driver of the last
// exchange (before the first one: from the first thread that calls one of
// them); Cancel, ClearCancel and the atomics from any thread. Checked at run time in
// Debug builds and with -DUPDATER_THREAD_CHECKS=ON (common/ThreadChecker.h):
// a call from another thread logs its place and aborts. The transfer limits
// are watched from a thread of the client's own.
class HttpClient {
 public:
  static constexpr size_t kBufferSize = 8192;
  // A body of announced length is received in blocks of up to this size,
  // one system call each, and handed out in chunks of kBufferSize.
  static constexpr size_t kReceiveBlockSize = 256 * 1024;
  static constexpr int kDefaultTimeoutSeconds = 10;
  // Bytes of a rejected answer's body kept for its log line; a longer body
  // is not read further.
  static constexpr int64_t kMaxRejectedBodyKept = 64 * 1024;

  // A placeholder plain session (empty host, port 0); counters at 0.
  HttpClient();
  // Closes the connection, if any.
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends one GET for `url` (scheme optional, "http://" assumed) with the
  // extra `headers` and reads the response head. Throws Poco::SyntaxException
  // only when `url` cannot be parsed; every later failure is left in
  // mResponseOk and mResult, with one log line.
  void SendRequest(const std::string& url, const std::map<std::string, std::string>& headers);

  // True while body bytes remain and the stream is healthy; its false return
  // settles mResult (complete, failed or interrupted).
  bool HasBytesToRead();

  // Copies at most kBufferSize body bytes, and at most `maxCount`, to `out`;
  // returns the count, 0 (or less) when nothing could be read (the exchange
  // is then no longer watched; HasBytesToRead settles mResult).
  int64_t ReadBytes(std::ostream& out, int64_t maxCount = kBufferSize);

  // Copies the body to `out` until it ends or `maxBytes` were copied. False
  // when it goes on past them (nothing more is read; see AbandonBody).
  bool CopyBodyUpTo(std::ostream& out, int64_t maxBytes);

  // True when the body has at least one more byte to give (waits for it);
  // false at its end or when it broke (HasBytesToRead then tells which).
  bool HasMoreBody();

  // Reads nothing more of the current body: closes the connection and
  // records HttpFailed.
  void AbandonBody();

  // Limits in time of every exchange from the next SendRequest on (none
  // unless set); a broken limit ends the exchange as a broken connection,
  // with one log line.
  void SetTransferLimits(const TransferLimits& limits);

  // From any thread: stops the running exchange at once by shutting its
  // connection down, and fails every later one until ClearCancel.
  void Cancel();
  // Allows exchanges again; from any thread while no exchange runs (the
  // owner of a downloader clears it before handing the client to a new task).
  void ClearCancel();

  // Proxy of every request from the next SendRequest on; nothing: direct.
  void SetProxy(const std::optional<ProxyServer>& proxy);

  // Whether `status` is a redirect (301, 302, 303, 307, 308). Such an answer
  // is not accepted: its Location is kept in mLocation and its body not read.
  static bool IsRedirectStatus(int status);

  // Connection, send and receive timeout of every session used from now on
  // (and of the current one). Ten seconds unless changed; tests shorten it.
  void SetTimeout(const Poco::Timespan& timeout);

  // The session of the last request; replaced only when scheme, host or port change.
  const Poco::Net::HTTPClientSession& Session() const { return *mSession; }

  // Readable state; see HttpResult for mResult.
  int64_t mNbBytes = 0;                    // Body bytes read since SendRequest.
  std::atomic<double> mReadProgress{0.0};  // Position / (start + content length).
  std::atomic<int64_t> mPosition{0};       // Output stream's position after the last chunk.
  HttpResult mResult = HttpNone;
  bool mResponseOk = false;                // A response with an accepted status arrived.
  std::atomic<int64_t> mContentLength{0};  // Body bytes still to come; -1 when unknown.
  std::string mExtension;                  // ".exe" style, from the path or Content-Disposition.
  bool mNamedByDisposition = false;        // mExtension came from a Content-Disposition name.
  int mStatusCode = 0;                     // Status of the last response; 0 when none arrived.
  std::string mLocation;                   // Location of a redirect answer, as sent; else empty.
  std::string mRetryAfter;                 // Retry-After of a rejected answer, as sent; else empty.
  // Writable by the caller before SendRequest: first byte to request. A 200
  // answer to a ranged request carries the whole body: SendRequest then sets
  // it and mPosition to 0, and the caller writes from its stream's start.
  std::atomic<int64_t> mStartPosition{0};

 private:
  friend void SendFollowingRedirects(HttpClient& client, const std::string& url,
                                     const std::map<std::string, std::string>& headers, const ProxySelector& proxies);

  // An exchange starts: its caller becomes the driver.
  void BecomeDriver();

  // The stages of SendRequest, in their order.
  // Counters and answer fields back to their state before any answer.
  void ResetForExchange();
  // The session for the address, kept when it already fits; its previous
  // connection is no longer the stopper's to shut down.
  void OpenSession(bool secure, const std::string& host, uint16_t port);
  // The GET for `target`, with the credentials of `uri`, the extra
  // `headers` and the Range of mStartPosition; logs the target and the user.
  Poco::Net::HTTPRequest MakeRequest(const Poco::URI& uri, const std::string& target,
                                     const std::map<std::string, std::string>& headers) const;
  // Sends `request` and reads the head into `response`; false (the
  // connection failed and is closed) when no head came.
  bool SendAndReadHead(Poco::Net::HTTPRequest& request, Poco::Net::HTTPResponse& response);
  // What the head makes of the exchange: a redirect set aside, a body
  // accepted (where it starts, how long it is, what it is named), or a
  // rejection read into the log.
  void ClassifyAnswer(const Poco::Net::HTTPResponse& response, const std::string& target);

  // A redirect answer: keeps its Location, closes the connection unread.
  void SetAsideRedirect(const Poco::Net::HTTPResponse& response);
  bool IsSessionProxy() const;
  void SetContentLength(int64_t length, const std::string& target);
  void ApplyRangeNotSatisfiable(const Poco::Net::HTTPResponse& response);
  // The server ignored Range: the body starts at byte 0.
  void ApplyWholeBody();
  // A part that starts elsewhere: refused without reading its body (HttpFailed).
  void RejectContentRange(const Poco::Net::HTTPResponse& response);
  void LogRejectedResponse(const Poco::Net::HTTPResponse& response, const std::string& target);
  void ApplyContentDisposition(const Poco::Net::HTTPResponse& response);
  void UpdateProgress();
  void CloseConnection();
  // Body finished: counted out, or at its end when its length is unknown.
  bool IsBodyFinished(bool stopped);
  // On the watchdog's thread: one log line, then the connection is shut down.
  void OnBreach(TransferBreach breach, uint64_t exchange);
  // The exchange is over: unwatched, and out of reach of a late breach.
  void EndExchange();
  // No usable response: forgets the body, closes the connection and records
  // HttpConnectionFailed.
  void FailConnection();
  std::string CountersDump() const;

  // The driving thread (see the thread rules above).
  ThreadChecker mDriver;
  std::optional<ProxyServer> mProxy;
  // Before the session, which refers to both.
  std::unique_ptr<ConnectionStopper> mStopper;
  TransferLimits mLimits;
  std::unique_ptr<TransferWatchdog> mWatchdog;
  std::unique_ptr<Poco::Net::HTTPClientSession> mSession;
  SessionBodyReader* mBodyReader = nullptr;  // mSession, seen as a reader.
  std::istream* mResponseStream = nullptr;   // Owned by mSession.
  char mBuffer[kBufferSize];
  // A body of announced length, read in blocks of kReceiveBlockSize;
  // otherwise it is read through mResponseStream.
  std::unique_ptr<BodyBlocks> mBlocks;
  Poco::Timespan mTimeout{kDefaultTimeoutSeconds, 0};
};

}  // namespace Morvane::UpdateManager
