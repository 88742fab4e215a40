// Path routines of the shard cache.
#include "overlay/overlay_path_canon.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr size_t kMaxCanonical = 1023;

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

}  // namespace

int cache_path_equal(const char *a, const char *b) { return a && b && std::strcmp(a, b) == 0; }

int path_component_eq(const char *path, const char *name)
{
    const size_t n = std::strlen(name);
    const char *p = path;
    while (*p) {
        while (*p == '/')
            ++p;
        const char *b = p;
        while (*p && *p != '/')
            ++p;
        // The scan already stopped on a slash or the terminator, so skipping a component of
        // another length still advances.
        if (size_t(p - b) != n)
            continue;
        size_t i = 0;
        while (i < n && lower(b[i]) == lower(name[i]))
            ++i;
        if (i == n)
            return 1;
    }
    return 0;
}

int overlay_path_canonicalize_handle(int fd, char *dst, size_t size)
{
    if (fd < 0 || !dst)
        return 0;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char buf[kMaxCanonical + 2];
    // readlink neither terminates its result nor reports truncation. The buffer holds 1025 bytes,
    // so an overlong path shows up as a count of 1024 or more and is refused, not cut. Targets
    // such as "pipe:[5]" fail the leading slash test.
    const ssize_t n = ::readlink(link, buf, sizeof buf);
    if (n < 1 || size_t(n) > kMaxCanonical || buf[0] != '/')
        return 0;
    if (size_t(n) + 1 > size)
        return 0;
    std::memcpy(dst, buf, size_t(n));
    dst[n] = 0;
    return 1;
}

int overlay_path_canonicalize(const char *path, char *dst, size_t size)
{
    if (!path || !*path)
        return 0;
    // O_PATH needs no read permission on the file itself and also opens folders; links are
    // followed, so the descriptor names the final target.
    const int fd = ::open(path, O_PATH | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const int ok = overlay_path_canonicalize_handle(fd, dst, size);
    ::close(fd);
    return ok;
}

int overlay_path_under_root(const char *path, const char *root)
{
    size_t n = std::strlen(root);
    while (n > 0 && root[n - 1] == '/')
        --n;
    // With root "/cache/", n drops to 6: "/cache/a" passes, while "/cache2/a" and "/cache" fail at
    // path[6]. A root of "/" leaves n at 0, which accepts every absolute path.
    return std::strncmp(path, root, n) == 0 && path[n] == '/';
}
