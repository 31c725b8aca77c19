// Identity of a product: (identifier, type).
#pragma once

#include <string>
#include <tuple>

namespace Morvane::UpdateManager {

// The identifier is the SKU or the decimal product id; the type is the
// product kind ("soft"). Ordered by identifier, then type, byte-wise.
struct ProductKey {
  std::string mId;
  std::string mType;

  ProductKey() = default;
  ProductKey(std::string id, std::string type) : mId(std::move(id)), mType(std::move(type)) {}

  bool operator<(const ProductKey& other) const { return std::tie(mId, mType) < std::tie(other.mId, other.mType); }
  bool operator==(const ProductKey& other) const { return mId == other.mId && mType == other.mType; }
  bool operator!=(const ProductKey& other) const { return !(*this == other); }
};

}  // namespace Morvane::UpdateManager
