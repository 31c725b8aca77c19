// Publishing the next version of the key set: the release keys that the
// offline root keys vouch for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

namespace Morvane::Publish {

struct KeySetRelease {
  std::vector<boost::filesystem::path> mRootSigners;  // --sign-with: PEM root private keys
  std::vector<std::string> mReleaseKeys;              // --release-public: Base64 of 32 bytes
  std::optional<uint32_t> mReleaseThreshold;          // none: 1
  std::vector<std::string> mRootKeys;                 // --root-public; none: the previous version's
  std::optional<uint32_t> mRootThreshold;             // none: the previous version's (1 for the first)
  std::optional<int64_t> mExpiresInDays;              // none: never expires
  std::vector<std::string> mAuthenticodePins;         // lower-case hexadecimal
  std::optional<int64_t> mNow;                        // seconds since 1970 UTC; none: now
};

// Writes root/api/keys/windows/N+1 (N the highest published, 0 on an empty
// site) and then replaces root/api/keys/windows/latest with it, each in one
// step. Refuses (PublishError, nothing written) a key set that installations
// trusting version N would refuse: too few signatures of N's root keys or of
// its own, a threshold above its key count. Returns the new version's path.
boost::filesystem::path PublishKeySet(const KeySetRelease& request, const boost::filesystem::path& root);

}  // namespace Morvane::Publish
