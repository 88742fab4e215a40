// Main RAM size: the console's 2 MiB, or 8 MiB when a mod asks for it. A
// request only takes effect at the next memory_init.
#pragma once

#include <cstdint>

int psx_ram_8mb_active();
int psx_mod_set_main_ram_8mb(int flag);
void psx_ram_reset_size_request();
void psx_ram_apply_size_request();
