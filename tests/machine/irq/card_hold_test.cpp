// VBLANK is held while a memory-card transfer keeps making progress and
// released once the transfer stalls for ten video periods.
#include <filesystem>
#include <string>
#include <unistd.h>

#include "machine/interrupts.h"
#include "machine/memcard.h"
#include "machine/memory.h"
#include "machine/psx_cycles.h"
#include "machine/psx_video_timing.h"
#include "machine/sio.h"
#include "irq_fixture.h"

using namespace irqfx;

namespace {

void exchange(uint8_t b)
{
    psx_write_byte(0x1F801040, b);
    psx_book_cycles(1088 + 170);
    (void)psx_read_byte(0x1F801040);
    psx_write_word(0x1F801070, ~0x80u);
    psx_write_half(0x1F80104A, 0x1013);
}

}  // namespace

TEST_F(Irq, VblankHeldWhileACardTransferProgresses)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kv_irq_card_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    sio_init();
    memcard_init_slots(dir.c_str(), nullptr);
    ASSERT_EQ(memcard_is_present(0), 1);
    interrupts_init();
    const uint32_t period = g_psx_vblank_cycles;

    // A sector read in progress: one byte every 100,000 cycles for about
    // two periods.
    psx_write_half(0x1F80104A, 0x1003);
    for (uint8_t b : {0x81, 0x52, 0x00})
        exchange(b);
    ASSERT_EQ(sio_card_protocol_active(), 1);
    for (int i = 0; i < 12; ++i) {
        psx_book_cycles(100000);
        exchange(0x00);
    }
    EXPECT_GT(interrupts_get_cycles_since_vblank(), period);
    EXPECT_EQ(g_vblank_raise_count, 0u) << "held while bytes keep moving";

    // The transfer stalls: after ten periods without progress every held
    // VBLANK is raised, one after another.
    psx_book_cycles(9 * period);
    EXPECT_EQ(g_vblank_raise_count, 0u);
    psx_book_cycles(period + 20000);
    EXPECT_GE(g_vblank_raise_count, 11u);
    EXPECT_LT(interrupts_get_cycles_since_vblank(), period);

    psx_write_half(0x1F80104A, 0);
    sio_init();
    std::filesystem::remove_all(dir);
}
