// The debug commands run as the poll runs them, over a booted machine and
// fresh stores: every reply parses, the golden replies of the memory,
// dispatch, thread and probe commands, the reply budgets over full rings,
// and the file names the dump commands accept.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "diag/debug_cmd_handlers.h"
#include "diag/debug_commands.h"
#include "diag/debug_records.h"
#include "diag/debug_server.h"
#include "diag/debug_stores.h"
#include "diag/trace_rings.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "machine/dma.h"
#include "gpu/gl/gl_renderer.h"
#include "host/fast_forward.h"
#include "host/frontend_setters.h"
#include "machine/interrupts.h"
#include "machine/memory.h"
#include "machine/pgxp.h"
#include "mods/mod_runtime.h"
#include "runtime/fntrace.h"
#include "widescreen/ws_backdrop.h"
#include "widescreen/ws_hud.h"
#include "machine/psx_cycle_scale.h"
#include "runtime/psx_runloop.h"
#include "tests/support/machine_boot.h"
#include "tests/diag/debug_cmd_fixture.h"
#include "tests/support/scoped_temp_cwd.h"

// The machine's frame counter, defined elsewhere. No frames run in these tests, so they set it by
// hand where a reply prints the current frame or a recorder stamps it, and read it back where the
// value does not matter.
extern uint64_t s_frame_count;

namespace fs = std::filesystem;

namespace {

// The command rows after the core's own three.
std::vector<std::string> command_rows()
{
    // The names come from the table itself, so a newly added command is covered by the smoke test
    // without a change here.
    std::vector<std::string> names;
    bool after_quit = false;
    for (const DebugCommand *c = debug_commands_table(); c->name; ++c) {
        // The flag is tested before it is updated, so the "quit" row itself is left out and
        // collecting starts with the row after it. The table ends at a row with a null name.
        if (after_quit)
            names.push_back(c->name);
        after_quit = after_quit || std::string(c->name) == "quit";
    }
    return names;
}

// Builds a record as if one had been made by a store: the fields not passed in are zero apart from
// "w" and "dma_ch". Callers must place it in the slot they want and set the ring's counters
// themselves.
DebugWriteRecord write_record(uint64_t seq, uint32_t addr, uint32_t value, uint32_t pc)
{
    DebugWriteRecord r{};
    r.seq = seq;
    r.addr = addr;
    r.value = value;
    r.pc = pc;
    r.w = 1;
    r.dma_ch = -1;
    return r;
}

}  // namespace

// ---- Every command ------------------------------------------------------------------

TEST_F(DebugCommands, EveryCommandWithDefaultsGivesOneParsableObject)
{
    const std::vector<std::string> names = command_rows();
    // Guards against a list that is empty because no "quit" row was found; the loops below would
    // then pass without running anything.
    ASSERT_GE(names.size(), 100u);
    fs::create_directories("smoke");
    // Each command runs without a CPU first and then with one, because some of them answer with an
    // error when no CPU is set and print registers otherwise.
    for (bool with_cpu : {false, true}) {
        debug_server_set_cpu(with_cpu ? &cpu_ : nullptr);
        for (const std::string &n : names) {
            const std::string r = run("{\"cmd\":\"" + n + "\",\"id\":7}");
            // The one command that gives no text at all, so it must be kept away from the check
            // for a non-empty reply.
            if (n == "synth_recurse") {
                EXPECT_EQ(r, "");  // closes without an answer
                continue;
            }
            ASSERT_FALSE(r.empty()) << n;
            // The two rounds need different file names, or the second would replace the replies of
            // the first.
            std::ofstream(fs::path("smoke") / (n + (with_cpu ? "_cpu" : "") + ".json")) << r;
        }
    }
    // All replies are checked by one run of the Python script, which is far cheaper than one
    // process per command. Each must carry the id 7 that was sent.
    EXPECT_TRUE(replies_parse("smoke", 7));
}

// ---- Memory and registers -------------------------------------------------------

TEST_F(DebugCommands, ReadRamLengthClampsAndIoSpace)
{
    // Two different bytes at a known place, read back below through addresses, lengths and the
    // full dump.
    memory_get_ram_ptr()[0x10000] = 0xAB;
    memory_get_ram_ptr()[0x10001] = 0xCD;
    // Lengths below 1 are raised to 1 instead of being refused, for 0 here and for -4 in the next
    // request.
    EXPECT_EQ(one("{\"cmd\":\"read_ram\",\"id\":1,\"addr\":\"80010000\",\"len\":0}"),
              "{\"id\":1,\"ok\":true,\"addr\":\"0x80010000\",\"len\":1,\"hex\":\"ab\"}");
    EXPECT_EQ(one("{\"cmd\":\"dump_ram\",\"id\":1,\"addr\":\"0x80010000\",\"len\":-4}"),
              "{\"id\":1,\"ok\":true,\"addr\":\"0x80010000\",\"len\":1,\"hex\":\"ab\"}");
    EXPECT_EQ(one("{\"cmd\":\"read_ram\",\"id\":1,\"addr\":\"80010000\",\"len\":2}"),
              "{\"id\":1,\"ok\":true,\"addr\":\"0x80010000\",\"len\":2,\"hex\":\"abcd\"}");
    // A length beyond memory is cut to the size of RAM, which is taken from the machine and not
    // written as a number.
    const std::string all = one("{\"cmd\":\"read_ram\",\"id\":1,\"addr\":\"80000000\",\"len\":99999999}");
    EXPECT_EQ(number_after(all, "len"), (long long)g_psx_ram_size);
    // The key with its colon and opening quote is 7 characters long, so h points at the first hex
    // digit.
    const size_t h = all.find("\"hex\":\"") + 7;
    // The 2 taken off are the closing quote and brace. Two digits per byte must fill everything in
    // between.
    EXPECT_EQ(all.size() - h - 2, 2u * g_psx_ram_size);
    // With two digits per byte, the byte at 0x10000 starts at digit 0x20000.
    EXPECT_EQ(all.substr(h + 2 * 0x10000, 4), "abcd");
    // I_MASK through the device registers.
    i_mask = 0x0D;
    // The address is a device register, so the value must come from the interrupt controller and
    // not from RAM. Only the low byte is read, because the default length is 1.
    EXPECT_EQ(one("{\"cmd\":\"read_ram\",\"id\":3,\"addr\":\"1F801074\"}"),
              "{\"id\":3,\"ok\":true,\"addr\":\"0x1F801074\",\"len\":1,\"hex\":\"0d\"}");
    EXPECT_EQ(one("{\"cmd\":\"read_ram\",\"id\":4}"), "{\"id\":4,\"ok\":false,\"error\":\"missing addr\"}");
}

TEST_F(DebugCommands, WriteRamMemWordsAndRegisters)
{
    // The value is read as hex, and only its low byte is stored: 0x1234 leaves 0x34. The word read
    // below is 0x00000034, so the neighbouring bytes were not touched.
    EXPECT_EQ(one("{\"cmd\":\"write_ram\",\"id\":2,\"addr\":\"80010004\",\"val\":\"1234\"}"), "{\"id\":2,\"ok\":true}");
    EXPECT_EQ(memory_get_ram_ptr()[0x10004], 0x34);
    EXPECT_EQ(one("{\"cmd\":\"write_ram\",\"id\":2,\"addr\":\"80010004\"}"),
              "{\"id\":2,\"ok\":false,\"error\":\"missing val\"}");

    const std::string w = one("{\"cmd\":\"mem_words\",\"id\":3,\"addr\":\"80010004\",\"count\":1000}");
    // The words are assembled from guest memory as the CPU would load them, so the byte at the
    // lowest address is the low end of the word.
    EXPECT_EQ(w.rfind("{\"id\":3,\"ok\":true,\"addr\":\"0x80010004\",\"words\":[\"0x00000034\",", 0), 0u) << w;
    EXPECT_EQ(count_of(w, "\"0x"), 257u);  // the address and 256 words
    // Without a count 16 words are given, and the address makes the seventeenth match.
    EXPECT_EQ(count_of(one("{\"cmd\":\"mem_words\",\"id\":3,\"addr\":\"80010004\"}"), "\"0x"), 17u);

    // Must come before a CPU is set; the fixture starts each test without one.
    EXPECT_EQ(one("{\"cmd\":\"get_registers\",\"id\":4}"), "{\"id\":4,\"ok\":false,\"error\":\"no cpu\"}");
    cpu_.gpr[31] = 0x80012345u;
    cpu_.pc = 0x80010000u;
    // Register 12 of coprocessor 0 is the status register, shown as "cop0_sr" in the reply.
    cpu_.cop0[12] = 0x401u;
    s_frame_count = 12;
    debug_server_set_cpu(&cpu_);
    const std::string r = one("{\"cmd\":\"get_registers\",\"id\":4}");
    EXPECT_EQ(r.rfind("{\"id\":4,\"ok\":true,\"frame\":12,\"gpr\":[\"0x00000000\",", 0), 0u) << r;
    EXPECT_NE(r.find(",\"0x80012345\"],\"hi\":\"0x00000000\",\"lo\":\"0x00000000\",\"cop0_sr\":\"0x00000401\","),
              std::string::npos)
        << r;
    // Compared from the end, so the fields between the status register and the mask do not matter.
    // The pc must be the last field.
    const std::string pc_end = ",\"i_mask\":\"0x00000000\",\"pc\":\"0x80010000\"}";
    EXPECT_EQ(r.substr(r.size() - pc_end.size()), pc_end) << r;
    EXPECT_TRUE(reply_parses(r));
}

// Follows a watch from arming through a change to a full table. The table has eight slots, and
// setting a watch takes the lowest free one.
TEST_F(DebugCommands, WatchUnwatchAndWatchpointCheck)
{
    // Set before the watch, since arming reads the current byte as the value to compare with.
    memory_get_ram_ptr()[0x20000] = 0x11;
    EXPECT_EQ(one("{\"cmd\":\"watch\",\"id\":1,\"addr\":\"80020000\"}"),
              "{\"id\":1,\"ok\":true,\"slot\":0,\"addr\":\"0x80020000\"}");
    // The same address is not recognised as already watched and takes a second slot.
    EXPECT_EQ(one("{\"cmd\":\"watch\",\"id\":1,\"addr\":\"80020000\"}"),
              "{\"id\":1,\"ok\":true,\"slot\":1,\"addr\":\"0x80020000\"}");
    // Because the starting value is remembered, the first check after arming reports nothing until
    // the byte really changes.
    EXPECT_EQ(debug_stores().watch[0].last, 0x11u);
    // Two slots on one address: unwatch clears the lower only.
    EXPECT_EQ(one("{\"cmd\":\"unwatch\",\"id\":2,\"addr\":\"80020000\"}"), "{\"id\":2,\"ok\":true}");
    EXPECT_EQ(debug_stores().watch[0].active, 0u);
    EXPECT_EQ(debug_stores().watch[1].active, 1u);
    EXPECT_EQ(one("{\"cmd\":\"unwatch\",\"id\":2,\"addr\":\"80020004\"}"),
              "{\"id\":2,\"ok\":false,\"error\":\"watchpoint not found\"}");

    EXPECT_EQ(debug_server_check_watchpoints(), 0);
    memory_get_ram_ptr()[0x20000] = 0x22;
    // Only the watch in slot 1 is still active. The check stores the new value as it reports, so
    // the next call finds nothing changed.
    EXPECT_EQ(debug_server_check_watchpoints(), 1);
    EXPECT_EQ(debug_stores().watch[1].last, 0x22u);
    EXPECT_EQ(debug_server_check_watchpoints(), 0);

    // Slot 1 is the only one in use, so seven more watches fill the table, including the freed
    // slot 0. The eighth request must be refused.
    for (int i = 0; i < 7; ++i)
        run("{\"cmd\":\"watch\",\"id\":1,\"addr\":\"80020010\"}");
    EXPECT_EQ(one("{\"cmd\":\"watch\",\"id\":1,\"addr\":\"80020010\"}"),
              "{\"id\":1,\"ok\":false,\"error\":\"all watchpoint slots full (max 8)\"}");
}

TEST_F(DebugCommands, RecordFrameArmsAndDumpsTheReadWatch)
{
    // The frame in the request and the current frame must agree later on for the read watch to
    // record anything.
    s_frame_count = 3;
    // A negative frame is reported as -1, whatever its size.
    EXPECT_EQ(one("{\"cmd\":\"record_frame\",\"id\":5,\"frame\":-5}"),
              "{\"id\":5,\"ok\":true,\"armed_frame\":-1,\"cur_frame\":3}");
    EXPECT_EQ(one("{\"cmd\":\"record_frame\",\"id\":5,\"frame\":3}"),
              "{\"id\":5,\"ok\":true,\"armed_frame\":3,\"cur_frame\":3}");
    // The read watch records only inside its window, set at server start.
    debug_rec_configure(debug_stores().rec_buf, 3, 0x100, 0x200);
    // The window is 0x100 to 0x200, so the first read is inside and recorded. The second, at
    // 0x300, is outside, and the total stays at 1.
    debug_server_trace_ram_read_watch(0x104, 0x55);
    debug_server_trace_ram_read_watch(0x300, 0x66);
    // The single entry must be the read at 0x104, and its kind is printed as "ramr".
    const std::string d = one("{\"cmd\":\"record_frame_dump\",\"id\":6}");
    EXPECT_EQ(d.rfind("{\"id\":6,\"ok\":true,\"frame\":3,\"total\":1,\"overflow\":0,\"offset\":0,\"entries\":[{\"i\":0,"
                      "\"kind\":\"ramr\",\"addr\":\"0x00000104\",\"val\":\"0x00000055\",",
                      0),
              0u)
        << d;
    // This command reports the same total, but the recorded entry is not of the kind it lists, so
    // its own list stays empty.
    EXPECT_EQ(one("{\"cmd\":\"record_reads_dump\",\"id\":6}"),
              "{\"id\":6,\"ok\":true,\"frame\":3,\"total\":1,\"offset\":0,\"entries\":[]}");
}

// ---- Write traces ----------------------------------------------------------------------

