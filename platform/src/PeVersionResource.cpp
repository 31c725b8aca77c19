/*
 * Looks up resources in PE files by parsing their bytes. Each query builds a PeReader, whose
 * ReadHeaders finds the section table and the resource directory and must succeed before the tree
 * is read. The query then descends three levels, type, name and language, to a data entry that
 * gives the RVA and size of the content. Offsets inside the tree are relative to the resource
 * directory and go through ReadResource, while the content's RVA goes through MapRva. Bytes come
 * from a ByteSource, so files and buffers share the same path.
 */
#include "PeVersionResource.h"

#include <cstring>
#include <vector>

namespace Morvane::Platform {

namespace {

constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint32_t kResourceDirectoryIndex = 2;
constexpr uint32_t kRtVersion = 16;
constexpr uint32_t kVsVersionInfoId = 1;
constexpr uint32_t kHighBit = 0x80000000u;
constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
// VS_VERSIONINFO: wLength, wValueLength, wType, L"VS_VERSION_INFO" with its
// terminator, padding to 32 bits, then the 52-byte VS_FIXEDFILEINFO.
constexpr size_t kFixedInfoOffset = 40;
constexpr size_t kFixedInfoSize = 52;
// 40 + 52 = 92 bytes, the part of the block that ParseVersionInfo reads; what follows is not
// needed for the version.
constexpr size_t kVersionHeaderSize = kFixedInfoOffset + kFixedInfoSize;

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Presents a caller's buffer as a ByteSource; it does not copy the buffer, which must outlive it.
class MemorySource : public ByteSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : mData(data), mSize(size) {}
  uint64_t Size() override { return mSize; }
  bool Read(uint64_t offset, void* out, size_t size) override {
    // Subtracting instead of adding keeps a huge offset from wrapping round: with 100 bytes in
    // all, offset 90 and size 20 fail because 20 > 10.
    if (offset > mSize || size > mSize - offset) return false;
    if (size) std::memcpy(out, mData + offset, size);
    return true;
  }

 private:
  const uint8_t* mData;
  size_t mSize;
};

// One section as MapRva needs it: where it is loaded, how many of its bytes come from the file,
// and where those start there.
struct Section {
  uint32_t mVirtualAddress;
  uint32_t mMappedSize;
  uint32_t mRawOffset;
};

class PeReader {
 public:
  explicit PeReader(ByteSource& source) : mSource(source) {}

  bool FileVersionOf(FileVersion& version) {
    uint32_t resourceRva = 0;
    if (!ReadHeaders(resourceRva)) return false;
    uint32_t typeDirectory = 0, nameDirectory = 0, dataEntry = 0;
    if (!FindSubdirectory(0, kRtVersion, typeDirectory)) return false;
    if (!FindSubdirectory(typeDirectory, kVsVersionInfoId, nameDirectory)) return false;
    if (!FirstEntry(nameDirectory, dataEntry)) return false;
    uint8_t entry[16];
    if (!ReadResource(dataEntry, entry, sizeof entry)) return false;
    return ParseVersionInfo(U32(entry), U32(entry + 4), version);
  }

  // Takes the same path as FileVersionOf but copies the raw content, and lets id 0 stand for the
  // first entry at the name level. The output changes only in the last step, so a failure leaves
  // it as it was.
  bool ResourceBytes(uint32_t type, uint32_t id, std::vector<uint8_t>& bytes) {
    uint32_t resourceRva = 0;
    if (!ReadHeaders(resourceRva)) return false;
    uint32_t typeDirectory = 0, nameDirectory = 0, dataEntry = 0;
    if (!FindSubdirectory(0, type, typeDirectory)) return false;
    if (id == 0 ? !FirstSubdirectory(typeDirectory, nameDirectory)
                : !FindSubdirectory(typeDirectory, id, nameDirectory))
      return false;
    if (!FirstEntry(nameDirectory, dataEntry)) return false;
    uint8_t entry[16];
    if (!ReadResource(dataEntry, entry, sizeof entry)) return false;
    const uint32_t size = U32(entry + 4);
    uint64_t offset = 0;
    // Mapping comes before the allocation: it shows that size bytes exist in the file, so a false
    // size cannot demand a huge vector.
    if (!MapRva(U32(entry), size, offset)) return false;
    std::vector<uint8_t> read(size);
    if (size && !mSource.Read(offset, read.data(), size)) return false;
    bytes.swap(read);
    return true;
  }

