/*
 * Drives HTTP GET exchanges one at a time over a Poco session that is kept while the host, port,
 * security and proxy stay the same. SendRequest clears the last results, arms the watchdog with
 * the exchange's number, opens the session, reads the head and classifies the answer. The caller
 * then alternates HasBytesToRead and ReadBytes until the former returns false, and mResult says
 * how the exchange ended. A non-null mResponseStream means that a body is open for reading. Cancel
 * and the watchdog work from other threads: they only stop the connection through mStopper, and
 * the driving thread notices at its next check and cleans up.
 */
#include "net/HttpClient.h"

#include <algorithm>
#include <istream>
#include <ostream>
#include <sstream>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/Net.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/URI.h>

#include "BodyBlocks.h"
#include "CLog.h"
#include "ConnectionStopper.h"
#include "LogText.h"
#include "RequestTarget.h"
#include "ResponseHead.h"
#include "TransferWatchdog.h"
#include "WatchedSession.h"
#include "net/UrlForLog.h"

namespace Morvane::UpdateManager {

namespace {

const char* const kWeb = "web";
const char* const kDownload = "download";

// Starts the system's socket library once per process (WSAStartup on
// Windows, which the static network library never calls by itself).
void StartNetworkOnce() {
  // The comma expression gives the static a value to hold. The language runs its initializer once
  // even when several threads build their first client together, and runs it again at the next
  // call if it threw.
  static const bool started = (Poco::Net::initializeNetwork(), true);
  (void)started;
}

// Fractions are kept: 1500000 microseconds give "1.5", 30 seconds give "30".
std::string Seconds(const Poco::Timespan& span) {
  std::ostringstream text;
  text << static_cast<double>(span.totalMicroseconds()) / 1e6;
  return text.str();
}

}  // namespace

// A first session is made at once, so mSession is never null and SetTimeout or CloseConnection can
// use it before any request. The watchdog's callback holds this object's address, so the client
// must stay where it was built.
HttpClient::HttpClient()
    : mStopper(std::make_unique<ConnectionStopper>()),
      mWatchdog(std::make_unique<TransferWatchdog>(
          [this](TransferBreach breach, uint64_t exchange) { OnBreach(breach, exchange); })),
      mBlocks(std::make_unique<BodyBlocks>(kReceiveBlockSize)) {
  StartNetworkOnce();
  auto session = std::make_unique<PlainSession>(*mStopper, *mWatchdog, "", 0);
  // mBodyReader is a second, non-owning pointer to the object mSession owns. The two must change
  // together, here and in OpenSession, and it is taken before the move empties `session`.
  mBodyReader = session.get();
  mSession = std::move(session);
  mSession->setTimeout(mTimeout, mTimeout, mTimeout);
}

HttpClient::~HttpClient() {
  // The watchdog's thread is gone before the connection closes: no breach
  // can reach a closed, possibly reused, socket.
  mWatchdog->Stop();
  mStopper->EndExchange();
  CloseConnection();
}

// One value serves for connecting, sending and receiving. It is stored as well because OpenSession
// has to give it to each new session.
void HttpClient::SetTimeout(const Poco::Timespan& timeout) {
  MORVANE_CHECK_OWNER_THREAD(mDriver);
  mTimeout = timeout;
  mSession->setTimeout(mTimeout, mTimeout, mTimeout);
}

// Only stored here: SendRequest hands the limits to the watchdog, so new ones must be set before
// the request they are meant for.
void HttpClient::SetTransferLimits(const TransferLimits& limits) {
  MORVANE_CHECK_OWNER_THREAD(mDriver);
  mLimits = limits;
}

// Has no owner-thread check because it may come from any thread. It outlasts the exchange: later
// requests stay refused until ClearCancel.
void HttpClient::Cancel() { mStopper->Cancel(); }

void HttpClient::ClearCancel() { mStopper->ClearCancel(); }

// Takes effect at the next OpenSession, which replaces the session when its proxy differs from
// this one.
void HttpClient::SetProxy(const std::optional<ProxyServer>& proxy) {
  MORVANE_CHECK_OWNER_THREAD(mDriver);
  mProxy = proxy;
}

// Other 3xx codes, such as 304, are left out and go through ClassifyAnswer like ordinary answers.
bool HttpClient::IsRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void HttpClient::BecomeDriver() {
  // The last exchange may have been driven by another thread.
  mDriver.Detach();
  MORVANE_CHECK_OWNER_THREAD(mDriver);
}

// Reads no further than the head of an accepted answer. Poco and standard exceptions raised from
// opening the session on end in FailConnection and show in mResult; the address is parsed before
// the try, so a parse error reaches the caller.
void HttpClient::SendRequest(const std::string& url, const std::map<std::string, std::string>& headers) {
  BecomeDriver();
  ResetForExchange();
  const std::string address = AddressWithScheme(url);
  const Poco::URI uri(address);
  mExtension = AddressExtension(uri);

  // A body left unread by the last exchange ends with it.
  if (mResponseStream) CloseConnection();
  EndExchange();
  // Armed before the session opens, so that connecting counts against the limits too.
  // BeginExchange runs before Arm does, so a breach finds its exchange already running.
  mWatchdog->Arm(mLimits, mStopper->BeginExchange());
  try {
    OpenSession(IsSecureAddress(address), uri.getHost(), uri.getPort());
    // Path and query are passed on still escaped. Poco's getPath() is decoded, and a %2F in it
    // would turn into a separator.
    const std::string target = RequestTarget(RawPath(address), uri.getRawQuery());
    Poco::Net::HTTPRequest request = MakeRequest(uri, target, headers);
    Poco::Net::HTTPResponse response;
    if (!SendAndReadHead(request, response)) return;
    ClassifyAnswer(response, target);
  } catch (const Poco::Exception& error) {
    // Poco's what() is the kind alone; the text says which limit or fault.
    CLog::Instance()->Log(kWeb, CLog::Error, "Error connecting to ", UrlForLog(url), ": ",
                          LogText(error.displayText()));
    FailConnection();
  } catch (const std::exception& error) {
    CLog::Instance()->Log(kWeb, CLog::Error, "Error connecting to ", UrlForLog(url), ": ", LogText(error.what()));
    FailConnection();
  }
}

// mStartPosition is not reset: it is an input, which MakeRequest turns into a Range header. The
// status goes back to 0 so that a request without an answer cannot look like the previous redirect
// to the code that follows redirects.
void HttpClient::ResetForExchange() {
  mResult = HttpNone;
  mReadProgress = 0.0;
  mNbBytes = 0;
  mBlocks->Forget();
  mStatusCode = 0;
  mLocation.clear();
  mRetryAfter.clear();
  mNamedByDisposition = false;
}

void HttpClient::OpenSession(bool secure, const std::string& host, uint16_t port) {
  // Forgotten before the session closes it, be it for the next connection of
  // this session or with a session replaced.
  mStopper->Forget();
  // The proxy is part of the test: a connection kept open by another way would carry the request
  // past the proxy now chosen.
  if (mSession->secure() == secure && mSession->getHost() == host && mSession->getPort() == port && IsSessionProxy())
    return;
  if (secure) {
    auto session = std::make_unique<SecureSession>(*mStopper, *mWatchdog, host, port,
                                                   Poco::Net::SSLManager::instance().defaultClientContext());
    mBodyReader = session.get();
    mSession = std::move(session);
  } else {
    auto session = std::make_unique<PlainSession>(*mStopper, *mWatchdog, host, port);
    mBodyReader = session.get();
    mSession = std::move(session);
  }
  // The stream came from the session just replaced and must not be used after it.
  mResponseStream = nullptr;
  mSession->setTimeout(mTimeout, mTimeout, mTimeout);
  if (mProxy) {
    Poco::Net::HTTPClientSession::ProxyConfig config;
    config.host = mProxy->mHost;
    config.port = mProxy->mPort;
    config.username = mProxy->mUser;
    config.password = mProxy->mPassword;
    mSession->setProxyConfig(config);
  }
}

// An empty proxy host in Poco's configuration means a direct connection. User and password are
// compared too, so new credentials for the same proxy also bring a new session.
bool HttpClient::IsSessionProxy() const {
  const Poco::Net::HTTPClientSession::ProxyConfig& config = mSession->getProxyConfig();
  if (!mProxy) return config.host.empty();
  return config.host == mProxy->mHost && config.port == mProxy->mPort && config.username == mProxy->mUser &&
         config.password == mProxy->mPassword;
}

Poco::Net::HTTPRequest HttpClient::MakeRequest(const Poco::URI& uri, const std::string& target,
                                               const std::map<std::string, std::string>& headers) const {
  CLog* log = CLog::Instance();
  log->Log(kWeb, CLog::Info, "Request URI: ", UrlForLog(target));
  Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, target, Poco::Net::HTTPMessage::HTTP_1_1);
  if (const std::optional<Credentials> credentials = CredentialsOf(uri.getUserInfo())) {
    log->Log(kWeb, CLog::Debug, "Authenticate with ", LogText(credentials->mUser));
    Poco::Net::HTTPBasicCredentials(credentials->mUser, credentials->mPassword).authenticate(request);
  }
  // Set after the Basic credentials, so an Authorization header given by the caller replaces the
  // one made from the address.
  for (const auto& [name, value] : headers) request.set(name, value);
  // A start position of 1000 asks for "bytes=1000-", from the 1001st byte to the end; 0 sends no
  // Range. Coming last, it replaces a Range among the caller's headers.
  if (mStartPosition >= 1) request.set("Range", "bytes=" + std::to_string(mStartPosition.load()) + "-");
  return request;
}

