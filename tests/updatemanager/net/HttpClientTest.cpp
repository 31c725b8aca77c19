/*
 * Runs HttpClient through exchanges with scripted servers on loopback and with nginx, and checks
 * the bytes received, the client's public state and its log. SendRequest reads the head and sets
 * mResponseOk; the caller then alternates HasBytesToRead and ReadBytes until the former returns
 * false, which is when mResult holds the outcome of an accepted answer. A refused answer or a
 * failed connection has its result as soon as SendRequest returns. Tests that resume a transfer
 * set mStartPosition first and put the bytes they already hold into the output. Log wording is
 * part of what is checked, so changing a message can break tests here.
 */
#include "net/HttpClient.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>

#include <Poco/Base64Encoder.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>

#include "ConnectionStopper.h"
#include "FixtureServer.h"
#include "HostileText.h"
#include "LogCapture.h"
#include "LogText.h"
#include "NginxServer.h"
#include "ResponseHead.h"
#include "StoppableSocket.h"
#include "TempFolder.h"
#include "TestCertificates.h"
#include "TestContent.h"

using Morvane::Test::Digits;
using Morvane::Test::FixtureResponse;
using Morvane::Test::FixtureServer;
using Morvane::Test::LogCapture;
using Morvane::Test::NginxServer;
using Morvane::Test::TempFolder;
using namespace Morvane::UpdateManager;

namespace {

// Members not set here keep their defaults, so a test changes just the status, length or stall it
// is about.
FixtureResponse Answer(const std::string& body, std::vector<std::pair<std::string, std::string>> headers = {}) {
  FixtureResponse response;
  response.mBody = body;
  response.mHeaders = std::move(headers);
  return response;
}

class HttpClientTest : public ::testing::Test {
 protected:
  // 400,000 microseconds, or 0.4 s. The tests with a stalled server wait this long for the client
  // to give up, so a longer value slows each of them.
  HttpClientTest() { mClient.SetTimeout(Poco::Timespan(0, 400 * 1000)); }

  // One whole transfer; the body read.
  std::string Fetch(const std::string& url, const std::map<std::string, std::string>& headers = {}) {
    // The loop has to run until HasBytesToRead returns false, because that last call settles the
    // result. When the answer is refused there is no loop and the returned text is empty, so
    // callers must look at mResult to tell that from an empty body.
    mClient.SendRequest(url, headers);
    std::ostringstream body;
    if (mClient.mResponseOk)
      while (mClient.HasBytesToRead()) mClient.ReadBytes(body);
    return body.str();
  }

  std::string LastTarget() const {
    const auto requests = mServer.Requests();
    // Calling back() on an empty list would be undefined; the placeholder makes a request that
    // never arrived show up as a readable mismatch.
    return requests.empty() ? std::string("<none>") : requests.back().mTarget;
  }

  LogCapture mLog;
  FixtureServer mServer;
  HttpClient mClient;
};

TEST_F(HttpClientTest, NewClientState) {
  // A client of its own, because the fixture's constructor has already changed the timeout of
  // mClient.
  HttpClient client;
  EXPECT_EQ(client.mResult, HttpNone);
  EXPECT_FALSE(client.mResponseOk);
  EXPECT_EQ(client.mContentLength, 0);
  EXPECT_EQ(client.mNbBytes, 0);
  EXPECT_EQ(client.mPosition, 0);
  EXPECT_EQ(client.mStartPosition, 0);
  EXPECT_TRUE(client.mExtension.empty());
  EXPECT_TRUE(client.Session().getHost().empty());
  EXPECT_EQ(client.Session().getPort(), 0);
  // The temporary client lives until the end of this statement, so the session it returns is still
  // valid while its timeout of 10 s is compared.
  EXPECT_EQ(HttpClient().Session().getTimeout(), Poco::Timespan(10, 0));
}

TEST_F(HttpClientTest, WholeBodyWithLengthCompletes) {
  const std::string body = Digits(20000);
  mServer.Serve("/file.bin", Answer(body));
  EXPECT_EQ(Fetch(mServer.Url("/file.bin")), body);
  EXPECT_TRUE(mClient.mResponseOk);
  EXPECT_EQ(mClient.mResult, HttpComplete);
  EXPECT_EQ(mClient.mContentLength, 20000);
  EXPECT_EQ(mClient.mNbBytes, 20000);
  EXPECT_EQ(mClient.mPosition, 20000);
  EXPECT_DOUBLE_EQ(mClient.mReadProgress, 1.0);
  // Matched as one text with its line ends, so the order of these lines and their adjacency count
  // too. The position is the start position plus the bytes of this transfer, here 0 + 20000.
  EXPECT_TRUE(
      mLog.Contains("HttpClient::HasBytesToRead: Complete\n[LOG] ## mNbBytes = 20000\n"
                    "[LOG] ## mContentLength = 20000\n[LOG] ## mPosition = 20000\n"
                    "[LOG] ## mStartPosition = 0"));
  const auto requests = mServer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].mMethod, "GET");
  EXPECT_EQ(requests[0].mVersion, "HTTP/1.1");
  EXPECT_FALSE(requests[0].HasHeader("Range"));
}

TEST_F(HttpClientTest, ReadsInChunksOfAtMost8192Bytes) {
  mServer.Serve("/f", Answer(Digits(20000)));
  mClient.SendRequest(mServer.Url("/f"), {});
  std::ostringstream out;
  // Two full chunks make 16384 bytes and leave 3616, so at least three reads are needed. A read
  // may return less than a full chunk, which is why each count is bounded and their number is not
  // fixed.
  std::vector<int64_t> counts;
  while (mClient.HasBytesToRead()) counts.push_back(mClient.ReadBytes(out));
  ASSERT_FALSE(counts.empty());
  for (const int64_t count : counts) EXPECT_LE(count, 8192);
  EXPECT_EQ(out.str(), Digits(20000));
  // Finished: the stream is gone.
  EXPECT_FALSE(mClient.HasBytesToRead());
  EXPECT_TRUE(mLog.Contains("HttpClient::HasBytesToRead no input stream"));
  EXPECT_EQ(mClient.mResult, HttpComplete);
}

