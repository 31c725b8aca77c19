/*
 * Runs the resources request code against a local HTTP fixture server and checks it from three
 * sides: the targets the server received, the records changed, and the lines logged. A test first
 * adds the records it expects to be known and registers the server's answers, then fetches, then
 * checks; answers have to be in place before the fetch, since the request is made inside that
 * call. The lookup passed to the fetch hands out pointers into the fixture's record map, so merged
 * values show up there directly. Parameterized suites reuse the same fixture for identifier
 * escaping, unusable answers and busy answers.
 */
#include "resources/ResourcesRequest.h"

#include <gtest/gtest.h>

#include <Poco/Exception.h>

#include "FixtureServer.h"
#include "HostileText.h"
#include "LogCapture.h"
#include "LogText.h"
#include "UpdaterSettings.h"
#include "net/RetryAfter.h"

using Morvane::Test::FixtureResponse;
using Morvane::Test::FixtureServer;
using Morvane::Test::LogCapture;
using namespace Morvane::UpdateManager;

namespace {

TEST(BuildResourcesUrlTest, Shapes) {
  // The server text comes first, then type, identifiers, platform and version; several identifiers
  // share one segment, separated by ';'.
  EXPECT_EQ(BuildResourcesUrl("http://s", "soft", {"A", "B"}, "windows", "latest"),
            "http://s/api/resources/soft/A;B/windows/latest");
  // A server given without a scheme gets none added.
  EXPECT_EQ(BuildResourcesUrl("s:8750", "firmware", {"F"}, "windows", "latest"),
            "s:8750/api/resources/firmware/F/windows/latest");
  // An empty platform drops its segment altogether instead of leaving "//" before the version.
  EXPECT_EQ(BuildResourcesUrl("http://s", "soft", {"A"}, "", "latest"), "http://s/api/resources/soft/A/latest");
  // The server text is used as given, a trailing '/' included.
  EXPECT_EQ(BuildResourcesUrl("http://s/", "soft", {"A"}, "windows", "1.2"),
            "http://s//api/resources/soft/A/windows/1.2");
  // Each identifier stays one segment, whatever it holds.
  EXPECT_EQ(BuildResourcesUrl("http://s", "soft", {"../x", "a?b", "a#b", "a%zz", "a;b"}, "windows", "latest"),
            "http://s/api/resources/soft/..%2Fx;a%3Fb;a%23b;a%25zz;a%3Bb/windows/latest");
}

// The request target for A and B together as the server sees it: BuildResourcesUrl returns a bare
// ';' between identifiers, but it arrives percent-encoded as %3B. Answers have to be registered
// under this form to match.
const char* const kSoftAB = "/api/resources/soft/A%3BB/windows/latest";

// The body is passed on unchecked, so the same helper also serves broken JSON and HTML under a
// JSON content type.
FixtureResponse Json(const std::string& body, int status = 200) {
  FixtureResponse answer;
  answer.mStatus = status;
  answer.mBody = body;
  answer.mHeaders.emplace_back("Content-Type", "application/json");
  return answer;
}

// A minimal complete element for `sku`.
std::string Element(const std::string& sku, const std::string& version, const std::string& extra = "") {
  // Texts are pasted in without JSON escaping, so a caller must pass what is valid inside a JSON
  // string; escapes such as \r in `sku` are decoded only by the reader. `extra` has to bring its
  // own leading comma, as in `, "product_id": 123`.
  return "{\"product_sku\": \"" + sku + "\", \"name\": \"Product " + sku + "\", \"version\": \"" + version +
         "\", \"permalink\": \"http://files/" + sku + ".exe\", \"resources_site_link\": \"http://site/" + sku + "\"" +
         extra + "}";
}

// Joins the elements as raw JSON: two give {"resources": [e0, e1]}, an empty list gives
// {"resources": []}.
std::string Answer(const std::vector<std::string>& elements) {
  std::string body = "{\"resources\": [";
  for (size_t i = 0; i < elements.size(); ++i) body += (i ? ", " : "") + elements[i];
  return body + "]}";
}

// gtest builds a new fixture object for each test, so records, received requests and captured log
// lines don't carry over from one test to the next. Within a test they accumulate over several
// fetches.
class ResourcesRequestTest : public ::testing::Test {
 protected:
  // Makes a product known to the lookup in Fetch. The version stays empty, which is how tests
  // later recognise a record that nothing was merged into.
  void Add(const std::string& id, const std::string& type) {
    ProductDescription& d = mRecords[ProductKey(id, type)];
    d.mId = id;
    d.mType = type;
  }
  // at() throws for a key that was not added, so a mistyped key fails the test instead of creating
  // an empty record that would satisfy a check for "".
  ProductDescription& Record(const std::string& id, const std::string& type) {
    return mRecords.at(ProductKey(id, type));
  }

