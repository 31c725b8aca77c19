// The certificates that the operating system itself trusts as roots.
//
// Thread rules: may be called from any thread.
#pragma once

#include <string>
#include <vector>

namespace Morvane::Platform {

// DER encodings of the certificates in the system's trusted root store (the
// current user's "ROOT" store on Windows, which includes roots that a
// company adds). Empty where the TLS library already reads the system's
// trust from its default locations (POSIX), or when the store cannot be read.
std::vector<std::string> GetSystemRootCertificates();

}  // namespace Morvane::Platform
