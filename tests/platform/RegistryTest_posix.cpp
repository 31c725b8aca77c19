/*
 * Checks the registry reader that takes its values from a JSON file named by
 * UPDATER_REGISTRY_FILE. The fixture writes such a file into a scratch folder and sets the
 * variable; a test may then point it to another file or rewrite the same one. The first part
 * covers strings: how keys and names are matched, bad files and the size limit. The second part,
 * with its own file, covers value types and whole numbers.
 */
#include "platform/Registry.h"

#include <gtest/gtest.h>

#include "ScopedEnv.h"
#include "ScratchFolder.h"
#include "platform/Utf8.h"

using Morvane::Platform::kRegistryNarrowBufferBytes;
using Morvane::Platform::ReadRegistryString;
using Morvane::Platform::RegistryRoot;
using Morvane::Platform::Utf8ToWide;
using Morvane::Test::ScopedEnv;
using Morvane::Test::ScratchFolder;

namespace {

const char* const kRegistry = R"({
  "HKEY_LOCAL_MACHINE": {
    "SOFTWARE\\Morvane\\Studio": {"InstallDir": "/opt/studio", "Build": 42, "Flags": ["a"], "Empty": ""},
    "SOFTWARE\\Morvane\\Caf\u00e9": {"Dossier": "/opt/caf\u00e9"},
    "SOFTWARE/Morvane/Studio": {"InstallDir": "/opt/slashes"}
  },
  "HKEY_CURRENT_USER": {"Software\\Morvane": {"InstallDir": "/home/user/studio", "Dup": "first", "DUP": "second"}},
  "HKEY_CLASSES_ROOT": "not an object"
})";

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { mEnv.Set("UPDATER_REGISTRY_FILE", mFolder.WriteFile("registry.json", kRegistry)); }

  // The value read, or "<none>".
  static std::string Read(RegistryRoot root, const std::wstring& key, const std::wstring& name) {
    std::string value = "<none>";
    if (!ReadRegistryString(root, key, name, value)) {
      // A failed read must leave the caller's string alone; checking it here covers every test
      // that goes through Read.
      EXPECT_EQ(value, "<none>") << "touched on failure";
    }
    return value;
  }

  // Declared before mEnv so that it is destroyed after it: the folder outlives the object that
  // handles the variable pointing into it.
  ScratchFolder mFolder;
  ScopedEnv mEnv;
};

struct Lookup {
  const char* mName;
  RegistryRoot mRoot;
  std::wstring mKey;
  std::wstring mValueName;
  std::string mExpected;
};

// RegistryTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class RegistryLookupTest : public RegistryTest, public ::testing::WithParamInterface<Lookup> {};

TEST_P(RegistryLookupTest, ReadsStringValuesOnly) {
  const Lookup& c = GetParam();
  EXPECT_EQ(Read(c.mRoot, c.mKey, c.mValueName), c.mExpected);
}

