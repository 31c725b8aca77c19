// Texts from outside (server answers, headers, bodies, file names, addresses,
// paths) made safe for one log line.
#pragma once

#include <cstddef>
#include <string>

// Longest part of an outside text kept in a log line by default.
inline constexpr size_t kLogTextMaxBytes = 1024;

// `text` with every control character written as an escape ("\n", "\r",
// "\t", "\x1b", C1 controls and line separators as "\u0085" style), bytes
// that are not UTF-8 as "\xHH", and, beyond `maxBytes` of output, cut at a
// character and ended with "...(N bytes)". A line break can never survive.
std::string LogText(const std::string& text, size_t maxBytes = kLogTextMaxBytes);
