// A guest thread switch requested while a shard is replayed beside the
// interpreter for a comparison. The guest runs in the run loop on the
// deterministic scheduler: thread 0 calls yield.s, which asks ChangeThread
// for its own TCB (nothing switches) and reads thread 1's status word; the
// shard asks for thread 1. The switch must be abandoned inside the replay:
// no context saved, no current-TCB change, no jump into the run loop. The
// comparison ends as a thread-switch divergence, the candidate is
// blacklisted with one message and the interpreter's run is the one that
// counts.
#include "overlay_loader_fixture.h"

#include "runtime/psx_bios_backend.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_runloop.h"

namespace ovl_test {
namespace {

constexpr uint32_t kYield = 0x80100100u;
constexpr uint32_t kPcb = 0x80000200u;
constexpr uint32_t kTcbs = 0x80001000u;
constexpr uint32_t kTcb0 = kTcbs, kTcb1 = kTcbs + PSX_TCB_SIZE;
constexpr uint32_t kResume = 136;
uint32_t reg_at(uint32_t tcb, int r) { return tcb + 8 + 4 * uint32_t(r); }

// The run loop dispatches through the active BIOS back end: this one hands
// every address to the dispatcher (no BIOS code).
const PsxBiosBackend kNoBios{nullptr,
                             [](CPUState *c, uint32_t a) { psx_dispatch_impl(c, a, 0); },
                             [](CPUState *c, uint32_t a, uint32_t r) { psx_dispatch_impl(c, a, r); },
                             nullptr,
                             0,
                             nullptr,
                             0};

class ThreadSwitch : public Loader {
protected:
    void SetUp() override
    {
        Loader::SetUp();
        psx_hle_scheduler_set_default(1);
        ASSERT_EQ(psx_hle_scheduler_enabled(), 1);
        yield = read_bytes(kDir + "/yield.bin");
        ASSERT_GE(yield.size(), 0x14u);  // the section's alignment pads it
        yield.resize(0x14);
        load(kYield, yield);
        yield_crc = zlib_crc(kDir + "/yield.bin", 0, 0x14);
        poke(PSX_KERNEL_PCB_PTR, kPcb);
        poke(PSX_KERNEL_TCB_ARRAY, kTcbs);
        poke(PSX_KERNEL_TCB_ARRAY_SIZE, 4 * PSX_TCB_SIZE);
        poke(kTcb0, PSX_TCB_IN_USE);
        poke(kTcb1, PSX_TCB_IN_USE);
        poke(kTcb1 + kResume, kLeaf);
        psx_bios_active = &kNoBios;
    }
    void TearDown() override
    {
        psx_bios_active = nullptr;
        Loader::TearDown();
    }
    // Thread 0 current and due to run yield(a1 = itself, a2 = thread 1),
    // returning to pc 0 (the end of the guest flow).
    void arm()
    {
        poke(kPcb, kTcb0);
        poke(kTcb0 + kResume, kYield);
        poke(reg_at(kTcb0, 31), 0);
        poke(reg_at(kTcb0, 5), kTcb0);
        poke(reg_at(kTcb0, 6), kTcb1);
        poke(reg_at(kTcb0, 2), 0);
    }
    int run_guest()
    {
        arm();
        ctx.pc = 0;
        return psx_scheduler_run(&ctx);
    }
    fs::path add_switch(const std::string &name)
    {
        return add(base(), name, "routines_gcc_switch",
                   routines_manifest() + "F 80100100 " + hex8(yield_crc) + "\nR 80100100 14\n");
    }
    std::string shadow_dump() const
    {
        std::vector<char> buf(1 << 16);
        const int n = overlay_loader_dump_shadow(buf.data(), buf.size());
        return std::string(buf.data(), size_t(n));
    }
    std::vector<uint8_t> yield;
    uint32_t yield_crc = 0;
};

TEST_F(ThreadSwitch, SwitchInTheReplayIsAbandonedAndBlacklistsTheShard)
{
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(run_guest(), 0);  // the interpreter's caches warm
    EXPECT_EQ(ctx.gpr[2], PSX_TCB_IN_USE);
    init();
    // A first library is compared once to learn the cycles the
    // interpreter charges for the routine (its record is of kind 15, the
    // cycle count, which comes before the thread switch); a copy charging
    // that figure is loaded next and, being newer, tried first.
    const fs::path first = add_switch("00100000_33333333.so");
    ASSERT_EQ(overlay_loader_load_one(first.c_str()), 3) << last();
    overlay_loader_set_diff_mode(1);
    ASSERT_EQ(run_guest(), 0);
    std::string s = shadow_dump();
    const size_t at = s.find("\"cycle_interp\":");
    ASSERT_NE(at, std::string::npos) << s;
    const uint32_t cost = uint32_t(std::stoul(s.substr(at + 15)));
    EXPECT_NE(s.find("\"kind\":15,"), std::string::npos) << s;

    const fs::path lib = add_switch("00100000_44444444.so");
    ASSERT_EQ(overlay_loader_load_one(lib.c_str()), 3) << last();
    *shard_word(lib, "shard_yield_cycles") = cost;
    auto *syscall_result = reinterpret_cast<int *>(shard_word(lib, "shard_syscall_result"));
    ASSERT_NE(syscall_result, nullptr);
    uint64_t calls0 = 0, divs0 = 0;
    overlay_loader_get_shadow_summary(&calls0, &divs0, nullptr);
    const uint64_t escapes0 = g_sched_escape_seq;
    const uint64_t saves0 = g_thread_ctx_seq;

    ASSERT_EQ(run_guest(), 0);
    // The replay's ChangeThread gave up at once, before touching a TCB.
    EXPECT_EQ(*syscall_result, 1);
    EXPECT_EQ(*shard_word(lib, "shard_calls"), 1u);
    EXPECT_EQ(g_sched_escape_seq, escapes0);  // no switch into the run loop
    EXPECT_EQ(peek(kPcb), kTcb0);
    EXPECT_EQ(peek(kTcb1 + kResume), kLeaf);
    EXPECT_EQ(g_sched_return_tcb, 0u);
    // The run loop loaded thread 0 once; nothing was saved into a TCB.
    EXPECT_EQ(g_thread_ctx_seq, saves0 + 1);
    // The interpreter's run counted: v0 is thread 1's status.
    EXPECT_EQ(ctx.gpr[2], PSX_TCB_IN_USE);
    EXPECT_EQ(ctx.gpr[5], kTcb0);

    uint64_t calls = 0, divs = 0;
    overlay_loader_get_shadow_summary(&calls, &divs, nullptr);
    EXPECT_EQ(calls - calls0, 1u);
    EXPECT_EQ(divs - divs0, 1u);
    s = shadow_dump();
    EXPECT_NE(s.find("\"addr\":\"0x00100100\",\"kind\":18,\"index\":-1,\"reg\":-1,\"reg_native\":\"0x00000000\""),
              std::string::npos)
        << s;
    EXPECT_NE(s.find("\"escapes\":0,"), std::string::npos) << s;
    EXPECT_EQ(last(), "blacklist shadow scheduler divergence 0x00100100");
    EXPECT_EQ(psx_overlay_shadow_diff_active(), 0);
    EXPECT_EQ(overlay_loader_get_native_exec(), 1);
    EXPECT_EQ(g_psx_call_bail, 0);

    // Blacklisted: interpreted from here on, even with the diff off, and
    // the message is not repeated.
    overlay_loader_set_diff_mode(0);
    overlay_loader_set_last_msg("marker");
    ASSERT_EQ(run_guest(), 0);
    EXPECT_EQ(ctx.gpr[2], PSX_TCB_IN_USE);
    EXPECT_EQ(*shard_word(lib, "shard_calls"), 1u);
    EXPECT_EQ(native(), 0u);
    EXPECT_EQ(last(), "marker");
    overlay_loader_get_shadow_summary(&calls, &divs, nullptr);
    EXPECT_EQ(divs - divs0, 1u);
}

}  // namespace
}  // namespace ovl_test
