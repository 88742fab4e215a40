// Inert stand-ins for services of the CD-ROM controller that are not built
// yet: the controller does not count interrupt overwrites, so they read 0.
// Each is weak; the real definition replaces it and deletes its line here.
#include "disc/cdrom.h"

#define KV_WEAK __attribute__((weak))

KV_WEAK uint32_t g_cd_overwrite_count = 0;
KV_WEAK uint32_t g_cd_overwrite_first_prev = 0;
KV_WEAK uint32_t g_cd_overwrite_first_new = 0;
KV_WEAK uint32_t g_cd_overwrite_first_frame = 0;
KV_WEAK uint32_t g_cd_overwrite_last_prev = 0;
KV_WEAK uint32_t g_cd_overwrite_last_new = 0;
KV_WEAK uint32_t g_cd_overwrite_last_frame = 0;
