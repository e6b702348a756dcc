// Conventions every utility shares on its command line and at its prompts:
// "--help" and "--version", "--" ending the options, unknown options and
// options without their value named on standard error, end of input at a
// prompt read as "q", and output files whose every write and close is
// checked.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace qv::util {

enum class StandardOption { None, Help, Version, EndOfOptions };

// "--help", "--version" or "--"; None for anything else.
StandardOption standardOption(const char* argument);

// What a parser does with an argument that may be a standard option.
enum class StandardAction { NotStandard, OptionsEnded, ExitSuccess };
// --help prints the usage through printHelp and --version prints nothing
// more (the banner is out already): the program ends with status 0; "--"
// ends the options.
StandardAction takeStandardOption(const char* argument, void (*printHelp)());

// The role of an argument in a parser's loop: a file name (after "--"), a
// standard option already acted on ("--" itself), the end of the program
// (--help, --version: exit status 0), or anything else for the utility.
enum class ArgumentRole { FileName, Handled, ExitSuccess, Other };
ArgumentRole classifyArgument(const char* argument, bool* optionsEnded, void (*printHelp)());

// "-h", "-?", "/h" or "/?", without regard to case.
bool isHelpArgument(const char* argument);

// "<program>: unknown option '<option>'" on standard error.
void reportUnknownOption(const char* program, const char* option);
// "<program>: option '<option>' needs a value" on standard error.
void reportMissingValue(const char* program, const char* option);
// "<program>: option '<option>' has an invalid value '<value>'" on standard error.
void reportInvalidValue(const char* program, const char* option, const char* value);

// Case-insensitive comparisons of the utilities' option matching.
bool equalsIgnoringCase(const char* text, const char* other);
bool startsWithIgnoringCase(const char* text, const char* prefix, std::size_t count);

// A whole decimal integer, nothing else, within [low, high].
std::optional<long> parseInteger(const char* text, long low, long high);

// One line typed at a prompt, without its line end; no value at the end of
// input (the caller takes it as "q").
std::optional<std::string> readPromptLine(std::FILE* input = stdin);

}  // namespace qv::util
