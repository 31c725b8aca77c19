// Signed statements of releases and their check against the built-in keys,
// with key pairs made for each test.
#include "resources/ReleaseVerifier.h"

#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <functional>
#include <sstream>

#include "LogCapture.h"
#include "TestContent.h"
#include "TestSigningKey.h"
#include "model/ProductDescription.h"

using Morvane::Test::LogCapture;
using Morvane::Test::Sha256Of;
using Morvane::Test::TestSigningKey;
using namespace Morvane::UpdateManager;

namespace {

// Length, case and alphabet are each tested. The texts with "g" and with the leading blank are 64
// characters long, so they must fail on the character and not on the length.
TEST(Sha256TextTest, OnlySixtyFourLowercaseHexDigits) {
  EXPECT_TRUE(IsSha256Text(Sha256Of("x")));
  EXPECT_FALSE(IsSha256Text(std::string(63, 'a')));
  EXPECT_FALSE(IsSha256Text(std::string(65, 'a')));
  EXPECT_FALSE(IsSha256Text(std::string(64, 'A')));
  EXPECT_FALSE(IsSha256Text(std::string(63, 'a') + "g"));
  EXPECT_FALSE(IsSha256Text(" " + std::string(63, 'a')));
}

struct Base64Case {
  const char* mName;
  const char* mText;
  bool mValid;
  // Read as a C string, so it ends at the first zero byte. Bytes that contain a zero are tested in
  // EncodesWhatItDecodes with a counted string instead.
  const char* mBytes;
};

void PrintTo(const Base64Case& c, std::ostream* out) { *out << c.mName; }

class Base64Test : public ::testing::TestWithParam<Base64Case> {};

TEST_P(Base64Test, DecodesOnlyStrictPaddedBase64) {
  // Filled beforehand to show that a failed decode leaves its output alone. Callers can rely on
  // the old content still being there.
  std::string bytes = "untouched";
  EXPECT_EQ(DecodeBase64(GetParam().mText, bytes), GetParam().mValid);
  EXPECT_EQ(bytes, GetParam().mValid ? GetParam().mBytes : "untouched");
}

// Padding must be complete and stand at the end: "YQ==" is one byte, while "YQ" and "YQ==YWJj" are
// refused. Blanks and line ends are not skipped, "-" and "_" are not part of the alphabet, and an
// empty text is an error, not zero bytes.
INSTANTIATE_TEST_SUITE_P(
    Texts, Base64Test,
    ::testing::Values(Base64Case{"NoPadding", "YWJj", true, "abc"}, Base64Case{"OnePad", "YWI=", true, "ab"},
                      Base64Case{"TwoPads", "YQ==", true, "a"},
                      Base64Case{"PlusAndSlash", "+/+/", true, "\xfb\xff\xbf"}, Base64Case{"Empty", "", false, ""},
                      Base64Case{"MissingPadding", "YQ", false, ""}, Base64Case{"ThreePads", "Y===", false, ""},
                      Base64Case{"PadInside", "YQ==YWJj", false, ""}, Base64Case{"Blank", "YW Jj", false, ""},
                      Base64Case{"LineEnd", "YWJj\n", false, ""}, Base64Case{"UrlAlphabet", "-_-_", false, ""},
                      Base64Case{"NotBase64", "!!!!", false, ""}),
    [](const auto& info) { return std::string(info.param.mName); });

TEST(Base64Test, EncodesWhatItDecodes) {
  // The length 5 must be given, because the text begins with a zero byte and would otherwise be
  // taken as empty.
  const std::string bytes("\x00\x01\xfe\xffz", 5);
  std::string back;
  ASSERT_TRUE(DecodeBase64(EncodeBase64(bytes), back));
  EXPECT_EQ(back, bytes);
  EXPECT_EQ(EncodeBase64("abc"), "YWJj");
}

// The product's true facts; a case signs a statement that differs in one.
// A release statement and its signature made once with a key pair whose
// private half was thrown away: what the vendor's tool and the updater must
// both agree on, byte for byte.
const char* const kKnownPublicKey = "DLt/4pRAXF/nHwGXa5rOs+/8eYu7+x6+IoGFri1zZP0=";
// A blank separates fields, so blanks inside a value appear as %20. The percent sign is escaped
// too: the file name "Setup%201.2.0.exe" becomes "Setup%25201.2.0.exe". The 2 after "arguments" is
// the number of entries that follow, and the double backslash is C++ spelling for a single one.
const char* const kKnownStatement =
    "updater-release-v2\n"
    "sku demo%20product\n"
    "version 1.2.0\n"
    "signed-at 1765800000\n"
    "expires-at 1768392000\n"
    "installer run Setup%25201.2.0.exe 4096 aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n"
    "arguments 2 /S /D=C:\\Program%20Files\\Demo\n"
    "components 1\n"
    "component component audio audio%20pack 1.2.0 0123abc audio.exe 7 "
    "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\n";
// Covers the whole text above. Since the private key is gone, a change to the statement format
// needs a new key, text and signature together.
const char* const kKnownSignature =
    "Srv5kWaCJsKeHCcxOSfnB3eYMNQ9wnYVK5tH5MKyOz/5OM66VYnO2nfrymj8FKYpejtWIhXMGMix8uMAlh74AQ==";

// The same release as fields, before any escaping. It has to change together with kKnownStatement.
SignedRelease KnownRelease() {
  SignedRelease r;
  r.mSku = "demo product";
  r.mVersion = "1.2.0";
  r.mSignedAt = 1765800000;
  r.mExpiresAt = 1768392000;
  r.mInstallerRole = kRoleRun;
  r.mInstallerFileName = "Setup%201.2.0.exe";
  r.mInstallerSize = 4096;
  r.mInstallerSha256 = std::string(64, 'a');
  r.mInstallerArguments = std::vector<std::string>{"/S", "/D=C:\\Program Files\\Demo"};
  // The values stand in the same order as on the component line of the statement, from the kind to
  // the sha256.
  r.mComponents = {{"audio", "audio pack", "1.2.0", "0123abc", "audio.exe", 7, std::string(64, 'b')}};
  return r;
}

TEST(ReleaseStatementTest, KnownAnswer) {
  EXPECT_EQ(ReleaseStatement(KnownRelease()), kKnownStatement);
  const ReleaseVerifier verifier(kKnownPublicKey);
  // Checks the fixed text and not the one just built, so an error in building the statement and
  // one in verifying it show up apart.
  EXPECT_EQ(verifier.Verify(kKnownStatement, kKnownSignature), ReleaseVerifier::Verdict::Valid);
  std::string changed = kKnownStatement;
  // Turns the size 4096 into 5096. One changed character is enough, and the verdict is Unknown,
  // the same as for a key that is not listed.
  changed[changed.find("4096")] = '5';
  EXPECT_EQ(verifier.Verify(changed, kKnownSignature), ReleaseVerifier::Verdict::Unknown);
}

TEST(ReleaseStatementTest, FieldsEscapeEverythingThatCouldSeparateOrHide) {
  EXPECT_EQ(StatementField("plain-1.2_x"), "plain-1.2_x");
  // Blank and line feed separate fields and lines, so they must not appear inside a value. The
  // percent sign is escaped as well, so that a "%20" in the input stays distinct from an escaped
  // blank.
  EXPECT_EQ(StatementField("a b\nc%d"), "a%20b%0Ac%25d");
  // The length is given because of the zero byte. Characters beyond ASCII are escaped byte by
  // byte, so one accented letter in UTF-8 becomes two escapes.
  EXPECT_EQ(StatementField(std::string("\0\x7f\xc3\xa9", 4)), "%00%7F%C3%A9");
  EXPECT_EQ(StatementField(""), "");
}

// Absent values keep a line of their own, so taking away an expiry or the arguments changes the
// signed text instead of just shortening it.
TEST(ReleaseStatementTest, NoExpiryAndDefaultArgumentsAreNamed) {
  SignedRelease r = KnownRelease();
  r.mExpiresAt.reset();
  r.mInstallerArguments.reset();
  r.mComponents.clear();
  const std::string text = ReleaseStatement(r);
  EXPECT_NE(text.find("\nexpires-at none\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\narguments default\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\ncomponents 0\n"), std::string::npos) << text;
}

const int64_t kSignedAt = 1765800000;
// One hour after signing and far inside the 30 days Genuine() grants, so no refusal in the tables
// that use this clock comes from the expiry.
const int64_t kNow = kSignedAt + 3600;
const int64_t kDay = 86400;

enum class Signer { None, A, B, Unlisted };

// An attacker's edit of the answer after the vendor signed it.
using Edit = std::function<void(ProductDescription&)>;

struct AttackCase {
  const char* mName;
  const char* mKeys;  // listed keys: letters 'A' and 'B'
  Signer mSigner;
  // Applied after signing; null leaves the answer as it was signed.
  Edit mEdit;
  const char* mRefusal;  // "" when the release is accepted, else part of the reason
};

void PrintTo(const AttackCase& c, std::ostream* out) { *out << c.mName; }

// The kind goes into the name, hash, checksum and permalink, so components of two kinds differ in
// their signed fields. Size and sha256 both come from the body and therefore agree with each
// other.
ResourceComponent Component(const std::string& kind, const std::string& body) {
  ResourceComponent c;
  c.mKind = kind;
  c.mName = kind + " pack";
  c.mVersion = "2.0";
  c.mHash = "hash-" + kind;
  c.mChecksum = "md5-" + kind;
  c.mPermalink = "https://cdn.example.com/files/" + kind + ".exe";
  c.mSize = body.size();
  c.mSha256 = Sha256Of(body);
  return c;
}

// What the vendor published: release 2.0 of "demo", expiring in 30 days.
ProductDescription Genuine() {
  ProductDescription d;
  d.mId = "demo";
  d.mLatestVersion = "2.0";
  d.mPermalink = "https://cdn.example.com/files/setup.exe";
  // Not the length of the text hashed below. The verifier is given only the description, never a
  // file, so the two need not match.
  d.mInstallerSize = 4096;
  d.mInstallerSha256 = Sha256Of("installer");
  // Times are held as text, the way the answer delivers them. The verifier has to parse them,
  // which is why values such as "soon" and "-1" have cases below.
  d.mSignedAt = std::to_string(kSignedAt);
  d.mExpiresAt = std::to_string(kSignedAt + 30 * kDay);
  d.mInstallerRole = kRoleRun;
  d.mComponents = {Component("audio", "audio file"), Component("video", "video file")};
  return d;
}

class ReleaseAttackTest : public ::testing::TestWithParam<AttackCase> {
 protected:
  // Turns "AB" into both public keys with ";" between them, and no letters into an empty list. Any
  // letter other than 'A' stands for the second key.
  std::string KeyList(const std::string& letters) const {
    std::string list;
    for (const char letter : letters) list += (list.empty() ? "" : ";") + (letter == 'A' ? mA : mB).PublicKey();
    return list;
  }
  // Signer::None would also end at mUnlisted, so the caller has to test for it first.
  const TestSigningKey& KeyOf(Signer signer) const {
    return signer == Signer::A ? mA : signer == Signer::B ? mB : mUnlisted;
  }

