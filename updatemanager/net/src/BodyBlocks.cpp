#include "BodyBlocks.h"

#include <algorithm>
#include <exception>

namespace Morvane::UpdateManager {

void BodyBlocks::Start(int64_t length) {
  Forget();
  mBodyLeft = length;
}

void BodyBlocks::Forget() {
  mBodyLeft = -1;
  mBroken = false;
  mBegin = mEnd = 0;
}

std::streamsize BodyBlocks::Read(SessionBodyReader& reader, char* buffer, std::streamsize wanted) {
  std::streamsize copied = 0;
  while (copied < wanted) {
    if (mBegin == mEnd && (mBroken || !Receive(reader))) break;
    const auto count = std::min<std::streamsize>(wanted - copied, static_cast<std::streamsize>(mEnd - mBegin));
    std::copy_n(mBlock.data() + mBegin, count, buffer + copied);
    mBegin += static_cast<size_t>(count);
    copied += count;
  }
  return copied;
}

bool BodyBlocks::Receive(SessionBodyReader& reader) {
  // Past the announced end, as a stream at its end: no longer good.
  if (mBodyLeft <= 0) {
    mBroken = true;
    return false;
  }
  if (mBlock.empty()) mBlock.resize(mBlockSize);
  const auto length = static_cast<std::streamsize>(std::min<int64_t>(mBodyLeft, static_cast<int64_t>(mBlockSize)));
  int received = 0;
  try {
    received = reader.ReadBody(mBlock.data(), length);
  } catch (const std::exception&) {
    // A timeout, a reset or a stop: the body broke here, as a stream read would.
    received = 0;
  }
  if (received <= 0) {
    mBroken = true;
    return false;
  }
  mBegin = 0;
  mEnd = static_cast<size_t>(received);
  mBodyLeft -= received;
  return true;
}

}  // namespace Morvane::UpdateManager