TEST_F(HttpClientTest, AddressWithoutSchemeIsPlainHttp) {
  mServer.Serve("/a.txt", Answer("plain"));
  // Leaves the host, port and path. The upper-case scheme below must lead to the same plain
  // connection.
  const std::string bare = mServer.Url("/a.txt").substr(std::string("http://").size());
  EXPECT_EQ(Fetch(bare), "plain");
  EXPECT_EQ(mClient.mResult, HttpComplete);
  EXPECT_EQ(Fetch("HTTP://" + bare), "plain");
  EXPECT_EQ(mClient.mResult, HttpComplete);
  EXPECT_FALSE(mClient.Session().secure());
}

TEST_F(HttpClientTest, UnparsableAddressThrowsBeforeAnyRequest) {
  // A bad address leaves as an exception, unlike a network failure, which ends up in mResult.
  // Callers have to handle both. The result stays HttpNone and no connection is opened.
  EXPECT_THROW(mClient.SendRequest("http://127.0.0.1:notaport/x", {}), Poco::SyntaxException);
  EXPECT_THROW(mClient.SendRequest("http://[::1/x", {}), Poco::SyntaxException);
  EXPECT_EQ(mClient.mResult, HttpNone);
  EXPECT_EQ(mServer.ConnectionCount(), 0);
}

struct TargetCase {
  const char* mAddressTail;  // After "http://127.0.0.1:PORT".
  const char* mTarget;       // On the wire.
  const char* mLogged;       // In the log: no query.
};

class TargetEncodingTest : public HttpClientTest, public ::testing::WithParamInterface<TargetCase> {};

// The path is brought to one escaped form, whatever mix of raw and escaped characters the caller
// gives. A blank and "%20" both go out as "%20", not "%2520", and "%3f" comes back as "%3F". In
// the path ";" and "," are escaped too, but in the query they stay as they are. The fragment is
// not sent, and an empty path becomes "/".
TEST_P(TargetEncodingTest, ServerReceivesTheAddressOwnPath) {
  mServer.Serve("*", Answer("ok"));
  Fetch(mServer.Url(GetParam().mAddressTail));
  EXPECT_EQ(LastTarget(), GetParam().mTarget);
  // The line end in the searched text makes the logged address stop right after the path, so a
  // query written behind it would fail the test.
  EXPECT_TRUE(mLog.Contains(std::string("Request URI: ") + GetParam().mLogged + "\n")) << mLog.Text();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TargetEncodingTest,
    ::testing::Values(TargetCase{"/api/resources/soft/A;B/windows/latest", "/api/resources/soft/A%3BB/windows/latest",
                                 "/api/resources/soft/A%3BB/windows/latest"},
                      TargetCase{"/list/a,b", "/list/a%2Cb", "/list/a%2Cb"},
                      TargetCase{"/files/Setup 1.2.exe", "/files/Setup%201.2.exe", "/files/Setup%201.2.exe"},
                      TargetCase{"/files/Setup%201.2.exe", "/files/Setup%201.2.exe", "/files/Setup%201.2.exe"},
                      TargetCase{"/files/100%25.txt", "/files/100%25.txt", "/files/100%25.txt"},
                      TargetCase{"/files/caf%C3%A9.zip", "/files/caf%C3%A9.zip", "/files/caf%C3%A9.zip"},
                      TargetCase{"/search?q=a;b,c&x=%20y", "/search?q=a;b,c&x=%20y", "/search"},
                      TargetCase{"/search?q=a b", "/search?q=a%20b", "/search"},
                      TargetCase{"/page#part", "/page", "/page"}, TargetCase{"", "/", "/"},
                      TargetCase{"?x=1", "/?x=1", "/"},
                      // Escaped delimiters keep their segment: unescaped they
                      // would start the query or the fragment, or split it.
                      TargetCase{"/files/Setup%3F1.exe", "/files/Setup%3F1.exe", "/files/Setup%3F1.exe"},
                      TargetCase{"/files/a%23b.exe", "/files/a%23b.exe", "/files/a%23b.exe"},
                      TargetCase{"/files/a%2Fb.exe", "/files/a%2Fb.exe", "/files/a%2Fb.exe"},
                      TargetCase{"/files/%3F%23%2F%25/x%3f?q=%3F#f", "/files/%3F%23%2F%25/x%3F?q=%3F",
                                 "/files/%3F%23%2F%25/x%3F"},
                      TargetCase{"/a//b/", "/a//b/", "/a//b/"}));

struct ExtensionCase {
  const char* mPath;
  const char* mDisposition;  // Null: no Content-Disposition.
  const char* mExtension;
};

class ExtensionTest : public HttpClientTest, public ::testing::WithParamInterface<ExtensionCase> {};

// The extension is first taken from the last non-empty segment of the path, without the query:
// "/files/archive.tar.gz/" gives ".gz". A file name in Content-Disposition replaces it, but just
// when that name has an extension, so "README" leaves ".exe" in place. The "filename*" form is not
// read.
TEST_P(ExtensionTest, FromPathThenContentDisposition) {
  FixtureResponse answer = Answer("x");
  if (GetParam().mDisposition) answer.mHeaders.emplace_back("Content-Disposition", GetParam().mDisposition);
  mServer.Serve("*", answer);
  Fetch(mServer.Url(GetParam().mPath));
  EXPECT_EQ(mClient.mExtension, GetParam().mExtension);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtensionTest,
    ::testing::Values(ExtensionCase{"/files/setup_1.2.exe", nullptr, ".exe"},
                      ExtensionCase{"/files/setup_1.2.exe?x=y.zip", nullptr, ".exe"},
                      ExtensionCase{"/files/setup_1.2.exe", "attachment; filename=pack.zip", ".zip"},
                      ExtensionCase{"/files/setup_1.2.exe", "attachment; filename=\"pack.zip\"", ".zip"},
                      ExtensionCase{"/files/setup_1.2.exe", "attachment;filename=\"v1.0.pack.zip\"", ".zip"},
                      ExtensionCase{"/files/setup_1.2.exe", "attachment; filename=README", ".exe"},
                      ExtensionCase{"/files/setup_1.2.exe", "attachment; filename*=UTF-8''pack.zip", ".exe"},
                      ExtensionCase{"/files/archive.tar.gz/", nullptr, ".gz"},
                      ExtensionCase{"/files/noext", nullptr, ""}, ExtensionCase{"/files/..", nullptr, ""},
                      ExtensionCase{"", nullptr, ""}, ExtensionCase{"", "inline; filename=doc.pdf", ".pdf"}));

