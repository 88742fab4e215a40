// Text helpers shared by the readers of the frontend's ini files.
#pragma once

#include <cctype>
#include <string>

namespace ini_text {

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// s without leading and trailing white space.
inline std::string trim(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && is_space(s[b]))
        ++b;
    while (e > b && is_space(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// s in ASCII lower case.
inline std::string lower(std::string s)
{
    for (char &c : s)
        c = (char)std::tolower((unsigned char)c);
    return s;
}

}  // namespace ini_text