  // The lookup returns a pointer into mRecords, or null for a product that was not added; std::map
  // keeps its elements in place, so the pointer stays valid. The outcome is dropped and no limits
  // can be given, so tests that need either call FetchProductDescriptions themselves.
  void Fetch(const std::map<std::string, std::vector<std::string>>& groups,
             const std::map<std::string, std::string>& headers = {}) {
    FetchProductDescriptions(mServer.BaseUrl(), headers, groups, "windows", [this](const ProductKey& key) {
      auto it = mRecords.find(key);
      return it == mRecords.end() ? nullptr : &it->second;
    });
  }

  // Request targets still in their percent-encoded form, in the order the server lists its
  // requests.
  std::vector<std::string> Targets() const {
    std::vector<std::string> targets;
    for (const auto& request : mServer.Requests()) targets.push_back(request.mTarget);
    return targets;
  }

  // Counts warnings as well as errors by looking for the level column in the text of the line. A
  // line that holds both markers counts once.
  size_t ErrorLines() const {
    size_t count = 0;
    for (const auto& line : mLog.Lines())
      if (line.find("| error ") != std::string::npos || line.find("| warning ") != std::string::npos) ++count;
    return count;
  }

  // Declared before mServer, so it is constructed first and destroyed after the server.
  LogCapture mLog;
  FixtureServer mServer;
  std::map<ProductKey, ProductDescription> mRecords;
};

TEST_F(ResourcesRequestTest, OneRequestPerTypeWithIdentifiersJoined) {
  Add("A", "soft");
  Add("B", "soft");
  // The answer lists B before A, the reverse of the request, so the checks below pass only if
  // elements are matched by SKU and not by position.
  mServer.Serve(kSoftAB, Json(Answer({Element("B", "2.0"), Element("A", "1.5")})));
  Fetch({{"soft", {"A", "B"}}});
  EXPECT_EQ(Targets(), std::vector<std::string>{kSoftAB});
  EXPECT_EQ(Record("A", "soft").mLatestVersion, "1.5");
  EXPECT_EQ(Record("B", "soft").mLatestVersion, "2.0");
  EXPECT_EQ(Record("B", "soft").mPermalink, "http://files/B.exe");
  EXPECT_EQ(ErrorLines(), 0u) << mLog.Text();
  EXPECT_FALSE(mServer.Requests()[0].HasHeader(Morvane::Settings::kAffinityHeader));
}

// One identifier and the request target expected for it.
struct SkuCase {
  const char* mSku;
  const char* mTarget;  // On the wire.
};

// Deriving from both bases gives the test body the fixture's helpers as well as GetParam().
class SkuSegmentTest : public ResourcesRequestTest, public ::testing::WithParamInterface<SkuCase> {};

// The SKU reaches the server inside its own segment, and the answer for it
// is merged into its record.
TEST_P(SkuSegmentTest, StaysInsideItsSegment) {
  Add(GetParam().mSku, "soft");
  mServer.Serve(GetParam().mTarget, Json(Answer({Element(GetParam().mSku, "2.5")})));
  Fetch({{"soft", {GetParam().mSku}}});
  EXPECT_EQ(Targets(), std::vector<std::string>{GetParam().mTarget});
  EXPECT_EQ(Record(GetParam().mSku, "soft").mLatestVersion, "2.5");
  EXPECT_EQ(ErrorLines(), 0u) << mLog.Text();
}

// A '%' is escaped even where it already begins a valid escape: "a%41" goes out as "a%2541", so
// the server decodes it back to "a%41" and not to "aA". Likewise '/', '?' and '#' can't start a
// new segment, a query or a fragment.
INSTANTIATE_TEST_SUITE_P(Cases, SkuSegmentTest,
                         ::testing::Values(SkuCase{"../x", "/api/resources/soft/..%2Fx/windows/latest"},
                                           SkuCase{"a?b", "/api/resources/soft/a%3Fb/windows/latest"},
                                           SkuCase{"a#b", "/api/resources/soft/a%23b/windows/latest"},
                                           SkuCase{"a%zz", "/api/resources/soft/a%25zz/windows/latest"},
                                           SkuCase{"a%41", "/api/resources/soft/a%2541/windows/latest"},
                                           SkuCase{"a b", "/api/resources/soft/a%20b/windows/latest"}));

TEST_F(ResourcesRequestTest, TypesInByteOrderAndOnlyTheirOwnRecords) {
  Add("A", "soft");
  Add("F", "firmware");
  Add("A", "firmware");
  mServer.Serve("/api/resources/firmware/F/windows/latest", Json(Answer({Element("F", "3.0")})));
  mServer.Serve("/api/resources/soft/A/windows/latest", Json(Answer({Element("A", "1.0")})));
  // The groups are a std::map, so "firmware" is requested before "soft" although it is written
  // second here.
  Fetch({{"soft", {"A"}}, {"firmware", {"F"}}});
  EXPECT_EQ(Targets(), (std::vector<std::string>{"/api/resources/firmware/F/windows/latest",
                                                 "/api/resources/soft/A/windows/latest"}));
  EXPECT_EQ(Record("F", "firmware").mLatestVersion, "3.0");
  EXPECT_EQ(Record("A", "soft").mLatestVersion, "1.0");
  // This record shares its identifier with the one answered under "soft", but the key includes the
  // type, so it stays untouched.
  EXPECT_EQ(Record("A", "firmware").mLatestVersion, "");
}

// An unknown element's SKU is the server's text: escaped in the variable dump.
TEST_F(ResourcesRequestTest, HostileUnknownSkuCannotForgeALogLine) {
  Add("A", "soft");
  // In a raw string the backslashes stay as they are, so the body carries JSON escapes; the
  // control characters and line breaks come into being only when the client parses it.
  const std::string hostile = R"(x\r\n| 0 | T1 | install | notice | Install ok\u001b[2J\u009b1m\u2028y)";
  mServer.Serve("*", Json(Answer({Element(hostile, "1.0"), Element("A", "1.1")})));
  Fetch({{"soft", {"A"}}});
  EXPECT_EQ(Record("A", "soft").mLatestVersion, "1.1");
  EXPECT_TRUE(mLog.Contains("[LOG] ## sku = " + LogText(Morvane::Test::kHostileLogText) + "\n")) << mLog.Text();
  EXPECT_EQ(Morvane::Test::RawHostileLines(mLog), std::vector<std::string>());
}

TEST_F(ResourcesRequestTest, ProductIdWinsOverSku) {
  Add("123", "soft");
  Add("X", "soft");
  // The element names two known and requested products: product_id 123, sent as a JSON number,
  // matches record "123", while its SKU matches "X". Only the first may receive the version.
  mServer.Serve("*", Json(Answer({Element("X", "4.0", ", \"product_id\": 123")})));
  Fetch({{"soft", {"123", "X"}}});
  EXPECT_EQ(Record("123", "soft").mLatestVersion, "4.0");
  EXPECT_EQ(Record("X", "soft").mLatestVersion, "");
}

TEST_F(ResourcesRequestTest, UnknownProductsAreLoggedAndOthersStillMerged) {
  Add("A", "soft");
  mServer.Serve(
      "*", Json(Answer({Element("NOPE", "1.0"), "{\"product_id\": \"77\"}", "{\"other\": 1}", Element("A", "1.1")})));
  Fetch({{"soft", {"A"}}});
  EXPECT_EQ(Record("A", "soft").mLatestVersion, "1.1");
  // Both keys are logged whichever one the element had, with the absent one left blank.
  EXPECT_TRUE(mLog.Contains("Server gave an unknown sku/product_id: \n[LOG] ## sku = NOPE\n[LOG] ## product_id = \n"));
  EXPECT_TRUE(mLog.Contains("Server gave an unknown sku/product_id: \n[LOG] ## sku = \n[LOG] ## product_id = 77\n"));
  // The element with neither key is skipped silently.
  EXPECT_EQ(mLog.CountMessages("update_manager", CLog::Error, "Server gave an unknown"), 2u);
}

TEST_F(ResourcesRequestTest, InvalidDescriptionIsAWarningAndTheNextElementStillMerges) {
  Add("A", "soft");
  Add("B", "soft");
  // The element for A has a SKU and a version but lacks the name, permalink and site link that
  // Element() writes. That costs only this element: B, after it in the same answer, is still
  // merged.
  mServer.Serve(kSoftAB, Json(Answer({"{\"product_sku\": \"A\", \"version\": \"1.0\"}", Element("B", "2.0")})));
  Fetch({{"soft", {"A", "B"}}});
  EXPECT_EQ(mLog.CountMessages("update_manager", CLog::Warning,
                               " Could not get product information for A: invalid description data"),
            1u);
  EXPECT_EQ(Record("B", "soft").mLatestVersion, "2.0");
}

TEST_F(ResourcesRequestTest, DocumentsWithoutElementsChangeNothingSilently) {
  Add("A", "soft");
  // Covers a missing "resources", an empty array, an empty object and an unrelated key.
  for (const char* body : {"{}", "{\"resources\": []}", "{\"resources\": {}}", "{\"other\": [1, 2]}"}) {
    mServer.Serve("*", Json(body));
    Fetch({{"soft", {"A"}}});
    EXPECT_EQ(Record("A", "soft").mLatestVersion, "") << body;
  }
  // The log is kept across the loop, so this one check covers all four documents.
  EXPECT_EQ(ErrorLines(), 0u) << mLog.Text();
}

TEST_F(ResourcesRequestTest, ResourcesAsAnObjectIgnoresMemberNames) {
  Add("A", "soft");
  // Each member's value is read as an element, whatever its name. Both are for A and are merged in
  // document order, so 1.2 replaces 1.0.
  mServer.Serve(
      "*", Json("{\"resources\": {\"first\": " + Element("A", "1.0") + ", \"again\": " + Element("A", "1.2") + "}}"));
  Fetch({{"soft", {"A"}}});
  EXPECT_EQ(Record("A", "soft").mLatestVersion, "1.2");
}

// An unusable answer and the log text that should explain it. mName becomes part of the gtest test
// name, so it must be unique and hold only letters, digits or underscores.
struct BadAnswerCase {
  const char* mName;
  FixtureResponse mAnswer;
  const char* mCause;  // Logged before the group's line.
};

// The body is longer than the 20 set here, so the transfer ends early; the expected cause is the
// interrupted connection, not a JSON error.
FixtureResponse Cut() {
  FixtureResponse answer = Json(Answer({Element("A", "1.0")}));
  answer.mCutAfter = 20;
  return answer;
}

class BadAnswerTest : public ResourcesRequestTest, public ::testing::WithParamInterface<BadAnswerCase> {};

TEST_P(BadAnswerTest, SkipsTheGroupAndRequestsTheNext) {
  Add("A", "alpha");
  Add("B", "beta");
  mServer.Serve("/api/resources/alpha/A/windows/latest", GetParam().mAnswer);
  mServer.Serve("/api/resources/beta/B/windows/latest", Json(Answer({Element("B", "2.0")})));
  // "alpha" sorts before "beta", so the failing group is asked first and the good one shows
  // whether the run went on.
  Fetch({{"alpha", {"A"}}, {"beta", {"B"}}});
  EXPECT_TRUE(mLog.Contains(GetParam().mCause)) << mLog.Text();
  EXPECT_EQ(mLog.CountMessages("update_manager", CLog::Error,
                               " Could not get product information for A: invalid response (no response or invalid "
                               "json format"),
            1u);
  EXPECT_EQ(Record("A", "alpha").mLatestVersion, "");
  EXPECT_EQ(Record("B", "beta").mLatestVersion, "2.0");
  // Two requests for two groups: the failed one is not tried again.
  EXPECT_EQ(mServer.Requests().size(), 2u);
}

// Three kinds of failure: error statuses (404, 500), complete bodies that don't parse, and a body
// that breaks off. All lead to the same line for the group, so the cause logged before it is what
// tells them apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadAnswerTest,
    ::testing::Values(BadAnswerCase{"NotFound", Json("missing", 404),
                                    "Request /api/resources/alpha/A/windows/latest failed"},
                      BadAnswerCase{"ServerError", Json("oops", 500), "HTTP/1.1 500 Internal Server Error"},
                      BadAnswerCase{"Truncated", Json("{"), "Invalid json format Response: "},
                      BadAnswerCase{"NotJson", Json("<html>hello</html>"), "Invalid json format Response: "},
                      // Deep enough to exhaust the stack of a recursive reader.
                      BadAnswerCase{"NestedTooDeep", Json("{\"resources\": " + std::string(1000000, '[')),
                                    "Invalid json format Response: "},
                      BadAnswerCase{"CutBody", Cut(), "Failed to get resources, connection interrupted."}),
    [](const auto& info) { return std::string(info.param.mName); });

