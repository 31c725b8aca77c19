/*
 * Lays out a small Windows executable in a zero-filled string: headers, then one .rsrc section
 * holding a three-level resource tree and a version block. The resource section is built first
 * because its size feeds the header fields. All file offsets are computed once and kept in the
 * returned PeImage, and the headers are written at those same offsets. Fields not written stay
 * zero, and there is no code section, so the image is for parsing, not running.
 */
#include "PeImageWriter.h"

namespace Morvane::Test {

namespace {

constexpr size_t kFileAlignment = 0x200;
constexpr uint32_t kSectionAlignment = 0x1000;
constexpr uint32_t kResourceRva = 0x1000;
constexpr size_t kDosHeaderSize = 0x40;
constexpr size_t kCoffHeaderSize = 20;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kDirectoryCount = 16;

// Rounds up to a multiple: 180 with alignment 0x200 gives 512, and an exact multiple stays as it
// is.
size_t AlignUp(size_t value, size_t alignment) { return (value + alignment - 1) / alignment * alignment; }

void PutU64(std::string& bytes, size_t offset, uint64_t value) {
  PutU32(bytes, offset, static_cast<uint32_t>(value));
  PutU32(bytes, offset + 4, static_cast<uint32_t>(value >> 32));
}

// VS_VERSIONINFO with its VS_FIXEDFILEINFO and no string tables.
std::string VersionInfo(const PeImageOptions& options) {
  // 40 bytes of header, key and padding, then the 52-byte fixed part.
  std::string block(92, '\0');
  PutU16(block, 0, static_cast<uint16_t>(block.size()));
  PutU16(block, 2, 52);
  const char16_t key[] = u"VS_VERSION_INFO";
  // The array size includes the terminating NUL, which the format requires: 16 units from offset 6
  // end at 38, and two zero bytes pad to the 4-byte boundary at 40.
  for (size_t i = 0; i < sizeof key / sizeof key[0]; ++i) PutU16(block, 6 + 2 * i, key[i]);
  const uint32_t high = (uint32_t{options.mMajor} << 16) | options.mMinor;
  const uint32_t low = (uint32_t{options.mBuild} << 16) | options.mRevision;
  const size_t fixed = 40;
  PutU32(block, fixed, 0xFEEF04BD);
  PutU32(block, fixed + 4, 0x00010000);  // structure version 1.0
  PutU32(block, fixed + 8, high);        // file version
  PutU32(block, fixed + 12, low);
  PutU32(block, fixed + 16, high);  // product version
  PutU32(block, fixed + 20, low);
  PutU32(block, fixed + 24, 0x3F);     // flags mask
  PutU32(block, fixed + 32, 0x40004);  // VOS_NT_WINDOWS32
  PutU32(block, fixed + 36, 1);        // VFT_APP
  return block;
}

// One directory with a single entry: `id` pointing at `target`.
void PutDirectory(std::string& section, size_t at, uint32_t id, uint32_t target) {
  // The directory header takes 16 bytes and its entry 8, so each directory occupies 24 bytes.
  PutU16(section, at + 14, 1);  // one id entry, no named ones
  PutU32(section, at + 16, id);
  PutU32(section, at + 20, target);
}

}  // namespace

// Overwrites in place and never grows the string: both bytes at `offset` must already exist.
// PutU32 likewise needs four.
void PutU16(std::string& bytes, size_t offset, uint16_t value) {
  bytes[offset] = static_cast<char>(value & 0xFF);
  bytes[offset + 1] = static_cast<char>(value >> 8);
}

void PutU32(std::string& bytes, size_t offset, uint32_t value) {
  PutU16(bytes, offset, static_cast<uint16_t>(value));
  PutU16(bytes, offset + 2, static_cast<uint16_t>(value >> 16));
}

PeImage BuildPeImage(const PeImageOptions& options) {
  // The high bit of a target says it is another directory; without it the target is a data entry.
  constexpr uint32_t kSubdirectory = 0x80000000u;
  // Offsets from the start of the section: three directories of 0x18 bytes, then a 16-byte data
  // entry, then the version block at 0x58.
  constexpr size_t kTypeDirectory = 0x18, kNameDirectory = 0x30, kDataEntry = 0x48, kVersionInfo = 0x58;

  // Resource section: type / name / language directories, one data entry.
  const std::string version = VersionInfo(options);
  std::string resources(kVersionInfo, '\0');
  resources += version;
  // 16 is RT_VERSION and 24 is RT_MANIFEST. Only this type id changes: the version block stays in
  // place either way, so a reader must go by the tree to tell them apart.
  PutDirectory(resources, 0, options.mWithVersionResource ? 16 : 24, kSubdirectory | kTypeDirectory);
  PutDirectory(resources, kTypeDirectory, 1, kSubdirectory | kNameDirectory);
  PutDirectory(resources, kNameDirectory, 0x0409, kDataEntry);
  // Unlike the tree's section-relative targets, a data entry holds a virtual address: 0x1000 +
  // 0x58 = 0x1058.
  PutU32(resources, kDataEntry, kResourceRva + kVersionInfo);
  PutU32(resources, kDataEntry + 4, static_cast<uint32_t>(version.size()));

  PeImage image;
  // The fixed part differs by format, followed by 16 directories of 8 bytes: 240 bytes for PE32+,
  // 224 for PE32.
  const size_t optionalSize = (options.mPe32Plus ? 112 : 96) + kDirectoryCount * 8;
  image.mPeSignature = kDosHeaderSize;
  image.mOptionalHeader = image.mPeSignature + 4 + kCoffHeaderSize;
  image.mSectionTable = image.mOptionalHeader + optionalSize;
  const size_t headersEnd = image.mSectionTable + kSectionHeaderSize;
  // For PE32+ the headers end at 64 + 4 + 20 + 240 + 40 = 368, so the section starts at 512. PE32
  // ends at 352 and rounds to the same place.
  image.mResourceSection = AlignUp(headersEnd, kFileAlignment);
  image.mDataEntry = image.mResourceSection + kDataEntry;
  image.mVersionInfo = image.mResourceSection + kVersionInfo;
  image.mFixedFileInfo = image.mVersionInfo + 40;
  const size_t rawSize = AlignUp(resources.size(), kFileAlignment);

  std::string& b = image.mBytes;
  b.assign(image.mResourceSection + rawSize, '\0');
  b[0] = 'M', b[1] = 'Z';
  // The DOS header's field at 0x3C is how readers find the PE signature.
  PutU32(b, 0x3C, static_cast<uint32_t>(image.mPeSignature));
  // The explicit length keeps the two NULs, which a plain C string would lose.
  b.replace(image.mPeSignature, 4, std::string("PE\0\0", 4));

  const size_t coff = image.mPeSignature + 4;
  // Machine type: x64 or i386, matching the optional header format chosen below.
  PutU16(b, coff, options.mPe32Plus ? 0x8664 : 0x014C);
  PutU16(b, coff + 2, 1);
  PutU16(b, coff + 16, static_cast<uint16_t>(optionalSize));
  PutU16(b, coff + 18, options.mPe32Plus ? 0x0022 : 0x0102);

  const size_t o = image.mOptionalHeader;
  PutU16(b, o, options.mPe32Plus ? 0x20B : 0x10B);
  b[o + 2] = 14;                                     // linker version
  PutU32(b, o + 8, static_cast<uint32_t>(rawSize));  // initialised data
  // PE32+ has an 8-byte image base at 24; PE32 keeps another field there and has a 4-byte base at
  // 28.
  if (options.mPe32Plus)
    PutU64(b, o + 24, 0x140000000);
  else
    PutU32(b, o + 28, 0x400000);
  PutU32(b, o + 32, kSectionAlignment);
  PutU32(b, o + 36, kFileAlignment);
  PutU16(b, o + 40, 6);  // OS version
  PutU16(b, o + 48, 6);  // subsystem version
  // Image size in memory, a multiple of the section alignment: 0x1000 for the headers plus 0x1000
  // for the 180 resource bytes gives 0x2000.
  PutU32(b, o + 56, kResourceRva + static_cast<uint32_t>(AlignUp(resources.size(), kSectionAlignment)));
  PutU32(b, o + 60, static_cast<uint32_t>(image.mResourceSection));
  PutU16(b, o + 68, 2);  // Windows GUI
  // Stack and heap reserve and commit.
  if (options.mPe32Plus) {
    PutU64(b, o + 72, 0x100000), PutU64(b, o + 80, 0x1000), PutU64(b, o + 88, 0x100000), PutU64(b, o + 96, 0x1000);
  } else {
    PutU32(b, o + 72, 0x100000), PutU32(b, o + 76, 0x1000), PutU32(b, o + 80, 0x100000), PutU32(b, o + 84, 0x1000);
  }
  // The wider stack and heap fields push the directories 16 bytes further in PE32+. The directory
  // count sits 4 bytes before them in both formats.
  const size_t directories = o + (options.mPe32Plus ? 112 : 96);
  PutU32(b, directories - 4, kDirectoryCount);
  // Index 2 is the resource directory; the others stay empty.
  PutU32(b, directories + 2 * 8, kResourceRva);
  PutU32(b, directories + 2 * 8 + 4, static_cast<uint32_t>(resources.size()));

  const size_t s = image.mSectionTable;
  b.replace(s, 5, ".rsrc");
  // The virtual size is the unpadded 180 bytes, while the raw size below is padded to 512.
  PutU32(b, s + 8, static_cast<uint32_t>(resources.size()));
  PutU32(b, s + 12, kResourceRva);
  PutU32(b, s + 16, static_cast<uint32_t>(rawSize));
  PutU32(b, s + 20, static_cast<uint32_t>(image.mResourceSection));
  PutU32(b, s + 36, 0x40000040);  // initialised data, readable
  // Replaces exactly as many bytes as it inserts, so the file size and every offset hold.
  b.replace(image.mResourceSection, resources.size(), resources);

  // Ascending order, as the layout was computed. The end of the fixed info is also the end of the
  // version block, since 40 + 52 = 92; zero padding follows up to the file size.
  image.mBoundaries = {image.mPeSignature,
                       coff,
                       image.mOptionalHeader,
                       image.mSectionTable,
                       headersEnd,
                       image.mResourceSection,
                       image.mResourceSection + kTypeDirectory,
                       image.mResourceSection + kNameDirectory,
                       image.mDataEntry,
                       image.mVersionInfo,
                       image.mFixedFileInfo,
                       image.mFixedFileInfo + 52,
                       b.size()};
  return image;
}

}  // namespace Morvane::Test
