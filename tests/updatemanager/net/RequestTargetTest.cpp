// The pure functions that turn an address into the request HttpClient sends.
// What reaches the wire through the client is HttpClientTest's (TargetEncodingTest,
// ExtensionTest, BasicAuthenticationNeverLogsThePassword); these cases check the
// functions one by one.
#include "RequestTarget.h"

#include <gtest/gtest.h>

#include <Poco/Exception.h>
#include <Poco/URI.h>

using namespace Morvane::UpdateManager;

namespace {

struct SchemeCase {
  const char* mUrl;
  const char* mAddress;
  bool mSecure;
};

class AddressSchemeTest : public ::testing::TestWithParam<SchemeCase> {};

TEST_P(AddressSchemeTest, HttpUnlessSaidOtherwise) {
  const SchemeCase& c = GetParam();
  const std::string address = AddressWithScheme(c.mUrl);
  EXPECT_EQ(address, c.mAddress);
  EXPECT_EQ(IsSecureAddress(address), c.mSecure);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddressSchemeTest,
    ::testing::Values(SchemeCase{"http://h/x", "http://h/x", false}, SchemeCase{"https://h/x", "https://h/x", true},
                      SchemeCase{"HtTpS://h", "HtTpS://h", true}, SchemeCase{"HTTP://h", "HTTP://h", false},
                      SchemeCase{"h:8080/x", "http://h:8080/x", false},
                      // Only the two schemes are known: any other is part of the host.
                      SchemeCase{"ftp://h/x", "http://ftp://h/x", false},
                      SchemeCase{"https:/h", "http://https:/h", false}, SchemeCase{"", "http://", false},
                      // Without a scheme, leading slashes are no part of the host.
                      SchemeCase{"//h/x", "http://h/x", false}, SchemeCase{"/h:81/x", "http://h:81/x", false},
                      SchemeCase{"///", "http://", false}));

TEST(Rfc3986HostTest, OnlyTheCharactersAHostMayHold) {
  for (const char* host : {"example.com", "127.0.0.1", "my-host_1.example~x", "a!$&'()*+,;=b", "::1", "fe80::1%eth0",
                           "::ffff:127.0.0.1", "2001:DB8::A"})
    EXPECT_TRUE(IsRfc3986Host(host)) << host;
  for (const std::string& host :
       {std::string(), std::string("::1\r\nX-Forged: 1"), std::string("a\r\nb"), std::string("a b"), std::string("a/b"),
        std::string("a@b"), std::string("a%0d"), std::string("caf\xC3\xA9"), std::string("a\0b", 3),
        std::string("::1 "), std::string("fe80::1%"), std::string("fe80::1%e/0"), std::string("::g"),
        std::string("[::1]"), std::string("a\"b"), std::string("a<b")})
    EXPECT_FALSE(IsRfc3986Host(host)) << host;
}

TEST(RawPathTest, AsWrittenUpToTheQueryOrFragment) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://h", ""},
      {"http://h/", "/"},
      {"http://h?x=1", ""},
      {"http://h#f", ""},
      {"http://h/a%2Fb%3f?x=/y#z", "/a%2Fb%3f"},
      {"http://h/a#b?c", "/a"},
      {"https://u:p@h:81/p/q", "/p/q"},
      {"http://h//a//", "//a//"},
      {"http://h/a b/c d", "/a b/c d"},
  };
  for (const auto& [address, path] : cases) EXPECT_EQ(RawPath(address), path) << address;
}

// RFC 3986's own examples (5.4), base "http://a/b/c/d;p?q", and escaped
// delimiters that must stay escaped.
struct ResolveCase {
  const char* mReference;
  const char* mPath;
};

