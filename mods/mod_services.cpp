// Guest services of the mod interface: guest function calls, host data into
// guest RAM, the SPU's replacement sample banks, private voices and uploads,
// and images loaded into VRAM through GP0.
#include <cstring>

#include "audio/spu.h"
#include "gpu/gpu.h"
#include "machine/dma.h"
#include "machine/interrupts.h"
#include "machine/memory.h"
#include "machine/psx_cycle_scale.h"
#include "mods/mod_services.h"
#include "runtime/psx_cpu_state.h"
#include "runtime/psx_dispatch.h"

namespace {

// Whether [physical address, + length) lies inside main RAM.
bool in_main_ram(uint32_t address, uint64_t length)
{
    // Higher addresses are refused before masking, which would otherwise fold them onto RAM:
    // 0xC0000000 would become 0.
    if (address > 0xBFFFFFFFu)
        return false;
    const uint64_t phys = address & 0x1FFFFFFFu;
    // Subtracting from the RAM size avoids an overflow in address plus length. With 0x200000 bytes
    // of RAM, physical 0x1FFFFC has room for 4 bytes but not 5. A zero length passes even at the
    // very end.
    return phys <= g_psx_ram_size && (uint64_t)g_psx_ram_size - phys >= length;
}

} // namespace

extern "C" {

// Runs a guest function from host code and puts the general registers, pc, hi and lo back
// afterwards, so the interrupted guest code does not see them change. Whatever the function wrote
// to memory stays.
uint32_t psx_mod_call_guest(CPUState *cpu, uint32_t function, uint32_t return_address, uint32_t a0, uint32_t a1,
                            uint32_t a2, uint32_t a3)
{
    if (!cpu)
        return 0;
    uint32_t gpr[32];
    std::memcpy(gpr, cpu->gpr, sizeof gpr);
    const uint32_t pc = cpu->pc, hi = cpu->hi, lo = cpu->lo;
    cpu->gpr[4] = a0;
    cpu->gpr[5] = a1;
    cpu->gpr[6] = a2;
    cpu->gpr[7] = a3;
    cpu->gpr[31] = return_address;
    psx_snapshot_host_call_begin();
    psx_dispatch_call(cpu, function, return_address);
    // The result has to be taken before the registers are restored, which overwrites register 2
    // with the caller's value.
    const uint32_t v0 = cpu->gpr[2];
    std::memcpy(cpu->gpr, gpr, sizeof gpr);
    cpu->pc = pc;
    cpu->hi = hi;
    cpu->lo = lo;
    psx_snapshot_host_call_end();
    return v0;
}

uint32_t psx_mod_call_guest_uncharged_counted(CPUState *cpu, uint32_t function, uint32_t return_address,
                                              uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
                                              uint32_t cycle_limit, int *limit_hit, uint64_t *cycles)
{
    // The outputs are zeroed first, so both early returns leave them defined.
    if (limit_hit)
        *limit_hit = 0;
    if (cycles)
        *cycles = 0;
    if (!cpu)
        return 0;
    const PsxPipelineTiming timing = psx_cpu_timing_save(*cpu);
    PsxCycleFreeze window{};
    const bool opened = psx_cycle_uncharged_begin(&window, cycle_limit) != 0;
    const uint32_t v0 = psx_mod_call_guest(cpu, function, return_address, a0, a1, a2, a3);
    // If no window could be opened, the guest function has still run; only the count and the limit
    // report are missing.
    if (!opened)
        return v0;
    // Read while the window is still open, before the call that ends it.
    const uint64_t counted = psx_cycle_uncharged_counted();
    const bool restored = psx_cycle_uncharged_end(&window) != 0;
    // The saved pipeline timing goes back only when the window ended normally. Otherwise the limit
    // was hit, and the timing stays as the call left it.
    if (restored)
        psx_cpu_timing_restore(*cpu, timing);
    if (limit_hit)
        *limit_hit = restored ? 0 : 1;
    if (cycles)
        *cycles = counted;
    return v0;
}

uint32_t psx_mod_call_guest_uncharged(CPUState *cpu, uint32_t function, uint32_t return_address, uint32_t a0,
                                      uint32_t a1, uint32_t a2, uint32_t a3, uint32_t cycle_limit, int *limit_hit)
{
    return psx_mod_call_guest_uncharged_counted(cpu, function, return_address, a0, a1, a2, a3, cycle_limit,
                                                limit_hit, nullptr);
}

int psx_mod_dma_write_ram(uint32_t address, const uint8_t *data, uint32_t length, int flag)
{
    return dma_host_cdrom_write(address, data, length, flag);
}

int psx_mod_host_write_ram(uint32_t address, const uint8_t *data, uint32_t length)
{
    if ((!data && length > 0) || !in_main_ram(address, length))
        return 0;
    uint32_t i = 0;
    // Stores bytes up to a word boundary, then whole words, then the tail. Nine bytes to an
    // address ending in 2 go as two bytes, one word and three bytes.
    while (i < length && ((address + i) & 3u) != 0) {
        psx_host_write_byte(address + i, data[i]);
        ++i;
    }
    while (length - i >= 4) {
        // Builds the word in little-endian order whatever the host's order: bytes 11 22 33 44
        // become 0x44332211, as four byte stores would leave them.
        const uint32_t w = (uint32_t)data[i] | ((uint32_t)data[i + 1] << 8) | ((uint32_t)data[i + 2] << 16) |
                           ((uint32_t)data[i + 3] << 24);
        psx_host_write_word(address + i, w);
        i += 4;
    }
    for (; i < length; ++i)
        psx_host_write_byte(address + i, data[i]);
    return 1;
}

int psx_mod_spu_sample_bank(int bank, const void *data, uint32_t length)
{
    // Negative numbers are refused before the cast, which would turn -1 into 4294967295.
    return bank < 0 ? 0 : spu_register_sample_bank((uint32_t)bank, data, length);
}

int psx_mod_spu_bind_voice_bank(int voice, int bank)
{
    return (voice < 0 || bank < 0) ? 0 : spu_bind_next_voice_bank((uint32_t)voice, (uint32_t)bank);
}

int psx_mod_spu_private_voice_play(int voice, int bank, const void *voice_registers, int mode)
{
    if (voice < 0 || bank < 0 || mode < 0 || !voice_registers)
        return 0;
    uint16_t regs[8];
    // The caller must supply 16 readable bytes; copying them means the pointer needs no particular
    // alignment.
    std::memcpy(regs, voice_registers, sizeof regs);
    return spu_private_voice_play((uint32_t)voice, (uint32_t)bank, regs, (uint32_t)mode);
}

void psx_mod_spu_private_voice_stop(uint32_t voice_mask) { spu_private_voice_stop(voice_mask); }

int psx_mod_spu_private_voice_volume(int voice, int left, int right)
{
    return voice < 0 ? 0 : spu_private_voice_volume((uint32_t)voice, (uint16_t)left, (uint16_t)right);
}

uint32_t psx_mod_spu_private_voice_active() { return spu_private_voice_active(); }

int psx_mod_spu_upload(uint32_t spu_address, uint32_t guest_address, uint32_t byte_count, int restore_control)
{
    if ((spu_address & 7u) != 0 || spu_address > 0x7FFFFu || (guest_address & 3u) != 0 || (byte_count & 3u) != 0 ||
        byte_count > 0x80000u || !in_main_ram(guest_address, byte_count))
        return 0;
    constexpr uint32_t k_transfer_address = 0x1F801DA6u;
    constexpr uint32_t k_control = 0x1F801DAAu;
    // The transfer address register counts in units of 8 bytes, so SPU address 0x1000 is written
    // as 0x200. That is why the address must be a multiple of 8.
    spu_write(k_transfer_address, spu_address / 8);
    // Clears the two transfer mode bits, 4 and 5. The next write sets them to DMA write, which
    // must happen before the data is sent.
    const uint32_t control = spu_read(k_control) & 0xFFCFu;
    spu_write(k_control, control | 0x20u);
    for (uint32_t i = 0; i < byte_count; i += 4)
        spu_dma_write(psx_read_word(guest_address + i));
    // The value written back has the transfer mode at stop and the other control bits as they were
    // read. Without restore_control the SPU is left in DMA write mode.
    if (restore_control)
        spu_write(k_control, control);
    return 1;
}

int psx_mod_psyq_load_image(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t guest_address)
{
    if (width < 1 || width > 1024 || height < 1 || height > 512 || x >= 1024 || y >= 512 ||
        (guest_address & 3u) != 0)
        return 0;
    // Two 16-bit pixels share a word and an odd count is rounded up: 3 by 3 is 9 pixels, so 5
    // words. The limits above keep the product at 524288 or less, so it cannot overflow.
    const uint32_t words = (width * height + 1) / 2;
    if (!in_main_ram(guest_address, (uint64_t)words * 4))
        return 0;
    // Switches the GPU's DMA direction off, then clears the texture cache and starts a copy from
    // CPU to VRAM. The command, the position and the size must come in this order, before the
    // pixels.
    gpu_write_gp1(0x04000000u);
    gpu_set_gp0_source(0);
    gpu_write_gp0(0x01000000u);
    gpu_set_gp0_source(0);
    gpu_write_gp0(0xA0000000u);
    gpu_set_gp0_source(0);
    gpu_write_gp0(x | (y << 16));
    gpu_set_gp0_source(0);
    gpu_write_gp0(width | (height << 16));
    for (uint32_t i = 0; i < words; ++i) {
        const uint32_t a = guest_address + i * 4;
        // Each pixel word is tagged with the guest address it came from, while the command words
        // above carry 0.
        gpu_set_gp0_source(a);
        gpu_write_gp0(psx_read_word(a));
    }
    // Images of 16 words or more leave the DMA direction at CPU to GP0; smaller ones leave it off.
    // A 16 by 2 image is exactly 16 words.
    if (words > 15)
        gpu_write_gp1(0x04000002u);
    return 1;
}

} // extern "C"
