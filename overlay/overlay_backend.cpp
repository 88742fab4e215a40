// Compile back-end selection.
#include "overlay/overlay_backend.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int s_active = 0;
char s_last_msg[256];

// The code of a wish name, or -1 when the name is none of them.
int wish_code(const char *name, bool allow_auto)
{
    if (!name)
        return -1;
    if (std::strcmp(name, "gcc") == 0)
        return k_overlay_backend_gcc;
    if (std::strcmp(name, "tcc") == 0)
        return k_overlay_backend_tcc;
    if (std::strcmp(name, "auto-no-gcc") == 0)
        return k_overlay_backend_auto_no_gcc;
    // Only the environment needs this name. A configured "auto" gives -1, which the caller turns
    // into auto anyway, but in the environment -1 means ignore, and "auto" must be able to replace
    // a configured "gcc".
    if (allow_auto && std::strcmp(name, "auto") == 0)
        return k_overlay_backend_auto;
    return -1;
}

}  // namespace

const char *overlay_backend_name(int code)
{
    switch (code) {
    case k_overlay_backend_gcc:
        return "gcc";
    case k_overlay_backend_tcc:
        return "tcc";
    case k_overlay_backend_auto_no_gcc:
        return "auto-no-gcc";
    default:
        return "auto";
    }
}

int overlay_backend_resolve(const char *backend, int gcc_toolchain)
{
    int want = wish_code(backend, false);
    if (want < 0)
        want = k_overlay_backend_auto;
    const char *env = std::getenv("PSX_OVERLAY_BACKEND");
    if (env && *env) {
        // An unknown value is ignored and the configured wish stands.
        const int e = wish_code(env, true);
        if (e >= 0)
            want = e;
    }
    int effective;
    // Only auto looks at gcc_toolchain. An explicit gcc wish stays gcc even when the flag is 0,
    // while auto with the flag at 0 gives tcc.
    if (want == k_overlay_backend_gcc)
        effective = k_overlay_backend_gcc;
    else if (want == k_overlay_backend_tcc || want == k_overlay_backend_auto_no_gcc)
        effective = k_overlay_backend_tcc;
    else
        effective = gcc_toolchain ? k_overlay_backend_gcc : k_overlay_backend_tcc;
    s_active = effective;
    // The buffer is static and rewritten by each resolution, so text from overlay_backend_last_msg
    // must be copied if it is to be kept.
    std::snprintf(s_last_msg, sizeof s_last_msg, "backend resolved: want=%s effective=%s (gcc_toolchain=%d)",
                  overlay_backend_name(want), overlay_backend_name(effective), gcc_toolchain);
    return effective;
}

int overlay_backend_active() { return s_active; }

const char *overlay_backend_last_msg() { return s_last_msg; }
