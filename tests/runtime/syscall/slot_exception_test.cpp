// Exceptions raised in branch delay slots, through the program: the slotexc
// guest runs each case under its own exception handler with interrupts off,
// once from its text and once from a copy in RAM, and prints what its
// handler saw. The console takes each exception once, with EPC at the
// transfer (the address the code ran at, not its physical form), CAUSE.BD
// set and the transfer not made; a handler that returns to EPC runs the
// transfer and its slot again. A transfer in a transfer's delay slot runs as
// the R3000's pipeline runs it. Translated (the runner built around the
// guest's own translation: its text translated, the copy interpreted),
// interpreted, and under the stock psxrun, with the same lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/psxrun_exe_run.h"

namespace {

const std::string kBuild = KV_BINARY_DIR;

// One line per case, as the guest prints it after "slotexc: <name> (<where>): ".
const struct Expect {
    const char *name, *result;
} kExpect[] = {
    {"syscall in BEQ slot", "answer 00000222 handler ran 1 code 08 bd 1 epc at the transfer"},
    {"break in J slot", "answer 00000222 handler ran 1 code 09 bd 1 epc at the transfer"},
    {"lw in JR slot", "answer 00000222 handler ran 1 code 04 bd 1 epc at the transfer badvaddr the address"},
    {"sw in BNE slot", "answer 00000222 handler ran 1 code 05 bd 1 epc at the transfer badvaddr the address"},
    {"lh in BLTZ slot, not taken",
     "answer 00000222 handler ran 1 code 04 bd 1 epc at the transfer badvaddr the address"},
    {"add in BGEZ slot", "answer 00000222 handler ran 1 code 0C bd 1 epc at the transfer"},
    {"addi in JAL slot", "answer 00000222 handler ran 1 code 0C bd 1 epc at the transfer"},
    {"sub in JALR slot", "answer 00000222 handler ran 1 code 0C bd 1 epc at the transfer"},
    // Returned to EPC with a1 mended: the branch runs again, the slot's load
    // or sum goes through and the branch reaches its target.
    {"lw in BEQ slot, retried", "answer 5EED1234 handler ran 1 code 04 bd 1 epc at the transfer badvaddr the address"},
    {"add in BNE slot, retried", "answer 0000000A handler ran 1 code 0C bd 1 epc at the transfer"},
    {"break", "answer 00000222 handler ran 1 code 09 bd 0 epc at the transfer"},
    {"add", "answer 00000222 handler ran 1 code 0C bd 0 epc at the transfer"},
    {"sh", "answer 00000222 handler ran 1 code 05 bd 0 epc at the transfer badvaddr the address"},
    // The first transfer's target runs once, as the second transfer's slot.
    {"JR in JR slot", "answer 00000110 handler ran 0"},
    {"BEQ in J slot", "answer 00000110 handler ran 0"},
    {"J in BNE slot, not taken", "answer 00000101 handler ran 0"},
    {"JAL in BEQ slot", "answer 00000112 handler ran 0"},
    {"sw in the slot of JR in JR slot",
     "answer 00000222 handler ran 1 code 05 bd 1 epc at the transfer badvaddr the address"},
};

}  // namespace

TEST(SlotExceptions, TakenOnceWithEpcAtTheTransferInEveryMode)
{
    const struct Mode {
        const char *name, *program, *args;
        bool translated;
    } modes[] = {
        {"translated", KV_RUNNER, "", true},
        {"interpreted", KV_RUNNER, "--interp-only", false},
        {"stock", "", "", false},
    };
    for (const Mode &m : modes) {
        SCOPED_TRACE(m.name);
        const std::string program = *m.program ? m.program : kBuild + "/bin/psxrun";
        const PsxrunExeRun r = psxrun_exe_run(program, kBuild + "/guest/slotexc/slotexc.exe",
                                              std::filesystem::path(kBuild) / "runtime_slot_exception_test" / m.name,
                                              std::string("--frames 300 ") + m.args);
        EXPECT_EQ(r.status, 0) << r.err << r.summary;
        EXPECT_EQ(r.err.find("FATAL"), std::string::npos) << r.err;
        for (const Expect &e : kExpect) {
            for (const char *where : {"text", "copy"}) {
                const std::string line =
                    std::string("slotexc: ") + e.name + " (" + where + "): " + e.result + "\\n";
                EXPECT_NE(r.summary.find(line), std::string::npos) << line << "\n" << r.summary << r.err;
            }
        }
        EXPECT_NE(r.summary.find("slotexc: done\\n"), std::string::npos) << r.summary;
        if (m.translated) {
            EXPECT_GT(summary_number(r.summary, "translated_game_calls"), 0u) << r.summary;
        } else {
            EXPECT_EQ(summary_number(r.summary, "translated_game_calls"), 0u) << r.summary;
        }
    }
}
