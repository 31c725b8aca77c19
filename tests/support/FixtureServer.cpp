/*
 * Answers HTTP or HTTPS requests on the loopback address with scripted responses. The accept
 * thread starts a thread per connection, which reads a request head, records it, takes a script
 * for its target, applies Range to that copy and sends the result, then closes or waits for the
 * next head. Scripts, recorded requests and the list of threads are shared under mMutex, which is
 * not held while sockets are read or written. The waiting loops poll in short steps and look at
 * mStop, which lets the destructor join the threads.
 */
#include "FixtureServer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/Net.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/NumberParser.h>
#include <Poco/String.h>

namespace Morvane::Test {

namespace {

// Socket polls wait 50 ms at most, so that the loops see mStop soon after the destructor sets it.
const Poco::Timespan kPollInterval(0, 50 * 1000);
// Checked before a read, so the pending text can pass this limit by one buffer before the
// connection is dropped.
const size_t kMaxHead = 64 * 1024;

// Parsed "bytes=N-" or "bytes=N-M"; false for anything else.
bool ParseRange(const std::string& value, uint64_t& first, uint64_t& last, bool& open) {
  const std::string prefix = "bytes=";
  if (value.compare(0, prefix.size(), prefix) != 0) return false;
  const size_t dash = value.find('-', prefix.size());
  if (dash == std::string::npos) return false;
  // A suffix range such as "bytes=-500" has no first number and fails here, so ApplyRange leaves
  // the full 200 answer.
  if (!Poco::NumberParser::tryParseUnsigned64(value.substr(prefix.size(), dash - prefix.size()), first)) return false;
  const std::string end = value.substr(dash + 1);
  open = end.empty();
  return open || (Poco::NumberParser::tryParseUnsigned64(end, last) && last >= first);
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// The first header called `name` (any case); end() when absent.
Headers::const_iterator FindHeader(const Headers& headers, const std::string& name) {
  return std::find_if(headers.begin(), headers.end(),
                      [&](const auto& header) { return Poco::icompare(header.first, name) == 0; });
}

bool HasScriptedHeader(const FixtureResponse& response, const std::string& name) {
  return FindHeader(response.mHeaders, name) != response.mHeaders.end();
}

// Applies Range to the script: status, Content-Range and the body slice.
void ApplyRange(const RecordedRequest& request, FixtureResponse& response) {
  uint64_t first = 0;
  uint64_t last = 0;
  bool open = true;
  if (!response.mHonourRange || response.mStatus != 200 || !ParseRange(request.Header("Range"), first, last, open))
    return;
  const uint64_t size = response.mBody.size();
  // This also catches an empty body, for which size - 1 below would wrap around.
  if (first >= size) {
    response.mStatus = 416;
    if (!HasScriptedHeader(response, "Content-Range"))
      response.mHeaders.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    response.mBody.clear();
    return;
  }
  // For a body of 10 bytes, "bytes=4-" and "bytes=4-99" both end at 9 and give "bytes 4-9/10" with
  // six bytes.
  if (open || last >= size) last = size - 1;
  response.mStatus = 206;
  if (!HasScriptedHeader(response, "Content-Range"))
    response.mHeaders.emplace_back(
        "Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
  response.mBody = response.mBody.substr(first, last - first + 1);
}

std::string Chunked(const std::string& body) {
  std::string wire;
  // The whole body goes as one chunk: "hello" becomes "5\r\nhello\r\n0\r\n\r\n". An empty body
  // must skip this, since a chunk of size zero already ends the message.
  if (!body.empty()) {
    char size[32];
    std::snprintf(size, sizeof(size), "%zX\r\n", body.size());
    wire = size + body + "\r\n";
  }
  return wire + "0\r\n\r\n";
}

std::string HeadOf(const FixtureResponse& response, bool closing) {
  // A raw head gets no "Connection: close" added, even when the server is going to close the
  // connection.
  if (!response.mRawHead.empty()) return response.mRawHead;
  const std::string reason =
      Poco::Net::HTTPResponse::getReasonForStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(response.mStatus));
  std::string head = "HTTP/1.1 " + std::to_string(response.mStatus) + " " + reason + "\r\n";
  if (response.mChunked) {
    head += "Transfer-Encoding: chunked\r\n";
  } else if (response.mContentLength && !HasScriptedHeader(response, "Content-Length")) {
    head += "Content-Length: " + std::to_string(response.mBody.size()) + "\r\n";
  }
  for (const auto& [name, value] : response.mHeaders) head += name + ": " + value + "\r\n";
  if (closing) head += "Connection: close\r\n";
  return head + "\r\n";
}

}  // namespace

std::string RecordedRequest::Header(const std::string& name) const {
  const auto header = FindHeader(mHeaders, name);
  return header == mHeaders.end() ? std::string() : header->second;
}

bool RecordedRequest::HasHeader(const std::string& name) const { return FindHeader(mHeaders, name) != mHeaders.end(); }

FixtureServer::FixtureServer() { Start(); }

// The context has to be set before Start, because connection threads read it without a lock.
FixtureServer::FixtureServer(const std::string& certificateFile, const std::string& keyFile)
    : mContext(new Poco::Net::Context(Poco::Net::Context::SERVER_USE, keyFile, certificateFile, "",
                                      Poco::Net::Context::VERIFY_NONE, 9, false, "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH")) {
  Start();
}

void FixtureServer::Start() {
  Poco::Net::initializeNetwork();  // WSAStartup on Windows; counted, so harmless again
  // Port 0 lets the system pick a free port, which is then read back so that the URLs can name it.
  mListener = std::make_unique<Poco::Net::ServerSocket>(Poco::Net::SocketAddress("127.0.0.1", 0), 64);
  mPort = mListener->address().port();
  mAcceptThread = std::thread([this] { AcceptLoop(); });
}

FixtureServer::~FixtureServer() {
  // The order matters: once the accept thread is joined, no connection thread can be added. The
  // list is then swapped out under the lock but joined outside it, because a connection thread may
  // still need mMutex to record a request or fetch its script.
  mStop = true;
  mAcceptThread.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    threads.swap(mConnectionThreads);
  }
  for (auto& thread : threads) thread.join();
}

std::string FixtureServer::BaseUrl() const {
  return std::string(mContext ? "https" : "http") + "://127.0.0.1:" + std::to_string(mPort);
}

void FixtureServer::Serve(const std::string& target, const FixtureResponse& response) {
  std::lock_guard<std::mutex> lock(mMutex);
  mLasting[target] = response;
}

void FixtureServer::ServeOnce(const std::string& target, const FixtureResponse& response) {
  std::lock_guard<std::mutex> lock(mMutex);
  mOnce[target].push_back(response);
}

std::vector<RecordedRequest> FixtureServer::Requests() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mRequests;
}

