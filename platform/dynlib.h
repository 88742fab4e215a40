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
PlatformLibrary *platform_library_open(const char *path, std::string *error = nullptr);

// Address of an exported symbol, or null when the library has none by
// that name.
void *platform_library_symbol(PlatformLibrary *library, const char *name);

// Typed form: platform_library_function<int (*)(int)>(lib, "name").
template <typename Fn>
Fn platform_library_function(PlatformLibrary *library, const char *name) {
    return reinterpret_cast<Fn>(platform_library_symbol(library, name));
}

// Unloads the library. Null is ignored.
void platform_library_close(PlatformLibrary *library);