  TestSigningKey mA, mB, mUnlisted;
};

TEST_P(ReleaseAttackTest, OnlyTheStatementAListedKeySignedPasses) {
  const AttackCase& c = GetParam();
  ProductDescription d = Genuine();
  // Signs what the vendor published. The edit has to come after this line: made earlier, it would
  // be signed along with the rest and the case would prove nothing.
  if (c.mSigner != Signer::None) d.mInstallerSignature = KeyOf(c.mSigner).Sign(ReleaseStatement(SignedReleaseOf(d)));
  if (c.mEdit) c.mEdit(d);

  ReleaseVerifier verifier(KeyList(c.mKeys));
  // Without a fixed clock the outcome would change once the real time passed the expiry.
  verifier.SetClock([] { return kNow; });
  const std::string refusal = verifier.RefusalOf(d);
  if (std::string(c.mRefusal).empty()) {
    EXPECT_EQ(refusal, "");
  } else {
    EXPECT_NE(refusal.find(c.mRefusal), std::string::npos) << refusal;
  }
}

// One reason for both a foreign key and a changed field, because a signature that does not fit
// cannot tell which of the two it was.
const char* const kUnknown = "its signature was made by no built-in key for this release";
// 64 bytes take 88 Base64 characters. SignatureCut drops the last 4, and the remaining 84 are
// still good Base64 but of 63 bytes, so the length refuses them. SignatureNotBase64 already fails
// to decode.
const char* const kMalformed = "its signature is not Base64 of 64 bytes";

// The splice: a component the vendor signed for another product or release.
ResourceComponent Foreign() {
  // The same kind as the genuine audio component, but with another body and version, so version,
  // size and sha256 all differ from the signed ones.
  ResourceComponent c = Component("audio", "audio file of another product");
  c.mVersion = "1.0";
  return c;
}

// Of the permalink only the file name is signed: another host passes, while setup.zip in place of
// setup.exe does not. Order counts too, as swapping two components shows. Absent or malformed
// fields are named with a reason of their own, ahead of the signature. With no keys listed an
// unsigned release passes, yet a sha256 that is present must still be well formed.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReleaseAttackTest,
    ::testing::Values(
        AttackCase{"Genuine", "A", Signer::A, nullptr, ""}, AttackCase{"SecondKeyOfTwo", "AB", Signer::B, nullptr, ""},
        AttackCase{"UnlistedKey", "A", Signer::Unlisted, nullptr, kUnknown},
        AttackCase{"AnotherHostSameFile", "A", Signer::A,
                   [](ProductDescription& d) { d.mPermalink = "http://mirror.example.org/x/setup.exe"; }, ""},
        AttackCase{"OtherSku", "A", Signer::A, [](ProductDescription& d) { d.mId = "demo-pro"; }, kUnknown},
        AttackCase{"OtherVersion", "A", Signer::A, [](ProductDescription& d) { d.mLatestVersion = "2.1"; }, kUnknown},
        AttackCase{"OtherSize", "A", Signer::A, [](ProductDescription& d) { d.mInstallerSize += 1; }, kUnknown},
        AttackCase{"OtherSha256", "A", Signer::A, [](ProductDescription& d) { d.mInstallerSha256 = Sha256Of("other"); },
                   kUnknown},
        AttackCase{"ZipPermalink", "A", Signer::A,
                   [](ProductDescription& d) { d.mPermalink = "https://cdn.example.com/files/setup.zip"; }, kUnknown},
        AttackCase{"RoleUnzip", "A", Signer::A, [](ProductDescription& d) { d.mInstallerRole = kRoleUnzip; }, kUnknown},
        AttackCase{"RoleComponents", "A", Signer::A, [](ProductDescription& d) { d.mInstallerRole = kRoleComponents; },
                   kUnknown},
        AttackCase{"RoleUnknown", "A", Signer::A, [](ProductDescription& d) { d.mInstallerRole = "exec"; },
                   "its role is missing or not one of run, unzip, components"},
        AttackCase{"ArgumentsAdded", "A", Signer::A,
                   [](ProductDescription& d) { d.mInstallerArguments = std::vector<std::string>{"/D=C:\\evil"}; },
                   kUnknown},
        AttackCase{"EmptyArgumentsAdded", "A", Signer::A,
                   [](ProductDescription& d) { d.mInstallerArguments = std::vector<std::string>{}; }, kUnknown},
        AttackCase{"ComponentSpliced", "A", Signer::A,
                   [](ProductDescription& d) { d.mComponents.push_back(Foreign()); }, kUnknown},
        AttackCase{"ComponentReplaced", "A", Signer::A, [](ProductDescription& d) { d.mComponents[0] = Foreign(); },
                   kUnknown},
        AttackCase{"ComponentRemoved", "A", Signer::A, [](ProductDescription& d) { d.mComponents.pop_back(); },
                   kUnknown},
        AttackCase{"ComponentsSwapped", "A", Signer::A,
                   [](ProductDescription& d) { std::swap(d.mComponents[0], d.mComponents[1]); }, kUnknown},
        AttackCase{"ComponentHashForce", "A", Signer::A,
                   [](ProductDescription& d) { d.mComponents[1].mHash = "force"; }, kUnknown},
        AttackCase{"ComponentKind", "A", Signer::A, [](ProductDescription& d) { d.mComponents[1].mKind = "audio"; },
                   kUnknown},
        AttackCase{"ComponentFileName", "A", Signer::A,
                   [](ProductDescription& d) { d.mComponents[0].mPermalink += ".zip"; }, kUnknown},
        AttackCase{"ComponentSize", "A", Signer::A, [](ProductDescription& d) { d.mComponents[0].mSize += 1; },
                   kUnknown},
        AttackCase{"ComponentUnsigned", "A", Signer::A, [](ProductDescription& d) { d.mComponents[0].mSha256.clear(); },
                   "component audio: it has no sha256"},
        AttackCase{"SigningTimeMoved", "A", Signer::A,
                   [](ProductDescription& d) { d.mSignedAt = std::to_string(kSignedAt + 1); }, kUnknown},
        AttackCase{"SigningTimeMissing", "A", Signer::A, [](ProductDescription& d) { d.mSignedAt.clear(); },
                   "its signed_at is missing or not a number of seconds"},
        AttackCase{"SigningTimeNegative", "A", Signer::A, [](ProductDescription& d) { d.mSignedAt = "-1"; },
                   "its signed_at is missing"},
        AttackCase{"ExpiryRemoved", "A", Signer::A, [](ProductDescription& d) { d.mExpiresAt.clear(); }, kUnknown},
        AttackCase{"ExpiryExtended", "A", Signer::A,
                   [](ProductDescription& d) { d.mExpiresAt = std::to_string(kSignedAt + 3000 * kDay); }, kUnknown},
        AttackCase{"ExpiryNotANumber", "A", Signer::A, [](ProductDescription& d) { d.mExpiresAt = "soon"; },
                   "its expires_at is not a number of seconds"},
        AttackCase{"SignatureCut", "A", Signer::A,
                   [](ProductDescription& d) { d.mInstallerSignature.resize(d.mInstallerSignature.size() - 4); },
                   kMalformed},
        AttackCase{"SignatureNotBase64", "A", Signer::A, [](ProductDescription& d) { d.mInstallerSignature[0] = '*'; },
                   kMalformed},
        AttackCase{"SignatureMissing", "A", Signer::None, nullptr, "it has no signature"},
        AttackCase{"Sha256Missing", "A", Signer::A, [](ProductDescription& d) { d.mInstallerSha256.clear(); },
                   "installer: it has no sha256"},
        AttackCase{"UnsignedWithoutKeys", "", Signer::None, nullptr, ""},
        AttackCase{"MalformedSha256WithoutKeys", "", Signer::None,
                   [](ProductDescription& d) { d.mComponents[1].mSha256[0] = 'X'; },
                   "component video: its sha256 is not 64 lowercase hexadecimal digits"}),
    [](const auto& info) { return std::string(info.param.mName); });

