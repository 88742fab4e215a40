// What the programs and tools share on their command lines.
#include "host/cli_options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

bool cli_help_requested(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (argv[i] && (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0))
            return true;
    return false;
}

bool cli_parse_integer(const char *text, long long min, long long max, long long *out)
{
    if (!text)
        return false;
    // The sign is skipped only when min is negative, so with min 0 the text "-5" fails the digit
    // test.
    const char *digits = text[0] == '-' && min < 0 ? text + 1 : text;
    if (!*digits)
        return false;
    // strtoll alone would also take leading blanks and a plus sign, hence this test first.
    for (const char *c = digits; *c; ++c)
        if (*c < '0' || *c > '9')
            return false;
    // strtoll reports overflow through errno but does not clear it on success, so an older ERANGE
    // would refuse a good number.
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (errno == ERANGE || *end || v < min || v > max)
        return false;
    if (out)
        *out = v;
    return true;
}

std::string cli_value_refusal(const char *option, const char *accepted, const char *value)
{
    std::string text = std::string(option) + " takes " + accepted;
    if (!value)
        return text + "; nothing follows it";
    return text + ", not \"" + value + "\"";
}