TEST_F(DebugCommands, WriteTraceRangeTable)
{
    // Both bounds are stored in physical form, and the reply names the slot taken.
    EXPECT_EQ(one("{\"cmd\":\"wtrace_arm\",\"id\":1,\"lo\":\"80010000\",\"hi\":\"80010010\"}"),
              "{\"id\":1,\"ok\":true,\"slot\":0,\"lo\":\"0x00010000\",\"hi\":\"0x00010010\"}");
    run("{\"cmd\":\"wtrace_add\",\"id\":1,\"lo\":\"20000\",\"hi\":\"20010\"}");
    run("{\"cmd\":\"wtrace_add\",\"id\":1,\"lo\":\"30000\",\"hi\":\"30010\"}");
    // A range needs both ends; the failed request must not use up a slot.
    EXPECT_EQ(one("{\"cmd\":\"wtrace_add\",\"id\":1,\"lo\":\"30000\"}"),
              "{\"id\":1,\"ok\":false,\"error\":\"missing hi\"}");
    // Three ranges occupy slots 0 to 2, so 3 is the first number that is not valid.
    EXPECT_EQ(one("{\"cmd\":\"wtrace_disarm\",\"id\":2,\"slot\":3}"), "{\"id\":2,\"ok\":false,\"error\":\"invalid slot\"}");
    // Removing a range closes the gap: the two behind it move down and are then slots 0 and 1. A
    // slot number remembered by a client is therefore out of date after any removal in front of
    // it.
    EXPECT_EQ(one("{\"cmd\":\"wtrace_disarm\",\"id\":2,\"slot\":0}"), "{\"id\":2,\"ok\":true}");
    EXPECT_EQ(one("{\"cmd\":\"wtrace_ranges\",\"id\":3}"),
              "{\"id\":3,\"ok\":true,\"count\":2,\"ranges\":[{\"slot\":0,\"lo\":\"0x00020000\",\"hi\":\"0x00020010\"},"
              "{\"slot\":1,\"lo\":\"0x00030000\",\"hi\":\"0x00030010\"}]}");
    // This command replaces the whole table with one range. An empty range, with both ends equal,
    // leaves the table empty and so stops the recording.
    EXPECT_EQ(one("{\"cmd\":\"wtrace_range\",\"id\":4,\"lo\":\"40000\",\"hi\":\"40000\"}"),
              "{\"id\":4,\"ok\":true,\"lo\":\"0x00040000\",\"hi\":\"0x00040000\"}");
    EXPECT_EQ(debug_stores().wtrace_range_count, 0);
    // Four bytes wide is not empty, so the table now holds exactly this range.
    run("{\"cmd\":\"wtrace_range\",\"id\":4,\"lo\":\"40000\",\"hi\":\"40004\"}");
    EXPECT_EQ(debug_stores().wtrace_range_count, 1);
    // Counting starts at 1 because one slot is already taken. Equal ranges are accepted and each
    // takes its own slot.
    for (int i = 1; i < kWtraceRanges; ++i)
        run("{\"cmd\":\"wtrace_arm\",\"id\":1,\"lo\":\"0\",\"hi\":\"4\"}");
    EXPECT_EQ(one("{\"cmd\":\"wtrace_arm\",\"id\":1,\"lo\":\"0\",\"hi\":\"4\"}"),
              "{\"id\":1,\"ok\":false,\"error\":\"max ranges reached\"}");
    EXPECT_EQ(one("{\"cmd\":\"wtrace_disarm_all\",\"id\":5}"), "{\"id\":5,\"ok\":true}");
    EXPECT_EQ(debug_stores().wtrace_range_count, 0);
}

TEST_F(DebugCommands, WriteTraceDumpsAndFilters)
{
    // With no filter given the pc range spans all 32-bit values, so records without a known pc are
    // listed as well.
    EXPECT_EQ(one("{\"cmd\":\"wtrace_dump\",\"id\":1}"),
              "{\"id\":1,\"ok\":true,\"total\":0,\"available\":0,\"pc_lo\":\"0x00000000\",\"pc_hi\":\"0xFFFFFFFF\","
              "\"entries\":[],\"emitted\":0}");
    DebugStores &s = debug_stores();
    s.wtrace[0] = write_record(0, 0x100, 1, 0);
    s.wtrace[1] = write_record(1, 0x104, 2, 0x80012000u);
    s.wtrace[2] = write_record(2, 0x108, 3, 0x80013000u);
    // The records were put in by hand, so both counters must be moved along: the sequence counter
    // gives the total and the head is the next slot to write.
    s.wtrace_seq = 3;
    s.wtrace_head = 3;
    // Only pc_lo: records with pc 0 are filtered out.
    const std::string d = one("{\"cmd\":\"wtrace_dump\",\"id\":1,\"pc_lo\":\"80012000\"}");
    // The first record has pc 0 and falls below the lower bound, which leaves two of three.
    EXPECT_EQ(number_after(d, "emitted"), 2) << d;
    EXPECT_NE(d.find("\"pc_lo\":\"0x80012000\",\"pc_hi\":\"0xFFFFFFFF\""), std::string::npos) << d;
    // Newest first with a count of 1 picks the record with sequence number 2.
    const std::string nw = one("{\"cmd\":\"wtrace_dump\",\"id\":1,\"newest\":1,\"count\":1}");
    EXPECT_NE(nw.find("\"entries\":[{\"seq\":2,\"addr\":\"0x00000108\""), std::string::npos) << nw;
    // The upper address is exclusive: 0x104 is inside and 0x108 is not, so one record remains.
    const std::string af = one("{\"cmd\":\"wtrace_dump\",\"id\":1,\"addr_lo\":\"104\",\"addr_hi\":\"108\"}");
    EXPECT_EQ(number_after(af, "emitted"), 1) << af;
    EXPECT_TRUE(reply_parses(d));
    // The totals describe the three records, while no range is armed; the two are independent.
    EXPECT_EQ(one("{\"cmd\":\"wtrace_stats\",\"id\":2}"),
              "{\"id\":2,\"ok\":true,\"total\":3,\"capacity\":262144,\"oldest_seq\":0,\"newest_seq\":2,\"ranges\":0}");
    // A reset wipes the records as well as the counter, as the zero address in slot 1 shows.
    // Without that an old record could be taken for a new one.
    EXPECT_EQ(one("{\"cmd\":\"wtrace_reset\",\"id\":3}"), "{\"id\":3,\"ok\":true}");
    EXPECT_EQ(s.wtrace_seq, 0u);
    EXPECT_EQ(s.wtrace[1].addr, 0u);

    // Transition ring by sequence number.
    for (uint64_t q = 0; q < 5; ++q) {
        s.wtrace_trans[q] = DebugTransitionRecord{};
        s.wtrace_trans[q].seq = q;
        s.wtrace_trans[q].addr = 0x200 + 4 * (uint32_t)q;
    }
    s.wtrace_trans_seq = 5;
    // Starting at number 3 leaves 3 and 4 of the five transitions.
    const std::string tr = one("{\"cmd\":\"wtrace_trans_dump\",\"id\":4,\"seq_lo\":\"3\"}");
    EXPECT_NE(tr.find("\"entries\":[{\"seq\":3,"), std::string::npos) << tr;
    EXPECT_EQ(number_after(tr, "emitted"), 2) << tr;
}

// Works out one summary by hand. A summary has one entry per address, built from the stored writes
// in their order.
TEST_F(DebugCommands, BootStoreSummary)
{
    EXPECT_EQ(one("{\"cmd\":\"wtrace_boot_summary\",\"id\":1}"),
              "{\"id\":1,\"ok\":true,\"total\":0,\"stored\":0,\"distinct\":0,\"overflow\":false,\"entries\":[]}");
    DebugStores &s = debug_stores();
    // The repeated 5 and the zeros at both ends are there for the transitions and the non-zero
    // fields.
    const uint32_t values[] = {0, 5, 5, 7, 0};
    for (uint32_t i = 0; i < 5; ++i)
        s.wtrace_boot[i] = write_record(i, 0x500, values[i], 0x80010000u + 4 * i);
    // A second address with a single 0xFF, for the flag that the first one must leave false.
    s.wtrace_boot[5] = write_record(5, 0x600, 0xFF, 0x80010100u);
    // Stored and total are kept apart, since more writes can be seen than the store holds; here
    // they are equal.
    s.wtrace_boot_count = 6;
    s.wtrace_boot_total = 6;
    const std::string r = one("{\"cmd\":\"wtrace_boot_summary\",\"id\":1}");
    EXPECT_NE(r.find("{\"addr\":\"0x00000500\",\"writes\":5,\"first_seq\":0,\"last_seq\":4,"), std::string::npos) << r;
    // Of the values 0, 5, 5, 7, 0 three are not zero, and 5 | 7 is 7. The first non-zero write is
    // number 1 with pc 0x80010004. The repeated 5 is folded, so the transitions are 0, 5, 7, 0,
    // which makes four.
    EXPECT_NE(r.find("\"nonzero_writes\":3,\"min_new\":\"0x00000000\",\"max_new\":\"0x00000007\",\"or_new\":\"0x00000007\","
                     "\"has_ff\":false,\"has_ffff\":false,\"first_nonzero_seq\":1,\"first_nonzero_new\":\"0x00000005\","
                     "\"first_nonzero_pc\":\"0x80010004\",\"first_nonzero_frame\":0,\"transitions\":[\"0x00000000\","
                     "\"0x00000005\",\"0x00000007\",\"0x00000000\"],\"transition_count\":4}"),
              std::string::npos)
        << r;
    EXPECT_NE(r.find("\"has_ff\":true"), std::string::npos) << r;
    EXPECT_TRUE(reply_parses(r));
    // With room for one address, the second one cannot get an entry. It is not counted as distinct
    // either; only the overflow flag tells of it.
    EXPECT_EQ(one("{\"cmd\":\"wtrace_boot_summary\",\"id\":1,\"max_addrs\":1}")
                  .rfind("{\"id\":1,\"ok\":true,\"total\":6,\"stored\":6,\"distinct\":1,\"overflow\":true,", 0),
              0u);
    const std::string st = one("{\"cmd\":\"wtrace_boot_stats\",\"id\":2}");
    // One range is present although this test armed none, and the newest number is 5 because six
    // records start at 0.
    EXPECT_EQ(st, "{\"id\":2,\"ok\":true,\"total\":6,\"stored\":6,\"capacity\":262144,\"newest_seq\":5,\"ranges\":1,"
                  "\"full\":false,\"env_ranges\":0,\"env_error\":\"\"}");
    EXPECT_EQ(one("{\"cmd\":\"wtrace_boot_reset\",\"id\":3}"), "{\"id\":3,\"ok\":true}");
    // As with the recent writes, the reset brings the number of stored records back to 0.
    EXPECT_EQ(s.wtrace_boot_count, 0u);
}

// ---- Dispatch and function traces -----------------------------------------------------

TEST_F(DebugCommands, UnknownDispatchSummaryCoversTheRingAfterTheFirstCall)
{
    // A request with "tail" gives a list and no summary. It comes first here, and the first
    // summary below still counts everything.
    EXPECT_EQ(one("{\"cmd\":\"unknown_dispatch_log\",\"id\":1,\"tail\":10}"),
              "{\"id\":1,\"ok\":true,\"total\":0,\"unique\":0,\"tail\":0,\"entries\":[]}");
    for (int i = 0; i < 10000; ++i)
        psx_unknown_dispatch_record(0x80030000u, 0x30000u, 0, 0, 0);
    // These records alone fill the ring, so all 10000 earlier ones have been overwritten by the
    // end of the loop.
    for (uint32_t i = 0; i < kUnknownRingSize; ++i)
        psx_unknown_dispatch_record(0x80040000u, 0x40000u, 0, 0, 0);
    // The first summary still counts the overwritten records: 10000 + 65536 = 75536. The entries
    // are sorted with the largest count first.
    EXPECT_EQ(one("{\"cmd\":\"unknown_dispatch_log\",\"id\":2}"),
              "{\"id\":2,\"ok\":true,\"total\":75536,\"unique\":2,\"summary\":[{\"phys\":\"0x00040000\",\"count\":65536},"
              "{\"phys\":\"0x00030000\",\"count\":10000}]}");
    // The same request again now covers only what is in the ring, so the address 0x00030000 is
    // gone. A client must not expect two summaries in a row to agree.
    EXPECT_EQ(one("{\"cmd\":\"unknown_dispatch_log\",\"id\":3}"),
              "{\"id\":3,\"ok\":true,\"total\":75536,\"unique\":1,\"summary\":[{\"phys\":\"0x00040000\",\"count\":65536}]}");
    // The last two of 75536 records are numbers 75534 and 75535.
    const std::string t = one("{\"cmd\":\"unknown_dispatch_log\",\"id\":4,\"tail\":2}");
    EXPECT_NE(t.find("\"tail\":2,\"entries\":[{\"seq\":75534,\"addr\":\"0x80040000\""), std::string::npos) << t;
    // Without an address 0 is looked up, which gives a normal "not found" answer and no error.
    EXPECT_EQ(one("{\"cmd\":\"dispatch_check\",\"id\":5}"),
              "{\"id\":5,\"ok\":true,\"addr\":\"0x00000000\",\"found\":false,\"total\":0}");
    EXPECT_EQ(one("{\"cmd\":\"dispatch_tail\",\"id\":6,\"count\":9}"),
              "{\"id\":6,\"ok\":true,\"total\":0,\"count\":0,\"addrs\":[]}");
}