const ResolveCase kResolveCases[] = {
    {"g", "/b/c/g"},
    {"./g", "/b/c/g"},
    {"g/", "/b/c/g/"},
    {"/g", "/g"},
    {"//g", ""},
    {"//g/h/../i", "/i"},
    {"?y", "/b/c/d;p"},
    {"g?y", "/b/c/g"},
    {"#s", "/b/c/d;p"},
    {"g;x", "/b/c/g;x"},
    {"", "/b/c/d;p"},
    {".", "/b/c/"},
    {"./", "/b/c/"},
    {"..", "/b/"},
    {"../", "/b/"},
    {"../g", "/b/g"},
    {"../..", "/"},
    {"../../g", "/g"},
    {"../../../g", "/g"},
    {"/./g", "/g"},
    {"/../g", "/g"},
    {"g.", "/b/c/g."},
    {"..g", "/b/c/..g"},
    {"./../g", "/b/g"},
    {"g/./h", "/b/c/g/h"},
    {"g/../h", "/b/c/h"},
    {"http://x/y/../z", "/z"},
    {"https://x", ""},
    {"a%2Fb", "/b/c/a%2Fb"},
    {"/a%2F..%2Fb", "/a%2F..%2Fb"},
    {"//x/a%2Fb?q", "/a%2Fb"},
};

class ResolvedRawPathTest : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolvedRawPathTest, AsRfc3986ResolvesIt) {
  EXPECT_EQ(ResolvedRawPath("/b/c/d;p", GetParam().mReference), GetParam().mPath) << GetParam().mReference;
}

INSTANTIATE_TEST_SUITE_P(Cases, ResolvedRawPathTest, ::testing::ValuesIn(kResolveCases));

struct TargetCase {
  const char* mRawPath;
  const char* mQuery;
  const char* mTarget;
};

void PrintTo(const TargetCase& c, std::ostream* out) { *out << '"' << c.mRawPath << "\" \"" << c.mQuery << '"'; }

class RequestTargetTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(RequestTargetTest, EncodedOnceSegmentBySegment) {
  EXPECT_EQ(RequestTarget(GetParam().mRawPath, GetParam().mQuery), GetParam().mTarget);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestTargetTest,
    ::testing::Values(TargetCase{"", "", "/"}, TargetCase{"", "a=1", "/?a=1"}, TargetCase{"/", "", "/"},
                      // Reserved characters: the delimiters, ";" and ",", and those Poco
                      // calls illegal ("$!*'()" among them) are escaped; ":@&=+" are not.
                      TargetCase{"/a;b,c", "", "/a%3Bb%2Cc"}, TargetCase{"/x:y@z&w=v+u", "", "/x:y@z&w=v+u"},
                      TargetCase{"/a$b", "", "/a%24b"},
                      TargetCase{"/a\"b<c>d{e}|f\\g^h`i", "", "/a%22b%3Cc%3Ed%7Be%7D%7Cf%5Cg%5Eh%60i"},
                      TargetCase{"/it's(1)!*", "", "/it%27s%281%29%21%2A"}, TargetCase{"/-._~", "", "/-._~"},
                      // Escapes: decoded then encoded again, so upper-case digits, escaped
                      // delimiters kept, and escaped unreserved characters as themselves.
                      TargetCase{"/a%2fb%3f%23", "", "/a%2Fb%3F%23"}, TargetCase{"/%41%7e%2D", "", "/A~-"},
                      TargetCase{"/100%25", "", "/100%25"}, TargetCase{"/%2525", "", "/%2525"},
                      // Blanks and controls, escaped or not.
                      TargetCase{"/a b/c%20d", "", "/a%20b/c%20d"}, TargetCase{"/tab\there", "", "/tab%09here"},
                      // Non-ASCII bytes, raw or escaped (UTF-8 "é" and a lone Latin-1 byte).
                      TargetCase{"/caf\xC3\xA9", "", "/caf%C3%A9"}, TargetCase{"/caf%c3%a9", "", "/caf%C3%A9"},
                      TargetCase{"/\xE9t\xE9", "", "/%E9t%E9"},
                      // Empty segments stay.
                      TargetCase{"//a//", "", "//a//"},
                      // The query: only what cannot stand in a request line is escaped;
                      // its escapes and delimiters are the server's business.
                      TargetCase{"/s", "q=a;b,c&x=%20y/z?w", "/s?q=a;b,c&x=%20y/z?w"},
                      TargetCase{"/s", "q=a b", "/s?q=a%20b"},
                      TargetCase{"/s", "q=\xC3\xA9\t\x7F", "/s?q=%C3%A9%09%7F"},
                      TargetCase{"/s", "q=%zz", "/s?q=%zz"}));

