// Dotted version text to a comparable number.
#pragma once

#include <cstdint>
#include <string>

namespace Morvane::UpdateManager {

// piece1 << 48 | piece2 << 32 | piece3 << 16 | piece4 of "a.b[.c[.d[...]]]",
// each piece an unsigned 16-bit number (a leading minus wraps modulo 65536).
// 0 for fewer than two pieces or any piece that is empty, not decimal, or
// above 65535.
uint64_t VersionNumber(const std::string& text);

}  // namespace Morvane::UpdateManager
