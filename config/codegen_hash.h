// A 32-bit digest of every game.toml setting that changes generated code
// (instruction patches, hooked functions, widescreen rewrite sites). The
// overlay code cache stores it so that code built under other settings is
// never reused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/game_config.h"

namespace KorvantelV4 {

// FNV-1a (32-bit) over tags, little-endian words and flags.
class ConfigHash {
public:
    void bytes(const void *data, size_t size);
    void tag(const std::string &s);  // the text and a zero byte
    void word(uint32_t v);
    void flag(bool b) { word(b ? 1u : 0u); }
    // A category of plain values: sorted, repeats removed, count first.
    void words(const std::string &name, std::vector<uint32_t> values);
    uint32_t value() const { return h_; }

private:
    uint32_t h_ = 0x811C9DC5u;
};

uint32_t overlay_codegen_config_hash(const GameConfig &config);

} // namespace KorvantelV4