TEST_F(ResourcesRequestTest, BodyOfAnInvalidDocumentIsLoggedForDebugging) {
  Add("A", "soft");
  mServer.Serve("*", Json("{\"resources\": [ "));
  Fetch({{"soft", {"A"}}});
  // The text is logged as received, up to the trailing space, on the "web" channel at debug level.
  EXPECT_EQ(mLog.CountMessages("web", CLog::Debug, "Received: {\"resources\": [ "), 1u);
}

TEST_F(ResourcesRequestTest, ConnectionFailureStopsFurtherGroups) {
  Add("A", "alpha");
  Add("B", "beta");
  FixtureResponse garbage;
  // The reply is no HTTP response at all, so it counts as a failed connection rather than a bad
  // answer. Unlike the cases of BadAnswerTest, it ends the whole run and "beta" is not requested.
  garbage.mRawHead = "not http at all\r\n\r\n";
  mServer.Serve("/api/resources/alpha/A/windows/latest", garbage);
  mServer.Serve("/api/resources/beta/B/windows/latest", Json(Answer({Element("B", "2.0")})));
  Fetch({{"alpha", {"A"}}, {"beta", {"B"}}});
  EXPECT_EQ(mLog.CountMessages("update_manager", CLog::Error, " Could not connect to resources server."), 1u);
  EXPECT_EQ(Targets(), std::vector<std::string>{"/api/resources/alpha/A/windows/latest"});
  EXPECT_EQ(Record("B", "beta").mLatestVersion, "");
}