// On false the connection has already been failed, so the caller only returns. Exceptions are left
// to SendRequest.
bool HttpClient::SendAndReadHead(Poco::Net::HTTPRequest& request, Poco::Net::HTTPResponse& response) {
  CLog* log = CLog::Instance();
  mSession->sendRequest(request);
  mResponseStream = &mBodyReader->ReceiveAnswer(response);
  if (mResponseStream->fail()) {
    FailConnection();
    log->Log(kWeb, CLog::Error, "Connection failed.");
    return false;
  }
  if (log->IsEnabled(kWeb, CLog::Debug)) log->Log(kWeb, CLog::Debug, "Response Header: ", LogText(HeadText(response)));
  // A body of announced length (the session reads exactly that much for
  // it) is received in large blocks; others go through the session's stream.
  const int64_t announced = AnnouncedBodyLength(response);
  // mResponseStream stays set while the blocks are in use, since the other methods take it as the
  // sign of an open body.
  if (announced >= 0) mBlocks->Start(announced);
  return true;
}

// The order matters: a redirect is set aside before its length is looked at, and the range cases
// may correct mStartPosition, mContentLength or mResponseOk before the answer is judged and the
// progress computed.
void HttpClient::ClassifyAnswer(const Poco::Net::HTTPResponse& response, const std::string& target) {
  const int status = response.getStatus();
  mStatusCode = status;
  if (IsRedirectStatus(status)) {
    SetAsideRedirect(response);
    return;
  }
  SetContentLength(ContentLength(response), target);
  mResponseOk = IsAcceptedStatus(status);
  if (status == Poco::Net::HTTPResponse::HTTP_OK && mStartPosition >= 1) ApplyWholeBody();
  // A part that starts elsewhere than asked would be joined to the bytes already held at the wrong
  // place.
  if (status == Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT && !IsPartAt(response, mStartPosition)) {
    RejectContentRange(response);
    return;
  }
  // Handled before the mResponseOk test because it can turn a refusal into success, when the file
  // is already whole.
  if (status == Poco::Net::HTTPResponse::HTTP_REQUESTED_RANGE_NOT_SATISFIABLE) ApplyRangeNotSatisfiable(response);
  if (!mResponseOk) {
    // A busy server says when to come back.
    mRetryAfter = response.get("Retry-After", "");
    LogRejectedResponse(response, target);
  }
  ApplyContentDisposition(response);
  if (mContentLength != -1) UpdateProgress();
}

