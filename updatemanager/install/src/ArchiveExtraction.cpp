/*
 * Unpacks a ZIP archive below a destination folder, within limits on size. ExtractZipArchive first
 * lets the library list the archive, DeclaredSizes checks that local headers and central directory
 * agree, and the summed sizes go through ExpansionRefusal together with the free space. Only then
 * does Extraction::Write run for the entries in turn, reading from the same stream that the
 * listing came from. A failed entry is counted and the others still go on, while an entry larger
 * than declared ends the run. Exceptions raised for one entry stay within Write; those from the
 * listing reach the caller.
 */
#include "ArchiveExtraction.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include <Poco/Exception.h>
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipCommon.h>
#include <Poco/Zip/ZipException.h>
#include <Poco/Zip/ZipStream.h>

#include "CLog.h"
#include "LogText.h"
#include "model/FilePaths.h"

namespace fs = boost::filesystem;

namespace Morvane::UpdateManager {

namespace {

const char* const kCategory = "install";
const size_t kCopyBlock = 64 * 1024;
// Both the ceiling of the saturating arithmetic and the answer when the free space cannot be told;
// no declared total is greater, so unknown space never refuses an archive.
const uint64_t kUnknownSpace = std::numeric_limits<uint64_t>::max();

template <class... Parts>
void Log(int level, const Parts&... parts) {
  CLog::Instance()->Log(kCategory, level, parts...);
}

// Declared sizes come from the archive, so a plain sum could wrap round to a small total that
// passes the limits; the capped sum stays at the largest value.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return b > kUnknownSpace - a ? kUnknownSpace : a + b; }

uint64_t SaturatingMultiply(uint64_t a, uint64_t b) { return a != 0 && b > kUnknownSpace / a ? kUnknownSpace : a * b; }

enum class EntryResult { Written, Failed, Overflow };

// One pass over the entries that the central directory declares.
class Extraction {
 public:
  Extraction(std::istream& in, const fs::path& destination) : mIn(in), mDestination(destination) {}

  // The declared size of every entry, by name; throws when an entry is not
  // in the central directory (a cut or forged archive).
  std::map<std::string, uint64_t> DeclaredSizes(const Poco::Zip::ZipArchive& listing, const fs::path& archive) {
    std::map<std::string, uint64_t> sizes;
    for (auto it = listing.fileInfoBegin(); it != listing.fileInfoEnd(); ++it)
      sizes[it->first] = it->second.getUncompressedSize();
    // Local headers are looked up in the central directory here, and the equal counts below rule
    // out central entries without a local header. The two sets of names then match, which the
    // later declared.at() relies on.
    for (auto it = listing.headerBegin(); it != listing.headerEnd(); ++it)
      if (!sizes.count(it->first)) throw Poco::Zip::ZipException("Incomplete ZIP archive", archive.string());
    if (sizes.size() != static_cast<size_t>(std::distance(listing.headerBegin(), listing.headerEnd())))
      throw Poco::Zip::ZipException("Incomplete ZIP archive", archive.string());
    return sizes;
  }

  // Writes one entry; catches what the archive library throws for it.
  EntryResult Write(const Poco::Zip::ZipLocalFileHeader& header, uint64_t declared) {
    const std::string name = header.getFileName();
    // The Poco handler has to come first: Poco::Exception derives from std::exception, so the
    // general handler would take it and log a name without the cause.
    try {
      return WriteChecked(header, name, declared);
    } catch (const Poco::Exception& error) {
      return Fail(name, "Exception: " + error.displayText());
    } catch (const std::exception& error) {
      return Fail(name, std::string("Exception: ") + error.what());
    }
  }

 private:
  EntryResult WriteChecked(const Poco::Zip::ZipLocalFileHeader& header, const std::string& name, uint64_t declared) {
    // Absolute names and names that climb out of the destination.
    if (!Poco::Zip::ZipCommon::isValidPath(name)) return Fail(name, "Illegal entry name");
    const fs::path relative(name);
    const fs::path link = LinkOnTheWay(relative);
    if (!link.empty()) return Fail(name, "Refused to write through the symbolic link " + link.string());
    const fs::path target = mDestination / relative;
    if (header.isDirectory()) {
      fs::create_directories(target);
      return EntryResult::Written;
    }
    fs::create_directories(target.parent_path());
    // Reading the listing or an earlier entry can leave end or failure flags on the shared stream,
    // and with a failure flag set the move to this entry's data would do nothing.
    mIn.clear();
    Poco::Zip::ZipInputStream content(mIn, header, true);
    std::ofstream out(StreamPath(target), std::ios::binary | std::ios::trunc);
    if (!out) return Fail(name, "Failed to create output stream " + target.string());
    // One byte more than declared tells an entry that expands beyond it.
    const uint64_t written = Copy(content, out, SaturatingAdd(declared, 1));
    // Buffered bytes are written by close(), so a full disk may show only in the stream state
    // tested below; closing also lets Windows delete the file.
    out.close();
    if (written > declared) {
      Remove(target);
      Log(CLog::Error, "Unzip stopped: entry ", LogText(name), " expands beyond its declared size of ", declared,
          " bytes");
      return EntryResult::Overflow;
    }
    if (!out) return FailAndRemove(name, target, "Failed to write " + target.string());
    if (!content.crcValid()) return FailAndRemove(name, target, "CRC mismatch. Corrupt file: " + target.string());
    if (written != declared)
      return FailAndRemove(name, target, "Filesizes do not match. Corrupt file: " + target.string());
    return EntryResult::Written;
  }

