/*
 * Answers registry reads from a JSON file with three levels: root names, then subkeys, then value
 * names. Every read loads and parses the file afresh and walks down these levels with Member. A
 * file that cannot be read or parsed gives the same result as an absent value.
 */
#include "platform/Registry.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "SimpleJson.h"
#include "platform/Utf8.h"

namespace Morvane::Platform {

namespace {

const char* const kDefaultRegistryFile = "/etc/updater/registry.json";

// The environment variable overrides the default path, unless it is empty.
std::string RegistryFile() {
  const char* path = std::getenv("UPDATER_REGISTRY_FILE");
  return (path && *path) ? path : kDefaultRegistryFile;
}

const char* RootName(RegistryRoot root) {
  switch (root) {
    case RegistryRoot::CurrentUser:
      return "HKEY_CURRENT_USER";
    case RegistryRoot::LocalMachine:
      return "HKEY_LOCAL_MACHINE";
    case RegistryRoot::ClassesRoot:
      return "HKEY_CLASSES_ROOT";
  }
  // Reached only for a number outside the three enumerators.
  return "";
}

// The first member of `object` whose name matches; null when there is none
// or `object` is not an object.
const JsonValue* Member(const JsonValue& object, const std::string& name) {
  if (object.mKind != JsonValue::Kind::Object) return nullptr;
  for (size_t i = 0; i < object.mNames.size(); ++i)
    if (SameNameIgnoringCase(object.mNames[i], name)) return &object.mElements[i];
  return nullptr;
}

bool LoadRegistry(JsonValue& document) {
  std::ifstream in(RegistryFile(), std::ios::binary);
  if (!in) return false;
  std::ostringstream content;
  content << in.rdbuf();
  return !in.bad() && ParseJson(content.str(), document);
}

}  // namespace

RegistryValue ReadRegistryValue(RegistryRoot root, const std::wstring& subKey, const std::wstring& valueName) {
  RegistryValue result;
  JsonValue document;
  if (!LoadRegistry(document)) return result;
  const JsonValue* rootNode = Member(document, RootName(root));
  // The whole subkey path is one member name, backslashes included; it is not split into nested
  // objects.
  const JsonValue* key = rootNode ? Member(*rootNode, WideToUtf8(subKey)) : nullptr;
  const JsonValue* data = key ? Member(*key, WideToUtf8(valueName)) : nullptr;
  if (!data) return result;
  // Set before the checks, so that an overlong string or data that is no DWORD is reported as
  // present but unusable, not as missing.
  result.mType = RegistryValue::Type::Other;
  if (data->mKind == JsonValue::Kind::String) {
    // UTF-8 takes at least as many bytes as UTF-16 takes units, so the narrow
    // buffer is the tighter one.
    if (data->mText.size() + 1 > kRegistryNarrowBufferBytes) return result;
    // The longest text that gets here has kRegistryNarrowBufferBytes - 1 bytes, because the check
    // also counts a terminator.
    result.mType = RegistryValue::Type::String;
    result.mText = data->mText;
  } else if (JsonAsDword(*data, result.mNumber)) {
    result.mType = RegistryValue::Type::Dword;
  }
  return result;
}

}  // namespace Morvane::Platform
