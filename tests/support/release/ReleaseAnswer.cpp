/*
 * Builds a release element in a property tree, field by field, and writes it as the JSON a
 * resources server would send. Signing puts the digests, time, role and expiry into the element,
 * then lets the engine's own code read it and build the statement that the key signs. Fields
 * therefore belong before Sign: a signed field changed afterwards no longer agrees with the
 * signature.
 */
#include "ReleaseAnswer.h"

#include <sstream>
#include <stdexcept>

#include <boost/property_tree/json_parser.hpp>

#include "TestContent.h"
#include "model/ProductDescription.h"
#include "resources/ReleaseVerifier.h"

namespace pt = boost::property_tree;
namespace UM = Morvane::UpdateManager;

namespace Morvane::Test {

ReleaseAnswer::ReleaseAnswer(const std::string& sku, const std::string& version) {
  mElement.put("product_sku", sku);
  mElement.put("name", sku);
  mElement.put("version", version);
  mElement.put("resources_site_link", "https://example.invalid/" + sku);
}

ReleaseAnswer& ReleaseAnswer::Installer(const std::string& permalink, const std::string& body) {
  // Kept for Sign, which needs the bytes for the SHA-256; the element itself holds only their size
  // and MD5. Without a call to Installer, Sign hashes an empty body.
  mInstallerBody = body;
  mElement.put("permalink", permalink);
  mElement.put("size", std::to_string(body.size()));
  mElement.put("checksum", Md5Of(body));
  return *this;
}

ReleaseAnswer& ReleaseAnswer::Set(const std::string& field, const std::string& value) {
  mElement.put(field, value);
  return *this;
}

ReleaseAnswer& ReleaseAnswer::Sign(const TestSigningKey& key, const char* role,
                                   const std::vector<std::string>& componentBodies, std::optional<int64_t> expiresAt) {
  SignElement(mElement, mInstallerBody, key, role, componentBodies, expiresAt);
  return *this;
}

FixtureResponse ReleaseAnswer::Response() const {
  FixtureResponse response;
  response.mBody = Document();
  return response;
}

std::string ReleaseAnswer::DocumentOf(const pt::ptree& element) {
  pt::ptree resources, root;
  resources.push_back({"", element});
  root.add_child("resources", resources);
  std::ostringstream out;
  pt::write_json(out, root, false);
  return out.str();
}

void ReleaseAnswer::SignElement(pt::ptree& element, const std::string& body, const TestSigningKey& key,
                                const char* role, const std::vector<std::string>& componentBodies,
                                std::optional<int64_t> expiresAt) {
  element.put("sha256", Sha256Of(body));
  if (!componentBodies.empty()) {
    size_t i = 0;
    // Bodies are matched to components by position. Fewer bodies than components make at() throw,
    // and an element without components makes get_child throw.
    for (auto& [name, component] : element.get_child("components"))
      component.put("sha256", Sha256Of(componentBodies.at(i++)));
  }
  element.put("signed_at", std::to_string(kTestSignedAt));
  element.put("role", role);
  if (expiresAt) element.put("expires_at", std::to_string(*expiresAt));
  // Has to come last, because StatementOf reads the fields put above back out of the element.
  element.put("signature", key.Sign(StatementOf(element)));
}

std::string ReleaseAnswer::StatementOf(const pt::ptree& element) {
  UM::ProductDescription d;
  d.mId = element.get<std::string>("product_sku");
  d.mName = d.mId;
  // An element the engine cannot read has no statement to sign, so the test stops here and not
  // later at a puzzling refusal.
  if (!d.AddResourceServerInfo(element)) throw std::runtime_error("the release element cannot be read");
  return UM::ReleaseStatement(UM::SignedReleaseOf(d));
}

}  // namespace Morvane::Test