  // The first symbolic link on the way from the destination to the entry's
  // path (the entry's own path included); empty when there is none.
  fs::path LinkOnTheWay(const fs::path& relative) const {
    fs::path current = mDestination;
    // For "a/b.txt" this looks at "a" below the destination, then at "a/b.txt". A part that does
    // not exist yet is not a link, so the walk goes on.
    for (const fs::path& part : relative) {
      if (part == ".") continue;
      current /= part;
      boost::system::error_code error;
      if (fs::symlink_status(current, error).type() == fs::symlink_file) return current;
    }
    return {};
  }

  static uint64_t Copy(std::istream& in, std::ostream& out, uint64_t limit) {
    std::vector<char> buffer(kCopyBlock);
    uint64_t total = 0;
    // With a limit of 100,001 bytes, a full read of 65,536 is followed by one of at most 34,465.
    // Write errors do not end the loop; the caller tests the output stream afterwards.
    while (total < limit) {
      const uint64_t want = std::min<uint64_t>(buffer.size(), limit - total);
      in.read(buffer.data(), static_cast<std::streamsize>(want));
      const std::streamsize got = in.gcount();
      if (got <= 0) break;
      out.write(buffer.data(), got);
      total += static_cast<uint64_t>(got);
    }
    return total;
  }

  static void Remove(const fs::path& file) {
    boost::system::error_code ignored;  // the entry is reported failed either way
    fs::remove(file, ignored);
  }

  EntryResult FailAndRemove(const std::string& name, const fs::path& file, const std::string& reason) {
    Remove(file);
    return Fail(name, reason);
  }

  EntryResult Fail(const std::string& name, const std::string& reason) {
    Log(CLog::Error, "Unzip error for entry ", LogText(name), ": ", LogText(reason));
    return EntryResult::Failed;
  }

  std::istream& mIn;
  fs::path mDestination;
};

}  // namespace

std::string ExpansionRefusal(uint64_t declared, uint64_t archiveSize, uint64_t freeSpace) {
  if (declared > freeSpace)
    return "its entries declare " + std::to_string(declared) + " bytes, more than the " + std::to_string(freeSpace) +
           " bytes free";
  // A 100,000-byte archive gets 20,000,000 bytes from the ratio, so the allowance of 67,108,864
  // decides; one of 1,000,000 bytes may declare 200,000,000.
  const uint64_t allowed = std::max(kExpansionAllowance, SaturatingMultiply(archiveSize, kMaxExpansionRatio));
  if (declared > allowed)
    return "its entries declare " + std::to_string(declared) + " bytes, more than " +
           std::to_string(kMaxExpansionRatio) + " times its size of " + std::to_string(archiveSize) + " bytes";
  return {};
}

uint64_t FreeSpaceFor(const fs::path& folder) {
  boost::system::error_code error;
  fs::path existing = folder;
  while (!existing.empty() && !fs::exists(existing, error)) existing = existing.parent_path();
  const fs::space_info space = fs::space(existing.empty() ? fs::path(".") : existing, error);
  if (error) {
    Log(CLog::Warning, "Free space unknown for ", LogText(folder.string()), ": ", error.message());
    return kUnknownSpace;
  }
  return space.available;
}

bool ExtractZipArchive(std::istream& in, const fs::path& archive, const fs::path& destination) {
  const Poco::Zip::ZipArchive listing(in);
  Extraction extraction(in, destination);
  const std::map<std::string, uint64_t> declared = extraction.DeclaredSizes(listing, archive);
  uint64_t total = 0;
  for (const auto& entry : declared) total = SaturatingAdd(total, entry.second);
  const std::string refusal = ExpansionRefusal(total, fs::file_size(archive), FreeSpaceFor(destination));
  if (!refusal.empty()) {
    Log(CLog::Error, "Unzip refused for ", LogText(archive.string()), ": ", refusal);
    return false;
  }
  int failures = 0;
  for (auto it = listing.headerBegin(); it != listing.headerEnd(); ++it) {
    const EntryResult result = extraction.Write(it->second, declared.at(it->first));
    // Entries written earlier stay on disk; only the overflowing one has been removed.
    if (result == EntryResult::Overflow) return false;
    if (result == EntryResult::Failed) ++failures;
  }
  // A refused or damaged entry leaves the patch incomplete: not a success.
  return failures == 0;
}

}  // namespace Morvane::UpdateManager
