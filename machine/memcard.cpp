// Memory-card images and their files.
//
// Each card is a raw 131,072-byte image: 16 blocks of 8 KiB, block 0 the
// directory. Cards are written back through a temporary file that is
// renamed over the card, so that a crash or a full disk never leaves a torn
// card behind.
#include "machine/memcard.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/file.h"

namespace {

struct CardSlot {
    uint8_t image[MEMCARD_BYTES];
    char path[MEMCARD_PATH_MAX];
    int32_t present;
    int32_t dirty;
    int32_t warned;  // a failed write was reported; cleared by a good one
};

CardSlot s_cards[2];

bool slot_ok(int slot) { return slot == 0 || slot == 1; }

// Copies a path into a slot. Paths that do not fit are refused rather than
// truncated, so that a card never lands in an unintended file.
bool set_path(CardSlot &c, const char *path) {
    const size_t n = std::strlen(path);
    if (n >= sizeof(c.path)) {
        std::fprintf(stderr, "korvantel: WARNING: memory card path too long, card not used: %.80s...\n", path);
        c.path[0] = 0;
        return false;
    }
    std::memcpy(c.path, path, n + 1);
    return true;
}

bool default_path(CardSlot &c, const char *dir, int number) {
    // The folder as memcard_ensure_dir creates it: without trailing separators.
    std::string folder(dir);
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    char buf[MEMCARD_PATH_MAX + 32];
    std::snprintf(buf, sizeof(buf), "%s/card%d.mcd", folder.c_str(), number);
    return set_path(c, buf);
}

// The file a card's contents go to: the card file itself, or for a card
// that is a symbolic link (a card kept on another drive) the file the link
// leads to, so that the link stays and the linked card is updated.
bool write_target(const char *path, std::string &target, std::string &err) {
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) {
        target = path;
        return true;
    }
    char *real = realpath(path, nullptr);
    if (!real) {
        err = std::string("'") + path + "' links to a file that cannot be reached: " + std::strerror(errno);
        return false;
    }
    target = real;
    std::free(real);
    return true;
}

// Writes a card file through a temporary of its own and a rename. Bytes a
// longer file holds past the card image are copied over unchanged.
bool write_card_file(const std::string &target, const uint8_t *image, std::string &err) {
    struct stat st;
    const bool exists = stat(target.c_str(), &st) == 0;
    if (!exists || !S_ISREG(st.st_mode) || st.st_size <= static_cast<off_t>(MEMCARD_BYTES))
        return platform_write_file_atomic(target, image, MEMCARD_BYTES, &err);

    const int in = open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) {
        err = "cannot read '" + target + "': " + std::strerror(errno);
        return false;
    }
    std::filesystem::path temp_path;
    const int out = platform_create_temp(std::filesystem::path(target), st.st_mode & 07777, &temp_path);
    const std::string temp = temp_path.string();
    if (out < 0) {
        err = "cannot create a temporary for '" + target + "': " + std::strerror(errno);
        close(in);
        return false;
    }
    fchmod(out, st.st_mode & 07777);
    auto put = [&](const uint8_t *p, size_t n) {
        while (n > 0) {
            const ssize_t w = write(out, p, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            p += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    };
    bool ok = put(image, MEMCARD_BYTES);
    static uint8_t chunk[65536];
    off_t at = MEMCARD_BYTES;
    while (ok) {
        const ssize_t r = pread(in, chunk, sizeof(chunk), at);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) ok = false;
        if (r <= 0) break;
        ok = put(chunk, static_cast<size_t>(r));
        at += r;
    }
    const int write_err = errno;
    close(in);
    if (close(out) != 0) ok = false;
    if (!ok) {
        unlink(temp.c_str());
        err = "cannot write '" + temp + "': " + std::strerror(write_err ? write_err : EIO);
        return false;
    }
    return platform_commit_file(temp, target, &err);
}

