#include "model/FilePaths.h"

#include <cstdlib>
#include <locale>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/filesystem/detail/utf8_codecvt_facet.hpp>

#include "platform/Environment.h"

namespace Morvane::UpdateManager {

namespace {

const char* const kLocaleAll = "LC_ALL";

// Sets LC_ALL for its lifetime and puts back what was there.
class ScopedLocaleSetting {
 public:
  explicit ScopedLocaleSetting(const std::string& value) {
    if (const char* old = std::getenv(kLocaleAll)) mOld = old;
    Platform::SetEnvironmentValue(kLocaleAll, value);
  }
  ~ScopedLocaleSetting() {
    if (mOld)
      Platform::SetEnvironmentValue(kLocaleAll, *mOld);
    else
      Platform::UnsetEnvironmentValue(kLocaleAll);
  }
  ScopedLocaleSetting(const ScopedLocaleSetting&) = delete;
  ScopedLocaleSetting& operator=(const ScopedLocaleSetting&) = delete;

 private:
  std::optional<std::string> mOld;
};

void ImbueUtf8() {
  boost::filesystem::path::imbue(
      std::locale(std::locale::classic(), new boost::filesystem::detail::utf8_codecvt_facet));
}

}  // namespace

void UseUtf8Paths() {
  static std::once_flag once;
  std::call_once(once, [] {
    try {
      ImbueUtf8();
    } catch (const std::runtime_error&) {
      // The library first builds its default locale from the environment
      // (std::locale("") on POSIX), which throws when LANG or LC_ALL names a
      // locale the system does not have. That default is replaced at once,
      // so it is built from "C" instead; the setting is put back for the
      // programs started later.
      const ScopedLocaleSetting classic("C");
      ImbueUtf8();
    }
  });
}

}  // namespace Morvane::UpdateManager
