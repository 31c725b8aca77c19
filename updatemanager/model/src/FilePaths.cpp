#include "model/FilePaths.h"

#include <locale>
#include <mutex>

#include <boost/filesystem/detail/utf8_codecvt_facet.hpp>

namespace Morvane::UpdateManager {

void UseUtf8Paths() {
  static std::once_flag once;
  std::call_once(once, [] {
    boost::filesystem::path::imbue(
        std::locale(std::locale::classic(), new boost::filesystem::detail::utf8_codecvt_facet));
  });
}

}  // namespace Morvane::UpdateManager