TEST(EncodedPathTest, BadEscapeThrows) {
  // Poco::URI refuses such an address before the client gets this far.
  EXPECT_THROW(EncodedPath("/a%zz"), Poco::SyntaxException);
  EXPECT_THROW(EncodedPath("/a%2"), Poco::SyntaxException);
  EXPECT_THROW(EncodedPath("/a%"), Poco::SyntaxException);
}

TEST(EscapedQueryTest, EveryByteOutsidePrintableAscii) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
  const std::string escaped = EscapedQuery(all);
  std::string expected;
  for (int byte = 0; byte < 256; ++byte) {
    if (byte > 0x20 && byte < 0x7F) {
      expected += static_cast<char>(byte);
    } else {
      static const char kHex[] = "0123456789ABCDEF";
      expected += {'%', kHex[byte >> 4], kHex[byte & 0x0F]};
    }
  }
  EXPECT_EQ(escaped, expected);
}

TEST(FileExtensionTest, FromTheLastDot) {
  const std::pair<const char*, const char*> cases[] = {
      {"setup.exe", ".exe"},  {"a.tar.gz", ".gz"}, {"noext", ""}, {".", ""},    {"..", ""},
      {".hidden", ".hidden"}, {"name.", "."},      {"", ""},      {"...", "."},
  };
  for (const auto& [name, extension] : cases) EXPECT_EQ(FileExtension(name), extension) << name;
}

TEST(AddressExtensionTest, OfTheLastDecodedSegment) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://h/files/setup.exe?x=y.zip#z.msi", ".exe"},
      {"http://h/files/archive.tar.gz/", ".gz"},
      {"http://h/files/a%2Eexe", ".exe"},
      {"http://h/v1.0/setup", ""},
      {"http://h/..", ""},
      {"http://h", ""},
      {"http://h.example.com/", ""},
  };
  for (const auto& [address, extension] : cases) EXPECT_EQ(AddressExtension(Poco::URI(address)), extension) << address;
}

struct CredentialsCase {
  const char* mUserInfo;
  const char* mUser;  // Null: no credentials.
  const char* mPassword;
};

class CredentialsTest : public ::testing::TestWithParam<CredentialsCase> {};

TEST_P(CredentialsTest, DecodedUserAndPassword) {
  const CredentialsCase& c = GetParam();
  const std::optional<Credentials> credentials = CredentialsOf(c.mUserInfo);
  ASSERT_EQ(credentials.has_value(), c.mUser != nullptr);
  if (!credentials) return;
  EXPECT_EQ(credentials->mUser, c.mUser);
  EXPECT_EQ(credentials->mPassword, c.mPassword);
}

INSTANTIATE_TEST_SUITE_P(Cases, CredentialsTest,
                         ::testing::Values(CredentialsCase{"", nullptr, nullptr}, CredentialsCase{"alice", "alice", ""},
                                           CredentialsCase{"alice:", "alice", ""}, CredentialsCase{":pw", "", "pw"},
                                           CredentialsCase{"alice:s3:cr:3t", "alice", "s3:cr:3t"},
                                           CredentialsCase{"bob%40home:p%3Ass", "bob@home", "p:ss"},
                                           CredentialsCase{"caf%C3%A9:%20x%20", "caf\xC3\xA9", " x "}));

}  // namespace
