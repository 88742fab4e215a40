// Two pure helpers of the netplay layer that an engine would use (this
// build has none, so nothing calls them): which BIOS every player of a
// match runs, and how lobby seats map onto session slots and which
// connection transport to use.
#pragma once

#include <cstddef>
#include <cstdint>

// One player's BIOS situation.
struct NetplayBiosPlayer {
    uint32_t present;        // 0 = empty seat
    uint32_t has_openbios;   // 0/1
    uint32_t has_retail;     // 0/1: holds a retail dump
    uint32_t openbios_vote;  // 0/1
    uint32_t retail_crc;     // CRC-32 of the player's retail image, 0 = none
    uint32_t retail_veto;    // 0/1
};

enum : uint32_t {
    NETPLAY_BIOS_OPENBIOS = 0,  // everyone runs OpenBIOS
    NETPLAY_BIOS_RETAIL = 1,    // everyone runs the retail image with crc
    NETPLAY_BIOS_REFUSED = 2,
};

struct NetplayBiosSettlement {
    uint32_t kind;
    uint32_t crc;    // the chosen retail image (kind 1), else 0
    int32_t first;   // players involved in a refusal, -1 when not applicable
    int32_t second;
};

NetplayBiosSettlement netplay_bios_settle(const NetplayBiosPlayer *players, int count);

// "openbios" (0), "scph1001" (1), else "".
const char *netplay_bios_token(int kind);

// A non-zero CRC as eight lower-case hex digits; zero empties buf.
void netplay_bios_format_crc(uint32_t crc, char *buf, size_t n);

// Eight hex digits between optional leading blanks and trailing blanks or
// line ends; anything else gives 0.
uint32_t netplay_bios_parse_crc(const char *text);

// The model name of an accepted retail image's CRC, else "BIOS %08x".
void netplay_bios_describe_crc(uint32_t crc, char *buf, size_t n);

// The message for a refused settlement (kind 2); empty otherwise.
void netplay_bios_describe_refusal(const NetplayBiosSettlement *s, const NetplayBiosPlayer *players, int count,
                                   char *buf, size_t n);

// The connection transport for a match (-1: none possible).
int psx_transport_decide(int transport, int c1, int c2, int c3, int c4, int c5, int c6);

// Maps lobby seats onto session slots 1..slot_count-1 (slot 0 is the
// host's): 0 on success with slots_out[i] the slot of seats[i]; -1 with
// *error_out (when given) set to 1..4 (see psx_ice_hub_map_error_text).
int psx_ice_hub_map_seats(const int32_t *peer_ids, int by_id, int slot_count, int one_based, const int32_t *seats,
                          unsigned seat_count, int32_t *slots_out, int32_t *error_out);

const char *psx_ice_hub_map_error_text(unsigned error);