// mResult becomes HttpFailed here, yet the code that follows redirects goes by mStatusCode and
// mLocation. A missing Location is passed on as an empty one, which it refuses.
void HttpClient::SetAsideRedirect(const Poco::Net::HTTPResponse& response) {
  mLocation = response.get("Location", "");
  mResponseOk = false;
  AbandonBody();
}

// -1 stands for an unknown length: no progress is computed, and IsBodyFinished has to look for the
// end of the stream.
void HttpClient::SetContentLength(int64_t length, const std::string& target) {
  mContentLength = length;
  if (mContentLength == -1)
    CLog::Instance()->Log(kWeb, CLog::Warning, "ContentLength not found in response of request ", UrlForLog(target));
}

void HttpClient::ApplyRangeNotSatisfiable(const Poco::Net::HTTPResponse& response) {
  // A missing header throws Poco::NotFoundException: a connection failure.
  const std::string& range = response.get("Content-Range");
  const RangeTotal total = ContentRangeTotal(range);
  if (total.mKind == RangeTotal::Absent) return;
  if (total.mKind == RangeTotal::Unreadable) {
    CLog::Instance()->Log(kWeb, CLog::Error, "Bad response header: Content-Range: ", LogText(range));
    mResult = HttpFailed;
    return;
  }
  // With a total of 1000, a start at 1000 leaves 0: nothing is missing, the answer is accepted and
  // HasBytesToRead reports HttpComplete at once. A start at 400 leaves 600 and one at 1200 leaves
  // -200; both stay refused.
  mContentLength = static_cast<int64_t>(total.mTotal) - mStartPosition;
  mResponseOk = mContentLength == 0;
}

