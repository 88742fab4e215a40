/*
 * Copies global counters into one snapshot, then sums the interpreter's per-pc slots that fall
 * inside the game's text.
 */
#include "runtime/run_counts.h"

#include "runtime/dirty_ram_interp.h"
#include "runtime/psx_dispatch.h"

PsxRunCounts psx_run_counts()
{
    PsxRunCounts c{};
    c.translated_calls = g_dispatch_static_hits;
    c.translated_game_calls = g_dispatch_game_hits;
    c.interpreted_instructions = g_dirty_ram_insns_run;
    const PsxGameTables *g = psx_game_tables();
    if (!g || !g_dirty_ram_pc_table)
        return c;
    for (uint32_t i = 0; i < DIRTY_RAM_PC_TABLE_SIZE; ++i) {
        const DirtyRamPcSlot &s = g_dirty_ram_pc_table[i];
        // Dropping the top three bits lets 0x80010000 and 0xA0010000 both compare as 0x00010000; a
        // zero pc is skipped.
        const uint32_t pc = s.pc & 0x1FFFFFFFu;
        if (s.pc && pc >= g->text_lo && pc < g->text_hi)
            c.interpreted_game_instructions += s.insns;
    }
    return c;
}