FixtureResponse FixtureServer::ScriptFor(const std::string& target) {
  std::lock_guard<std::mutex> lock(mMutex);
  // The exact target is tried in full before "*", so a lasting answer for the target hides even a
  // ServeOnce answer for "*".
  for (const std::string& key : {target, std::string("*")}) {
    auto once = mOnce.find(key);
    if (once != mOnce.end() && !once->second.empty()) {
      FixtureResponse response = once->second.front();
      once->second.pop_front();
      return response;
    }
    auto lasting = mLasting.find(key);
    if (lasting != mLasting.end()) return lasting->second;
  }
  FixtureResponse notFound;
  notFound.mStatus = 404;
  notFound.mBody = "no script for " + target;
  return notFound;
}

void FixtureServer::AcceptLoop() {
  while (!mStop) {
    try {
      if (!mListener->poll(kPollInterval, Poco::Net::Socket::SELECT_READ)) continue;
      Poco::Net::StreamSocket socket = mListener->acceptConnection();
      // Counted before the connection's thread starts the TLS handshake, so refused handshakes are
      // included.
      ++mConnections;
      std::lock_guard<std::mutex> lock(mMutex);
      mConnectionThreads.emplace_back([this, socket] { HandleConnection(socket); });
    } catch (const std::exception&) {
      // A failed accept ends nothing but that connection.
    }
  }
}

