#include "platform/dynlib.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>

PlatformLibrary *platform_library_open(const char *path, std::string *error, int *code) {
    if (code) *code = 0;
    if (!path || !path[0]) {
        if (error) *error = "no library named";
        if (code) *code = ENOENT;
        return nullptr;
    }
    errno = 0;
    void *h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const int err = errno;
        const char *why = dlerror();
        if (error) *error = why ? why : "cannot load library";
        if (code) *code = err;
        return nullptr;
    }
    return static_cast<PlatformLibrary *>(h);
}

namespace {

// 1 when a loaded library answers to `name` itself (not merely to the file
// the name points at now).
bool name_held(const char *name) {
    void *h = dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (!h) return false;
    link_map *map = nullptr;
    const bool same = dlinfo(h, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name &&
                      std::strcmp(map->l_name, name) == 0;
    dlclose(h);
    return same;
}

}  // namespace

PlatformLibrary *platform_library_open_fd(int fd, std::string *error, int *code) {
    if (fd < 0) {
        if (error) *error = "no open file";
        if (code) *code = EBADF;
        return nullptr;
    }
    // The dynamic loader knows a library by the name it was opened under
    // and hands that library out again for the same name, while
    // /proc/self/fd/N names whatever descriptor N holds now: a library
    // opened through a number an earlier one was opened through would get
    // the earlier library. Such a number is skipped for a duplicate of fd
    // at a higher free one.
    char path[40];
    int use = fd, dup_fd = -1;
    for (int tries = 0;; ++tries) {
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", use);
        if (!name_held(path)) break;
        int err = EMFILE;
        const int next = tries < 256 ? ::fcntl(fd, F_DUPFD_CLOEXEC, use + 1) : -1;
        if (next < 0 && tries < 256) err = errno;
        if (next < 0) {
            if (dup_fd >= 0) ::close(dup_fd);
            if (error) *error = "no free descriptor name for the library";
            if (code) *code = err;
            return nullptr;
        }
        if (dup_fd >= 0) ::close(dup_fd);
        dup_fd = use = next;
    }
    PlatformLibrary *lib = platform_library_open(path, error, code);
    if (dup_fd >= 0) ::close(dup_fd);
    return lib;
}

void *platform_library_symbol(PlatformLibrary *library, const char *name) {
    if (!library || !name) return nullptr;
    dlerror();
    return dlsym(library, name);
}

namespace {

// The dynamic loader rewrites the address entries of a library's dynamic
// section to absolute addresses on some hosts and not on others; a value
// below the load base is still relative.
const void *dyn_ptr(const link_map *map, ElfW(Addr) value) {
    const ElfW(Addr) base = map->l_addr;
    return reinterpret_cast<const void *>(value < base ? value + base : value);
}

// Number of symbols in a GNU hash table: one past the last chain's end.
uint32_t gnu_hash_symbols(const uint32_t *table) {
    const uint32_t nbuckets = table[0], symoffset = table[1], bloom_size = table[2];
    const uint32_t *buckets = table + 4 + bloom_size * (sizeof(ElfW(Addr)) / 4);
    const uint32_t *chain = buckets + nbuckets;
    uint32_t last = 0;
    for (uint32_t b = 0; b < nbuckets; ++b)
        if (buckets[b] > last) last = buckets[b];
    if (last < symoffset) return symoffset;
    while (!(chain[last - symoffset] & 1u)) ++last;
    return last + 1;
}

}  // namespace

int platform_library_exports(PlatformLibrary *library, void (*fn)(const char *name, void *address, void *user),
                             void *user) {
    if (!library || !fn) return -1;
    link_map *map = nullptr;
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_ld) return -1;
    const ElfW(Sym) *symtab = nullptr;
    const char *strtab = nullptr;
    const uint32_t *gnu_hash = nullptr, *sysv_hash = nullptr;
    for (const ElfW(Dyn) *d = map->l_ld; d->d_tag != DT_NULL; ++d) {
        switch (d->d_tag) {
        case DT_SYMTAB: symtab = static_cast<const ElfW(Sym) *>(dyn_ptr(map, d->d_un.d_ptr)); break;
        case DT_STRTAB: strtab = static_cast<const char *>(dyn_ptr(map, d->d_un.d_ptr)); break;
        case DT_GNU_HASH: gnu_hash = static_cast<const uint32_t *>(dyn_ptr(map, d->d_un.d_ptr)); break;
        case DT_HASH: sysv_hash = static_cast<const uint32_t *>(dyn_ptr(map, d->d_un.d_ptr)); break;
        default: break;
        }
    }
    if (!symtab || !strtab || (!gnu_hash && !sysv_hash)) return -1;
    const uint32_t nsyms = gnu_hash ? gnu_hash_symbols(gnu_hash) : sysv_hash[1];
    int n = 0;
    for (uint32_t i = 1; i < nsyms; ++i) {
        const ElfW(Sym) &s = symtab[i];
        const unsigned type = ELF64_ST_TYPE(s.st_info), bind = ELF64_ST_BIND(s.st_info);
        if (s.st_shndx == SHN_UNDEF || (type != STT_FUNC && type != STT_OBJECT) ||
            (bind != STB_GLOBAL && bind != STB_WEAK) || ELF64_ST_VISIBILITY(s.st_other) != STV_DEFAULT)
            continue;
        fn(strtab + s.st_name, reinterpret_cast<void *>(map->l_addr + s.st_value), user);
        ++n;
    }
    return n;
}

void platform_library_close(PlatformLibrary *library) {
    if (library) dlclose(library);
}
