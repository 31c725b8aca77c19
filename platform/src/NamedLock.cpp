#include "platform/NamedLock.h"

#include <cstdint>
#include <cstdio>

namespace Morvane::Platform {

namespace {
// Longer names are cut to leave room for the hash; file and mutex names both
// stay far below the systems' limits.
constexpr size_t kLongestSafeName = 64;
constexpr size_t kKeptBeforeHash = 40;

uint64_t Fnv1a(const std::string& text) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

bool IsKept(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}
}  // namespace

std::string SafeLockName(const std::string& name) {
  std::string safe;
  for (unsigned char c : name) {
    if (IsKept(c)) {
      safe += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "_%02x", c);
      safe += escaped;
    }
  }
  if (safe.size() <= kLongestSafeName) return safe;
  char hash[20];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a(name)));
  // The '.' never appears in a short safe name, so a cut name meets no other.
  return safe.substr(0, kKeptBeforeHash) + "." + hash;
}

bool NamedLock::IsHeldElsewhere() {
  if (mHeld || !IsUsable()) return false;
  if (!TryLock()) return true;
  Unlock();
  return false;
}

bool NamedLock::IsUsable() const { return mHandle != -1; }

}  // namespace Morvane::Platform