TEST_F(DebugCommands, FunctionEntryRingsAndCallFocus)
{
    DebugStores &s = debug_stores();
    // The functions are 16 bytes apart and follow the sequence number, so an address range selects
    // a known number of entries.
    for (uint64_t q = 0; q < 300; ++q) {
        s.fn_entry[q] = DebugFnEntryRecord{};
        s.fn_entry[q].seq = q;
        s.fn_entry[q].func = 0x80010000u + 16 * (uint32_t)q;
    }
    s.fn_entry_seq = 300;
    const std::string t = one("{\"cmd\":\"fn_entry_tail\",\"id\":1,\"count\":1000}");
    // The tail is limited to 256 entries, so of 300 records the first one shown is 300 - 256 = 44.
    EXPECT_EQ(number_after(t, "emitted"), 256) << t;
    EXPECT_NE(t.find("\"entries\":[{\"seq\":44,"), std::string::npos);
    const std::string d = one("{\"cmd\":\"fn_entry_dump\",\"id\":2,\"addr_lo\":\"80010000\",\"addr_hi\":\"80010020\"}");
    // The upper address is exclusive again: 0x80010000 and 0x80010010 are inside, 0x80010020 is
    // not.
    EXPECT_EQ(number_after(d, "emitted"), 2) << d;
    EXPECT_TRUE(reply_parses(d));
    // With only the lower bound given, the upper one is the largest address and the filter counts
    // as active.
    EXPECT_EQ(one("{\"cmd\":\"fn_filter\",\"id\":3,\"lo\":\"80010000\"}"),
              "{\"id\":3,\"ok\":true,\"lo\":\"0x80010000\",\"hi\":\"0xFFFFFFFF\",\"active\":1}");
    EXPECT_EQ(one("{\"cmd\":\"fn_clear\",\"id\":4}"), "{\"id\":4,\"ok\":true}");
    EXPECT_EQ(s.fn_entry_seq, 0u);

    // Only the middle record has the function asked for; the other two share another address.
    for (uint64_t q = 0; q < 3; ++q) {
        s.call_focus[q] = DebugCallFocusRecord{};
        s.call_focus[q].seq = q;
        s.call_focus[q].func = q == 1 ? 0x80010000u : 0x80020000u;
    }
    s.call_focus_seq = 3;
    const std::string f = one("{\"cmd\":\"call_focus_dump\",\"id\":5,\"func\":\"80010000\"}");
    EXPECT_EQ(number_after(f, "emitted"), 1) << f;
    EXPECT_NE(f.find("{\"seq\":1,\"func\":\"0x80010000\""), std::string::npos) << f;
    // A bound one above 0x80010000 leaves that function out and keeps the two others.
    EXPECT_EQ(number_after(one("{\"cmd\":\"call_focus_dump\",\"id\":5,\"func_lo\":\"80010001\"}"), "emitted"), 2);
    EXPECT_TRUE(reply_parses(f));
}

TEST_F(DebugCommands, CallReturnWatchAndDirtyBreak)
{
    // The window is stored even though it is empty, and the reply is ok; "armed" and the note say
    // that nothing will be recorded.
    EXPECT_EQ(one("{\"cmd\":\"callret_watch\",\"id\":1,\"lo\":\"1000\",\"hi\":\"800\"}"),
              "{\"id\":1,\"ok\":true,\"lo\":\"0x00001000\",\"hi\":\"0x00000800\",\"armed\":false,"
              "\"note\":\"empty window (hi <= lo) - NOT recording\"}");
    // One end alone is an error, and the reply shows the window from the request before, so the
    // failed call has changed nothing.
    EXPECT_EQ(one("{\"cmd\":\"callret_watch\",\"id\":2,\"lo\":\"1000\"}"),
              "{\"id\":2,\"ok\":false,\"error\":\"lo without hi\",\"armed\":false,\"lo\":\"0x00001000\",\"hi\":"
              "\"0x00000800\",\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to stop; window left "
              "unchanged\"}");
    // Disarming also zeroes both ends, unlike the refused request before it.
    EXPECT_EQ(one("{\"cmd\":\"callret_watch\",\"id\":3,\"disarm\":1}"),
              "{\"id\":3,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"}");

    // The range keeps its segment bits, so the targets passed in below have the same form.
    EXPECT_EQ(one("{\"cmd\":\"dirty_break_range\",\"id\":4,\"lo\":\"80100000\",\"hi\":\"80100100\"}"),
              "{\"id\":4,\"ok\":true,\"lo\":\"0x80100000\",\"hi\":\"0x80100100\",\"active\":true}");
    // A target outside the range returns before any register is needed, so no CPU has to be given
    // here.
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80200000u, nullptr), 0);
    // These three registers are copied into the state at the hit: 31 is the return address, 4 the
    // first argument and 29 the stack pointer.
    cpu_.gpr[31] = 0x80011111u;
    cpu_.gpr[4] = 4;
    cpu_.gpr[29] = 0x801FFF00u;
    // A hit captures the registers and switches the break off, so only the first entry into the
    // range is kept.
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80100010u, &cpu_), 1);
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80100010u, &cpu_), 0);  // disarmed by the hit
    // The range and the captured registers stay readable after the break has gone off. The frame
    // is taken from the counter, because this test has not set it.
    EXPECT_EQ(one("{\"cmd\":\"dirty_break_state\",\"id\":5}"),
              "{\"id\":5,\"ok\":true,\"active\":false,\"lo\":\"0x80100000\",\"hi\":\"0x80100100\",\"hits\":1,"
              "\"target\":\"0x80100010\",\"ra\":\"0x80011111\",\"a0\":\"0x00000004\",\"a1\":\"0x00000000\",\"a2\":"
              "\"0x00000000\",\"a3\":\"0x00000000\",\"sp\":\"0x801FFF00\",\"frame\":" +
                  std::to_string((uint32_t)s_frame_count) + ",\"paused\":false}");
}

TEST_F(DebugCommands, DumpFilesStayInTheWorkingFolder)
{
    // The process moves into "inner" so that a name leading one level up has a place inside the
    // private folder where it could be noticed.
    fs::create_directories("inner/sentinel");
    fs::current_path("inner");
    // The cases are a step up, an absolute path, and two that go down before they climb out. The
    // last starts in a folder that exists, so it cannot fail merely because its first part is
    // missing.
    for (const char *bad : {"../x", "/tmp/kv-dbg66-abs-x", "a/../../x", "sentinel/../../x"}) {
        for (const char *cmd : {"dirty_insn_dump_file", "dirty_block_dump_file"}) {
            // Both commands must give the same plain error, without saying more about the path.
            EXPECT_EQ(one(std::string("{\"cmd\":\"") + cmd + "\",\"id\":1,\"path\":\"" + bad + "\"}"),
                      "{\"id\":1,\"ok\":false,\"error\":\"open failed\"}")
                << cmd << " " << bad;
        }
    }
    // An error reply alone would not prove that no file was made, so the places themselves are
    // looked at too.
    EXPECT_FALSE(fs::exists("../x"));
    EXPECT_FALSE(fs::exists("/tmp/kv-dbg66-abs-x"));
    EXPECT_TRUE(fs::is_empty("sentinel"));
    // A subfolder is allowed, but it is created here before the dump uses it.
    fs::create_directories("out");
    EXPECT_EQ(one("{\"cmd\":\"dirty_block_dump_file\",\"id\":2,\"path\":\"out/d.json\"}"),
              "{\"id\":2,\"ok\":true,\"file\":\"out/d.json\",\"entries\":0}");
    std::ifstream f("out/d.json");
    std::stringstream ss;
    ss << f.rdbuf();
    // With no entries the file is still a complete JSON list and not an empty file.
    EXPECT_EQ(ss.str(), "[]\n");
    EXPECT_EQ(std::system("python3 -c 'import json; json.load(open(\"out/d.json\"))'"), 0);
    // The default names work as before.
    EXPECT_EQ(one("{\"cmd\":\"dirty_insn_dump_file\",\"id\":3}"),
              "{\"id\":3,\"ok\":true,\"file\":\"dirty_insn_log.json\",\"entries\":0}");
    EXPECT_TRUE(fs::exists("dirty_insn_log.json"));
    // Back to the private folder before the fixture is taken down, since its helpers work relative
    // to the current folder.
    fs::current_path("..");
}

// ---- Threads, interrupts and the BIOS -------------------------------------------------

TEST_F(DebugCommands, ThreadContextRingAfterThreeHundredSaves)
{
    // The sequence counter may already have moved before this test, so the check is on the
    // difference and the total is read afterwards.
    const uint64_t before = g_thread_ctx_seq;
    // Real saves through the thread code, 300 of them, so that the ring of 256 has wrapped. Each
    // gets its own pc.
    for (int i = 0; i < 300; ++i)
        psx_save_context_to_tcb(&cpu_, 0x80100000u, 0x80010000u + 4u * (uint32_t)i);
    ASSERT_EQ(g_thread_ctx_seq - before, 300u);
    const std::string r = one("{\"cmd\":\"thread_ctx_ring\",\"id\":1,\"count\":256}");
    const uint64_t total = g_thread_ctx_seq;
    // The list starts at the oldest record still held, which is the total less 256.
    EXPECT_EQ(r.rfind("{\"id\":1,\"ok\":true,\"total\":" + std::to_string(total) + ",\"available\":256,\"entries\":[{\"seq\":" +
                          std::to_string(total - 256) + ",",
                      0),
              0u)
        << r.substr(0, 200);
    EXPECT_EQ(count_of(r, "\"op\":\"save\""), 256u);
    EXPECT_NE(r.find("\"seq\":" + std::to_string(total - 1) + ","), std::string::npos);
    EXPECT_TRUE(reply_parses(r));
    // A count of 0 is taken literally here and gives an empty list, while the total and the number
    // available are still reported.
    EXPECT_EQ(one("{\"cmd\":\"thread_ctx_ring\",\"id\":1,\"count\":0}"),
              "{\"id\":1,\"ok\":true,\"total\":" + std::to_string(total) + ",\"available\":256,\"entries\":[]}");
}

TEST_F(DebugCommands, TraceControlsAndEmptyTraces)
{
    device_trace_reset();
    device_trace_arm(1);
    // Only 0 and 1 are settings. The 2 is ignored, so the trace armed just before is still
    // reported as armed.
    EXPECT_EQ(one("{\"cmd\":\"devtrace_ctl\",\"id\":1,\"arm\":2}"), "{\"id\":1,\"ok\":true,\"armed\":1,\"total\":0}");
    EXPECT_EQ(one("{\"cmd\":\"devtrace_ctl\",\"id\":1,\"arm\":0}"), "{\"id\":1,\"ok\":true,\"armed\":0,\"total\":0}");
    EXPECT_EQ(one("{\"cmd\":\"imask_trace\",\"id\":2}").rfind("{\"id\":2,\"ok\":true,\"bit7_sets\":", 0), 0u);
    const std::string tty = one("{\"cmd\":\"guest_tty_dump\",\"id\":3,\"tail\":0}");
    // Only the end is compared, because the total in front of it depends on what the guest has
    // printed. A tail of 0 must give an empty hex string.
    const std::string tty_end = ",\"tail\":0,\"hex\":\"\"}";
    ASSERT_GT(tty.size(), tty_end.size());
    EXPECT_EQ(tty.substr(tty.size() - tty_end.size()), tty_end) << tty;
    EXPECT_EQ(one("{\"cmd\":\"bioscall_dump\",\"id\":4,\"tail\":10}"),
              "{\"id\":4,\"ok\":true,\"total\":0,\"tail\":0,\"entries\":[]}");
    // The opening with the id and "ok" is 18 characters long, so this makes "backend" the field
    // directly after it.
    EXPECT_EQ(one("{\"cmd\":\"hle_dump\",\"id\":5}").find("\"backend\":"), 18u);
    EXPECT_EQ(one("{\"cmd\":\"chain_trace\",\"id\":6}"),
              "{\"id\":6,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}");
    EXPECT_EQ(one("{\"cmd\":\"sreg_trace_dump\",\"id\":7}"),
              "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"oldest_seq\":0,\"entries\":[],\"emitted\":0}");
    // A count of 0 must still give a complete object, with the emitted number and the oldest
    // sequence in place.
    EXPECT_EQ(one("{\"cmd\":\"thread_trace\",\"id\":8,\"count\":0}"),
              "{\"id\":8,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0,\"oldest_seq\":0}");
    // The window is placed around a byte number, so there is no useful default and its absence is
    // an error.
    EXPECT_EQ(one("{\"cmd\":\"restore_trace_window\",\"id\":9}"),
              "{\"id\":9,\"ok\":false,\"error\":\"missing byte_seq\"}");
}

TEST_F(DebugCommands, RestoreTraceWindowAndImaskLines)
{
    DebugStores &s = debug_stores();
    // The byte number equals the record number here, so the expected window can be counted
    // directly.
    for (uint32_t q = 0; q < 40; ++q) {
        s.restore_trace[q] = DebugRestoreRecord{};
        s.restore_trace[q].seq = q;
        s.restore_trace[q].byte_seq = q;
        s.restore_trace[q].kind = 2;
    }
    s.restore_trace_seq = 40;
    const std::string w = one("{\"cmd\":\"restore_trace_window\",\"id\":1,\"byte_seq\":5,\"before\":8}");
    // Eight before 5 would be below zero, so the window starts at 0. Its other end is 16 past the
    // byte asked for, and 0 to 21 are 22 records.
    EXPECT_EQ(number_after(w, "emitted"), 22) << w;  // byte_seq 0 to 21
    // All records were given kind 2, which is printed under this name.
    EXPECT_NE(w.find("\"name\":\"rfe_escape\""), std::string::npos);
    EXPECT_TRUE(reply_parses(w));

    // Three I_MASK writes through the bus: the last clears bit 7.
    psx_write_word(0x1F801074u, 0x80);
    psx_write_word(0x1F801074u, 0x81);
    psx_write_word(0x1F801074u, 0x01);
    // Of the last two writes only the one from 0x081 to 0x001 clears bit 7, so the listing must
    // begin with it. The count of 2 is the number looked at, before the filter.
    const std::string r = run("{\"cmd\":\"imask_trace\",\"id\":2,\"count\":2,\"only_b7c\":1}");
    EXPECT_NE(r.find("\"count\":2,\"entries\":[\n{\"old\":\"0x081\",\"new\":\"0x001\","), std::string::npos) << r;
    // The raw reply is used because the newlines inside and at the end are part of what is
    // checked.
    EXPECT_EQ(r.substr(r.size() - 3), "]}\n");
    EXPECT_TRUE(reply_parses(r));
}

