// Shard loader tests: the interpreter's machine (real bus, no BIOS) with the
// two assembled routines at 0x80100000, a shard cache tree in a temporary
// folder, shards built from shard_routines.c by gcc and tcc, and manifests
// whose CRCs Python's zlib computes.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "interp_fixture.h"
#include "machine/memory.h"
#include "overlay/overlay_cache.h"
#include "overlay/overlay_cache_index.h"
#include "overlay/overlay_loader.h"

namespace ovl_test {

namespace fs = std::filesystem;

constexpr uint32_t kBuild = 0x0badc0deu;
constexpr uint32_t kHash = 0x12345678u;
constexpr uint32_t kLeaf = 0x80100000u;
constexpr uint32_t kPick = 0x80100040u;
inline const std::string kDir = KV_OVERLAY_TEST_DIR;

inline std::vector<uint8_t> read_bytes(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// CRC-32 of bytes [off, off + len) of a file, by Python's zlib.
inline uint32_t zlib_crc(const std::string &path, uint32_t off, uint32_t len)
{
    const std::string cmd = std::string(KV_PYTHON) + " -c \"import zlib,sys; d=open(sys.argv[1],'rb').read(); print(zlib.crc32(d[" +
                            std::to_string(off) + ":" + std::to_string(off + len) + "]))\" " + path;
    FILE *p = popen(cmd.c_str(), "r");
    unsigned long v = 0;
    if (p) {
        if (std::fscanf(p, "%lu", &v) != 1)
            v = 0;
        pclose(p);
    }
    return uint32_t(v);
}

// 1 when Python's json module reads the text.
inline bool json_parses(const std::string &text)
{
    char tmpl[] = "/tmp/kv-ovljson-XXXXXX";
    const int fd = mkstemp(tmpl);
    if (fd < 0)
        return false;
    if (::write(fd, text.data(), text.size()) != ssize_t(text.size())) {
        ::close(fd);
        return false;
    }
    ::close(fd);
    const std::string cmd = std::string(KV_PYTHON) + " -c \"import json,sys; json.load(open(sys.argv[1]))\" " + tmpl;
    const int rc = std::system(cmd.c_str());
    ::unlink(tmpl);
    return rc == 0;
}

inline std::string hex8(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

class Loader : public interp_test::Interp {
protected:
    void SetUp() override
    {
        Interp::SetUp();
        overlay_loader_reset_for_test();  // no candidates, paths or counters from an earlier case
        setenv("PSX_OVERLAY_IMAGE_WARM", "0", 1);
        std::string t = (fs::temp_directory_path() / "kv-ovlload-XXXXXX").string();
        root = mkdtemp(t.data());
        code = read_bytes(kDir + "/routines.bin");
        ASSERT_EQ(code.size(), 0x80u);
        load(kLeaf, code);
        leaf_crc = zlib_crc(kDir + "/routines.bin", 0, 0x0C);
        pick_crc = zlib_crc(kDir + "/routines.bin", 0x40, 0x14);
        overlay_loader_set_build_id(kBuild);
    }
    void TearDown() override
    {
        overlay_loader_reset_for_test();
        std::error_code ec;
        fs::remove_all(root, ec);
        Interp::TearDown();
    }
    fs::path base(int tier = k_overlay_tier_gcc) const
    {
        return overlay_cache_base_dir(root.string(), "GAME", tier, kBuild, kHash);
    }
    // The manifest of both routines (their exact code), with extra lines.
    std::string routines_manifest(const std::string &head = "") const
    {
        return head + "F 80100000 " + hex8(leaf_crc) + "\nR 80100000 C\nF 80100040 " + hex8(pick_crc) +
               "\nR 80100040 14\n";
    }
    // Copies a built library into the cache as `name` with its manifest.
    fs::path add(const fs::path &dir, const std::string &name, const std::string &built,
                 const std::string &manifest) const
    {
        fs::create_directories(dir);
        fs::copy_file(kDir + "/" + built + ".so", dir / name, fs::copy_options::overwrite_existing);
        if (!manifest.empty())
            std::ofstream(overlay_cache_sibling((dir / name).string(), ".ranges")) << manifest;
        return dir / name;
    }
    void init() { overlay_loader_init(root.c_str(), "GAME", kHash); }
    // A data word of a loaded shard (shard_calls, shard_leaf_cycles, ...).
    static uint32_t *shard_word(const fs::path &lib, const char *name)
    {
        void *h = dlopen(lib.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!h)
            return nullptr;
        auto *w = static_cast<uint32_t *>(dlsym(h, name));
        dlclose(h);
        return w;
    }
    // Calls a routine through the dispatcher (interpreter or shard).
    uint32_t call(uint32_t entry, uint32_t a0)
    {
        ctx.gpr[4] = a0;
        ctx.gpr[2] = 0;
        ctx.gpr[31] = 0;
        run(entry);
        return ctx.gpr[2];
    }
    uint64_t native() const
    {
        uint64_t n = 0;
        overlay_loader_get_counters(nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr);
        return n;
    }
    std::string last() const { return overlay_loader_last_msg(); }

    fs::path root;
    std::vector<uint8_t> code;
    uint32_t leaf_crc = 0, pick_crc = 0;
};

}  // namespace ovl_test
