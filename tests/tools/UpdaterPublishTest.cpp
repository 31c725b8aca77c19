// updater-publish as a black box: the tree it writes, read the way the
// updater reads it (Boost's JSON reader), and served by nginx.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

#include <Poco/URI.h>
#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "NginxServer.h"
#include "RunningProgram.h"
#include "TempFolder.h"
#include "TestSigningKey.h"
#include "UpdaterSettings.h"
#include "download/DownloadVerification.h"
#include "model/ProductDescription.h"
#include "net/HttpClient.h"
#include "resources/KeySet.h"
#include "resources/ReleaseVerifier.h"

namespace fs = boost::filesystem;
namespace pt = boost::property_tree;
using Morvane::Test::ProgramRun;
using Morvane::Test::RunProgram;
using Morvane::Test::TempFolder;
using Morvane::Test::TestSigningKey;

namespace {

// MD5 of "abc" (RFC 1321, appendix A.5).
const char* const kAbcChecksum = "900150983cd24fb0d6963f7d28e17f72";

// Runs the built updater-publish with `arguments` in this process's environment.
ProgramRun RunPublish(const std::vector<std::string>& arguments) {
  return RunProgram(UPDATER_PUBLISH_EXECUTABLE, arguments, {});
}

// Gives each test its own folder, with inputs under "in" and the published tree under "site". The
// site folder is only named here and not created, so a test can prove that a run published nothing
// by finding it absent.
class UpdaterPublishTest : public ::testing::Test {
 protected:
  UpdaterPublishTest() : mSite(mFolder / "site"), mInstaller(mFolder.WriteFile("in/Setup-1.2.exe", "abc")) {}

  // The required options for `sku` and `version`, publishing the installer.
  std::vector<std::string> Arguments(const std::string& sku = "demo-product", const std::string& version = "1.2.0") {
    // Tests change a value by appending the option again: with --installer given twice, the later
    // file is the one published.
    return {"--output", mSite, "--sku", sku, "--version", version, "--installer", mInstaller};
  }

  // As the tool names it: with the system's separators.
  std::string AnswerPath(const std::string& sku = "demo-product") const {
    // The tool prints this path in its success line, and a test compares that line exactly, so the
    // separators have to agree on systems that use a backslash.
    return (fs::path(mSite) / ("api/resources/soft/" + sku + "/windows/latest")).make_preferred().string();
  }

  // The answer's only element, parsed as the updater parses it.
  pt::ptree Element(const std::string& sku = "demo-product") const {
    // A missing or malformed answer makes read_json throw, which fails the test. The tree keeps
    // numbers as text, which is why tests compare the size with "3" and not with 3.
    pt::ptree document;
    pt::read_json(AnswerPath(sku), document);
    const pt::ptree& resources = document.get_child("resources");
    // The ASSERT macros return without a value and so cannot be used in a function that returns
    // one; a wrong count is recorded and the test goes on.
    EXPECT_EQ(resources.size(), 1u);
    return resources.front().second;
  }

  void ExpectPublished(const ProgramRun& run) const {
    // The error text goes with the exit code so that a failed run explains itself. The next check
    // also fails a run that succeeded but printed a warning.
    EXPECT_EQ(run.mExitCode, 0) << run.mErrors;
    EXPECT_EQ(run.mErrors, "");
  }

