/*
 * Gathers written bytes in a 256 KiB buffer and hands them to the file through Drain, which
 * overflow, sync, seeks, the digest's start and Close share. Drain moves mFilePosition and then
 * tells the follower thread how far it may read. Close ends the follower's input, and
 * WrittenDigests waits for its result.
 */
#include "FileWriteStream.h"
#include "model/FilePaths.h"

namespace fs = boost::filesystem;

namespace Morvane::UpdateManager {

FileWriteStream::Buffer::Buffer() : mData(kBufferSize) { setp(mData.data(), mData.data() + mData.size()); }

bool FileWriteStream::Buffer::Open(const fs::path& path, Platform::WritableFile::Mode mode) {
  mFilePosition = 0;
  mPath = path;
  mOpenError.clear();
  return mFile.Open(path.string(), mode, mOpenError);
}

bool FileWriteStream::Buffer::Close() {
  if (!mFile.IsOpen()) return true;
  const bool drained = Drain();
  // The digest ends after the last byte; it is waited for only when asked.
  if (drained && mFollower)
    mFollower->Finish(mFilePosition);
  else
    mFollower.reset();
  // The file is closed even after a failed drain, because mFile.Close() stands before the &&.
  return mFile.Close() && drained;
}

bool FileWriteStream::Buffer::Drain() {
  const std::streamsize count = pptr() - pbase();
  if (count == 0) return true;
  if (!mFile.IsOpen() || !mFile.Write(pbase(), static_cast<size_t>(count))) {
    // What reached the file is unknown: no digest can stand for it.
    mFollower.reset();
    return false;
  }
  mFilePosition += count;
  if (mFollower) mFollower->Advance(mFilePosition);
  setp(mData.data(), mData.data() + mData.size());
  return true;
}

bool FileWriteStream::Buffer::DigestFromStart(bool withSha256) {
  ForgetDigest();
  // The follower reads the file, not the buffer, so everything before mFilePosition must be
  // written first. After a resume at 1000, it may digest bytes 0 to 999 at once.
  if (!Drain()) return false;
  auto follower = std::make_unique<FileDigestFollower>(mPath, mFilePosition, withSha256);
  if (!follower->IsOpen()) return false;
  mFollower = std::move(follower);
  return true;
}

void FileWriteStream::Buffer::CollectDigest() {
  // While the file is open the follower has not been told the end, and Result() would wait for it
  // forever.
  if (!mFollower || mFile.IsOpen()) return;
  mDigests = mFollower->Result();
  mFollower.reset();
}

const FileDigests& FileWriteStream::Buffer::WrittenDigests() {
  CollectDigest();
  return mDigests;
}

FileWriteStream::Buffer::int_type FileWriteStream::Buffer::overflow(int_type c) {
  // A successful drain empties the buffer, so there is room for `c`. With eof as `c` this only
  // flushes, and not_eof turns the result into a success value.
  if (!Drain()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int FileWriteStream::Buffer::sync() { return Drain() ? 0 : -1; }

FileWriteStream::Buffer::pos_type FileWriteStream::Buffer::seekoff(off_type offset, std::ios_base::seekdir dir,
                                                                   std::ios_base::openmode which) {
  // A position query neither drains nor ends the digest: 262144 bytes written and 100 buffered
  // give 262244.
  if (offset == 0 && dir == std::ios_base::cur) return pos_type(mFilePosition + (pptr() - pbase()));
  if (!Drain()) return pos_type(off_type(-1));
  // The bytes after a seek no longer follow the digested ones.
  mFollower.reset();
  // Only absolute positions are asked for (a resume's start).
  if (dir != std::ios_base::beg || (which & std::ios_base::out) == 0 || !mFile.Seek(offset))
    return pos_type(off_type(-1));
  mFilePosition = offset;
  return pos_type(offset);
}

FileWriteStream::Buffer::pos_type FileWriteStream::Buffer::seekpos(pos_type position, std::ios_base::openmode which) {
  return seekoff(off_type(position), std::ios_base::beg, which);
}

FileWriteStream::FileWriteStream(const fs::path& path) : std::ostream(&mBuffer) {
  if (!mBuffer.Open(path)) setstate(std::ios::failbit);
}

FileWriteStream::~FileWriteStream() { mBuffer.Close(); }

void FileWriteStream::Restart(const fs::path& path) {
  // Discarding comes before Close, which would otherwise write the old buffered bytes to the file.
  mBuffer.Discard();
  mBuffer.ForgetDigest();
  mBuffer.Close();
  if (!mBuffer.Open(path, Platform::WritableFile::Mode::Empty)) setstate(std::ios::badbit);
}

void FileWriteStream::close() {
  if (!mBuffer.Close()) setstate(std::ios::badbit);
}

bool FileWriteStream::DigestFromStart(bool withSha256) { return mBuffer.DigestFromStart(withSha256); }

}  // namespace Morvane::UpdateManager