class ReleaseExpiryTest : public ::testing::Test {
 protected:
  // The genuine release, signed, checked at `now`.
  std::string RefusalAt(int64_t now, const std::string& expiresAt) {
    ProductDescription d = Genuine();
    d.mExpiresAt = expiresAt;
    // The expiry is set before signing, so the signature fits at any `now` and only the clock can
    // cause a refusal.
    d.mInstallerSignature = mKey.Sign(ReleaseStatement(SignedReleaseOf(d)));
    ReleaseVerifier verifier(mKey.PublicKey());
    verifier.SetClock([now] { return now; });
    return verifier.RefusalOf(d);
  }
  TestSigningKey mKey;
};

TEST_F(ReleaseExpiryTest, ExpiredStatementIsRefusedWithBothTimes) {
  // The expiry second itself already counts as expired: one second earlier the release is
  // accepted, at that second it is refused with two equal times in the message.
  const int64_t expiry = kSignedAt + 30 * kDay;
  EXPECT_EQ(RefusalAt(expiry - 1, std::to_string(expiry)), "");
  EXPECT_EQ(RefusalAt(expiry, std::to_string(expiry)),
            "expired at 2026-01-14 12:00:00 UTC, now 2026-01-14 12:00:00 UTC");
  EXPECT_EQ(RefusalAt(expiry + kDay, std::to_string(expiry)),
            "expired at 2026-01-14 12:00:00 UTC, now 2026-01-15 12:00:00 UTC");
  // Without an expiry a statement holds for ever.
  EXPECT_EQ(RefusalAt(expiry + 3650 * kDay, ""), "");
}

