#include "textures/texture_pack_files.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>

#include "platform/file.h"

namespace fs = std::filesystem;

fs::path texture_pack_path_of(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string texture_pack_utf8_of(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

bool texture_pack_path_less(const fs::path& a, const fs::path& b) {
    auto ia = a.begin(), ib = b.begin();
    for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
        const std::u16string ca = ia->u16string(), cb = ib->u16string();
        if (ca != cb) return ca < cb;
    }
    return ia == a.end() && ib != b.end();
}

std::string texture_pack_lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return s;
}

bool texture_pack_read_file(const std::string& utf8_path, std::vector<uint8_t>* out) {
    // Only a regular file is read (a FIFO would block the worker).
    out->clear();
    return platform_read_file(texture_pack_path_of(utf8_path), TEXTURE_PACK_MAX_FILE_BYTES, out) == 0 && !out->empty();
}

void texture_pack_lower_thread_priority() {
    const pid_t tid = (pid_t)syscall(SYS_gettid);
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, (id_t)tid);
    if (errno == 0) setpriority(PRIO_PROCESS, (id_t)tid, std::min(now + 1, 19));
}

void texture_pack_write_error(char* buf, size_t size, const char* msg) {
    if (buf && size) std::snprintf(buf, size, "%s", msg);
}