// Keys and names match without regard to case, and of Dup and DUP the first in the file wins. A
// key must match in full: SOFTWARE\Morvane finds nothing although longer keys begin with it, and
// adding a value name to a key does not make a key. Slash and backslash are different characters,
// so the two Studio keys stay apart. Numbers and arrays are not converted to text.
INSTANTIATE_TEST_SUITE_P(
    Values, RegistryLookupTest,
    ::testing::Values(
        Lookup{"Found", RegistryRoot::LocalMachine, L"SOFTWARE\\Morvane\\Studio", L"InstallDir", "/opt/studio"},
        Lookup{"KeyAndValueIgnoreCase", RegistryRoot::LocalMachine, L"software\\MORVANE\\studio", L"installdir",
               "/opt/studio"},
        Lookup{"OtherRoot", RegistryRoot::CurrentUser, L"SOFTWARE\\morvane", L"INSTALLDIR", "/home/user/studio"},
        Lookup{"FirstOfNamesEqualButForCase", RegistryRoot::CurrentUser, L"Software\\Morvane", L"dup", "first"},
        Lookup{"EmptyString", RegistryRoot::LocalMachine, L"SOFTWARE\\Morvane\\Studio", L"Empty", ""},
        Lookup{"NonAsciiNames", RegistryRoot::LocalMachine, L"SOFTWARE\\Morvane\\Caf\u00e9", L"Dossier",
               "/opt/caf\xC3\xA9"},
        Lookup{"SlashesAreNotSeparators", RegistryRoot::LocalMachine, L"SOFTWARE/Morvane/Studio", L"InstallDir",
               "/opt/slashes"},
        Lookup{"NumberIsNotAString", RegistryRoot::LocalMachine, L"SOFTWARE\\Morvane\\Studio", L"Build", "<none>"},
        Lookup{"ArrayIsNotAString", RegistryRoot::LocalMachine, L"SOFTWARE\\Morvane\\Studio", L"Flags", "<none>"},
        Lookup{"ValueMissing", RegistryRoot::LocalMachine, L"SOFTWARE\\Morvane\\Studio", L"Version", "<none>"},
        Lookup{"KeyMissing", RegistryRoot::LocalMachine, L"SOFTWARE\\Morvane", L"InstallDir", "<none>"},
        Lookup{"WrongRoot", RegistryRoot::CurrentUser, L"SOFTWARE\\Morvane\\Studio", L"InstallDir", "<none>"},
        Lookup{"RootNotAnObject", RegistryRoot::ClassesRoot, L"x", L"y", "<none>"},
        Lookup{"KeyIsAValueName", RegistryRoot::LocalMachine, L"SOFTWARE\\Morvane\\Studio\\InstallDir", L"", "<none>"}),
    [](const auto& info) { return std::string(info.param.mName); });

// The root is written in lower case in the file, and key and value name are asked for in the other
// case than they are stored.
TEST_F(RegistryTest, RootNamesIgnoreCase) {
  mEnv.Set("UPDATER_REGISTRY_FILE",
           mFolder.WriteFile("lower.json", R"({"hkey_local_machine": {"K": {"V": "found"}}})"));
  EXPECT_EQ(Read(RegistryRoot::LocalMachine, L"k", L"v"), "found");
}

TEST_F(RegistryTest, MissingOrMalformedFileHasNoValues) {
  // "[]" is valid JSON but no object. The last text holds the very value asked for, yet its
  // trailing comma spoils the whole file: nothing is taken from the part before the error.
  for (const char* content : {"", "{", "[]", "{\"HKEY_LOCAL_MACHINE\": {\"K\": {\"V\": \"x\"}},}"}) {
    mEnv.Set("UPDATER_REGISTRY_FILE", mFolder.WriteFile("bad.json", content));
    EXPECT_EQ(Read(RegistryRoot::LocalMachine, L"K", L"V"), "<none>") << content;
  }
  mEnv.Set("UPDATER_REGISTRY_FILE", mFolder.Path() + "/absent.json");
  EXPECT_EQ(Read(RegistryRoot::LocalMachine, L"SOFTWARE\\Morvane\\Studio", L"InstallDir"), "<none>");
  // The path of a folder, which exists but cannot be read as a file.
  mEnv.Set("UPDATER_REGISTRY_FILE", mFolder.Path());
  EXPECT_EQ(Read(RegistryRoot::LocalMachine, L"SOFTWARE\\Morvane\\Studio", L"InstallDir"), "<none>");
}

// The limit counts the terminating zero, so the longest text is one byte shorter than the buffer.
// One byte more makes the read fail; the text is not cut to fit.
TEST_F(RegistryTest, ValuesMustFitTheWindowsBuffers) {
  const std::string longest(kRegistryNarrowBufferBytes - 1, 'a');
  const std::string tooLong(kRegistryNarrowBufferBytes, 'a');
  mEnv.Set("UPDATER_REGISTRY_FILE",
           mFolder.WriteFile("sizes.json", "{\"HKEY_LOCAL_MACHINE\": {\"K\": {\"Fits\": \"" + longest +
                                               "\", \"Long\": \"" + tooLong + "\"}}}"));
  EXPECT_EQ(Read(RegistryRoot::LocalMachine, L"K", L"Fits"), longest);
  EXPECT_EQ(Read(RegistryRoot::LocalMachine, L"K", L"Long"), "<none>");
}

