// Reads a body of announced length straight from the connection in large
// blocks, one receive each, and hands it out in pieces of the caller's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ios>
#include <istream>
#include <vector>

namespace Poco::Net {
class HTTPResponse;
}

namespace Morvane::UpdateManager {

// Reads an answer from a session's connection: its head, then its body
// through a stream or straight from the connection in blocks of the caller's
// size (the session's own body streams read 4 KiB per call).
class SessionBodyReader {
 public:
  virtual ~SessionBodyReader() = default;
  // The answer to the request just sent: its final head into `response`
  // (interim answers skipped, a bounded number of them), and its body as a
  // stream that lives until the next request. Throws when the connection
  // fails, is stopped, or the head is malformed, too long or follows too
  // many interim answers.
  virtual std::istream& ReceiveAnswer(Poco::Net::HTTPResponse& response) = 0;
  // Bytes the session buffered first, else one receive of at most `length`;
  // 0 when the connection was closed. Throws when it fails or is stopped.
  virtual int ReadBody(char* buffer, std::streamsize length) = 0;
};

// The body bytes of one response not yet received (-1: the body is not read
// in blocks), whether the body ended or broke (as a stream no longer good),
// the block and its unread part.
// Thread rules: those of the HttpClient that owns it.
class BodyBlocks {
 public:
  explicit BodyBlocks(size_t blockSize) : mBlockSize(blockSize) {}

  // A body of `length` bytes (0 or more) follows: it is read in blocks.
  void Start(int64_t length);
  // Nothing more is read in blocks.
  void Forget();
  // True while the body is read in blocks.
  bool IsActive() const { return mBodyLeft >= 0; }
  // True once the body ended or broke.
  bool IsBroken() const { return mBroken; }
  // True when a byte is at hand, receiving the next block if needed (waits
  // for it); false at the body's end or when it broke.
  bool HasMore(SessionBodyReader& reader) { return mBegin < mEnd || (!mBroken && Receive(reader)); }
  // Copies up to `wanted` bytes into `buffer`, receiving blocks as needed;
  // fewer only when the body ended or broke.
  std::streamsize Read(SessionBodyReader& reader, char* buffer, std::streamsize wanted);

 private:
  // Receives the next block; false when the connection ended or failed.
  bool Receive(SessionBodyReader& reader);

  const size_t mBlockSize;
  int64_t mBodyLeft = -1;
  bool mBroken = false;
  std::vector<char> mBlock;  // Allocated by the first receive.
  size_t mBegin = 0;
  size_t mEnd = 0;
};

}  // namespace Morvane::UpdateManager
