// Mod memory arenas: bump allocation and its refusals, guest access through
// the bus, GPU-DMA address resolution, the machine-state section (round trip
// and refusals), the layout cookie and the render-pass page journal.
#include <cstring>
#include <vector>

#include "machine/memory.h"
#include "machine/mmio.h"
#include "machine/mod_arena.h"
#include "mods/mod_services.h"
#include "hle_fixture.h"

using namespace hlefx;

namespace {

class Arena : public Machine {};

TEST_F(Arena, AllocationAlignmentAndExhaustion)
{
    struct Step {
        uint32_t len, align, want;
    };
    const Step mod[] = {
        {16, 0, 0x9F000000}, {16, 8, 0x9F000010}, {1, 1, 0x9F000020}, {4, 4096, 0x9F001000},
        {0, 4, 0},           {4, 3, 0},           {4, 8192, 0},       {0x100000, 1, 0},
    };
    for (const Step &s : mod)
        EXPECT_EQ(psx_mod_memory_alloc(s.len, s.align), s.want) << s.len << "/" << s.align;
    EXPECT_EQ(memory_mod_arena_used(), 0x1004u);

    // The whole GPU-DMA arena once, then nothing.
    EXPECT_EQ(psx_mod_alloc_gpu_dma_memory(0x800000, 16), 0x80800000u);
    EXPECT_EQ(psx_mod_alloc_texture_packet_memory(4, 4), 0u);
    EXPECT_EQ(memory_gpu_dma_arena_used(), 0x800000u);

    // A fresh mod arena filled exactly; allocations zero reused bytes.
    memory_set_mod_arena_used(0);
    EXPECT_EQ(psx_mod_alloc_guest_memory(0x100000, 0), 0x9F000000u);
    EXPECT_EQ(psx_mod_memory_alloc(1, 0), 0u);
    psx_write_word(0x9F0FFFFC, 0xCAFEF00D);
    EXPECT_EQ(psx_read_word(0x9F0FFFFC), 0xCAFEF00Du);
    memory_set_mod_arena_used(0);
    EXPECT_EQ(psx_mod_memory_alloc(0x100000, 0), 0x9F000000u);
    EXPECT_EQ(psx_read_word(0x9F0FFFFC), 0u);
}

TEST_F(Arena, DmaAddressResolutionAndContainment)
{
    ASSERT_EQ(psx_mod_gpu_dma_memory_alloc(0x100, 4), 0x80800000u);
    struct Row {
        uint32_t in, resolved, key;
    };
    const Row rows[] = {
        {0x008000FC, 0x8000FC, 0x8000FC},  // last word of the used part
        {0x00800100, 0x000100, 0x000100},  // just past it: a RAM offset (2 MiB)
        {0xFF800003, 0x800000, 0x000000},  // list pointers keep 24 bits; keys 29
        {0x00123456, 0x123454, 0x123454},
        {0x80800010, 0x800010, 0x800010},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(psx_mod_gpu_dma_resolve_address(r.in), r.resolved) << std::hex << r.in;
        EXPECT_EQ(psx_gpu_packet_key(r.in), r.key) << std::hex << r.in;
    }
    EXPECT_EQ(psx_mod_gpu_dma_memory_contains(0x80800000, 0x100), 1);
    EXPECT_EQ(psx_mod_gpu_dma_memory_contains(0x80800004, 0x100), 0);
    EXPECT_EQ(psx_mod_gpu_dma_memory_contains(0x80800000, 0), 0);
    EXPECT_EQ(psx_mod_gpu_dma_memory_contains(0x807FFFFC, 8), 0);
}

TEST_F(Arena, SnapshotRoundTripRefusalsAndCookie)
{
    EXPECT_EQ(psx_mod_memory_snapshot_bytes(), 0u);
    EXPECT_EQ(psx_mod_memory_layout_cookie(), 0u);
    EXPECT_EQ(psx_mod_memory_snapshot_validate(nullptr, 0), 0);

    ASSERT_NE(psx_mod_memory_alloc(32, 4), 0u);
    ASSERT_EQ(psx_mod_memory_snapshot_bytes(), 48u);  // M = 32, D = 0
    psx_write_word(0x9F000004, 0x11223344);
    std::vector<uint8_t> snap(48);
    psx_mod_memory_snapshot_write(snap.data());
    const uint32_t cookie32 = psx_mod_memory_layout_cookie();
    EXPECT_NE(cookie32, 0u);

    psx_write_word(0x9F000004, 0);
    EXPECT_EQ(psx_mod_memory_snapshot_read(snap.data(), 48), 1);
    EXPECT_EQ(psx_read_word(0x9F000004), 0x11223344u);

    // Damaged headers and wrong sizes change nothing.
    psx_write_word(0x9F000004, 0x55);
    for (int field = 0; field < 4; ++field) {
        std::vector<uint8_t> bad = snap;
        bad[field * 4] ^= 1;
        EXPECT_EQ(psx_mod_memory_snapshot_read(bad.data(), 48), 0) << field;
    }
    EXPECT_EQ(psx_mod_memory_snapshot_read(snap.data(), 47), 0);
    EXPECT_EQ(psx_mod_memory_snapshot_read(snap.data(), 15), 0);
    EXPECT_EQ(psx_read_word(0x9F000004), 0x55u);

    // A process that allocated 64 bytes refuses the 32-byte state, and its
    // cookie differs; so does one with a GPU-DMA arena in use.
    ASSERT_NE(psx_mod_memory_alloc(32, 4), 0u);
    EXPECT_EQ(psx_mod_memory_snapshot_read(snap.data(), 48), 0);
    const uint32_t cookie64 = psx_mod_memory_layout_cookie();
    EXPECT_NE(cookie64, cookie32);
    ASSERT_NE(psx_mod_gpu_dma_memory_alloc(16, 4), 0u);
    EXPECT_NE(psx_mod_memory_layout_cookie(), cookie64);
    EXPECT_EQ(psx_mod_memory_snapshot_bytes(), 64u + 16 + 16);
}

TEST_F(Arena, RenderPassJournalRollsBackEachPageOnce)
{
    ASSERT_NE(psx_mod_memory_alloc(0x3000, 4), 0u);
    ASSERT_NE(psx_mod_gpu_dma_memory_alloc(0x2000, 4), 0u);
    psx_write_word(0x9F000000, 1);
    psx_write_word(0x9F001FFC, 2);
    psx_write_word(0x80801000, 3);
    const uint64_t hash0 = render_pass_mod_arenas_hash();
    const uint64_t pages0 = g_render_pass_mod_pages;

    // Two stores to one page journal it once; a store across a page edge
    // journals both pages.
    ASSERT_EQ(rp_mod_journal(0, 0, 0x10, 4), 1);
    memory_mod_arena_ptr()[0x10] = 9;
    ASSERT_EQ(rp_mod_journal(0, 0, 0x20, 4), 1);
    memory_mod_arena_ptr()[0x20] = 9;
    EXPECT_EQ(render_pass_mod_journal_entries(), 1u);
    ASSERT_EQ(rp_mod_journal(0, 0, 0xFFE, 4), 1);
    EXPECT_EQ(render_pass_mod_journal_entries(), 2u);
    ASSERT_EQ(rp_mod_journal(1, 256, 0x1000, 4), 1);
    memory_gpu_dma_arena_ptr()[0x1000] = 7;
    // A snapshot read during a pass journals the used pages first.
    std::vector<uint8_t> snap(psx_mod_memory_snapshot_bytes());
    psx_mod_memory_snapshot_write(snap.data());
    std::memset(snap.data() + 16, 0xEE, 0x3000);
    g_psx_render_pass_active = 1;
    EXPECT_EQ(psx_mod_memory_snapshot_read(snap.data(), (uint32_t)snap.size()), 1);
    g_psx_render_pass_active = 0;
    EXPECT_EQ(render_pass_mod_journal_entries(), 5u);  // 3 mod pages, 2 GPU pages
    EXPECT_EQ(g_render_pass_mod_pages - pages0, 5u);
    EXPECT_NE(render_pass_mod_arenas_hash(), hash0);

    render_pass_mod_arenas_rollback();
    EXPECT_EQ(render_pass_mod_journal_entries(), 0u);
    EXPECT_EQ(render_pass_mod_arenas_hash(), hash0);
    EXPECT_EQ(psx_read_word(0x9F001FFC), 2u);
    // Bits were cleared: the next pass journals again.
    ASSERT_EQ(rp_mod_journal(0, 0, 0x10, 4), 1);
    EXPECT_EQ(render_pass_mod_journal_entries(), 1u);
    render_pass_mod_arenas_rollback();
}

}  // namespace
