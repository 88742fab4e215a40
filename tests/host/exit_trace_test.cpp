// The exit trace written when the guest returns: exact shape, an empty
// call tail, and the stack window below an unaligned sp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/startup_run.h"
#include "runtime/fntrace.h"
#include "tests/support/read_file.h"
#include "tests/support/scoped_temp_cwd.h"

namespace {
uint32_t fake_read(uint32_t addr) { return addr ^ 0xA5A5A5A5u; }
} // namespace

TEST(ExitTrace, ShapeWithoutTracedCalls)
{
    ScopedTempCwd tmp;
    ASSERT_EQ(g_fntrace_seq, 0u);
    CPUState cpu{};
    cpu.pc = 0x80012345u;
    cpu.gpr[31] = 0x8001ABCDu;
    cpu.gpr[29] = 0x801FFF02u;  // ends in 2: the window starts 66 bytes below
    cpu.mem.mem_read32 = fake_read;
    ASSERT_TRUE(startup_write_exit_trace(cpu, "trace.json"));
    const std::vector<uint8_t> d = read_file("trace.json");
    const std::string text(d.begin(), d.end());
    std::string want = "{\n  \"final_pc\": \"0x80012345\",\n  \"final_ra\": \"0x8001ABCD\",\n"
                       "  \"final_sp\": \"0x801FFF02\",\n  \"fntrace_seq\": 0,\n  \"tail\": [\n  ],\n  \"stack\": [\n";
    for (uint32_t i = 0; i < 40; ++i) {
        const uint32_t addr = 0x801FFEC0u + 4u * i;
        char line[80];
        std::snprintf(line, sizeof line, "    {\"addr\":\"0x%08X\",\"val\":\"0x%08X\"}%s\n", addr, fake_read(addr),
                      i < 39 ? "," : "");
        want += line;
    }
    want += "  ]\n}\n";
    EXPECT_EQ(text, want);
    EXPECT_EQ(0x801FFF02u - 0x801FFEC0u, 66u);
    EXPECT_FALSE(startup_write_exit_trace(cpu, "no-such-folder/trace.json"));
}