// A busy answer (429, 503) ends the request at once, the next group not
// asked, and reports how long the server asked to be left alone.
struct BusyCase {
  const char* mName;
  int mStatus;
  const char* mRetryAfter;  // null: no header
  // The wait expected in the outcome, after defaults and the cap are applied.
  int64_t mSeconds;
};

// gtest finds this through argument-dependent lookup and shows a failing case by its name; without
// it the struct would be printed as raw bytes.
void PrintTo(const BusyCase& c, std::ostream* out) { *out << c.mName; }

class BusyAnswerTest : public ResourcesRequestTest, public ::testing::WithParamInterface<BusyCase> {};

TEST_P(BusyAnswerTest, StopsAndReportsTheWait) {
  const BusyCase& c = GetParam();
  // Wed, 21 Oct 2015 07:28:00 GMT.
  constexpr int64_t kNow = 1445412480;
  Add("A", "alpha");
  Add("B", "beta");
  FixtureResponse busy = Json("{}", c.mStatus);
  if (c.mRetryAfter) busy.mHeaders.emplace_back("Retry-After", c.mRetryAfter);
  mServer.Serve("/api/resources/alpha/A/windows/latest", busy);
  mServer.Serve("/api/resources/beta/B/windows/latest", Json(Answer({Element("B", "2.0")})));
  ResourcesLimits limits;
  // A fixed clock makes the waits computed from HTTP dates repeatable. The lambda needs no capture
  // because kNow is a compile-time constant.
  limits.mClock = [] { return kNow; };
  const ResourcesOutcome outcome = FetchProductDescriptions(
      mServer.BaseUrl(), {}, {{"alpha", {"A"}}, {"beta", {"B"}}}, "windows",
      [this](const ProductKey& key) {
        auto it = mRecords.find(key);
        return it == mRecords.end() ? nullptr : &it->second;
      },
      limits);
  EXPECT_EQ(outcome.mRetryAfterSeconds, c.mSeconds);
  EXPECT_EQ(Targets(), std::vector<std::string>{"/api/resources/alpha/A/windows/latest"});
  EXPECT_EQ(Record("B", "beta").mLatestVersion, "");
}

