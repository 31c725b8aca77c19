/*
 * Turns a proxy list, either plain or with scheme= prefixes, into the answer format of a proxy
 * script, keeping the order and giving DIRECT when no entry applies. For https,
 * "http=a:8080;b:3128" gives "PROXY b:3128".
 */
#include "platform/ProxyScript.h"

#include <vector>

namespace Morvane::Platform {

std::string ProxyListAsScriptAnswer(const std::string& proxyList, const std::string& scheme) {
  const char* const separators = "; \t\r\n";
  std::string answer;
  size_t start = proxyList.find_first_not_of(separators);
  while (start != std::string::npos) {
    const size_t end = proxyList.find_first_of(separators, start);
    std::string entry = proxyList.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // With end at npos this gives npos too, which ends the loop.
    start = proxyList.find_first_not_of(separators, end);
    const size_t equals = entry.find('=');
    if (equals != std::string::npos) {
      // An entry for another scheme does not apply.
      if (entry.compare(0, equals, scheme) != 0) continue;
      entry.erase(0, equals + 1);
    }
    if (entry.empty()) continue;
    if (!answer.empty()) answer += "; ";
    answer += "PROXY " + entry;
  }
  return answer.empty() ? "DIRECT" : answer;
}

}  // namespace Morvane::Platform
