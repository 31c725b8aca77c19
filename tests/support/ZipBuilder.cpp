/*
 * Builds a ZIP archive in memory from a list of entries, storing their contents uncompressed and
 * their names unchecked. Adding only records an entry; the bytes are laid out anew each time they
 * are requested. One pass over the entries fills two buffers, the local entries and the central
 * directory, which are then joined and closed by the end record.
 */
#include "ZipBuilder.h"

#include <cstdint>
#include <fstream>

#include <boost/crc.hpp>

namespace Morvane::Test {

namespace {

// 1 January 2020, 00:00, in MS-DOS form; readers reject a zero date.
constexpr uint16_t kDosDate = ((2020 - 1980) << 9) | (1 << 5) | 1;
constexpr uint16_t kDosTime = 0;
// Version 2.0 of the format, written as ten times the number.
constexpr uint16_t kVersion = 20;

// ZIP fields are little-endian; writing byte by byte gives that order on any host.
void Put16(std::string& out, uint16_t value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>(value >> 8);
}

void Put32(std::string& out, uint32_t value) {
  Put16(out, static_cast<uint16_t>(value & 0xffff));
  Put16(out, static_cast<uint16_t>(value >> 16));
}

uint32_t Crc32(const std::string& data) {
  boost::crc_32_type crc;
  crc.process_bytes(data.data(), data.size());
  return crc.checksum();
}

// The fields that local and central headers share, from "version needed" on.
void PutCommon(std::string& out, const std::string& name, const std::string& content, uint32_t uncompressedSize) {
  Put16(out, kVersion);
  Put16(out, 0);  // flags
  Put16(out, 0);  // stored
  Put16(out, kDosTime);
  Put16(out, kDosDate);
  Put32(out, Crc32(content));
  Put32(out, static_cast<uint32_t>(content.size()));
  // The only field of the shared part that can differ between the two headers: the CRC and the
  // compressed size always describe the real content.
  Put32(out, uncompressedSize);
  Put16(out, static_cast<uint16_t>(name.size()));
  Put16(out, 0);  // extra field
}

}  // namespace

ZipBuilder& ZipBuilder::Add(const std::string& name, const std::string& content) {
  mEntries.push_back({name, content, static_cast<uint32_t>(content.size())});
  return *this;
}

ZipBuilder& ZipBuilder::AddDeclaring(const std::string& name, const std::string& content, uint32_t declaredSize) {
  mEntries.push_back({name, content, declaredSize});
  return *this;
}

std::string ZipBuilder::Bytes() const {
  std::string archive;
  std::string directory;
  for (const auto& [name, content, declaredSize] : mEntries) {
    // Taken before the local header is appended, because the directory must point at its
    // signature. A local header is 30 bytes plus the name, so after a first entry "a" holding 3
    // bytes the second starts at 34.
    const uint32_t offset = static_cast<uint32_t>(archive.size());
    Put32(archive, 0x04034b50);
    // The local header gets the true size even for an entry added with AddDeclaring; only the
    // directory below carries the declared one.
    PutCommon(archive, name, content, static_cast<uint32_t>(content.size()));
    archive += name;
    archive += content;

    Put32(directory, 0x02014b50);
    Put16(directory, kVersion);  // made by
    PutCommon(directory, name, content, declaredSize);
    Put16(directory, 0);  // comment
    Put16(directory, 0);  // disk
    Put16(directory, 0);  // internal attributes
    Put32(directory, 0);  // external attributes
    Put32(directory, offset);
    directory += name;
  }
  // Must be read before the directory is appended, as the end record stores where it starts.
  const uint32_t directoryOffset = static_cast<uint32_t>(archive.size());
  archive += directory;
  Put32(archive, 0x06054b50);
  // Two disk numbers, both zero for a single-file archive; the entry count then follows twice, for
  // this disk and in total.
  Put16(archive, 0);
  Put16(archive, 0);
  Put16(archive, static_cast<uint16_t>(mEntries.size()));
  Put16(archive, static_cast<uint16_t>(mEntries.size()));
  Put32(archive, static_cast<uint32_t>(directory.size()));
  Put32(archive, directoryOffset);
  // Length of the archive comment: none, so the end record is the last 22 bytes.
  Put16(archive, 0);
  return archive;
}

std::string ZipBuilder::Write(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << Bytes();
  return path;
}

}  // namespace Morvane::Test
