#include "platform/CommandLine.h"

#include <algorithm>

namespace Morvane::Platform {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// The program name has no escapes: a leading quote runs to the next quote,
// otherwise the name runs to the first white space, quotes included.
size_t ReadProgramName(const std::string& line, std::string& out) {
  if (line[0] == '"') {
    const size_t close = line.find('"', 1);
    out = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    return close == std::string::npos ? line.size() : close + 1;
  }
  const size_t end = std::min(line.find_first_of(" \t"), line.size());
  out = line.substr(0, end);
  return end;
}

// Consumes a run of quotes. `quotes` is 1 inside a quoted part; the third
// quote in a row is a literal quote and leaves the quoted part, and a run that
// ends on the second leaves it too.
void ReadQuotes(const std::string& line, size_t& i, int& quotes, std::string& arg) {
  for (; i < line.size() && line[i] == '"'; ++i) {
    if (++quotes == 3) {
      arg += '"';
      quotes = 0;
    }
  }
  if (quotes == 2) quotes = 0;
}

// Reads one argument from `i`: 2n backslashes before a quote give n and the
// quote counts as a quote, 2n+1 give n and a literal quote; other backslashes
// are literal.
std::string ReadArgument(const std::string& line, size_t& i) {
  std::string arg;
  int quotes = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (IsSpace(c) && quotes == 0) break;
    if (c == '"') {
      ReadQuotes(line, i, quotes, arg);
    } else if (c == '\\') {
      const size_t start = i;
      while (i < line.size() && line[i] == '\\') ++i;
      const size_t count = i - start;
      if (i < line.size() && line[i] == '"') {
        arg.append(count / 2, '\\');
        if (count % 2 == 1) {
          arg += '"';
          ++i;
        }
      } else {
        arg.append(count, '\\');
      }
    } else {
      arg += c;
      ++i;
    }
  }
  return arg;
}

// Reads the arguments from `i` to the end of `line` into `out`.
void ReadArguments(const std::string& line, size_t i, std::vector<std::string>& out) {
  while (true) {
    while (i < line.size() && IsSpace(line[i])) ++i;
    if (i >= line.size()) return;
    out.push_back(ReadArgument(line, i));
  }
}

// Without quotes the argument would be lost (empty), split (white space) or
// changed (a quote).
bool NeedsQuotes(const std::string& argument) {
  return argument.empty() || argument.find_first_of(" \t\n\v\"") != std::string::npos;
}

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> result;
  if (line.empty()) return result;

  std::string program;
  const size_t i = ReadProgramName(line, program);
  result.push_back(program);
  ReadArguments(line, i, result);
  return result;
}

std::vector<std::string> SplitArguments(const std::string& text) {
  std::vector<std::string> result;
  ReadArguments(text, 0, result);
  return result;
}

std::string QuoteArgument(const std::string& argument, Quoting quoting) {
  if (quoting == Quoting::WhenNeeded && !NeedsQuotes(argument)) return argument;
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as escapes only in front of a quote.
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    quoted += c;
    backslashes = 0;
  }
  // The closing quote must not be escaped by the trailing backslashes.
  quoted.append(2 * backslashes, '\\');
  return quoted + '"';
}

std::string JoinArguments(const std::vector<std::string>& arguments) {
  std::string line;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i) line += ' ';
    line += arguments[i];
  }
  return line;
}

std::string Unquoted(const std::string& text) {
  size_t first = 0;
  size_t last = text.size();
  if (last > first && text[first] == '"') ++first;
  if (last > first && text[last - 1] == '"') --last;
  return text.substr(first, last - first);
}

}  // namespace Morvane::Platform
