// Stand-ins for the lobby mod files until they are built: the labels are
// the engine's own text, and no local file is missing.
#include <cstring>

#include "launcher/online/np_mod_files.h"

__attribute__((weak)) void lobby_files_labels(const char *files, char *out, size_t cap)
{
    if (!cap)
        return;
    const size_t n = files ? strnlen(files, cap - 1) : 0;
    std::memcpy(out, files ? files : "", n);
    out[n] = '\0';
}

__attribute__((weak)) int lobby_local_missing_files(LauncherModel *, char *out, size_t cap)
{
    if (cap)
        out[0] = '\0';
    return 0;
}