TEST_F(HttpClientTest, RangeHeaderOnlyFromPositiveStart) {
  FixtureResponse answer = Answer(Digits(5000));
  answer.mHonourRange = true;
  mServer.Serve("/f", answer);

  EXPECT_EQ(Fetch(mServer.Url("/f")).size(), 5000u);
  EXPECT_FALSE(mServer.Requests().back().HasHeader("Range"));

  // From here the transfer resumes at byte 1000 of 5000. The content length is that of the part,
  // 4000, and mNbBytes counts the same 4000 bytes, while mPosition counts from the start of the
  // file and ends at 5000.
  mClient.mStartPosition = 1000;
  std::ostringstream out;
  out << Digits(1000);  // The part already on disk.
  mClient.SendRequest(mServer.Url("/f"), {});
  ASSERT_TRUE(mClient.mResponseOk);
  EXPECT_EQ(mServer.Requests().back().Header("Range"), "bytes=1000-");
  EXPECT_EQ(mClient.mContentLength, 4000);
  while (mClient.HasBytesToRead()) mClient.ReadBytes(out);
  EXPECT_EQ(mClient.mResult, HttpComplete);
  EXPECT_EQ(out.str(), Digits(5000));
  EXPECT_EQ(mClient.mPosition, 5000);
  EXPECT_EQ(mClient.mNbBytes, 4000);
  EXPECT_DOUBLE_EQ(mClient.mReadProgress, 1.0);
}

// Where the body of an answer starts, and what the client makes of it.
struct RangedAnswerCase {
  const char* mName;
  int64_t mStart;  // mStartPosition of the request.
  int mStatus;
  const char* mContentRange;  // Null: header absent.
  size_t mFileSize;           // The file is Digits(mFileSize)...
  size_t mBodyFrom;           // ...and the server sends it from this byte on.
  bool mResponseOk;
  int64_t mStartAfter;  // mStartPosition once the head is read.
  double mProgressAtHead;
  HttpResult mResult;
  const char* mLogged;  // Null: nothing in particular.
};

// GoogleTest finds this overload by the argument's type and prints the case name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const RangedAnswerCase& c, std::ostream* out) { *out << c.mName; }

class RangedAnswerTest : public HttpClientTest, public ::testing::WithParamInterface<RangedAnswerCase> {};

