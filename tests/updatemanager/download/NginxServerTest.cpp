/*
 * Runs an NginxServer on a temporary folder and checks it with HTTP requests over the loopback
 * address: whole files, ranges, a missing file, the access log, extra configuration, shutdown and
 * a failed start. Get opens a new session for each request and returns the parts of the answer
 * that the tests compare. The fixture writes one ten-byte file before the test body, and the
 * expected lengths and ranges follow from those ten bytes.
 */
#include "NginxServer.h"

#include <gtest/gtest.h>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/StreamCopier.h>

#include "TempFolder.h"

using Morvane::Test::NginxServer;
using Morvane::Test::TempFolder;

namespace {

struct Answer {
  int mStatus = 0;
  std::string mBody;
  std::string mContentRange;
};

Answer Get(int port, const std::string& target, const std::string& range = "") {
  Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(port));
  Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, target, Poco::Net::HTTPMessage::HTTP_1_1);
  if (!range.empty()) request.set("Range", range);
  session.sendRequest(request);
  Poco::Net::HTTPResponse response;
  std::istream& body = session.receiveResponse(response);
  Answer answer;
  answer.mStatus = response.getStatus();
  answer.mContentRange = response.get("Content-Range", "");
  // The body is copied out here because the stream belongs to the session, which ends with this
  // function.
  Poco::StreamCopier::copyToString(body, answer.mBody);
  return answer;
}

class NginxServerTest : public ::testing::Test {
 protected:
  // Declared before mFile, whose initializer already writes into this folder.
  TempFolder mRoot;
  const std::string mFile = mRoot.WriteFile("files/setup.exe", "0123456789");
};

TEST_F(NginxServerTest, ServesFilesRangesAndMissingFilesAndLogsRequests) {
  NginxServer server(mRoot.Path().string());
  EXPECT_EQ(server.Url("files/setup.exe"), "http://127.0.0.1:" + std::to_string(server.Port()) + "/files/setup.exe");

  const Answer whole = Get(server.Port(), "/files/setup.exe");
  EXPECT_EQ(whole.mStatus, 200);
  EXPECT_EQ(whole.mBody, "0123456789");

  // Bytes 4 to 9 make six bytes, the last field of the second log line.
  const Answer tail = Get(server.Port(), "/files/setup.exe", "bytes=4-");
  EXPECT_EQ(tail.mStatus, 206);
  EXPECT_EQ(tail.mBody, "456789");

  // The last byte has offset 9, so nothing can be served from 10 on and Content-Range carries only
  // the length.
  const Answer past = Get(server.Port(), "/files/setup.exe", "bytes=10-");
  EXPECT_EQ(past.mStatus, 416);
  EXPECT_EQ(past.mContentRange, "bytes */10");

  EXPECT_EQ(Get(server.Port(), "/files/missing.exe").mStatus, 404);

  const std::vector<std::string> log = server.AccessLog(4);
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], "GET /files/setup.exe HTTP/1.1|200|-|10");
  EXPECT_EQ(log[1], "GET /files/setup.exe HTTP/1.1|206|bytes=4-|6");
  // Cuts the line at its second '|' and so compares only the request and the status.
  EXPECT_EQ(log[2].substr(0, log[2].find('|', log[2].find('|') + 1)), "GET /files/setup.exe HTTP/1.1|416");
}

TEST_F(NginxServerTest, ExtraServerConfigurationApplies) {
  NginxServer server(mRoot.Path().string(), "location = /broken { return 500; }");
  EXPECT_EQ(Get(server.Port(), "/broken").mStatus, 500);
  EXPECT_EQ(Get(server.Port(), "/files/setup.exe").mStatus, 200);
}

TEST_F(NginxServerTest, DestructionStopsTheServer) {
  int port = 0;
  {
    NginxServer server(mRoot.Path().string());
    // Kept outside the block because the server is gone when the port is tried again.
    port = server.Port();
  }
  EXPECT_THROW(Get(port, "/files/setup.exe"), Poco::Net::NetException);
}

TEST_F(NginxServerTest, BadConfigurationThrowsWithTheErrorLog) {
  try {
    NginxServer server(mRoot.Path().string(), "no_such_directive on;");
    FAIL() << "started";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("no_such_directive"), std::string::npos) << error.what();
  }
}

}  // namespace
