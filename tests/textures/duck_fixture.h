// Name-keyed texture packs laid out on disk by the tests, in a private
// temporary folder, and the helpers the pack tests share.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pack_dir.h"
#include "png_make.h"
#include "textures/duck_texture_pack.h"
#include "textures/duck_texture_pack_internal.h"

namespace fs = std::filesystem;

namespace duck_test {

inline std::string name_of(const DuckTextureKey& k) {
    char buf[192];
    EXPECT_EQ(duck_texture_format_name(&k, buf, sizeof buf), 1);
    return buf;
}

inline DuckTextureKey p4_key(uint64_t hash, uint64_t palette_hash = 0x1111) {
    DuckTextureKey k{};
    k.hash = hash;
    k.palette_hash = palette_hash;
    k.source_width = 16;
    k.source_height = 16;
    k.w = 64;
    k.h = 16;
    k.palette_max = 15;
    return k;
}

// A direct-colour key of either kind.
inline DuckTextureKey c16_key(uint8_t kind, uint64_t hash, uint16_t sw, uint16_t sh, uint16_t x, uint16_t y,
                              uint16_t w, uint16_t h, uint8_t st = 0) {
    DuckTextureKey k{};
    k.kind = kind;
    k.format = 2;
    k.hash = hash;
    k.source_width = sw;
    k.source_height = sh;
    k.x = x;
    k.y = y;
    k.w = w;
    k.h = h;
    k.semi_transparent = st;
    return k;
}

inline std::string run_output(const std::string& cmd, int* status = nullptr) {
    FILE* pipe = popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    while (pipe && std::fgets(buf, sizeof buf, pipe)) out += buf;
    const int st = pipe ? pclose(pipe) : -1;
    if (status) *status = st;
    return out;
}

// XXH3-64 of a file as xxhsum -H3 prints it, in upper case.
inline std::string xxhsum_h3(const fs::path& file) {
    std::string out = run_output("xxhsum -H3 '" + file.string() + "'");
    const size_t eq = out.rfind(" = ");
    out = eq == std::string::npos ? out : out.substr(eq + 3, 16);
    for (char& c : out) c = (char)std::toupper((unsigned char)c);
    return out;
}

// Notes split at "; ", sorted: the walk order of a directory is the file
// system's, so tests compare the notes as a multiset.
inline std::vector<std::string> split_notes(const std::string& notes) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (!notes.empty()) {
        const size_t sep = notes.find("; ", pos);
        out.push_back(notes.substr(pos, sep == std::string::npos ? std::string::npos : sep - pos));
        if (sep == std::string::npos) break;
        pos = sep + 2;
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Runs the worker until every queued dump is written.
inline int flush(DuckTexturePack* pack, std::string* msg = nullptr) {
    char buf[256] = "";
    const int r = duck_texture_pack_flush_dumps(pack, buf, sizeof buf);
    if (msg) *msg = buf;
    return r;
}

}  // namespace duck_test

class DuckPackDir : public TexturePackDir {
protected:
    void TearDown() override {
        for (DuckTexturePack* p : opened) duck_texture_pack_destroy(p);
        TexturePackDir::TearDown();
    }
    DuckTexturePack* open(const fs::path& root) {
        DuckTexturePack* pack = nullptr;
        char err[256] = "";
        EXPECT_EQ(duck_texture_pack_create(root.string().c_str(), &pack, err, sizeof err), 1) << err;
        if (pack) opened.push_back(pack);
        return pack;
    }
    std::string refusal(const char* root) {
        DuckTexturePack* pack = (DuckTexturePack*)1;
        char err[256] = "";
        EXPECT_EQ(duck_texture_pack_create(root, &pack, err, sizeof err), 0);
        EXPECT_EQ(pack, nullptr);
        return err;
    }
    static int flush(DuckTexturePack* pack, std::string* msg = nullptr) { return duck_test::flush(pack, msg); }

    std::vector<DuckTexturePack*> opened;
};