TEST_F(DebugCommands, ParityTransitionsFoldRuns)
{
    // The parity trace is global, so it is reset and armed here, then disarmed and emptied at the
    // end so that later tests record nothing into it.
    parity_trace_reset();
    parity_trace_arm(1);
    // Three equal records and then one that differs only in its first argument: two runs in four
    // records.
    for (int i = 0; i < 3; ++i)
        parity_trace_record(0, 0x80010000u, 0, 0, 0, nullptr, nullptr);
    parity_trace_record(1, 0x80010000u, 0, 0, 0, nullptr, nullptr);
    const std::string r = one("{\"cmd\":\"parity_dump\",\"id\":1,\"transitions\":1}");
    EXPECT_EQ(number_after(r, "emitted"), 2) << r;
    // A run is shown by its last record, number 2, together with its length of 3.
    EXPECT_NE(r.find("{\"seq\":2,\"frame\":"), std::string::npos) << r;
    EXPECT_NE(r.find("\"reps\":3,"), std::string::npos) << r;
    // Without folding all four records are listed, so folding affects the reply and not the ring.
    EXPECT_EQ(number_after(one("{\"cmd\":\"parity_dump\",\"id\":1}"), "emitted"), 4);
    EXPECT_TRUE(reply_parses(r));
    parity_trace_arm(0);
    parity_trace_reset();
}

TEST_F(DebugCommands, EventBlockSnapshotFromGuestMemory)
{
    // The snapshot prints registers as well as memory, so it is refused until a CPU is set.
    EXPECT_EQ(one("{\"cmd\":\"evcb_snapshot\",\"id\":1}"), "{\"id\":1,\"ok\":false,\"error\":\"no cpu ptr\"}");
    debug_server_set_cpu(&cpu_);
    cpu_.gpr[4] = 0xF0000001u;
    // The table is found through guest memory: its address is at 0x80000120 and its size in bytes
    // follows. Two blocks of 28 bytes make 56, from which the reply works out an entry count of 2.
    psx_write_word(0x80000120u, 0x80030000u);
    psx_write_word(0x80000124u, 2 * 28);
    // 28 skips block 0, and 16 is the offset of the handler within a block.
    psx_write_word(0x80030000u + 28 + 16, 0x80012340u);  // block 1's handler
    psx_write_word(0x80007514u, 9);
    const std::string r = run("{\"cmd\":\"evcb_snapshot\",\"id\":1}");
    // The two sequence fields hold the largest 64-bit value. This snapshot is taken on request and
    // not by a recorder, so it has no place in a ring. JSON readers must take the number as
    // unsigned.
    EXPECT_EQ(r.rfind("{\"id\":1,\"ok\":true,\"snapshot\":\n{\"seq\":18446744073709551615,\"fn_entry_seq\":"
                      "18446744073709551615,\"tag\":\"entry\",\"evcb_base\":\"0x80030000\",\"evcb_total_bytes\":56,"
                      "\"entry_count\":2,\"a0\":\"0xF0000001\",",
                      0),
              0u)
        << r;
    EXPECT_NE(r.find("\"counter_7514\":9,"), std::string::npos);
    // The blocks are separated by a comma on its own line, so a comparison with this text depends
    // on the newlines.
    EXPECT_NE(r.find("\n,\n{\"i\":1,"), std::string::npos) << r;
    EXPECT_NE(r.find("\"fhandler\":\"0x80012340\"}"), std::string::npos) << r;
    EXPECT_TRUE(reply_parses(r));
    // Taking a snapshot adds nothing to the walk ring, which is still empty here.
    EXPECT_EQ(run("{\"cmd\":\"evcb_walk_dump\",\"id\":2}"),
              "{\"id\":2,\"ok\":true,\"total\":0,\"count\":0,\"records\":[\n]}\n");
}

// ---- MMIO traces and probes ------------------------------------------------------------

TEST_F(DebugCommands, ReadRangesProbesAndCycleWatch)
{
    // Two ranges are already in place in a fresh store, so the first one a client adds gets slot
    // 2.
    EXPECT_EQ(one("{\"cmd\":\"rtrace_ranges\",\"id\":1}"),
              "{\"id\":1,\"ok\":true,\"count\":2,\"ranges\":[{\"slot\":0,\"lo\":\"0x1F801800\",\"hi\":\"0x1F801804\"},"
              "{\"slot\":1,\"lo\":\"0x1F801070\",\"hi\":\"0x1F801078\"}]}");
    // The uncached address 0xBF801100 and 0x1F801100 name the same register, so the stored range
    // has the segment bits removed.
    EXPECT_EQ(one("{\"cmd\":\"rtrace_arm\",\"id\":2,\"lo\":\"BF801100\",\"hi\":\"BF801110\"}"),
              "{\"id\":2,\"ok\":true,\"slot\":2,\"lo\":\"0x1F801100\",\"hi\":\"0x1F801110\"}");
    EXPECT_EQ(one("{\"cmd\":\"rtrace_arm\",\"id\":2,\"hi\":\"1\"}"), "{\"id\":2,\"ok\":false,\"error\":\"missing lo\"}");
    EXPECT_EQ(one("{\"cmd\":\"mmio_dump\",\"id\":3}"),
              "{\"id\":3,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}");

    EXPECT_EQ(one("{\"cmd\":\"cyc_watch\",\"id\":4}"), "{\"id\":4,\"ok\":false,\"error\":\"cyc_watch requires pc\"}");
    // The reply gives each address twice, as sent and in physical form. Having an end address
    // turns the single point into a region.
    EXPECT_EQ(one("{\"cmd\":\"cyc_watch\",\"id\":4,\"pc\":\"80012000\",\"end\":\"80012040\",\"n\":40}"),
              "{\"id\":4,\"ok\":true,\"anchor\":\"0x80012000\",\"anchor_phys\":\"0x00012000\",\"end\":\"0x80012040\","
              "\"end_phys\":\"0x00012040\",\"region\":1,\"max_hits\":40}");
    EXPECT_EQ(one("{\"cmd\":\"cyc_watch_clear\",\"id\":5}"), "{\"id\":5,\"ok\":true}");
    // Clearing zeroes the addresses and the hits but keeps the hit limit of 40 from the request
    // before.
    EXPECT_EQ(run("{\"cmd\":\"cyc_watch_dump\",\"id\":6}"),
              "{\"id\":6,\"ok\":true,\"anchor\":\"0x00000000\",\"anchor_phys\":\"0x00000000\",\"end\":\"0x00000000\","
              "\"end_phys\":\"0x00000000\",\"region\":0,\"armed\":0,\"max_hits\":40,\"hits\":0,\"entries\":[\n]}\n");

    EXPECT_EQ(one("{\"cmd\":\"pc_probe_arm\",\"id\":7}"), "{\"id\":7,\"ok\":false,\"error\":\"no probe addresses\"}");
    // The first two addresses are the same place through two segments, so they become one probe at
    // 0x00012000 and two probes remain of three. The sample count is cut from 99 to 64.
    EXPECT_EQ(one("{\"cmd\":\"pc_probe_arm\",\"id\":7,\"pcs\":\"0x80012000,0xA0012000,0x80012004\",\"n\":99}"),
              "{\"id\":7,\"ok\":true,\"sample_max\":64,\"n_pcs\":2,\"pcs\":[\"0x00012000\",\"0x00012004\"],\"armed\":1}");
    // A probe that has not been reached is still listed with a count of 0, so a client can tell it
    // from one that is not armed.
    const std::string d = run("{\"cmd\":\"pc_probe_dump\",\"id\":8}");
    EXPECT_EQ(d.rfind("{\"id\":8,\"ok\":true,\"armed\":1,\"n_pcs\":2,\"sample_max\":64,\"samples_n\":0,\"slots\":[\n"
                      "{\"pc\":\"0x00012000\",\"count\":0,",
                      0),
              0u)
        << d;
    EXPECT_TRUE(reply_parses(d));
    run("{\"cmd\":\"pc_probe_clear\",\"id\":9}");
    // Probes are global, so the clear is checked through the counter itself and not only by the
    // reply.
    EXPECT_EQ(pc_probe_count(), 0);
    EXPECT_EQ(run("{\"cmd\":\"probe_trace\",\"id\":10,\"count\":0}"),
              "{\"id\":10,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[\n]}\n");
    const std::string x = one("{\"cmd\":\"xprobe_watch\",\"id\":11}");
    // An empty watch list is not an error, and the note tells the user why the dump will stay
    // empty.
    EXPECT_EQ(x, "{\"id\":11,\"ok\":true,\"count\":0,\"watching\":[],\"note\":\"no targets watched - the xprobe watched "
                 "dump will be empty regardless of what the game calls; pass targets=0x... to watch\"}");
}

// ---- Frames and run state -----------------------------------------------------------

TEST_F(DebugCommands, FrameHistoryFilledByTheRecorder)
{
    EXPECT_EQ(one("{\"cmd\":\"history\",\"id\":1}"), "{\"id\":1,\"ok\":true,\"count\":0,\"oldest\":0,\"newest\":0}");
    EXPECT_EQ(one("{\"cmd\":\"get_frame\",\"id\":2,\"frame\":0}"),
              "{\"id\":2,\"ok\":false,\"error\":\"frame not in buffer\"}");
    EXPECT_EQ(one("{\"cmd\":\"get_frame\",\"id\":2}"), "{\"id\":2,\"ok\":false,\"error\":\"missing frame\"}");
    // Having no failure is a normal answer with frame -1, so clients must test the frame and not
    // "ok".
    EXPECT_EQ(one("{\"cmd\":\"first_failure\",\"id\":3}"),
              "{\"id\":3,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}");
    // Both ends are included: 10 to 210 are 201 frames and one too many, while 10 to 209 further
    // down are exactly 200 and accepted.
    EXPECT_EQ(one("{\"cmd\":\"frame_range\",\"id\":4,\"start\":10,\"end\":210}"),
              "{\"id\":4,\"ok\":false,\"error\":\"max 200 frames per request\"}");
    EXPECT_EQ(one("{\"cmd\":\"frame_range\",\"id\":4,\"start\":10}"),
              "{\"id\":4,\"ok\":false,\"error\":\"missing start/end\"}");
    // An end before the start is an empty range, not an error.
    EXPECT_EQ(one("{\"cmd\":\"frame_range\",\"id\":4,\"start\":10,\"end\":9}"), "{\"id\":4,\"ok\":true,\"frames\":[]}");
    // A missing frame gives null and keeps its place, so position n always belongs to frame start
    // + n.
    EXPECT_EQ(one("{\"cmd\":\"frame_timeseries\",\"id\":4,\"start\":0,\"end\":1}"),
              "{\"id\":4,\"ok\":true,\"ts\":[null,null]}");

    // Frames recorded with one RAM snapshot slot.
    EXPECT_EQ(one("{\"cmd\":\"set_snapshot\",\"id\":5,\"slot\":1,\"addr\":\"80010000\"}"),
              "{\"id\":5,\"ok\":true,\"slot\":1,\"addr\":\"0x80010000\",\"active\":1}");
    // There are four slots, 0 to 3, so 4 is the first invalid one.
    EXPECT_EQ(one("{\"cmd\":\"set_snapshot\",\"id\":5,\"slot\":4,\"addr\":\"0\"}"),
              "{\"id\":5,\"ok\":false,\"error\":\"invalid slot\"}");
    debug_server_set_cpu(&cpu_);
    cpu_.cop0[12] = 0x401u;
    // The word in RAM is changed before every recording, so each frame's snapshot carries its own
    // number in the low digits.
    for (uint32_t f = 0; f < 210; ++f) {
        psx_write_word(0x80010000u, 0xA0000000u + f);
        debug_server_record_frame();
    }
    // The recorder numbers the frames itself from 0, so 210 calls give frames 0 to 209.
    EXPECT_EQ(one("{\"cmd\":\"history\",\"id\":1}"), "{\"id\":1,\"ok\":true,\"count\":210,\"oldest\":0,\"newest\":209}");
    const std::string r = one("{\"cmd\":\"frame_range\",\"id\":6,\"start\":10,\"end\":209}");
    EXPECT_EQ(count_of(r, "{\"frame\":"), 200u);
    EXPECT_EQ(count_of(r, "\"verify\":1,\"sr\":\"0x00000401\""), 200u);
    // Frame 209 is the last one recorded, so the range asked for here runs one frame past the
    // history.
    EXPECT_EQ(one("{\"cmd\":\"frame_timeseries\",\"id\":7,\"start\":209,\"end\":210}")
                  .rfind("{\"id\":7,\"ok\":true,\"ts\":[{\"f\":209,\"v\":1,\"sr\":\"0x00000401\",", 0),
              0u);
    const std::string g = one("{\"cmd\":\"get_frame\",\"id\":8,\"frame\":5}");
    EXPECT_EQ(g.rfind("{\"id\":8,\"ok\":true,\"frame\":5,\"verify_pass\":1,\"diff_count\":0,\"cop0_sr\":\"0x00000401\",", 0),
              0u)
        << g;
    EXPECT_TRUE(reply_parses(g));
    // All four slots are listed, used or not. Slot 1 must show 0xA0000007, the value at the time
    // of frame 7 and not the one in RAM now.
    EXPECT_EQ(one("{\"cmd\":\"read_frame_ram\",\"id\":9,\"frame\":7}"),
              "{\"id\":9,\"ok\":true,\"frame\":7,\"snapshots\":[{\"slot\":0,\"addr\":\"0x00000000\",\"active\":0,"
              "\"word\":\"0x00000000\"},{\"slot\":1,\"addr\":\"0x80010000\",\"active\":1,\"word\":\"0xA0000007\"},"
              "{\"slot\":2,\"addr\":\"0x00000000\",\"active\":0,\"word\":\"0x00000000\"},{\"slot\":3,\"addr\":"
              "\"0x00000000\",\"active\":0,\"word\":\"0x00000000\"}]}");
    EXPECT_EQ(one("{\"cmd\":\"read_frame_ram\",\"id\":9,\"frame\":210}"),
              "{\"id\":9,\"ok\":false,\"error\":\"frame not in buffer\"}");
    // A history slot overwritten behind the counter.
    debug_stores().frame_history[3].frame = 99;
    // The frame number stored in the slot is compared with the one asked for. A slot that holds
    // another frame gives an error instead of wrong data.
    EXPECT_EQ(one("{\"cmd\":\"get_frame\",\"id\":2,\"frame\":3}"),
              "{\"id\":2,\"ok\":false,\"error\":\"frame record mismatch\"}");
}

