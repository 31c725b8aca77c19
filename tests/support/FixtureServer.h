// A scriptable HTTP/HTTPS server on 127.0.0.1 (a free port) for tests of
// everything that talks to a web server. It answers each request with the
// script registered for its target and records every request it reads.
//
// Usage:
//   FixtureServer server;                                  // plain HTTP
//   FixtureResponse answer;
//   answer.mBody = std::string(5000, 'x');
//   answer.mHonourRange = true;                            // 206 / 416 from Range
//   server.Serve("/files/setup.exe", answer);              // every request to it
//   client.SendRequest(server.Url("/files/setup.exe"), {});
//   server.Requests()[0].Header("Range");                  // what arrived
//
//   FixtureServer secure(certs.ValidCertificateFile(), certs.ServerKeyFile());
//   secure.Url("/x")                                        // "https://127.0.0.1:PORT/x"
//
// What a script can do (FixtureResponse):
// - status (sent with its standard phrase), extra headers (in order), body;
// - mContentLength false: no Content-Length, the body ends when the server
//   closes the connection; mChunked: Transfer-Encoding chunked;
// - a scripted "Content-Length" or "Content-Range" header replaces the one the
//   server would generate (so a head may announce more than the body holds);
// - mHonourRange: a "Range: bytes=N-" or "bytes=N-M" gives 206 with
//   "Content-Range: bytes N-E/SIZE" and that slice; N >= SIZE gives 416 with
//   "Content-Range: bytes */SIZE" and an empty body. Otherwise Range is ignored.
//   A 416 with any other Content-Range (or none): script status 416 and headers;
// - mCutAfter N: the connection is closed after N bytes that follow the head;
// - mStallBeforeHead, mStallAfter N: the server stops sending (before the head,
//   or after N bytes that follow the head) until the client closes the
//   connection or the server is destroyed;
// - mRawHead: sent verbatim instead of the generated head (malformed heads);
// - mTrickleMilliseconds N: the body (and mEndlessRepeat) is sent one byte at
//   a time, N ms before each byte (a slow or hostile server);
// - mEndlessRepeat: after the body, this text is sent again and again until
//   the client closes the connection or the server is destroyed (endless
//   interim answers, a chunk-size line that never ends, an endless body).
// Targets match byte for byte as they arrive (still percent-encoded, with the
// query); "*" matches any target. ServeOnce answers put before the lasting
// answer of a target are used one per request, in order. Unmatched targets
// get 404. The server keeps a connection open for a further request unless
// the request says "Connection: close", the body is close-delimited, or the
// script cuts or stalls.
//
// Thread rules: the server runs one accept thread and one thread per
// connection; every public operation may be called from any thread. The
// destructor stops and joins them all (stalled connections included).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <Poco/Net/Context.h>

namespace Poco::Net {
class ServerSocket;
class StreamSocket;
}  // namespace Poco::Net

namespace Morvane::Test {

struct FixtureResponse {
  int mStatus = 200;
  std::vector<std::pair<std::string, std::string>> mHeaders;
  std::string mBody;
  bool mContentLength = true;
  bool mChunked = false;
  bool mHonourRange = false;
  int64_t mCutAfter = -1;
  bool mStallBeforeHead = false;
  int64_t mStallAfter = -1;
  std::string mRawHead;
  int mTrickleMilliseconds = 0;
  std::string mEndlessRepeat;
};

// One request as the server read it.
struct RecordedRequest {
  std::string mMethod;
  std::string mTarget;  // As sent: percent-encoded, with the query.
  std::string mVersion;
  std::vector<std::pair<std::string, std::string>> mHeaders;  // In arrival order.

  // First value of the header `name` (any case); empty when absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

class FixtureServer {
 public:
  // Plain HTTP.
  FixtureServer();
  // HTTPS with a PEM certificate and its key (see TestCertificates).
  FixtureServer(const std::string& certificateFile, const std::string& keyFile);
  ~FixtureServer();
  FixtureServer(const FixtureServer&) = delete;
  FixtureServer& operator=(const FixtureServer&) = delete;

  uint16_t Port() const { return mPort; }
  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
  std::string BaseUrl() const;
  // BaseUrl() + target.
  std::string Url(const std::string& target) const { return BaseUrl() + target; }

  // Answers every request to `target` with `response` (after ServeOnce answers).
  void Serve(const std::string& target, const FixtureResponse& response);
  // Answers the next request to `target` with `response`, once.
  void ServeOnce(const std::string& target, const FixtureResponse& response);

  // Every request read so far, in order.
  std::vector<RecordedRequest> Requests() const;
  // Connections accepted so far (TLS handshakes that failed included).
  int ConnectionCount() const { return mConnections.load(); }

 private:
  void Start();
  void AcceptLoop();
  void HandleConnection(Poco::Net::StreamSocket socket);
  FixtureResponse ScriptFor(const std::string& target);
  // Waits until the peer closes the connection or the server stops.
  // Sends all of `data`; false when the peer is gone or the server stops.
  bool SendAll(Poco::Net::StreamSocket& socket, const std::string& data);
  void Stall(Poco::Net::StreamSocket& socket);
  // Sends `body` one byte per `intervalMs`; false when the peer left or the server stops.
  bool Trickle(Poco::Net::StreamSocket& socket, const std::string& body, int intervalMs);
  // Sends `text` over and over, trickled when `intervalMs` > 0, until the
  // peer leaves or the server stops.
  void Repeat(Poco::Net::StreamSocket& socket, const std::string& text, int intervalMs);
  // Waits up to `ms` milliseconds; false when the peer closed or the server stops.
  bool Pause(Poco::Net::StreamSocket& socket, int ms);

  Poco::Net::Context::Ptr mContext;  // Null for plain HTTP.
  std::unique_ptr<Poco::Net::ServerSocket> mListener;
  uint16_t mPort = 0;
  std::atomic<bool> mStop{false};
  std::atomic<int> mConnections{0};
  std::thread mAcceptThread;

  mutable std::mutex mMutex;  // Guards everything below.
  std::map<std::string, FixtureResponse> mLasting;
  std::map<std::string, std::deque<FixtureResponse>> mOnce;
  std::vector<RecordedRequest> mRequests;
  std::vector<std::thread> mConnectionThreads;
};

}  // namespace Morvane::Test
