// Generated list of the BIOS backends compiled into the program.
// The translated BIOS is not part of this build yet, so the list is empty.
#include "core/psx_bios_backend.h"

const PsxBiosBackend *const psx_bios_builtin_registry[1] = {nullptr};
const uint32_t psx_bios_builtin_registry_count = 0;