TEST_F(DebugCommands, RunStateSwitchesAndRetiredCommands)
{
    // The default is read and not assumed, because the test only shows that the value does not
    // change.
    const int idle = g_idle_skip_enabled;
    // Only 0 and 1 are accepted; 5 is ignored without an error, and the reply gives the state that
    // still holds.
    const std::string a = one("{\"cmd\":\"idle_skip\",\"id\":1,\"enable\":5}");
    EXPECT_EQ(a.rfind("{\"id\":1,\"ok\":true,\"enabled\":" + std::to_string(idle) + ",\"skips\":", 0), 0u) << a;
    EXPECT_EQ(g_idle_skip_enabled, idle);
    s_frame_count = 50;
    // Frame 0 means no freeze, even though the current frame is already past it.
    EXPECT_EQ(one("{\"cmd\":\"capture_freeze\",\"id\":2,\"frame\":0}"),
              "{\"id\":2,\"ok\":true,\"freeze_frame\":0,\"cur_frame\":50,\"frozen\":0}");
    // Frame 40 has already gone by at frame 50, so the capture counts as frozen at once.
    EXPECT_EQ(one("{\"cmd\":\"capture_freeze\",\"id\":2,\"frame\":40}"),
              "{\"id\":2,\"ok\":true,\"freeze_frame\":40,\"cur_frame\":50,\"frozen\":1}");
    EXPECT_EQ(one("{\"cmd\":\"turbo\",\"id\":3,\"enable\":1}"), "{\"id\":3,\"ok\":true,\"enabled\":1}");
    EXPECT_EQ(one("{\"cmd\":\"turbo_state\",\"id\":3}"), "{\"id\":3,\"ok\":true,\"enabled\":1}");
    EXPECT_EQ(one("{\"cmd\":\"frame\",\"id\":4}"), "{\"id\":4,\"ok\":true,\"frame\":50}");
    // A retired command still has its row and answers with a reason, so an old client does not
    // have to guess.
    EXPECT_EQ(one("{\"cmd\":\"continue\",\"id\":5}"),
              "{\"id\":5,\"ok\":false,\"error\":\"continue is removed (pause is removed; nothing to resume)\"}");
    // This command is expected to end without any reply text.
    EXPECT_EQ(run("{\"cmd\":\"synth_recurse\",\"id\":6}"), "");
    const std::string snap = one("{\"cmd\":\"snapshot_status\",\"id\":7}");
    EXPECT_EQ(snap.rfind("{\"id\":7,\"ok\":true,\"callback_active\":false,\"host_call_depth\":", 0), 0u) << snap;

    // The machine's timing state after boot.
    const std::string vb = one("{\"cmd\":\"vblank_rate\",\"id\":8}");
    EXPECT_NE(vb.find(",\"video_standard\":\"NTSC\",\"vblank_cycles\":564480,\"hblank_cycles\":2146,"
                      "\"lines_per_frame\":263,"),
              std::string::npos)
        << vb;
    const std::string tm = one("{\"cmd\":\"timers_state\",\"id\":9}");
    // The machine has three timers, and each must have its own entry.
    EXPECT_EQ(count_of(tm, "{\"ch\":"), 3u) << tm;
    EXPECT_NE(one("{\"cmd\":\"pace_state\",\"id\":10}").find("\"sio_model\":\"cycle_paced\",\"sio_quantum_cycles\":64,"),
              std::string::npos);
    EXPECT_EQ(one("{\"cmd\":\"rewind_status\",\"id\":11}").rfind("{\"id\":11,\"ok\":true,\"enabled\":", 0), 0u);
    EXPECT_NE(one("{\"cmd\":\"cycles_to_next_event\",\"id\":12}").find(",\"cycles_to_next_event\":"), std::string::npos);
    fs::create_directories("state");
    // These replies depend on timing and settings, so only their form is checked. The extra "raw"
    // goes to each command, including those that have no use for it.
    for (const char *c : {"vblank_rate", "timers_state", "pace_state", "rewind_status", "savestate_status", "latency",
                          "lockstep", "lockstep_func", "game_options", "xlate", "cycles_to_next_event"})
        std::ofstream(fs::path("state") / (std::string(c) + ".json")) << run(std::string("{\"cmd\":\"") + c + "\",\"id\":3,\"raw\":1}");
    EXPECT_TRUE(replies_parse("state", 3));
}

// ---- Reply budgets over full rings ------------------------------------------------------

TEST_F(DebugCommands, FullRingsAtTheirLargestCountsStillParse)
{
    // The interrupt-context ring: 480 bytes a record are fewer than a record
    // takes, so the listing stops early.
    static PsxIrqCtxEntry ring[PSX_IRQCTX_RING_SIZE];
    // The ring is reached through a global pointer, so the test can put its own in place. Pointer
    // and counter belong together and are both saved.
    PsxIrqCtxEntry *const saved = g_irqctx_ring;
    const uint64_t saved_seq = g_irqctx_seq;
    // Large numbers in the cycle and frame fields make every record long, which is what brings the
    // reply to its limit before the count is reached.
    for (uint32_t i = 0; i < PSX_IRQCTX_RING_SIZE; ++i) {
        ring[i] = PsxIrqCtxEntry{};
        ring[i].seq = i;
        ring[i].cycle_entry = 0xFFFFFFFFFFFFull;
        ring[i].cycle_exit = 0xFFFFFFFFFFFFull;
        ring[i].frame = 123456;
    }
    g_irqctx_ring = ring;
    g_irqctx_seq = PSX_IRQCTX_RING_SIZE;
    fs::create_directories("budget");
    const std::string irq = run("{\"cmd\":\"irqctx_ring\",\"id\":1,\"count\":4096}");
    // Put back directly after the reply and before any check, so a failed check cannot leave the
    // machine pointing at the test's ring.
    g_irqctx_ring = saved;
    g_irqctx_seq = saved_seq;
    std::ofstream("budget/irqctx.json") << irq;
    const long long irq_emitted = number_after(irq, "emitted");
    // The lower bound shows that the limit does not suppress the list altogether; the upper one
    // shows that it really took effect.
    EXPECT_GT(irq_emitted, 0);
    EXPECT_LT(irq_emitted, 4096);

    // The device trace at its capacity through its own recorder.
    device_trace_reset();
    device_trace_arm(1);
    // Fills the trace to its capacity of 1048576 through its own recorder, cycling through eleven
    // kinds.
    for (uint32_t i = 0; i < 1048576; ++i)
        device_trace_note((int)(i % 11), (int)i);
    // Disarmed before the dump, so nothing can be added while the reply is built.
    device_trace_arm(0);
    const std::string dev = run("{\"cmd\":\"devtrace_dump\",\"id\":1,\"count\":1048576}");
    std::ofstream("budget/devtrace.json") << dev;
    // The reply states the count that was asked for, and "emitted" says how many fit. Clients need
    // the second number to know where the list stopped.
    EXPECT_EQ(number_after(dev, "count"), 1048576);
    const long long dev_emitted = number_after(dev, "emitted");
    EXPECT_GT(dev_emitted, 0);
    EXPECT_LT(dev_emitted, 1048576);
    device_trace_reset();

    // The parity trace at its capacity.
    parity_trace_reset();
    parity_trace_arm(1);
    // The first argument alternates between 0 and 1, so no two records in a row are equal.
    for (uint32_t i = 0; i < 131072; ++i)
        parity_trace_record((int)(i & 1), 0x80010000u + i, 0, 0, 0, nullptr, nullptr);
    parity_trace_arm(0);
    const std::string par = run("{\"cmd\":\"parity_dump\",\"id\":1}");
    std::ofstream("budget/parity.json") << par;
    const long long par_emitted = number_after(par, "emitted");
    EXPECT_GT(par_emitted, 0);
    EXPECT_LT(par_emitted, 131072);
    parity_trace_reset();

    // The recent-writes ring full, at the largest count.
    DebugStores &s = debug_stores();
    for (uint32_t i = 0; i < kWtraceRing; ++i)
        s.wtrace[i] = write_record(i, 0x1000 + i, 0xFFFFFFFFu, 0x80010000u);
    // This describes a ring that has wrapped by five: the next slot to write is 5, so the newest
    // record is in slot 4. Its stored number is 4, because the records themselves were filled in
    // slot order.
    s.wtrace_seq = kWtraceRing + 5;
    s.wtrace_head = 5;
    const std::string wt = run("{\"cmd\":\"wtrace_dump\",\"id\":1,\"count\":2048,\"newest\":1}");
    std::ofstream("budget/wtrace.json") << wt;
    // The total is five more than the ring holds, but only the ring's size can be available.
    EXPECT_EQ(number_after(wt, "available"), (long long)kWtraceRing);
    EXPECT_GT(number_after(wt, "emitted"), 0);
    EXPECT_NE(wt.find("\"entries\":[{\"seq\":4,"), std::string::npos);
    // Each of the four replies was cut short or limited, and each must still close its list and
    // object properly.
    EXPECT_TRUE(replies_parse("budget", 1));
}

// ---- Health, GPU and presentation -------------------------------------------------------

TEST_F(DebugCommands, FreezeCheckWindowAndHistogram)
{
    DebugStores &s = debug_stores();
    // 300 entries over 10 functions: function k appears k + 1 times among
    // the newest 55 (oldest first: 0x80001000, then 0x80001010 twice, ...).
    uint64_t seq = 0;
    // 245 older entries of one other function, which must stay out of the histogram for a window
    // of 55: 245 + 55 = 300.
    for (; seq < 245; ++seq)
        s.fn_entry[seq % kFnRing].func = 0x80009000u;
    // Function k is entered k + 1 times, and 1 + 2 + ... + 10 = 55. The sequence counter runs on
    // through both loops.
    for (uint32_t k = 0; k < 10; ++k)
        for (uint32_t j = 0; j <= k; ++j, ++seq)
            s.fn_entry[seq % kFnRing].func = 0x80001000u + 16 * k;
    s.fn_entry_seq = seq;

    // A window of 0 is raised to 1, so only the newest entry counts. It belongs to k = 9, at
    // 0x80001000 + 0x90.
    const std::string one_rec = one("{\"cmd\":\"freeze_check\",\"id\":1,\"window\":0}");
    EXPECT_NE(one_rec.find(",\"window\":1,\"recent_func_min\":\"0x80001090\",\"recent_func_max\":\"0x80001090\","
                           "\"recent_total\":1,"),
              std::string::npos)
        << one_rec;
    EXPECT_NE(one_rec.find("\"hist\":[{\"func\":\"0x80001090\",\"count\":1}]}"), std::string::npos) << one_rec;
    EXPECT_EQ(one_rec.rfind("{\"id\":1,\"ok\":true,\"current_func\":", 0), 0u) << one_rec;
    EXPECT_NE(one_rec.find(",\"fn_entry_total\":300,"), std::string::npos);

    // Ten functions in the window: all listed, largest count first.
    const std::string ten = one("{\"cmd\":\"freeze_check\",\"id\":2,\"window\":55}");
    std::string want = "\"hist\":[";
    // Builds the expected list from the largest count down, 10 for k = 9 to 1 for k = 0. This is
    // the reverse of the order in which the functions were entered.
    for (int k = 9; k >= 0; --k) {
        char piece[64];
        std::snprintf(piece, sizeof piece, "%s{\"func\":\"0x%08X\",\"count\":%d}", k == 9 ? "" : ",",
                      0x80001000u + 16 * k, k + 1);
        want += piece;
    }
    // The closing bracket and brace are part of the text, so an eleventh entry such as 0x80009000
    // would make this fail.
    EXPECT_NE(ten.find(want + "]}"), std::string::npos) << ten;
    EXPECT_NE(ten.find("\"recent_total\":55,"), std::string::npos);

    // Seventeen distinct functions, the first one twice: the seventeenth
    // takes the first slot held by a count of 1.
    seq = 0;
    // Starts over from slot 0 and overwrites the first part of the ring; the counter set below
    // hides what is left behind it.
    s.fn_entry[seq++].func = 0x80002000u;
    s.fn_entry[seq++].func = 0x80002000u;
    for (uint32_t k = 1; k <= 16; ++k, ++seq)
        s.fn_entry[seq].func = 0x80002000u + 4 * k;
    s.fn_entry_seq = seq;
    const std::string many = one("{\"cmd\":\"freeze_check\",\"id\":3,\"window\":99999}");
    EXPECT_NE(many.find("\"window\":65536,"), std::string::npos) << many;
    // The histogram has 16 places. 0x80002000 to 0x8000203C fill them; then 0x80002040 replaces
    // 0x80002004, the first with a count of 1. The 2 in front is kept, and 0x80002008 follows.
    EXPECT_NE(many.find("\"hist\":[{\"func\":\"0x80002000\",\"count\":2},{\"func\":\"0x80002040\",\"count\":1},"
                        "{\"func\":\"0x80002008\",\"count\":1},"),
              std::string::npos)
        << many;
    EXPECT_EQ(count_of(many, "{\"func\":"), 16u);
    EXPECT_TRUE(reply_parses(many, "freeze"));

    // With netplay off every field is still present with a neutral value, so a client can read the
    // reply without testing for missing keys.
    EXPECT_EQ(one("{\"cmd\":\"netplay_status\",\"id\":4}"),
              "{\"id\":4,\"ok\":true,\"active\":0,\"host\":0,\"rollback\":0,\"architecture\":\"off\",\"max_players\":0,"
              "\"players\":0,\"tick\":0,\"resolved_through\":0,\"stall\":\"off\",\"remote_lead\":0,\"desync\":0,"
              "\"desync_tick\":0,\"local_hash\":0,\"remote_hash\":0}");
}