void FixtureServer::Stall(Poco::Net::StreamSocket& socket) {
  char scrap[512];
  // Incoming bytes are read and dropped, because a read that returns 0 is how the peer's close is
  // noticed.
  while (!mStop) {
    try {
      if (socket.poll(kPollInterval, Poco::Net::Socket::SELECT_READ) && socket.receiveBytes(scrap, sizeof(scrap)) <= 0)
        return;
    } catch (const std::exception&) {
      return;
    }
  }
}

bool FixtureServer::Pause(Poco::Net::StreamSocket& socket, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  char scrap[512];
  while (!mStop) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    // Takes the shorter of the time left and the poll interval, so 120 ms is waited as about 50,
    // 50 and 20. The end time is fixed, so bytes arriving from the client do not lengthen the
    // pause.
    const Poco::Timespan wait(std::min<Poco::Timespan::TimeDiff>(left.count(), kPollInterval.totalMicroseconds()));
    try {
      if (socket.poll(wait, Poco::Net::Socket::SELECT_READ) && socket.receiveBytes(scrap, sizeof(scrap)) <= 0)
        return false;
    } catch (const std::exception&) {
      return false;
    }
  }
  return false;
}

bool FixtureServer::Trickle(Poco::Net::StreamSocket& socket, const std::string& body, int intervalMs) {
  for (const char byte : body) {
    // The pause comes before the byte, so five bytes at 100 ms take about half a second, and a
    // client that leaves is noticed between bytes.
    if (!Pause(socket, intervalMs)) return false;
    if (socket.sendBytes(&byte, 1) <= 0) return false;
  }
  return true;
}

bool FixtureServer::SendAll(Poco::Net::StreamSocket& socket, const std::string& data) {
  // Short send waits, so that a client that stopped reading (or a peer whose
  // reset the socket layer reports late) cannot hold the server when it stops.
  socket.setSendTimeout(kPollInterval);
  size_t sent = 0;
  while (sent < data.size()) {
    if (mStop) return false;
    try {
      const int n = socket.sendBytes(data.data() + sent, static_cast<int>(data.size() - sent));
      if (n <= 0) return false;
      // A send may take only part of the data, so the next one continues from the count reached.
      sent += static_cast<size_t>(n);
    } catch (const Poco::TimeoutException&) {
      // Nothing taken yet; try again.
    }
  }
  return true;
}

// The text must not be empty: with nothing to send, neither loop would notice that the peer has
// left. HandleConnection checks this before calling.
void FixtureServer::Repeat(Poco::Net::StreamSocket& socket, const std::string& text, int intervalMs) {
  if (intervalMs > 0) {
    while (Trickle(socket, text, intervalMs)) {
    }
    return;
  }
  while (SendAll(socket, text)) {
  }
}

