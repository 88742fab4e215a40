// MDEC decoder. Not implemented yet: ports read 0, writes are ignored.
#include "core/mdec.h"

void mdec_init() {}
uint32_t mdec_read(uint32_t) { return 0; }
void mdec_write(uint32_t, uint32_t) {}
int mdec_recently_active(uint32_t) { return 0; }
uint64_t mdec_get_decode_count() { return 0; }