// The variable stays the same and only the file's content changes, so a reader that kept the
// parsed file would still answer "/opt/studio".
TEST_F(RegistryTest, FileIsReadAnewOnEveryCall) {
  EXPECT_EQ(Read(RegistryRoot::LocalMachine, L"SOFTWARE\\Morvane\\Studio", L"InstallDir"), "/opt/studio");
  mFolder.WriteFile("registry.json",
                    R"({"HKEY_LOCAL_MACHINE": {"SOFTWARE\\Morvane\\Studio": {"InstallDir": "/srv"}}})");
  EXPECT_EQ(Read(RegistryRoot::LocalMachine, L"SOFTWARE\\Morvane\\Studio", L"InstallDir"), "/srv");
}

}  // namespace

namespace {

using Morvane::Platform::ReadRegistryDword;
using Morvane::Platform::ReadRegistryValue;
using Morvane::Platform::RegistryValue;

// mNumber is what the caller's variable holds after the read: the value for a Dword, otherwise the
// 7 it started with.
struct TypedLookup {
  const char* mValueName;
  RegistryValue::Type mType;
  uint32_t mNumber;
};

class RegistryTypeTest : public RegistryTest, public ::testing::WithParamInterface<TypedLookup> {
 protected:
  // Replaces the base fixture's SetUp, so registry.json is not written for these tests.
  void SetUp() override {
    mEnv.Set("UPDATER_REGISTRY_FILE", mFolder.WriteFile("typed.json", R"({"HKEY_LOCAL_MACHINE": {"K": {
      "Zero": 0, "Largest": 4294967295, "TooLarge": 4294967296, "Negative": -1, "Fraction": 1.5,
      "Exponent": 1e3, "Text": "1", "Flag": true, "List": [1], "Nothing": null}}})"));
  }
};

// Asks both functions about the same value: ReadRegistryDword must succeed exactly when
// ReadRegistryValue reports a Dword.
TEST_P(RegistryTypeTest, WholeNumbersAreDwords) {
  const TypedLookup& c = GetParam();
  const RegistryValue value = ReadRegistryValue(RegistryRoot::LocalMachine, L"K", Utf8ToWide(c.mValueName));
  EXPECT_EQ(value.mType, c.mType) << c.mValueName;
  // A start value that no number in the file equals, so an unwanted write on failure shows.
  uint32_t number = 7;
  EXPECT_EQ(ReadRegistryDword(RegistryRoot::LocalMachine, L"k", Utf8ToWide(c.mValueName), number),
            c.mType == RegistryValue::Type::Dword);
  EXPECT_EQ(number, c.mNumber) << c.mValueName;
}

// 4294967295 is the largest 32-bit number; one more is Other and does not wrap around to 0. 1e3 is
// a whole number, but its exponent makes it Other too. The text "1" stays a String, and null is a
// value that exists, unlike the absent name, which is Missing.
INSTANTIATE_TEST_SUITE_P(Values, RegistryTypeTest,
                         ::testing::Values(TypedLookup{"Zero", RegistryValue::Type::Dword, 0},
                                           TypedLookup{"Largest", RegistryValue::Type::Dword, 4294967295u},
                                           TypedLookup{"TooLarge", RegistryValue::Type::Other, 7},
                                           TypedLookup{"Negative", RegistryValue::Type::Other, 7},
                                           TypedLookup{"Fraction", RegistryValue::Type::Other, 7},
                                           TypedLookup{"Exponent", RegistryValue::Type::Other, 7},
                                           TypedLookup{"Text", RegistryValue::Type::String, 7},
                                           TypedLookup{"Flag", RegistryValue::Type::Other, 7},
                                           TypedLookup{"List", RegistryValue::Type::Other, 7},
                                           TypedLookup{"Nothing", RegistryValue::Type::Other, 7},
                                           TypedLookup{"Absent", RegistryValue::Type::Missing, 7}),
                         [](const ::testing::TestParamInfo<TypedLookup>& info) {
                           // The name becomes part of the test's name, so it must be unique in the
                           // table and made of letters, digits and underscores.
                           return std::string(info.param.mValueName);
                         });

}  // namespace
