// Run-time translation of the game's Shift-JIS text from the tables in
// <base>/translations/*.toml: the dispatch hook, the VRAM patches after
// uploads, the language and the debug reply.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "machine/memory.h"
#include "runtime/psx_cpu_state.h"

// The dispatch hook's state, read inline on every dispatch: on while
// capture or translation is on (the loader and the capture switch set it),
// the dispatch count (written by the emulation thread only), the bus's RAM
// (a fixed array) and the bytes that can start a text record.
extern std::atomic<uint8_t> g_text_xlate_on;
extern std::atomic<uint64_t> g_text_xlate_calls;
extern uint8_t *g_text_xlate_ram;
extern const std::array<uint8_t, 256> g_text_xlate_start;

// The hook's work for a dispatch whose count is n: the in-place patches
// every 512th call, then each argument that points at text.
void text_xlate_dispatch_work(CPUState *ctx, uint32_t addr, uint64_t n);

// Per guest dispatch: translates or captures the strings the arguments
// point at; every 512th call also writes the in-place patches. Most calls
// pass no text: an argument can only be text when the byte it points at
// starts a record, tested for all four at once before anything is called.
inline void text_xlate_on_dispatch(CPUState *ctx, uint32_t addr)
{
    if (__builtin_expect(!g_text_xlate_on.load(std::memory_order_relaxed), 1))
        return;
    const uint64_t n = g_text_xlate_calls.load(std::memory_order_relaxed);
    g_text_xlate_calls.store(n + 1, std::memory_order_relaxed);
    const uint8_t *const ram = g_text_xlate_ram;
    const uint32_t m = g_psx_ram_mask;
    const uint32_t *const a = &ctx->gpr[4];
    const uint32_t text = g_text_xlate_start[ram[a[0] & m]] | g_text_xlate_start[ram[a[1] & m]] |
                          g_text_xlate_start[ram[a[2] & m]] | g_text_xlate_start[ram[a[3] & m]];
    if (__builtin_expect(text | ((n & 511u) == 0), 0))
        text_xlate_dispatch_work(ctx, addr, n);
}

// After every CPU-to-VRAM upload: applies the VRAM patches inside it.
void text_xlate_vram_upload(int x, int y, int w, int h);

// Loads the tables from base_dir/translations (either argument may be null;
// PSX_LANG overrides the language).
void text_xlate_init(const char *base_dir, const char *default_lang);
// The language the game's text is translated into ("en" by default).
void text_xlate_set_language(const char *code);
// The debug server's reply to command ("stats" when null); returns the
// characters the reply takes.
int text_xlate_debug_json(const char *command, char *buffer, int size);
