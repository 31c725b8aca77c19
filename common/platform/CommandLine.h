// Process command line and the Windows rules for splitting and joining it.
#pragma once

#include <string>
#include <vector>

namespace Morvane::Platform {

// Arguments of the running process as UTF-8 text, without the program path.
// Empty when the command line cannot be read or split.
std::vector<std::string> GetProcessArguments();

// Splits a command line with the rules of CommandLineToArgvW: white space
// separates arguments outside quotes, 2n backslashes before a quote give n
// backslashes and the quote opens or closes a quoted part, 2n+1 give n
// backslashes and a literal quote; inside a quoted part "" gives a literal
// quote and ends the part, and a third quote in a row is a literal quote. The
// first element (the program) takes no escapes: after a leading quote it runs
// to the next quote, otherwise to the first white space.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// Joins arguments with single spaces and nothing else, as the C runtime's
// _execv and _spawnv do when they build the child's command line.
std::string JoinArguments(const std::vector<std::string>& arguments);

// `text` without one leading and one trailing double quote, each removed
// where present (an argument may arrive already quoted, or half quoted).
// Quotes inside are kept; a lone '"' gives "".
std::string Unquoted(const std::string& text);

}  // namespace Morvane::Platform
