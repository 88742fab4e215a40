// The shadow diff over the assembled leaf routine: passes until 32 clean
// comparisons and then native runs, a divergence in r2 recorded once and the
// candidate kept interpreted, the dumps as JSON and the fingerprint ring.
#include "overlay_loader_fixture.h"

#include <csetjmp>

#include "machine/memory.h"
#include "machine/psx_cycles.h"
#include "runtime/lockstep.h"

namespace ovl_test {
namespace {

class Shadow : public Loader {
protected:
    // Loads `built` and switches the diff on. The shard charges the cycles
    // the interpreter charges for the leaf inside a comparison: a first
    // library is compared once to read that figure from its divergence
    // record (kind 15 when the figures differ), then a copy that charges it
    // is loaded; being newer, it is tried first.
    fs::path prepare(const char *built, bool calibrate)
    {
        fs::path lib = add(base(), "00100000_11111111.so", built, routines_manifest());
        for (int i = 0; i < 3; ++i)
            call(kLeaf, 1);  // the interpreter's caches warm
        init();
        EXPECT_EQ(overlay_loader_load_one(lib.c_str()), 2) << last();
        overlay_loader_set_diff_mode(1);
        if (!calibrate)
            return lib;
        call(kLeaf, 1);
        const std::string s = dump(overlay_loader_dump_shadow);
        const size_t at = s.find("\"cycle_interp\":");
        const uint32_t cost = at == std::string::npos ? 0u : uint32_t(std::stoul(s.substr(at + 15)));
        lib = add(base(), "00100000_22222222.so", built, routines_manifest());
        EXPECT_EQ(overlay_loader_load_one(lib.c_str()), 2) << last();
        uint32_t *cycles = shard_word(lib, "shard_leaf_cycles");
        EXPECT_NE(cycles, nullptr);
        if (cycles)
            *cycles = cost;
        overlay_loader_get_shadow_summary(&calls0, &divs0, nullptr);
        return lib;
    }
    uint64_t calls0 = 0, divs0 = 0;
    std::string dump(int (*fn)(char *, size_t))
    {
        std::vector<char> buf(1 << 16);
        const int n = fn(buf.data(), buf.size());
        return std::string(buf.data(), size_t(n));
    }
};

TEST_F(Shadow, ThirtyTwoCleanComparisonsThenNative)
{
    const fs::path lib = prepare("routines_gcc_base", true);
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(call(kLeaf, uint32_t(i)), uint32_t(i) + 1) << i;
    uint64_t calls = 0, divs = 0;
    overlay_loader_get_shadow_summary(&calls, &divs, nullptr);
    EXPECT_EQ(calls - calls0, 32u);
    EXPECT_EQ(divs - divs0, 0u) << dump(overlay_loader_dump_shadow);
    EXPECT_EQ(native(), 0u);
    EXPECT_EQ(*shard_word(lib, "shard_calls"), 32u);  // the replays
    EXPECT_EQ(call(kLeaf, 7), 8u);
    EXPECT_EQ(native(), 1u);
    EXPECT_EQ(psx_overlay_shadow_diff_active(), 0);
    EXPECT_EQ(overlay_loader_get_native_exec(), 1);
}

TEST_F(Shadow, RegisterDivergenceIsRecordedOnceAndInterpreted)
{
    prepare("routines_gcc_offby1", false);
    EXPECT_EQ(call(kLeaf, 41), 42u);  // the interpreter's run counts
    EXPECT_EQ(call(kLeaf, 41), 42u);  // never natively again
    EXPECT_EQ(native(), 0u);
    uint64_t calls = 0, divs = 0;
    uint32_t addr = 0;
    overlay_loader_get_shadow_summary(&calls, &divs, &addr);
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(divs, 1u);
    EXPECT_EQ(addr, 0x100000u);
    const std::string s = dump(overlay_loader_dump_shadow);
    EXPECT_NE(s.find("\"kind\":2,\"index\":2,\"reg\":2,\"reg_native\":\"0x0000002B\",\"reg_interp\":\"0x0000002A\""),
              std::string::npos)
        << s;
    EXPECT_EQ(s.find("\"seq\"", s.find("\"seq\"") + 1), std::string::npos) << s;  // one record
    const std::string d = dump(overlay_loader_dump_shadow_detail);
    EXPECT_NE(d.find("{\"r\":2,\"name\":\"v0\",\"native\":\"0x0000002B\",\"interp\":\"0x0000002A\"}"),
              std::string::npos)
        << d;
    const std::string at = dump([](char *b, size_t n) { return overlay_loader_dump_candidates_at(0x80100000u, b, n); });
    EXPECT_NE(at.find("\"device_touch\":1"), std::string::npos) << at;
    // The six dumps are JSON.
    for (const std::string &j :
         {s, d, at, dump(overlay_loader_dump_native_ring), dump(overlay_loader_dump_candidates),
          dump([](char *b, size_t n) { return overlay_loader_dump_lazy_at(0x80100000u, b, n); })})
        EXPECT_TRUE(json_parses(j)) << j;
}

jmp_buf s_escape_jmp;
uint32_t s_store_word_in_native = 0;
void escape_from_native()
{
    s_store_word_in_native = g_psx_store_not_plain;
    longjmp(s_escape_jmp, 1);
}

// Leaving the replay by a jump, as a guest thread switch leaves native code
// for the run loop, which then calls the scheduler fix-up.
TEST_F(Shadow, EscapeEndsTheRunAndRestoresNativeExecution)
{
    const fs::path lib = prepare("routines_gcc_base", true);
    void *h = dlopen(lib.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(h, nullptr);
    auto **hook = static_cast<void (**)()>(dlsym(h, "shard_escape_hook"));
    dlclose(h);
    ASSERT_NE(hook, nullptr);
    *hook = escape_from_native;
    ctx.gpr[4] = 1;
    ctx.gpr[31] = 0;
    if (setjmp(s_escape_jmp) == 0) {
        overlay_loader_dispatch(&ctx, kLeaf);
        FAIL() << "the replay did not leave";
    }
    *hook = nullptr;
    // While the shard ran with its cycle flush pending, the quick stores
    // were told to leave stores to the full path (which flushes first).
    EXPECT_NE(s_store_word_in_native & PSX_STORE_NP_OVERLAY, 0u);
    EXPECT_EQ(psx_overlay_shadow_diff_active(), 1);
    overlay_loader_shadow_scheduler_escape_fixup();
    EXPECT_EQ(psx_overlay_shadow_diff_active(), 0);
    EXPECT_EQ(overlay_loader_get_native_exec(), 1);
    EXPECT_EQ(g_overlay_flush_pending_cycles, nullptr);
    EXPECT_EQ(g_psx_store_not_plain & PSX_STORE_NP_OVERLAY, 0u);
    EXPECT_EQ(g_ls_replay_active, 0);
    const std::string s = dump(overlay_loader_dump_shadow);
    EXPECT_NE(s.find("\"escapes\":1,\"escapes_native\":1"), std::string::npos) << s;
    // The candidate is device-touching now: interpreted from here on.
    EXPECT_EQ(call(kLeaf, 5), 6u);
    EXPECT_EQ(native(), 0u);
    // A second fix-up with nothing in progress changes nothing.
    overlay_loader_shadow_scheduler_escape_fixup();
    EXPECT_NE(dump(overlay_loader_dump_shadow).find("\"escapes\":1,"), std::string::npos);
}

TEST(OverlayFingerprints, FileKeepsTheLast65536Records)
{
    CPUState cpu{};
    uint32_t regs[34] = {};
    for (uint32_t i = 0; i < 70000; ++i) {
        cpu.gpr[2] = i;
        regs[4] = i;
        overlay_fp_log(0x80100000u, regs, &cpu, 1);
    }
    char path[] = "/tmp/kv-ovlfp-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(overlay_loader_write_fp_file(path), 65536);
    const std::string cmd = std::string(KV_PYTHON) +
                            " -c \"import json,sys; r=json.load(open(sys.argv[1])); "
                            "assert len(r)==65536; assert r[0]['seq']==70000-65536; assert r[-1]['seq']==69999; "
                            "assert r[0]['out_regs'][2]=='0x%08X' % (70000-65536); assert r[0]['addr']=='0x00100000'; "
                            "assert len(r[0]['in_regs'])==34\" " +
                            path;
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    ::unlink(path);
    EXPECT_EQ(overlay_loader_write_fp_file("/nonexistent-dir/fp.json"), -1);
}

}  // namespace
}  // namespace ovl_test