void FixtureServer::HandleConnection(Poco::Net::StreamSocket plain) {
  try {
    // Poco sockets are handles to a shared implementation, so this variable can hold the plain or
    // the TLS socket and the code below serves both.
    Poco::Net::StreamSocket socket = plain;
    if (mContext) {
      Poco::Net::SecureStreamSocket secure = Poco::Net::SecureStreamSocket::attach(plain, mContext);
      secure.completeHandshake();
      socket = secure;
    }
    // Outlives a single request, so bytes read beyond one head are kept for the next one on the
    // same connection.
    std::string pending;
    while (!mStop) {
      // Read one request head.
      size_t end = pending.find("\r\n\r\n");
      while (end == std::string::npos) {
        if (mStop || pending.size() > kMaxHead) return;
        if (!socket.poll(kPollInterval, Poco::Net::Socket::SELECT_READ)) continue;
        char buffer[4096];
        const int n = socket.receiveBytes(buffer, sizeof(buffer));
        if (n <= 0) return;
        pending.append(buffer, static_cast<size_t>(n));
        end = pending.find("\r\n\r\n");
      }
      const std::string head = pending.substr(0, end);
      pending.erase(0, end + 4);

      RecordedRequest request;
      size_t lineEnd = head.find("\r\n");
      const std::string requestLine = head.substr(0, lineEnd);
      const size_t firstBlank = requestLine.find(' ');
      const size_t lastBlank = requestLine.rfind(' ');
      request.mMethod = requestLine.substr(0, firstBlank);
      // "GET /a HTTP/1.1" has blanks at 3 and 6, giving the target "/a" and the version after it.
      // With fewer than two blanks both stay empty, and only a "*" script can match unless one is
      // registered for the empty target.
      if (firstBlank != std::string::npos && lastBlank > firstBlank) {
        request.mTarget = requestLine.substr(firstBlank + 1, lastBlank - firstBlank - 1);
        request.mVersion = requestLine.substr(lastBlank + 1);
      }
      while (lineEnd != std::string::npos) {
        const size_t start = lineEnd + 2;
        // The head was cut before its blank line, so the last header has no line end; the search
        // then gives npos, which takes the rest of the text and ends the loop.
        lineEnd = head.find("\r\n", start);
        const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        request.mHeaders.emplace_back(Poco::trim(line.substr(0, colon)), Poco::trim(line.substr(colon + 1)));
      }
      {
        // Recorded before anything is sent, so a client that has its answer can already find the
        // request in Requests().
        std::lock_guard<std::mutex> lock(mMutex);
        mRequests.push_back(request);
      }

      FixtureResponse response = ScriptFor(request.mTarget);
      ApplyRange(request, response);
      // Decided before the head is built, so that a generated head can announce the close. It
      // covers bodies that only the close can end as well as scripts that cut, stall, trickle or
      // repeat.
      const bool closing = Poco::icompare(request.Header("Connection"), "close") == 0 ||
                           request.mVersion == "HTTP/1.0" || (!response.mContentLength && !response.mChunked) ||
                           response.mCutAfter >= 0 || response.mStallAfter >= 0 || response.mStallBeforeHead ||
                           response.mTrickleMilliseconds > 0 || !response.mEndlessRepeat.empty();
      if (response.mStallBeforeHead) {
        Stall(socket);
        return;
      }
      const std::string body = response.mChunked ? Chunked(response.mBody) : response.mBody;
      // The limits count bytes on the wire, chunk framing included: a chunked "hello" with
      // mCutAfter 4 sends "5\r\nh". If both limits are set, the smaller one applies.
      int64_t limit = static_cast<int64_t>(body.size());
      if (response.mCutAfter >= 0) limit = std::min(limit, response.mCutAfter);
      if (response.mStallAfter >= 0) limit = std::min(limit, response.mStallAfter);
      if (!SendAll(socket, HeadOf(response, closing))) return;
      const std::string sent = body.substr(0, static_cast<size_t>(limit));
      if (response.mTrickleMilliseconds > 0) {
        if (!Trickle(socket, sent, response.mTrickleMilliseconds)) return;
      } else if (!SendAll(socket, sent)) {
        return;
      }
      // Has to come before the stall and close steps, since the repetition ends only with the peer
      // or the server.
      if (!response.mEndlessRepeat.empty()) {
        Repeat(socket, response.mEndlessRepeat, response.mTrickleMilliseconds);
        return;
      }
      if (response.mStallAfter >= 0) Stall(socket);
      if (closing) {
        // Ending the sending side is what tells the client that a body without a length is
        // complete.
        socket.shutdownSend();
        return;
      }
    }
  } catch (const std::exception&) {
    // Handshake refused by the client, peer gone: the connection just ends.
  }
}

}  // namespace Morvane::Test