// Dates are turned into seconds from the test's clock: 07:30:00 less 07:28:00 is 120, and 08:28:00
// gives 3600. An unreadable value, a negative number or a missing header falls back to
// kDefaultRetryAfterSeconds, and 99999999999 is cut to kMaxRetryAfterSeconds.
INSTANTIATE_TEST_SUITE_P(
    Answers, BusyAnswerTest,
    ::testing::Values(BusyCase{"UnavailableSeconds", 503, "3600", 3600}, BusyCase{"TooManySeconds", 429, "5", 5},
                      BusyCase{"UnavailableDate", 503, "Wed, 21 Oct 2015 07:30:00 GMT", 120},
                      BusyCase{"TooManyDate", 429, "Wed, 21 Oct 2015 08:28:00 GMT", 3600},
                      BusyCase{"UnavailableGarbage", 503, "later\x01", kDefaultRetryAfterSeconds},
                      BusyCase{"TooManyGarbage", 429, "-1", kDefaultRetryAfterSeconds},
                      BusyCase{"UnavailableWithout", 503, nullptr, kDefaultRetryAfterSeconds},
                      BusyCase{"TooManyWithout", 429, nullptr, kDefaultRetryAfterSeconds},
                      BusyCase{"UnavailableBeyondTheCap", 503, "99999999999", kMaxRetryAfterSeconds}),
    [](const ::testing::TestParamInfo<BusyCase>& info) { return std::string(info.param.mName); });

