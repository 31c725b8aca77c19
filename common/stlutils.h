// Small string helpers.
#pragma once

#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace stlutils {

// Joins the strings of [first, last) with `separator` between each two.
// Throws std::invalid_argument when last lies before first (random-access
// iterators only; other ranges cannot tell).
template <class It>
std::string join(const std::string& separator, It first, It last) {
  if (first == last) return {};
  using Category = typename std::iterator_traits<It>::iterator_category;
  if constexpr (std::is_base_of_v<std::random_access_iterator_tag, Category>) {
    if (last < first) throw std::invalid_argument("stlutils::join : end must be reachable from begin");
  }
  size_t total = 0;
  size_t count = 0;
  for (It it = first; it != last; ++it, ++count) total += std::string_view(*it).size();
  total += separator.size() * (count - 1);

  std::string result;
  result.reserve(total);
  result += *first;
  for (It it = std::next(first); it != last; ++it) {
    result += separator;
    result += *it;
  }
  return result;
}

}  // namespace stlutils
