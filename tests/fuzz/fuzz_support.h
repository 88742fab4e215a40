// Shared by the fuzz targets: a private scratch folder per process (the
// readers under test take file names), and writing an input into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzz {

// The scratch folder, created on first use below TMPDIR (or /tmp) and
// removed when the process ends normally.
inline const std::filesystem::path &scratch()
{
    struct Folder {
        std::filesystem::path path;
        Folder()
        {
            const char *tmp = std::getenv("TMPDIR");
            std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/kv_fuzz_XXXXXX";
            if (!mkdtemp(tmpl.data()))
                std::abort();
            path = tmpl;
        }
        ~Folder()
        {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static Folder folder;
    return folder.path;
}

// Writes size bytes to name in the scratch folder (replacing what was there)
// and returns the full path.
inline std::filesystem::path put(const std::string &name, const uint8_t *data, size_t size)
{
    const std::filesystem::path p = scratch() / name;
    std::error_code ec;
    std::filesystem::remove_all(p, ec);
    FILE *f = std::fopen(p.c_str(), "wb");
    if (!f)
        std::abort();
    if (size && std::fwrite(data, 1, size, f) != size)
        std::abort();
    std::fclose(f);
    return p;
}

// A check on the reader's promises (not a sanitizer report): stops the run
// so that the fuzzer keeps the input.
inline void require(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz: broken promise: %s\n", what);
        std::abort();
    }
}

} // namespace fuzz
