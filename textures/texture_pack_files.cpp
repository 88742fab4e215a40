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

namespace {

// The next unit of a name's bytes in UTF-16 order, read without converting
// the name (a conversion throws on a name that is not UTF-8): a valid UTF-8
// sequence gives its character's UTF-16 code units (high unit first), any
// other byte a rank of its own above every character.
uint64_t next_utf16_rank(const std::string& s, size_t* i) {
    const unsigned char c = (unsigned char)s[*i];
    if (c < 0x80) {
        ++*i;
        return uint64_t(c) << 16;
    }
    int more = 0;
    uint32_t cp = 0, least = 0;
    if ((c & 0xE0) == 0xC0) {
        more = 1, cp = c & 0x1F, least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        more = 2, cp = c & 0x0F, least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        more = 3, cp = c & 0x07, least = 0x10000;
    }
    bool ok = more > 0 && s.size() - *i > size_t(more);
    for (int k = 1; ok && k <= more; ++k) {
        const unsigned char b = (unsigned char)s[*i + k];
        ok = (b & 0xC0) == 0x80;
        cp = cp << 6 | (b & 0x3F);
    }
    if (!ok || cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++*i;
        return (uint64_t(1) << 40) + c;
    }
    *i += size_t(more) + 1;
    if (cp < 0x10000) return uint64_t(cp) << 16;
    const uint32_t v = cp - 0x10000;
    return uint64_t(0xD800 + (v >> 10)) << 16 | (0xDC00 + (v & 0x3FF));
}

int compare_utf16_order(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const uint64_t ra = next_utf16_rank(a, &i), rb = next_utf16_rank(b, &j);
        if (ra != rb) return ra < rb ? -1 : 1;
    }
    return i < a.size() ? 1 : (j < b.size() ? -1 : 0);
}

}  // namespace

bool texture_pack_path_less(const fs::path& a, const fs::path& b) {
    auto ia = a.begin(), ib = b.begin();
    for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
        const int c = compare_utf16_order(ia->native(), ib->native());
        if (c != 0) return c < 0;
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
