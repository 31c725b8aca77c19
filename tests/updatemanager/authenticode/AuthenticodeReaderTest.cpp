// The Authenticode reader and the publisher check against programs signed in
// the test by osslsigncode: who signed, whether the file is still what was
// signed, nested signatures, certificates carried along and timestamps.
#include <gtest/gtest.h>

#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>
#include <stdexcept>

#include "CodeSigning.h"
#include "PeImageWriter.h"
#include "TempFolder.h"
#include "authenticode/AuthenticodeReader.h"
#include "authenticode/PublisherPins.h"

using Morvane::Test::CodeSigning;
using Morvane::Test::TempFolder;
using namespace Morvane::UpdateManager;
using Signer = CodeSigning::Signer;

namespace {

const int64_t kDay = 86400;

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// One set of keys and signed files for the whole suite: making them starts
// openssl and osslsigncode a few dozen times.
class AuthenticodeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sSigning = std::make_unique<CodeSigning>(); }
  static void TearDownTestSuite() { sSigning.reset(); }

  static CodeSigning& Signing() { return *sSigning; }

  static std::unique_ptr<CodeSigning> sSigning;
};

std::unique_ptr<CodeSigning> AuthenticodeTest::sSigning;

// The offset of a byte inside the signed image (the resource section), far
// from the headers and the certificate table.
size_t ImageByte() { return Morvane::Test::BuildPeImage({}).mResourceSection + 8; }

struct FileCase {
  const char* name;
  // Makes the file to check.
  std::string (*make)(CodeSigning&);
  // The clock of the check, relative to now.
  int64_t nowOffset;
  // "" when the publisher check must accept the file, else a part of the
  // refusal's text.
  const char* refusal;
};

const FileCase kFileCases[] = {
    {"Unsigned", [](CodeSigning& s) { return s.Unsigned(); }, 0, "no Authenticode signature"},
    {"OtherKey", [](CodeSigning& s) { return s.Sign("other.exe", Signer::Other); }, 0, "not a publisher key"},
    {"PinnedKey", [](CodeSigning& s) { return s.Sign("pinned.exe", Signer::Pinned); }, 0, ""},
    {"PinnedKeyWithSha1",
     [](CodeSigning& s) {
       return s.Sign("pinned-sha1.exe", Signer::Pinned, {"-h", "sha1"});
     },
     0, ""},
    {"PinnedKeyThenOneByteChanged",
     [](CodeSigning& s) {
       return s.WithChangedByte("changed.exe", s.Sign("to-change.exe", Signer::Pinned), ImageByte());
     },
     0, "changed after it was signed"},
    {"PinnedKeyThenAByteOfTheHeadersChanged",
     [](CodeSigning& s) { return s.WithChangedByte("changed-head.exe", s.Sign("head.exe", Signer::Pinned), 0x48); }, 0,
     "changed after it was signed"},
    {"PinnedCertificateCarriedInAnotherKeysSignature",
     [](CodeSigning& s) {
       return s.Sign("carried.exe", Signer::Other, {"-ac", s.CertificateFile(Signer::Pinned)});
     },
     0, "not a publisher key"},
    {"NestedSignatureByThePinnedKey",
     [](CodeSigning& s) { return s.Nest("nested.exe", Signer::Pinned, s.Sign("outer.exe", Signer::Other)); }, 0, ""},
    {"NestedSignatureByAnotherKey",
     [](CodeSigning& s) { return s.Nest("nested-other.exe", Signer::Other, s.Sign("outer2.exe", Signer::Other)); }, 0,
     "nested signature 1"},
    {"NestedSignatureByThePinnedKeyThenOneByteChanged",
     [](CodeSigning& s) {
       return s.WithChangedByte("nested-changed.exe",
                                s.Nest("nested2.exe", Signer::Pinned, s.Sign("outer3.exe", Signer::Other)),
                                ImageByte());
     },
     0, "changed after it was signed"},
    {"ExpiredWithoutTimestamp", [](CodeSigning& s) { return s.Sign("expired.exe", Signer::Pinned); }, 400 * kDay,
     "no timestamp"},
    {"ExpiredWithATimestampWithinItsValidity",
     [](CodeSigning& s) { return s.SignTimestamped("stamped.exe", Signer::Pinned, Now()); }, 400 * kDay, ""},
    {"ExpiredWithATimestampBeforeItsValidity",
     [](CodeSigning& s) { return s.SignTimestamped("stamped-early.exe", Signer::Pinned, Now() - 400 * kDay); },
     400 * kDay, "timestamp"},
    {"NotYetValid", [](CodeSigning& s) { return s.Sign("early.exe", Signer::Pinned); }, -2 * kDay, "no timestamp"},
};

