#include "model/SafeFileName.h"

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>

#include <cctype>

namespace Morvane::UpdateManager {

bool IsSafeFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return false;
    switch (c) {
      case '/':
      case '\\':
      case ':':
      case '<':
      case '>':
      case '"':
      case '|':
      case '?':
      case '*':
        return false;
      default:
        break;
    }
  }
  return true;
}

std::string DownloadFileNameOf(const std::string& url) {
  const std::string address = url.substr(0, url.find_first_of("?#"));
  const size_t slash = address.rfind('/');
  return slash == std::string::npos ? address : address.substr(slash + 1);
}

std::string SafeDownloadName(const std::string& url) {
  Poco::MD5Engine md5;
  md5.update(url);
  std::string name = "download-" + Poco::DigestEngine::digestToHex(md5.digest()).substr(0, 16);
  const std::string original = DownloadFileNameOf(url);
  const size_t dot = original.rfind('.');
  if (dot != std::string::npos && dot + 1 < original.size() && original.size() - dot <= 11) {
    const std::string extension = original.substr(dot + 1);
    bool plain = true;
    for (unsigned char c : extension) plain = plain && std::isalnum(c);
    if (plain) name += "." + extension;
  }
  return name;
}

}  // namespace Morvane::UpdateManager
