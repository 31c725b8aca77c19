// Staged rollouts: the share's texts, the bucket's known vectors, and the
// share and recall list as parts of the signed statement.
#include "resources/Rollout.h"

#include <gtest/gtest.h>

#include <optional>

#include "TestContent.h"
#include "TestSigningKey.h"
#include "model/ProductDescription.h"
#include "resources/ReleaseVerifier.h"

using Morvane::Test::Sha256Of;
using Morvane::Test::TestSigningKey;
using namespace Morvane::UpdateManager;

namespace {

// One row serves both parsers below. The optional keeps "0 basis points" apart from "refused": a
// parser that answered 0 for bad text would still fail a row that expects nullopt.
struct PercentCase {
  const char* mText;
  std::optional<uint32_t> mBasisPoints;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. The quotes keep the empty text and the leading space of " 5" visible in a failure message.
void PrintTo(const PercentCase& c, std::ostream* out) { *out << "'" << c.mText << "'"; }

class RolloutPercentTest : public ::testing::TestWithParam<PercentCase> {};

// Exactly two decimals at most: "0.001" must not silently become 0.
TEST_P(RolloutPercentTest, ParsesExactlyOrRefuses) {
  EXPECT_EQ(ParseRolloutPercent(GetParam().mText), GetParam().mBasisPoints);
}

// A single decimal counts as tenths: "12.5" gives 12 * 100 + 5 * 10 = 1250, the same as "12.50".
// Leading zeros are accepted, so "007" is 7 percent, or 700. "100.01" would be 10001, one above
// the full share, and is refused rather than clamped to 10000. A point needs a digit on both
// sides.
INSTANTIATE_TEST_SUITE_P(Texts, RolloutPercentTest,
                         ::testing::Values(PercentCase{"0", 0}, PercentCase{"100", 10000}, PercentCase{"100.00", 10000},
                                           PercentCase{"12.5", 1250}, PercentCase{"12.50", 1250},
                                           PercentCase{"0.01", 1}, PercentCase{"0.1", 10}, PercentCase{"50", 5000},
                                           PercentCase{"99.99", 9999}, PercentCase{"007", 700},
                                           PercentCase{"0.001", std::nullopt}, PercentCase{"100.01", std::nullopt},
                                           PercentCase{"101", std::nullopt}, PercentCase{"1000", std::nullopt},
                                           PercentCase{"-1", std::nullopt}, PercentCase{"+1", std::nullopt},
                                           PercentCase{"abc", std::nullopt}, PercentCase{"", std::nullopt},
                                           PercentCase{".5", std::nullopt}, PercentCase{"5.", std::nullopt},
                                           PercentCase{"1e2", std::nullopt}, PercentCase{" 5", std::nullopt},
                                           PercentCase{"5 %", std::nullopt}, PercentCase{"1,5", std::nullopt},
                                           PercentCase{"1.2.3", std::nullopt}));

// A fixture type of its own lets this parser have its own table, because GoogleTest ties
// instantiated values to the suite name.
class BasisPointsTest : public ::testing::TestWithParam<PercentCase> {};

// The answer's field: a canonical whole number, so that one share has one statement.
TEST_P(BasisPointsTest, ParsesOnlyCanonicalWholeNumbers) {
  EXPECT_EQ(ParseBasisPoints(GetParam().mText), GetParam().mBasisPoints);
}

// "0100" is refused here although the percent parser takes "007": with two spellings of one share,
// the signed text would no longer be unique. 4294967296 is 2 to the power 32 and would wrap to 0
// in a uint32_t, turning an absurd share into a valid one, so the range has to be checked before
// narrowing.
INSTANTIATE_TEST_SUITE_P(Texts, BasisPointsTest,
                         ::testing::Values(PercentCase{"0", 0}, PercentCase{"1", 1}, PercentCase{"1250", 1250},
                                           PercentCase{"10000", 10000}, PercentCase{"10001", std::nullopt},
                                           PercentCase{"99999", std::nullopt}, PercentCase{"0100", std::nullopt},
                                           PercentCase{"-1", std::nullopt}, PercentCase{"12.5", std::nullopt},
                                           PercentCase{"0.1", std::nullopt}, PercentCase{"", std::nullopt},
                                           PercentCase{"1e3", std::nullopt}, PercentCase{"true", std::nullopt},
                                           PercentCase{"4294967296", std::nullopt}));

// The way back from basis points drops trailing zeros but keeps inner ones. 1250 is 12 and 50
// hundredths, shown as "12.5", while 1205 is 12 and 5 hundredths, which needs the padding zero to
// become "12.05" and not "12.5".
TEST(RolloutPercentTextTest, AsAPersonReadsIt) {
  EXPECT_EQ(RolloutPercentText(1250), "12.5");
  EXPECT_EQ(RolloutPercentText(5000), "50");
  EXPECT_EQ(RolloutPercentText(1), "0.01");
  EXPECT_EQ(RolloutPercentText(0), "0");
  EXPECT_EQ(RolloutPercentText(10000), "100");
  EXPECT_EQ(RolloutPercentText(9999), "99.99");
  EXPECT_EQ(RolloutPercentText(1205), "12.05");
}

// The three texts are hashed in the order id, sku, version; mBucket is the remainder, so it lies
// between 0 and 9999.
struct BucketCase {
  const char* mId;
  const char* mSku;
  const char* mVersion;
  uint32_t mBucket;
};

void PrintTo(const BucketCase& c, std::ostream* out) { *out << c.mId << " " << c.mSku << " " << c.mVersion; }

class RolloutBucketTest : public ::testing::TestWithParam<BucketCase> {};

// Each vector computed apart from the program, in a shell:
//   printf '%s\n%s\n%s' ID SKU VERSION | sha256sum
// then the first 16 hexadecimal digits (8 bytes, big-endian) as a number,
// modulo 10000. For the first line the digest begins 2d418d921e676b57.
TEST_P(RolloutBucketTest, KnownVectors) {
  EXPECT_EQ(RolloutBucket(GetParam().mId, GetParam().mSku, GetParam().mVersion), GetParam().mBucket);
}

// The first two rows differ only in the version and land in 5559 and 5461, so an installation's
// place in the queue changes from release to release. The first and third differ only in the id. A
// change to the separator, the field order or the byte order breaks these numbers, and with them
// the agreement with the shell recipe.
INSTANTIATE_TEST_SUITE_P(Vectors, RolloutBucketTest,
                         ::testing::Values(BucketCase{"0123456789abcdef0123456789abcdef", "demo", "2.0", 5559},
                                           BucketCase{"0123456789abcdef0123456789abcdef", "demo", "2.1", 5461},
                                           BucketCase{"ffffffffffffffffffffffffffffffff", "demo", "2.0", 3039},
                                           BucketCase{"00000000000000000000000000000000", "demo-pro", "1.9.1", 9269},
                                           BucketCase{"0123456789abcdef0123456789abcdef", "demo%20x", "2.0.0.1",
                                                      2586}));

// The refused texts each break one rule: an uppercase digit, 31 characters, 33 characters, and a
// last character outside the hexadecimal digits.
TEST(InstallIdTextTest, ThirtyTwoLowercaseHexDigits) {
  EXPECT_TRUE(IsInstallIdText("0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(IsInstallIdText("0123456789ABCDEF0123456789abcdef"));
  EXPECT_FALSE(IsInstallIdText("0123456789abcdef0123456789abcde"));
  EXPECT_FALSE(IsInstallIdText("0123456789abcdef0123456789abcdef0"));
  EXPECT_FALSE(IsInstallIdText("0123456789abcdef0123456789abcdeg"));
}

// Missing trailing parts count as zero, so "2.0" names "2.0.0" but not "2.0.1". Two texts that are
// no versions must not match each other, as they would if unreadable text were read as version
// zero.
TEST(VersionNamedTest, ComparedAsVersionNumbers) {
  EXPECT_TRUE(IsVersionNamed({"1.0", "2.0"}, "2.0.0"));
  EXPECT_FALSE(IsVersionNamed({"1.0", "2.0"}, "2.0.1"));
  EXPECT_FALSE(IsVersionNamed({"x"}, "y"));
  EXPECT_FALSE(IsVersionNamed({}, "2.0"));
}

// Used both as the signing time in the release and as the verifier's clock, so the release has age
// zero when it is checked.
const int64_t kSignedAt = 1765800000;

// Release 2.0 of "demo", as a vendor signs it.
ProductDescription Release() {
  // The share and the recall list stay unset here; each test fills them in on its own copy.
  ProductDescription d;
  d.mId = "demo";
  d.mLatestVersion = "2.0";
  d.mPermalink = "https://cdn.example.com/files/setup.exe";
  d.mInstallerSize = 4096;
  d.mInstallerSha256 = Sha256Of("installer");
  d.mSignedAt = std::to_string(kSignedAt);
  d.mInstallerRole = kRoleRun;
  return d;
}

TEST(RolloutStatementTest, LinesOnlyWhenGivenAfterTheChannel) {
  SignedRelease r = SignedReleaseOf(Release());
  // The leading newline ties the search to the start of a line, so the same word inside another
  // value would not count.
  EXPECT_EQ(ReleaseStatement(r).find("\nrollout "), std::string::npos);
  EXPECT_EQ(ReleaseStatement(r).find("\nrecalls "), std::string::npos);
  r.mChannel = "beta";
  r.mRollout = 1250;
  r.mRecalls = {"2.0", "1.9 x"};
  // The recall line carries its count first, then the versions separated by spaces. A space inside
  // a version is escaped, "1.9 x" becoming "1.9%20x", so that it cannot be taken for a separator
  // between two versions.
  EXPECT_NE(ReleaseStatement(r).find("\nchannel beta\nrollout 1250\nrecalls 2 2.0 1.9%20x\ninstaller "),
            std::string::npos)
      << ReleaseStatement(r);
  // A share of zero is a halt and not the same as no share, so it must still produce its line.
  r.mRollout = 0;
  EXPECT_NE(ReleaseStatement(r).find("\nrollout 0\n"), std::string::npos);
}

// Each row holds the fields twice: as they were when the statement was signed, and as the answer
// later presents them.
struct SignedFieldCase {
  const char* mName;
  const char* mSignedRollout;  // "" : no field when signed
  std::vector<std::string> mSignedRecalls;
  const char* mAnsweredRollout;
  std::vector<std::string> mAnsweredRecalls;
  const char* mRefusal;  // "" when accepted
};

void PrintTo(const SignedFieldCase& c, std::ostream* out) { *out << c.mName; }

class RolloutSignedFieldTest : public ::testing::TestWithParam<SignedFieldCase> {
 protected:
  // The same key signs the release and supplies the verifier's public key, so a mismatch in these
  // cases comes from the edited fields and not from a foreign key.
  TestSigningKey mKey;
};

const char* const kUnknownSigner = "its signature was made by no built-in key for this release";

// What the vendor signed is what must be answered; a mirror cannot widen,
// narrow, add or strip the share or the recall list.
TEST_P(RolloutSignedFieldTest, EditsBreakTheSignature) {
  const SignedFieldCase& c = GetParam();
  ProductDescription d = Release();
  d.mRollout = c.mSignedRollout;
  d.mRecalls = c.mSignedRecalls;
  // The signature has to be made before the answered values overwrite the signed ones. Signing
  // after the edit would cover the edited fields, and the cases that expect a broken signature
  // would pass verification.
  d.mInstallerSignature = mKey.Sign(ReleaseStatement(SignedReleaseOf(d)));
  d.mRollout = c.mAnsweredRollout;
  d.mRecalls = c.mAnsweredRecalls;
  ReleaseVerifier verifier(mKey.PublicKey());
  // Fixing the clock at the signing time keeps the machine's own time from influencing the result.
  verifier.SetClock([] { return kSignedAt; });
  FailureReason reason = FailureReason::None;
  const std::string refusal = verifier.RefusalOf(d, &reason);
  // The accepted case needs its own branch: searching for an empty text succeeds in any string, so
  // the check below would pass for every refusal.
  if (std::string(c.mRefusal).empty()) {
    EXPECT_EQ(refusal, "");
  } else {
    EXPECT_NE(refusal.find(c.mRefusal), std::string::npos) << refusal;
    EXPECT_NE(reason, FailureReason::None);
  }
}

// Removing a signed "0" would lift a halt, and adding "10000" changes the statement even though it
// means everyone. Recall order is signed too. The last two rows are refused despite a matching
// signature, because the content itself is wrong: "2.0.0" equals the release's own "2.0", and
// "2.x" is no version.
INSTANTIATE_TEST_SUITE_P(
    Cases, RolloutSignedFieldTest,
    ::testing::Values(SignedFieldCase{"NeitherField", "", {}, "", {}, ""},
                      SignedFieldCase{"ShareAsSigned", "1250", {}, "1250", {}, ""},
                      SignedFieldCase{"HaltAsSigned", "0", {}, "0", {}, ""},
                      SignedFieldCase{"ShareRaised", "1250", {}, "10000", {}, kUnknownSigner},
                      SignedFieldCase{"ShareLowered", "5000", {}, "0", {}, kUnknownSigner},
                      SignedFieldCase{"ShareRemoved", "0", {}, "", {}, kUnknownSigner},
                      SignedFieldCase{"ShareAdded", "", {}, "10000", {}, kUnknownSigner},
                      SignedFieldCase{"ShareMalformed", "1250", {}, "12.5", {}, "rollout_basis_points"},
                      SignedFieldCase{"RecallsAsSigned", "", {"2.1"}, "", {"2.1"}, ""},
                      SignedFieldCase{"RecallsRemoved", "", {"2.1"}, "", {}, kUnknownSigner},
                      SignedFieldCase{"RecallAdded", "", {"2.1"}, "", {"2.1", "3.0"}, kUnknownSigner},
                      SignedFieldCase{"RecallsReordered", "", {"2.1", "3.0"}, "", {"3.0", "2.1"}, kUnknownSigner},
                      SignedFieldCase{"RecallsOwnVersion", "", {"2.0.0"}, "", {"2.0.0"}, "recalls its own version"},
                      SignedFieldCase{"RecallsMalformed", "", {"2.x"}, "", {"2.x"}, "recalls a malformed version"}),
    [](const auto& info) { return std::string(info.param.mName); });

// Without keys the same fields are read, and malformed ones refuse the
// release just the same.
TEST(RolloutUnsignedTest, MalformedFieldsRefuseWithoutKeys) {
  const ReleaseVerifier none("");
  ProductDescription d = Release();
  d.mRollout = "10001";
  FailureReason reason = FailureReason::None;
  EXPECT_NE(none.RefusalOf(d, &reason).find("rollout_basis_points"), std::string::npos);
  // A malformed field is reported under the same reason as a server that could not be reached.
  EXPECT_EQ(reason, FailureReason::ServerUnreachable);
  // The share must be valid again before the recall checks, otherwise its refusal would come back
  // in their place.
  d.mRollout = "5000";
  EXPECT_EQ(none.RefusalOf(d), "");
  // The first entry is well formed and the second is not, so checking only the first would miss
  // it.
  d.mRecalls = {"2.0.1", "-1.0"};
  EXPECT_EQ(none.RefusalOf(d), "it recalls a malformed version");
  // 65 entries are one over the limit. They are all the same valid version, so repeats count
  // separately towards the 64.
  d.mRecalls = std::vector<std::string>(65, "1.0");
  EXPECT_EQ(none.RefusalOf(d), "it recalls more than 64 versions");
}

}  // namespace
