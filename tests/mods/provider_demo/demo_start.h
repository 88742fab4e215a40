/* The start-up step of the provider demonstration. */
#ifndef KORVANTEL_TESTS_PROVIDER_DEMO_START_H
#define KORVANTEL_TESTS_PROVIDER_DEMO_START_H

#include "launcher/launcher_mod_provider.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the mod runtime over the mods root; null when mods cannot be used. */
const RecompLauncherCModProvider *provider_demo_start(const char *mods_root, const char *game_id);

#ifdef __cplusplus
}
#endif

#endif
