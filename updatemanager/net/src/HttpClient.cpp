#include "net/HttpClient.h"

#include <algorithm>
#include <istream>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/Net.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include "CLog.h"
#include "net/UrlForLog.h"

namespace Morvane::UpdateManager {

namespace {

const char* const kWeb = "web";
const char* const kDownload = "download";

// Starts the system's socket library once per process (WSAStartup on
// Windows, which the static network library never calls by itself).
void StartNetworkOnce() {
  static const bool started = (Poco::Net::initializeNetwork(), true);
  (void)started;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && Poco::icompare(text, 0, prefix.size(), prefix) == 0;
}

// Status line, header lines and the empty line, as they came.
std::string HeadText(const Poco::Net::HTTPResponse& response) {
  std::ostringstream text;
  response.write(text);
  return text.str();
}

// Query bytes that cannot stand in a request line (blank, controls, non-ASCII)
// are escaped; everything else is sent as the address gives it.
std::string EscapeQuery(const std::string& query) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  for (const char c : query) {
    const auto byte = static_cast<unsigned char>(c);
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

std::string Decoded(const std::string& text) {
  std::string decoded;
  Poco::URI::decode(text, decoded);
  return decoded;
}

// Extension of a file name, dot included: from its last '.' on; empty when
// it has none or is "." or "..".
std::string FileExtension(const std::string& fileName) {
  if (fileName == "." || fileName == "..") return {};
  const size_t dot = fileName.rfind('.');
  return dot == std::string::npos ? std::string() : fileName.substr(dot);
}

// Characters escaped within a path segment besides those a URI cannot hold:
// the delimiters that would end the segment or the path, and ";" and ",".
const char* const kSegmentReserved = "/?#;,";

// The path of `url` (which has a scheme) as written there, still escaped; the
// parsed URI keeps only the decoded path, where an escaped '/' is lost.
std::string RawPath(const std::string& url) {
  const size_t start = url.find_first_of("/?#", url.find("://") + 3);
  if (start == std::string::npos) return {};
  return url.substr(start, url.find_first_of("?#", start) - start);
}

// Each segment of `rawPath` decoded and percent-encoded once (upper-case
// digits): an escaped delimiter stays escaped and so keeps its segment.
std::string EncodedPath(const std::string& rawPath) {
  std::string path;
  for (size_t start = 0;;) {
    const size_t slash = rawPath.find('/', start);
    Poco::URI::encode(Decoded(rawPath.substr(start, slash - start)), kSegmentReserved, path);
    if (slash == std::string::npos) return path;
    path += '/';
    start = slash + 1;
  }
}

// The request target for the `rawPath` and `query` of an address: the path
// encoded segment by segment, "/" when empty, then "?" and the query when
// there is one.
std::string RequestTarget(const std::string& rawPath, const std::string& query) {
  std::string target = rawPath.empty() ? "/" : EncodedPath(rawPath);
  if (!query.empty()) target += "?" + EscapeQuery(query);
  return target;
}

// First byte of a "bytes FIRST-LAST/TOTAL" Content-Range value; -1 when it
// names none (an unsatisfied range, another unit, no number).
int64_t ContentRangeStart(const std::string& value) {
  const std::string unit = "bytes ";
  if (!StartsWithNoCase(value, unit)) return -1;
  const size_t first = value.find_first_not_of(' ', unit.size());
  const size_t dash = value.find('-', unit.size());
  if (first == std::string::npos || dash == std::string::npos || dash <= first) return -1;
  const std::string digits = value.substr(first, dash - first);
  if (digits.find_first_not_of("0123456789") != std::string::npos) return -1;
  try {
    return std::stoll(digits);
  } catch (const std::out_of_range&) {
    return -1;
  }
}

// A session whose connection the client can shut down from another thread
// and whose body bytes the watchdog counts.
template <class Base>
class WatchedSession : public Base, public SessionBodyReader {
 public:
  template <class... Args>
  WatchedSession(ConnectionStopper& stopper, TransferWatchdog& watchdog, Args&&... args)
      : Base(std::forward<Args>(args)...), mStopper(stopper), mWatchdog(watchdog) {}

  int ReadBody(char* buffer, std::streamsize length) override { return read(buffer, length); }

 protected:
  void connect(const Poco::Net::SocketAddress& address) override {
    ThrowIfStopped();
    Base::connect(address);
    mStopper.Register(static_cast<Platform::SocketHandle>(this->socket().impl()->sockfd()));
  }

  int read(char* buffer, std::streamsize length) override {
    // Bytes already buffered must not outlive a stop either.
    ThrowIfStopped();
    const int count = Base::read(buffer, length);
    if (count > 0) mWatchdog.CountBytes(count);
    return count;
  }

 private:
  void ThrowIfStopped() const {
    if (mStopper.IsStopped()) throw Poco::Net::ConnectionAbortedException("transfer stopped");
  }

  ConnectionStopper& mStopper;
  TransferWatchdog& mWatchdog;
};

using PlainSession = WatchedSession<Poco::Net::HTTPClientSession>;
using SecureSession = WatchedSession<Poco::Net::HTTPSClientSession>;

std::string Seconds(const Poco::Timespan& span) {
  std::ostringstream text;
  text << static_cast<double>(span.totalMicroseconds()) / 1e6;
  return text.str();
}

}  // namespace

HttpClient::HttpClient() {
  StartNetworkOnce();
  auto session = std::make_unique<PlainSession>(mStopper, mWatchdog, "", 0);
  mBodyReader = session.get();
  mSession = std::move(session);
  mSession->setTimeout(mTimeout, mTimeout, mTimeout);
}

HttpClient::~HttpClient() = default;

void HttpClient::SetTimeout(const Poco::Timespan& timeout) {
  mTimeout = timeout;
  mSession->setTimeout(mTimeout, mTimeout, mTimeout);
}

void HttpClient::SendRequest(const std::string& url, const std::map<std::string, std::string>& headers) {
  mResult = HttpNone;
  mReadProgress = 0.0;
  mNbBytes = 0;
  ForgetBlocks();
  mStatusCode = 0;
  mLocation.clear();
  mNamedByDisposition = false;

  const bool secure = StartsWithNoCase(url, "https://");
  const bool plain = StartsWithNoCase(url, "http://");
  const std::string address = secure || plain ? url : "http://" + url;
  const Poco::URI uri(address);

  std::vector<std::string> segments;
  uri.getPathSegments(segments);
  mExtension = segments.empty() ? std::string() : FileExtension(segments.back());

  CLog* log = CLog::Instance();
  mStopper.BeginExchange();
  mWatchdog.Arm(mLimits);
  try {
    UseSessionFor(secure, uri.getHost(), uri.getPort());
    // The session closes the previous connection before it opens the next.
    mStopper.Forget();

    const std::string target = RequestTarget(RawPath(address), uri.getRawQuery());
    log->Log(kWeb, CLog::Info, "Request URI: ", UrlForLog(target));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, target, Poco::Net::HTTPMessage::HTTP_1_1);

    const std::string& userInfo = uri.getUserInfo();
    if (!userInfo.empty()) {
      const size_t colon = userInfo.find(':');
      const std::string user = Decoded(userInfo.substr(0, colon));
      const std::string password = colon == std::string::npos ? std::string() : Decoded(userInfo.substr(colon + 1));
      log->Log(kWeb, CLog::Debug, "Authenticate with ", user);
      Poco::Net::HTTPBasicCredentials(user, password).authenticate(request);
    }
    for (const auto& [name, value] : headers) request.set(name, value);
    if (mStartPosition >= 1) request.set("Range", "bytes=" + std::to_string(mStartPosition.load()) + "-");

    mSession->sendRequest(request);
    Poco::Net::HTTPResponse response;
    mResponseStream = &mSession->receiveResponse(response);
    if (mResponseStream->fail()) {
      FailConnection();
      log->Log(kWeb, CLog::Error, "Connection failed.");
      return;
    }
    if (log->IsEnabled(kWeb, CLog::Debug)) log->Log(kWeb, CLog::Debug, "Response Header: ", HeadText(response));
    // A body of announced length (the session reads exactly that much for
    // it) is received in large blocks; others go through the session's stream.
    if (!response.getChunkedTransferEncoding() && response.hasContentLength() && response.getContentLength64() >= 0)
      mBodyLeft = response.getContentLength64();

    const int status = response.getStatus();
    mStatusCode = status;
    if (IsRedirectStatus(status)) {
      SetAsideRedirect(response);
      return;
    }
    ReadContentLength(response, target);
    mResponseOk = status == 200 || status == 201 || status == 202 || status == 206;
    if (status == Poco::Net::HTTPResponse::HTTP_OK && mStartPosition >= 1) ApplyWholeBody();
    if (status == Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT && !IsRangeAsRequested(response)) {
      RejectContentRange(response);
      return;
    }
    if (status == Poco::Net::HTTPResponse::HTTP_REQUESTED_RANGE_NOT_SATISFIABLE) ApplyRangeNotSatisfiable(response);
    if (!mResponseOk) LogRejectedResponse(response, target);
    ApplyContentDisposition(response);
    if (mContentLength != -1) UpdateProgress();
  } catch (const std::exception& error) {
    log->Log(kWeb, CLog::Error, "Error connecting to ", UrlForLog(url), ": ", error.what());
    FailConnection();
  }
}

bool HttpClient::IsRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void HttpClient::SetAsideRedirect(const Poco::Net::HTTPResponse& response) {
  mLocation = response.get("Location", "");
  mResponseOk = false;
  AbandonBody();
}

bool HttpClient::IsSessionProxy() const {
  const Poco::Net::HTTPClientSession::ProxyConfig& config = mSession->getProxyConfig();
  if (!mProxy) return config.host.empty();
  return config.host == mProxy->mHost && config.port == mProxy->mPort && config.username == mProxy->mUser &&
         config.password == mProxy->mPassword;
}

void HttpClient::UseSessionFor(bool secure, const std::string& host, uint16_t port) {
  if (mSession->secure() == secure && mSession->getHost() == host && mSession->getPort() == port && IsSessionProxy())
    return;
  mStopper.Forget();
  if (secure) {
    auto session = std::make_unique<SecureSession>(mStopper, mWatchdog, host, port,
                                                   Poco::Net::SSLManager::instance().defaultClientContext());
    mBodyReader = session.get();
    mSession = std::move(session);
  } else {
    auto session = std::make_unique<PlainSession>(mStopper, mWatchdog, host, port);
    mBodyReader = session.get();
    mSession = std::move(session);
  }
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

void HttpClient::ReadContentLength(const Poco::Net::HTTPResponse& response, const std::string& target) {
  // Missing or empty gives -1; a value that is not a number throws.
  const int64_t length = response.getContentLength64();
  // A negative length is a malformed head, not an unknown one.
  if (length < 0 && !response.get("Content-Length", "").empty())
    throw Poco::Net::MessageException("Bad Content-Length", response.get("Content-Length"));
  mContentLength = length;
  if (mContentLength == -1)
    CLog::Instance()->Log(kWeb, CLog::Warning, "ContentLength not found in response of request ", UrlForLog(target));
}

void HttpClient::ApplyRangeNotSatisfiable(const Poco::Net::HTTPResponse& response) {
  // A missing header throws Poco::NotFoundException: a connection failure.
  const std::string& range = response.get("Content-Range");
  const size_t slash = range.rfind('/');
  if (slash == std::string::npos) return;
  try {
    const uint64_t total = std::stoull(range.substr(slash + 1));
    mContentLength = static_cast<int64_t>(total) - mStartPosition;
    mResponseOk = mContentLength == 0;
  } catch (const std::logic_error&) {
    CLog::Instance()->Log(kWeb, CLog::Error, "Bad response header: Content-Range: ", range);
    mResult = HttpFailed;
  }
}

void HttpClient::ApplyWholeBody() {
  CLog::Instance()->Log(kWeb, CLog::Info, "Range ignored by the server, the whole body follows",
                        LogVar("mStartPosition", mStartPosition.load()));
  mStartPosition = 0;
  mPosition = 0;
}

bool HttpClient::IsRangeAsRequested(const Poco::Net::HTTPResponse& response) const {
  // Without the header nothing says where the part starts; it is taken as asked.
  if (!response.has("Content-Range")) return true;
  return ContentRangeStart(response.get("Content-Range")) == mStartPosition;
}

void HttpClient::RejectContentRange(const Poco::Net::HTTPResponse& response) {
  // The body is not drained: it may be the whole file, and it is of no use.
  CLog::Instance()->Log(kWeb, CLog::Error, "Bad response header: Content-Range: ", response.get("Content-Range"),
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
  mResult = HttpFailed;
  CLog::Instance()->Log(kWeb, CLog::Error, "Request ", UrlForLog(target), " failed,\n  response:\n", HeadText(response),
                        body.str());
}

void HttpClient::ApplyContentDisposition(const Poco::Net::HTTPResponse& response) {
  if (!response.has("Content-Disposition")) return;
  const std::string& value = response.get("Content-Disposition");
  const std::string key = "filename=";
  size_t start = 0;
  while (start <= value.size()) {
    size_t end = value.find_first_of("; ", start);
    if (end == std::string::npos) end = value.size();
    const std::string piece = value.substr(start, end - start);
    if (piece.compare(0, key.size(), key) == 0) {
      std::string name = piece.substr(key.size());
      const size_t first = name.find_first_not_of('"');
      name = first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of('"') - first + 1);
      const size_t dot = name.rfind('.');
      if (dot != std::string::npos) {
        mExtension = name.substr(dot);
        mNamedByDisposition = true;
      }
      return;
    }
    start = end + 1;
  }
}

void HttpClient::UpdateProgress() {
  const int64_t total = mStartPosition + mContentLength;
  // Nothing to fetch and nothing before it: an empty body is complete, not 0/0.
  mReadProgress = total > 0 ? static_cast<double>(mPosition) / static_cast<double>(total) : 1.0;
}

void HttpClient::FailConnection() {
  mResponseStream = nullptr;
  ForgetBlocks();
  mResponseOk = false;
  CloseConnection();
  mResult = HttpConnectionFailed;
  mWatchdog.Disarm();
}

void HttpClient::AbandonBody() {
  mResponseStream = nullptr;
  ForgetBlocks();
  CloseConnection();
  mResult = HttpFailed;
  mWatchdog.Disarm();
}

void HttpClient::OnBreach(TransferBreach breach) {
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
  mStopper.Break();
}

void HttpClient::CloseConnection() {
  mStopper.Forget();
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
  CLog* log = CLog::Instance();
  if (!mResponseStream) {
    log->Log(kDownload, CLog::Error, "HttpClient::HasBytesToRead no input stream");
    return false;
  }
  const bool stopped = mStopper.IsStopped();
  if (IsBodyFinished(stopped)) {
    if (log->IsEnabled(kDownload, CLog::Info))
      log->Log(kDownload, CLog::Info, "HttpClient::HasBytesToRead: Complete", CountersDump());
    mResult = HttpComplete;
    mResponseStream = nullptr;
    ForgetBlocks();
    mWatchdog.Disarm();
    return false;
  }
  if (!stopped && mResponseStream->good() && !mBodyBroken) return true;

  mResponseStream = nullptr;
  ForgetBlocks();
  CloseConnection();
  mWatchdog.Disarm();
  const bool pastEnd = mContentLength == -1 || mPosition >= mStartPosition + mContentLength;
  mResult = pastEnd ? HttpFailed : HttpInterrupted;
  if (log->IsEnabled(kDownload, CLog::Warning))
    log->Log(kDownload, CLog::Warning, "HttpClient::HasBytesToRead: Error", CountersDump(),
             LogVar("mResult", static_cast<int>(mResult)));
  return false;
}

bool HttpClient::IsBodyFinished(bool stopped) {
  if (mContentLength != -1) return mNbBytes >= mContentLength;
  // A connection shut down by a stop ends like a body; it is not one.
  if (stopped) return false;
  // Looking ahead tells a body that ends exactly here from one that goes on.
  if (mResponseStream->good()) mResponseStream->peek();
  return mResponseStream->eof();
}

bool HttpClient::HasMoreBody() {
  if (!mResponseStream || mStopper.IsStopped() || !mResponseStream->good()) return false;
  if (IsReadingBlocks()) return mBlockBegin < mBlockEnd || (!mBodyBroken && ReceiveBlock());
  return mResponseStream->peek() != std::char_traits<char>::eof();
}

bool HttpClient::CopyBodyUpTo(std::ostream& out, int64_t maxBytes) {
  int64_t copied = 0;
  while (HasBytesToRead()) {
    if (copied >= maxBytes) return false;
    copied += std::max<int64_t>(0, ReadBytes(out, maxBytes - copied));
  }
  return true;
}

int64_t HttpClient::ReadBytes(std::ostream& out, int64_t maxCount) {
  if (!mResponseStream) return 0;
  const auto wanted = static_cast<std::streamsize>(std::clamp<int64_t>(maxCount, 0, kBufferSize));
  if (wanted == 0) return 0;
  // A short read leaves the stream at its end or broken; HasBytesToRead tells which.
  int64_t count = 0;
  if (IsReadingBlocks()) {
    count = ReadFromBlocks(mBuffer, wanted);
  } else {
    mResponseStream->read(mBuffer, wanted);
    count = mResponseStream->gcount();
  }
  if (count <= 0) return count;
  out.write(mBuffer, count);
  mPosition = static_cast<int64_t>(out.tellp());
  if (mContentLength != -1) UpdateProgress();
  mNbBytes += count;
  return count;
}

std::streamsize HttpClient::ReadFromBlocks(char* buffer, std::streamsize wanted) {
  std::streamsize copied = 0;
  while (copied < wanted) {
    if (mBlockBegin == mBlockEnd && (mBodyBroken || !ReceiveBlock())) break;
    const auto count =
        std::min<std::streamsize>(wanted - copied, static_cast<std::streamsize>(mBlockEnd - mBlockBegin));
    std::copy_n(mBlock.data() + mBlockBegin, count, buffer + copied);
    mBlockBegin += static_cast<size_t>(count);
    copied += count;
  }
  return copied;
}

bool HttpClient::ReceiveBlock() {
  // Past the announced end, as a stream at its end: no longer good.
  if (mBodyLeft <= 0) {
    mBodyBroken = true;
    return false;
  }
  if (mBlock.empty()) mBlock.resize(kReceiveBlockSize);
  const auto length = static_cast<std::streamsize>(std::min<int64_t>(mBodyLeft, kReceiveBlockSize));
  int received = 0;
  try {
    received = mBodyReader->ReadBody(mBlock.data(), length);
  } catch (const std::exception&) {
    // A timeout, a reset or a stop: the body broke here, as a stream read would.
    received = 0;
  }
  if (received <= 0) {
    mBodyBroken = true;
    return false;
  }
  mBlockBegin = 0;
  mBlockEnd = static_cast<size_t>(received);
  mBodyLeft -= received;
  return true;
}

void HttpClient::ForgetBlocks() {
  mBodyLeft = -1;
  mBodyBroken = false;
  mBlockBegin = mBlockEnd = 0;
}

}  // namespace Morvane::UpdateManager
