#include "TestContent.h"

#include <cstdint>

#include <Poco/Crypto/DigestEngine.h>
#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>

namespace Morvane::Test {

namespace {

// The seed takes the high bits, the offset the low ones: no two bytes of any
// test share a mixed input.
constexpr unsigned kSeedShift = 40;
constexpr unsigned kTopByteShift = 56;

// SplitMix64's finalizer: a bijection of 64-bit values whose every output bit
// depends on every input bit.
uint64_t Mix(uint64_t value) {
  value += 0x9e3779b97f4a7c15ULL;
  value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
  value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
  return value ^ (value >> 31);
}

}  // namespace

std::string Md5Of(const std::string& content) {
  Poco::MD5Engine engine;
  engine.update(content);
  return Poco::DigestEngine::digestToHex(engine.digest());
}

std::string Sha256Of(const std::string& content) {
  Poco::Crypto::DigestEngine engine("SHA256");
  engine.update(content);
  return Poco::DigestEngine::digestToHex(engine.digest());
}

std::string Pattern(size_t size, unsigned seed) {
  std::string content(size, '\0');
  const uint64_t base = static_cast<uint64_t>(seed) << kSeedShift;
  for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(Mix(base + i) >> kTopByteShift);
  return content;
}

std::string Digits(size_t size) {
  std::string text(size, '0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('0' + i % 10);
  return text;
}

}  // namespace Morvane::Test
