// A 512 KiB ROM image for tests that boot the memory map without a BIOS.
// Written once per test binary under the build folder; parallel test
// processes write to a private name and move it into place.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

// words(k) gives the k-th 32-bit word of the image (all zero by default).
template <typename Words>
inline std::string test_rom_path(const char *file_name, Words words)
{
    const std::string path = std::string(KV_BINARY_DIR) + "/" + file_name;
    std::vector<uint32_t> image(0x80000 / 4);
    for (uint32_t k = 0; k < image.size(); ++k)
        image[k] = words(k);
    const std::string tmp = path + "." + std::to_string(getpid()) + ".tmp";
    if (FILE *f = std::fopen(tmp.c_str(), "wb")) {
        std::fwrite(image.data(), 4, image.size(), f);
        std::fclose(f);
        std::rename(tmp.c_str(), path.c_str());
    }
    return path;
}

inline std::string test_blank_rom_path(const char *file_name)
{
    return test_rom_path(file_name, [](uint32_t) { return 0u; });
}
