// The utilities' shared command-line and prompt conventions.
#include "command_line.h"

#include <strings.h>

#include <charconv>
#include <cstring>

namespace qv::util {

// Exact, case-sensitive matches only: "--HELP" or "-help" give None.
StandardOption standardOption(const char* argument) {
  if (std::strcmp(argument, "--help") == 0) return StandardOption::Help;
  if (std::strcmp(argument, "--version") == 0) return StandardOption::Version;
  if (std::strcmp(argument, "--") == 0) return StandardOption::EndOfOptions;
  return StandardOption::None;
}

StandardAction takeStandardOption(const char* argument, void (*printHelp)()) {
  // --version also returns ExitSuccess, but printHelp runs only for --help.
  switch (standardOption(argument)) {
    case StandardOption::Help:
      printHelp();
      return StandardAction::ExitSuccess;
    case StandardOption::Version:
      return StandardAction::ExitSuccess;
    case StandardOption::EndOfOptions:
      return StandardAction::OptionsEnded;
    case StandardOption::None:
      break;
  }
  return StandardAction::NotStandard;
}

ArgumentRole classifyArgument(const char* argument, bool* optionsEnded, void (*printHelp)()) {
  // Once "--" has been seen, every later argument is a file name, even "--help" or another "--",
  // and is never passed to takeStandardOption.
  if (*optionsEnded) return ArgumentRole::FileName;
  switch (takeStandardOption(argument, printHelp)) {
    case StandardAction::ExitSuccess:
      return ArgumentRole::ExitSuccess;
    case StandardAction::OptionsEnded:
      *optionsEnded = true;
      return ArgumentRole::Handled;
    case StandardAction::NotStandard:
      break;
  }
  return ArgumentRole::Other;
}

bool isHelpArgument(const char* argument) {
  // strcasecmp lets "-H" and "/H" match too.
  for (const char* help : {"-h", "-?", "/h", "/?"}) {
    if (equalsIgnoringCase(argument, help)) return true;
  }
  return false;
}

void reportUnknownOption(const char* program, const char* option) {
  // Flushing first keeps earlier standard output ahead of this message when both go to one
  // terminal.
  std::fflush(stdout);
  std::fprintf(stderr, "%s: unknown option '%s'\n", program, option);
}

void reportMissingValue(const char* program, const char* option) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: option '%s' needs a value\n", program, option);
}

void reportInvalidValue(const char* program, const char* option, const char* value) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: option '%s' has an invalid value '%s'\n", program, option, value);
}

bool equalsIgnoringCase(const char* text, const char* other) {
  return strcasecmp(text, other) == 0;
}

bool startsWithIgnoringCase(const char* text, const char* prefix, std::size_t count) {
  return strncasecmp(text, prefix, count) == 0;
}

std::optional<long> parseInteger(const char* text, long low, long high) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  const char* end = text + std::strlen(text);
  long value = 0;
  // from_chars does not take a leading '+', so it is skipped: "+12" within [0,100] gives 12.
  const auto [stop, error] = std::from_chars(*text == '+' ? text + 1 : text, end, value);
  // Trailing text, overflow of long or a value out of range gives no value: "12x" stops before
  // 'x', and "300" fails a high of 255.
  if (error != std::errc() || stop != end || value < low || value > high) return std::nullopt;
  return value;
}

std::optional<std::string> readPromptLine(std::FILE* input) {
  // Flushed so that a prompt written without a line end shows before the read blocks.
  std::fflush(stdout);
  std::string line;
  int c;
  while ((c = std::fgetc(input)) != EOF && c != '\n') line += static_cast<char>(c);
  // An empty line typed gives an empty string, and a last line without its newline is still
  // returned; only end of input with nothing read gives no value.
  if (c == EOF && line.empty()) return std::nullopt;
  // Drops the carriage return of a CRLF line end.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace qv::util
