// Files in a folder that other local users may write to, such as Downloads:
// they are opened without following links, and a file that is checked and
// then run cannot be exchanged in between.
//
// Thread rules: an object belongs to one thread at a time; the free functions
// may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace Morvane::Platform {

// True when `path` names a symbolic link or another reparse point (the link
// itself is looked at, never its target).
bool IsLink(const std::string& path);

// True when `path` names a regular file that belongs to another user (the
// link itself is looked at, never its target). Always false on Windows, where
// the folders the updater writes to belong to the user alone.
bool IsOtherUsersFile(const std::string& path);

// Creates `path` (UTF-8) holding `content` only when nothing, not even a
// link, is there, with rights for the current user alone. False with the
// system's reason in `error` otherwise; a partly written file is removed.
bool WriteNewFile(const std::string& path, const std::string& content, std::string& error);

// A regular file opened for reading and writing, never through a link.
class WritableFile {
 public:
  // How Open treats the file at the path.
  enum class Mode {
    Keep,   // Opens it as it is.
    Empty,  // Opens it and empties it.
  };

  WritableFile() = default;
  ~WritableFile();
  WritableFile(const WritableFile&) = delete;
  WritableFile& operator=(const WritableFile&) = delete;

  // Opens the existing file `path` at position 0 (CreateExclusiveFile of
  // ExclusiveFile.h makes one). A link, a folder or (on POSIX) another
  // user's file at the path is refused: false with the reason in `error`.
  // Closes a file opened before.
  bool Open(const std::string& path, Mode mode, std::string& error);
  bool IsOpen() const;
  // Writes all `size` bytes at the position and moves past them.
  bool Write(const char* data, size_t size);
  // Moves to `position` bytes from the start.
  bool Seek(int64_t position);
  // Closes the file; false when the system reported an error.
  bool Close();

 private:
  intptr_t mHandle = -1;
};

// A downloaded file held from its check to the end of the program run from
// it. The program never runs beside the other files of Downloads (Windows
// loads a planted DLL from a program's own folder first): the file is copied
// into a new folder that only the user can write, and the copy is run; both
// go with the object. On POSIX the one read of the check also writes the
// copy; the folder is made under TMPDIR, else the system's temporary folder,
// else (neither exists or both are mounted noexec) under the user's cache
// folder. On Windows the folder is made in the user's temporary folder (the
// system and the administrators may read it, so that an elevated start can
// run the copy) and held open without delete sharing; the copy is written,
// then held open without write or delete sharing, and the check reads that
// held copy, so the bytes checked are the bytes that run.
class PinnedFile {
 public:
  PinnedFile() = default;
  // Removes the private copy and its folder, closes the file.
  ~PinnedFile();
  PinnedFile(const PinnedFile&) = delete;
  PinnedFile& operator=(const PinnedFile&) = delete;

  // Opens the regular file `path` (UTF-8); a link or anything else is
  // refused. False with the reason in `error`.
  bool Open(const std::string& path, std::string& error);

  // Reads the whole file once, from its start, handing each block to
  // `consume` (and writing the private copy where there is one). False with
  // the reason in `error` on a read or write error; call once.
  bool ReadAll(const std::function<void(const char*, size_t)>& consume, std::string& error);

  // After a successful ReadAll: the path of exactly the bytes that were read,
  // to be run or read again (the private copy).
  const std::string& Path() const { return mRunPath; }

  // After a failed ReadAll: true when the private copy, not the file, failed
  // (no folder for it, a full disk). The error names the file that failed.
  bool CopyFailed() const { return mCopyFailed; }

 private:
  intptr_t mHandle = -1;
  intptr_t mCopyHandle = -1;    // Windows: the private copy, held.
  intptr_t mFolderHandle = -1;  // Windows: the private folder, held.
  std::string mPath;
  std::string mRunPath;
  std::string mPrivateFolder;  // Empty until the copy's folder exists.
  bool mCopyFailed = false;
};

}  // namespace Morvane::Platform
