// The scanner reads a definition file that tells, for each product of the
// catalogue, how its installed version is found on this machine, and runs
// those version finders on request.
//
// Thread rules: no lock of its own; its owner loads and looks up from one
// thread, never both at once.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <boost/property_tree/ptree.hpp>

#include "model/ProductDescription.h"
#include "model/ProductKey.h"
#include "scanner/VersionFinder.h"

namespace Morvane::UpdateManager {

class Scanner {
 public:
  // An empty scanner for the platform "windows".
  Scanner();

  // Empties the scanner and reads the definition file at `path`. Returns true
  // when the file was read, even when some entries were rejected (each with a
  // log line); false when nothing is at `path` (scanner unchanged) or the
  // file does not parse (scanner left empty). Throws CException for an entry
  // naming an undefined macro. The owner stores the result with SetLoaded.
  bool LoadDefinition(const boost::filesystem::path& path);

  // Runs the finders of `key` and returns a copy of its local record with the
  // installed version; the stored record is updated too. A key the definition
  // does not know gets a fresh record, "not_installed".
  ProductDescription FindProduct(const ProductKey& key);

  // One set per product key; ask here before calling FindProduct.
  const std::map<ProductKey, VersionFinderSet>& FinderSets() const { return mFinderSets; }
  // Local records, sorted by key after a load.
  const std::vector<ProductDescription>& Products() const { return mProducts; }
  const std::string& PlatformName() const { return mPlatformName; }
  const ProductKey& Self() const { return mSelf; }
  const std::string& DefinitionVersion() const { return mDefinitionVersion; }
  const std::map<std::string, boost::property_tree::ptree>& Macros() const { return mMacros; }

  bool IsLoaded() const { return mLoaded; }
  void SetLoaded(bool loaded) { mLoaded = loaded; }

 private:
  void Clear();
  // Reads "version", "self", "macros" and every entry of "scanner".
  void ReadDefinition(const boost::property_tree::ptree& definition);
  void ReadEntry(const boost::property_tree::ptree& entry);
  void AddRules(const boost::property_tree::ptree* rules, const ProductDescription& product,
                VersionFinderSet& finders) const;
  void ReportDuplicate() const;

  std::string mPlatformName;
  std::vector<ProductDescription> mProducts;
  std::map<ProductKey, VersionFinderSet> mFinderSets;
  bool mLoaded = false;
  ProductKey mSelf;
  std::string mDefinitionVersion;
  std::map<std::string, boost::property_tree::ptree> mMacros;
};

}  // namespace Morvane::UpdateManager
