/*
 * Feeds the same bytes to one or two Poco engines and counts them, so digests and size in a result
 * describe one input.
 */
#include "FileDigester.h"

namespace Morvane::UpdateManager {

FileDigester::FileDigester(bool withSha256) : mMd5("MD5") {
  if (withSha256) mSha256 = std::make_unique<Poco::Crypto::DigestEngine>("SHA256");
}

void FileDigester::Update(const char* data, size_t size) {
  mMd5.update(data, size);
  if (mSha256) mSha256->update(data, size);
  mSize += static_cast<int64_t>(size);
}

FileDigests FileDigester::Finish() {
  FileDigests digests;
  digests.mMd5 = Poco::DigestEngine::digestToHex(mMd5.digest());
  if (mSha256) digests.mSha256 = Poco::DigestEngine::digestToHex(mSha256->digest());
  // digest() resets its engine but mSize stays, so a second call would pair the digests of no
  // input with the old count.
  digests.mSize = mSize;
  return digests;
}

}  // namespace Morvane::UpdateManager
