// Shared by the backdrop and tag tests: a powered-on GPU on the software
// rasteriser behind the memory bus and DMA channel 2, a 320-pixel display
// at (0, 0), the widescreen layer at its load-time state and a frame counter
// the test moves. Packets reach the GPU as ordering-table nodes walked by
// linked-list DMA, so each carries its guest source address.
#pragma once

#include <string>
#include <vector>

#include "gpu_fixture.h"
#include "host/frontend_state.h"
#include "machine/dma.h"
#include "machine/memory.h"
#include "machine/psx_cycles.h"
#include "machine/psx_ram_geometry.h"
#include "tests/support/test_rom.h"
#include "widescreen/ws_tags.h"
#include "ws_test_util.h"

class WsGpu : public GpuTest {
protected:
    static constexpr uint32_t kGp1 = 0x1F801814u;
    void SetUp() override
    {
        static const std::string rom = test_blank_rom_path("ws_gpu_test_rom.bin");
        psx_ram_reset_size_request();
        memory_init(rom.c_str());
        psx_cycles_reset_for_boot();
        dma_init();
        GpuTest::SetUp();
        psx_write_word(0x1F8010F0u, 0x07654B21u);  // DMA channel 2 enabled
        psx_write_word(kGp1, 0x08000001u);         // 320 pixels wide
        psx_write_word(kGp1, 0x05000000u);         // display at (0, 0)
        ws_test::reset_layer();
        ws_tags_reset_for_tests();  // no tag or role of an earlier case
        s_frame_count = 5000;
        ws_frame_decision_reset(1);
    }
    void TearDown() override
    {
        ws_test::reset_layer();
        GpuTest::TearDown();
    }
    static void frame(uint32_t f) { s_frame_count = f; }
    // Native-wide 16:9 on a widened frame (full-2D), 53 extra columns a side.
    static void native_wide()
    {
        gpu_ws_configure(16, 9, 0, 0, 2);
        gpu_ws_set_full_2d(1);
    }
    // Writes the packets as linked nodes from base; returns the node
    // addresses (physical).
    static std::vector<uint32_t> build_list(uint32_t base, const std::vector<std::vector<uint32_t>> &packets)
    {
        std::vector<uint32_t> nodes;
        uint32_t a = base;
        for (size_t i = 0; i < packets.size(); ++i) {
            const uint32_t n = (uint32_t)packets[i].size();
            const uint32_t next = i + 1 < packets.size() ? a + 4 * (n + 1) : 0xFFFFFFu;
            psx_write_word(0x80000000u | a, n << 24 | (next & 0xFFFFFFu));
            for (uint32_t k = 0; k < n; ++k)
                psx_write_word(0x80000000u | (a + 4 * (k + 1)), packets[i][k]);
            nodes.push_back(a);
            a += 4 * (n + 1);
        }
        return nodes;
    }
    // One node at a chosen address.
    static void put_node(uint32_t node, const std::vector<uint32_t> &words)
    {
        psx_write_word(0x80000000u | node, (uint32_t)words.size() << 24 | 0xFFFFFFu);
        for (size_t k = 0; k < words.size(); ++k)
            psx_write_word(0x80000000u | (node + 4 * (uint32_t)(k + 1)), words[k]);
    }
    // Walks the list at head by linked-list DMA; the last packet stays the
    // GPU's current one.
    static void run_list(uint32_t head)
    {
        psx_write_word(0x1F8010A0u, head);
        psx_write_word(0x1F8010A4u, 0);
        psx_write_word(0x1F8010A8u, 0x01000401u);
    }
};
