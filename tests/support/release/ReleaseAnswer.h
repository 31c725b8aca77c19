// A resources server's answer with one product's release, built field by
// field and, when asked, signed the way the engine checks it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include "FixtureServer.h"
#include "TestSigningKey.h"

namespace Morvane::Test {

// The signing time of test releases (seconds since 1970).
inline constexpr int64_t kTestSignedAt = 1765800000;

class ReleaseAnswer {
 public:
  // Release `version` of `sku` (named after it), without files.
  ReleaseAnswer(const std::string& sku, const std::string& version);

  // The installer at `permalink` whose bytes are `body`: its size and MD5.
  ReleaseAnswer& Installer(const std::string& permalink, const std::string& body);
  // Any other field, such as "checksum" or "size", as text.
  ReleaseAnswer& Set(const std::string& field, const std::string& value);
  // Signed by `key` for `role`: the installer's SHA-256 (and, in order, each
  // component's from `componentBodies`), the signing time, the role, the
  // expiry when given, and the signature over the statement.
  ReleaseAnswer& Sign(const TestSigningKey& key, const char* role = "run",
                      const std::vector<std::string>& componentBodies = {},
                      std::optional<int64_t> expiresAt = std::nullopt);

  boost::property_tree::ptree& Element() { return mElement; }
  // The whole answer, {"resources": [the element]}.
  std::string Document() const { return DocumentOf(mElement); }
  // The answer served whole.
  FixtureResponse Response() const;

  // The answer whose only element is `element`.
  static std::string DocumentOf(const boost::property_tree::ptree& element);
  // Signs `element` as Sign does, for the installer `body`.
  static void SignElement(boost::property_tree::ptree& element, const std::string& body, const TestSigningKey& key,
                          const char* role = "run", const std::vector<std::string>& componentBodies = {},
                          std::optional<int64_t> expiresAt = std::nullopt);
  // The statement the engine rebuilds from `element`, asked for its SKU.
  static std::string StatementOf(const boost::property_tree::ptree& element);

 private:
  boost::property_tree::ptree mElement;
  std::string mInstallerBody;
};

}  // namespace Morvane::Test