TEST(ReleaseKeyListTest, BlanksAndEmptyEntriesAreIgnored) {
  const TestSigningKey key;
  const std::string statement = kKnownStatement;
  // Blanks around the key and an empty entry on either side, which leaves exactly one key.
  const ReleaseVerifier verifier(" ; " + key.PublicKey() + " ;");
  EXPECT_TRUE(verifier.IsRequired());
  EXPECT_EQ(verifier.Verify(statement, key.Sign(statement)), ReleaseVerifier::Verdict::Valid);
  // Blanks without any separator count as no list at all, so signatures are not asked for. A
  // single ";" already changes that, as the next test shows.
  EXPECT_FALSE(ReleaseVerifier(" \t").IsRequired());
}

// A list of separators alone names no key, yet asks for signatures: such a
// build refuses every release instead of accepting unsigned ones.
TEST(ReleaseKeyListTest, SeparatorsAloneStillRequireSignatures) {
  for (const char* list : {";", " ; ", ";;"}) {
    const ReleaseVerifier verifier(list);
    EXPECT_TRUE(verifier.IsRequired()) << list;
    ProductDescription d;
    d.mLatestVersion = "1.0";
    // The description has neither a sha256 nor a signature; the missing hash is what gets named
    // first.
    EXPECT_EQ(verifier.RefusalOf(d), "installer: it has no sha256") << list;
  }
}

