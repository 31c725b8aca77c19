// Key sets: their text, the rules one version must meet to follow another,
// the walk from the built-in root keys and what is kept between runs.
#include "resources/KeySet.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <functional>
#include <map>

#include "LogCapture.h"
#include "TempFolder.h"
#include "TestSigningKey.h"
#include "resources/ReleaseVerifier.h"
#include "resources/TrustedKeySet.h"

using Morvane::Test::LogCapture;
using Morvane::Test::TempFolder;
using Morvane::Test::TestSigningKey;
using namespace Morvane::UpdateManager;

namespace {

// Fixed time in seconds. Expiry times are set relative to it, so results do not depend on the day
// the tests run.
const int64_t kNow = 1765800000;

// Key sets hold the decoded key bytes while a TestSigningKey hands out Base64, so keys are decoded
// here before they are listed or their id is taken. A failed decode fails the test and leaves the
// result empty.
std::string Raw(const TestSigningKey& key) {
  std::string raw;
  EXPECT_TRUE(DecodeBase64(key.PublicKey(), raw));
  return raw;
}

using Keys = std::vector<const TestSigningKey*>;

std::vector<std::string> RawKeys(const Keys& keys) {
  std::vector<std::string> raw;
  for (const TestSigningKey* key : keys) raw.push_back(Raw(*key));
  return raw;
}

// Gives a set without signatures, expiry or pins. A test that wants an expiry or pins must set
// them before signing, because the signed statement covers both.
KeySet Unsigned(uint64_t version, const Keys& roots, uint32_t rootThreshold, const Keys& release,
                uint32_t releaseThreshold = 1) {
  KeySet k;
  k.mVersion = version;
  k.mRootKeys = RawKeys(roots);
  k.mRootThreshold = rootThreshold;
  k.mReleaseKeys = RawKeys(release);
  k.mReleaseThreshold = releaseThreshold;
  return k;
}

// All signers sign the same statement, built once before the first signature is added. The
// signatures are not part of that text, so adding more leaves earlier ones valid, while changing
// any signed field afterwards breaks them. Some refusal cases below are made in just that way.
void SignWith(KeySet& k, const Keys& signers) {
  const std::string statement = KeySetStatement(k);
  for (const TestSigningKey* key : signers) k.mSignatures.push_back({KeyIdOf(Raw(*key)), key->Sign(statement)});
}

// The root keys R1..R3 and release keys A, B, made once for the whole file.
struct TestKeys {
  TestSigningKey r1, r2, r3, a, b;
};
// Built on first use and then shared, so the keys are made once and do not depend on the order in
// which static objects are set up.
const TestKeys& K() {
  static const TestKeys keys;
  return keys;
}

// Makes the starting point of a walk from a list of Base64 keys, each followed by ";". The
// separator after the last key must not count as a further key. The result stands as version 0,
// and the threshold says how many of these roots must sign version 1.
KeySet Anchor(const Keys& roots, uint32_t threshold = 1) {
  KeySet anchor;
  std::string why;
  std::string list;
  for (const TestSigningKey* key : roots) list += key->PublicKey() + ";";
  EXPECT_TRUE(AnchorKeySet(list, threshold, anchor, why)) << why;
  return anchor;
}

TEST(KeySetTextTest, JsonReadsBackToTheSameKeySet) {
  // The root and release halves get different keys and thresholds (2 and 1), so mixing them up
  // while reading would show.
  KeySet k = Unsigned(3, {&K().r1, &K().r2}, 2, {&K().a, &K().b}, 1);
  k.mExpiresAt = kNow + 100;
  // Pins have no single fixed length: 4 digits and 64 digits must both read back.
  k.mAuthenticodePins = {"00ff", std::string(64, 'a')};
  SignWith(k, {&K().r1, &K().r2});
  KeySet read;
  std::string why;
  ASSERT_TRUE(ParseKeySet(KeySetJson(k), read, why)) << why;
  EXPECT_EQ(read.mVersion, 3u);
  EXPECT_EQ(read.mExpiresAt, k.mExpiresAt);
  EXPECT_EQ(read.mRootKeys, k.mRootKeys);
  EXPECT_EQ(read.mRootThreshold, 2u);
  EXPECT_EQ(read.mReleaseKeys, k.mReleaseKeys);
  EXPECT_EQ(read.mAuthenticodePins, k.mAuthenticodePins);
  EXPECT_EQ(read.mSignatures, k.mSignatures);
  // Comparing whole statements also covers the release threshold, which has no check of its own
  // above.
  EXPECT_EQ(KeySetStatement(read), KeySetStatement(k));
  // The pins are part of what the roots sign.
  read.mAuthenticodePins.pop_back();
  EXPECT_NE(KeySetStatement(read), KeySetStatement(k));
}

TEST(KeySetTextTest, StatementNamesEveryFieldInItsFixedOrder) {
  KeySet k;
  k.mVersion = 2;
  k.mRootKeys = {std::string(32, '\0')};
  k.mReleaseKeys = {std::string(32, '\xff')};
  k.mReleaseThreshold = 1;
  // The text is compared byte for byte, because a renamed or reordered line would make existing
  // signatures fail. Each list is preceded by its count, and absent things are still named: no
  // expiry gives "none", no pins give a count of 0. The root threshold was not set above, so 1 is
  // the value a new KeySet starts with.
  EXPECT_EQ(KeySetStatement(k),
            "updater-keyset-v1\n"
            "version 2\n"
            "expires-at none\n"
            "root-threshold 1\n"
            "root-keys 1\n"
            "root-key AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\n"
            "release-threshold 1\n"
            "release-keys 1\n"
            "release-key //////////////////////////////////////////8=\n"
            "authenticode-pins 0\n");
  // The id is computed from the 32 raw bytes, not from the Base64 text, and is written as 64
  // hexadecimal digits.
  EXPECT_EQ(KeyIdOf(std::string(32, '\0')), "66687aadf862bd776c8fc18b8e9f8e20089714856ee233b3902a591d0d5f2925");
}

struct ParseCase {
  const char* mName;
  const char* mText;
  const char* mWhy;  // "" when it reads
};

// GoogleTest finds this function by the argument's type and prints the case name instead of the
// raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.mName; }

class KeySetParseTest : public ::testing::TestWithParam<ParseCase> {};

// Macros, because only literals are joined with their neighbours at compile time. Each key has 44
// characters, the Base64 length of 32 bytes: 30 bytes give 40 characters, and the last 2 give 3
// more and one "=".
#define KEY_A "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="
#define KEY_B "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBA="
// An empty list is enough for the reader. ParseKeySet judges the form only; whether enough keys
// signed is decided by RefusalOfNext.
#define SIGS "\"signatures\": []"

TEST_P(KeySetParseTest, ReadsOnlyWellFormedKeySets) {
  KeySet k;
  std::string why;
  const bool read = ParseKeySet(GetParam().mText, k, why);
  EXPECT_EQ(read, std::string(GetParam().mWhy).empty()) << why;
  if (!read) {
    // The expected reason need only be part of the message, so the wording around the named field
    // may change.
    EXPECT_NE(why.find(GetParam().mWhy), std::string::npos) << why;
  }
}

// Apart from Minimal and NotJson, each case spoils one field of a good text, so the refusal can be
// put down to that field. A threshold must lie between 1 and the number of keys, which is why an
// empty release key list is reported as a bad release_threshold. KeyTwice has two entries for a
// threshold of 2 but only one key behind them. The expiry may be absent, as in Minimal, but must
// be a number when it is given; the signatures list may be empty but not absent.
INSTANTIATE_TEST_SUITE_P(
    Texts, KeySetParseTest,
    ::testing::Values(
        ParseCase{"Minimal",
                  "{\"version\": 1, \"root_keys\": [\"" KEY_A "\"], \"root_threshold\": 1, \"release_keys\": [\"" KEY_B
                  "\"], \"release_threshold\": 1, " SIGS "}",
                  ""},
        ParseCase{"NotJson", "{\"version\": ", "not a JSON object"},
        ParseCase{"VersionZero",
                  "{\"version\": 0, \"root_keys\": [\"" KEY_A "\"], \"root_threshold\": 1, \"release_keys\": [\"" KEY_B
                  "\"], \"release_threshold\": 1, " SIGS "}",
                  "version"},
        ParseCase{"VersionNegative",
                  "{\"version\": -2, \"root_keys\": [\"" KEY_A "\"], \"root_threshold\": 1, \"release_keys\": [\"" KEY_B
                  "\"], \"release_threshold\": 1, " SIGS "}",
                  "version"},
        ParseCase{"ThresholdAboveKeys",
                  "{\"version\": 1, \"root_keys\": [\"" KEY_A "\"], \"root_threshold\": 2, \"release_keys\": [\"" KEY_B
                  "\"], \"release_threshold\": 1, " SIGS "}",
                  "root_threshold"},
        ParseCase{"ThresholdZero",
                  "{\"version\": 1, \"root_keys\": [\"" KEY_A "\"], \"root_threshold\": 1, \"release_keys\": [\"" KEY_B
                  "\"], \"release_threshold\": 0, " SIGS "}",
                  "release_threshold"},
        ParseCase{"KeyTwice",
                  "{\"version\": 1, \"root_keys\": [\"" KEY_A "\", \"" KEY_A
                  "\"], \"root_threshold\": 2, \"release_keys\": [\"" KEY_B "\"], \"release_threshold\": 1, " SIGS "}",
                  "lists a key twice"},
        ParseCase{"ShortKey",
                  "{\"version\": 1, \"root_keys\": [\"YWJj\"], \"root_threshold\": 1, \"release_keys\": [\"" KEY_B
                  "\"], \"release_threshold\": 1, " SIGS "}",
                  "not Base64 of 32 bytes"},
        ParseCase{"KeysNotAList",
                  "{\"version\": 1, \"root_keys\": \"" KEY_A "\", \"root_threshold\": 1, \"release_keys\": [\"" KEY_B
                  "\"], \"release_threshold\": 1, " SIGS "}",
                  "root_keys"},
        ParseCase{"NoReleaseKeys",
                  "{\"version\": 1, \"root_keys\": [\"" KEY_A "\"], \"root_threshold\": 1, \"release_keys\": [], "
                  "\"release_threshold\": 1, " SIGS "}",
                  "release_threshold"},
        ParseCase{"NoSignatures",
                  "{\"version\": 1, \"root_keys\": [\"" KEY_A "\"], \"root_threshold\": 1, \"release_keys\": [\"" KEY_B
                  "\"], \"release_threshold\": 1}",
                  "signatures"},
        ParseCase{"SignatureWithoutKeyId",
                  "{\"version\": 1, \"root_keys\": [\"" KEY_A "\"], \"root_threshold\": 1, \"release_keys\": [\"" KEY_B
                  "\"], \"release_threshold\": 1, \"signatures\": [{\"signature\": \"YWJj\"}]}",
                  "signatures"},
        ParseCase{"ExpiryNotANumber",
                  "{\"version\": 1, \"expires_at\": \"soon\", \"root_keys\": [\"" KEY_A
                  "\"], \"root_threshold\": 1, \"release_keys\": [\"" KEY_B "\"], \"release_threshold\": 1, " SIGS "}",
                  "expires_at"},
        ParseCase{"PinUpperCase",
                  "{\"version\": 1, \"root_keys\": [\"" KEY_A "\"], \"root_threshold\": 1, \"release_keys\": [\"" KEY_B
                  "\"], \"release_threshold\": 1, \"authenticode_pins\": [\"AB\"], " SIGS "}",
                  "authenticode_pins"}),
    [](const auto& info) { return std::string(info.param.mName); });

// One candidate for version 2 after a trusted version 1 (roots R1, release A).
struct NextCase {
  const char* mName;
  // A function and not a finished KeySet, so that keys are made and statements signed when the
  // case runs, not while the table is registered.
  std::function<KeySet()> mMake;
  const char* mWhy;  // "" when it follows
};

void PrintTo(const NextCase& c, std::ostream* out) { *out << c.mName; }

KeySet TrustedOne() {
  KeySet k = Unsigned(1, {&K().r1}, 1, {&K().a});
  SignWith(k, {&K().r1});
  return k;
}

// Works on its own copy, so a case can build, sign and return a set in one expression.
KeySet Signed(KeySet k, const Keys& signers) {
  SignWith(k, signers);
  return k;
}

class KeySetNextTest : public ::testing::TestWithParam<NextCase> {};

// RefusalOfNext returns an empty text when the candidate may follow, else the reason. Signatures
// are counted twice, against the roots of version 1 and against the candidate's own roots, and the
// wording tells which count fell short.
TEST_P(KeySetNextTest, FollowsOnlyWhenBothRootThresholdsSignedTheNextVersion) {
  const std::string why = RefusalOfNext(TrustedOne(), GetParam().mMake());
  if (std::string(GetParam().mWhy).empty())
    EXPECT_EQ(why, "");
  else
    EXPECT_NE(why.find(GetParam().mWhy), std::string::npos) << why;
}

INSTANTIATE_TEST_SUITE_P(
    Candidates, KeySetNextTest,
    ::testing::Values(
        NextCase{"SameRootsNewReleaseKey", [] { return Signed(Unsigned(2, {&K().r1}, 1, {&K().b}), {&K().r1}); }, ""},
        NextCase{"RootRotationSignedByBoth",
                 [] {
                   // R1 meets the threshold of version 1 and R2 that of the new set. Each of the
                   // next two cases leaves one of them out and fails on the matching count.
                   return Signed(Unsigned(2, {&K().r2}, 1, {&K().a}), {&K().r1, &K().r2});
                 },
                 ""},
        NextCase{"RootRotationSignedByOldRootsOnly",
                 [] { return Signed(Unsigned(2, {&K().r2}, 1, {&K().a}), {&K().r1}); }, "of its own root keys"},
        NextCase{"RootRotationSignedByNewRootsOnly",
                 [] { return Signed(Unsigned(2, {&K().r2}, 1, {&K().a}), {&K().r2}); }, "of the trusted root keys"},
        NextCase{"OneShortOfItsOwnThreshold",
                 [] {
                   // R1 alone is enough for version 1, whose threshold is 1. Of the candidate's
                   // own three roots only two signed, so the second count refuses it.
                   return Signed(Unsigned(2, {&K().r1, &K().r2, &K().r3}, 3, {&K().a}), {&K().r1, &K().r2});
                 },
                 "signed by 2 of its own root keys, needs 3"},
        NextCase{"SameSignatureTwiceCountsOnce",
                 [] {
                   KeySet k = Signed(Unsigned(2, {&K().r1, &K().r2}, 2, {&K().a}), {&K().r1});
                   // Distinct keys are counted, not entries: the list now holds two signatures,
                   // both from R1, and the count stays at 1.
                   k.mSignatures.push_back(k.mSignatures.front());
                   return k;
                 },
                 "signed by 1 of its own root keys, needs 2"},
        NextCase{"SkippedVersion", [] { return Signed(Unsigned(3, {&K().r1}, 1, {&K().a}), {&K().r1}); },
                 "does not follow"},
        NextCase{"RepeatedVersion", [] { return Signed(Unsigned(1, {&K().r1}, 1, {&K().b}), {&K().r1}); },
                 "does not follow"},
        NextCase{"WrongStatementText",
                 [] {
                   KeySet k = Unsigned(2, {&K().r1}, 1, {&K().b});
                   // R1 signs a text with another header in front. The check rebuilds the plain
                   // key set statement, so a signature made over any other text does not count.
                   const std::string statement = "updater-release-v2\n" + KeySetStatement(k);
                   k.mSignatures.push_back({KeyIdOf(Raw(K().r1)), K().r1.Sign(statement)});
                   return k;
                 },
                 "of the trusted root keys"},
        NextCase{"ReleaseKeysChangedAfterSigning",
                 [] {
                   KeySet k = Signed(Unsigned(2, {&K().r1}, 1, {&K().b}), {&K().r1});
                   // The statement rebuilt from this set has two release keys where the signed one
                   // had one, so R1's signature no longer fits.
                   k.mReleaseKeys.push_back(Raw(K().a));
                   return k;
                 },
                 "of the trusted root keys"},
        NextCase{"UnknownKeyId",
                 [] {
                   KeySet k = Unsigned(2, {&K().r1}, 1, {&K().b});
                   // The signature is R1's and fits the text, but it carries the id of R3, which
                   // neither version lists. The id picks the key to check with, so R1 is never
                   // tried.
                   k.mSignatures.push_back({KeyIdOf(Raw(K().r3)), K().r1.Sign(KeySetStatement(k))});
                   return k;
                 },
                 "of the trusted root keys"},
        NextCase{"SignedByAReleaseKey", [] { return Signed(Unsigned(2, {&K().r1}, 1, {&K().b}), {&K().a}); },
                 "of the trusted root keys"}),
    [](const auto& info) { return std::string(info.param.mName); });

// A server of key sets: "latest" and numbered versions, each a text.
class KeySetWalkTest : public ::testing::Test {
 protected:
  // Each selector is noted before it is looked up, so mAsked also shows requests that found
  // nothing. The lambda keeps a pointer to the fixture and must not outlive it.
  TrustedKeySet::Fetch Server() {
    return [this](const std::string& selector) -> std::optional<std::string> {
      mAsked.push_back(selector);
      const auto found = mServed.find(selector);
      if (found == mServed.end()) return std::nullopt;
      return found->second;
    };
  }
  // With asLatest left on, the last call decides what "latest" is, so versions have to be
  // published in rising order. Publishing a version again replaces its text.
  void Publish(const KeySet& k, bool asLatest = true) {
    mServed[std::to_string(k.mVersion)] = KeySetJson(k);
    if (asLatest) mServed["latest"] = KeySetJson(k);
  }
  // The same path on each call, so an object made later in a test starts from what an earlier one
  // kept.
  boost::filesystem::path KeptFile() const { return mFolder.Path() / "settings" / "keyset"; }