class AuthenticodeFileTest : public AuthenticodeTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(AuthenticodeFileTest, OnlyAnIntactSignatureByAPinnedKeyIsAccepted) {
  const FileCase& c = GetParam();
  const std::string file = c.make(Signing());
  const PublisherPins pins(Signing().Pin(Signer::Pinned));
  const std::string refusal = pins.RefusalOf(ReadAuthenticodeFile(file), Now() + c.nowOffset);
  if (std::string(c.refusal).empty()) {
    EXPECT_EQ(refusal, "");
  } else {
    EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
  }
  // With a pin that no key here has, nothing is accepted.
  EXPECT_NE(PublisherPins(std::string(64, '0')).RefusalOf(ReadAuthenticodeFile(file), Now() + c.nowOffset), "");
}

INSTANTIATE_TEST_SUITE_P(Files, AuthenticodeFileTest, ::testing::ValuesIn(kFileCases),
                         [](const ::testing::TestParamInfo<FileCase>& info) { return info.param.name; });

TEST_F(AuthenticodeTest, ReaderNamesTheSignerOfEachSignatureByItsOwnKey) {
  const std::string outer =
      Signing().Sign("names-outer.exe", Signer::Other, {"-ac", Signing().CertificateFile(Signer::Pinned)});
  const std::string nested = Signing().Nest("names.exe", Signer::Pinned, outer);
  // The pinned certificate is carried in the outer signature as well.
  const std::string bytes = TempFolder::ReadFile(outer);
  ASSERT_NE(bytes.find(Signing().CertificateDer(Signer::Pinned)), std::string::npos);

  const AuthenticodeSignature signature = ReadAuthenticodeFile(nested);
  EXPECT_TRUE(signature.mSigned);
  EXPECT_EQ(signature.mError, "");
  ASSERT_EQ(signature.mSigners.size(), 2u);
  EXPECT_TRUE(signature.mSigners[0].mIntact) << signature.mSigners[0].mProblem;
  EXPECT_EQ(signature.mSigners[0].mPin, Signing().Pin(Signer::Other));
  EXPECT_NE(signature.mSigners[0].mSubject.find("Other Publisher"), std::string::npos);
  EXPECT_TRUE(signature.mSigners[1].mIntact) << signature.mSigners[1].mProblem;
  EXPECT_EQ(signature.mSigners[1].mPin, Signing().Pin(Signer::Pinned));
  EXPECT_NE(signature.mSigners[1].mSubject.find("Pinned Publisher"), std::string::npos);
  // Thirty days of validity, starting about now.
  EXPECT_EQ(signature.mSigners[1].mNotAfter - signature.mSigners[1].mNotBefore, 30 * kDay);
  EXPECT_LE(signature.mSigners[1].mNotBefore, Now());
  EXPECT_FALSE(signature.mSigners[1].mTimestamp);
}

TEST_F(AuthenticodeTest, ReaderGivesTheTimeOfAValidTimestamp) {
  const int64_t time = Now() - 3600;
  const AuthenticodeSignature signature =
      ReadAuthenticodeFile(Signing().SignTimestamped("time.exe", Signer::Pinned, time));
  ASSERT_EQ(signature.mSigners.size(), 1u);
  ASSERT_TRUE(signature.mSigners[0].mTimestamp);
  EXPECT_EQ(*signature.mSigners[0].mTimestamp, time);
}

uint32_t U32At(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

// The file offset of the certificate table's directory entry of a PE32+ image.
size_t SecurityEntry(const std::string& bytes) { return U32At(bytes, 0x3c) + 24 + 112 + 4 * 8; }

// The timestamping authority's signature bytes inside a timestamped file,
// found with OpenSSL's own parser.
std::string TimestampSignature(const std::string& bytes) {
  const size_t table = U32At(bytes, SecurityEntry(bytes));
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data()) + table + 8;
  std::unique_ptr<PKCS7, decltype(&PKCS7_free)> outer(d2i_PKCS7(nullptr, &p, U32At(bytes, table) - 8), PKCS7_free);
  if (!outer) throw std::runtime_error("no signature");
  PKCS7_SIGNER_INFO* info = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(outer.get()), 0);
  std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> oid(OBJ_txt2obj("1.3.6.1.4.1.311.3.3.1", 1),
                                                                ASN1_OBJECT_free);
  const int index = X509at_get_attr_by_OBJ(info->unauth_attr, oid.get(), -1);
  const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(X509at_get_attr(info->unauth_attr, index), 0);
  if (value == nullptr || value->type != V_ASN1_SEQUENCE) throw std::runtime_error("no timestamp");
  const unsigned char* q = value->value.sequence->data;
  std::unique_ptr<PKCS7, decltype(&PKCS7_free)> token(d2i_PKCS7(nullptr, &q, value->value.sequence->length),
                                                      PKCS7_free);
  if (!token) throw std::runtime_error("unreadable timestamp");
  const ASN1_OCTET_STRING* signature = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(token.get()), 0)->enc_digest;
  return std::string(reinterpret_cast<const char*>(signature->data), static_cast<size_t>(signature->length));
}

