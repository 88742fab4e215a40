// Runs a fuzz target over every file of the folders (or files) given, once
// each: the corpus as a regression test in the ordinary test build.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv)
{
    namespace fs = std::filesystem;
    size_t runs = 0;
    for (int i = 1; i < argc; ++i) {
        std::vector<fs::path> files;
        if (fs::is_directory(argv[i])) {
            for (const auto &e : fs::directory_iterator(argv[i]))
                if (e.is_regular_file())
                    files.push_back(e.path());
        } else {
            files.push_back(argv[i]);
        }
        for (const fs::path &f : files) {
            std::ifstream in(f, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "cannot read %s\n", f.c_str());
                return 1;
            }
            const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // An empty input still comes with a valid pointer, as libFuzzer
            // hands it over.
            static const uint8_t kNone = 0;
            LLVMFuzzerTestOneInput(data.empty() ? &kNone : data.data(), data.size());
            ++runs;
        }
    }
    std::printf("%zu inputs\n", runs);
    return runs ? 0 : 1;
}
