// MDEC video decoder ports (0x1F801820 command/data, 0x1F801824 control/status).
#pragma once

#include <cstdint>

void mdec_init();
uint32_t mdec_read(uint32_t phys);
void mdec_write(uint32_t phys, uint32_t value);
int mdec_recently_active(uint32_t frames);
uint64_t mdec_get_decode_count();
