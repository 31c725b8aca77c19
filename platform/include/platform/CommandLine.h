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

// Splits text that holds arguments only (no program element) with the
// argument rules of SplitCommandLine.
std::vector<std::string> SplitArguments(const std::string& text);

// Whether QuoteArgument wraps an argument that would come back as it is
// without quotes.
enum class Quoting {
  WhenNeeded,  // plain arguments are left as they are
  Always,      // every argument is wrapped in double quotes
};

// `argument` written so that the rules of CommandLineToArgvW give it back
// exactly: in double quotes when it is empty, holds white space or a quote, or
// `quoting` is Always; inside, a quote becomes \" and the backslashes before a
// quote or before the closing quote are doubled. For arguments, not for the
// program element, which takes no escapes.
std::string QuoteArgument(const std::string& argument, Quoting quoting = Quoting::WhenNeeded);

// Joins arguments with single spaces and nothing else, as the C runtime's
// _execv and _spawnv do when they build the child's command line.
std::string JoinArguments(const std::vector<std::string>& arguments);

// `text` without one leading and one trailing double quote, each removed
// where present (an argument may arrive already quoted, or half quoted).
// Quotes inside are kept; a lone '"' gives "".
std::string Unquoted(const std::string& text);

}  // namespace Morvane::Platform
