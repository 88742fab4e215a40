// Generated list of the BIOS backends compiled into the program: the
// built-in BIOS (bios/), translated at build time by tools/codegen.
#include "runtime/psx_bios_backend.h"

extern const PsxBiosBackend OpenBIOS_backend;

const PsxBiosBackend *const psx_bios_builtin_registry[1] = {&OpenBIOS_backend};
const uint32_t psx_bios_builtin_registry_count = 1;