  TempFolder mFolder;
  std::map<std::string, std::string> mServed;
  std::vector<std::string> mAsked;
};

TEST_F(KeySetWalkTest, WalksFromTheBuiltInRootsAndKeepsTheNewest) {
  Publish(Signed(Unsigned(1, {&K().r1}, 1, {&K().a}), {&K().r1}));
  Publish(Signed(Unsigned(2, {&K().r1}, 1, {&K().a, &K().b}), {&K().r1}));
  // The change of roots: R1 must sign because version 2 lists it, R2 because this version does.
  Publish(Signed(Unsigned(3, {&K().r2}, 1, {&K().b}), {&K().r1, &K().r2}));
  TrustedKeySet trusted(Anchor({&K().r1}), KeptFile());
  // Before the walk there is only the anchor, version 0, which lists no release keys.
  EXPECT_EQ(trusted.Newest().mVersion, 0u);
  EXPECT_EQ(trusted.Verifier(kNow).KeyIds().size(), 0u);
  trusted.Walk(Server());
  EXPECT_EQ(trusted.Newest().mVersion, 3u);
  // "latest" tells how far to go, then the versions are fetched one by one from 1, because each
  // can be checked only against the one before it. Version 3 is asked for by number although
  // "latest" held the same text.
  EXPECT_EQ(mAsked, (std::vector<std::string>{"latest", "1", "2", "3"}));
  // Only B is left: version 3 no longer lists A, and that omission is what revokes it.
  EXPECT_EQ(trusted.Verifier(kNow).KeyIds(), std::vector<std::string>{KeyIdOf(Raw(K().b))});

  // The next run starts from what was kept and asks only for "latest".
  mAsked.clear();
  TrustedKeySet next(Anchor({&K().r1}), KeptFile());
  EXPECT_EQ(next.Newest().mVersion, 3u);
  next.Walk(Server());
  EXPECT_EQ(mAsked, std::vector<std::string>{"latest"});
  EXPECT_EQ(next.Newest().mVersion, 3u);
}

TEST_F(KeySetWalkTest, StopsAtTheFirstBadVersionWithOneLine) {
  Publish(Signed(Unsigned(1, {&K().r1}, 1, {&K().a}), {&K().r1}));
  Publish(Signed(Unsigned(2, {&K().r1}, 1, {&K().b}), {&K().r1}));
  // Version 3 is signed by a root key version 2 does not list; 4 would follow 3.
  Publish(Signed(Unsigned(3, {&K().r3}, 1, {&K().a}), {&K().r3}));
  // This makes "latest" say 4, so the walk would have a reason to go on past 3 if the refusal did
  // not end it.
  Publish(Signed(Unsigned(4, {&K().r3}, 1, {&K().a}), {&K().r3}));
  LogCapture log;
  TrustedKeySet trusted(Anchor({&K().r1}), KeptFile());
  trusted.Walk(Server());
  EXPECT_EQ(trusted.Newest().mVersion, 2u);
  EXPECT_EQ(log.Count("Key set 3 refused: signed by 0 of the trusted root keys, needs 1"), 1u) << log.Text();
  // The wider search rules out a second refusal, such as one for version 4.
  EXPECT_EQ(log.Count("refused"), 1u) << log.Text();
  EXPECT_EQ(mAsked, (std::vector<std::string>{"latest", "1", "2", "3"}));
  // A new object reads the kept file: versions accepted before the refusal stay kept.
  EXPECT_EQ(TrustedKeySet(Anchor({&K().r1}), KeptFile()).Newest().mVersion, 2u);
}

TEST_F(KeySetWalkTest, LatestOnlySaysHowFarToGo) {
  Publish(Signed(Unsigned(1, {&K().r1}, 1, {&K().a}), {&K().r1}));
  Publish(Signed(Unsigned(2, {&K().r1}, 1, {&K().b}), {&K().r1}));
  // "latest" claims version 9; nothing past 2 exists.
  KeySet lying = Signed(Unsigned(9, {&K().r1}, 1, {&K().a}), {&K().r1});
  // Set directly and not through Publish, so the server has no "9". The claim makes the walk ask
  // for 3, which is not found, and it ends at 2 although R1 did sign the claimed set.
  mServed["latest"] = KeySetJson(lying);
  TrustedKeySet trusted(Anchor({&K().r1}), KeptFile());
  trusted.Walk(Server());
  EXPECT_EQ(trusted.Newest().mVersion, 2u);
  EXPECT_EQ(mAsked, (std::vector<std::string>{"latest", "1", "2", "3"}));

  // A "latest" that is an older version changes nothing, kept file included.
  mServed["latest"] = mServed["1"];
  TrustedKeySet again(Anchor({&K().r1}), KeptFile());
  again.Walk(Server());
  EXPECT_EQ(again.Newest().mVersion, 2u);
  EXPECT_EQ(TrustedKeySet(Anchor({&K().r1}), KeptFile()).Newest().mVersion, 2u);

  // A "latest" whose text is version 3 under version 2's number: 3 itself is missing.
  KeySet three = Signed(Unsigned(3, {&K().r1}, 1, {&K().a}), {&K().r1});
  mServed["latest"] = KeySetJson(three);
  // Asking for "3" now yields the text of version 2. Its signature is good, but its number is not
  // one above the version held, so it is not taken.
  mServed["3"] = mServed["2"];
  TrustedKeySet third(Anchor({&K().r1}), KeptFile());
  third.Walk(Server());
  EXPECT_EQ(third.Newest().mVersion, 2u);
}

TEST_F(KeySetWalkTest, AtMostSixtyFourStepsARun) {
  for (uint64_t version = 1; version <= 70; ++version)
    Publish(Signed(Unsigned(version, {&K().r1}, 1, {&K().a}), {&K().r1}));
  TrustedKeySet trusted(Anchor({&K().r1}), KeptFile());
  trusted.Walk(Server());
  // One walk stops at the limit even though 70 is on offer. The next call goes on from there, so
  // with a limit of 64 it has 6 steps left.
  EXPECT_EQ(trusted.Newest().mVersion, TrustedKeySet::kMaxStepsPerWalk);
  trusted.Walk(Server());
  EXPECT_EQ(trusted.Newest().mVersion, 70u);
}

TEST_F(KeySetWalkTest, ExpiredNewestTrustedKeySetRefusesEveryRelease) {
  KeySet one = Unsigned(1, {&K().r1}, 1, {&K().a});
  // Must be set before the set is signed below, as the expiry is part of the statement.
  one.mExpiresAt = kNow - 1;
  Publish(Signed(one, {&K().r1}));
  TrustedKeySet trusted(Anchor({&K().r1}), KeptFile());
  trusted.Walk(Server());
  // Expiry does not keep a version from being accepted. It is judged when a verifier is asked for,
  // against the time passed in.
  EXPECT_EQ(trusted.Newest().mVersion, 1u);
  ProductDescription d;
  // rfind from position 0 returns 0 only if the text begins with these words.
  EXPECT_EQ(trusted.Verifier(kNow).RefusalOf(d).rfind("no valid key set", 0), 0u);
  // The expiry is kNow - 1, so kNow - 2 is one second before it and the same object still gives
  // out the release key.
  EXPECT_EQ(trusted.Verifier(kNow - 2).KeyIds(), std::vector<std::string>{KeyIdOf(Raw(K().a))});

  // An expired version is a step on the way to a newer one that holds.
  KeySet two = Unsigned(2, {&K().r1}, 1, {&K().b});
  two.mExpiresAt = kNow + 1000;
  Publish(Signed(two, {&K().r1}));
  // Made without KeptFile(), so this object starts at the anchor and has to step through the
  // expired version 1 to reach 2.
  TrustedKeySet fresh(Anchor({&K().r1}), boost::filesystem::path());
  fresh.Walk(Server());
  EXPECT_EQ(fresh.Verifier(kNow).KeyIds(), std::vector<std::string>{KeyIdOf(Raw(K().b))});
}

TEST_F(KeySetWalkTest, FirstVersionNeedsTheBuiltInThreshold) {
  Publish(Signed(Unsigned(1, {&K().r1, &K().r2}, 1, {&K().a}), {&K().r1}));
  // Version 1 sets its own root threshold to 1, but the anchor asks for 2 and only R1 signed. The
  // anchor's number must be met too, so a first version cannot lower it.
  TrustedKeySet needsTwo(Anchor({&K().r1, &K().r2}, 2), KeptFile());
  needsTwo.Walk(Server());
  EXPECT_EQ(needsTwo.Newest().mVersion, 0u);
  EXPECT_EQ(needsTwo.Verifier(kNow).RefusalOf(ProductDescription()).rfind("no valid key set", 0), 0u);
  // A refused version must not be written to the kept file.
  EXPECT_FALSE(boost::filesystem::exists(KeptFile()));

  Publish(Signed(Unsigned(1, {&K().r1, &K().r2}, 1, {&K().a}), {&K().r1, &K().r2}));
  TrustedKeySet withTwo(Anchor({&K().r1, &K().r2}, 2), KeptFile());
  withTwo.Walk(Server());
  EXPECT_EQ(withTwo.Newest().mVersion, 1u);
}

TEST_F(KeySetWalkTest, KeptFileThatNoLongerHoldsIsIgnored) {
  Publish(Signed(Unsigned(1, {&K().r1}, 1, {&K().a}), {&K().r1}));
  TrustedKeySet(Anchor({&K().r1}), KeptFile()).Walk(Server());
  // Shows that the file loads as it was kept, so the 0 expected below can only come from the edit.
  ASSERT_EQ(TrustedKeySet(Anchor({&K().r1}), KeptFile()).Newest().mVersion, 1u);

  // Another release key written into the kept file breaks the roots' signature.
  KeySet edited = Signed(Unsigned(1, {&K().r1}, 1, {&K().a}), {&K().r1});
  edited.mReleaseKeys.push_back(Raw(K().b));
  mFolder.WriteFile("settings/keyset", KeySetJson(edited));
  // Created after the good load, so the single line counted belongs to the edited file.
  LogCapture log;
  EXPECT_EQ(TrustedKeySet(Anchor({&K().r1}), KeptFile()).Newest().mVersion, 0u);
  EXPECT_EQ(log.Count("Kept key set"), 1u) << log.Text();

  // A version 1 signed by roots other than the built-in ones is not trusted either.
  mFolder.WriteFile("settings/keyset", KeySetJson(Signed(Unsigned(1, {&K().r3}, 1, {&K().b}), {&K().r3})));
  EXPECT_EQ(TrustedKeySet(Anchor({&K().r1}), KeptFile()).Newest().mVersion, 0u);
}

}  // namespace