  // Must stay declared before the two paths: members are initialised in this order, and both paths
  // are made from the folder.
  TempFolder mFolder;
  const std::string mSite;
  const std::string mInstaller;
};

TEST_F(UpdaterPublishTest, WritesTheAnswerAndCopiesTheInstaller) {
  std::vector<std::string> arguments = Arguments();
  // The base address has a port, a path and a final slash. The permalink expected below keeps the
  // port and the path and has a single slash before "files".
  for (const char* option : {"--name", "Demo Product", "--base-url", "http://downloads.example.test:8080/updates/",
                             "--site-link", "https://example.test/demo?from=updater"})
    arguments.push_back(option);
  const ProgramRun run = RunPublish(arguments);
  ExpectPublished(run);
  EXPECT_EQ(run.mOutput, "Published demo-product 1.2.0: " + AnswerPath() + "\n");

  EXPECT_EQ(TempFolder::ReadFile(mSite + "/files/demo-product/1.2.0/Setup-1.2.exe"), "abc");
  const pt::ptree element = Element();
  // The whole set of fields is compared, so a field too many fails as well as a missing one. An
  // unsigned release without components or notes must show exactly these eight.
  const std::map<std::string, std::string> expected{
      {"product_sku", "demo-product"},
      {"name", "Demo Product"},
      {"version", "1.2.0"},
      {"permalink", "http://downloads.example.test:8080/updates/files/demo-product/1.2.0/Setup-1.2.exe"},
      {"size", "3"},
      {"checksum", kAbcChecksum},
      {"role", "run"},
      {"resources_site_link", "https://example.test/demo?from=updater"}};
  std::map<std::string, std::string> actual;
  for (const auto& member : element) actual[member.first] = member.second.data();
  EXPECT_EQ(actual, expected);

  // The size is a JSON number, as servers write it.
  const std::string text = TempFolder::ReadFile(AnswerPath());
  // Element() cannot show this, since a property tree stores 3 and "3" alike, so the raw text is
  // searched. The pattern allows any spacing but expects another field after the size.
  EXPECT_TRUE(std::regex_search(text, std::regex("\"size\"\\s*:\\s*3\\s*,"))) << text;
  // A finished run may leave no second file with this suffix beside the answer, inside the folder
  // that is served.
  EXPECT_FALSE(fs::exists(AnswerPath() + ".new"));
}

// With only the required options, the name falls back to the SKU, and both addresses are built
// from the server the updater itself has compiled in. Taking that server from the settings keeps
// the test right when the address changes.
TEST_F(UpdaterPublishTest, DefaultsComeFromTheSkuAndTheBuiltInServer) {
  ExpectPublished(RunPublish(Arguments()));
  const pt::ptree element = Element();
  const std::string server = Morvane::Settings::kDefaultServer;
  EXPECT_EQ(element.get<std::string>("name"), "demo-product");
  EXPECT_EQ(element.get<std::string>("permalink"), server + "/files/demo-product/1.2.0/Setup-1.2.exe");
  EXPECT_EQ(element.get<std::string>("resources_site_link"), server + "/");
  // Counting members tells an absent field from one that is present but empty; optional parts that
  // were not asked for must be absent.
  EXPECT_EQ(element.count("release_notes_html"), 0u);
  EXPECT_EQ(element.count("components"), 0u);
}

TEST_F(UpdaterPublishTest, ReleaseNotesArriveByteForByte) {
  // The text mixes multi-byte UTF-8 with quotes, a backslash, a tab and line breaks, which JSON
  // has to escape. The literal is split before the "e" because a hex escape takes every hex digit
  // that follows: joined, \x9F and e would be read as a single number.
  const std::string notes =
      "<h3>What\xE2\x80\x99s new</h3>\n<p>Sch\xC3\xB6ne \xE2\x80\x9C"
      "Gr\xC3\xBC\xC3\x9F"
      "e\xE2\x80\x9D, \"plain\", "
      "a \\ backslash, a tab\t and \xF0\x9F\x8E\x89</p>\n";
  std::vector<std::string> arguments = Arguments();
  arguments.insert(arguments.end(), {"--release-notes", mFolder.WriteFile("in/notes.html", notes)});
  ExpectPublished(RunPublish(arguments));
  EXPECT_EQ(Element().get<std::string>("release_notes_html"), notes);
}

TEST_F(UpdaterPublishTest, ComponentsAreListedInOrderAndCopied) {
  std::vector<std::string> arguments = Arguments();
  // The second file has an equals sign in its name, so KIND=FILE has to be split at the first one:
  // "presets" is the kind and everything after it, up to "a=b.dat", is the path. Its empty content
  // covers a component of size 0.
  arguments.insert(arguments.end(), {"--component", "plugin=" + mFolder.WriteFile("in/plugin.bin", "abc"),
                                     "--component", "presets=" + mFolder.WriteFile("in/a=b.dat", "")});
  ExpectPublished(RunPublish(arguments));

  const pt::ptree components = Element().get_child("components");
  ASSERT_EQ(components.size(), 2u);
  // A property tree keeps its children in document order, so the iterator meets the components as
  // they were given on the command line. Both references point into the local copy above, which
  // has to outlive them.
  auto component = components.begin();
  const pt::ptree& plugin = (component++)->second;
  const pt::ptree& presets = component->second;
  EXPECT_EQ(plugin.get<std::string>("name"), "plugin.bin");
  EXPECT_EQ(plugin.get<std::string>("kind"), "plugin");
  // The command line gives a component no version of its own; it takes that of the release.
  EXPECT_EQ(plugin.get<std::string>("version"), "1.2.0");
  EXPECT_EQ(plugin.get<std::string>("size"), "3");
  EXPECT_EQ(plugin.get<std::string>("checksum"), kAbcChecksum);
  // The same MD5 is published under two names, "checksum" and "hash". The engine's mHash is
  // compared with it in the merge test below.
  EXPECT_EQ(plugin.get<std::string>("hash"), kAbcChecksum);
  EXPECT_EQ(plugin.get<std::string>("permalink"),
            std::string(Morvane::Settings::kDefaultServer) + "/files/demo-product/1.2.0/plugin.bin");
  EXPECT_EQ(presets.get<std::string>("name"), "a=b.dat");
  EXPECT_EQ(presets.get<std::string>("kind"), "presets");
  EXPECT_EQ(presets.get<std::string>("size"), "0");
  // MD5 of empty input.
  EXPECT_EQ(presets.get<std::string>("checksum"), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(TempFolder::ReadFile(mSite + "/files/demo-product/1.2.0/plugin.bin"), "abc");
  // The copy is empty, so its presence is checked and not its content.
  EXPECT_TRUE(fs::is_regular_file(mSite + "/files/demo-product/1.2.0/a=b.dat"));
}

// Publishes with the tool and reads with the engine, so a field renamed or written differently on
// one side only is caught here.
TEST_F(UpdaterPublishTest, EngineMergesTheAnswerCompletely) {
  std::vector<std::string> arguments = Arguments();
  arguments.insert(arguments.end(), {"--component", "plugin=" + mFolder.WriteFile("in/plugin.bin", "abc"),
                                     "--site-link", "https://example.test/demo"});
  ExpectPublished(RunPublish(arguments));

  Morvane::UpdateManager::ProductDescription product;
  // Only the identity is filled in beforehand. Every other value compared below has therefore come
  // out of the answer.
  product.mId = "demo-product";
  product.mType = "soft";
  ASSERT_TRUE(product.AddResourceServerInfo(Element()));
  EXPECT_EQ(product.mName, "demo-product");
  EXPECT_EQ(product.mLatestVersion, "1.2.0");
  EXPECT_EQ(product.mPermalink,
            std::string(Morvane::Settings::kDefaultServer) + "/files/demo-product/1.2.0/Setup-1.2.exe");
  // The tree delivers the size as text; the engine's description holds it as a number, so this
  // also covers the conversion.
  EXPECT_EQ(product.mInstallerSize, 3u);
  EXPECT_EQ(product.mInstallerChecksum, kAbcChecksum);
  EXPECT_EQ(product.mProductPageUrl, "https://example.test/demo");
  // Stops the test when the count is wrong, because the lines below index the first component.
  ASSERT_EQ(product.mComponents.size(), 1u);
  EXPECT_EQ(product.mComponents[0].mKind, "plugin");
  EXPECT_EQ(product.mComponents[0].mSize, 3u);
  EXPECT_EQ(product.mComponents[0].mHash, kAbcChecksum);
}

// --installer-arguments is split as a shell splits a command line; the engine
// reads back exactly those words.
struct ArgumentsCase {
  // Becomes part of the test's name, so it has to be unique and made of letters, digits and
  // underscores.
  const char* name;
  // Reaches the tool as one argument. No shell touches it on the way, so the splitting seen is the
  // tool's own.
  const char* text;
  std::vector<std::string> expected;
};

// The parameter comes in through WithParamInterface because the fixture already derives from Test;
// TestWithParam would bring in Test a second time.
class InstallerArgumentsPublishTest : public UpdaterPublishTest, public ::testing::WithParamInterface<ArgumentsCase> {};

TEST_P(InstallerArgumentsPublishTest, AreSplitLikeAShellAndReadBackByTheEngine) {
  std::vector<std::string> arguments = Arguments();
  arguments.insert(arguments.end(), {"--installer-arguments", GetParam().text});
  ExpectPublished(RunPublish(arguments));

  Morvane::UpdateManager::ProductDescription product;
  product.mId = "demo-product";
  product.mType = "soft";
  ASSERT_TRUE(product.AddResourceServerInfo(Element()));
  // Has to hold before the value is read. It also holds for the case with no words: an option
  // given with nothing in it is published as a list that is present and empty.
  ASSERT_TRUE(product.mInstallerArguments.has_value());
  EXPECT_EQ(*product.mInstallerArguments, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallerArgumentsPublishTest,
    ::testing::Values(ArgumentsCase{"Nsis", "/S", {"/S"}},
                      ArgumentsCase{"BlanksSeparate", "  /SILENT\t /NORESTART  ", {"/SILENT", "/NORESTART"}},
                      ArgumentsCase{
                          "SingleQuotesKeepBackslashes", "'/D=C:\\Program Files\\App'", {"/D=C:\\Program Files\\App"}},
                      ArgumentsCase{"DoubleQuotesEscapeOnlyTheirOwn", "\"say \\\"hi\\\" C:\\x\"", {"say \"hi\" C:\\x"}},
                      ArgumentsCase{"BackslashOutsideQuotes", "a\\ b c\\\\d", {"a b", "c\\d"}},
                      ArgumentsCase{"EmptyQuotedWord", "/A '' \"\"", {"/A", "", ""}},
                      ArgumentsCase{"JoinedQuotedParts", "/DIR='a b'\"c d\"e", {"/DIR=a bc de"}},
                      ArgumentsCase{"NothingRunsWithNone", "", {}}),
    [](const ::testing::TestParamInfo<ArgumentsCase>& info) { return info.param.name; });

// The counterpart of the case NothingRunsWithNone above: leaving the option out and giving it
// without any words are different answers, and the engine can tell them apart.
TEST_F(UpdaterPublishTest, WithoutInstallerArgumentsTheFieldIsAbsent) {
  ExpectPublished(RunPublish(Arguments()));
  EXPECT_EQ(Element().count("installer_arguments"), 0u);
}

TEST_F(UpdaterPublishTest, PermalinkEscapesTheFileNameAndLeadsBackToIt) {
  // Each odd character would break an unescaped address in its own way: the number sign would
  // start a fragment, the percent sign would look like an escape, and a space is not allowed at
  // all.
  const std::string installer = mFolder.WriteFile("in/Setup 1.2 (x64) #1;a%.exe", "abc");
  std::vector<std::string> arguments = Arguments();
  arguments.insert(arguments.end(), {"--installer", installer});
  ExpectPublished(RunPublish(arguments));

  const std::string permalink = Element().get<std::string>("permalink");
  EXPECT_EQ(permalink.find(' '), std::string::npos) << permalink;
  const Poco::URI uri(permalink);
  // An empty query and fragment show that the whole file name stayed in the path.
  EXPECT_EQ(uri.getQuery(), "");
  EXPECT_EQ(uri.getFragment(), "");
  // Poco's getPath undoes the escapes, so appended to the site folder it must name the copied file
  // exactly as it lies on disk.
  EXPECT_EQ(TempFolder::ReadFile(mSite + uri.getPath()), "abc");
}

TEST_F(UpdaterPublishTest, NewVersionReplacesTheAnswerAndKeepsEarlierFiles) {
  ExpectPublished(RunPublish(Arguments("demo-product", "1.0")));
  // The newer installer has the same file name and differs only in content, 4 bytes against 3. The
  // two copies can exist side by side only because each version has its own folder; a client still
  // downloading 1.0 keeps its file.
  const std::string newer = mFolder.WriteFile("in/new/Setup-1.2.exe", "abcd");
  std::vector<std::string> arguments = Arguments("demo-product", "1.1");
  arguments.insert(arguments.end(), {"--installer", newer});
  ExpectPublished(RunPublish(arguments));

  const pt::ptree element = Element();
  EXPECT_EQ(element.get<std::string>("version"), "1.1");
  EXPECT_EQ(element.get<std::string>("size"), "4");
  EXPECT_EQ(TempFolder::ReadFile(mSite + "/files/demo-product/1.0/Setup-1.2.exe"), "abc");
  EXPECT_EQ(TempFolder::ReadFile(mSite + "/files/demo-product/1.1/Setup-1.2.exe"), "abcd");
}

TEST_F(UpdaterPublishTest, RepublishingThePublishedCopyKeepsItsContent) {
  ExpectPublished(RunPublish(Arguments()));
  std::vector<std::string> arguments = Arguments();
  // Source and target are now the same file. A tool that emptied the target before reading the
  // source would publish an installer of 0 bytes, which the content and the checksum below would
  // show.
  arguments.insert(arguments.end(), {"--installer", mSite + "/files/demo-product/1.2.0/Setup-1.2.exe"});
  ExpectPublished(RunPublish(arguments));
  EXPECT_EQ(TempFolder::ReadFile(mSite + "/files/demo-product/1.2.0/Setup-1.2.exe"), "abc");
  EXPECT_EQ(Element().get<std::string>("checksum"), kAbcChecksum);
}

TEST_F(UpdaterPublishTest, HelpDescribesEveryOptionAndPublishesNothing) {
  std::vector<std::string> arguments = Arguments();
  // All required options are there, so without --help this would publish, and the unknown option
  // would be refused. Help takes precedence over both, even over an error that stands after it.
  arguments.insert(arguments.end(), {"--help", "--no-such-option"});
  const ProgramRun run = RunPublish(arguments);
  EXPECT_EQ(run.mExitCode, 0);
  EXPECT_EQ(run.mOutput.rfind("Usage: updater-publish --output DIR --sku SKU --version VERSION --installer FILE", 0),
            0u);
  for (const char* option : {"--output",
                             "--sku",
                             "--version",
                             "--installer",
                             "--base-url",
                             "--name",
                             "--site-link",
                             "--release-notes",
                             "--component",
                             "--signing-key",
                             "--print-public-key",
                             "--print-authenticode-pin",
                             "--role",
                             "--installer-arguments",
                             "--expires-in",
                             "--resign",
                             "--affinity",
                             "--keyset",
                             "--sign-with",
                             "--release-public",
                             "--release-threshold",
                             "--root-public",
                             "--root-threshold",
                             "--authenticode-pin",
                             "--help"})
    EXPECT_NE(run.mOutput.find(option), std::string::npos) << option;
  // Nothing in the fixture creates this folder, so its absence shows that the run wrote nothing.
  EXPECT_FALSE(fs::exists(mSite));
}

// SHA-256 of "abc" (FIPS 180-2).
const char* const kAbcSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Releases signed with a key made for the test, checked by the engine's verifier.
class SignedPublishTest : public UpdaterPublishTest {
 protected:
  SignedPublishTest() : mKeyFile(mFolder / "keys/release.pem") {
    // The private key is kept beside the site folder and not inside it, so it never lies in the
    // tree that gets published.
    fs::create_directories(mFolder / "keys");
    mKey.WritePrivateKey(mKeyFile);
  }

  // The published answer merged the way the engine merges it.
  Morvane::UpdateManager::ProductDescription Merged() const {
    // Each call reads the answer from disk again. A test that publishes or signs again has to call
    // this once more, since a description taken earlier keeps the old values.
    Morvane::UpdateManager::ProductDescription product;
    product.mId = "demo-product";
    product.mType = "soft";
    EXPECT_TRUE(product.AddResourceServerInfo(Element()));
    return product;
  }

  TestSigningKey mKey;
  const std::string mKeyFile;
};

TEST_F(SignedPublishTest, SignedAnswerPassesTheEnginesCheckWithThatKeyOnly) {
  std::vector<std::string> arguments = Arguments();
  arguments.insert(arguments.end(),
                   {"--component", "plugin=" + mFolder.WriteFile("in/plugin.bin", "abc"), "--signing-key", mKeyFile});
  ExpectPublished(RunPublish(arguments));

  // The component has the same content as the installer, so one known digest serves for both.
  const auto product = Merged();
  EXPECT_EQ(product.mInstallerSha256, kAbcSha256);
  ASSERT_EQ(product.mComponents.size(), 1u);
  EXPECT_EQ(product.mComponents[0].mSha256, kAbcSha256);
  EXPECT_EQ(product.mInstallerRole, "run");
  EXPECT_FALSE(product.mSignedAt.empty());
  EXPECT_EQ(product.mExpiresAt, "");
  using Morvane::UpdateManager::ReleaseVerifier;
  // The same description is accepted with one key and refused with another, so the refusal can
  // only come from the key.
  EXPECT_EQ(ReleaseVerifier(mKey.PublicKey()).RefusalOf(product), "");
  const TestSigningKey other;
  EXPECT_EQ(ReleaseVerifier(other.PublicKey()).RefusalOf(product),
            "its signature was made by no built-in key for this release");
  // Nothing but the component's version is changed in this copy. The refusal shows that the signed
  // statement covers it, so a component cannot be passed off as another version. The verifier
  // gives the same reason for altered content as for a foreign key, since in both cases no
  // built-in key fits the signature.
  auto otherComponentVersion = product;
  otherComponentVersion.mComponents[0].mVersion = "1.0";
  EXPECT_EQ(ReleaseVerifier(mKey.PublicKey()).RefusalOf(otherComponentVersion),
            "its signature was made by no built-in key for this release");
}

// The expiry, the installer's arguments and the role are signed; signing
// again later moves the time and the expiry and copies nothing.
TEST_F(SignedPublishTest, ExpiryArgumentsAndRoleAreSignedAndResigningKeepsTheFiles) {
  std::vector<std::string> arguments = Arguments();
  arguments.insert(arguments.end(), {"--signing-key", mKeyFile, "--expires-in", "30", "--installer-arguments",
                                     "/S '/D=C:\\Program Files\\Demo' \"a b\"", "--role", "run"});
  ExpectPublished(RunPublish(arguments));
  auto product = Merged();
  ASSERT_FALSE(product.mSignedAt.empty());
  // Both times are published as seconds in text form. The expiry counts from the signing time, so
  // 30 days add 30 * 86400 = 2592000 seconds.
  const int64_t signedAt = std::stoll(product.mSignedAt);
  EXPECT_EQ(std::stoll(product.mExpiresAt), signedAt + 30 * 86400);
  EXPECT_EQ(product.mInstallerArguments, (std::vector<std::string>{"/S", "/D=C:\\Program Files\\Demo", "a b"}));
  using Morvane::UpdateManager::ReleaseVerifier;
  ReleaseVerifier verifier(mKey.PublicKey());
  // The verifier's clock is replaced, so the test looks at day 29 and day 31 of a 30-day signature
  // without waiting. The exact second of expiry is left out.
  verifier.SetClock([signedAt] { return signedAt + 29 * 86400; });
  EXPECT_EQ(verifier.RefusalOf(product), "");
  verifier.SetClock([signedAt] { return signedAt + 31 * 86400; });
  EXPECT_EQ(verifier.RefusalOf(product).rfind("expired at ", 0), 0u) << verifier.RefusalOf(product);
  auto withoutArguments = product;
  withoutArguments.mInstallerArguments.reset();
  // The clock goes back to the signing time first. Left at day 31, the verifier would refuse the
  // description for its age, and the check would say nothing about the missing arguments.
  verifier.SetClock([signedAt] { return signedAt; });
  EXPECT_NE(verifier.RefusalOf(withoutArguments), "");

  // Removing the installer shows that signing again copies nothing.
  const std::string copy = mSite + "/files/demo-product/1.2.0/Setup-1.2.exe";
  fs::remove(copy);
  // Neither a version nor an installer is given: signing again takes them from the answer already
  // published.
  const ProgramRun resign = RunPublish(
      {"--resign", "--output", mSite, "--sku", "demo-product", "--signing-key", mKeyFile, "--expires-in", "60"});
  ASSERT_EQ(resign.mExitCode, 0) << resign.mErrors;
  EXPECT_FALSE(fs::exists(copy));
  product = Merged();
  const int64_t resignedAt = std::stoll(product.mSignedAt);
  // Not strictly later, because both runs can fall within the same second.
  EXPECT_GE(resignedAt, signedAt);
  EXPECT_EQ(std::stoll(product.mExpiresAt), resignedAt + 60 * 86400);
  // Day 45 lies beyond the first signature's 30 days and within the new one's 60, so acceptance
  // here proves that the new expiry counts.
  verifier.SetClock([signedAt] { return signedAt + 45 * 86400; });
  EXPECT_EQ(verifier.RefusalOf(product), "");
  // The arguments were not repeated on the command line, so they must have been carried over from
  // the old answer.
  EXPECT_EQ(product.mInstallerArguments, (std::vector<std::string>{"/S", "/D=C:\\Program Files\\Demo", "a b"}));
}

// The default role follows the installer's name and the components.
TEST_F(SignedPublishTest, ZipInstallerIsPublishedAsAPatchOrAsComponents) {
  std::vector<std::string> arguments = Arguments();
  // The content is just two letters and no real archive, so the file's name is what decides. No
  // key is given either: the role is written into unsigned answers as well.
  arguments.insert(arguments.end(), {"--installer", mFolder.WriteFile("in/patch.zip", "PK")});
  ExpectPublished(RunPublish(arguments));
  EXPECT_EQ(Element().get<std::string>("role"), "unzip");
  // Added to the same arguments, so the installer is still the ZIP file; the component alone turns
  // the role from "unzip" into "components".
  arguments.insert(arguments.end(), {"--component", "plugin=" + mFolder.WriteFile("in/plugin.bin", "abc")});
  ExpectPublished(RunPublish(arguments));
  EXPECT_EQ(Element().get<std::string>("role"), "components");
}

// The SHA-256 and the signing time come only with a signature; an unsigned answer keeps the MD5
// checksum. It can still be merged, but a verifier that has a key must refuse it.
TEST_F(SignedPublishTest, UnsignedAnswerHasNeitherField) {
  ExpectPublished(RunPublish(Arguments()));
  const pt::ptree element = Element();
  EXPECT_FALSE(element.get_optional<std::string>("sha256"));
  EXPECT_FALSE(element.get_optional<std::string>("signature"));
  EXPECT_FALSE(element.get_optional<std::string>("signed_at"));
  EXPECT_NE(Morvane::UpdateManager::ReleaseVerifier(mKey.PublicKey()).RefusalOf(Merged()), "");
}

TEST_F(SignedPublishTest, PrintPublicKeyGivesTheTextToBuildWithAndPublishesNothing) {
  // The key file is the only input; no output folder, SKU or installer is required here. The text
  // printed must be the very form the verifiers in these tests are built from.
  const ProgramRun run = RunPublish({"--print-public-key", mKeyFile});
  EXPECT_EQ(run.mExitCode, 0) << run.mErrors;
  EXPECT_EQ(run.mOutput, mKey.PublicKey() + "\n");
  EXPECT_FALSE(fs::exists(mSite));
}

// Four parts are the most a version may have; the refusal cases further down include one with
// five.
TEST_F(UpdaterPublishTest, FourPartVersionIsPublished) {
  ExpectPublished(RunPublish(Arguments("demo-product", "1.2.3.4")));
  EXPECT_EQ(Element().get<std::string>("version"), "1.2.3.4");
}

// Two keys sign; the engine needs both when its threshold is two.
TEST_F(SignedPublishTest, RepeatedSigningKeysEachAddAKeyedSignature) {
  const TestSigningKey second;
  const std::string secondFile = mFolder / "keys/second.pem";
  second.WritePrivateKey(secondFile);
  std::vector<std::string> arguments = Arguments();
  arguments.insert(arguments.end(), {"--signing-key", mKeyFile, "--signing-key", secondFile});
  ExpectPublished(RunPublish(arguments));
  const auto product = Merged();
  ASSERT_EQ(product.mSignatures.size(), 2u);
  // The first signature also stands alone, for updaters that read one.
  EXPECT_EQ(product.mInstallerSignature, product.mSignatures[0].mSignature);

  namespace UM = Morvane::UpdateManager;
  // PublicKey() gives Base64 text, while a key set holds the raw bytes and the key id is computed
  // from those. Each key is therefore decoded before it is added.
  UM::KeySet keySet;
  for (const TestSigningKey* key : std::vector<const TestSigningKey*>{&mKey, &second}) {
    std::string raw;
    ASSERT_TRUE(UM::DecodeBase64(key->PublicKey(), raw));
    keySet.mReleaseKeys.push_back(raw);
    // The key was just added, so its index is the size less one: 0 for the first round, 1 for the
    // second. This ties the order of the signatures to the order of the --signing-key options.
    EXPECT_EQ(product.mSignatures[keySet.mReleaseKeys.size() - 1].mKeyId, UM::KeyIdOf(raw));
  }
  keySet.mReleaseThreshold = 2;
  std::vector<std::string> signers;
  // The last argument collects the keys whose signatures counted, which shows that both were used
  // and not merely one.
  EXPECT_EQ(UM::ReleaseVerifier::OfKeySet(keySet).RefusalOf(product, nullptr, &signers), "");
  EXPECT_EQ(signers.size(), 2u);
  // The first signature is stored twice, in the list and on its own. Clearing the single copy
  // leaves exactly one keyed signature, so the count in the message is plainly 1 of the 2 needed.
  auto onlyFirst = product;
  onlyFirst.mSignatures.pop_back();
  onlyFirst.mInstallerSignature.clear();
  EXPECT_EQ(UM::ReleaseVerifier::OfKeySet(keySet).RefusalOf(onlyFirst), "signed by 1 of the release keys, needs 2");
}

TEST_F(SignedPublishTest, AffinityIsSignedAsTheReleasesChannel) {
  std::vector<std::string> arguments = Arguments();
  arguments.insert(arguments.end(), {"--signing-key", mKeyFile, "--affinity", "beta"});
  ExpectPublished(RunPublish(arguments));
  // The option is called --affinity, but the answer's field is "channel".
  EXPECT_EQ(Element().get<std::string>("channel"), "beta");
  using Morvane::UpdateManager::ReleaseVerifier;
  ReleaseVerifier verifier(mKey.PublicKey());
  // A verifier that was told no channel refuses the release although the signature is good. Once
  // it is set to "beta" the same answer passes, so the channel is a condition of its own.
  EXPECT_NE(verifier.RefusalOf(Merged()).find("signed for the channel 'beta'"), std::string::npos);
  verifier.SetChannel("beta");
  EXPECT_EQ(verifier.RefusalOf(Merged()), "");
}

// What a server's owner may have changed in the published answer before the
// vendor's scheduled re-signing: re-signing refuses, and the answer stays.
struct ResignEditCase {
  const char* mName;
  const char* mField;
  // Raw JSON that is pasted in as it stands: strings bring their own quotes, numbers have none.
  const char* mValue;
};

// GoogleTest finds this overload by the argument's type and uses it to show the parameter in its
// messages; otherwise it would print the bytes of the struct.
void PrintTo(const ResignEditCase& c, std::ostream* out) { *out << c.mName; }

class ResignEditTest : public SignedPublishTest, public ::testing::WithParamInterface<ResignEditCase> {};

TEST_P(ResignEditTest, EditedAnswerIsNotSignedAgain) {
  std::vector<std::string> arguments = Arguments();
  // The expiry and the share are requested so that their fields exist in the answer; the cases
  // Expiry and Rollout need something to edit.
  arguments.insert(arguments.end(), {"--signing-key", mKeyFile, "--expires-in", "30", "--rollout-percent", "10"});
  ExpectPublished(RunPublish(arguments));
  std::string answer = TempFolder::ReadFile(AnswerPath());
  // Matches the quoted field name, a colon and then either a quoted string or digits, for example
  // "size": 3. The quotes around the name keep it from matching as part of a longer name.
  const std::regex field("\"" + std::string(GetParam().mField) + "\"\\s*:\\s*(\"[^\"]*\"|[0-9]+)");
  // A field that is not there would leave the answer unedited, and signing it again would rightly
  // succeed. Stopping here reports the real cause.
  ASSERT_TRUE(std::regex_search(answer, field)) << answer;
  answer = std::regex_replace(answer, field, "\"" + std::string(GetParam().mField) + "\": " + GetParam().mValue,
                              std::regex_constants::format_first_only);
  // WriteFile takes a path below the test's folder, so this spells out from "site" the same place
  // that AnswerPath() names.
  mFolder.WriteFile("site/api/resources/soft/demo-product/windows/latest", answer);

  const ProgramRun resign =
      RunPublish({"--resign", "--output", mSite, "--sku", "demo-product", "--signing-key", mKeyFile});
  EXPECT_EQ(resign.mExitCode, 1);
  // Before it signs, the tool checks that the answer still carries a valid signature of the given
  // key. Without that step, signing again would turn a change made on the server into a release
  // the vendor has vouched for.
  EXPECT_NE(resign.mErrors.find("does not hold a signature of"), std::string::npos) << resign.mErrors;
  // Comparing with the edited text shows that the refused run neither rewrote nor repaired the
  // file.
  EXPECT_EQ(TempFolder::ReadFile(AnswerPath()), answer);
}

// Every case alters one field. Most change what was signed; Signature replaces the proof itself.
// In the case Rollout, 10 percent was published as 1000 basis points, so the edit to 10000 would
// offer the release to everyone.
INSTANTIATE_TEST_SUITE_P(
    Fields, ResignEditTest,
    ::testing::Values(
        ResignEditCase{"Version", "version", "\"9.9\""}, ResignEditCase{"Size", "size", "4"},
        ResignEditCase{"Sha256", "sha256", "\"0000000000000000000000000000000000000000000000000000000000000000\""},
        ResignEditCase{"Permalink", "permalink", "\"http://127.0.0.1:1/files/demo-product/1.2.0/evil.exe\""},
        ResignEditCase{"Expiry", "expires_at", "99999999999"}, ResignEditCase{"Signature", "signature", "\"AAAA\""},
        ResignEditCase{"Rollout", "rollout_basis_points", "10000"}),
    [](const auto& info) { return std::string(info.param.mName); });

TEST_F(SignedPublishTest, ResigningWithAKeyThatDidNotSignIsRefused) {
  std::vector<std::string> arguments = Arguments();
  arguments.insert(arguments.end(), {"--signing-key", mKeyFile});
  ExpectPublished(RunPublish(arguments));
  const std::string before = TempFolder::ReadFile(AnswerPath());
  const TestSigningKey other;
  // A sound key, written like the real one, so the refusal is about who signed and not about an
  // unreadable file. A new key therefore cannot be brought in through --resign.
  const std::string otherFile = mFolder / "keys/other.pem";
  other.WritePrivateKey(otherFile);
  const ProgramRun resign =
      RunPublish({"--resign", "--output", mSite, "--sku", "demo-product", "--signing-key", otherFile});
  EXPECT_EQ(resign.mExitCode, 1);
  // The message has to name the key file, which matters when several keys are given.
  EXPECT_NE(resign.mErrors.find("does not hold a signature of " + otherFile), std::string::npos) << resign.mErrors;
  EXPECT_EQ(TempFolder::ReadFile(AnswerPath()), before);
}

// The share and the recall list are signed; --resign raises or lowers the
// share (0 halts) and changes nothing else, and never the recall list.
TEST_F(SignedPublishTest, RolloutAndRecallsAreSignedAndResigningMovesOnlyTheShare) {
  std::vector<std::string> arguments = Arguments();
  arguments.insert(arguments.end(), {"--signing-key", mKeyFile, "--rollout-percent", "12.5", "--recall", "1.3,2.0.1"});
  ExpectPublished(RunPublish(arguments));
  // Shares are published in hundredths of a percent, so 12.5 percent becomes 12.5 * 100 = 1250 and
  // stays a whole number.
  EXPECT_EQ(Element().get<std::string>("rollout_basis_points"), "1250");
  auto product = Merged();
  EXPECT_EQ(product.mRollout, "1250");
  EXPECT_EQ(product.mRecalls, (std::vector<std::string>{"1.3", "2.0.1"}));
  using Morvane::UpdateManager::ReleaseVerifier;
  const ReleaseVerifier verifier(mKey.PublicKey());
  EXPECT_EQ(verifier.RefusalOf(product), "");
  auto widened = product;
  // Widening the share in a copy, from 1250 to 10000, must break the signature; otherwise a server
  // could end a staged rollout early.
  widened.mRollout = "10000";
  EXPECT_EQ(verifier.RefusalOf(widened), "its signature was made by no built-in key for this release");

  // Each round signs what the round before left behind: up to 50 percent, down to 0 and up to 100.
  // A halted release can thus be resumed. The recalls are checked every time, since the command
  // line no longer names them.
  for (const auto& [percent, basisPoints] :
       {std::pair<const char*, const char*>{"50", "5000"}, {"0", "0"}, {"100", "10000"}}) {
    SCOPED_TRACE(percent);
    const ProgramRun resign = RunPublish({"--resign", "--output", mSite, "--sku", "demo-product", "--signing-key",
                                          mKeyFile, "--rollout-percent", percent});
    ASSERT_EQ(resign.mExitCode, 0) << resign.mErrors;
    product = Merged();
    EXPECT_EQ(product.mRollout, basisPoints);
    EXPECT_EQ(product.mRecalls, (std::vector<std::string>{"1.3", "2.0.1"}));
    EXPECT_EQ(verifier.RefusalOf(product), "");
  }
  // Without --rollout-percent the share stays as it was signed.
  ASSERT_EQ(RunPublish({"--resign", "--output", mSite, "--sku", "demo-product", "--signing-key", mKeyFile}).mExitCode,
            0);
  // The loop's last round ended at 100 percent, hence 10000 and not the 1250 first published.
  EXPECT_EQ(Merged().mRollout, "10000");
  const std::string before = TempFolder::ReadFile(AnswerPath());
  // The option is refused aloud and not ignored, so a publisher cannot believe that a recall was
  // changed. The answer has to stay as it was, without even a new signing time.
  const ProgramRun recall = RunPublish(
      {"--resign", "--output", mSite, "--sku", "demo-product", "--signing-key", mKeyFile, "--recall", "1.3"});
  EXPECT_EQ(recall.mExitCode, 1);
  EXPECT_NE(recall.mErrors.find("--recall cannot be changed by --resign"), std::string::npos) << recall.mErrors;
  EXPECT_EQ(TempFolder::ReadFile(AnswerPath()), before);
}

// Without --rollout-percent and --recall the answer names neither, so the
// statement is the one signed before they existed.
TEST_F(SignedPublishTest, WithoutRolloutOrRecallTheFieldsAreAbsent) {
  std::vector<std::string> arguments = Arguments();
  arguments.insert(arguments.end(), {"--signing-key", mKeyFile});
  ExpectPublished(RunPublish(arguments));
  EXPECT_FALSE(Element().get_optional<std::string>("rollout_basis_points"));
  EXPECT_FALSE(Element().get_child_optional("recalls"));
  const std::string statement =
      Morvane::UpdateManager::ReleaseStatement(Morvane::UpdateManager::SignedReleaseOf(Merged()));
  // The leading line break ties the search to the start of a line, so the word inside some other
  // value would not count.
  EXPECT_EQ(statement.find("\nrollout "), std::string::npos) << statement;
  EXPECT_EQ(statement.find("\nrecalls "), std::string::npos) << statement;
}

// Key sets: versions 1, 2, ... and "latest", checked the way the updater checks them.
class KeySetPublishTest : public UpdaterPublishTest {
 protected:
  // Only the root keys are written to files, because only they sign key sets. The release keys
  // take part through their public halves alone.
  KeySetPublishTest() {
    fs::create_directories(mFolder / "keys");
    mRoot1.WritePrivateKey(mFolder / "keys/root1.pem");
    mRoot2.WritePrivateKey(mFolder / "keys/root2.pem");
  }
  std::string KeyFile(const char* name) const { return mFolder / ("keys/" + std::string(name) + ".pem"); }
  // The selector is a version number such as "1", or "latest". The text is parsed by the engine's
  // own reader, and a failure shows both its reason and the text.
  Morvane::UpdateManager::KeySet Read(const std::string& selector) const {
    Morvane::UpdateManager::KeySet keySet;
    std::string why;
    const std::string text = TempFolder::ReadFile(mSite + "/api/keys/windows/" + selector);
    EXPECT_TRUE(Morvane::UpdateManager::ParseKeySet(text, keySet, why)) << why << "\n" << text;
    return keySet;
  }
  // These arguments name neither a SKU nor an installer: key sets belong to the whole site and are
  // published apart from the releases.
  std::vector<std::string> KeySetArguments(const std::vector<std::string>& extra) const {
    std::vector<std::string> arguments{"--keyset", "--output", mSite};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
  }

  TestSigningKey mRoot1, mRoot2, mReleaseA, mReleaseB;
};

TEST_F(KeySetPublishTest, EachRunWritesTheNextVersionAndLatest) {
  namespace UM = Morvane::UpdateManager;
  const ProgramRun first =
      RunPublish(KeySetArguments({"--sign-with", KeyFile("root1"), "--root-public", mRoot1.PublicKey(),
                                  "--release-public", mReleaseA.PublicKey(), "--authenticode-pin", "00ff"}));
  ASSERT_EQ(first.mExitCode, 0) << first.mErrors;
  const UM::KeySet one = Read("1");
  EXPECT_EQ(one.mVersion, 1u);
  EXPECT_EQ(one.mAuthenticodePins, std::vector<std::string>{"00ff"});
  // The two files must be equal byte for byte, so whoever asks for the latest set gets the same
  // signed content as by number.
  EXPECT_EQ(TempFolder::ReadFile(mSite + "/api/keys/windows/latest"),
            TempFolder::ReadFile(mSite + "/api/keys/windows/1"));
  // The anchor is made from one root key and a threshold of 1, without any published set. It is
  // the starting point from which version 1 can be checked; later versions are each checked
  // against the one before.
  UM::KeySet anchor;
  std::string why;
  ASSERT_TRUE(UM::AnchorKeySet(mRoot1.PublicKey(), 1, anchor, why));
  EXPECT_EQ(UM::RefusalOfNext(anchor, one), "");

  // Rotation of the release key: both listed, the roots kept.
  const ProgramRun second =
      RunPublish(KeySetArguments({"--sign-with", KeyFile("root1"), "--release-public", mReleaseA.PublicKey(),
                                  "--release-public", mReleaseB.PublicKey(), "--expires-in", "30"}));
  ASSERT_EQ(second.mExitCode, 0) << second.mErrors;
  const UM::KeySet two = Read("latest");
  EXPECT_EQ(two.mVersion, 2u);
  EXPECT_EQ(two.mRootKeys, one.mRootKeys);
  EXPECT_EQ(two.mReleaseKeys.size(), 2u);
  EXPECT_TRUE(two.mExpiresAt.has_value());
  EXPECT_EQ(UM::RefusalOfNext(one, two), "");

  // Rotation of the root key: signed by the old and the new one.
  const ProgramRun third =
      RunPublish(KeySetArguments({"--sign-with", KeyFile("root1"), "--sign-with", KeyFile("root2"), "--root-public",
                                  mRoot2.PublicKey(), "--release-public", mReleaseB.PublicKey()}));
  ASSERT_EQ(third.mExitCode, 0) << third.mErrors;
  const UM::KeySet three = Read("3");
  EXPECT_EQ(UM::RefusalOfNext(two, three), "");
  std::string root2;
  ASSERT_TRUE(UM::DecodeBase64(mRoot2.PublicKey(), root2));
  // Key sets hold raw bytes, so the Base64 text is decoded before comparing. The first root must
  // be gone from the list.
  EXPECT_EQ(three.mRootKeys, std::vector<std::string>{root2});
  EXPECT_EQ(three.mSignatures.size(), 2u);
}

struct KeySetRefusalCase {
  const char* mName;
  std::vector<std::string> mArguments;  // "@root1"/"@root2": key files; "#A": a release public key
  // A part of the error text, enough to tell which rule refused the set.
  const char* mMessage;
};

void PrintTo(const KeySetRefusalCase& c, std::ostream* out) { *out << c.mName; }

class KeySetPublishRefusalTest : public KeySetPublishTest, public ::testing::WithParamInterface<KeySetRefusalCase> {};

// Version 1 is published with root1; each case tries version 2.
TEST_P(KeySetPublishRefusalTest, KeySetsInstallationsWouldRefuseAreNotWritten) {
  ASSERT_EQ(RunPublish(KeySetArguments({"--sign-with", KeyFile("root1"), "--root-public", mRoot1.PublicKey(),
                                        "--release-public", mReleaseA.PublicKey()}))
                .mExitCode,
            0);
  std::vector<std::string> arguments;
  // Translates the placeholders, because the table of cases is built before any fixture has keys:
  // "@root1" loses its first character and becomes the path keys/root1.pem, "#A" and "#root2"
  // become public keys. Other values pass through unchanged.
  for (const std::string& value : GetParam().mArguments) {
    if (value[0] == '@')
      arguments.push_back(KeyFile(value.c_str() + 1));
    else if (value == "#A")
      arguments.push_back(mReleaseA.PublicKey());
    else if (value == "#root2")
      arguments.push_back(mRoot2.PublicKey());
    else
      arguments.push_back(value);
  }
  const ProgramRun run = RunPublish(KeySetArguments(arguments));
  EXPECT_EQ(run.mExitCode, 1);
  EXPECT_NE(run.mErrors.find(GetParam().mMessage), std::string::npos) << run.mErrors;
  // The refusal has to come before anything is written: there is no second version, and "latest"
  // still leads to the first.
  EXPECT_FALSE(fs::exists(mSite + "/api/keys/windows/2"));
  EXPECT_EQ(Read("latest").mVersion, 1u);
}

// A new set must satisfy two lists of roots. In the first case the signer is unknown to version 1,
// so 0 trusted signatures count. In the second, the old root is trusted, but the new set lists
// only the other root, which has not signed. A threshold of 2 with one release key could never be
// met, so it is refused as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeySetPublishRefusalTest,
    ::testing::Values(KeySetRefusalCase{"SignedByAnUnlistedRoot",
                                        {"--sign-with", "@root2", "--release-public", "#A"},
                                        "signed by 0 of the trusted root keys"},
                      KeySetRefusalCase{"NewRootWithoutItsSignature",
                                        {"--sign-with", "@root1", "--root-public", "#root2", "--release-public", "#A"},
                                        "signed by 0 of its own root keys"},
                      KeySetRefusalCase{"ReleaseThresholdAboveKeys",
                                        {"--sign-with", "@root1", "--release-public", "#A", "--release-threshold", "2"},
                                        "release_threshold"},
                      KeySetRefusalCase{"NoReleaseKey", {"--sign-with", "@root1"}, "--release-public is required"},
                      KeySetRefusalCase{
                          "NotAKey", {"--sign-with", "@root1", "--release-public", "abc"}, "not Base64 of a 32-byte"}),
    [](const auto& info) { return std::string(info.param.mName); });

// Shared by a case and by the test's body, which recognises that case by this text in order to
// skip it.
const char* const kNotPlainName = "not a plain file name";

struct RefusalCase {
  const char* name;
  std::vector<std::string> extra;  // appended to the required options; later values win
  const char* omitted;             // a required option left out, or ""
  const char* message;             // part of the error line
};

class PublishRefusalTest : public UpdaterPublishTest, public ::testing::WithParamInterface<RefusalCase> {
 protected:
  // "@in/NAME=CONTENT" becomes a written input file, "@missing" a path to nothing.
  std::string Resolve(const std::string& value) {
    if (value == "@missing") return mFolder / "in/missing.exe";
    // The marker may stand behind a kind, as in "plugin=@in/c.bin=x", so it is searched for
    // anywhere in the value.
    const size_t at = value.find("@in/");
    if (at == std::string::npos) return value;
    const size_t equals = value.find('=', at);
    // For "plugin=@in/other/Setup-1.2.exe=x" the marker is at 7, and the equals sign is looked for
    // from there, so the one after "plugin" is passed over. The file in/other/Setup-1.2.exe is
    // written with the content "x", and the result is "plugin=" followed by its path. A file name
    // in a case cannot contain an equals sign itself.
    return value.substr(0, at) + mFolder.WriteFile(value.substr(at + 1, equals - at - 1), value.substr(equals + 1));
  }
};

TEST_P(PublishRefusalTest, ExitsWithOneLineOnStandardErrorAndWritesNoAnswer) {
  std::vector<std::string> arguments;
  const std::vector<std::string> required = Arguments();
  // The required options come as pairs of name and value, so the loop moves in twos and leaves out
  // both halves of the omitted one.
  for (size_t i = 0; i < required.size(); i += 2)
    if (required[i] != GetParam().omitted) arguments.insert(arguments.end(), {required[i], required[i + 1]});
  for (const std::string& value : GetParam().extra) arguments.push_back(Resolve(value));
  // Asks the path library and not the platform's name: where a backslash separates folders, "a\b"
  // has a parent, and the file this case needs cannot exist.
  if (GetParam().message == std::string(kNotPlainName) && fs::path("a\\b").has_parent_path())
    GTEST_SKIP() << "'\\' separates folders on this system: no file name holds one";

  const ProgramRun run = RunPublish(arguments);
  EXPECT_EQ(run.mExitCode, 1);
  EXPECT_EQ(run.mOutput, "");
  EXPECT_EQ(run.mErrors.rfind("updater-publish: ", 0), 0u) << run.mErrors;
  EXPECT_NE(run.mErrors.find(GetParam().message), std::string::npos) << run.mErrors;
  // Exactly one line break: scripts can rely on a single error line, without a usage text behind
  // it.
  EXPECT_EQ(std::count(run.mErrors.begin(), run.mErrors.end(), '\n'), 1) << run.mErrors;
  // Looks at the folder that would hold the answer, since it is the answer that makes a release
  // visible to updaters.
  EXPECT_FALSE(fs::exists(mSite + "/api"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PublishRefusalTest,
    ::testing::Values(
        RefusalCase{"NoSku", {}, "--sku", "--sku is required"},
        RefusalCase{"NoOutput", {}, "--output", "--output is required"},
        RefusalCase{"NoInstaller", {}, "--installer", "--installer is required"},
        RefusalCase{"NoVersion", {}, "--version", "--version is required"},
        RefusalCase{"ValueMissing", {"--name"}, "", "--name needs a value"},
        RefusalCase{"UnknownOption", {"--verbose", "1"}, "", "unknown option '--verbose'"},
        RefusalCase{
            "ArgumentsWithOpenDoubleQuote", {"--installer-arguments", "/S \"/D=a b"}, "", "unterminated \" quote"},
        RefusalCase{"ArgumentsWithOpenSingleQuote", {"--installer-arguments", "/S '/D=a"}, "", "unterminated ' quote"},
        RefusalCase{"ArgumentsWithTrailingBackslash", {"--installer-arguments", "/S \\"}, "", "trailing backslash"},
        RefusalCase{"ArgumentsWithoutValue", {"--installer-arguments"}, "", "--installer-arguments needs a value"},
        RefusalCase{"InstallerMissing", {"--installer", "@missing"}, "", "is not a readable file"},
        RefusalCase{"InstallerIsAFolder", {"--installer", "/tmp"}, "", "is not a readable file"},
        RefusalCase{"InstallerNameWithBackslash", {"--installer", "@in/a\\b.exe=x"}, "", kNotPlainName},
        RefusalCase{"OneNumberVersion", {"--version", "1"}, "", "version '1'"},
        RefusalCase{"LetterInVersion", {"--version", "1.x"}, "", "version '1.x'"},
        RefusalCase{"VersionPieceTooBig", {"--version", "1.70000"}, "", "version '1.70000'"},
        RefusalCase{"ZeroVersion", {"--version", "0.0"}, "", "version '0.0'"},
        // The updater compares four parts; a fifth would be cut off there.
        RefusalCase{"FiveParts", {"--version", "1.2.3.4.5"}, "", "version '1.2.3.4.5'"},
        RefusalCase{"AffinityWithoutKey", {"--affinity", "beta"}, "", "--affinity needs --signing-key"},
        RefusalCase{"SkuWithSlash", {"--sku", "a/b"}, "", "SKU 'a/b'"},
        RefusalCase{"SkuDotDot", {"--sku", ".."}, "", "SKU '..'"},
        RefusalCase{"SkuWithSemicolon", {"--sku", "a;b"}, "", "SKU 'a;b'"},
        RefusalCase{"BaseWithoutScheme", {"--base-url", "127.0.0.1:8750"}, "", "base address"},
        RefusalCase{"BaseFtp", {"--base-url", "ftp://example.test"}, "", "base address"},
        RefusalCase{"BaseWithQuery", {"--base-url", "http://example.test/?a=b"}, "", "base address"},
        RefusalCase{"SiteLinkScript", {"--site-link", "javascript:alert(1)"}, "", "site link"},
        RefusalCase{"ComponentWithoutKind", {"--component", "@in/c.bin=x"}, "", "--component expects KIND=FILE"},
        RefusalCase{"IgnoredComponentKind", {"--component", "kel=@in/c.bin=x"}, "", "component kind 'kel'"},
        RefusalCase{"ComponentNamedLikeInstaller",
                    {"--component", "plugin=@in/other/Setup-1.2.exe=x"},
                    "",
                    "two published files are named Setup-1.2.exe"},
        RefusalCase{"NotesNotUtf8", {"--release-notes", "@in/notes.html=caf\xE9"}, "", "not valid UTF-8"},
        RefusalCase{"NotesMissing", {"--release-notes", "@missing"}, "", "cannot read"},
        RefusalCase{"SigningKeyMissing", {"--signing-key", "@missing"}, "", "cannot read signing key"},
        RefusalCase{
            "SigningKeyNotPem", {"--signing-key", "@in/key.pem=not a key"}, "", "is not a PEM Ed25519 private key"},
        RefusalCase{"ExpiryWithoutKey", {"--expires-in", "30"}, "", "--expires-in needs --signing-key"},
        RefusalCase{"ExpiryNotANumber", {"--expires-in", "30d"}, "", "--expires-in expects a whole number of days"},
        RefusalCase{"ExpiryZero", {"--expires-in", "0"}, "", "--expires-in must be a number of days"},
        RefusalCase{"UnknownRole", {"--role", "exec"}, "", "role 'exec' is not run, unzip or components"},
        RefusalCase{"ComponentsRoleWithoutComponents", {"--role", "components"}, "", "role components needs"},
        RefusalCase{"OpenQuoteInArguments", {"--installer-arguments", "'/S"}, "", "unterminated ' quote"},
        RefusalCase{"RolloutFraction", {"--rollout-percent", "0.001"}, "", "--rollout-percent expects a number"},
        RefusalCase{"RolloutAboveAll", {"--rollout-percent", "101"}, "", "--rollout-percent expects a number"},
        RefusalCase{"RolloutNegative", {"--rollout-percent", "-1"}, "", "--rollout-percent expects a number"},
        RefusalCase{"RolloutNotANumber", {"--rollout-percent", "abc"}, "", "--rollout-percent expects a number"},
        RefusalCase{"RolloutEmpty", {"--rollout-percent", ""}, "", "--rollout-percent expects a number"},
        RefusalCase{"RecallOwnVersion", {"--recall", "2.0,1.2.0.0"}, "", "cannot recall its own version"},
        RefusalCase{"RecallMalformed", {"--recall", "2.x"}, "", "recalled version '2.x'"},
        RefusalCase{"RecallEmptyEntry", {"--recall", "2.0,"}, "", "recalled version ''"},
        RefusalCase{"RecallFiveParts", {"--recall", "2.0.0.0.1"}, "", "recalled version '2.0.0.0.1'"},
        RefusalCase{"PublicKeyOfNoKey",
                    {"--print-public-key", "@in/key.pem=not a key"},
                    "",
                    "is not a PEM Ed25519 private key"}),
    [](const auto& info) { return std::string(info.param.name); });

// The published tree served by nginx, fetched with the updater's own client.
class PublishedTreeTest : public UpdaterPublishTest {
 protected:
  // The body of `url`; fails the test unless it arrived whole.
  std::string Fetch(const std::string& url) {
    Morvane::UpdateManager::HttpClient client;
    client.SendRequest(url, {});
    std::ostringstream body;
    while (client.HasBytesToRead()) client.ReadBytes(body);
    // Checked only after the loop, because a transfer can still break off while its body is being
    // read; a partial body must not pass for the file.
    EXPECT_EQ(client.mResult, Morvane::UpdateManager::HttpComplete) << url;
    return body.str();
  }
};

TEST_F(PublishedTreeTest, ServerHandsOutTheAnswerAndTheFileItDescribes) {
  // The server is started on this folder before the tool has had a chance to create it.
  fs::create_directories(mSite);
  const Morvane::Test::NginxServer server(mSite);
  // The server has to run before anything is published, because its address goes into the
  // permalink that is fetched below.
  std::string base = server.Url();
  base.pop_back();
  // The space in the name sends the download through an escaped address. With 100003 bytes and a
  // different ending, a body that was cut short or repeated would show in the size and the
  // checksum.
  const std::string installer = mFolder.WriteFile("in/Setup 2.0.exe", std::string(100000, 'x') + "end");
  std::vector<std::string> arguments = Arguments("demo-product", "2.0");
  arguments.insert(arguments.end(), {"--installer", installer, "--base-url", base});
  ExpectPublished(RunPublish(arguments));

  std::istringstream answer(Fetch(server.Url("api/resources/soft/demo-product/windows/latest")));
  pt::ptree document;
  pt::read_json(answer, document);
  const pt::ptree& element = document.get_child("resources").front().second;
  // The address is taken from the answer and not put together here, so the test follows the same
  // path as an updater. The body is saved because the checksum function reads a file.
  const std::string downloaded = mFolder.WriteFile("downloaded", Fetch(element.get<std::string>("permalink")));
  EXPECT_EQ(std::to_string(fs::file_size(downloaded)), element.get<std::string>("size"));
  // Computed with the engine's own function, the one side of the check that the publishing tool
  // has no part in.
  EXPECT_EQ(Morvane::UpdateManager::ComputeFileChecksum(downloaded), element.get<std::string>("checksum"));
}

}  // namespace