TEST_F(DebugCommands, GpuCommandsOnAFreshMachine)
{
    // Depends on the fixture, which clears the opcode counts separately from the machine reset.
    EXPECT_EQ(one("{\"cmd\":\"gpu_opcodes\",\"id\":1}"), "{\"id\":1,\"ok\":true,\"opcodes\":{}}");
    // The capacity is 0 and not the ring's usual size while nothing has been recorded, so it must
    // not be used as a divisor by clients.
    EXPECT_EQ(one("{\"cmd\":\"gpu_ring_stats\",\"id\":2}"),
              "{\"id\":2,\"ok\":true,\"total\":0,\"capacity\":0,\"max_words\":12,\"oldest_frame\":0,\"newest_frame\":0}");
    // A frame without commands gives an empty list; only a request without a frame is an error.
    EXPECT_EQ(one("{\"cmd\":\"gpu_frame_dump\",\"id\":3,\"frame\":0}"),
              "{\"id\":3,\"ok\":true,\"frame\":0,\"count\":0,\"max_words\":12,\"entries\":[]}");
    EXPECT_EQ(one("{\"cmd\":\"gpu_frame_dump\",\"id\":3}"), "{\"id\":3,\"ok\":false,\"error\":\"missing frame\"}");
    EXPECT_EQ(one("{\"cmd\":\"display_ring_stats\",\"id\":4}"),
              "{\"id\":4,\"ok\":true,\"capacity\":64,\"valid\":0,\"oldest_frame\":0,\"newest_frame\":0}");
    EXPECT_EQ(one("{\"cmd\":\"present_image_ring_stats\",\"id\":5}"),
              "{\"id\":5,\"ok\":true,\"oldest\":0,\"newest\":0,\"count\":0,\"oldest_sequence\":0,\"newest_sequence\":0,"
              "\"frozen\":0,\"capacity\":600,\"height\":120}");
    EXPECT_EQ(one("{\"cmd\":\"gp1_dump\",\"id\":6}"),
              "{\"id\":6,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}");

    // Opcodes counted as the GPU takes them; depth 15 with depth24 0.
    gpu_write_gp0(0xE1000000u);
    gpu_write_gp0(0x00000000u);
    gpu_write_gp0(0x00000000u);
    // The opcode is the top byte of each word, and only those that occurred are listed, in
    // ascending order.
    EXPECT_EQ(one("{\"cmd\":\"gpu_opcodes\",\"id\":7}"), "{\"id\":7,\"ok\":true,\"opcodes\":{\"0x00\":2,\"0xE1\":1}}");
    const std::string st = one("{\"cmd\":\"gpu_state\",\"id\":8}");
    EXPECT_NE(st.find(",\"depth\":15,\"depth24\":0,"), std::string::npos) << st;
    // All three words count as writes, and the two zero words also count as no-operations.
    EXPECT_NE(st.find(",\"gp0_writes\":3,\"gp0_nop\":2,"), std::string::npos) << st;
    EXPECT_TRUE(reply_parses(st, "gpu_state"));
    gpu_write_gp1(0x08000010u);  // 24-bit display
    EXPECT_NE(one("{\"cmd\":\"gpu_state\",\"id\":8}").find(",\"depth\":24,\"depth24\":1,"), std::string::npos);
    // Returns the display to 15 bits, so the 24-bit mode does not outlast the test.
    gpu_write_gp1(0x08000000u);
}

// Two parts: a quad drawn through the GPU's command port and captured, and the dispatch ring
// filled by hand both before and after it has wrapped.
TEST_F(DebugCommands, ShadedQuadCaptureAndDispatchTail)
{
    EXPECT_EQ(one("{\"cmd\":\"capture_quads\",\"id\":1}"), "{\"id\":1,\"ok\":true}");
    // A Gouraud quad (four colours and four vertices) inside a drawing area.
    gpu_write_gp0(0xE3000000u);
    // The area runs from 0, 0 to 1023, 511, with y in the bits from 10 upwards. It contains the
    // whole quad.
    gpu_write_gp0(0xE4000000u | (511u << 10) | 1023u);
    // Colours and vertices alternate, and the first word also carries the command 0x38 in its top
    // byte. A vertex has y in the upper half and x in the lower, so 0x00100040 is x 64, y 16.
    const uint32_t packet[] = {0x38102030u, 0x00100010u, 0x00405060u, 0x00100040u,
                               0x00708090u, 0x00400010u, 0x00A0B0C0u, 0x00400040u};
    for (uint32_t w : packet)
        gpu_write_gp0(w);
    const std::string q = one("{\"cmd\":\"get_quads\",\"id\":2}");
    // The command byte is not part of the first colour, and the vertices come out as x, y pairs in
    // the order they were sent.
    EXPECT_EQ(q, "{\"id\":2,\"ok\":true,\"count\":1,\"quads\":[{\"v\":[16,16,64,16,16,64,64,64],"
                 "\"c\":[\"0x102030\",\"0x405060\",\"0x708090\",\"0xA0B0C0\"]}]}");
    // Only arming clears the capture.
    EXPECT_EQ(one("{\"cmd\":\"get_quads\",\"id\":2}"), q);

    // The dispatch ring and its counter are global and not reset by the fixture, so both are saved
    // here and put back at the end.
    PsxDispTailEntry saved[PSX_DISP_TAIL_SIZE];
    std::memcpy(saved, g_disp_tail, sizeof saved);
    const uint64_t saved_seq = g_disp_tail_seq;
    // The cycle of slot i is 1000 + i, which shows in the reply which slot an entry was read from.
    for (uint32_t i = 0; i < PSX_DISP_TAIL_SIZE; ++i)
        g_disp_tail[i] = {1000u + i, 0x80010000u + 4 * i, 0x80020000u, 0x801FFF00u};
    // The whole ring is filled, but a counter of 3 says that only the first three slots are valid;
    // the others must not be listed.
    g_disp_tail_seq = 3;
    const std::string three = one("{\"cmd\":\"disp_ring\",\"id\":3,\"count\":500}");
    EXPECT_EQ(three.rfind("{\"id\":3,\"ok\":true,\"total\":3,\"entries\":[{\"seq\":0,\"cycle\":1000,"
                          "\"target\":\"0x80010000\",\"ra\":\"0x80020000\",\"sp\":\"0x801FFF00\"},{\"seq\":1,",
                          0),
              0u)
        << three;
    EXPECT_EQ(count_of(three, "{\"seq\":"), 3u);
    g_disp_tail_seq = 1000;
    const std::string full = one("{\"cmd\":\"disp_ring\",\"id\":4,\"count\":500}");
    EXPECT_EQ(count_of(full, "{\"seq\":"), 128u);
    // With 1000 records and 128 slots, the oldest is 1000 - 128 = 872. Its slot is 872 % 128 =
    // 104, so its cycle is 1104.
    EXPECT_NE(full.find("{\"seq\":872,\"cycle\":1104,"), std::string::npos) << full.substr(0, 200);
    EXPECT_TRUE(reply_parses(full, "disp_ring"));
    std::memcpy(g_disp_tail, saved, sizeof saved);
    g_disp_tail_seq = saved_seq;
}

// Covers the display control trace after it has wrapped, its frame filter, and the limit on the
// size of a reply.
TEST_F(DebugCommands, Gp1TraceFullAndFiltered)
{
    DebugStores &s = debug_stores();
    for (uint32_t i = 0; i < kGp1Trace; ++i) {
        DebugGp1Record &r = s.gp1_trace[i];
        r = DebugGp1Record{};
        // Written 5 past a full ring: slot i holds record i, or i + 524288
        // for the first five.
        r.seq = i < 5 ? (uint64_t)i + kGp1Trace : i;
        r.val = 0x08000000u | i;
        // A thousand records to a frame, so a frame filter has a known first record and a known
        // count.
        r.frame = (uint32_t)(r.seq / 1000);
    }
    // Both counters must match the filled slots: the next one to write is 5, which makes slot 5
    // the oldest record.
    s.gp1_trace_seq = kGp1Trace + 5;
    s.gp1_trace_head = 5;
    const std::string newest = one("{\"cmd\":\"gp1_dump\",\"id\":1,\"count\":2,\"newest\":1}");
    // The total is 524288 + 5 = 524293, so the newest number is 524292. What is available stays at
    // the size of the ring.
    EXPECT_EQ(newest.rfind("{\"id\":1,\"ok\":true,\"total\":524293,\"available\":524288,\"entries\":[{\"seq\":524292,", 0),
              0u)
        << newest;
    EXPECT_NE(newest.find("},{\"seq\":524291,"), std::string::npos);
    EXPECT_NE(newest.find("],\"emitted\":2}"), std::string::npos);
    // Both frame bounds are included, so asking for 100 to 100 gives that one frame: records
    // 100000 to 100999.
    const std::string window = one("{\"cmd\":\"gp1_dump\",\"id\":2,\"frame_lo\":100,\"frame_hi\":100,\"count\":5000}");
    EXPECT_NE(window.find("\"entries\":[{\"seq\":100000,"), std::string::npos) << window.substr(0, 200);
    EXPECT_NE(window.find("],\"emitted\":1000}"), std::string::npos);
    // The largest count: cut at the reply's budget, still one object.
    fs::create_directories("gp1");
    const std::string all = run("{\"cmd\":\"gp1_dump\",\"id\":3,\"count\":9999999}");
    ASSERT_FALSE(all.empty());
    std::ofstream("gp1/all.json") << all;
    // The count stands at the very end of a very long text, so only the last 40 characters are
    // searched.
    const long long emitted = number_after(all.substr(all.size() - 40), "emitted");
    EXPECT_GT(emitted, 100000);
    EXPECT_LT(emitted, (long long)kGp1Trace);
    EXPECT_TRUE(replies_parse("gp1", 3));
    // Empties the trace again through its counters; the records behind them are then no longer
    // reached.
    s.gp1_trace_seq = 0;
    s.gp1_trace_head = 0;
}

// ---- Widescreen, GTE and precise geometry ------------------------------------------------

TEST_F(DebugCommands, WidescreenSettingsGolden)
{
    // The margin is a global setting that the table below changes, so it is put back after the
    // loop.
    const int margin = g_ws_bd_margin;
    // The rows depend on their order: the third sends no margin and must still read the -1 set by
    // the second. Negative values choose modes, 0 is off and a positive one is a number of
    // columns.
    const struct {
        // Placed in the request just before the closing brace, so it either begins with a comma or
        // is empty.
        const char *arg;
        const char *reply;
    } margins[] = {
        {",\"m\":-2", "\"margin\":-2,\"mode\":\"adaptive\""},
        {",\"m\":-1", "\"margin\":-1,\"mode\":\"whole-row\""},
        {"", "\"margin\":-1,\"mode\":\"whole-row\""},
        {",\"m\":7", "\"margin\":7,\"mode\":\"widen-cols\""},
        {",\"m\":0", "\"margin\":0,\"mode\":\"off\""},
    };
    for (const auto &m : margins)
        EXPECT_EQ(one(std::string("{\"cmd\":\"ws_backdrop_margin\",\"id\":1") + m.arg + "}"),
                  std::string("{\"id\":1,\"ok\":true,") + m.reply + "}")
            << m.arg;
    g_ws_bd_margin = margin;

    const std::string st = one("{\"cmd\":\"ws_dbg_stretch\",\"id\":2,\"lo\":\"0x80010000\",\"hi\":\"A0020000\","
                               "\"clut\":\"7fc0\"}");
    // Both addresses lose their segment bits, 0xA0020000 becoming 00020000. This reply prints hex
    // in lower case and without a prefix.
    EXPECT_NE(st.find(",\"lo\":\"00010000\",\"hi\":\"00020000\",\"clut\":\"7fc0\","), std::string::npos) << st;
    EXPECT_EQ(g_dbg_lo, 0x00010000u);
    // Only "lo": the rest stays.
    const std::string lo = one("{\"cmd\":\"ws_dbg_stretch\",\"id\":2,\"lo\":\"9FC00000\"}");
    EXPECT_NE(lo.find(",\"lo\":\"1fc00000\",\"hi\":\"00020000\",\"clut\":\"7fc0\","), std::string::npos) << lo;
    // These are globals that would stay set for later tests, so the range and the palette value
    // are zeroed again.
    g_dbg_lo = g_dbg_hi = 0;
    g_dbg_clut = 0;

    const std::string far1 = one("{\"cmd\":\"ws_far_threshold\",\"id\":3,\"t\":-5}");
    // A negative threshold is accepted and kept as it is. Only the start is compared, because the
    // statistics that follow belong to the time before the request.
    EXPECT_EQ(far1.rfind("{\"id\":3,\"ok\":true,\"threshold\":-5,", 0), 0u) << far1;
    // Reading reset the statistics: nothing gathered since.
    EXPECT_EQ(one("{\"cmd\":\"ws_far_threshold\",\"id\":3}"),
              "{\"id\":3,\"ok\":true,\"threshold\":-5,\"sz_min\":0,\"sz_max\":0,\"sz_n\":0,\"sz_far\":0}");
    const std::string zarn = one("{\"cmd\":\"zarn_freshfix\",\"id\":4}");
    const std::string zarn_tail = ",\"validate_total\":0,\"validate_bad\":-1}";
    // Only the end of the reply is fixed here; with nothing validated, the last field is -1 and
    // not 0.
    EXPECT_EQ(zarn.substr(zarn.size() - zarn_tail.size()), zarn_tail) << zarn;
    EXPECT_EQ(one("{\"cmd\":\"gte_ring_dump\",\"id\":5,\"render\":5}"),
              "{\"id\":5,\"ok\":true,\"total\":0,\"emitted\":0,\"entries\":[]}");
    // A negative offset is raised to 0 and reported that way.
    EXPECT_EQ(one("{\"cmd\":\"gte_intpl_dump\",\"id\":5,\"offset\":-4}"),
              "{\"id\":5,\"ok\":true,\"total\":0,\"emitted\":0,\"offset\":0,\"entries\":[]}");
    EXPECT_EQ(one("{\"cmd\":\"ws_dome\",\"id\":6,\"on\":0,\"num\":4,\"den\":3}"),
              "{\"id\":6,\"ok\":true,\"on\":0,\"num\":4,\"den\":3}");

    // The native-wide HUD switch for sprite-tagged packets: set, kept when
    // not given, any non-zero value stored as 1.
    gpu_ws_set_nw_hud_corners(1);
    // Here, too, the order matters: the empty second row must find the 1 stored by the first. The
    // 5 in the last row is kept as 1.
    const struct {
        const char *arg;
        int tag_rects;
    } hud[] = {{",\"tag_rects\":1", 1}, {"", 1}, {",\"tag_rects\":0", 0}, {",\"tag_rects\":5", 1}};
    for (const auto &h : hud) {
        EXPECT_EQ(one(std::string("{\"cmd\":\"ws_hud_mode\",\"id\":7") + h.arg + "}"),
                  "{\"id\":7,\"ok\":true,\"tag_rects\":" + std::to_string(h.tag_rects) +
                      ",\"hud_corners\":1,\"backdrop\":0}")
            << h.arg;
        // The variable itself is checked as well, so the reply cannot merely repeat the request.
        EXPECT_EQ(ws_nw_hud_tag_rects, h.tag_rects) << h.arg;
    }
    // Both HUD switches are global and are returned to 0.
    gpu_ws_set_nw_hud_tag_rects(0);
    gpu_ws_set_nw_hud_corners(0);
}

