// Stand-ins for launcher services whose module is not built yet.
#include "launcher/launcher_model.h"

// Setup jobs: no job can start yet.
__attribute__((weak)) void launcher_model_setup_start_bios_regen(LauncherModel *) {}