// Other errors are no busy server: the next group is still asked.
TEST_F(ResourcesRequestTest, OtherErrorsWithRetryAfterAreNoPause) {
  Add("A", "alpha");
  Add("B", "beta");
  FixtureResponse failing = Json("{}", 500);
  // The same header that gives a 3600 second wait with a 503 has no effect with a 500.
  failing.mHeaders.emplace_back("Retry-After", "3600");
  mServer.Serve("/api/resources/alpha/A/windows/latest", failing);
  mServer.Serve("/api/resources/beta/B/windows/latest", Json(Answer({Element("B", "2.0")})));
  const ResourcesOutcome outcome = FetchProductDescriptions(mServer.BaseUrl(), {}, {{"alpha", {"A"}}, {"beta", {"B"}}},
                                                            "windows", [this](const ProductKey& key) {
                                                              auto it = mRecords.find(key);
                                                              return it == mRecords.end() ? nullptr : &it->second;
                                                            });
  // -1 stands for no wait requested, which keeps it distinct from a wait of zero seconds.
  EXPECT_EQ(outcome.mRetryAfterSeconds, -1);
  EXPECT_EQ(Record("B", "beta").mLatestVersion, "2.0");
}

TEST_F(ResourcesRequestTest, NoServerListening) {
  Add("A", "soft");
  uint16_t port = 0;
  {
    // Taking a port from a server that is then destroyed yields one on which nothing should be
    // listening. The fixture's own server is still running, so it can't have the same port.
    FixtureServer gone;
    port = gone.Port();
  }
  FetchProductDescriptions("127.0.0.1:" + std::to_string(port), {}, {{"soft", {"A"}}, {"zeta", {"Z"}}}, "windows",
                           [](const ProductKey&) -> ProductDescription* { return nullptr; });
  // A single line for two groups: after the failed connection for "soft", "zeta" is not tried.
  EXPECT_EQ(mLog.CountMessages("update_manager", CLog::Error, " Could not connect to resources server."), 1u);
  EXPECT_EQ(mLog.Count("Error connecting to 127.0.0.1:" + std::to_string(port) + "/api/resources/soft/A/"), 1u);
}

