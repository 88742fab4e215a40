#include "platform/dynlib.h"

#include <dlfcn.h>

PlatformLibrary *platform_library_open(const char *path, std::string *error) {
    if (!path || !path[0]) {
        if (error) *error = "no library named";
        return nullptr;
    }
    void *h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char *why = dlerror();
        if (error) *error = why ? why : "cannot load library";
        return nullptr;
    }
    return static_cast<PlatformLibrary *>(h);
}

void *platform_library_symbol(PlatformLibrary *library, const char *name) {
    if (!library || !name) return nullptr;
    dlerror();
    return dlsym(library, name);
}

void platform_library_close(PlatformLibrary *library) {
    if (library) dlclose(library);
}