TEST_F(DebugCommands, PrecisionShadowsAndTriangleRing)
{
    const std::string gpr = one("{\"cmd\":\"pgxp_shadow\",\"id\":1,\"space\":\"gpr\",\"index\":32,\"count\":5}");
    // Five entries from 32 on were asked for and only 32 and 33 exist, so the list stops at the
    // end of the register space.
    EXPECT_EQ(count_of(gpr, "{\"key\":"), 2u) << gpr;
    EXPECT_NE(gpr.find("[{\"key\":\"0x00000020\","), std::string::npos) << gpr;
    EXPECT_NE(gpr.find("},{\"key\":\"0x00000021\","), std::string::npos) << gpr;
    // The GTE space has 32 entries, so a count of 256 is cut to that.
    EXPECT_EQ(count_of(one("{\"cmd\":\"pgxp_shadow\",\"id\":1,\"space\":\"gte\",\"index\":0,\"count\":256}"), "{\"key\":"),
              32u);
    const std::string stores = one("{\"cmd\":\"pgxp_store_ring\",\"id\":2}");
    // Both answers are valid, because the ring exists only once the engine has been armed. The
    // test accepts either and checks the form of the one it gets.
    if (stores.find("\"ok\":false") != std::string::npos)
        EXPECT_EQ(stores, "{\"id\":2,\"ok\":false,\"error\":\"pgxp store ring not allocated (engine never armed)\"}");
    else
        EXPECT_TRUE(reply_parses(stores, "stores"));

    // The triangle ring through its recorder, past its capacity.
    pgxp_tri_ring_reset_for_tests();
    // Ten more than the capacity, so the first ten records have been overwritten and the ring
    // holds numbers 10 to 65545.
    for (uint32_t i = 0; i < PGXP_TRI_RING_CAP + 10; ++i) {
        PGXPTriRecord r{};
        r.frame = i / 100;
        r.address = 0x80100000u + 16 * i;
        r.opcode = 0x20;
        r.pass = (uint8_t)(i & 1);
        // The three vertices differ by one in x, so a record touches three neighbouring x values.
        // The x position repeats every 3000 records.
        for (int k = 0; k < 3; ++k)
            r.v[k] = {1, (uint8_t)k, (int16_t)(i % 3000 - 1000 + k), (int16_t)(k * 10), 0x00100010u, 65536 * k, -65536,
                      7};
        pgxp_note_triangle_detail(&r);
    }
    const std::string newest = one("{\"cmd\":\"pgxp_tri_ring\",\"id\":3,\"count\":2}");
    EXPECT_EQ(newest.rfind("{\"id\":3,\"ok\":true,\"total\":65546,\"count\":2,\"tris\":[{\"seq\":65544,", 0), 0u) << newest;
    EXPECT_NE(newest.find("\"v\":[[0,\"0x00100010\","), std::string::npos) << newest;
    // A box on x only (y keeps -2048..2047): vertex k of record i has x =
    // i % 3000 - 1000 + k, so x 1500 is in records with i % 3000 in
    // 2498..2500; the even ones (pass 0) are 22 each of 2498 and 2500.
    const std::string box = one("{\"cmd\":\"pgxp_tri_ring\",\"id\":4,\"x0\":1500,\"x1\":1500,\"pass\":0,\"count\":16384}");
    // With k = 2, residue 2498 gives 1498 + 2 = 1500; residue 2500 gives it with k = 0. Up to
    // record 65545 each residue occurs 22 times, from n = 0 to 21 in 3000 n + residue. Residue
    // 2499 has odd numbers, so it is pass 1 and left out.
    EXPECT_EQ(number_after(box, "count"), 44) << box.substr(0, 300);
    EXPECT_EQ(box.find("\"pass\":1"), std::string::npos);
    fs::create_directories("tri");
    std::ofstream("tri/full.json") << run("{\"cmd\":\"pgxp_tri_ring\",\"id\":5,\"count\":16384}");
    std::ofstream("tri/box.json") << box;
    EXPECT_TRUE(replies_parse("tri"));
    const std::string full = one("{\"cmd\":\"pgxp_tri_ring\",\"id\":5,\"count\":99999}");
    // The reply never lists more than 16384 triangles, even though the ring holds four times as
    // many.
    EXPECT_EQ(number_after(full, "count"), 16384);
}

// ---- Renderer settings ---------------------------------------------------------------------

TEST_F(DebugCommands, RendererSwitchesReadBack)
{
    // An unknown mode is not kept; the reply shows 0.
    EXPECT_EQ(one("{\"cmd\":\"post_aa\",\"id\":1,\"mode\":7}").rfind("{\"id\":1,\"ok\":true,\"mode\":0,\"passes\":", 0), 0u);
    EXPECT_NE(one("{\"cmd\":\"post_aa\",\"id\":1}").find(",\"gpu_us\":0.0}"), std::string::npos);
    const int lod = gl_renderer_texture_lod();
    // The filter level is cut from 32 to 16, and the detail mode, which was not sent, stays as it
    // was read just before.
    EXPECT_EQ(one("{\"cmd\":\"texture_lod\",\"id\":2,\"aniso\":32}"),
              "{\"id\":2,\"ok\":true,\"mode\":" + std::to_string(lod) + ",\"aniso\":16}");

    float strength = 0;
    // A known start of 25 percent, so that the next request can show whether the old strength was
    // kept.
    psx_video_set_scanlines(1, 0.25f);
    // 150 is out of range and is ignored, not cut to 100: the strength stays at 25.
    EXPECT_EQ(one("{\"cmd\":\"scanline\",\"id\":3,\"pct\":150}"), "{\"id\":3,\"ok\":true,\"scanlines\":1,\"strength_pct\":25}");
    // 0 is a valid strength and does not switch the scanlines off; that takes "on" with 0, as in
    // the next request.
    EXPECT_EQ(one("{\"cmd\":\"scanline\",\"id\":3,\"pct\":0}"), "{\"id\":3,\"ok\":true,\"scanlines\":1,\"strength_pct\":0}");
    EXPECT_EQ(one("{\"cmd\":\"scanline\",\"id\":3,\"on\":0,\"pct\":60}"),
              "{\"id\":3,\"ok\":true,\"scanlines\":0,\"strength_pct\":60}");
    psx_video_get_scanlines(&strength);
    // Leaves the scanlines off and at zero strength, because these settings are not part of the
    // machine reset.
    psx_video_set_scanlines(0, 0.0f);

    // Without an argument the refusal is switched on. It is taken back just below so that the
    // render passes asked about later are not affected.
    const std::string refuse = one("{\"cmd\":\"render_pass_refuse\",\"id\":4}");
    EXPECT_EQ(refuse.rfind("{\"id\":4,\"ok\":true,\"on\":1,\"status\":", 0), 0u) << refuse;
    EXPECT_EQ(one("{\"cmd\":\"render_pass_refuse\",\"id\":4,\"on\":0}").rfind("{\"id\":4,\"ok\":true,\"on\":0,", 0), 0u);

    // Holds for a test program built without OpenXR, as the stage in the reply below confirms.
    EXPECT_EQ(one("{\"cmd\":\"openxr_control\",\"id\":5,\"enable\":1}"),
              "{\"id\":5,\"ok\":false,\"error\":\"OpenXR enable refused (not compiled or rendering)\"}");
    const std::string off = one("{\"cmd\":\"openxr_control\",\"id\":5,\"enable\":0}");
    // Disabling is always possible and answers with the same text as the statistics command.
    EXPECT_EQ(off, one("{\"cmd\":\"openxr_stats\",\"id\":5}"));
    EXPECT_EQ(off.rfind("{\"id\":5,\"ok\":true,\"compiled\":0,\"enabled\":0,", 0), 0u) << off;
    EXPECT_NE(off.find("\"stage\":\"not_compiled\""), std::string::npos) << off;

    const std::string rp = one("{\"cmd\":\"render_pass_stats\",\"id\":6}");
    // With no failure so far the field is null and the detail is an empty string, two different
    // forms that a client must both accept.
    EXPECT_NE(rp.find(",\"last_failure\":null,\"last_abort_detail\":\"\","), std::string::npos) << rp;
    EXPECT_NE(rp.find(",\"stereo\":{\"attempts\":0,"), std::string::npos) << rp;
    EXPECT_NE(rp.find(",\"published\":{\"pair_id\":0,\"guest_cycle\":0,\"presents\":0,\"valid\":0,"),
              std::string::npos)
        << rp;
    const std::string hands = one("{\"cmd\":\"openxr_hands\",\"id\":7}");
    EXPECT_NE(hands.find("\"age_ms\":4294967295,"), std::string::npos) << hands;
    fs::create_directories("render");
    // None of these commands may need a running renderer to answer; only the form of the replies
    // is checked.
    for (const char *c : {"render_pass_stats", "openxr_views", "openxr_hands", "openxr_input", "batch_sites",
                          "frame_gen", "render_thread", "dynres", "gl_interp", "vk_perf", "video_info", "geom_correction",
                          "pgxp", "ws_backdrop_stretch", "ws_backdrop_ring", "ws_tag_stats", "ws_nw", "ws_dome_probe"})
        std::ofstream(fs::path("render") / (std::string(c) + ".json")) << run(std::string("{\"cmd\":\"") + c + "\",\"id\":8}");
    EXPECT_TRUE(replies_parse("render", 8));
}

// ---- CD-ROM and disc loading ------------------------------------------------------------

TEST_F(DebugCommands, CdromSwitchesAndEmptyState)
{
    // Read first, because the requests below must leave it alone and the last one changes it.
    const int rate = cdrom_get_instant_rate();
    // The replies of this command end in two newlines. They are compared whole, since the helper
    // for one-line replies removes only one.
    const std::string keep = "{\"id\":1,\"ok\":true,\"instant_max_per_frame\":" + std::to_string(rate) + "}\n\n";
    // A rate below 1 is ignored, here and in the next request, and the reply repeats the rate that
    // still holds.
    EXPECT_EQ(run("{\"cmd\":\"cdrom_instant_rate\",\"id\":1,\"n\":0}"), keep);
    EXPECT_EQ(run("{\"cmd\":\"cdrom_instant_rate\",\"id\":1,\"n\":-1}"), keep);
    // Too large a rate is cut to 4096 instead of being ignored, so the old value must be restored
    // afterwards.
    EXPECT_EQ(run("{\"cmd\":\"cdrom_instant_rate\",\"id\":1,\"n\":9999}"),
              "{\"id\":1,\"ok\":true,\"instant_max_per_frame\":4096}\n\n");
    cdrom_set_instant_rate(rate);

    const std::string before = run("{\"cmd\":\"cdrom_timing\",\"id\":2}");
    EXPECT_EQ(before.rfind("{\"id\":2,\"ok\":true,\"stream_starts\":", 0), 0u) << before;
    // Only 1 asks for a reset. With 2 the figures are printed again unchanged, so both replies
    // must be equal.
    EXPECT_EQ(run("{\"cmd\":\"cdrom_timing\",\"id\":2,\"reset\":2}"), before);
    EXPECT_EQ(run("{\"cmd\":\"cd_overwrite\",\"id\":3}"),
              "{\"id\":3,\"ok\":true,\"overwrites\":0,\"first\":{\"prev_int\":0,\"new_int\":0,\"frame\":0},"
              "\"last\":{\"prev_int\":0,\"new_int\":0,\"frame\":0}}\n\n");
    const int turbo = g_turbo_loads_enabled;
    // Another switch that takes only 0 or 1; the 2 leaves it as it was.
    EXPECT_EQ(run("{\"cmd\":\"turbo_loads\",\"id\":4,\"n\":2}").rfind(
                  "{\"id\":4,\"ok\":true,\"enabled\":" + std::to_string(turbo) + ",", 0),
              0u);
    EXPECT_EQ(one("{\"cmd\":\"disc_select\",\"id\":5}"),
              "{\"id\":5,\"ok\":false,\"error\":\"no multi-disc roster registered\"}");
    const std::string dump = one("{\"cmd\":\"cdrom_sector_dump\",\"id\":6,\"offset\":99999}");
    // An offset behind the sector's data gives no bytes, but the offset is still reported as it
    // was sent.
    EXPECT_NE(dump.find(",\"offset\":99999,\"len\":0,\"hex\":\"\"}"), std::string::npos) << dump;
}

