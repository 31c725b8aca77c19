/*
 * Collects a download's bytes in a put area and passes them to the file in blocks, digesting them
 * on the way. A full area, a flush, a real seek and a close all go through Drain, which writes the
 * block, feeds the digests and advances the file position. The digests describe the file only
 * while bytes follow one another, so a failed write or a seek drops them; their texts are set in
 * Close, once the last block is written.
 */
#include "FileWriteStream.h"
#include "FilePaths.h"

#include <algorithm>

#include <Poco/Crypto/DigestEngine.h>
#include <Poco/Exception.h>

namespace fs = boost::filesystem;

namespace Morvane::UpdateManager {

namespace {
// Reads of the kept part of a resumed file, one system call each.
constexpr size_t kPrefixReadSize = 256 * 1024;
}  // namespace

FileWriteStream::Buffer::Buffer() : mData(kBufferSize) {
  setp(mData.data(), mData.data() + mData.size());
  // Unbuffered underneath: each drained block goes to the file in one write.
  mFile.pubsetbuf(nullptr, 0);
}

bool FileWriteStream::Buffer::Open(const fs::path& path, std::ios::openmode mode) {
  mFilePosition = 0;
  return mFile.open(StreamPath(path), std::ios::binary | std::ios::in | std::ios::out | mode) != nullptr;
}

bool FileWriteStream::Buffer::Close() {
  if (!mFile.is_open()) return true;
  // The last block must reach the digests before they are finished; a failed drain has already
  // dropped them.
  const bool drained = Drain();
  if (drained) FinishDigest();
  DropDigests();
  // The close comes first in the expression, so the file is closed even when draining failed.
  return mFile.close() != nullptr && drained;
}

bool FileWriteStream::Buffer::Drain() {
  const std::streamsize count = pptr() - pbase();
  if (count == 0) return true;
  if (!mFile.is_open() || mFile.sputn(pbase(), count) != count) {
    // What reached the file is unknown: no digest can stand for it.
    DropDigests();
    return false;
  }
  if (mDigest) {
    Digest(pbase(), static_cast<size_t>(count));
    mDigestedSize += count;
  }
  mFilePosition += count;
  setp(mData.data(), mData.data() + mData.size());
  return true;
}

bool FileWriteStream::Buffer::DigestFromStart(bool withSha256) {
  DropDigests();
  mChecksum.clear();
  mSha256.clear();
  // With the old digests gone, the buffered bytes go to the file undigested and are then read back
  // as part of the prefix.
  if (!Drain()) return false;
  try {
    // OpenSSL's digests, as the checksums of files on disk.
    mDigest = std::make_unique<Poco::Crypto::DigestEngine>("MD5");
    if (withSha256) mSha256Digest = std::make_unique<Poco::Crypto::DigestEngine>("SHA256");
  } catch (const Poco::Exception&) {
    DropDigests();
    return false;
  }
  mDigestedSize = 0;
  if (DigestFilePrefix(mFilePosition)) return true;
  DropDigests();
  // Reading moved the position that the file buffer shares with writing; it goes back so that the
  // next block lands where it belongs.
  mFile.pubseekpos(mFilePosition);
  return false;
}

bool FileWriteStream::Buffer::DigestFilePrefix(int64_t count) {
  if (count == 0) return true;
  if (mFile.pubseekpos(0, std::ios_base::in) != pos_type(0)) return false;
  std::vector<char> block(std::min<int64_t>(count, kPrefixReadSize));
  while (mDigestedSize < count) {
    // The last read is cut to what remains: 600 KiB are taken as 256, 256 and 88 KiB, never beyond
    // `count`.
    const auto wanted = static_cast<std::streamsize>(std::min<int64_t>(count - mDigestedSize, block.size()));
    const std::streamsize got = mFile.sgetn(block.data(), wanted);
    if (got <= 0) return false;
    Digest(block.data(), static_cast<size_t>(got));
    mDigestedSize += got;
  }
  // Back to writing where the kept part ends.
  return mFile.pubseekpos(count, std::ios_base::out) == pos_type(count);
}

void FileWriteStream::Buffer::FinishDigest() {
  if (!mDigest) return;
  mChecksum = Poco::DigestEngine::digestToHex(mDigest->digest());
  if (mSha256Digest) mSha256 = Poco::DigestEngine::digestToHex(mSha256Digest->digest());
}

void FileWriteStream::Buffer::Digest(const char* data, size_t count) {
  mDigest->update(data, count);
  if (mSha256Digest) mSha256Digest->update(data, count);
}

void FileWriteStream::Buffer::DropDigests() {
  mDigest.reset();
  mSha256Digest.reset();
}

// Called when the put area is full; draining makes room for `c`. An end-of-file `c` asks for the
// drain alone, and not_eof turns it into a value that reports success.
FileWriteStream::Buffer::int_type FileWriteStream::Buffer::overflow(int_type c) {
  if (!Drain()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int FileWriteStream::Buffer::sync() {
  return Drain() ? 0 : -1;
}

FileWriteStream::Buffer::pos_type FileWriteStream::Buffer::seekoff(off_type offset, std::ios_base::seekdir dir,
                                                                   std::ios_base::openmode which) {
  // A position query neither drains nor ends the digest: with the first buffered byte due at
  // 262144 and 100 bytes buffered, it gives 262244.
  if (offset == 0 && dir == std::ios_base::cur) return pos_type(mFilePosition + (pptr() - pbase()));
  if (!Drain()) return pos_type(off_type(-1));
  // The bytes after a seek no longer follow the digested ones.
  DropDigests();
  const pos_type position = mFile.pubseekoff(offset, dir, which);
  if (position != pos_type(off_type(-1))) mFilePosition = position;
  return position;
}

FileWriteStream::Buffer::pos_type FileWriteStream::Buffer::seekpos(pos_type position,
                                                                   std::ios_base::openmode which) {
  return seekoff(off_type(position), std::ios_base::beg, which);
}

FileWriteStream::FileWriteStream(const fs::path& path) : std::ostream(&mBuffer) {
  if (!mBuffer.Open(path)) setstate(std::ios::failbit);
}

FileWriteStream::~FileWriteStream() {
  mBuffer.Close();
}

void FileWriteStream::Restart(const fs::path& path) {
  // Otherwise Close would first write the buffered bytes to the file about to be emptied.
  mBuffer.Discard();
  mBuffer.Close();
  if (!mBuffer.Open(path, std::ios::trunc)) setstate(std::ios::badbit);
}

void FileWriteStream::close() {
  if (!mBuffer.Close()) setstate(std::ios::badbit);
}

bool FileWriteStream::DigestFromStart(bool withSha256) {
  return mBuffer.DigestFromStart(withSha256);
}

}  // namespace Morvane::UpdateManager
