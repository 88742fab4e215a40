// Shards written by the code generator's C shard back end (shardgen.s and
// shardcall.s translated by tools/codegen/shard_c.py, built by gcc and by
// tcc) against the interpreter: every shadow comparison is clean with no
// calibration (registers, HI/LO, the load-delay record and the cycle count),
// then the shard runs natively with the interpreter's results in registers
// and RAM.
#include "overlay_loader_fixture.h"

#include <array>

#include "runtime/psx_bios_backend.h"
#include "runtime/psx_dispatch.h"

namespace ovl_test {
namespace {

constexpr uint32_t kMix = 0x80100000u;
constexpr uint32_t kTwice = 0x80100100u;
constexpr uint32_t kBuf = 0x80140000u;
constexpr uint32_t kWords = 16;

class ShardGen : public Loader, public ::testing::WithParamInterface<const char *> {
protected:
    void fill()
    {
        for (uint32_t i = 0; i < kWords; ++i)
            poke(kBuf + 4 * i, 0x9E3779B9u * (i + 1) ^ (i << 13));
    }
    std::vector<uint32_t> buffer()
    {
        std::vector<uint32_t> v;
        for (uint32_t i = 0; i < kWords; ++i)
            v.push_back(peek(kBuf + 4 * i));
        return v;
    }
    // mix(buffer, count) from fresh data: v0, v1 and the buffer after it.
    struct Result {
        uint32_t v0, v1;
        std::vector<uint32_t> ram;
        bool operator==(const Result &o) const { return v0 == o.v0 && v1 == o.v1 && ram == o.ram; }
    };
    Result mix(uint32_t count)
    {
        fill();
        ctx.gpr[4] = kBuf;
        ctx.gpr[5] = count;
        ctx.gpr[29] = 0x801FFF00u;
        ctx.gpr[31] = 0;
        run(kMix);
        return {ctx.gpr[2], ctx.gpr[3], buffer()};
    }
    uint32_t twice(uint32_t a0)
    {
        ctx.gpr[4] = a0;
        ctx.gpr[2] = 0;
        ctx.gpr[31] = 0;
        run(kTwice);
        return ctx.gpr[2];
    }
    std::string dump()
    {
        std::vector<char> buf(1 << 16);
        const int n = overlay_loader_dump_shadow(buf.data(), buf.size());
        return std::string(buf.data(), size_t(n));
    }
};

TEST_P(ShardGen, ComparesCleanThenRunsNativelyWithTheInterpretersResults)
{
    const std::vector<uint8_t> bin = read_bytes(kDir + "/shardgen.bin");
    ASSERT_EQ(bin.size(), 0x140u);
    load(kMix, bin);
    std::ifstream mf(kDir + "/shardgen.ranges");
    const std::string manifest((std::istreambuf_iterator<char>(mf)), {});
    ASSERT_NE(manifest.find("# korvantel overlay provenance hosted-v1\n"), std::string::npos);
    ASSERT_NE(manifest.find("F 80100100 "), std::string::npos);

    std::vector<Result> want;
    for (uint32_t n : {1u, 0u, 2u, 7u})
        want.push_back(mix(n));
    const std::array<uint32_t, 3> twice_in = {5u, 0u, 0x80000003u};
    std::vector<uint32_t> twice_want;
    for (uint32_t v : twice_in)
        twice_want.push_back(twice(v));
    init();
    const fs::path lib = add(base(), "80100000_0000C0DE.so", std::string("shardgen_") + GetParam(), manifest);
    ASSERT_EQ(overlay_loader_load_one(lib.c_str()), 2) << last();
    overlay_loader_set_diff_mode(1);
    for (int round = 0; round < 10; ++round)
        for (size_t k = 0; k < want.size(); ++k)
            ASSERT_EQ(mix(uint32_t(std::array<uint32_t, 4>{1, 0, 2, 7}[k])), want[k]) << round << " " << k;
    for (int round = 0; round < 12; ++round)
        for (size_t k = 0; k < twice_in.size(); ++k)
            ASSERT_EQ(twice(twice_in[k]), twice_want[k]) << round << " " << k;
    uint64_t calls = 0, divs = 0;
    overlay_loader_get_shadow_summary(&calls, &divs, nullptr);
    EXPECT_GE(calls, 64u);  // 32 for each function
    EXPECT_EQ(divs, 0u) << dump();
    const uint64_t before = native();
    EXPECT_GT(before, 0u) << "32 clean comparisons let a function run natively";
    EXPECT_EQ(mix(7), want[3]);
    EXPECT_EQ(twice(0x80000003u), twice_want[2]);
    EXPECT_EQ(native(), before + 2);
}

INSTANTIATE_TEST_SUITE_P(Compilers, ShardGen, ::testing::Values("gcc", "tcc"));

// Routines that call others (shardcall.s), called from interpreted code with
// a return address and a frame of its own: the replay of a shard function
// goes on past its calls (the callee runs in the interpreter on the replay
// copy, served from the recording and charged as in the run that counts;
// the shard function resumes where it returns) and ends where the function
// returns, so every comparison is clean and each function then runs
// natively.
class ShardCalls : public ShardGen {
protected:
    void SetUp() override
    {
        ShardGen::SetUp();
        psx_bios_active = &kNoBios;
    }
    void TearDown() override
    {
        psx_bios_active = nullptr;
        ShardGen::TearDown();
    }
    // Guest calls reach the dispatcher through the active BIOS back end:
    // this one hands every address to it (no BIOS code).
    static constexpr PsxBiosBackend kNoBios{nullptr,
                                            [](CPUState *c, uint32_t a) { psx_dispatch_impl(c, a, 0); },
                                            [](CPUState *c, uint32_t a, uint32_t r) { psx_dispatch_impl(c, a, r); },
                                            nullptr,
                                            0,
                                            nullptr,
                                            0};
    static constexpr uint32_t kWordsAt = 0x80140000u;
    static constexpr uint32_t kCall = 0x801001C0u;  // calls the routine in a2
    struct Case {
        const char *name;
        uint32_t entry;
    };
    static constexpr Case kCases[] = {
        {"jal then loads", 0x80100000u},
        {"jalr twice", 0x80100080u},
        {"call of a caller", 0x80100100u},
    };
    Result call_case(uint32_t entry, uint32_t salt)
    {
        for (uint32_t i = 0; i < 12; ++i)
            poke(kWordsAt + 4 * i, (0x01000193u * (i + 3)) ^ (salt << (i & 7)));
        ctx.gpr[4] = kWordsAt;
        ctx.gpr[6] = entry;
        ctx.gpr[29] = 0x801FFF00u;
        ctx.gpr[31] = 0;
        ctx.gpr[2] = ctx.gpr[3] = 0;
        run(kCall);
        std::vector<uint32_t> words;
        for (uint32_t i = 0; i < 12; ++i)
            words.push_back(peek(kWordsAt + 4 * i));
        return {ctx.gpr[2], ctx.gpr[29], words};
    }
};

TEST_P(ShardCalls, CallsOutOfAShardFunctionCompareCleanThenRunNatively)
{
    const std::vector<uint8_t> bin = read_bytes(kDir + "/shardcall.bin");
    ASSERT_EQ(bin.size(), 0x1E0u);
    load(0x80100000u, bin);
    std::ifstream mf(kDir + "/shardcall.ranges");
    const std::string manifest((std::istreambuf_iterator<char>(mf)), {});
    for (const Case &c : kCases)
        ASSERT_NE(manifest.find("F " + hex8(c.entry) + " "), std::string::npos) << c.name;
    ASSERT_NE(manifest.find("F 80100180 "), std::string::npos) << "the callee is a function of the shard";
    ASSERT_EQ(manifest.find("F 801001C0 "), std::string::npos) << "the caller is not";

    const uint32_t salts[] = {0u, 7u, 0x55AA33CCu};
    std::vector<std::vector<Result>> want;
    for (const Case &c : kCases) {
        want.emplace_back();
        for (uint32_t salt : salts)
            want.back().push_back(call_case(c.entry, salt));
        ASSERT_NE(want.back()[0], want.back()[2]) << c.name << ": the salt reaches the result";
    }
    init();
    const fs::path lib = add(base(), "80100000_0000CA11.so", std::string("shardcall_") + GetParam(), manifest);
    ASSERT_EQ(overlay_loader_load_one(lib.c_str()), 4) << last();
    overlay_loader_set_diff_mode(1);
    for (int round = 0; round < 12; ++round)
        for (size_t k = 0; k < std::size(kCases); ++k)
            for (size_t s = 0; s < std::size(salts); ++s)
                ASSERT_EQ(call_case(kCases[k].entry, salts[s]), want[k][s]) << kCases[k].name << " " << round;
    uint64_t calls = 0, divs = 0;
    overlay_loader_get_shadow_summary(&calls, &divs, nullptr);
    EXPECT_GE(calls, 3u * 32u);
    EXPECT_EQ(divs, 0u) << dump();
    for (size_t k = 0; k < std::size(kCases); ++k) {
        const uint64_t before = native();
        EXPECT_EQ(call_case(kCases[k].entry, salts[2]), want[k][2]) << kCases[k].name;
        EXPECT_GT(native(), before) << kCases[k].name << " runs natively after its clean comparisons";
    }
}

INSTANTIATE_TEST_SUITE_P(Compilers, ShardCalls, ::testing::Values("gcc", "tcc"));

}  // namespace
}  // namespace ovl_test
