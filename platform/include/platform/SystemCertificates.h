// The certificates that the operating system itself trusts as roots.
//
// Thread rules: may be called from any thread.
#pragma once

#include <string>
#include <vector>

namespace Morvane::Platform {

// DER encodings of the certificates in the system's trusted root store (the
// current user's "ROOT" store on Windows, which includes roots that a
// company adds), less those the system distrusts ("Disallowed" on Windows)
// and those whose purposes exclude server authentication. Empty where the TLS
// library already reads the system's trust from its default locations
// (POSIX), or when the store cannot be read.
std::vector<std::string> GetSystemRootCertificates();

// Whether the TLS library's compiled-in configuration file and CA locations
// belong to the system (POSIX: the distribution's library, in folders only
// administrators write). False on Windows, where the library is linked in and
// those paths name folders of the build machine that any user may create.
bool TlsLibraryDefaultsAreTheSystems();

}  // namespace Morvane::Platform
