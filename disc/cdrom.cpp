// CD-ROM controller. Not implemented yet: registers read 0, writes are
// ignored and no event is ever pending.
#include "disc/cdrom.h"

uint32_t cdrom_read(uint32_t) { return 0; }
void cdrom_write(uint32_t, uint32_t) {}
uint32_t cdrom_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
void cdrom_advance(uint32_t) {}
