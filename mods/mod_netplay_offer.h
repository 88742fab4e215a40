// Reading the lobby's mod offer record: every text only inside its own
// field (a missing terminator never reads past it), the offer count bounded
// by the array, and the feature token list of an offer.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "host/lobby.h"

namespace KorvantelV4 {

template <size_t N> std::string lobby_text(const char (&field)[N]) { return std::string(field, strnlen(field, N)); }

// The offers the record holds: offer_count, at least 0, at most the array.
inline int lobby_offers_in(const PsxLobbyMatchCaps &caps)
{
    return caps.offer_count <= 0 ? 0 : caps.offer_count > PSX_LOBBY_MOD_OFFERS_MAX ? PSX_LOBBY_MOD_OFFERS_MAX
                                                                                   : caps.offer_count;
}

// The comma-separated tokens: a comma at the very end adds no token, one at
// the start or two in a row make an empty token; the empty text has none.
inline std::vector<std::string> offer_tokens(const std::string &text)
{
    std::vector<std::string> tokens;
    size_t start = 0;
    while (start < text.size()) {
        const size_t comma = text.find(',', start);
        if (comma == std::string::npos) {
            tokens.push_back(text.substr(start));
            break;
        }
        tokens.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return tokens;
}

// The feature id of a token: the text before its first "=".
inline std::string offer_token_feature(const std::string &token) { return token.substr(0, token.find('=')); }

// Whether any token names the feature.
inline bool offer_wants(const std::vector<std::string> &tokens, const std::string &feature)
{
    for (const std::string &t : tokens)
        if (offer_token_feature(t) == feature)
            return true;
    return false;
}

} // namespace KorvantelV4
