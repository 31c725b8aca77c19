/*
 * Holds the newest key set accepted so far, starting from the built-in anchor, and derives the
 * release verifier from it. Construction reads the kept file and may replace the anchor; Walk then
 * moves forward one version at a time and stores the last accepted text through Keep. Failures are
 * logged and leave mNewest as it was, so Verifier can be called after any outcome.
 */
#include "resources/TrustedKeySet.h"

#include <sstream>

#include <boost/filesystem/operations.hpp>

#include "CLog.h"
#include "LogText.h"
#include "model/ReplaceFile.h"
#include "platform/KnownFolders.h"

namespace fs = boost::filesystem;

namespace Morvane::UpdateManager {

namespace {

const char* const kCategory = "description";

// A version number as the server's path names it: digits only.
std::string Selector(uint64_t version) { return std::to_string(version); }

}  // namespace

// Members are initialised in the order of their declaration, so mAnchor has to be declared before
// mNewest, which copies it. ReadKept runs last because it needs both the anchor and the file path.
TrustedKeySet::TrustedKeySet(KeySet anchor, fs::path file)
    : mAnchor(std::move(anchor)), mNewest(mAnchor), mFile(std::move(file)) {
  ReadKept();
}

fs::path TrustedKeySet::DefaultFile() {
  std::string folder;
  if (!GetKnownFolderPath(KnownFolder::LocalAppData, folder) || folder.empty()) return {};
  const fs::path base(folder);
  // An empty path switches keeping off: ReadKept and Keep both return at once for it.
  if (!base.is_absolute()) return {};
  return base / "Morvane" / "Updater" / "keyset";
}

void TrustedKeySet::ReadKept() {
  if (mFile.empty()) return;
  boost::system::error_code error;
  if (!fs::exists(mFile, error)) return;
  CLog* log = CLog::Instance();
  const std::optional<std::string> text = ReadKeptFile(kCategory, mFile, kMaxKeySetBytes, "Kept key set", "not used");
  KeySet kept;
  std::string why;
  if (!text) {
    why = "unreadable or longer than " + std::to_string(kMaxKeySetBytes) + " bytes";
  } else if (ParseKeySet(*text, kept, why)) {
    // The chain that led to it is gone; what is left to check is that it is
    // whole: signed by its own roots, and, as the first, by the built-in ones.
    const size_t own = CountSigners(KeySetStatement(kept), kept.mSignatures, kept.mRootKeys);
    if (own < kept.mRootThreshold)
      why = "signed by " + std::to_string(own) + " of its own root keys, needs " + std::to_string(kept.mRootThreshold);
    else if (kept.mVersion == 1)
      why = RefusalOfNext(mAnchor, kept);
  }
  // An empty reason is the only sign of acceptance, so this relies on ParseKeySet giving a reason
  // whenever it returns false.
  if (!why.empty()) {
    log->Log(kCategory, CLog::Error, "Kept key set ", LogText(mFile.string()), " ignored: ", LogText(why));
    return;
  }
  mNewest = std::move(kept);
}

void TrustedKeySet::Walk(const Fetch& fetch) {
  CLog* log = CLog::Instance();
  const std::optional<std::string> latestText = fetch("latest");
  KeySet latest;
  std::string why;
  if (!latestText) {
    log->Log(kCategory, CLog::Warning, "Latest key set could not be fetched; key set ", mNewest.mVersion,
             " stays trusted");
    return;
  }
  if (!ParseKeySet(*latestText, latest, why)) {
    log->Log(kCategory, CLog::Error, "Latest key set ignored: ", LogText(why));
    return;
  }
  // "latest" only says how far to go; each version is fetched and checked
  // under its own number.
  if (latest.mVersion <= mNewest.mVersion) return;
  // Bounds the number of fetches in one call; a longer gap is closed by later calls, which go on
  // from the version reached here.
  const uint64_t last = std::min(latest.mVersion, mNewest.mVersion + kMaxStepsPerWalk);
  std::string newestText;
  while (mNewest.mVersion < last) {
    const uint64_t version = mNewest.mVersion + 1;
    const std::optional<std::string> text = fetch(Selector(version));
    KeySet next;
    if (!text) {
      why = "it could not be fetched";
    } else if (ParseKeySet(*text, next, why)) {
      // Each set is judged against its direct predecessor, so no version can be skipped. With 3
      // trusted and 5 the latest, 4 is checked against 3, then 5 against 4; if 5 is refused, 4
      // stays trusted and is the one kept.
      why = RefusalOfNext(mNewest, next);
    }
    if (!why.empty()) {
      log->Log(kCategory, CLog::Error, "Key set ", version, " refused: ", LogText(why));
      break;
    }
    log->Log(kCategory, CLog::Notice, "Key set ", version, " trusted");
    mNewest = std::move(next);
    newestText = *text;
  }
  // Written once after the loop, so a walk of several steps replaces the file a single time; the
  // text is empty when no step succeeded.
  if (!newestText.empty()) Keep(newestText, mNewest.mVersion);
}

void TrustedKeySet::Keep(const std::string& text, uint64_t version) {
  if (mFile.empty()) return;
  // Another run may have kept a newer one meanwhile.
  if (const std::optional<std::string> kept =
          ReadKeptFile(kCategory, mFile, kMaxKeySetBytes, "Kept key set", "not used")) {
    KeySet other;
    std::string why;
    // An equal version also ends here and spares the write. A file that cannot be read or parsed
    // does not block its replacement.
    if (ParseKeySet(*kept, other, why) && other.mVersion >= version) return;
  }
  std::string reason;
  if (!ReplaceFileOwnerOnly(mFile, text, reason))
    CLog::Instance()->Log(kCategory, CLog::Error, "Could not keep key set ", version, " in ", LogText(mFile.string()),
                          reason.empty() ? "" : ": ", LogText(reason));
}

ReleaseVerifier TrustedKeySet::Verifier(int64_t now) const {
  // Version 0 marks an anchor that holds no key set, so it is tested before the expiry.
  if (mNewest.mVersion == 0) return ReleaseVerifier::RefusingAll("no valid key set: none is trusted yet");
  if (IsExpired(mNewest, now))
    return ReleaseVerifier::RefusingAll("no valid key set: key set " + std::to_string(mNewest.mVersion) +
                                        " expired at " + UtcTimeText(*mNewest.mExpiresAt));
  return ReleaseVerifier::OfKeySet(mNewest);
}

}  // namespace Morvane::UpdateManager
