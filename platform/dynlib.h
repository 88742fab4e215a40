// Dynamic libraries (overlay shards, BIOS modules).
#pragma once

#include <string>

// File-name suffix of a dynamic library on this host.
#define PLATFORM_LIBRARY_SUFFIX ".so"
// Tag naming this host's binary format in cache paths and ABI markers.
#define PLATFORM_TAG "linux-x64"

struct PlatformLibrary;

// Loads the library at `path` with every symbol resolved at once and kept
// private to it. A path without '/' is searched by the system's rules.
// Returns null on failure; `error` then gets the loader's reason.
// `code` gets the system error number of a failure (0 when none is known).
PlatformLibrary *platform_library_open(const char *path, std::string *error = nullptr, int *code = nullptr);

// Loads the library open on descriptor `fd` (through /proc/self/fd), so the
// file loaded is the file the caller checked; the descriptor stays the
// caller's.
PlatformLibrary *platform_library_open_fd(int fd, std::string *error = nullptr, int *code = nullptr);

// Address of an exported symbol, or null when the library has none by
// that name.
void *platform_library_symbol(PlatformLibrary *library, const char *name);

// Typed form: platform_library_function<int (*)(int)>(lib, "name").
template <typename Fn>
Fn platform_library_function(PlatformLibrary *library, const char *name) {
    return reinterpret_cast<Fn>(platform_library_symbol(library, name));
}

// Walks the library's dynamic symbol table (sized by its GNU or SysV hash
// section) and calls `fn` for each defined, exported function or object.
// Returns the number of symbols passed to `fn`, or -1 when the library has
// no symbol table this walk can size.
int platform_library_exports(PlatformLibrary *library, void (*fn)(const char *name, void *address, void *user),
                             void *user);

// Unloads the library. Null is ignored.
void platform_library_close(PlatformLibrary *library);