void HttpClient::ApplyWholeBody() {
  CLog::Instance()->Log(kWeb, CLog::Info, "Range ignored by the server, the whole body follows",
                        LogVar("mStartPosition", mStartPosition.load()));
  // The bytes now count from the file's start. With 400 bytes held and a body of 1000, keeping the
  // 400 would make UpdateProgress work with a total of 1400.
  mStartPosition = 0;
  mPosition = 0;
}

void HttpClient::RejectContentRange(const Poco::Net::HTTPResponse& response) {
  // The body is not drained: it may be the whole file, and it is of no use.
  CLog::Instance()->Log(kWeb, CLog::Error,
                        "Bad response header: Content-Range: ", LogText(response.get("Content-Range")),
                        LogVar("mStartPosition", mStartPosition.load()));
  mResponseOk = false;
  AbandonBody();
}

void HttpClient::LogRejectedResponse(const Poco::Net::HTTPResponse& response, const std::string& target) {
  std::ostringstream body;
  if (!CopyBodyUpTo(body, kMaxRejectedBodyKept)) {
    AbandonBody();
    CLog::Instance()->Log(kWeb, CLog::Warning, "Rejected response longer than ", kMaxRejectedBodyKept,
                          " bytes, the rest of it not read");
  }
  // Set after the copy, because HasBytesToRead sets HttpComplete when the error body was read to
  // its end.
  mResult = HttpFailed;
  CLog::Instance()->Log(kWeb, CLog::Error, "Request ", UrlForLog(target),
                        " failed, response: ", LogText(HeadText(response)), LogText(body.str(), kMaxRejectedBodyKept));
}

void HttpClient::ApplyContentDisposition(const Poco::Net::HTTPResponse& response) {
  if (!response.has("Content-Disposition")) return;
  const std::optional<std::string> extension = DispositionExtension(response.get("Content-Disposition"));
  if (!extension) return;
  // The name given by the server replaces the extension taken from the address. The flag keeps the
  // code that follows redirects from putting the first address's extension back.
  mExtension = *extension;
  mNamedByDisposition = true;
}