// Writes the slot's image to its file; clears dirty only on success. A
// card file made read-only is left as it is: the card stays dirty.
bool write_back(int slot) {
    CardSlot &c = s_cards[slot];
    std::string err, target;
    bool ok = write_target(c.path, target, err);
    struct stat st;
    if (ok && stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ((st.st_mode & 0222) == 0 || access(target.c_str(), W_OK) != 0)) {
        err = "'" + target + "' is read-only";
        ok = false;
    }
    if (ok && write_card_file(target, c.image, err)) {
        c.dirty = 0;
        c.warned = 0;
        return true;
    }
    if (!c.warned) {
        std::fprintf(stderr, "korvantel: WARNING: memory card %d not saved (will retry): %s\n", slot + 1, err.c_str());
        c.warned = 1;
    }
    return false;
}

// Reads up to a whole image from path into dst. Returns the byte count, or
// -1 when the file cannot be opened (errno kept for the caller). Only a
// regular file is read: a folder gives EISDIR, a FIFO or device EINVAL (the
// open does not wait for a FIFO's writer).
long read_image(const char *path, uint8_t *dst) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    const bool stat_ok = fstat(fd, &st) == 0;
    if (!stat_ok || !S_ISREG(st.st_mode)) {
        const int err = !stat_ok ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        close(fd);
        errno = err;
        return -1;
    }
    size_t n = 0;
    while (n < MEMCARD_BYTES) {
        const ssize_t r = read(fd, dst + n, MEMCARD_BYTES - n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        n += static_cast<size_t>(r);
    }
    close(fd);
    return static_cast<long>(n);
}

// Loads a bound slot. Only a file that does not exist is created as a
// blank card; any other failure leaves the file alone and the card absent.
void load_slot(int slot) {
    CardSlot &c = s_cards[slot];
    errno = 0;
    const long n = read_image(c.path, c.image);
    if (n >= 0) {
        c.present = n == static_cast<long>(MEMCARD_BYTES);
        if (!c.present)
            std::fprintf(stderr, "korvantel: WARNING: memory card %d '%s' is unreadable or short (%ld bytes); card absent\n",
                         slot + 1, c.path, n);
        return;
    }
    int open_err = errno;
    struct stat link;
    if (open_err == ENOENT && lstat(c.path, &link) == 0) open_err = ENOLINK;  // a link to nothing
    if (open_err == ENOLINK) {
        std::fprintf(stderr, "korvantel: WARNING: memory card %d '%s' links to a missing file; card absent\n",
                     slot + 1, c.path);
        return;
    }
    if (open_err == EINVAL) {
        std::fprintf(stderr, "korvantel: WARNING: memory card %d '%s' is not a regular file; card absent\n", slot + 1,
                     c.path);
        return;
    }
    if (open_err != ENOENT) {
        std::fprintf(stderr, "korvantel: WARNING: memory card %d '%s' cannot be opened (%s); card absent\n", slot + 1,
                     c.path, std::strerror(open_err));
        return;
    }
    memcard_format(c.image);
    std::string err;
    if (platform_write_file_atomic(c.path, c.image, MEMCARD_BYTES, &err)) {
        c.present = 1;
    } else {
        std::fprintf(stderr, "korvantel: WARNING: memory card %d not created: %s\n", slot + 1, err.c_str());
    }
}

uint8_t xor_127(const uint8_t *p) {
    uint8_t x = 0;
    for (int i = 0; i < 127; ++i) x ^= p[i];
    return x;
}

}  // namespace

void memcard_format(uint8_t *buf) {
    if (!buf) return;
    std::memset(buf, 0, 64 * MEMCARD_SECTOR_BYTES);
    std::memset(buf + 64 * MEMCARD_SECTOR_BYTES, 0xFF, MEMCARD_BYTES - 64 * MEMCARD_SECTOR_BYTES);
    // Header frame.
    buf[0] = 'M';
    buf[1] = 'C';
    buf[127] = xor_127(buf);
    // Directory frames: all free, no next block.
    for (int n = 1; n <= 15; ++n) {
        uint8_t *f = buf + n * MEMCARD_SECTOR_BYTES;
        f[0] = 0xA0;
        f[8] = 0xFF;
        f[9] = 0xFF;
        f[127] = xor_127(f);
    }
    // Broken-sector list: 20 unused entries.
    for (int n = 16; n < 36; ++n) {
        uint8_t *f = buf + n * MEMCARD_SECTOR_BYTES;
        std::memset(f, 0xFF, 4);
        f[8] = 0xFF;
        f[9] = 0xFF;
        f[127] = xor_127(f);
    }
    // Sector 63 repeats the header frame.
    std::memcpy(buf + 63 * MEMCARD_SECTOR_BYTES, buf, MEMCARD_SECTOR_BYTES);
}