TEST(ReleaseKeyListTest, BrokenKeyIsLoggedAndStillRequiresSignatures) {
  const TestSigningKey key;
  const std::string statement = kKnownStatement;
  // Has to exist before the verifier, because the key list is read, and the bad key logged, while
  // the verifier is constructed.
  LogCapture log;
  // 31 bytes: not an Ed25519 public key.
  const ReleaseVerifier verifier(TestSigningKey::Base64(std::string(31, 'k')));
  EXPECT_TRUE(log.Contains("Signing key left out, not Base64 of an Ed25519 public key"));
  EXPECT_TRUE(verifier.IsRequired());
  // The signature is sound, but the only listed key was dropped, so there is nothing it could
  // match.
  EXPECT_EQ(verifier.Verify(statement, key.Sign(statement)), ReleaseVerifier::Verdict::Unknown);
}

// The fields as the resources answer carries them reach the check.
TEST(ReleaseFieldsTest, AnswerFieldsAreReadAndAbsentArgumentsDifferFromEmptyOnes) {
  std::istringstream json(R"({"product_sku": "demo", "name": "Demo", "version": "1.2.0", "permalink": "http://h/s.exe",
      "resources_site_link": "http://h/", "size": 4096, "checksum": "c", "sha256": "s1", "signature": "g1",
      "signed_at": 1765800000, "expires_at": 1768392000, "role": "unzip", "installer_arguments": ["/S", "a b"],
      "components": [{"name": "a", "checksum": "c", "kind": "audio", "hash": "h", "size": 3,
                      "permalink": "http://h/a", "sha256": "s2"}]})");
  boost::property_tree::ptree element;
  boost::property_tree::read_json(json, element);
  ProductDescription d;
  d.mId = "demo";
  ASSERT_TRUE(d.AddResourceServerInfo(element));
  EXPECT_EQ(d.mInstallerSha256, "s1");
  EXPECT_EQ(d.mInstallerSignature, "g1");
  // A number in the JSON but a text here: property_tree keeps scalar values as strings.
  EXPECT_EQ(d.mSignedAt, "1765800000");
  EXPECT_EQ(d.mExpiresAt, "1768392000");
  EXPECT_EQ(d.mInstallerRole, "unzip");
  EXPECT_EQ(d.mInstallerArguments, (std::vector<std::string>{"/S", "a b"}));
  ASSERT_EQ(d.mComponents.size(), 1u);
  EXPECT_EQ(d.mComponents[0].mSha256, "s2");
  // Kept while the arguments are present, to be compared with the two other forms at the end.
  const std::string withArguments = ReleaseStatement(SignedReleaseOf(d));

  // The same description is read into again, so AddResourceServerInfo has to reset the arguments.
  // Otherwise "/S" and "a b" from the first reading would remain.
  element.erase("installer_arguments");
  ASSERT_TRUE(d.AddResourceServerInfo(element));
  EXPECT_FALSE(d.mInstallerArguments.has_value());
  const std::string absent = ReleaseStatement(SignedReleaseOf(d));
  // An empty tree is a list without entries. It must give an engaged optional holding an empty
  // vector, not an unset one.
  element.put_child("installer_arguments", boost::property_tree::ptree());
  ASSERT_TRUE(d.AddResourceServerInfo(element));
  ASSERT_TRUE(d.mInstallerArguments.has_value());
  EXPECT_TRUE(d.mInstallerArguments->empty());
  const std::string empty = ReleaseStatement(SignedReleaseOf(d));
  // All three forms must differ in the signed text, or a signature made for one would also fit
  // another.
  EXPECT_NE(absent, empty);
  EXPECT_NE(absent, withArguments);
  EXPECT_NE(empty, withArguments);

  // A text where a list belongs is malformed, not a list of one.
  element.put("installer_arguments", "/S");
  EXPECT_FALSE(d.AddResourceServerInfo(element));
}