 private:
  // DOS header, PE signature, COFF header, optional header and section table.
  bool ReadHeaders(uint32_t& resourceRva) {
    uint8_t dos[64];
    if (!mSource.Read(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
    const uint64_t peOffset = U32(dos + 0x3C);
    uint8_t coff[24];
    if (!mSource.Read(peOffset, coff, sizeof coff) || std::memcmp(coff, "PE\0\0", 4) != 0) return false;
    const uint16_t sectionCount = U16(coff + 6);
    const uint16_t optionalSize = U16(coff + 20);
    const uint64_t optionalOffset = peOffset + sizeof coff;

    uint8_t magic[2];
    if (optionalSize < sizeof magic || !mSource.Read(optionalOffset, magic, sizeof magic)) return false;
    size_t countOffset;
    if (U16(magic) == kPe32Magic)
      countOffset = 92;
    else if (U16(magic) == kPe32PlusMagic)
      countOffset = 108;
    else
      return false;
    // The directories follow the 4-byte count, 8 bytes each: the resource entry is at 92 + 4 + 16
    // = 112 in PE32 and at 128 in PE32+.
    const size_t directoryOffset = countOffset + 4 + kResourceDirectoryIndex * 8;
    if (optionalSize < directoryOffset + 8) return false;
    uint8_t count[4], directory[8];
    if (!mSource.Read(optionalOffset + countOffset, count, sizeof count) || U32(count) <= kResourceDirectoryIndex ||
        !mSource.Read(optionalOffset + directoryOffset, directory, sizeof directory))
      return false;
    resourceRva = U32(directory);
    mResourceSize = U32(directory + 4);
    if (resourceRva == 0 || mResourceSize == 0) return false;
    if (!ReadSections(optionalOffset + optionalSize, sectionCount)) return false;
    return MapRva(resourceRva, mResourceSize, mResourceOffset);
  }

  bool ReadSections(uint64_t tableOffset, uint16_t count) {
    constexpr size_t kHeaderSize = 40;
    const uint64_t size = mSource.Size();
    // 100 bytes left hold 100 / 40 = 2 headers, so a count of 3 fails before any is read.
    if (tableOffset > size || (size - tableOffset) / kHeaderSize < count) return false;
    mSections.reserve(count);
    for (uint16_t i = 0; i < count; ++i) {
      uint8_t header[kHeaderSize];
      if (!mSource.Read(tableOffset + i * kHeaderSize, header, sizeof header)) return false;
      const uint32_t virtualSize = U32(header + 8);
      const uint32_t rawSize = U32(header + 16);
      // Bytes past the virtual size are not part of the loaded section.
      const uint32_t mapped = (virtualSize != 0 && virtualSize < rawSize) ? virtualSize : rawSize;
      // A virtual size of 0x1000 with 0x1200 raw bytes maps 0x1000; a virtual size of 0 or above
      // the raw size maps the raw size.
      mSections.push_back({U32(header + 12), mapped, U32(header + 20)});
    }
    return true;
  }

  // File offset of the `size` bytes at `rva`, which must lie within the raw
  // data of one section and within the file.
  bool MapRva(uint32_t rva, uint32_t size, uint64_t& offset) {
    for (const Section& section : mSections) {
      if (rva < section.mVirtualAddress) continue;
      const uint64_t into = rva - section.mVirtualAddress;
      if (into >= section.mMappedSize || size > section.mMappedSize - into) continue;
      // RVA 0x3010 in a section loaded at 0x3000 with raw offset 0x1200 lies 0x10 in, so at file
      // offset 0x1210.
      offset = section.mRawOffset + into;
      const uint64_t fileSize = mSource.Size();
      return offset <= fileSize && size <= fileSize - offset;
    }
    return false;
  }

  // Reads from the resource directory, which must hold the whole range.
  bool ReadResource(uint64_t offset, uint8_t* out, size_t size) {
    if (offset > mResourceSize || size > mResourceSize - offset) return false;
    return mSource.Read(mResourceOffset + offset, out, size);
  }

  // Looks for the entry with numeric id `id` in the directory at `directory`;
  // it must point to a subdirectory, whose offset is returned. The tree is
  // walked to a fixed depth, so a directory that points back at itself
  // cannot make the walk loop.
  bool FindSubdirectory(uint32_t directory, uint32_t id, uint32_t& target) {
    uint8_t header[16];
    if (!ReadResource(directory, header, sizeof header)) return false;
    // Named entries come before the numbered ones, so the search by id starts at index named: with
    // 2 named and 3 numbered entries it looks at 2, 3 and 4.
    const uint32_t named = U16(header + 12);
    const uint32_t total = named + U16(header + 14);
    for (uint32_t i = named; i < total; ++i) {
      uint8_t entry[8];
      if (!ReadResource(directory + sizeof header + uint64_t{i} * 8, entry, sizeof entry)) return false;
      if (U32(entry) != id) continue;
      // The high bit tells a subdirectory from a data entry; the other 31 bits are the offset.
      const uint32_t offset = U32(entry + 4);
      if ((offset & kHighBit) == 0) return false;
      target = offset & ~kHighBit;
      return true;
    }
    return false;
  }

  // The first entry of a directory, named or numbered, which must be a subdirectory.
  bool FirstSubdirectory(uint32_t directory, uint32_t& target) {
    uint8_t header[16], entry[8];
    if (!ReadResource(directory, header, sizeof header)) return false;
    // An empty directory has no first entry; without this check the bytes after the header would
    // be taken for one.
    if (U16(header + 12) + U16(header + 14) == 0) return false;
    if (!ReadResource(directory + sizeof header, entry, sizeof entry)) return false;
    const uint32_t offset = U32(entry + 4);
    if ((offset & kHighBit) == 0) return false;
    target = offset & ~kHighBit;
    return true;
  }

  // The first language of a resource: the first entry, which must be data.
  bool FirstEntry(uint32_t directory, uint32_t& target) {
    uint8_t header[16], entry[8];
    if (!ReadResource(directory, header, sizeof header)) return false;
    if (U16(header + 12) + U16(header + 14) == 0) return false;
    if (!ReadResource(directory + sizeof header, entry, sizeof entry)) return false;
    const uint32_t offset = U32(entry + 4);
    if (offset & kHighBit) return false;
    target = offset;
    return true;
  }

  bool ParseVersionInfo(uint32_t rva, uint32_t size, FileVersion& version) {
    static const char16_t kKey[] = u"VS_VERSION_INFO";
    if (size < kVersionHeaderSize) return false;
    uint64_t offset = 0;
    uint8_t block[kVersionHeaderSize];
    if (!MapRva(rva, kVersionHeaderSize, offset) || !mSource.Read(offset, block, sizeof block)) return false;
    const uint16_t length = U16(block);
    const uint16_t valueLength = U16(block + 2);
    // The block may be shorter than the data entry says, but not longer, and must still hold the
    // fixed information.
    if (length < kVersionHeaderSize || length > size) return false;
    if (valueLength < kFixedInfoSize || valueLength > length - kFixedInfoOffset) return false;
    // The array includes its terminator, so 16 units are compared, bytes 6 to 37; padding then
    // leads to offset 40.
    for (size_t i = 0; i < sizeof kKey / sizeof kKey[0]; ++i)
      if (U16(block + 6 + 2 * i) != kKey[i]) return false;
    const uint8_t* fixed = block + kFixedInfoOffset;
    if (U32(fixed) != kFixedFileInfoSignature) return false;
    // The signature and the structure version take the first 8 bytes; the two halves of the file
    // version follow, the high one first.
    version.mMostSignificant = U32(fixed + 8);
    version.mLeastSignificant = U32(fixed + 12);
    return true;
  }

  ByteSource& mSource;
  // ReadSections appends here, so one PeReader serves one query, as the functions below use it.
  std::vector<Section> mSections;
  uint64_t mResourceOffset = 0;
  uint32_t mResourceSize = 0;
};

}  // namespace

bool ReadPeFileVersion(ByteSource& source, FileVersion& version) { return PeReader(source).FileVersionOf(version); }

bool ReadPeFileVersion(const uint8_t* data, size_t size, FileVersion& version) {
  MemorySource source(data, size);
  return ReadPeFileVersion(source, version);
}

bool ReadPeResource(ByteSource& source, uint32_t type, uint32_t id, std::vector<uint8_t>& bytes) {
  return PeReader(source).ResourceBytes(type, id, bytes);
}

bool ReadPeResource(const uint8_t* data, size_t size, uint32_t type, uint32_t id, std::vector<uint8_t>& bytes) {
  MemorySource source(data, size);
  return ReadPeResource(source, type, id, bytes);
}

}  // namespace Morvane::Platform