bool memcard_dir_fits(const char *dir) {
    if (!dir) return false;
    size_t len = std::strlen(dir);
    while (len > 1 && (dir[len - 1] == '/' || dir[len - 1] == '\\')) --len;
    return len + std::strlen("/card1.mcd") < static_cast<size_t>(MEMCARD_PATH_MAX);
}

void memcard_ensure_dir(const char *path) {
    if (!path || !*path) return;
    char buf[MEMCARD_PATH_MAX];
    // A name that does not fit is not created cut short.
    if (std::strlen(path) >= sizeof(buf)) return;
    std::snprintf(buf, sizeof(buf), "%s", path);
    size_t len = std::strlen(buf);
    while (len > 1 && (buf[len - 1] == '/' || buf[len - 1] == '\\')) buf[--len] = 0;
    size_t start = 1;
    if (len >= 2 && buf[1] == ':') start = 3;  // drive letter: "C:\" is not created
    for (size_t i = start; i < len; ++i) {
        if (buf[i] == '/' || buf[i] == '\\') {
            buf[i] = 0;
            mkdir(buf, 0777);
            buf[i] = '/';
        }
    }
    mkdir(buf, 0777);
}

int memcard_init_slots(const char *dir, const MemcardSlotInit *slots) {
    std::memset(s_cards, 0, sizeof(s_cards));
    if (dir && *dir && memcard_dir_fits(dir)) memcard_ensure_dir(dir);
    for (int slot = 0; slot < 2; ++slot) {
        CardSlot &c = s_cards[slot];
        c.present = 0;
        c.dirty = 0;
        if (slots && !slots[slot].enabled) continue;
        const char *explicit_path = slots ? slots[slot].path : nullptr;
        bool bound = false;
        if (explicit_path && *explicit_path)
            bound = set_path(c, explicit_path);
        else if (dir)
            bound = default_path(c, dir, slot + 1);
        if (bound) load_slot(slot);
    }
    return 0;
}

int memcard_init(const char *dir) { return memcard_init_slots(dir, nullptr); }

int memcard_is_present(int slot) { return slot_ok(slot) ? s_cards[slot].present : 0; }
int memcard_is_dirty(int slot) { return slot_ok(slot) ? s_cards[slot].dirty : 0; }

int memcard_read_sector(int slot, uint32_t sector, uint8_t *out) {
    if (!slot_ok(slot) || !s_cards[slot].present || sector >= MEMCARD_SECTORS || !out) return -1;
    std::memcpy(out, s_cards[slot].image + sector * MEMCARD_SECTOR_BYTES, MEMCARD_SECTOR_BYTES);
    return 0;
}

int memcard_write_sector(int slot, uint32_t sector, const uint8_t *in) {
    if (!slot_ok(slot) || !s_cards[slot].present || sector >= MEMCARD_SECTORS || !in) return -1;
    std::memcpy(s_cards[slot].image + sector * MEMCARD_SECTOR_BYTES, in, MEMCARD_SECTOR_BYTES);
    s_cards[slot].dirty = 1;
    return 0;
}

void memcard_flush(int slot) {
    if (!slot_ok(slot)) return;
    CardSlot &c = s_cards[slot];
    if (!c.dirty || !c.path[0]) return;
    write_back(slot);
}

int memcard_flush_all() {
    memcard_flush(0);
    memcard_flush(1);
    return 0;
}

int memcard_format_file(const char *path) {
    if (!path || !*path) return -1;
    static uint8_t blank[MEMCARD_BYTES];
    memcard_format(blank);
    std::string err, target;
    if (!write_target(path, target, err) || !platform_write_file_atomic(target, blank, MEMCARD_BYTES, &err)) {
        std::fprintf(stderr, "korvantel: WARNING: %s\n", err.c_str());
        return -1;
    }
    return 0;
}