// Releases checked against a key set's release keys: several signatures,
// each naming its key, a threshold of distinct keys, revocation by omission,
// and the channel the release was signed for.
class KeySetReleaseTest : public ::testing::Test {
 protected:
  static std::string Raw(const TestSigningKey& key) {
    std::string raw;
    EXPECT_TRUE(DecodeBase64(key.PublicKey(), raw));
    return raw;
  }
  // Signs the description as it stands at the call, so fields must not change afterwards.
  // Signatures already in mSignatures do not enter the text, which lets several keys sign one
  // after the other.
  static KeyedSignature SignatureBy(const TestSigningKey& key, const ProductDescription& d) {
    return {KeyIdOf(Raw(key)), key.Sign(ReleaseStatement(SignedReleaseOf(d)))};
  }
  // The set gets no root keys and no signatures. OfKeySet takes a set as already accepted;
  // checking that is the work of the walk through the versions.
  ReleaseVerifier Verifier(const std::vector<const TestSigningKey*>& keys, uint32_t threshold) const {
    KeySet k;
    k.mVersion = 1;
    for (const TestSigningKey* key : keys) k.mReleaseKeys.push_back(Raw(*key));
    k.mReleaseThreshold = threshold;
    k.mAuthenticodePins = {"abcd"};
    ReleaseVerifier verifier = ReleaseVerifier::OfKeySet(k);
    verifier.SetClock([] { return kNow; });
    return verifier;
  }

