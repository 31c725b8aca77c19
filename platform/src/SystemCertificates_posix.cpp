#include "platform/SystemCertificates.h"

namespace Morvane::Platform {

// OpenSSL's default locations are the system's trust here.
std::vector<std::string> GetSystemRootCertificates() { return {}; }

bool TlsLibraryDefaultsAreTheSystems() { return true; }

}  // namespace Morvane::Platform
