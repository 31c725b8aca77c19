// Starting other programs. No shell is involved anywhere. Text is UTF-8; on
// Windows text that is not valid UTF-8 is read in the ANSI code page, the
// encoding of paths from GetKnownFolderPath.
#pragma once

#include <fstream>
#include <string>
#include <vector>

namespace Morvane::Platform {

// Replaces the running process by `program` (POSIX execv; on Windows the
// program is started and the caller ends at once with exit code 0, as the C
// runtime's _execv does). The child's command line is `arguments` joined
// with single spaces, which the child splits with the Windows rules; the
// caller writes each element with QuoteArgument (CommandLine.h). The program
// receives standard input, output and error only (POSIX: every other
// descriptor is made close-on-exec first; Windows: an explicit list of
// inherited handles). Returns -1 only when the start failed.
int ReplaceProcess(const std::string& program, const std::vector<std::string>& arguments);

// Runs `program` and waits for it, with the same command-line rules as
// ReplaceProcess and no descriptor or handle beyond standard input, output
// and error. Returns the program's exit
// code, or -1 when it could not be started or did not exit normally.
int RunAndWait(const std::string& program, const std::vector<std::string>& arguments);

// Keeps the file that `file` holds open from every program started
// afterwards (close-on-exec; on Windows, a handle no longer inheritable): the
// C++ runtime opens files that a started program would inherit. False when
// no file is open or the system refused.
bool KeepFileFromChildren(std::filebuf& file);

// Lets the owner execute a file that was downloaded (POSIX files arrive
// without the execute bit); changes nothing on Windows. False on failure,
// when the file does not exist and when the path is a link or no regular
// file (never followed).
bool MakeExecutableByOwner(const std::string& path);

// Lowers the process to background priority, so that its disk and network
// work yields to the user's: POSIX the lowest nice value and the idle I/O
// class, Windows the background processing mode. Threads started afterwards
// inherit it (on POSIX only those: call it before starting any). False, with
// the system's reason in `error`, when a part could not be set.
bool EnterBackgroundPriority(std::string& error);

}  // namespace Morvane::Platform