  TestSigningKey mA, mB, mC;
};

struct ThresholdCase {
  const char* mName;
  std::vector<char> mListed;  // keys of the key set
  uint32_t mThreshold;
  std::vector<char> mSigners;  // keys that sign, in order ('a' signs with the id of 'b')
  const char* mRefusal;        // "" when accepted
};

void PrintTo(const ThresholdCase& c, std::ostream* out) { *out << c.mName; }

class KeySetThresholdTest : public KeySetReleaseTest, public ::testing::WithParamInterface<ThresholdCase> {
 protected:
  // Upper and lower case 'a' give the same key. The difference matters only to the caller, which
  // swaps the id for the lower-case one.
  const TestSigningKey& Of(char letter) const { return letter == 'A' || letter == 'a' ? mA : letter == 'B' ? mB : mC; }
};

TEST_P(KeySetThresholdTest, NeedsTheThresholdOfDistinctListedKeys) {
  const ThresholdCase& c = GetParam();
  ProductDescription d = Genuine();
  for (const char signer : c.mSigners) {
    KeyedSignature signature = SignatureBy(Of(signer), d);
    // Made by A but labelled with B's id, so it is checked with B's key and fails, although A is
    // listed as well.
    if (signer == 'a') signature.mKeyId = KeyIdOf(Raw(mB));
    d.mSignatures.push_back(signature);
  }
  std::vector<const TestSigningKey*> listed;
  for (const char letter : c.mListed) listed.push_back(&Of(letter));
  std::vector<std::string> signers;
  // The last argument receives the signers that counted. On acceptance there are as many as the
  // threshold asks for. On refusal it stays empty, so a partial count cannot be taken for an
  // approval.
  const std::string refusal = Verifier(listed, c.mThreshold).RefusalOf(d, nullptr, &signers);
  if (std::string(c.mRefusal).empty()) {
    EXPECT_EQ(refusal, "");
    EXPECT_EQ(signers.size(), c.mThreshold);
  } else {
    EXPECT_NE(refusal.find(c.mRefusal), std::string::npos) << refusal;
    EXPECT_TRUE(signers.empty());
  }
}

// If no signature counts, the reason is that no listed key made one; if some count but too few,
// the reason gives the number. In SameKeyTwice two signatures by A count as 1 of 2. In
// RevokedKeyDoesNotMakeUpTheThreshold A is no longer listed, so only B counts and 1 of 2 is
// reached again.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeySetThresholdTest,
    ::testing::Values(ThresholdCase{"OneOfOne", {'A'}, 1, {'A'}, ""},
                      ThresholdCase{"NewKeyDuringRotation", {'A', 'B'}, 1, {'B'}, ""},
                      ThresholdCase{"TwoOfTwo", {'A', 'B'}, 2, {'A', 'B'}, ""},
                      ThresholdCase{"OneOfTwoNeeded", {'A', 'B'}, 2, {'A'}, "signed by 1 of the release keys, needs 2"},
                      ThresholdCase{
                          "SameKeyTwice", {'A', 'B'}, 2, {'A', 'A'}, "signed by 1 of the release keys, needs 2"},
                      ThresholdCase{"RevokedKey", {'B'}, 1, {'A'}, "made by no built-in key"},
                      ThresholdCase{"RevokedKeyDoesNotMakeUpTheThreshold",
                                    {'B', 'C'},
                                    2,
                                    {'A', 'B'},
                                    "signed by 1 of the release keys, needs 2"},
                      ThresholdCase{"SignatureUnderAnotherKeysId", {'A', 'B'}, 1, {'a'}, "made by no built-in key"},
                      ThresholdCase{"NoSignature", {'A'}, 1, {}, "it has no signature"}),
    [](const auto& info) { return std::string(info.param.mName); });