// A part is accepted when its Content-Range starts at the byte asked for, or when the header is
// absent. A part that starts elsewhere or gives no position is refused, because its bytes would
// land at the wrong offset. A 200 answer to a ranged request is accepted as the whole body, and
// the start position goes back to 0.
TEST_P(RangedAnswerTest, BodyLandsWhereItBelongs) {
  const RangedAnswerCase& c = GetParam();
  const std::string file = Digits(c.mFileSize);
  // The body sent really starts at mBodyFrom, so a wrong start position shows up as wrong content
  // and not just as a wrong number.
  FixtureResponse answer = Answer(file.substr(c.mBodyFrom));
  answer.mStatus = c.mStatus;
  if (c.mContentRange) answer.mHeaders.emplace_back("Content-Range", c.mContentRange);
  mServer.Serve("/f", answer);

  mClient.mStartPosition = c.mStart;
  mClient.SendRequest(mServer.Url("/f"), {});
  EXPECT_EQ(mClient.mResponseOk, c.mResponseOk);
  EXPECT_EQ(mClient.mStartPosition, c.mStartAfter);
  EXPECT_DOUBLE_EQ(mClient.mReadProgress, c.mProgressAtHead);
  // The caller writes the body at the start position the client gives.
  std::ostringstream out;
  // Read after SendRequest, which may have changed it. When the server ignores the range it is 0
  // and nothing is put in front; with the 1000 asked for, the first 1000 bytes would appear twice.
  out << file.substr(0, static_cast<size_t>(mClient.mStartPosition.load()));
  if (mClient.mResponseOk)
    while (mClient.HasBytesToRead()) mClient.ReadBytes(out);
  EXPECT_EQ(mClient.mResult, c.mResult);
  if (c.mResponseOk) {
    EXPECT_EQ(out.str(), file);
    EXPECT_DOUBLE_EQ(mClient.mReadProgress, 1.0);
  } else {
    EXPECT_EQ(mClient.mNbBytes, 0);  // a misplaced part is not read, not even into the log
  }
  if (c.mLogged) {
    EXPECT_TRUE(mLog.Contains(c.mLogged)) << mLog.Text();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RangedAnswerTest,
    ::testing::Values(RangedAnswerCase{"PartAsAsked", 1000, 206, "bytes 1000-4999/5000", 5000, 1000, true, 1000, 0.0,
                                       HttpComplete, nullptr},
                      RangedAnswerCase{"PartWithoutContentRange", 1000, 206, nullptr, 5000, 1000, true, 1000, 0.0,
                                       HttpComplete, nullptr},
                      RangedAnswerCase{"RangeIgnored", 1000, 200, nullptr, 5000, 0, true, 0, 0.0, HttpComplete,
                                       "Range ignored by the server, the whole body follows"},
                      RangedAnswerCase{"PartFromTheStart", 1000, 206, "bytes 0-4999/5000", 5000, 0, false, 1000, 0.0,
                                       HttpFailed, "Bad response header: Content-Range: bytes 0-4999/5000"},
                      RangedAnswerCase{"PartFromLater", 1000, 206, "bytes 2000-4999/5000", 5000, 2000, false, 1000, 0.0,
                                       HttpFailed, "Bad response header: Content-Range: bytes 2000-4999/5000"},
                      RangedAnswerCase{"PartWithoutPosition", 1000, 206, "bytes */5000", 5000, 1000, false, 1000, 0.0,
                                       HttpFailed, "Bad response header: Content-Range: bytes */5000"},
                      RangedAnswerCase{"WholeBodyUnasked", 0, 200, nullptr, 5000, 0, true, 0, 0.0, HttpComplete,
                                       nullptr},
                      RangedAnswerCase{"EmptyBodyIsComplete", 0, 200, nullptr, 0, 0, true, 0, 1.0, HttpComplete,
                                       "HttpClient::HasBytesToRead: Complete"}),
    [](const auto& info) { return std::string(info.param.mName); });

TEST_F(HttpClientTest, ExtraHeadersAreSentAndReplaceSameName) {
  mServer.Serve("/f", Answer("x"));
  // The start position is 0, so the client has no Range of its own to send; the one given by the
  // caller must still go out unchanged.
  Fetch(mServer.Url("/f"), {{"X-Release-Affinity", "staging"}, {"Range", "bytes=0-0"}});
  const auto request = mServer.Requests().back();
  EXPECT_EQ(request.Header("X-Release-Affinity"), "staging");
  EXPECT_EQ(request.Header("Range"), "bytes=0-0");
}

struct RangeNotSatisfiableCase {
  const char* mName;
  const char* mContentRange;  // Null: header absent.
  bool mResponseOk;
  HttpResult mResult;
  const char* mLogged;
};

class RangeNotSatisfiableTest : public HttpClientTest, public ::testing::WithParamInterface<RangeNotSatisfiableCase> {};

// A 416 can mean that nothing is left to fetch. With a start of 5000, a total of 5000 means the
// file is already whole: the exchange succeeds with no bytes read, and the server's error page
// does not reach the output. A total of 6000 fails, and so does one that cannot be read. With no
// Content-Range at all the result is HttpConnectionFailed, not HttpFailed.
TEST_P(RangeNotSatisfiableTest, EndsAsTheRuleSays) {
  FixtureResponse answer = Answer("<html>416</html>");
  answer.mStatus = 416;
  if (GetParam().mContentRange) answer.mHeaders.emplace_back("Content-Range", GetParam().mContentRange);
  mServer.Serve("/f", answer);
  mClient.mStartPosition = 5000;
  Fetch(mServer.Url("/f"));
  EXPECT_EQ(mClient.mResponseOk, GetParam().mResponseOk);
  if (mClient.mResponseOk) {
    EXPECT_EQ(mClient.mContentLength, 0);
    EXPECT_EQ(mClient.mNbBytes, 0);
  }
  EXPECT_EQ(mClient.mResult, GetParam().mResult);
  EXPECT_TRUE(mLog.Contains(GetParam().mLogged)) << mLog.Text();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RangeNotSatisfiableTest,
    ::testing::Values(
        RangeNotSatisfiableCase{"AlreadyComplete", "bytes */5000", true, HttpComplete,
                                "HttpClient::HasBytesToRead: Complete"},
        RangeNotSatisfiableCase{"OtherTotal", "bytes */6000", false, HttpFailed,
                                "Request /f failed, response: HTTP/1.1 416 Requested Range Not Satisfiable\\r\\n"},
        RangeNotSatisfiableCase{"UnknownTotal", "bytes */*", false, HttpFailed,
                                "Bad response header: Content-Range: bytes */*"},
        // Read as a signed length, these totals would wrap around to negative ones.
        RangeNotSatisfiableCase{"TotalOfTwoToThe63", "bytes */9223372036854775808", false, HttpFailed,
                                "Bad response header: Content-Range: bytes */9223372036854775808"},
        RangeNotSatisfiableCase{"TotalOfTwoToThe64LessOne", "bytes */18446744073709551615", false, HttpFailed,
                                "Bad response header: Content-Range: bytes */18446744073709551615"},
        RangeNotSatisfiableCase{"NoSlash", "bytes 0-1", false, HttpFailed, "Request /f failed,"},
        RangeNotSatisfiableCase{"Missing", nullptr, false, HttpConnectionFailed, "Error connecting to http://"}),
    [](const auto& info) { return std::string(info.param.mName); });

TEST_F(HttpClientTest, UnknownTotalIsFollowedByTheDump) {
  FixtureResponse answer = Answer("gone");
  answer.mStatus = 416;
  answer.mHeaders.emplace_back("Content-Range", "bytes */*");
  mServer.Serve("/f", answer);
  mClient.mStartPosition = 10;
  Fetch(mServer.Url("/f"));
  const std::string text = mLog.Text();
  const size_t bad = text.find("Bad response header: Content-Range: bytes */*");
  const size_t dump = text.find("Request /f failed, response: ");
  // Both must be found before they are compared: npos is the greatest size_t, so a missing dump
  // would otherwise pass as coming after the reason.
  ASSERT_NE(bad, std::string::npos);
  ASSERT_NE(dump, std::string::npos);
  EXPECT_LT(bad, dump);
}

TEST_F(HttpClientTest, RejectedStatusDrainsBodyIntoTheLog) {
  FixtureResponse answer = Answer("there is no such file");
  answer.mStatus = 404;
  mServer.Serve("/missing.exe", answer);
  // No read loop here: SendRequest alone settles the result of a refused answer and takes its body
  // into the log.
  mClient.SendRequest(mServer.Url("/missing.exe"), {});
  EXPECT_FALSE(mClient.mResponseOk);
  EXPECT_EQ(mClient.mResult, HttpFailed);
  // The doubled backslashes stand for literal ones: line ends of the response are logged in
  // escaped form, so the whole head stays on one log line.
  EXPECT_TRUE(mLog.Contains("Request /missing.exe failed, response: HTTP/1.1 404 Not Found\\r\\n"));
  EXPECT_TRUE(mLog.Contains("\\r\\n\\r\\nthere is no such file"));
}

TEST_F(HttpClientTest, AcceptedStatusSet) {
  // The same client serves the whole list, so state left from one answer would show in the next.
  // After the 302 with its Location, the 204 must find mLocation empty again.
  for (const int status : {200, 201, 202, 206, 302, 204, 301, 303, 304, 307, 308, 400, 500}) {
    FixtureResponse answer = Answer("body");
    answer.mStatus = status;
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (redirect) answer.mHeaders.emplace_back("Location", "/elsewhere");
    mServer.Serve("/s", answer);
    const std::string body = Fetch(mServer.Url("/s"));
    // Being a 2xx status is not enough: 204 is refused.
    const bool accepted = status == 200 || status == 201 || status == 202 || status == 206;
    EXPECT_EQ(mClient.mResponseOk, accepted) << status;
    EXPECT_EQ(mClient.mResult, accepted ? HttpComplete : HttpFailed) << status;
    EXPECT_EQ(mClient.mStatusCode, status);
    // A redirect's Location is kept for the caller; its body is not read.
    EXPECT_EQ(mClient.mLocation, redirect ? "/elsewhere" : "") << status;
    if (redirect) {
      EXPECT_EQ(mClient.mNbBytes, 0) << status;
    }
    if (accepted) {
      EXPECT_EQ(body, "body") << status;
    }
  }
  // No redirect was followed.
  for (const auto& request : mServer.Requests()) EXPECT_EQ(request.mTarget, "/s");
}

TEST_F(HttpClientTest, BodyWithoutLengthEndsAtEndOfStream) {
  for (const bool chunked : {false, true}) {
    FixtureResponse answer = Answer(Digits(12345));
    // Without a length the end of the stream is the only sign of completion, whether it comes from
    // the last chunk or from the closed connection. The length is then -1 and the progress stays
    // 0, so a caller cannot show a percentage for such a transfer.
    answer.mContentLength = false;
    answer.mChunked = chunked;
    mServer.Serve("/stream", answer);
    EXPECT_EQ(Fetch(mServer.Url("/stream")), Digits(12345)) << chunked;
    EXPECT_EQ(mClient.mContentLength, -1);
    EXPECT_EQ(mClient.mReadProgress, 0.0);
    EXPECT_EQ(mClient.mResult, HttpComplete);
  }
  EXPECT_EQ(mLog.Count("ContentLength not found in response of request /stream"), 2u);
}

TEST_F(HttpClientTest, ConnectionCutBeforeTheEndIsInterrupted) {
  FixtureResponse answer = Answer(Digits(5000));
  // 3000 of the 5000 announced bytes arrive. The bytes received are still handed to the caller and
  // counted.
  answer.mCutAfter = 3000;
  mServer.Serve("/f", answer);
  EXPECT_EQ(Fetch(mServer.Url("/f")), Digits(3000));
  EXPECT_EQ(mClient.mResult, HttpInterrupted);
  EXPECT_EQ(mClient.mNbBytes, 3000);
  EXPECT_EQ(mClient.mPosition, 3000);
  // The log gives the result as a number, and 4 is HttpInterrupted. Inserting a value before it in
  // the enumeration would change this line.
  EXPECT_TRUE(
      mLog.Contains("HttpClient::HasBytesToRead: Error\n[LOG] ## mNbBytes = 3000\n"
                    "[LOG] ## mContentLength = 5000\n[LOG] ## mPosition = 3000\n"
                    "[LOG] ## mStartPosition = 0\n[LOG] ## mResult = 4"));
}

TEST_F(HttpClientTest, CompleteByCountEvenWhenTheStreamNeverEnds) {
  FixtureResponse answer = Answer(Digits(5000));
  answer.mStallAfter = 5000;  // All bytes sent, connection left open.
  mServer.Serve("/f", answer);
  // The count of bytes decides here. A client that waited for the end of the stream would run into
  // the timeout after it had the whole body.
  EXPECT_EQ(Fetch(mServer.Url("/f")), Digits(5000));
  EXPECT_EQ(mClient.mResult, HttpComplete);
  EXPECT_EQ(mLog.Count("HttpClient::HasBytesToRead: Error"), 0u);
}

TEST_F(HttpClientTest, StallInTheBodyIsInterruptedByTheTimeout) {
  FixtureResponse answer = Answer(Digits(5000));
  answer.mStallAfter = 1000;
  mServer.Serve("/f", answer);
  const std::string body = Fetch(mServer.Url("/f"));
  // How many of the 1000 bytes reach the caller before the timeout is not fixed, so the test asks
  // for a correct beginning of the content and an upper bound.
  EXPECT_EQ(body, Digits(5000).substr(0, body.size()));
  EXPECT_LE(body.size(), 1000u);
  EXPECT_EQ(mClient.mResult, HttpInterrupted);
}

TEST_F(HttpClientTest, BrokenStreamWithUnknownLengthFails) {
  FixtureResponse answer = Answer(Digits(5000));
  answer.mContentLength = false;
  answer.mStallAfter = 100;
  mServer.Serve("/f", answer);
  Fetch(mServer.Url("/f"));
  EXPECT_EQ(mClient.mContentLength, -1);
  // With a known length a broken stream is HttpInterrupted. Without one there is nothing to
  // measure the missing part against, and the result is HttpFailed. An orderly end of such a
  // stream is still a completion.
  EXPECT_EQ(mClient.mResult, HttpFailed);
}

struct HeadFailureCase {
  const char* mName;
  FixtureResponse mAnswer;
};

FixtureResponse StalledHead() {
  FixtureResponse answer;
  answer.mStallBeforeHead = true;
  return answer;
}
FixtureResponse RawHead(const std::string& head) {
  FixtureResponse answer;
  answer.mRawHead = head;
  return answer;
}
FixtureResponse ClosedAtOnce() {
  FixtureResponse answer;
  // The head stops in the middle of the status code and the connection is closed there.
  answer.mRawHead = "HTTP/1.1 20";
  answer.mCutAfter = 0;
  return answer;
}

class HeadFailureTest : public HttpClientTest, public ::testing::WithParamInterface<HeadFailureCase> {};

// Whatever keeps the head from being read, be it silence, text that is not HTTP, an unusable
// length or a cut, ends as HttpConnectionFailed with one log line that names the address.
// HttpFailed is left for answers whose head could be read.
TEST_P(HeadFailureTest, IsAConnectionFailure) {
  mServer.Serve("/f", GetParam().mAnswer);
  const std::string url = mServer.Url("/f");
  Fetch(url);
  EXPECT_FALSE(mClient.mResponseOk);
  EXPECT_EQ(mClient.mResult, HttpConnectionFailed);
  EXPECT_EQ(mLog.Count("Error connecting to " + url + ": "), 1u) << mLog.Text();
  // The client stays usable.
  mServer.Serve("/g", Answer("fine"));
  EXPECT_EQ(Fetch(mServer.Url("/g")), "fine");
  EXPECT_EQ(mClient.mResult, HttpComplete);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeadFailureTest,
    ::testing::Values(HeadFailureCase{"Stall", StalledHead()}, HeadFailureCase{"NotHttp", RawHead("garbage\r\n\r\n")},
                      HeadFailureCase{"BadStatus", RawHead("HTTP/1.1 abc OK\r\nContent-Length: 1\r\n\r\n")},
                      HeadFailureCase{"BadLength", RawHead("HTTP/1.1 200 OK\r\nContent-Length: lots\r\n\r\n")},
                      HeadFailureCase{"NegativeLength", RawHead("HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n")},
                      HeadFailureCase{"CutHead", ClosedAtOnce()}),
    [](const auto& info) { return std::string(info.param.mName); });

// Interim (1xx) answers before the final one: a few are read past, whatever
// their kind; one more than the bound ends the exchange, with no time limit
// set, so the bound and not a limit ends it.
struct InterimCase {
  const char* mName;
  int mCount;
  const char* mStatusLine;
  HttpResult mResult;
};

// The cases at the bound are built from kMaxInterimAnswers and move with it. The count of 500 is
// fixed and has to stay above it.
const InterimCase kInterimCases[] = {
    {"OneContinue", 1, "HTTP/1.1 100 Continue", HttpComplete},
    {"Processing", 2, "HTTP/1.1 102 Processing", HttpComplete},
    {"EarlyHintsUpToTheBound", kMaxInterimAnswers, "HTTP/1.1 103 Early Hints\r\nLink: </s.css>", HttpComplete},
    {"OneContinueOverTheBound", kMaxInterimAnswers + 1, "HTTP/1.1 100 Continue", HttpConnectionFailed},
    {"ManyOverTheBound", 500, "HTTP/1.1 100 Continue", HttpConnectionFailed},
};

void PrintTo(const InterimCase& c, std::ostream* out) { *out << c.mName; }

class InterimAnswerTest : public HttpClientTest, public ::testing::WithParamInterface<InterimCase> {};

TEST_P(InterimAnswerTest, AreSkippedUpToTheBound) {
  const InterimCase& c = GetParam();
  std::string head;
  for (int i = 0; i < c.mCount; ++i) head += std::string(c.mStatusLine) + "\r\n\r\n";
  // The final answer is there in every case. When the exchange fails, it is therefore the number
  // of interim answers that ended it, not a missing end.
  head += "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
  FixtureResponse answer = RawHead(head);
  answer.mBody = "final";
  mServer.Serve("/f", answer);
  const std::string body = Fetch(mServer.Url("/f"));
  EXPECT_EQ(mClient.mResult, c.mResult) << mLog.Text();
  const std::string tooMany = "More than " + std::to_string(kMaxInterimAnswers) + " interim answers";
  if (c.mResult == HttpComplete) {
    EXPECT_EQ(mClient.mStatusCode, 200);
    EXPECT_EQ(body, "final");
    EXPECT_FALSE(mLog.Contains(tooMany)) << mLog.Text();
  } else {
    EXPECT_FALSE(mClient.mResponseOk);
    EXPECT_EQ(mLog.Count(tooMany), 1u) << mLog.Text();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, InterimAnswerTest, ::testing::ValuesIn(kInterimCases),
                         [](const auto& info) { return std::string(info.param.mName); });

TEST_F(HttpClientTest, SwitchingProtocolsIsAFinalAnswerAndRefused) {
  FixtureResponse answer = RawHead("HTTP/1.1 101 Switching Protocols\r\nUpgrade: other\r\n\r\n");
  // A complete 200 answer follows the 101. A client that skipped the 101 like other interim
  // answers would read this one and return "no"; the status, the result and the empty body show
  // that it did not.
  answer.mBody = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nno";
  mServer.Serve("/f", answer);
  const std::string body = Fetch(mServer.Url("/f"));
  EXPECT_EQ(mClient.mStatusCode, 101);
  EXPECT_FALSE(mClient.mResponseOk);
  EXPECT_EQ(mClient.mResult, HttpFailed);
  EXPECT_EQ(body, "");
}

// A stop ends every read from the connection, even while its data keeps
// waiting: the socket is not shut down here, only the stop is set.
class StoppableSocketTest : public ::testing::TestWithParam<bool> {};

TEST_P(StoppableSocketTest, ReceivesNothingOnceStoppedWithDataWaiting) {
  const bool secure = GetParam();
  const Morvane::Test::TestCertificates& certificates = Morvane::Test::TestCertificates::Instance();
  std::unique_ptr<FixtureServer> server =
      secure ? std::make_unique<FixtureServer>(certificates.ValidCertificateFile(), certificates.ServerKeyFile())
             : std::make_unique<FixtureServer>();
  // Far more than the 64 bytes read at a time, so data is still to come when the stop is set.
  server->Serve("/f", Answer(Digits(100000)));
  // Declared before the socket and so destroyed after it, because the socket consults it on its
  // reads.
  ConnectionStopper stopper;
  const Poco::Net::SocketAddress address("127.0.0.1", server->Port());
  // The stream socket takes ownership of the implementation object, so there is nothing to delete
  // here.
  Poco::Net::StreamSocket socket(new StoppableSocketImpl(address.family(), stopper));
  socket.connect(address);
  if (secure) {
    Poco::Net::Context::Ptr context(
        new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, "", Poco::Net::Context::VERIFY_NONE));
    // TLS is put on top of the connection that is already open. The context does not check the
    // certificate, since only the effect of the stop is tested.
    socket = StoppableSecureSocket::Attach(socket, "127.0.0.1", context, stopper);
  }
  const std::string request = "GET /f HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(socket.sendBytes(request.data(), static_cast<int>(request.size())), static_cast<int>(request.size()));
  char buffer[64];
  ASSERT_GT(socket.receiveBytes(buffer, sizeof(buffer)), 0);

  stopper.Cancel();
  EXPECT_THROW(socket.receiveBytes(buffer, sizeof(buffer)), Poco::Net::ConnectionAbortedException);
  // The connection itself was fine: the stop alone refused the read.
  stopper.ClearCancel();
  EXPECT_GT(socket.receiveBytes(buffer, sizeof(buffer)), 0);
}

INSTANTIATE_TEST_SUITE_P(Connections, StoppableSocketTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Tls" : "Plain"); });

TEST_F(HttpClientTest, RefusedConnection) {
  uint16_t port = 0;
  {
    // Lives just long enough to learn a port that was free. When the block ends the server is
    // gone, and a connection to that port is refused.
    FixtureServer gone;
    port = gone.Port();
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/f";
  Fetch(url);
  EXPECT_EQ(mClient.mResult, HttpConnectionFailed);
  EXPECT_TRUE(mLog.Contains("Error connecting to " + url + ": "));
}

TEST_F(HttpClientTest, SessionKeptForSameHostAndPortReplacedOtherwise) {
  mServer.Serve("/a", Answer("a"));
  Fetch(mServer.Url("/a"));
  // Kept to compare addresses. It must not be dereferenced after the request to the other server,
  // which replaces the session.
  const Poco::Net::HTTPClientSession* first = &mClient.Session();
  Fetch(mServer.Url("/a"));
  EXPECT_EQ(&mClient.Session(), first);
  // The session object is kept, but not its connection: each request asks for the connection to be
  // closed, so two requests make two connections.
  EXPECT_EQ(mServer.ConnectionCount(), 2);
  for (const auto& request : mServer.Requests()) EXPECT_EQ(request.Header("Connection"), "Close");

  FixtureServer other;
  other.Serve("/b", Answer("b"));
  EXPECT_EQ(Fetch(other.Url("/b")), "b");
  EXPECT_NE(&mClient.Session(), first);
  EXPECT_EQ(mClient.Session().getPort(), other.Port());
  // The timeout set on the client carries over to the session made for the new port.
  EXPECT_EQ(mClient.Session().getTimeout(), Poco::Timespan(0, 400 * 1000));
}

std::string Base64(const std::string& text) {
  std::ostringstream out;
  Poco::Base64Encoder encoder(out);
  encoder << text;
  // The encoder works on groups of three bytes. Closing it writes the last incomplete group and
  // its padding, which would otherwise be missing from the text.
  encoder.close();
  return out.str();
}

TEST_F(HttpClientTest, BasicAuthenticationNeverLogsThePassword) {
  mServer.Serve("/private", Answer("secret data"));
  const std::string base = mServer.BaseUrl();
  const std::string withUser = "http://alice:s3cr3t@" + base.substr(7) + "/private";
  EXPECT_EQ(Fetch(withUser), "secret data");
  EXPECT_EQ(mServer.Requests().back().Header("Authorization"), "Basic " + Base64("alice:s3cr3t"));
  EXPECT_TRUE(mLog.Contains("Authenticate with alice\n"));

  // Escaped characters in the user information are sent as themselves.
  Fetch("http://bob%40home:p%3Ass@" + base.substr(7) + "/private");
  // The user information is split at its raw colon before it is decoded. The escaped colon
  // therefore stays part of the password, and the escaped "@" part of the name.
  EXPECT_EQ(mServer.Requests().back().Header("Authorization"), "Basic " + Base64("bob@home:p:ss"));

  // A failure names the address without the password.
  FixtureResponse stall;
  stall.mStallBeforeHead = true;
  mServer.Serve("/slow", stall);
  Fetch("http://alice:s3cr3t@" + base.substr(7) + "/slow");
  EXPECT_TRUE(mLog.Contains("Error connecting to http://alice@" + base.substr(7) + "/slow: "));

  // Taken at the end, so that the search covers the successful requests as well as the failed one.
  // The escaped form of the second password must not appear either.
  const std::string text = mLog.Text();
  EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
  EXPECT_EQ(text.find("p%3Ass"), std::string::npos);
}

// The user name of an address is percent-decoded before it is logged: what
// it decodes to is escaped.
TEST_F(HttpClientTest, HostileUserNameCannotForgeALogLine) {
  mServer.Serve("/private", Answer("data"));
  std::string encoded;
  // Read as unsigned char: a negative char would be widened to int and print as eight hex digits.
  // The buffer holds the percent sign, two digits and the closing zero.
  for (const unsigned char byte : Morvane::Test::kHostileLogText) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", byte);
    encoded += hex;
  }
  EXPECT_EQ(Fetch("http://" + encoded + ":pw@" + mServer.BaseUrl().substr(7) + "/private"), "data");
  EXPECT_TRUE(mLog.Contains("Authenticate with " + LogText(Morvane::Test::kHostileLogText) + "\n")) << mLog.Text();
  EXPECT_EQ(Morvane::Test::RawHostileLines(mLog), std::vector<std::string>());
}

TEST_F(HttpClientTest, ProgressUsesThePreviousPositionUntilTheFirstChunk) {
  FixtureResponse answer = Answer(Digits(4000));
  mServer.Serve("/f", answer);
  Fetch(mServer.Url("/f"));
  ASSERT_EQ(mClient.mPosition, 4000);
  mServer.Serve("/g", Answer(Digits(8000)));
  mClient.SendRequest(mServer.Url("/g"), {});
  // The position is still 4000 from the previous transfer while the length is already the new
  // 8000, which gives 0.5. A caller that shows progress sees this value until the first chunk has
  // been read.
  EXPECT_DOUBLE_EQ(mClient.mReadProgress, 0.5);
}

// Against a real server: the file's own name on the wire, ranges, and the
// completion of a resume that has nothing left to fetch.
class HttpClientNginxTest : public ::testing::Test {
 protected:
  HttpClientNginxTest() {
    // Just over 3,000,000 bytes from a generator with a fixed start value, so each run has the
    // same content. The top byte of the state is used, as the low bits of such a generator repeat
    // after short periods. A part written at a wrong offset therefore shows up in the comparison.
    mContent.resize(3 * 1000 * 1000 + 17);
    uint32_t state = 12345;
    for (char& byte : mContent) {
      state = state * 1103515245u + 12345u;
      byte = static_cast<char>(state >> 24);
    }
    mRoot.WriteFile("files/Setup 1.2.exe", mContent);
    mClient.SetTimeout(Poco::Timespan(5, 0));
  }

  // Resumes after `start` bytes already in `out`.
  void Resume(int64_t start, std::ostringstream& out) {
    mClient.mStartPosition = start;
    mClient.SendRequest(mServer.Url("files/Setup 1.2.exe"), {});
    if (mClient.mResponseOk)
      while (mClient.HasBytesToRead()) mClient.ReadBytes(out);
  }

  LogCapture mLog;
  TempFolder mRoot;
  std::string mContent;
  // Needs mRoot, so it has to be declared after it: members are initialized in the order of their
  // declaration.
  NginxServer mServer{mRoot.Path().string()};
  HttpClient mClient;
};

TEST_F(HttpClientNginxTest, RangedGetReproducesTheFile) {
  // Not a multiple of the 8192-byte chunk, so the resume starts inside what would be a chunk of
  // the whole file.
  const int64_t start = 1000003;
  std::ostringstream out;
  out << mContent.substr(0, start);
  Resume(start, out);
  EXPECT_EQ(mClient.mResult, HttpComplete) << mServer.ErrorLog();
  EXPECT_EQ(mClient.mContentLength, static_cast<int64_t>(mContent.size()) - start);
  EXPECT_EQ(mClient.mExtension, ".exe");
  // Compared inside EXPECT_TRUE, so a mismatch does not print both texts of three million bytes.
  EXPECT_TRUE(out.str() == mContent);
  EXPECT_DOUBLE_EQ(mClient.mReadProgress, 1.0);

  const auto log = mServer.AccessLog(1);
  ASSERT_EQ(log.size(), 1u);
  // The fields are the request line, the status, the Range header and the number of body bytes,
  // here 3000017 - 1000003 = 2000014.
  EXPECT_EQ(log[0],
            "GET /files/Setup%201.2.exe HTTP/1.1|206|bytes=1000003-|" + std::to_string(mContent.size() - start));
}

TEST_F(HttpClientNginxTest, WholeFileByTheNameWithABlank) {
  std::ostringstream out;
  Resume(0, out);
  EXPECT_EQ(mClient.mResult, HttpComplete);
  EXPECT_TRUE(out.str() == mContent);
  // The already escaped form of the address reaches the same file.
  mClient.mStartPosition = 0;
  mClient.SendRequest(mServer.Url("files/Setup%201.2.exe"), {});
  EXPECT_TRUE(mClient.mResponseOk);
  // The length in the head is enough to show that the same file was found; its body is not read
  // again.
  EXPECT_EQ(mClient.mContentLength, static_cast<int64_t>(mContent.size()));
}

TEST_F(HttpClientNginxTest, StartAtTheSizeCompletesAtOnce) {
  std::ostringstream out;
  out << mContent;
  // Nothing is left after the last byte, so the server answers 416 with the file's size as the
  // total. The client must turn that into a completed transfer without adding anything to the
  // output.
  Resume(static_cast<int64_t>(mContent.size()), out);
  EXPECT_TRUE(mClient.mResponseOk);
  EXPECT_EQ(mClient.mContentLength, 0);
  EXPECT_EQ(mClient.mNbBytes, 0);
  EXPECT_EQ(mClient.mResult, HttpComplete);
  EXPECT_TRUE(out.str() == mContent);
  // Finding the text at position 0 makes this a check of the beginning of the line; the last
  // field, the size of the server's error page, is left open.
  EXPECT_EQ(mServer.AccessLog(1).at(0).rfind("GET /files/Setup%201.2.exe HTTP/1.1|416|bytes=3000017-|", 0), 0u);
}

TEST_F(HttpClientNginxTest, MissingFileFails) {
  // "%25" is an escaped percent sign, so this asks for a file whose name contains the literal text
  // "%20". The client must not unescape it twice, or it would reach the existing file with the
  // blank.
  mClient.SendRequest(mServer.Url("files/Setup%25201.2.exe"), {});
  EXPECT_FALSE(mClient.mResponseOk);
  EXPECT_EQ(mClient.mResult, HttpFailed);
  EXPECT_TRUE(mLog.Contains("Request /files/Setup%25201.2.exe failed, response: HTTP/1.1 404 Not Found"));
}

}  // namespace
