// Unpacking ZIP patches within bounds, whatever the archive declares or
// holds: the declared sizes are checked against the free space and an
// expansion ratio before anything is written, each entry stops at its
// declared size, and nothing is written through a symbolic link below the
// destination.
#pragma once

#include <cstdint>
#include <istream>
#include <string>

#include <boost/filesystem/path.hpp>

namespace Morvane::UpdateManager {

// The entries of an archive may declare in all at most this many times the
// archive's size (ordinary data compresses far less than this)...
constexpr uint64_t kMaxExpansionRatio = 200;
// ...or this many bytes, whichever is more, so that small archives of very
// compressible text still unpack.
constexpr uint64_t kExpansionAllowance = uint64_t(64) << 20;

// Why entries that declare `declared` bytes in all, from an archive of
// `archiveSize` bytes, may not be unpacked where `freeSpace` bytes are free;
// empty when they may.
std::string ExpansionRefusal(uint64_t declared, uint64_t archiveSize, uint64_t freeSpace);

// Bytes available to the user on the volume of `folder`, or of its nearest
// existing parent; the largest value (after a log line) when that cannot be
// told.
uint64_t FreeSpaceFor(const boost::filesystem::path& folder);

// Unpacks the ZIP archive `in` (read from the file `archive`) below
// `destination`, keeping its folders. Refused or failed entries are logged
// ("Unzip error for entry NAME: REASON") and skipped. Returns false without
// writing anything, after one log line, when the declared sizes are refused;
// stops (false) at an entry that expands beyond its declared size, which is
// removed. True when every entry was written. Throws Poco::Zip::ZipException
// (or another Poco exception) for an archive it cannot read.
bool ExtractZipArchive(std::istream& in, const boost::filesystem::path& archive,
                       const boost::filesystem::path& destination);

}  // namespace Morvane::UpdateManager
