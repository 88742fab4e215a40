// Texture packs laid out on disk by the tests, in a private temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "png_make.h"
#include "textures/hd_texture_pack.h"

namespace fs = std::filesystem;

class PackDir : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "kv-hdpack-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        for (HdTexturePack* p : opened) hd_texture_pack_destroy(p);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // A small solid PNG, or the given bytes.
    void png(const fs::path& p, uint8_t shade = 0x40, uint32_t w = 2, uint32_t h = 2) {
        fs::create_directories(p.parent_path());
        std::vector<uint8_t> px((size_t)w * h * 4, shade);
        ASSERT_TRUE(png_make::write(p.string(), png_make::rgba(w, h, px)));
    }
    void text(const fs::path& p, const std::string& s) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << s;
    }
    HdTexturePack* open(const fs::path& root) {
        HdTexturePack* pack = nullptr;
        char err[256];
        EXPECT_EQ(hd_texture_pack_create(root.string().c_str(), &pack, err, sizeof err), 1) << err;
        if (pack) opened.push_back(pack);
        return pack;
    }
    std::string refusal(const char* root) {
        HdTexturePack* pack = (HdTexturePack*)1;
        char err[256];
        EXPECT_EQ(hd_texture_pack_create(root, &pack, err, sizeof err), 0);
        EXPECT_EQ(pack, nullptr);
        return err;
    }

    fs::path dir;
    std::vector<HdTexturePack*> opened;
};
