#include "platform/paths.h"

#include <climits>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

std::string platform_program_path() {
    // The link target may be longer than PATH_MAX on odd file systems; grow
    // the buffer until readlink no longer fills it.
    std::string buf(PATH_MAX, '\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return {};
        if (static_cast<size_t>(n) < buf.size()) {
            buf.resize(static_cast<size_t>(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
    return {};
}

std::string platform_program_dir() {
    std::string exe = platform_program_path();
    if (exe.empty()) return {};
    return fs::path(exe).parent_path().string();
}

namespace {

bool equal_nocase(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

fs::path platform_find_file_nocase(const fs::path &path) {
    std::string want = path.filename().string();
    if (want.empty() || want == "." || want == "..") return {};
    std::error_code ec;
    if (fs::exists(fs::symlink_status(path, ec))) return path;

    fs::path folder = path.parent_path();
    fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
    if (ec) return {};
    std::string best;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::string name = it->path().filename().string();
        if (equal_nocase(name, want) && (best.empty() || name < best)) best = name;
    }
    if (best.empty()) return {};
    return folder / best;
}

bool platform_is_plain_file_name(const std::string &name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    for (const unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F)
            return false;
    return true;
}
