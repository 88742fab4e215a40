// What the programs and tools share on their command lines: the help
// request, whole-text numbers, and the one form of a refused option.
#pragma once

#include <string>

// Whether an argument is "--help" or "-h".
bool cli_help_requested(int argc, char **argv);

// The whole text as a decimal integer from min to max: digits only (a
// leading '-' when min is negative), no blanks, no sign otherwise.
bool cli_parse_integer(const char *text, long long min, long long max, long long *out);

// The refusal of an option's value, naming the option, what it takes and
// what it was given: "--renderer takes software, opengl or vulkan, not
// \"vulcan\"". A null value says that nothing follows the option.
std::string cli_value_refusal(const char *option, const char *accepted, const char *value);