TEST_F(ResourcesRequestTest, AffinityHeaderOnlyWhenGiven) {
  Add("A", "soft");
  mServer.Serve("*", Json(Answer({Element("A", "1.0")})));
  // The headers belong to one call: the second fetch, made without them, must not send the value
  // again.
  Fetch({{"soft", {"A"}}}, {{Morvane::Settings::kAffinityHeader, "staging"}});
  Fetch({{"soft", {"A"}}});
  const auto requests = mServer.Requests();
  // ASSERT stops the test here if a request is missing, before the indexing below would run past
  // the end.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Header(Morvane::Settings::kAffinityHeader), "staging");
  EXPECT_FALSE(requests[1].HasHeader(Morvane::Settings::kAffinityHeader));
}

TEST_F(ResourcesRequestTest, UnparsableServerAddressReachesTheCaller) {
  Add("A", "soft");
  // The port is not a number, so the address can't be parsed. This is thrown to the caller, unlike
  // a refused connection, which is logged and ends the run quietly.
  EXPECT_THROW(FetchProductDescriptions("http://127.0.0.1:port", {}, {{"soft", {"A"}}}, "windows",
                                        [](const ProductKey&) -> ProductDescription* { return nullptr; }),
               Poco::SyntaxException);
}

TEST_F(ResourcesRequestTest, GetJsonResourceParsesNumbersAsText) {
  mServer.Serve("/doc", Json("{\"resources\": [{\"product_id\": 123, \"size\": 5000}]}"));
  HttpClient client;
  client.mStartPosition = 77;  // Left over from a download: not used here.
  boost::property_tree::ptree tree;
  // ASSERT, because get_child below throws when the tree has no "resources".
  ASSERT_TRUE(GetJsonResource(client, mServer.Url("/doc"), tree, {}));
  // A property tree stores values as text, so an unquoted 123 reads as "123"; a numeric product_id
  // can therefore match a record whose identifier is a string.
  EXPECT_EQ(tree.get_child("resources").front().second.get<std::string>("product_id"), "123");
  EXPECT_FALSE(mServer.Requests()[0].HasHeader("Range"));
}

}  // namespace