TEST_F(KeySetReleaseTest, MalformedKeyedSignatureIsRefused) {
  ProductDescription d = Genuine();
  d.mSignatures.push_back(SignatureBy(mA, d));
  // 8 Base64 characters decode to 6 bytes, so the signature is refused for its length, before the
  // key matters.
  d.mSignatures.back().mSignature.resize(8);
  EXPECT_EQ(Verifier({&mA}, 1).RefusalOf(d), "its signature is not Base64 of 64 bytes");
}

TEST_F(KeySetReleaseTest, KeySetCarriesItsInstallerPins) {
  EXPECT_EQ(Verifier({&mA}, 1).AuthenticodePins(), std::vector<std::string>{"abcd"});
  EXPECT_EQ(Verifier({&mA}, 1).Threshold(), 1u);
}

TEST_F(KeySetReleaseTest, RefusingAllSaysWhy) {
  const ReleaseVerifier verifier = ReleaseVerifier::RefusingAll("no valid key set");
  ProductDescription d = Genuine();
  // Properly signed, so the refusal can come only from the verifier itself.
  d.mSignatures.push_back(SignatureBy(mA, d));
  FailureReason reason = FailureReason::None;
  EXPECT_TRUE(verifier.IsRequired());
  EXPECT_EQ(verifier.RefusalOf(d, &reason), "no valid key set");
  // The coded reason is NotSigned although the release does carry a signature; the text is what
  // tells the two apart.
  EXPECT_EQ(reason, FailureReason::NotSigned);
}

struct ChannelCase {
  const char* mName;
  const char* mSignedFor;  // the channel in the signed statement
  const char* mAnswered;   // the channel the answer names
  const char* mFollowed;   // the updater's --affinity
  const char* mRefusal;
};

void PrintTo(const ChannelCase& c, std::ostream* out) { *out << c.mName; }

class ReleaseChannelTest : public KeySetReleaseTest, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(ReleaseChannelTest, OnlyReleasesSignedForTheFollowedChannel) {
  const ChannelCase& c = GetParam();
  ProductDescription d = Genuine();
  // The signed channel is in place only while the statement is made. The answered one replaces it
  // after signing, the way a relabelled answer would look.
  d.mChannel = c.mSignedFor;
  d.mSignatures.push_back(SignatureBy(mA, d));
  d.mChannel = c.mAnswered;
  ReleaseVerifier verifier = Verifier({&mA}, 1);
  verifier.SetChannel(c.mFollowed);
  const std::string refusal = verifier.RefusalOf(d);
  if (std::string(c.mRefusal).empty())
    EXPECT_EQ(refusal, "");
  else
    EXPECT_NE(refusal.find(c.mRefusal), std::string::npos) << refusal;
}

// Two separate checks are at work. A release whose label fits its signature but not the followed
// channel is refused with the channel's name, or "(none)". BetaRelabelledStable matches the
// followed channel, so only the signature, made over "beta", gives it away. A follower of beta
// does not take a release without a channel either.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReleaseChannelTest,
    ::testing::Values(ChannelCase{"NoneForNone", "", "", "", ""},
                      ChannelCase{"BetaForBeta", "beta", "beta", "beta", ""},
                      ChannelCase{"BetaForNone", "beta", "beta", "", "signed for the channel 'beta'"},
                      ChannelCase{"NoneForBeta", "", "", "beta", "signed for the channel (none)"},
                      ChannelCase{"BetaRelabelledStable", "beta", "stable", "stable", "made by no built-in key"},
                      ChannelCase{"BetaStripped", "beta", "", "", "made by no built-in key"}),
    [](const auto& info) { return std::string(info.param.mName); });

TEST(ReleaseStatementTest, ChannelLineOnlyForAChannel) {
  SignedRelease r = KnownRelease();
  // Unlike an absent expiry, an absent channel gets no line at all, so the text of KnownRelease
  // and its fixed signature hold without one.
  EXPECT_EQ(ReleaseStatement(r).find("\nchannel "), std::string::npos);
  r.mChannel = "beta 2";
  // Pins the place of the line as well, between expires-at and installer, and the escaping of the
  // blank in the channel name.
  EXPECT_NE(ReleaseStatement(r).find("\nexpires-at 1768392000\nchannel beta%202\ninstaller "), std::string::npos)
      << ReleaseStatement(r);
}

}  // namespace