// Fills the CD-ROM trace through register writes and the read log through the DMA path, then
// compares the filtered listings with counts taken from the rings.
TEST_F(DebugCommands, CdromTraceWindowAndReadLog)
{
    // Makes the trace start at 0, so the sequence number can be used directly as an index into the
    // ring below.
    cdrom_debug_clear_trace();
    // Entries are stamped with the current frame, so changing the counter by hand separates the
    // two groups.
    s_frame_count = 50;
    for (int i = 0; i < 20; ++i)
        cdrom_write(0x1F801800u, 0);
    s_frame_count = 100;
    for (int i = 0; i < 4; ++i)
        cdrom_write(0x1F801800u, 0);
    const CdromTraceEntry *ring = nullptr;
    const uint64_t total = cdrom_debug_get_trace(&ring);
    ASSERT_GE(total, 24u);
    // The entries of frame 100 are counted in the ring itself, so the test does not depend on how
    // many entries one register write leaves.
    uint64_t at100 = 0;
    for (uint64_t q = 0; q < total; ++q)
        at100 += ring[q].frame == 100;
    ASSERT_GE(at100, 4u);
    // Fewer than ten means that entries of frame 50 are also among the newest ten, so the frame
    // filter has something to remove.
    ASSERT_LT(at100, 10u);
    // Only the newest 10 are looked at: those of frame 100 among them.
    const std::string t = one("{\"cmd\":\"cdrom_trace_dump\",\"id\":1,\"count\":10,\"frame_lo\":100}");
    // Searched only in the last 20 characters, where the closing count stands.
    EXPECT_EQ(number_after(t.substr(t.size() - 20), "emitted"), (long long)at100) << t;
    EXPECT_EQ(count_of(t, "\"frame\":100,"), at100);
    EXPECT_EQ(count_of(t, "\"kind\":\"write\""), at100);
    EXPECT_TRUE(reply_parses(t, "cdtrace"));
    EXPECT_EQ(one("{\"cmd\":\"cdrom_trace_clear\",\"id\":2}"), "{\"id\":2,\"ok\":true}");
    EXPECT_EQ(cdrom_debug_get_trace(&ring), 0u);

    // The read log through the CD-ROM DMA path: sectors 15..17 twice.
    const uint32_t base = cd_dma_log_get_total();
    // The number of logged reads is not assumed to start at 0; the total taken just before is the
    // base for the checks. The contents of the sector do not matter here.
    uint8_t sector[2048] = {1, 2, 3};
    // Three neighbouring sectors, each to its own 0x800 bytes of RAM, and all of it twice, so that
    // sector 16 occurs two times in six records.
    for (int pass = 0; pass < 2; ++pass)
        for (int32_t lba = 15; lba <= 17; ++lba)
            ASSERT_EQ(dma_host_cdrom_write(0x80100000u + 0x800 * (uint32_t)(lba - 15), sector, sizeof sector, lba), 1);
    ASSERT_EQ(cd_dma_log_get_total(), base + 6);
    const std::string log = run("{\"cmd\":\"cd_read_log\",\"id\":3,\"tail\":6,\"lba_lo\":16,\"lba_hi\":16}");
    // The count of 6 is the number of records looked at, while only the two for sector 16 are
    // listed. Their target is shown in physical form: 0x00100000 + 0x800.
    EXPECT_EQ(log, "{\"id\":3,\"ok\":true,\"total\":" + std::to_string(base + 6) +
                       ",\"count\":6,\"entries\":[\n{\"lba\":16,\"dest\":\"0x00100800\",\"size\":2048}\n,{\"lba\":16,"
                       "\"dest\":\"0x00100800\",\"size\":2048}\n]}\n");
    EXPECT_TRUE(reply_parses(log, "cdlog"));
    // The tail says how many records are looked at and this limit how many are listed, so two
    // remain of six.
    const std::string capped = one("{\"cmd\":\"cd_read_log\",\"id\":3,\"tail\":6,\"max_entries\":2}");
    EXPECT_EQ(count_of(capped, "{\"lba\":"), 2u);
}

// ---- DMA, MDEC, shortcuts, resident packs and mods ---------------------------------------

TEST_F(DebugCommands, MachineShortcutsAndModReportsWithoutTheModRuntime)
{
    // The value 5 is ignored, so both calls give the same text, in whichever order the compiler
    // evaluates the two arguments.
    EXPECT_EQ(one("{\"cmd\":\"vsync_query_hle\",\"id\":1,\"enable\":5}"), one("{\"cmd\":\"vsync_query_hle\",\"id\":1}"));
    EXPECT_EQ(one("{\"cmd\":\"vsync_query_hle\",\"id\":1}").rfind("{\"id\":1,\"ok\":true,\"enabled\":", 0), 0u);
    EXPECT_EQ(one("{\"cmd\":\"data_shards\",\"id\":2}").rfind("{\"id\":2,\"ok\":true,\"enabled\":", 0), 0u);
    // Unlike many other counts in these commands, 0 is refused here and not raised to 1.
    EXPECT_EQ(one("{\"cmd\":\"resident_events\",\"id\":3,\"count\":0}"),
              "{\"id\":3,\"ok\":false,\"error\":\"count must be positive\"}");
    EXPECT_EQ(one("{\"cmd\":\"resident_events\",\"id\":3}"),
              "{\"id\":3,\"ok\":true,\"total\":0,\"capacity\":8192,\"entries\":[]}");
    EXPECT_EQ(one("{\"cmd\":\"resident_status\",\"id\":4}"), "{\"id\":4,\"ok\":true,\"packs\":[]}");
    s_frame_count = 9;
    // The name contains a quote and a backslash. Both are dropped when it is printed, which leaves
    // "abc" and keeps the reply valid JSON.
    psx_mod_counter_add("a\"b\\c", 3);
    const std::string counters = one("{\"cmd\":\"mod_counters\",\"id\":5}");
    EXPECT_EQ(counters.rfind("{\"id\":5,\"ok\":true,\"frame\":9,\"counters\":[", 0), 0u) << counters;
    EXPECT_NE(counters.find("{\"name\":\"abc\",\"count\":3,"), std::string::npos) << counters;
    EXPECT_TRUE(reply_parses(counters, "counters"));
    // With an empty trace all bounds are 0, so the window is empty and the request is still ok.
    EXPECT_EQ(one("{\"cmd\":\"mdec_trace\",\"id\":6,\"seq_lo\":\"0\"}"),
              "{\"id\":6,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,\"entries\":[],\"emitted\":0}");
    const std::string dma = one("{\"cmd\":\"dma_state\",\"id\":7}");
    // One entry for each of the seven DMA channels, whether or not it has been used.
    EXPECT_EQ(count_of(dma, "{\"ch\":"), 7u) << dma;
    EXPECT_TRUE(reply_parses(dma, "dma_state"));
    const std::string timings = one("{\"cmd\":\"host_launch_timings\",\"id\":8,\"count\":9999}");
    EXPECT_EQ(timings.rfind("{\"id\":8,\"ok\":true,\"clock\":\"steady_us\",\"nested_durations_overlap\":true,"
                            "\"capacity\":256,\"total\":",
                            0),
              0u)
        << timings;
}

// ---- Pad input ---------------------------------------------------------------------------

TEST_F(DebugCommands, PadOverridesAndInputRoute)
{
    // A timed press holds for its frames; frames 0 holds until cleared.
    EXPECT_EQ(one("{\"cmd\":\"press\",\"id\":1,\"buttons\":65534}"), "{\"id\":1,\"ok\":true}");
    // Every call of this getter uses up one frame of the press. Without "frames" it lasts for two,
    // so the third call returns -1, which means no override.
    EXPECT_EQ(debug_server_get_input_override(), 0xFFFE);
    EXPECT_EQ(debug_server_get_input_override(), 0xFFFE);
    EXPECT_EQ(debug_server_get_input_override(), -1);
    EXPECT_EQ(one("{\"cmd\":\"press\",\"id\":1,\"buttons\":65534,\"frames\":0}"), "{\"id\":1,\"ok\":true}");
    // More calls than a default press would last, to show that 0 frames does not run out.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(debug_server_get_input_override(), 0xFFFE);
    // The pad type is checked before anything is stored, so port 2 is still free for the requests
    // below.
    EXPECT_EQ(one("{\"cmd\":\"press\",\"id\":2,\"buttons\":1,\"pad_type\":3,\"port\":2}"),
              "{\"id\":2,\"ok\":false,\"error\":\"pad_type must be -1 (automatic), 0, 1, or 2\"}");
    EXPECT_EQ(one("{\"cmd\":\"press\",\"id\":2}"), "{\"id\":2,\"ok\":false,\"error\":\"missing buttons\"}");

    // "ffbf" quoted and 65471 bare store the same word; "hostx" is no host layer.
    EXPECT_EQ(one("{\"cmd\":\"set_input\",\"id\":3,\"buttons\":\"ffbf\",\"port\":2}"), "{\"id\":3,\"ok\":true}");
    EXPECT_EQ(debug_server_get_input_override_port2(), 0xFFBF);
    EXPECT_EQ(one("{\"cmd\":\"set_input\",\"id\":3,\"buttons\":65471,\"lx\":300}"), "{\"id\":3,\"ok\":true}");
    // The new word replaces the held press on port 1. It has no frame count, so it stays until it
    // is cleared or replaced.
    EXPECT_EQ(debug_server_get_input_override(), 0xFFBF);
    uint8_t axes[4] = {};
    ASSERT_EQ(debug_server_get_axis_override(axes), 1);
    // An axis above the range is cut from 300 to 255, and one that was not sent rests at the
    // centre, 128.
    EXPECT_EQ(axes[0], 255);
    EXPECT_EQ(axes[1], 128);
    // The layer name must match in full. Otherwise the request is for the normal pad, which cannot
    // do without buttons.
    EXPECT_EQ(one("{\"cmd\":\"set_input\",\"id\":3,\"layer\":\"hostx\"}"),
              "{\"id\":3,\"ok\":false,\"error\":\"missing buttons\"}");
    EXPECT_EQ(one("{\"cmd\":\"set_input\",\"id\":3,\"layer\":\"host\",\"lt\":7}"), "{\"id\":3,\"ok\":true}");
    uint16_t hb = 0;
    // The right trigger starts at 9, so finding 0 afterwards proves that the getter wrote it.
    uint8_t lt = 0, rt = 9;
    ASSERT_EQ(debug_server_get_host_pad(&hb, axes, &lt, &rt), 1);
    // The host layer needs no buttons. Pad bits are 0 when pressed, so the default 0xFFFF means
    // that none is held.
    EXPECT_EQ(hb, 0xFFFF);
    EXPECT_EQ(lt, 7);
    EXPECT_EQ(rt, 0);
    // Port 1 clears port 1 only; port 0 both.
    EXPECT_EQ(one("{\"cmd\":\"clear_input\",\"id\":4,\"port\":1}"), "{\"id\":4,\"ok\":true}");
    EXPECT_EQ(debug_server_get_input_override(), -1);
    // The host layer is cleared together with port 1, while port 2 keeps its word.
    EXPECT_EQ(debug_server_get_host_pad(&hb, axes, &lt, &rt), 0);
    EXPECT_EQ(debug_server_get_input_override_port2(), 0xFFBF);
    EXPECT_EQ(one("{\"cmd\":\"clear_input\",\"id\":4}"), "{\"id\":4,\"ok\":true}");
    EXPECT_EQ(debug_server_get_input_override_port2(), -1);

    // A route: appended, started at a later frame, consumed step by step.
    EXPECT_EQ(one("{\"cmd\":\"input_route_start\",\"id\":5}"), "{\"id\":5,\"ok\":false,\"error\":\"route has no steps\"}");
    EXPECT_EQ(one("{\"cmd\":\"input_route_append\",\"id\":5,\"frames\":2,\"buttons\":\"FFEF\"}"),
              "{\"id\":5,\"ok\":true,\"frames\":2,\"buttons\":\"0xFFEF\",\"steps\":1}");
    // The steps are kept in order, and the reply gives the length of the route so far: two frames
    // of 0xFFEF, then one of 0xFFBF.
    EXPECT_EQ(one("{\"cmd\":\"input_route_append\",\"id\":5,\"frames\":1,\"buttons\":\"FFBF\"}"),
              "{\"id\":5,\"ok\":true,\"frames\":1,\"buttons\":\"0xFFBF\",\"steps\":2}");
    EXPECT_EQ(one("{\"cmd\":\"input_route_append\",\"id\":5,\"frames\":0,\"buttons\":\"1\"}"),
              "{\"id\":5,\"ok\":false,\"error\":\"frames must be positive\"}");
    // The text is hex, so "10000" is 0x10000, one more than fits in the 16-bit button word.
    EXPECT_EQ(one("{\"cmd\":\"input_route_append\",\"id\":5,\"frames\":1,\"buttons\":\"10000\"}"),
              "{\"id\":5,\"ok\":false,\"error\":\"buttons must be at most 0xFFFF\"}");
    s_frame_count = 10;
    EXPECT_EQ(one("{\"cmd\":\"input_route_start\",\"id\":6,\"at_frame\":12}"),
              "{\"id\":6,\"ok\":true,\"at_frame\":12,\"steps\":2}");
    // A route that has been started cannot be extended, not even while it still waits for its
    // first frame.
    EXPECT_EQ(one("{\"cmd\":\"input_route_append\",\"id\":6,\"frames\":1,\"buttons\":\"1\"}"),
              "{\"id\":6,\"ok\":false,\"error\":\"route is active\"}");
    EXPECT_EQ(debug_server_get_input_override(), -1);  // before its start frame
    s_frame_count = 12;
    // Asking for the status uses up no frame: the first step still has both of its frames.
    EXPECT_EQ(one("{\"cmd\":\"input_route_status\",\"id\":7}"),
              "{\"id\":7,\"ok\":true,\"active\":1,\"steps\":2,\"index\":0,\"remaining\":2}");
    EXPECT_EQ(debug_server_get_input_override(), 0xFFEF);
    EXPECT_EQ(debug_server_get_input_override(), 0xFFEF);
    EXPECT_EQ(debug_server_get_input_override(), 0xFFBF);
    // Used up after its last frame, the route is no longer active and its index is back at 0. The
    // steps remain, so it can be started again without being sent anew.
    EXPECT_EQ(one("{\"cmd\":\"input_route_status\",\"id\":7}"),
              "{\"id\":7,\"ok\":true,\"active\":0,\"steps\":2,\"index\":0,\"remaining\":0}");
    EXPECT_EQ(debug_server_get_input_override(), -1);
    // Started again and stopped: the steps stay until cleared.
    EXPECT_EQ(one("{\"cmd\":\"input_route_start\",\"id\":8}"), "{\"id\":8,\"ok\":true,\"at_frame\":12,\"steps\":2}");
    // Stopping ends the override at once, which the next call shows with -1; removing the steps
    // takes the separate clear command.
    EXPECT_EQ(one("{\"cmd\":\"input_route_stop\",\"id\":8}"), "{\"id\":8,\"ok\":true}");
    EXPECT_EQ(debug_server_get_input_override(), -1);
    EXPECT_EQ(one("{\"cmd\":\"input_route_clear\",\"id\":8}"), "{\"id\":8,\"ok\":true}");
    EXPECT_EQ(one("{\"cmd\":\"input_route_status\",\"id\":7}"),
              "{\"id\":7,\"ok\":true,\"active\":0,\"steps\":0,\"index\":0,\"remaining\":0}");
    EXPECT_TRUE(reply_parses(one("{\"cmd\":\"pad_status\",\"id\":9}"), "pad_status"));
}
