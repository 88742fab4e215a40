// Guest services and texture banks of the mod interface: guest function
// calls (charged or inside an uncharged cycle window), host data into guest
// RAM, SPU sample banks, private voices and uploads, images into VRAM the
// way the game's library loads them, and replacement textures the renderer
// draws from a bank named in a GPU packet.
#pragma once

#include <cstdint>

struct CPUState;

extern "C" {
uint32_t psx_mod_call_guest(CPUState *cpu, uint32_t function, uint32_t return_address, uint32_t a0, uint32_t a1,
                            uint32_t a2, uint32_t a3);
uint32_t psx_mod_call_guest_uncharged(CPUState *cpu, uint32_t function, uint32_t return_address, uint32_t a0,
                                      uint32_t a1, uint32_t a2, uint32_t a3, uint32_t cycle_limit, int *limit_hit);
uint32_t psx_mod_call_guest_uncharged_counted(CPUState *cpu, uint32_t function, uint32_t return_address,
                                              uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
                                              uint32_t cycle_limit, int *limit_hit, uint64_t *cycles);
int psx_mod_dma_write_ram(uint32_t address, const uint8_t *data, uint32_t length, int flag);
int psx_mod_host_write_ram(uint32_t address, const uint8_t *data, uint32_t length);
int psx_mod_spu_sample_bank(int bank, const void *data, uint32_t length);
int psx_mod_spu_bind_voice_bank(int voice, int bank);
int psx_mod_spu_private_voice_play(int voice, int bank, const void *voice_registers, int mode);
void psx_mod_spu_private_voice_stop(uint32_t voice_mask);
int psx_mod_spu_private_voice_volume(int voice, int left, int right);
uint32_t psx_mod_spu_private_voice_active();
int psx_mod_spu_upload(uint32_t spu_address, uint32_t guest_address, uint32_t byte_count, int restore_control);
int psx_mod_psyq_load_image(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t guest_address);

// Texture banks: 16-bit VRAM-format pixels under a bank number (1..65535),
// defined once, at most 256 MiB in all; a resolver may define a bank when
// the renderer first asks for it.
void psx_mod_set_texture_bank_batching(int on);
void psx_mod_set_texture_bank_resolver(void (*resolver)(uint16_t bank));
int psx_mod_define_texture_bank(uint16_t bank, uint32_t width, uint32_t height, const uint16_t *pixels);
}

// Guest memory from the GPU-DMA arena for bank packets (at most 16 regions
// of at least 40 bytes), recorded so the GPU can find banks in them.
uint32_t psx_mod_alloc_texture_packet_memory(uint32_t size, uint32_t alignment);

// The renderer's and the GPU's side of the texture banks.
const uint16_t *mod_texture_bank_pixels(uint16_t bank, int32_t *width, int32_t *height);
int mod_texture_bank_batchable(int bank_bound, int flag, uint32_t mode);
uint16_t mod_texture_packet_bank(uint32_t packet_address, const uint32_t *words, int word_count);
int mod_texture_packet_precision(uint32_t packet_address, float scale[3], float offset[6]);
// Forgets every bank, the total and the packet regions (tests).
void mod_texture_banks_reset_for_tests();
