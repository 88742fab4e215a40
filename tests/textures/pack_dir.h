// A private temporary folder for a texture-pack test, with writers of
// small PNG and text files in it; removed after the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "png_make.h"

class TexturePackDir : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kv-texpack-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // A small solid RGBA PNG.
    void png(const std::filesystem::path& p, uint8_t shade = 0x40, uint32_t w = 2, uint32_t h = 2) {
        std::filesystem::create_directories(p.parent_path());
        std::vector<uint8_t> px((size_t)w * h * 4, shade);
        ASSERT_TRUE(png_make::write(p.string(), png_make::rgba(w, h, px)));
    }
    void text(const std::filesystem::path& p, const std::string& s) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << s;
    }

    std::filesystem::path dir;
};
