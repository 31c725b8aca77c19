// Content for the tests: digests in the form the engine writes them, and
// deterministic bytes to serve, write and compare.
#pragma once

#include <cstddef>
#include <string>

namespace Morvane::Test {

// MD5 of `content` as 32 lowercase hexadecimal digits.
std::string Md5Of(const std::string& content);
// SHA-256 of `content` as 64 lowercase hexadecimal digits.
std::string Sha256Of(const std::string& content);

// `size` bytes that repeat nowhere within any test's sizes, so that a range
// taken from the wrong offset, a lost or a repeated block changes them. Each
// is a prefix of the longer ones of the same seed; other seeds, other bytes.
std::string Pattern(size_t size, unsigned seed = 1);
// `size` characters "0123456789" over and over: text, readable in a log.
std::string Digits(size_t size);

}  // namespace Morvane::Test