// Call only with a known length. mPosition counts from the file's start: resumed at 400 with 600
// to come, position 700 gives 700/1000, or 0.7.
void HttpClient::UpdateProgress() {
  const int64_t total = mStartPosition + mContentLength;
  // Nothing to fetch and nothing before it: an empty body is complete, not 0/0.
  mReadProgress = total > 0 ? static_cast<double>(mPosition) / static_cast<double>(total) : 1.0;
}

// HttpConnectionFailed is kept apart from AbandonBody's HttpFailed because it makes the caller try
// the next proxy way, while HttpFailed does not.
void HttpClient::FailConnection() {
  mResponseStream = nullptr;
  mBlocks->Forget();
  mResponseOk = false;
  CloseConnection();
  mResult = HttpConnectionFailed;
  EndExchange();
}

// Leaves the connection open, so a body read to its end lets the next request reuse it. It may run
// twice for one exchange: ReadBytes calls it at the end of a body and HasBytesToRead does so
// again.
void HttpClient::EndExchange() {
  mWatchdog->Disarm();
  mStopper->EndExchange();
}

// Closes instead of reading the rest, since leftover bytes would be taken for the next answer.
// mResponseOk is left to the callers.
void HttpClient::AbandonBody() {
  MORVANE_CHECK_OWNER_THREAD(mDriver);
  mResponseStream = nullptr;
  mBlocks->Forget();
  CloseConnection();
  mResult = HttpFailed;
  EndExchange();
}

// Runs on the watchdog's thread, so it touches neither mResult nor the stream. Break shuts the
// socket down, which ends a blocked read, and the driving thread finds IsStopped in
// HasBytesToRead.
void HttpClient::OnBreach(TransferBreach breach, uint64_t exchange) {
  // A late breach of an exchange already over touches nothing.
  if (!mStopper->Break(exchange)) return;
  try {
    CLog* log = CLog::Instance();
    if (breach == TransferBreach::TimeLimit) {
      log->Log(kWeb, CLog::Warning, "Time limit of ", Seconds(mLimits.mTimeLimit), " s reached, connection closed");
    } else {
      log->Log(kWeb, CLog::Warning, "Transfer slower than ", mLimits.mLowSpeedBytesPerSecond, " bytes/s for ",
               Seconds(mLimits.mLowSpeedTime), " s, connection closed");
    }
  } catch (const std::exception&) {
    // The connection is shut down all the same.
  }
}

// The session object remains, and OpenSession may keep it; its next request then connects anew.
void HttpClient::CloseConnection() {
  mStopper->Forget();
  try {
    mSession->socket().close();
  } catch (const std::exception&) {
    // Already closed or never opened.
  }
}

std::string HttpClient::CountersDump() const {
  std::ostringstream dump;
  dump << LogVar("mNbBytes", mNbBytes) << LogVar("mContentLength", mContentLength.load())
       << LogVar("mPosition", mPosition.load()) << LogVar("mStartPosition", mStartPosition.load());
  return dump.str();
}