int memcard_summary_path(const char *path, MemcardSummary *summary) {
    if (!summary) return -1;
    std::memset(summary, 0, sizeof(*summary));
    summary->block_count = 15;
    if (!path || !*path) return 0;
    static uint8_t buf[MEMCARD_BYTES];
    const long n = read_image(path, buf);
    if (n < 0) return 0;
    summary->present = 1;
    summary->bytes_read = static_cast<uint64_t>(n);
    if (n == static_cast<long>(MEMCARD_BYTES) && buf[0] == 'M' && buf[1] == 'C') {
        summary->valid = 1;
        for (int e = 1; e <= 15; ++e) {
            if ((buf[e * MEMCARD_SECTOR_BYTES] & 0xF0) == 0x50) {
                summary->used[e - 1] = 1;
                ++summary->used_blocks;
            }
        }
    }
    struct stat st;
    if (stat(path, &st) == 0 && st.st_mtime > 0) summary->mtime = static_cast<uint64_t>(st.st_mtime);
    return 0;
}

int memcard_debug_info(int slot, const char **path, uint8_t *first2, int *present, int *dirty) {
    if (!slot_ok(slot)) return -1;
    const CardSlot &c = s_cards[slot];
    if (path) *path = c.path;
    if (first2) {
        first2[0] = c.image[0];
        first2[1] = c.image[1];
    }
    if (present) *present = c.present;
    if (dirty) *dirty = c.dirty;
    return 0;
}

uint32_t memcard_debug_read_buffer(int slot, uint32_t offset, uint32_t len, uint8_t *dst) {
    if (!slot_ok(slot) || !s_cards[slot].present || !dst || len == 0 || offset >= MEMCARD_BYTES) return 0;
    if (len > MEMCARD_BYTES - offset) len = MEMCARD_BYTES - offset;
    std::memcpy(dst, s_cards[slot].image + offset, len);
    return len;
}

int memcard_export_raw(int slot, uint8_t *dst) {
    if (!slot_ok(slot) || !s_cards[slot].present || !dst) return -1;
    std::memcpy(dst, s_cards[slot].image, MEMCARD_BYTES);
    return 0;
}

int memcard_import_raw(int slot, const uint8_t *src) {
    if (!slot_ok(slot) || !src || !s_cards[slot].path[0]) return -1;
    CardSlot &c = s_cards[slot];
    std::memcpy(c.image, src, MEMCARD_BYTES);
    c.present = 1;
    c.dirty = 1;
    return write_back(slot) ? 0 : -1;
}

int memcard_rebind_dir(const char *dir) {
    if (!dir || !*dir || !memcard_dir_fits(dir)) return -1;
    memcard_ensure_dir(dir);
    for (int slot = 0; slot < 2; ++slot) {
        CardSlot &c = s_cards[slot];
        if (!c.present && !c.path[0]) continue;
        if (!default_path(c, dir, slot + 1)) continue;
        c.dirty = 1;
        write_back(slot);
    }
    return 0;
}

int memcard_rebind_paths(const char *path1, const char *path2) {
    if (path1 && *path1) set_path(s_cards[0], path1);
    if (path2 && *path2) set_path(s_cards[1], path2);
    return 0;
}

int memcard_rebind_path(int slot, const char *path) {
    if (!slot_ok(slot)) return -1;
    CardSlot &c = s_cards[slot];
    if (!path || !*path) {
        c.path[0] = 0;
        c.present = 0;
        c.dirty = 0;
        return 0;
    }
    if (!set_path(c, path)) return -1;
    const char *a = std::strrchr(c.path, '/');
    const char *b = std::strrchr(c.path, '\\');
    const char *sep = (a && b) ? (a > b ? a : b) : (a ? a : b);
    if (sep && sep - c.path > 1) {
        std::string folder(c.path, static_cast<size_t>(sep - c.path));
        memcard_ensure_dir(folder.c_str());
    }
    return 0;
}

int memcard_reload_bound() {
    for (int slot = 0; slot < 2; ++slot) {
        CardSlot &c = s_cards[slot];
        const long n = c.path[0] ? read_image(c.path, c.image) : -1;
        c.present = n == static_cast<long>(MEMCARD_BYTES);
        c.dirty = 0;
    }
    return 0;
}
