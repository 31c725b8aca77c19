// The pure functions that read a response head for HttpClient. What the client
// then does with an answer (RangedAnswerTest, RangeNotSatisfiableTest,
// ExtensionTest, HeadFailureTest in HttpClientTest) is not repeated here.
#include "ResponseHead.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>

using namespace Morvane::UpdateManager;

namespace {

// Fields are added in the order given, and add() keeps repeated names as separate fields. An empty
// list gives a response with no fields, which IsPartAtTest uses for an answer that carries no
// Content-Range.
Poco::Net::HTTPResponse Head(const std::vector<std::pair<std::string, std::string>>& fields) {
  Poco::Net::HTTPResponse response;
  for (const auto& [name, value] : fields) response.add(name, value);
  return response;
}

// A Poco response made from a status alone has version HTTP/1.0 and Poco's standard reason text,
// which is where the expected first line comes from. Fields must follow in the order they were
// added, each ended by CR LF, with one empty line to close the head.
TEST(ResponseHeadTest, HeadTextIsTheHeadAsSent) {
  Poco::Net::HTTPResponse response(Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
  response.add("Content-Length", "5");
  response.add("X-A", "b");
  EXPECT_EQ(HeadText(response), "HTTP/1.0 404 Not Found\r\nContent-Length: 5\r\nX-A: b\r\n\r\n");
}

// What a head may carry that a log must not: tokens in a Location, cookies,
// credentials; and control bytes that would forge log lines.
struct SafeHeadCase {
  // Becomes part of the test's name, so it must be unique in the table and hold nothing but
  // letters, digits and underscores.
  const char* mName;
  const char* mField;
  const char* mValue;
  // The expected value alone; the test puts the field name in front of it, spelled as in mField.
  const char* mLogged;
};

const SafeHeadCase kSafeHeadCases[] = {
    {"LocationWithTokenAndPassword", "Location", "https://u:pw@cdn.example/f/setup.exe?token=T0K3N#frag",
     "https://u@cdn.example/f/setup.exe"},
    {"LocationInAnyCase", "location", "/signed/setup.exe?sig=S1G", "/signed/setup.exe"},
    {"SetCookieKeepsItsName", "Set-Cookie", "session=S3SS10N; Path=/; HttpOnly", "session=[hidden]"},
    {"AuthorizationKeepsItsScheme", "Authorization", "Bearer B34R3R", "Bearer [hidden]"},
    {"ProxyAuthorizationKeepsItsScheme", "Proxy-Authorization", "Basic YWxpY2U6czNjcmV0", "Basic [hidden]"},
    {"ControlBytesEscaped", "X-Note", "a\x1b[31mb\x7f", "a\\x1b[31mb\\x7f"},
    {"OtherFieldsAsSent", "ETag", "\"abc\"", "\"abc\""},
};

// GoogleTest finds PrintTo through the namespace of its argument, so it must stay beside the
// struct. Without it a failing case would be shown as raw bytes.
void PrintTo(const SafeHeadCase& c, std::ostream* out) { *out << c.mName; }

class SafeHeadTest : public ::testing::TestWithParam<SafeHeadCase> {};

// The Content-Length added after the field under test shows that hiding or escaping one value
// leaves the line structure and the next field as they were.
TEST_P(SafeHeadTest, HeadTextKeepsNoSecret) {
  const SafeHeadCase& c = GetParam();
  Poco::Net::HTTPResponse response(Poco::Net::HTTPResponse::HTTP_FOUND);
  response.add(c.mField, c.mValue);
  response.add("Content-Length", "0");
  EXPECT_EQ(HeadText(response),
            std::string("HTTP/1.0 302 Found\r\n") + c.mField + ": " + c.mLogged + "\r\nContent-Length: 0\r\n\r\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, SafeHeadTest, ::testing::ValuesIn(kSafeHeadCases),
                         [](const auto& info) { return std::string(info.param.mName); });

TEST(ResponseHeadTest, AcceptedStatuses) {
  // The whole range from 100 to 599 is swept, so a neighbour such as 203 or 204 cannot become
  // accepted unnoticed. The streamed status tells which one failed.
  for (int status = 100; status < 600; ++status)
    EXPECT_EQ(IsAcceptedStatus(status), status == 200 || status == 201 || status == 202 || status == 206) << status;
}

// One header set and what two functions make of it. They differ on purpose: for "-5"
// AnnouncedBodyLength gives -1, while ContentLength throws.
struct LengthCase {
  const char* mName;
  const char* mContentLength;  // Null: no such field.
  bool mChunked;
  // A result of -1 stands for a length that is not known, which is why the marker for an exception
  // starts at -2.
  int64_t mAnnounced;  // AnnouncedBodyLength; -2: it throws.
  int64_t mLength;     // ContentLength; -2: it throws a MessageException, -3: another exception.
};

void PrintTo(const LengthCase& c, std::ostream* out) { *out << c.mName; }

class LengthTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(LengthTest, AnnouncedAndContentLength) {
  const LengthCase& c = GetParam();
  Poco::Net::HTTPResponse response;
  // A null value leaves the field out and an empty string sends it without a value; the table
  // expects -1 from both functions either way.
  if (c.mContentLength) response.set("Content-Length", c.mContentLength);
  // This adds a Transfer-Encoding field and leaves Content-Length in place, so the "Chunked" case
  // carries both: the announced length is -1 although ContentLength still reads 5.
  if (c.mChunked) response.setChunkedTransferEncoding(true);
  if (c.mAnnounced == -2) {
    // EXPECT_THROW also accepts derived classes, so this check leaves open which Poco exception it
    // is. The checks on ContentLength below are stricter.
    EXPECT_THROW(AnnouncedBodyLength(response), Poco::Exception);
  } else {
    EXPECT_EQ(AnnouncedBodyLength(response), c.mAnnounced);
  }
  if (c.mLength == -2) {
    EXPECT_THROW(ContentLength(response), Poco::Net::MessageException);
  } else if (c.mLength == -3) {
    // Poco's SyntaxException is not a MessageException, so the markers -2 and -3 tell a negative
    // number from text that is no number at all.
    EXPECT_THROW(ContentLength(response), Poco::SyntaxException);
  } else {
    EXPECT_EQ(ContentLength(response), c.mLength);
  }
}

// "Large" guards against a 32-bit length: 5000000000 cut to 32 bits would come out as 705032704.
INSTANTIATE_TEST_SUITE_P(Cases, LengthTest,
                         ::testing::Values(LengthCase{"Missing", nullptr, false, -1, -1},
                                           LengthCase{"Empty", "", false, -1, -1}, LengthCase{"Zero", "0", false, 0, 0},
                                           LengthCase{"Some", "12345", false, 12345, 12345},
                                           LengthCase{"Large", "5000000000", false, 5000000000, 5000000000},
                                           // The session reads a chunked body through its stream.
                                           LengthCase{"Chunked", "5", true, -1, 5},
                                           LengthCase{"Negative", "-5", false, -1, -2},
                                           LengthCase{"NotANumber", "lots", false, -2, -3}),
                         [](const auto& info) { return std::string(info.param.mName); });

// A start of 0 is a valid answer ("bytes 0-0/1"), so a value that cannot be read is reported as -1
// and callers must not test for zero.
struct RangeStartCase {
  const char* mValue;
  int64_t mStart;
};

// The quotes make an empty value and trailing blanks visible. This suite gives its cases no names,
// so the printed value is what identifies a failing one.
void PrintTo(const RangeStartCase& c, std::ostream* out) { *out << '"' << c.mValue << '"'; }

class ContentRangeStartTest : public ::testing::TestWithParam<RangeStartCase> {};

TEST_P(ContentRangeStartTest, FirstByteOrMinusOne) {
  EXPECT_EQ(ContentRangeStart(GetParam().mValue), GetParam().mStart);
}

// The unit is matched in any case and may be followed by several blanks, but then digits must come
// at once and run up to a '-'. So "bytes 1 2-3/4" fails at the blank, "bytes 0x10-20/30" at the x,
// and "bytes 12" for want of a '-'. The largest accepted start is 2^63-1; one more no longer fits
// and gives -1 instead of wrapping round.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContentRangeStartTest,
    ::testing::Values(
        // Valid forms.
        RangeStartCase{"bytes 1000-4999/5000", 1000}, RangeStartCase{"bytes 0-0/1", 0},
        RangeStartCase{"bytes 7-9/*", 7}, RangeStartCase{"BYTES 7-9/10", 7}, RangeStartCase{"bytes   12-20/30", 12},
        // Only the first byte is read.
        RangeStartCase{"bytes 5-/10", 5},
        // Invalid forms.
        RangeStartCase{"bytes */5000", -1}, RangeStartCase{"bytes -5/10", -1}, RangeStartCase{"bytes +5-9/10", -1},
        RangeStartCase{"bytes 1 2-3/4", -1}, RangeStartCase{"bytes 0x10-20/30", -1}, RangeStartCase{"bytes 12", -1},
        RangeStartCase{"items 0-5/6", -1}, RangeStartCase{"bytes=0-5/6", -1}, RangeStartCase{"bytes", -1},
        RangeStartCase{"bytes ", -1}, RangeStartCase{"", -1},
        // At and past the 64-bit limit.
        RangeStartCase{"bytes 9223372036854775807-9223372036854775807/*", std::numeric_limits<int64_t>::max()},
        RangeStartCase{"bytes 9223372036854775808-9223372036854775808/*", -1},
        RangeStartCase{"bytes 99999999999999999999999-1/2", -1}));

// IsPartAt tells whether a body may be joined on at the asked offset. A start before or after 1000
// is refused alike, since either would put bytes in the wrong place.
TEST(IsPartAtTest, AsTheContentRangeSaysOrAsAskedWithoutOne) {
  // With no Content-Range there is nothing to contradict the request, so the part counts as
  // starting where it was asked for.
  EXPECT_TRUE(IsPartAt(Head({}), 1000));
  EXPECT_TRUE(IsPartAt(Head({{"Content-Range", "bytes 1000-4999/5000"}}), 1000));
  EXPECT_FALSE(IsPartAt(Head({{"Content-Range", "bytes 0-4999/5000"}}), 1000));
  EXPECT_FALSE(IsPartAt(Head({{"Content-Range", "bytes 2000-4999/5000"}}), 1000));
  EXPECT_FALSE(IsPartAt(Head({{"Content-Range", "bytes */5000"}}), 1000));
  // A field that is present but empty is not the same as an absent one: it has no readable start,
  // so it is refused even at offset 0.
  EXPECT_FALSE(IsPartAt(Head({{"Content-Range", ""}}), 0));
}

struct RangeTotalCase {
  const char* mValue;
  RangeTotal::Kind mKind;
  // Compared just for Known; the zeros in the other rows are fillers.
  uint64_t mTotal;
};

void PrintTo(const RangeTotalCase& c, std::ostream* out) { *out << '"' << c.mValue << '"'; }

class ContentRangeTotalTest : public ::testing::TestWithParam<RangeTotalCase> {};

TEST_P(ContentRangeTotalTest, AfterTheLastSlash) {
  const RangeTotal total = ContentRangeTotal(GetParam().mValue);
  EXPECT_EQ(total.mKind, GetParam().mKind);
  // For the other kinds the test makes no demand on mTotal, so callers have to look at mKind
  // before they use the number.
  if (total.mKind == RangeTotal::Known) {
    EXPECT_EQ(total.mTotal, GetParam().mTotal);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ContentRangeTotalTest,
    ::testing::Values(RangeTotalCase{"bytes */5000", RangeTotal::Known, 5000},
                      RangeTotalCase{"bytes 0-4999/5000", RangeTotal::Known, 5000},
                      RangeTotalCase{"bytes */0", RangeTotal::Known, 0}, RangeTotalCase{"a/b/7", RangeTotal::Known, 7},
                      // Read as std::stoull reads: leading blanks skipped, the rest after the digits ignored.
                      RangeTotalCase{"bytes */ 5000", RangeTotal::Known, 5000},
                      RangeTotalCase{"bytes */5000abc", RangeTotal::Known, 5000},
                      RangeTotalCase{"bytes */9223372036854775807", RangeTotal::Known, 9223372036854775807u},
                      // 2^63 and more would be negative as a signed length.
                      RangeTotalCase{"bytes */9223372036854775808", RangeTotal::Unreadable, 0},
                      RangeTotalCase{"bytes */18446744073709551615", RangeTotal::Unreadable, 0},
                      RangeTotalCase{"bytes */*", RangeTotal::Unreadable, 0},
                      RangeTotalCase{"bytes */", RangeTotal::Unreadable, 0},
                      RangeTotalCase{"bytes */18446744073709551616", RangeTotal::Unreadable, 0},
                      RangeTotalCase{"bytes 0-1", RangeTotal::Absent, 0}, RangeTotalCase{"", RangeTotal::Absent, 0}));

struct DispositionCase {
  const char* mValue;
  // Null and "" are different results: "attachment" has no name at all, while "attachment;
  // filename=" has an empty one.
  const char* mName;       // Null: no name.
  const char* mExtension;  // Null: no extension.
};

void PrintTo(const DispositionCase& c, std::ostream* out) { *out << c.mValue; }

class DispositionTest : public ::testing::TestWithParam<DispositionCase> {};

// Both functions get the same raw header value, so each row also pins how they agree: where there
// is no name there is no extension either.
TEST_P(DispositionTest, NameAndExtension) {
  const DispositionCase& c = GetParam();
  const std::optional<std::string> name = DispositionFileName(c.mValue);
  // This has to be an ASSERT. If a name came back where none is expected, the comparison below
  // would build a string from a null pointer.
  ASSERT_EQ(name.has_value(), c.mName != nullptr);
  if (name) {
    EXPECT_EQ(*name, c.mName);
  }
  const std::optional<std::string> extension = DispositionExtension(c.mValue);
  ASSERT_EQ(extension.has_value(), c.mExtension != nullptr);
  if (extension) {
    EXPECT_EQ(*extension, c.mExtension);
  }
}

// The value is cut at the first blank or semicolon and then loses its quotes. So filename="my
// file.zip" is cut to "my with its opening quote, becomes my, and has no dot left to give an
// extension. The parameter name must match exactly, in lower case and from its start, which rules
// out FILENAME and myfilename. The extension is plain text from the last dot on, so v1.0/setup
// yields .0/setup: a result can hold a slash.
INSTANTIATE_TEST_SUITE_P(Cases, DispositionTest,
                         ::testing::Values(
                             // Unquoted and quoted.
                             DispositionCase{"attachment; filename=pack.zip", "pack.zip", ".zip"},
                             DispositionCase{"attachment; filename=\"pack.zip\"", "pack.zip", ".zip"},
                             DispositionCase{"attachment;filename=\"v1.0.pack.zip\"", "v1.0.pack.zip", ".zip"},
                             DispositionCase{"filename=a.zip", "a.zip", ".zip"},
                             DispositionCase{"inline; filename=doc.pdf", "doc.pdf", ".pdf"},
                             DispositionCase{"attachment; filename=\"\"a.zip\"\"", "a.zip", ".zip"},
                             // A blank ends the parameter, even inside quotes.
                             DispositionCase{"attachment; filename=\"my file.zip\"", "my", nullptr},
                             DispositionCase{"attachment; filename = a.zip", nullptr, nullptr},
                             // The first name counts.
                             DispositionCase{"attachment; filename=a.zip; filename=b.exe", "a.zip", ".zip"},
                             DispositionCase{"attachment; filename=a.zip;filename=b.exe", "a.zip", ".zip"},
                             // filename* is not read, but a plain name beside it is.
                             DispositionCase{"attachment; filename*=UTF-8''pack.zip", nullptr, nullptr},
                             DispositionCase{"attachment; filename*=UTF-8''a.zip; filename=b.exe", "b.exe", ".exe"},
                             // Path-like names are taken whole; the extension is from the last '.'.
                             DispositionCase{"attachment; filename=\"../../evil.exe\"", "../../evil.exe", ".exe"},
                             DispositionCase{"attachment; filename=C:\\dir\\setup.msi", "C:\\dir\\setup.msi", ".msi"},
                             DispositionCase{"attachment; filename=/etc/archive.tar.gz", "/etc/archive.tar.gz", ".gz"},
                             DispositionCase{"attachment; filename=v1.0/setup", "v1.0/setup", ".0/setup"},
                             // No extension, or nothing but a dot.
                             DispositionCase{"attachment; filename=README", "README", nullptr},
                             DispositionCase{"attachment; filename=name.", "name.", "."},
                             DispositionCase{"attachment; filename=", "", nullptr},
                             DispositionCase{"attachment; filename=\"\"", "", nullptr},
                             // No name: none given, another case, another parameter.
                             DispositionCase{"attachment", nullptr, nullptr}, DispositionCase{"", nullptr, nullptr},
                             DispositionCase{"attachment; FILENAME=pack.zip", nullptr, nullptr},
                             DispositionCase{"attachment; name=pack.zip", nullptr, nullptr},
                             DispositionCase{"attachment; myfilename=pack.zip", nullptr, nullptr}));

// --- One head as it arrives ---------------------------------------------------

// Reads from a text, counting what was taken; -1 past its end.
class ByteSource {
 public:
  explicit ByteSource(std::string text) : mText(std::move(text)) {}
  // The cast matters where char is signed: byte 0xFF would otherwise turn into -1 and look like
  // the end of the connection. Past the end the counter stands still, so Taken() never exceeds the
  // length of the text.
  int Next() { return mTaken < mText.size() ? static_cast<unsigned char>(mText[mTaken++]) : -1; }
  size_t Taken() const { return mTaken; }

 private:
  std::string mText;
  size_t mTaken = 0;
};

struct HeadTextCase {
  const char* mName;
  std::string mArrived;
  // An accepted head has at least a status line and an empty line, so the empty string is free to
  // mean refusal.
  std::string mHead;  // Empty: refused.
};

// Either line ending is kept as it arrived, and the head ends with its first empty line after the
// status line. In "EndsWithinFields" the last field line is complete, yet the head is refused
// because that empty line never came.
const HeadTextCase kHeadTextCases[] = {
    {"CrLfLines", "HTTP/1.1 200 OK\r\nA: 1\r\n\r\nBODY", "HTTP/1.1 200 OK\r\nA: 1\r\n\r\n"},
    {"BareLfLines", "HTTP/1.1 200 OK\nA: 1\n\nBODY", "HTTP/1.1 200 OK\nA: 1\n\n"},
    {"EmptyLinesBeforeSkipped", "\r\n\n\r\nHTTP/1.1 204 No Content\r\n\r\n", "HTTP/1.1 204 No Content\r\n\r\n"},
    // A byte 0xFF is a byte, not the end of the connection.
    {"HighBytesKept", "HTTP/1.1 200 OK\r\nX: \xff\xfe\r\n\r\n", "HTTP/1.1 200 OK\r\nX: \xff\xfe\r\n\r\n"},
    {"EndsWithinStatusLine", "HTTP/1.1 20", ""},
    {"EndsWithinFields", "HTTP/1.1 200 OK\r\nA: 1\r\n", ""},
    {"NothingButEmptyLines", "\r\n\r\n", ""},
};

void PrintTo(const HeadTextCase& c, std::ostream* out) { *out << c.mName; }

class HeadTextTest : public ::testing::TestWithParam<HeadTextCase> {};

// Stopping at the exact byte matters because whatever follows the head belongs to the body, and a
// byte taken too many would be lost to its reader.
TEST_P(HeadTextTest, TakesOneHeadAndNotAByteMore) {
  const HeadTextCase& c = GetParam();
  ByteSource source(c.mArrived);
  if (c.mHead.empty()) {
    EXPECT_THROW(ReadHeadText([&] { return source.Next(); }), Poco::Net::MessageException);
    return;
  }
  EXPECT_EQ(ReadHeadText([&] { return source.Next(); }), c.mHead);
  // Compares what is left in the source with what follows the head in the input. For "CrLfLines"
  // the head is 25 bytes, so BODY must remain. With empty lines in front, find() returns their
  // length: 5 skipped bytes and a head of 27 make 32 taken.
  EXPECT_EQ(c.mArrived.substr(source.Taken()), c.mArrived.substr(c.mArrived.find(c.mHead) + c.mHead.size()));
}

INSTANTIATE_TEST_SUITE_P(Cases, HeadTextTest, ::testing::ValuesIn(kHeadTextCases),
                         [](const auto& info) { return std::string(info.param.mName); });

// A connection closed before its first byte is told apart from one closed in the middle of a head,
// so a caller can treat the two differently.
TEST(HeadTextLimitTest, NoMessageOnlyWhenNothingArrived) {
  ByteSource nothing("");
  EXPECT_THROW(ReadHeadText([&] { return nothing.Next(); }), Poco::Net::NoMessageException);
  ByteSource cut("HTTP");
  // EXPECT_THROW for MessageException would not do here: NoMessageException derives from it and
  // would pass as well. For the same reason the derived class has to be caught first.
  try {
    ReadHeadText([&] { return cut.Next(); });
    FAIL() << "a cut head was taken";
  } catch (const Poco::Net::NoMessageException&) {
    FAIL() << "a cut head is a malformed message, not none";
  } catch (const Poco::Net::MessageException&) {
  }
}

TEST(HeadTextLimitTest, StopsReadingAtTheBound) {
  // A header line without end, and empty lines without end: both cost the
  // bound and no more.
  const std::string endlessField = "HTTP/1.1 200 OK\r\nX: " + std::string(1000, 'a');
  const std::string endlessEmpty(1000, '\n');
  for (const std::string& arrived : {endlessField, endlessEmpty}) {
    ByteSource source(arrived);
    // The second argument bounds the bytes taken from the source, skipped empty lines included.
    // Without that, a peer sending nothing but line feeds could keep the reader busy for ever.
    EXPECT_THROW(ReadHeadText([&] { return source.Next(); }, 100), Poco::Net::MessageException);
    EXPECT_EQ(source.Taken(), 100u);
  }
  ByteSource exact("HTTP/1.1 200 OK\r\n\r\n");
  // The status line has 15 characters and two CR LF pairs add 4, so this head is exactly 19 bytes:
  // reaching the bound with a finished head is no error.
  EXPECT_EQ(ReadHeadText([&] { return exact.Next(); }, 19), "HTTP/1.1 200 OK\r\n\r\n");
}

// 101 is left out because after it the connection changes protocol and no further HTTP/1.1 head
// follows. 99 and 200 are the neighbours just outside the range.
TEST(InterimStatusTest, OneHundredsButSwitchingProtocols) {
  for (const int status : {100, 102, 103, 150, 199}) EXPECT_TRUE(IsInterimStatus(status)) << status;
  for (const int status : {99, 101, 200, 204, 301, 404}) EXPECT_FALSE(IsInterimStatus(status)) << status;
}

}  // namespace
