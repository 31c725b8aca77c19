// Signed statements of releases and their check against the built-in keys,
// with key pairs made for each test.
#include "resources/ReleaseVerifier.h"

#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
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

TEST(ReleaseStatementTest, LinesInTheirOrder) {
  EXPECT_EQ(ProductStatement("demo", "1.2.0", 4096, std::string(64, 'a')),
            "updater-release-v1\ndemo\n1.2.0\n4096\n" + std::string(64, 'a') + "\n");
  EXPECT_EQ(ComponentStatement("audio", std::string(64, 'b'), 7),
            "updater-release-v1\naudio\n" + std::string(64, 'b') + "\n7\n");
}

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
  const char* mBytes;
};

void PrintTo(const Base64Case& c, std::ostream* out) { *out << c.mName; }

class Base64Test : public ::testing::TestWithParam<Base64Case> {};

TEST_P(Base64Test, DecodesOnlyStrictPaddedBase64) {
  std::string bytes = "untouched";
  EXPECT_EQ(DecodeBase64(GetParam().mText, bytes), GetParam().mValid);
  EXPECT_EQ(bytes, GetParam().mValid ? GetParam().mBytes : "untouched");
}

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
  const std::string bytes("\x00\x01\xfe\xffz", 5);
  std::string back;
  ASSERT_TRUE(DecodeBase64(EncodeBase64(bytes), back));
  EXPECT_EQ(back, bytes);
  EXPECT_EQ(EncodeBase64("abc"), "YWJj");
}

// The product's true facts; a case signs a statement that differs in one.
const char* const kSku = "demo";
const char* const kVersion = "1.2.0";
const uint64_t kSize = 4096;

enum class Signer { None, A, B, Unlisted };
enum class SignatureEdit { Keep, Truncate, CutText, NotBase64 };

struct StatementCase {
  const char* mName;
  const char* mKeys;  // listed keys: letters 'A' and 'B'
  Signer mSigner;
  const char* mSignedSku;      // nullptr: the true one
  const char* mSignedVersion;  // nullptr: the true one
  uint64_t mSignedSize;        // 0: the true one
  bool mSignOtherHash;
  SignatureEdit mEdit;
  bool mSha256Given;
  const char* mRefusal;  // "" when the release is accepted, else part of the reason
};

void PrintTo(const StatementCase& c, std::ostream* out) { *out << c.mName; }

class StatementVerificationTest : public ::testing::TestWithParam<StatementCase> {
 protected:
  std::string KeyList(const std::string& letters) const {
    std::string list;
    for (const char letter : letters) list += (list.empty() ? "" : ";") + (letter == 'A' ? mA : mB).PublicKey();
    return list;
  }
  const TestSigningKey& KeyOf(Signer signer) const {
    return signer == Signer::A ? mA : signer == Signer::B ? mB : mUnlisted;
  }
  static std::string Edited(const std::string& signature, const TestSigningKey& key, const std::string& statement,
                            SignatureEdit edit) {
    switch (edit) {
      case SignatureEdit::Keep:
        return signature;
      case SignatureEdit::Truncate:
        return TestSigningKey::Base64(key.RawSignature(statement).substr(0, 63));
      case SignatureEdit::CutText:
        return signature.substr(0, signature.size() - 4);
      case SignatureEdit::NotBase64:
        return "*" + signature.substr(1);
    }
    return signature;
  }

  TestSigningKey mA, mB, mUnlisted;
};

TEST_P(StatementVerificationTest, RefusesWhatNoListedKeySignedForThisRelease) {
  const StatementCase& c = GetParam();
  const std::string sha256 = Sha256Of("installer");
  ProductDescription d;
  d.mId = kSku;
  d.mLatestVersion = kVersion;
  d.mInstallerSize = kSize;
  if (c.mSha256Given) d.mInstallerSha256 = sha256;
  if (c.mSigner != Signer::None) {
    const std::string statement =
        ProductStatement(c.mSignedSku ? c.mSignedSku : kSku, c.mSignedVersion ? c.mSignedVersion : kVersion,
                         c.mSignedSize ? c.mSignedSize : kSize, c.mSignOtherHash ? Sha256Of("other") : sha256);
    const TestSigningKey& key = KeyOf(c.mSigner);
    d.mInstallerSignature = Edited(key.Sign(statement), key, statement, c.mEdit);
  }

  const ReleaseVerifier verifier(KeyList(c.mKeys));
  const std::string refusal = verifier.RefusalOf(d);
  if (std::string(c.mRefusal).empty()) {
    EXPECT_EQ(refusal, "");
  } else {
    EXPECT_NE(refusal.find(c.mRefusal), std::string::npos) << refusal;
    EXPECT_EQ(refusal.rfind("installer: ", 0), 0u) << refusal;
  }
}

