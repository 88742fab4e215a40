// Texture packs laid out on disk by the tests, in a private temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pack_dir.h"
#include "png_make.h"
#include "textures/hd_texture_pack.h"

namespace fs = std::filesystem;

// Opens texture packs for a test and keeps their handles until teardown, so tests use what open()
// returns without destroying it.
class PackDir : public TexturePackDir {
protected:
    void TearDown() override {
        // Packs are destroyed before the base class deletes the folder their files may lie in.
        for (HdTexturePack* p : opened) hd_texture_pack_destroy(p);
        TexturePackDir::TearDown();
    }
    HdTexturePack* open(const fs::path& root) {
        HdTexturePack* pack = nullptr;
        char err[256];
        EXPECT_EQ(hd_texture_pack_create(root.string().c_str(), &pack, err, sizeof err), 1) << err;
        // A failed EXPECT does not stop the test, so null can reach the caller but never the list.
        if (pack) opened.push_back(pack);
        return pack;
    }
    std::string refusal(const char* root) {
        // Starts non-null so the check below proves that the refused call itself cleared it.
        HdTexturePack* pack = (HdTexturePack*)1;
        char err[256];
        EXPECT_EQ(hd_texture_pack_create(root, &pack, err, sizeof err), 0);
        EXPECT_EQ(pack, nullptr);
        return err;
    }

    std::vector<HdTexturePack*> opened;
};