bool HttpClient::HasBytesToRead() {
  MORVANE_CHECK_OWNER_THREAD(mDriver);
  CLog* log = CLog::Instance();
  if (!mResponseStream) {
    log->Log(kDownload, CLog::Error, "HttpClient::HasBytesToRead no input stream");
    return false;
  }
  // Read once, so that the end-of-body test and the test below judge by the same value. A body of
  // known length that has fully arrived counts as complete even when a stop came meanwhile.
  const bool stopped = mStopper->IsStopped();
  if (IsBodyFinished(stopped)) {
    if (log->IsEnabled(kDownload, CLog::Info))
      log->Log(kDownload, CLog::Info, "HttpClient::HasBytesToRead: Complete", CountersDump());
    mResult = HttpComplete;
    mResponseStream = nullptr;
    mBlocks->Forget();
    EndExchange();
    return false;
  }
  if (!stopped && mResponseStream->good() && !mBlocks->IsBroken()) return true;

  mResponseStream = nullptr;
  mBlocks->Forget();
  CloseConnection();
  EndExchange();
  // Started at 400 with 600 announced, a break at position 700 is short of 1000 and gives
  // HttpInterrupted. With an unknown length nothing shows how much is missing, so the result is
  // HttpFailed.
  const bool pastEnd = mContentLength == -1 || mPosition >= mStartPosition + mContentLength;
  mResult = pastEnd ? HttpFailed : HttpInterrupted;
  if (log->IsEnabled(kDownload, CLog::Warning))
    log->Log(kDownload, CLog::Warning, "HttpClient::HasBytesToRead: Error", CountersDump(),
             LogVar("mResult", static_cast<int>(mResult)));
  return false;
}

bool HttpClient::IsBodyFinished(bool stopped) {
  // Both numbers concern this answer alone, so the start position is not added: a part of 600
  // bytes is finished at 600 received, wherever it began.
  if (mContentLength != -1) return mNbBytes >= mContentLength;
  // A connection shut down by a stop ends like a body; it is not one.
  if (stopped) return false;
  // Looking ahead tells a body that ends exactly here from one that goes on.
  if (mResponseStream->good()) mResponseStream->peek();
  return mResponseStream->eof();
}

// Unlike HasBytesToRead it leaves mResult and the connection alone. It may wait for data, and
// false covers an end, a break and a stop alike; HasBytesToRead tells them apart.
bool HttpClient::HasMoreBody() {
  MORVANE_CHECK_OWNER_THREAD(mDriver);
  if (!mResponseStream || mStopper->IsStopped() || !mResponseStream->good()) return false;
  if (mBlocks->IsActive()) return mBlocks->HasMore(*mBodyReader);
  return mResponseStream->peek() != std::char_traits<char>::eof();
}

// False means that more than maxBytes came, with the body still open for the caller to deal with.
// A body of exactly maxBytes gives true, as its end is checked before the count. True also follows
// a broken body, so mResult has to be looked at.
bool HttpClient::CopyBodyUpTo(std::ostream& out, int64_t maxBytes) {
  MORVANE_CHECK_OWNER_THREAD(mDriver);
  int64_t copied = 0;
  while (HasBytesToRead()) {
    if (copied >= maxBytes) return false;
    copied += std::max<int64_t>(0, ReadBytes(out, maxBytes - copied));
  }
  return true;
}

int64_t HttpClient::ReadBytes(std::ostream& out, int64_t maxCount) {
  MORVANE_CHECK_OWNER_THREAD(mDriver);
  if (!mResponseStream) return 0;
  const auto wanted = static_cast<std::streamsize>(std::clamp<int64_t>(maxCount, 0, kBufferSize));
  // A request for nothing is not the end of the body: returning here keeps the exchange under its
  // limits.
  if (wanted == 0) return 0;
  // A short read leaves the stream at its end or broken; HasBytesToRead tells which.
  int64_t count = 0;
  if (mBlocks->IsActive()) {
    count = mBlocks->Read(*mBodyReader, mBuffer, wanted);
  } else {
    mResponseStream->read(mBuffer, wanted);
    count = mResponseStream->gcount();
  }
  if (count <= 0) {
    // The body ended or broke: no limit watches it any more, even when the
    // caller stops reading here.
    EndExchange();
    return count;
  }
  out.write(mBuffer, count);
  // The place in the output, not the bytes of this exchange: for a resume at 400 the output must
  // already stand at 400, and after 300 more bytes this is 700 while mNbBytes is 300.
  mPosition = static_cast<int64_t>(out.tellp());
  if (mContentLength != -1) UpdateProgress();
  mNbBytes += count;
  return count;
}

}  // namespace Morvane::UpdateManager
