/*
 * Splits a command line in one pass with a shared index: the program name is read first under its
 * own simpler rules, then each round skips white space and collects one argument up to unquoted
 * white space or the end. Joining is plain concatenation.
 */
#include "platform/CommandLine.h"

namespace Morvane::Platform {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// The program name has no escapes: quotes only group, backslashes are literal.
size_t ReadProgramName(const std::string& line, std::string& out) {
  size_t i = 0;
  bool quoted = false;
  for (; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && IsSpace(c)) break;
    out += c;
  }
  return i;
}

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> result;
  if (line.empty()) return result;

  std::string program;
  size_t i = ReadProgramName(line, program);
  result.push_back(program);

  while (i < line.size()) {
    while (i < line.size() && IsSpace(line[i])) ++i;
    if (i >= line.size()) break;

    std::string arg;
    bool quoted = false;
    for (; i < line.size(); ++i) {
      const char c = line[i];
      if (c == '\\') {
        size_t count = 0;
        while (i < line.size() && line[i] == '\\') {
          ++count;
          ++i;
        }
        // Three backslashes and a quote give one backslash and a literal quote; two give one
        // backslash, and the quote is then handled as a delimiter.
        if (i < line.size() && line[i] == '"') {
          arg.append(count / 2, '\\');
          if (count % 2 == 1) {
            arg += '"';
            continue;  // the quote was consumed as a literal
          }
          --i;  // let the quote be handled below on the next round
          continue;
        }
        arg.append(count, '\\');
        // The inner loop stopped past the run; stepping back lets the for loop's increment land on
        // the character after it.
        --i;
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          ++i;
          continue;
        }
        quoted = !quoted;
        continue;
      }
      if (!quoted && IsSpace(c)) break;
      arg += c;
    }
    // An argument written as "" is kept as an empty string.
    result.push_back(arg);
  }
  return result;
}

// No quotes are added, so {"a b", "c"} gives "a b c", which splits into three.
std::string JoinArguments(const std::vector<std::string>& arguments) {
  std::string line;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i) line += ' ';
    line += arguments[i];
  }
  return line;
}

}  // namespace Morvane::Platform