const char* const kUnknown = "made by no built-in key";
const char* const kMalformed = "not Base64 of 64 bytes";

INSTANTIATE_TEST_SUITE_P(
    Cases, StatementVerificationTest,
    ::testing::Values(
        StatementCase{"GoodSignature", "A", Signer::A, nullptr, nullptr, 0, false, SignatureEdit::Keep, true, ""},
        StatementCase{"WrongKey", "A", Signer::Unlisted, nullptr, nullptr, 0, false, SignatureEdit::Keep, true,
                      kUnknown},
        StatementCase{"SecondKeyOfTwo", "AB", Signer::B, nullptr, nullptr, 0, false, SignatureEdit::Keep, true, ""},
        StatementCase{"FirstKeyOfTwo", "AB", Signer::A, nullptr, nullptr, 0, false, SignatureEdit::Keep, true, ""},
        StatementCase{"AnotherSku", "A", Signer::A, "demo-pro", nullptr, 0, false, SignatureEdit::Keep, true, kUnknown},
        StatementCase{"AnotherVersion", "A", Signer::A, nullptr, "1.2.1", 0, false, SignatureEdit::Keep, true,
                      kUnknown},
        StatementCase{"AnotherSize", "A", Signer::A, nullptr, nullptr, 4097, false, SignatureEdit::Keep, true,
                      kUnknown},
        StatementCase{"AnotherHash", "A", Signer::A, nullptr, nullptr, 0, true, SignatureEdit::Keep, true, kUnknown},
        StatementCase{"TruncatedSignature", "A", Signer::A, nullptr, nullptr, 0, false, SignatureEdit::Truncate, true,
                      kMalformed},
        StatementCase{"CutSignatureText", "A", Signer::A, nullptr, nullptr, 0, false, SignatureEdit::CutText, true,
                      kMalformed},
        StatementCase{"NonBase64Signature", "A", Signer::A, nullptr, nullptr, 0, false, SignatureEdit::NotBase64, true,
                      kMalformed},
        StatementCase{"MissingSignatureWithKeys", "A", Signer::None, nullptr, nullptr, 0, false, SignatureEdit::Keep,
                      true, "it has no signature"},
        StatementCase{"MissingSha256WithKeys", "A", Signer::A, nullptr, nullptr, 0, false, SignatureEdit::Keep, false,
                      "it has no sha256"},
        StatementCase{"MissingBothWithoutKeys", "", Signer::None, nullptr, nullptr, 0, false, SignatureEdit::Keep,
                      false, ""},
        StatementCase{"MissingSignatureWithoutKeys", "", Signer::None, nullptr, nullptr, 0, false, SignatureEdit::Keep,
                      true, ""},
        StatementCase{"UncheckedSignatureWithoutKeys", "", Signer::Unlisted, nullptr, nullptr, 0, false,
                      SignatureEdit::Keep, true, ""}),
    [](const auto& info) { return std::string(info.param.mName); });

class ComponentVerificationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mDescription.mId = kSku;
    mDescription.mLatestVersion = kVersion;
    mDescription.mInstallerSize = kSize;
    mDescription.mInstallerSha256 = Sha256Of("installer");
    mDescription.mInstallerSignature =
        mKey.Sign(ProductStatement(kSku, kVersion, kSize, mDescription.mInstallerSha256));
    mDescription.mComponents = {Component("audio", "audio file"), Component("video", "video file")};
  }
  ResourceComponent Component(const std::string& kind, const std::string& body) const {
    ResourceComponent component;
    component.mKind = kind;
    component.mSize = body.size();
    component.mSha256 = Sha256Of(body);
    component.mSignature = mKey.Sign(ComponentStatement(kind, component.mSha256, component.mSize));
    return component;
  }

  TestSigningKey mKey;
  ProductDescription mDescription;
};

TEST_F(ComponentVerificationTest, EverySignedComponentPasses) {
  EXPECT_EQ(ReleaseVerifier(mKey.PublicKey()).RefusalOf(mDescription), "");
}