// A timestamp counts only when its authority's signature holds: the
// outer signature stays intact (the timestamp is outside what it signs),
// and an expired certificate is then refused.
TEST_F(AuthenticodeTest, TimestampWithABrokenSignatureIsIgnored) {
  std::string bytes = TempFolder::ReadFile(Signing().SignTimestamped("broken-time.exe", Signer::Pinned, Now()));
  const size_t at = bytes.find(TimestampSignature(bytes));
  ASSERT_NE(at, std::string::npos);
  bytes[at + 100] = static_cast<char>(bytes[at + 100] ^ 0x01);

  const AuthenticodeSignature signature =
      ReadAuthenticode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  ASSERT_EQ(signature.mSigners.size(), 1u);
  EXPECT_TRUE(signature.mSigners[0].mIntact) << signature.mSigners[0].mProblem;
  EXPECT_FALSE(signature.mSigners[0].mTimestamp);
  const PublisherPins pins(Signing().Pin(Signer::Pinned));
  EXPECT_EQ(pins.RefusalOf(signature, Now()), "");
  EXPECT_NE(pins.RefusalOf(signature, Now() + 400 * kDay).find("no timestamp"), std::string::npos);
}

// What may not be around the certificate table, and what the table's entry must be.
struct LayoutCase {
  const char* name;
  void (*damage)(std::string& bytes);
  const char* error;
};

const LayoutCase kLayoutCases[] = {
    {"BytesAfterTheTable", [](std::string& b) { b += "appended"; }, "not where it must be"},
    {"TableCut", [](std::string& b) { b.resize(b.size() - 1); }, "not where it must be"},
    {"TableOffsetInsideTheHeaders", [](std::string& b) { Morvane::Test::PutU32(b, SecurityEntry(b), 0x40); },
     "not where it must be"},
    {"EntryLongerThanTheTable",
     [](std::string& b) { Morvane::Test::PutU32(b, U32At(b, SecurityEntry(b)), U32At(b, SecurityEntry(b) + 4) + 1); },
     "malformed certificate table entry"},
    {"EntryOfAnotherType", [](std::string& b) { Morvane::Test::PutU16(b, U32At(b, SecurityEntry(b)) + 6, 1); },
     "malformed certificate table entry"},
    {"NotAProgram", [](std::string& b) { b[0] = 'X'; }, "not a Windows program"},
    {"HeaderOffsetBeyondTheFile", [](std::string& b) { Morvane::Test::PutU32(b, 0x3c, 0x7fffffff); },
     "not a Windows program"},
};

class AuthenticodeLayoutTest : public AuthenticodeTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(AuthenticodeLayoutTest, DamagedLayoutIsAnErrorNotASignature) {
  std::string bytes = TempFolder::ReadFile(Signing().Sign("layout.exe", Signer::Pinned));
  ASSERT_EQ(ReadAuthenticode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()).mError, "");
  GetParam().damage(bytes);
  const AuthenticodeSignature signature =
      ReadAuthenticode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  EXPECT_NE(signature.mError.find(GetParam().error), std::string::npos) << signature.mError;
  EXPECT_NE(PublisherPins(Signing().Pin(Signer::Pinned)).RefusalOf(signature, Now()), "");
}

INSTANTIATE_TEST_SUITE_P(Layouts, AuthenticodeLayoutTest, ::testing::ValuesIn(kLayoutCases),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

TEST(PublisherPinsTest, ListIsReadAndCheckedStrictly) {
  const std::string a(64, 'a');
  const std::string b = std::string(63, 'B') + "0";
  const PublisherPins pins(" " + a + " ;;" + b + ";" + a);
  EXPECT_TRUE(pins.IsRequired());
  EXPECT_EQ(pins.Pins(), (std::vector<std::string>{a, std::string(63, 'b') + "0"}));
  EXPECT_TRUE(pins.Contains(std::string(63, 'b') + "0"));
  EXPECT_FALSE(pins.Contains(b));  // compared lowercase, as the reader writes them
  EXPECT_FALSE(PublisherPins("").IsRequired());
  EXPECT_FALSE(PublisherPins(" ; ").IsRequired());
  for (const std::string& bad :
       {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g", a + ";" + std::string(10, 'c')})
    EXPECT_THROW(PublisherPins{bad}, std::invalid_argument) << bad;
}

TEST(PublisherPinsTest, UtcTextOfKnownTimes) {
  EXPECT_EQ(UtcText(0), "1970-01-01 00:00:00 UTC");
  EXPECT_EQ(UtcText(951782400), "2000-02-29 00:00:00 UTC");
  EXPECT_EQ(UtcText(1767225599), "2025-12-31 23:59:59 UTC");
  EXPECT_EQ(UtcText(-1), "1969-12-31 23:59:59 UTC");
}

}  // namespace
