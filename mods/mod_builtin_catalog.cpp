// The built-in plug-ins' ids (mods/mod_builtin_catalog.h).
#include "mods/mod_builtin_catalog.h"

namespace KorvantelV4 {

bool mod_builtin_plugin_known(const std::string &id)
{
    for (const char *known : k_builtin_plugin_ids)
        if (id == known)
            return true;
    return false;
}

} // namespace KorvantelV4