TEST_F(ComponentVerificationTest, ComponentSignatureOfAnotherKindIsRefused) {
  mDescription.mComponents[1].mSignature = mDescription.mComponents[0].mSignature;
  EXPECT_EQ(ReleaseVerifier(mKey.PublicKey()).RefusalOf(mDescription),
            "component video: its signature was made by no built-in key for this release");
}

TEST_F(ComponentVerificationTest, ComponentOfAnotherSizeIsRefused) {
  mDescription.mComponents[0].mSize += 1;
  EXPECT_NE(ReleaseVerifier(mKey.PublicKey()).RefusalOf(mDescription).find("component audio: "), std::string::npos);
}

TEST_F(ComponentVerificationTest, UnsignedComponentIsRefusedOnlyWithKeys) {
  mDescription.mComponents[0].mSignature.clear();
  mDescription.mComponents[0].mSha256.clear();
  EXPECT_EQ(ReleaseVerifier(mKey.PublicKey()).RefusalOf(mDescription), "component audio: it has no sha256");
  EXPECT_EQ(ReleaseVerifier("").RefusalOf(mDescription), "");
}

TEST_F(ComponentVerificationTest, MalformedSha256IsRefusedEvenWithoutKeys) {
  for (char& c : mDescription.mComponents[1].mSha256) c = static_cast<char>(std::toupper(c));
  EXPECT_EQ(ReleaseVerifier("").RefusalOf(mDescription),
            "component video: its sha256 is not 64 lowercase hexadecimal digits");
}

TEST(ReleaseKeyListTest, BlanksAndEmptyEntriesAreIgnored) {
  const TestSigningKey key;
  const std::string statement = ProductStatement(kSku, kVersion, kSize, Sha256Of("x"));
  const ReleaseVerifier verifier(" ; " + key.PublicKey() + " ;");
  EXPECT_TRUE(verifier.IsRequired());
  EXPECT_EQ(verifier.Verify(statement, key.Sign(statement)), ReleaseVerifier::Verdict::Valid);
  EXPECT_FALSE(ReleaseVerifier(" ; ").IsRequired());
}

TEST(ReleaseKeyListTest, BrokenKeyIsLoggedAndStillRequiresSignatures) {
  const TestSigningKey key;
  const std::string statement = ProductStatement(kSku, kVersion, kSize, Sha256Of("x"));
  LogCapture log;
  // 31 bytes: not an Ed25519 public key.
  const ReleaseVerifier verifier(TestSigningKey::Base64(std::string(31, 'k')));
  EXPECT_TRUE(log.Contains("Signing key left out, not Base64 of an Ed25519 public key"));
  EXPECT_TRUE(verifier.IsRequired());
  EXPECT_EQ(verifier.Verify(statement, key.Sign(statement)), ReleaseVerifier::Verdict::Unknown);
}

// The fields as the resources answer carries them reach the check.
TEST(ReleaseFieldsTest, AnswerFieldsAreReadForInstallerAndComponents) {
  std::istringstream json(R"({"product_sku": "demo", "name": "Demo", "version": "1.2.0", "permalink": "http://h/s.exe",
      "resources_site_link": "http://h/", "size": 4096, "checksum": "c", "sha256": "s1", "signature": "g1",
      "components": [{"name": "a", "checksum": "c", "kind": "audio", "hash": "h", "size": 3,
                      "permalink": "http://h/a", "sha256": "s2", "signature": "g2"}]})");
  boost::property_tree::ptree element;
  boost::property_tree::read_json(json, element);
  ProductDescription d;
  d.mId = "demo";
  ASSERT_TRUE(d.AddResourceServerInfo(element));
  EXPECT_EQ(d.mInstallerSha256, "s1");
  EXPECT_EQ(d.mInstallerSignature, "g1");
  ASSERT_EQ(d.mComponents.size(), 1u);
  EXPECT_EQ(d.mComponents[0].mSha256, "s2");
  EXPECT_EQ(d.mComponents[0].mSignature, "g2");

  element.erase("sha256");
  element.erase("signature");
  ASSERT_TRUE(d.AddResourceServerInfo(element));
  EXPECT_EQ(d.mInstallerSha256, "");
  EXPECT_EQ(d.mInstallerSignature, "");
}

}  // namespace
