/*
 * Agrees on one BIOS for a match, puts the outcome into words, and picks a transport and session
 * slots for lobby seats. netplay_bios_settle returns list indexes in first and second, so
 * netplay_bios_describe_refusal must get the same player list in the same order. The CRC helpers
 * treat 0 as "none" both when writing and when reading. No function keeps state of its own between
 * calls.
 */
#include "host/netplay_settle.h"

#include <cstdio>
#include <cstring>

#include "runtime/psx_bios_backend.h"

// Retail wins when every seat holds a dump with the same non-zero CRC, unless someone votes for
// OpenBIOS, nobody vetoes and all present players have it. Without a common dump OpenBIOS is the
// fallback, and refusal comes last.
NetplayBiosSettlement netplay_bios_settle(const NetplayBiosPlayer *players, int count)
{
    NetplayBiosSettlement r{NETPLAY_BIOS_OPENBIOS, 0, -1, -1};
    if (!players || count <= 0)
        return r;
    bool all_openbios = true, any_vote = false, veto = false, clean = true;
    int ref = -1;
    uint32_t ref_crc = 0;
    int first = -1, second = -1;
    for (int i = 0; i < count; ++i) {
        const NetplayBiosPlayer &p = players[i];
        if (p.present) {
            all_openbios = all_openbios && p.has_openbios;
            any_vote = any_vote || p.openbios_vote;
            // A veto counts only from a player who holds a retail dump and did not vote for
            // OpenBIOS.
            veto = veto || (!p.openbios_vote && p.retail_veto && p.has_retail);
        }
        const bool dump = p.present && p.has_retail && p.retail_crc != 0;
        if (dump && ref < 0) {
            ref = i;
            ref_crc = p.retail_crc;
        }
        // Only the first obstacle is recorded, but the loop runs on because all_openbios needs
        // every player.
        if (!clean)
            continue;
        if (!dump) {
            clean = false;
            first = i;
        } else if (p.retail_crc != ref_crc) {
            // CRCs A, A, B give first 0 and second 2; a missing dump sets first alone.
            clean = false;
            first = ref;
            second = i;
        }
    }
    if (clean) {
        if (any_vote && !veto && all_openbios)
            return r;
        r.kind = NETPLAY_BIOS_RETAIL;
        r.crc = ref_crc;
        return r;
    }
    if (all_openbios)
        return r;
    r.kind = NETPLAY_BIOS_REFUSED;
    r.first = first;
    r.second = second;
    return r;
}

const char *netplay_bios_token(int kind)
{
    return kind == 0 ? "openbios" : kind == 1 ? "scph1001" : "";
}

void netplay_bios_format_crc(uint32_t crc, char *buf, size_t n)
{
    if (!buf || n == 0)
        return;
    if (crc)
        std::snprintf(buf, n, "%08x", crc);
    else
        buf[0] = '\0';
}

uint32_t netplay_bios_parse_crc(const char *text)
{
    if (!text)
        return 0;
    const char *p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    uint32_t v = 0;
    // A short text stops at its terminator, which is no hex digit, so nothing past the end is
    // read. Eight digits fill the 32 bits; a ninth fails the trailing check.
    for (int k = 0; k < 8; ++k, ++p) {
        const char c = *p;
        uint32_t d;
        if (c >= '0' && c <= '9')
            d = (uint32_t)(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = (uint32_t)(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = (uint32_t)(c - 'A' + 10);
        else
            return 0;
        v = v << 4 | d;
    }
    for (; *p; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n')
            return 0;
    return v;
}

void netplay_bios_describe_crc(uint32_t crc, char *buf, size_t n)
{
    if (!buf || n == 0)
        return;
    if (const char *model = psx_bios_module_known_id(crc, 524288u))
        std::snprintf(buf, n, "%s", model);
    else
        std::snprintf(buf, n, "BIOS %08x", crc);
}

void netplay_bios_describe_refusal(const NetplayBiosSettlement *s, const NetplayBiosPlayer *players, int count,
                                   char *buf, size_t n)
{
    if (!buf || n == 0)
        return;
    buf[0] = '\0';
    if (!s || s->kind != NETPLAY_BIOS_REFUSED)
        return;
    // Two valid indexes mean a CRC mismatch; a second of -1 leads to the general message.
    if (players && s->first >= 0 && s->first < count && s->second >= 0 && s->second < count) {
        char a[32], b[32];
        netplay_bios_describe_crc(players[s->first].retail_crc, a, sizeof a);
        netplay_bios_describe_crc(players[s->second].retail_crc, b, sizeof b);
        std::snprintf(buf, n,
                      "Players use different BIOS images (%s and %s), and not everyone has OpenBIOS. Use the same "
                      "BIOS dump.",
                      a, b);
    } else {
        std::snprintf(buf, n, "A player has no usable BIOS dump for this game (or an older build), and not "
                              "everyone has OpenBIOS.");
    }
}

int psx_transport_decide(int transport, int c1, int c2, int c3, int c4, int c5, int c6)
{
    // The tests run in order of precedence. With transport 1 and only c6 set the answer is 1;
    // setting c1 as well makes it 2, and c1 without c6 gives -1.
    if (c1)
        return (c6 && transport != 2) ? 2 : -1;
    if (c2 || transport == 2)
        return 0;
    if (c3 || c4)
        return c5 ? 0 : -1;
    return (c6 && transport == 1) ? 1 : 0;
}

int psx_ice_hub_map_seats(const int32_t *peer_ids, int by_id, int slot_count, int one_based, const int32_t *seats,
                          unsigned seat_count, int32_t *slots_out, int32_t *error_out)
{
    auto fail = [error_out](int32_t e) {
        if (error_out)
            *error_out = e;
        return -1;
    };
    // The limit of 32 slots matches the size of taken below.
    if (!seats || !slots_out || seat_count < 1 || seat_count > 8 || slot_count < 2 || slot_count > 32 ||
        (by_id && !peer_ids))
        return fail(1);
    if (error_out)
        *error_out = 0;
    bool taken[32] = {};
    for (unsigned i = 0; i < seat_count; ++i) {
        const int32_t value = seats[i];
        if (value < 0)
            return fail(2);
        for (unsigned k = 0; k < i; ++k)
            if (seats[k] == value)
                return fail(3);
        // 64 bits: the one-based step must not overflow at INT32_MAX.
        int64_t slot = -1;
        if (by_id) {
            for (int k = 1; k < slot_count; ++k)
                if (peer_ids[k] == value) {
                    slot = k;
                    break;
                }
            if (slot < 0)
                return fail(2);
        } else {
            // With one_based set, seats 0, 1, 2 become slots 1, 2, 3. Otherwise the seat number is
            // the slot itself, and 0 is refused because that slot is the host's.
            slot = (int64_t)value + (one_based ? 1 : 0);
            if ((!one_based && value == 0) || slot >= slot_count)
                return fail(2);
        }
        if (taken[slot])
            return fail(3);
        taken[slot] = true;
        slots_out[i] = (int32_t)slot;
    }
    // Every slot but the host's must have been filled. On any failure slots_out may already be
    // partly written.
    for (int s = 1; s < slot_count; ++s)
        if (!taken[s])
            return fail(4);
    return 0;
}

const char *psx_ice_hub_map_error_text(unsigned error)
{
    switch (error) {
    case 0:
        return "ok";
    case 1:
        return "bad arguments";
    case 2:
        return "a connected seat holds no session slot";
    case 3:
        return "two connections for one seat";
    case 4:
        return "a session slot has no connection";
    default:
        return "unknown";
    }
}
