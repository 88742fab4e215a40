// The debug commands over the serial port, memory cards, sound path,
// overlay loader, interpreter watches, event ring and phase sampler, with
// their rings filled by their own recorders; the file names the dump
// commands accept; cancelled ordering-table walks in the DMA state.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "audio/audio_trace.h"
#include "audio/spu.h"
#include "diag/debug_cmd_handlers.h"
#include "diag/phase_sampler.h"
#include "diag/trace_rings.h"
#include "machine/dma.h"
#include "machine/mdec.h"
#include "machine/memcard.h"
#include "machine/memory.h"
#include "machine/psx_cycles.h"
#include "machine/sio.h"
#include "overlay/overlay_loader.h"
#include "runtime/dirty_ram.h"
#include "tests/diag/debug_cmd_fixture.h"
#include "tests/support/command_output.h"

namespace fs = std::filesystem;

namespace {

// Sends request lines for the serial port, memory cards, sound, overlay, DMA and MDEC commands and
// compares the reply text. The state behind the replies is made first, either by guest bus writes
// or by calling the same recorders the machine uses, so both the recording and the printing are
// checked. The base fixture boots the machine and resets the shared rings before each test; this
// class adds a zeroed dirty-page bitmap and a small memory card driver. State that this setup does
// not reset is cleared or put back inside the test that touches it.
class DeviceCommands : public DebugCommands {
protected:
    void SetUp() override
    {
        DebugCommands::SetUp();
        // This runs after the base setup has booted the machine. The overlay dump test counts
        // regions exactly, so a page still marked from earlier would show up as an extra region.
        for (uint32_t &w : dirty_ram_bitmap)
            w = 0;
    }
    // One select period on port 0 as a card driver runs it: each byte is
    // sent, shifted, acknowledged and its IRQ 7 cleared.
    std::vector<uint8_t> card_transfer(const std::vector<uint8_t> &tx)
    {
        // Holds one received byte per byte sent, including the last one, which the card answers
        // but does not acknowledge. A full sector read therefore returns 140 bytes with only 139
        // acknowledgements.
        std::vector<uint8_t> rx;
        const uint16_t ctrl = 0x1003;
        // This write opens the select period. The same control word is written again after each
        // byte with 0x10 added, so the port stays selected for the whole exchange.
        psx_write_half(0x1F80104A, ctrl);
        for (uint8_t b : tx) {
            psx_write_byte(0x1F801040, b);
            // Guest time moves here only when it is booked. The amount has to cover both the
            // shifting of the byte and the card's acknowledge, otherwise the read and the IRQ test
            // below would come too early.
            psx_book_cycles(1088 + 170);
            rx.push_back((uint8_t)psx_read_byte(0x1F801040));
            // Bit 7 of the interrupt status is the card's acknowledge. When it is missing the card
            // has nothing more to say, or there is no card, and the loop ends with the byte
            // already kept.
            const bool ack = (psx_read_word(0x1F801070) & 0x80u) != 0;
            if (!ack)
                break;
            // Interrupt status bits written as 1 are kept and those written as 0 are cleared, so
            // this clears IRQ 7 alone. If it stayed set, the next byte would look acknowledged
            // even without an answer.
            psx_write_word(0x1F801070, ~0x80u);
            psx_write_half(0x1F80104A, ctrl | 0x10);
        }
        // Dropping the select ends the exchange on the normal path and after an early break alike,
        // so the next call starts from an idle port.
        psx_write_half(0x1F80104A, 0);
        return rx;
    }
    // Builds the host's side of a sector read: card address 0x81, read command 0x52, two zero
    // bytes, then the sector number with its high byte first. Sector 1 gives 0x00, 0x01, which the
    // transaction dump below shows in that order.
    static std::vector<uint8_t> read_cmd(uint16_t sector)
    {
        std::vector<uint8_t> tx = {0x81, 0x52, 0x00, 0x00, uint8_t(sector >> 8), uint8_t(sector), 0, 0, 0, 0};
        // The zeros only clock out the card's answer. 10 bytes and 130 more make the 140 that the
        // size, trace and transaction checks expect.
        tx.resize(tx.size() + 130, 0x00);
        return tx;
    }
};

// The code is placed between single quotes for the shell, so it must not contain a single quote
// itself; the caller below uses double quotes for its Python strings.
std::string python(const std::string &code) { return command_output("python3 -c '" + code + "'"); }

// Lists one level only, and subfolders count as names too. The set makes comparisons independent
// of the order in which the file system returns entries. A folder that does not exist throws
// instead of giving an empty set.
std::set<std::string> listing(const fs::path &dir)
{
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

}  // namespace

// ---- Serial port and memory cards ---------------------------------------------------

TEST_F(DeviceCommands, CardReadShowsInTransactionsInterruptsAndImage)
{
    memcard_init(fs::current_path().c_str());
    // Everything below needs a card in slot 0, so a missing one stops the test here instead of
    // failing each later check.
    ASSERT_EQ(memcard_is_present(0), 1);
    const std::string st = one("{\"cmd\":\"mc_status\",\"id\":1}");
    EXPECT_NE(st.find("\"slot0\":{\"present\":1,\"dirty\":0,\"path\":\""), std::string::npos) << st;
    // The first two bytes of the image are shown twice, as text and as upper-case hex: 'M' is 4D
    // and 'C' is 43. The buffer dump below prints the same two bytes in lower case.
    EXPECT_NE(st.find("\"magic\":\"MC\",\"magic_hex\":\"4D43\"}"), std::string::npos) << st;
    EXPECT_TRUE(reply_parses(st, "mc_status"));

    EXPECT_EQ(one("{\"cmd\":\"card_buffer_dump\",\"id\":2,\"len\":2}"),
              "{\"id\":2,\"ok\":true,\"slot\":0,\"offset\":0,\"len\":2,\"hex\":\"4d43\"}");
    // The last byte alone; at the end nothing is left to read.
    EXPECT_EQ(number_after(one("{\"cmd\":\"card_buffer_dump\",\"id\":2,\"offset\":131071,\"len\":9}"), "len"), 1);
    // The image has 131072 bytes, so this offset is just behind the last one. It passes the offset
    // check and fails in the read, while one byte further is refused as an offset; the two errors
    // mark that border.
    EXPECT_EQ(one("{\"cmd\":\"card_buffer_dump\",\"id\":2,\"offset\":131072}"),
              "{\"id\":2,\"ok\":false,\"error\":\"slot empty or read failed\"}");
    EXPECT_EQ(one("{\"cmd\":\"card_buffer_dump\",\"id\":2,\"offset\":131073}"),
              "{\"id\":2,\"ok\":false,\"error\":\"bad offset\"}");
    EXPECT_EQ(one("{\"cmd\":\"card_buffer_dump\",\"id\":2,\"slot\":2}"), "{\"id\":2,\"ok\":false,\"error\":\"bad slot\"}");
    EXPECT_EQ(one("{\"cmd\":\"card_buffer_dump\",\"id\":2,\"len\":0}"), "{\"id\":2,\"ok\":false,\"error\":\"bad len\"}");
    // A length beyond the image is cut to what is left from the offset, here the whole 131072
    // bytes, while a length of 0 is an error.
    const std::string all = one("{\"cmd\":\"card_buffer_dump\",\"id\":2,\"len\":999999}");
    EXPECT_EQ(number_after(all, "len"), 131072);

    // The records checked in the rest of this test come from this single read of sector 1, which
    // is why their totals can be exact.
    const std::vector<uint8_t> rx = card_transfer(read_cmd(1));
    ASSERT_EQ(rx.size(), 140u);

    const std::string txn = one("{\"cmd\":\"card_txn_dump\",\"id\":3}");
    // A search with rfind from position 0 can match only at the very start, so a result of 0 means
    // the reply begins with this text. The same idiom is used throughout these tests.
    EXPECT_EQ(txn.rfind("{\"id\":3,\"ok\":true,\"total_closed\":1,\"open\":false,\"slot_filter\":-1,\"count\":1,"
                        "\"entries\":[{\"txn_seq\":0,\"slot\":0,\"cmd\":\"0x52\",\"sector\":\"0x0001\",\"bytes\":140,",
                        0),
              0u)
        << txn.substr(0, 300);
    EXPECT_NE(txn.find("\"end_reason\":\"success\""), std::string::npos);
    EXPECT_NE(txn.find("\"tx\":[\"0x81\",\"0x52\",\"0x00\",\"0x00\",\"0x00\",\"0x01\","), std::string::npos);
    EXPECT_NE(txn.find("],\"emitted\":1}"), std::string::npos);
    EXPECT_TRUE(reply_parses(txn, "card_txn_dump"));
    // The only transaction belongs to slot 0, so filtering on slot 1 must leave an empty list that
    // still closes properly.
    EXPECT_NE(one("{\"cmd\":\"card_txn_dump\",\"id\":3,\"slot\":1}").find("\"entries\":[],\"emitted\":0}"),
              std::string::npos);

    // Every acknowledged byte raised IRQ 7 from the card.
    const std::string irq = one("{\"cmd\":\"sio_irq_dump\",\"id\":4,\"count\":20,\"src\":1}");
    EXPECT_EQ(number_after(irq, "shown"), 20);
    EXPECT_EQ(number_after(irq, "emitted"), 20);
    EXPECT_EQ(count_of(irq, "\"src\":\"card\""), 20u);
    // The source filter works on the interrupts looked at: all 20 come from the card, source 1, so
    // source 2 leaves none to emit.
    EXPECT_EQ(number_after(one("{\"cmd\":\"sio_irq_dump\",\"id\":4,\"count\":20,\"src\":2}"), "emitted"), 0);
    // One fewer than the 140 bytes sent, because the final byte of a read is not acknowledged.
    EXPECT_EQ(number_after(irq, "total"), 139);

    const std::string tr = one("{\"cmd\":\"sio_trace\",\"id\":5,\"count\":3}");
    EXPECT_EQ(number_after(tr, "total"), 140);
    EXPECT_EQ(number_after(tr, "count"), 3);
    // The 140 exchanged bytes have sequence numbers 0 to 139, so the last three start at 137. That
    // byte is one of the zeros that clock out the sector.
    EXPECT_NE(tr.find("{\"seq\":137,\"tx\":\"0x00\""), std::string::npos) << tr;
    EXPECT_TRUE(reply_parses(tr, "sio_trace"));

    const std::string st2 = one("{\"cmd\":\"sio_state\",\"id\":6}");
    // Started and finished reads are counted separately; both being 1 shows that the read was seen
    // through to its end.
    EXPECT_EQ(number_after(st2, "mc_reads"), 1);
    EXPECT_EQ(number_after(st2, "mc_read_done"), 1);

    const std::string sum = one("{\"cmd\":\"card_read_summary\",\"id\":7}");
    EXPECT_EQ(sum.rfind("{\"id\":7,\"ok\":true,\"count\":1,\"cap\":32,\"entries\":[{\"seq\":0,", 0), 0u) << sum;
    EXPECT_NE(sum.find("\"sector\":1,"), std::string::npos) << sum;
    // The reset has to empty the list as well as answer ok, which the following count of 0
    // confirms.
    EXPECT_EQ(one("{\"cmd\":\"card_read_summary_reset\",\"id\":7}"), "{\"id\":7,\"ok\":true}");
    EXPECT_EQ(number_after(one("{\"cmd\":\"card_read_summary\",\"id\":7}"), "count"), 0);
}

TEST_F(DeviceCommands, CardDataWritesAndManagerTraceWindows)
{
    // The watch records the first store of the armed byte.
    card_data_writes_arm(0x5A, 3, 7, 1);
    // The low byte of this word is 0x5A, the armed value. The record keeps the whole word and its
    // width, shows the address without the segment bits as 0x00020000, and carries the 3, 7 and 1
    // given when arming.
    psx_write_word(0x80020000, 0x1234565A);
    const std::string w = one("{\"cmd\":\"card_data_writes\",\"id\":1}");
    EXPECT_EQ(w.rfind("{\"id\":1,\"ok\":true,\"total_seq\":1,\"avail\":1,\"count\":1,\"entries\":[{\"seq\":0,", 0), 0u)
        << w;
    EXPECT_NE(w.find("\"addr\":\"0x00020000\",\"value\":\"0x1234565A\",\"width\":4,\"mc_state\":3,\"mc_idx\":7,\"slot\":1"),
              std::string::npos)
        << w;
    EXPECT_EQ(one("{\"cmd\":\"card_data_writes_reset\",\"id\":1}"), "{\"id\":1,\"ok\":true}");
    EXPECT_EQ(number_after(one("{\"cmd\":\"card_data_writes\",\"id\":1}"), "avail"), 0);

    // Ten records get the sequence numbers 0 to 9. Word 23 holds the same number and comes back as
    // the field "s756c", so a reply shows whether the right record was read.
    for (uint32_t i = 0; i < 10; ++i) {
        DebugCardMgrRecord r{};
        r.func = 0x80030000u + i;
        r.words[23] = i;
        debug_card_mgr_trace_record(r);
    }
    // "before" is exclusive: three records before 5 are 2, 3 and 4, listed from the oldest. The
    // last one must therefore carry 4 in word 23.
    const std::string oldest_first = one("{\"cmd\":\"card_mgr_trace\",\"id\":2,\"count\":3,\"before\":5}");
    EXPECT_EQ(oldest_first.rfind("{\"id\":2,\"ok\":true,\"total\":10,\"oldest\":0,\"entries\":[{\"seq\":2,", 0), 0u)
        << oldest_first;
    EXPECT_EQ(count_of(oldest_first, "\"seq\":"), 3u);
    EXPECT_NE(oldest_first.find("\"s756c\":\"0x00000004\"}]}"), std::string::npos);
    // With "newest" set the order turns round, so two records are 9 and then 8.
    const std::string newest = one("{\"cmd\":\"card_mgr_trace\",\"id\":2,\"count\":2,\"newest\":1}");
    EXPECT_NE(newest.find("[{\"seq\":9,"), std::string::npos) << newest;
    EXPECT_NE(newest.find("},{\"seq\":8,"), std::string::npos);
    EXPECT_TRUE(reply_parses(newest, "card_mgr_trace"));
    // Clearing also returns the total to 0, so later records are numbered from the start again.
    EXPECT_EQ(one("{\"cmd\":\"card_mgr_clear\",\"id\":2}"), "{\"id\":2,\"ok\":true}");
    EXPECT_EQ(one("{\"cmd\":\"card_mgr_trace\",\"id\":2}"), "{\"id\":2,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[]}");

    // A card whose first bytes are a quote and a backslash: shown escaped,
    // so the reply stays one JSON text.
    fs::create_directories("odd");
    {
        // The image has the full card size and is zero apart from its first two bytes, so only the
        // magic differs from an ordinary blank file.
        std::string image(131072, '\0');
        image[0] = '"';
        image[1] = '\\';
        // The stream is a temporary that is closed at the end of this statement, so the file is
        // complete before the cards are loaded from the folder.
        std::ofstream("odd/card1.mcd", std::ios::binary) << image;
    }
    memcard_init("odd");
    const std::string odd = one("{\"cmd\":\"mc_status\",\"id\":5}");
    EXPECT_NE(odd.find("\"magic\":\"\\\"\\\\\",\"magic_hex\":\"225C\"}"), std::string::npos) << odd;
    EXPECT_TRUE(reply_parses(odd, "mc_status_odd"));

    // The count is limited to 65536 and reported even though nothing is listed. Giving just one
    // address bound is enough to mark the reply as filtered.
    EXPECT_EQ(one("{\"cmd\":\"card_trace_dump\",\"id\":3,\"count\":99999,\"addr_lo\":\"0x10\"}"),
              "{\"id\":3,\"ok\":true,\"total\":0,\"count\":65536,\"filtered\":1,\"entries\":[]}");
    // Both keys are refused, but only the second gets a reason. The text for key 111 belongs to a
    // build without the debug tools.
    EXPECT_EQ(one("{\"cmd\":\"debug_key\",\"id\":4,\"key\":50}"), "{\"id\":4,\"ok\":false,\"state\":\"\"}");
    EXPECT_EQ(one("{\"cmd\":\"debug_key\",\"id\":4,\"key\":111}"),
              "{\"id\":4,\"ok\":false,\"state\":\"unavailable (debug tools not built)\"}");
}

// ---- Sound path ------------------------------------------------------------------

TEST_F(DeviceCommands, SoundRamEventsAndTrace)
{
    spu_get_ram()[0] = 0xA7;
    spu_get_ram()[1] = 0x3C;
    // A length of 0 is raised to 1, so the reply holds the first byte, printed in upper case.
    EXPECT_EQ(one("{\"cmd\":\"spu_ram\",\"id\":1,\"len\":0}"), "{\"id\":1,\"ok\":true,\"addr\":0,\"len\":1,\"hex\":\"A7\"}");
    EXPECT_EQ(one("{\"cmd\":\"spu_ram\",\"id\":1,\"len\":2}"),
              "{\"id\":1,\"ok\":true,\"addr\":0,\"len\":2,\"hex\":\"A73C\"}");
    // Sound RAM is 524288 bytes, so only one byte is left at this address and the length is cut
    // from 4096 to 1.
    EXPECT_EQ(number_after(one("{\"cmd\":\"spu_ram\",\"id\":1,\"addr\":524287,\"len\":4096}"), "len"), 1);

    spu_event_reset();
    // Kinds 1 and 2 are printed as KEYON and KEYOFF, and the second argument is the "v" of the
    // reply. The reset just before makes the first sequence number 0.
    spu_event_record(1, 3, 0x1000);
    spu_event_record(2, 3, 0);
    const std::string ev = one("{\"cmd\":\"spu_events\",\"id\":2}");
    EXPECT_EQ(ev.rfind("{\"id\":2,\"ok\":true,\"total\":2,\"count\":2,\"events\":[{\"seq\":0,", 0), 0u) << ev;
    EXPECT_NE(ev.find("\"kind\":\"KEYON\",\"v\":3,"), std::string::npos);
    EXPECT_NE(ev.find("\"kind\":\"KEYOFF\",\"v\":3,"), std::string::npos);
    EXPECT_EQ(one("{\"cmd\":\"spu_events_reset\",\"id\":2}"), "{\"id\":2,\"ok\":true}");
    EXPECT_EQ(number_after(one("{\"cmd\":\"spu_events\",\"id\":2}"), "total"), 0);

    audio_trace_init();
    audio_trace_event(AUDIO_TRACE_RENDER, 0, 300);
    audio_trace_event(AUDIO_TRACE_RENDER, 0, 100);
    audio_trace_event(AUDIO_TRACE_UNDERRUN, 0, 0);
    audio_trace_event(AUDIO_TRACE_DMA_READ, 0, 0);
    // A count of 0 is raised to 1, so only the newest of the four events, number 3, is listed. It
    // is a DMA read, a kind that is printed as "?".
    const std::string ae = one("{\"cmd\":\"audio_events\",\"id\":3,\"count\":0}");
    EXPECT_EQ(ae.rfind("{\"id\":3,\"ok\":true,\"total\":4,\"count\":1,\"events\":[{\"seq\":3,", 0), 0u) << ae;
    EXPECT_NE(ae.find("\"kind\":\"?\""), std::string::npos);
    EXPECT_EQ(count_of(one("{\"cmd\":\"audio_events\",\"id\":3}"), "\"kind\":\"RENDER\""), 2u);
    const std::string as = one("{\"cmd\":\"audio_stats\",\"id\":4}");
    EXPECT_NE(as.find("{\"name\":\"spu_out\",\"frames\":0,"), std::string::npos) << as;
    // Each render event counts as one pump call and its last argument feeds the high and low
    // marks, here 300 and 100. The underrun's 0 must not pull the low mark down.
    EXPECT_NE(as.find("\"pump_calls\":2,\"pump_skips\":0,\"underruns\":1,\"queue_hiwater\":300,\"queue_lowater\":100,"),
              std::string::npos)
        << as;
    EXPECT_NE(as.find("\"out\":{\"active\":0,\"mode\":"), std::string::npos);
    EXPECT_TRUE(reply_parses(as, "audio_stats"));

    EXPECT_EQ(one("{\"cmd\":\"audio_wav\",\"id\":5}"), "{\"id\":5,\"ok\":false,\"err\":\"missing path\"}");
    // The path is acceptable, but no frames have been recorded, as the "spu_out" entry above
    // shows, so the dump fails for lack of sound.
    EXPECT_EQ(one("{\"cmd\":\"audio_wav\",\"id\":5,\"path\":\"a.wav\"}"),
              "{\"id\":5,\"ok\":false,\"err\":\"dump failed (bad tap/path or empty ring)\"}");

    const std::string sink = one("{\"cmd\":\"turbo_audio_sink\",\"id\":6,\"n\":1}");
    EXPECT_EQ(sink.rfind("{\"id\":6,\"ok\":true,\"enabled\":1,", 0), 0u) << sink;
    // Any non-zero value switches the sink on and is reported as 1. The 0 that follows leaves it
    // off at the end of the test.
    EXPECT_EQ(one("{\"cmd\":\"turbo_audio_sink\",\"id\":6,\"n\":7}").rfind("{\"id\":6,\"ok\":true,\"enabled\":1,", 0), 0u);
    EXPECT_EQ(one("{\"cmd\":\"turbo_audio_sink\",\"id\":6,\"n\":0}").rfind("{\"id\":6,\"ok\":true,\"enabled\":0,", 0), 0u);
}

// ---- Overlay loader, watches and sampling ----------------------------------------------

TEST_F(DeviceCommands, WatchFreezeAndSamplerSettingsGolden)
{
    // The address is reduced to its physical form, 0x80010000 to 0x00010000, and without "nth" the
    // first hit is used.
    EXPECT_EQ(one("{\"cmd\":\"insn_freeze\",\"id\":1,\"addr\":\"80010000\"}"),
              "{\"id\":1,\"ok\":true,\"freeze_addr\":\"0x00010000\",\"nth\":1}");
    EXPECT_EQ(g_insn_freeze_addr, 0x00010000u);
    // Without an address the armed one stays, so the hit number can be changed alone.
    EXPECT_EQ(one("{\"cmd\":\"insn_freeze\",\"id\":1,\"nth\":3}"),
              "{\"id\":1,\"ok\":true,\"freeze_addr\":\"0x00010000\",\"nth\":3}");
    // The count and the frozen flag are set by hand, in place of an interpreter run that reaches
    // the address.
    g_insn_freeze_count = 2;
    g_insn_log_frozen = 1;
    EXPECT_EQ(one("{\"cmd\":\"insn_freeze_status\",\"id\":1}").rfind(
                  "{\"id\":1,\"ok\":true,\"freeze_addr\":\"0x00010000\",\"nth\":3,\"count\":2,\"frozen\":1,", 0),
              0u);
    g_freeze_snap_valid = 1;
    // Arming a target has to drop an old result: the frozen flag goes to 0 and the snapshot set
    // valid just above is reported as not valid. Unlike the freeze address, the target keeps its
    // segment bits.
    EXPECT_EQ(one("{\"cmd\":\"insn_freeze_target\",\"id\":1,\"target\":\"80020000\"}"),
              "{\"id\":1,\"ok\":true,\"freeze_on_target\":\"0x80020000\"}");
    EXPECT_EQ(g_insn_log_frozen, 0);
    // Register 31 is printed as "ra" at the end of the list. The registers are shown even while
    // the snapshot is marked as not valid.
    g_freeze_snap_gpr[31] = 0x80012345u;
    const std::string snap = one("{\"cmd\":\"insn_freeze_snapshot\",\"id\":1}");
    EXPECT_EQ(snap.rfind("{\"id\":1,\"ok\":true,\"valid\":0,", 0), 0u) << snap;
    EXPECT_NE(snap.find("\"target\":\"0x80020000\",\"regs\":{\"zero\":\"0x00000000\",\"at\":"), std::string::npos);
    EXPECT_NE(snap.find("\"sp\":\"0x00000000\",\"fp\":\"0x00000000\",\"ra\":\"0x80012345\"}}"), std::string::npos);
    EXPECT_TRUE(reply_parses(snap, "insn_freeze_snapshot"));

    // As with the freeze target, arming the watch must invalidate an earlier snapshot.
    g_ra_load_snap_valid = 1;
    const std::string ra = one("{\"cmd\":\"ra_load_watch\",\"id\":2,\"value\":\"8001abcd\"}");
    EXPECT_EQ(ra.rfind("{\"id\":2,\"ok\":true,\"watch\":\"0x8001ABCD\",\"valid\":0,", 0), 0u) << ra;
    EXPECT_EQ(count_of(ra, "\":\"0x"), 37u);  // five words and the 32 registers

    // With only "lo" given the upper end is still 0, so the window is empty and is reported as not
    // armed.
    const std::string s3 = one("{\"cmd\":\"s3_smear_watch\",\"id\":3,\"lo\":\"80100000\"}");
    EXPECT_EQ(s3.rfind("{\"id\":3,\"ok\":true,\"armed\":false,\"lo\":\"0x80100000\",\"hi\":\"0x00000000\",", 0), 0u) << s3;
    EXPECT_EQ(one("{\"cmd\":\"s3_smear_watch\",\"id\":3,\"lo\":\"10\",\"hi\":\"20\"}")
                  .rfind("{\"id\":3,\"ok\":true,\"armed\":true,\"lo\":\"0x00000010\",\"hi\":\"0x00000020\",", 0),
              0u);
    // Without lo nothing changes.
    EXPECT_EQ(one("{\"cmd\":\"s3_smear_watch\",\"id\":3,\"hi\":\"5\"}")
                  .rfind("{\"id\":3,\"ok\":true,\"armed\":true,\"lo\":\"0x00000010\",\"hi\":\"0x00000020\",", 0),
              0u);
    // Quoted values are read as hex and bare ones as decimal, so 65536 becomes 0x00010000. Both
    // ends are kept as given, with no address masking.
    EXPECT_EQ(one("{\"cmd\":\"dirty_insn_gate\",\"id\":4,\"lo\":\"80010000\",\"hi\":65536}"),
              "{\"id\":4,\"ok\":true,\"gate_lo\":\"0x80010000\",\"gate_hi\":\"0x00010000\"}");

    for (const char *n : {"0", "-5"})
        EXPECT_EQ(one(std::string("{\"cmd\":\"overlay_irq_ratelimit\",\"id\":5,\"n\":") + n + "}"),
                  "{\"id\":5,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":1}");
    uint32_t rate = 0;
    int on = 0;
    overlay_loader_get_irq_suppress(&on, &rate, nullptr);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(rate, 1u);
    EXPECT_EQ(one("{\"cmd\":\"overlay_irq_suppress_off\",\"id\":5}").rfind(
                  "{\"id\":5,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":", 0),
              0u);
    // This answer holds for a test program that has no static overlay dispatcher linked in.
    EXPECT_EQ(one("{\"cmd\":\"overlay_static_entries\",\"id\":5}"),
              "{\"id\":5,\"ok\":false,\"error\":\"no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)\"}");

    // The window is held between 1 and 62 seconds: 100 comes down to 62 and 0 goes up to 1.
    EXPECT_EQ(number_after(one("{\"cmd\":\"phase_profile\",\"id\":6,\"window\":100}"), "window_s"), 62);
    EXPECT_EQ(number_after(one("{\"cmd\":\"phase_profile\",\"id\":6,\"window\":0}"), "window_s"), 1);
}

TEST_F(DeviceCommands, PhaseHotKeepsTheLargestCountsInScanOrder)
{
    // The sample tables are global, so they are emptied before the exact counts below and again at
    // the end.
    phase_sampler_reset();
    // Counts 1..5 in the static table; two addresses share count 5.
    const uint32_t addrs[6] = {0x80010000, 0x80010100, 0x80010200, 0x80010300, 0x80010400, 0x80010500};
    const int counts[6] = {1, 5, 2, 5, 3, 4};
    for (int i = 0; i < 6; ++i)
        for (int k = 0; k < counts[i]; ++k)
            phase_hot_count_add(1, addrs[i]);
    // The set name "sx" is answered as "static". The three largest of 1, 5, 2, 5, 3, 4 are 5, 5
    // and 4, so both fives must appear before the four, and the three must be left out.
    const std::string r = one("{\"cmd\":\"phase_hot\",\"id\":1,\"top\":3,\"set\":\"sx\"}");
    EXPECT_EQ(r.rfind("{\"id\":1,\"ok\":true,\"set\":\"static\",", 0), 0u) << r;
    EXPECT_EQ(count_of(r, "\"samples\":5,"), 2u) << r;
    EXPECT_NE(r.find("\"samples\":4,"), std::string::npos) << r;
    EXPECT_EQ(r.find("\"samples\":3,"), std::string::npos) << r;
    EXPECT_LT(r.find("\"samples\":5,"), r.find("\"samples\":4,"));
    EXPECT_TRUE(reply_parses(r, "phase_hot"));
    // All samples went into the static table, so the native one stays empty and shows that the two
    // are kept apart.
    EXPECT_EQ(one("{\"cmd\":\"phase_hot\",\"id\":1,\"set\":\"native\"}"),
              "{\"id\":1,\"ok\":true,\"set\":\"native\",\"phase_samples_total\":0,\"hash_drops\":0,\"top\":[]}");
    phase_sampler_reset();
}

TEST_F(DeviceCommands, EventRingTailAndDump)
{
    event_ring_clear();
    for (int i = 0; i < 5000; ++i)
        event_ring_record(3, i & 0xFF);
    // The tail is limited to 4000 entries whatever is asked for. Of 5000 events that leaves
    // numbers 1000 to 4999.
    const std::string r = one("{\"cmd\":\"event_ring_tail\",\"id\":1,\"n\":9999}");
    EXPECT_EQ(r.rfind("{\"id\":1,\"ok\":true,\"ring\":{\"total\":5000,\"events\":[{\"seq\":1000,", 0), 0u)
        << r.substr(0, 200);
    EXPECT_EQ(count_of(r, "{\"seq\":"), 4000u);
    EXPECT_TRUE(reply_parses(r, "event_ring_tail"));
    // The file is not held to the tail's limit and takes all 5000 events. Without a path the
    // default name is used.
    EXPECT_EQ(one("{\"cmd\":\"event_ring_dump\",\"id\":2}"),
              "{\"id\":2,\"ok\":true,\"file\":\"event_ring.json\",\"entries\":5000}");
    EXPECT_TRUE(fs::exists("event_ring.json"));
    EXPECT_EQ(one("{\"cmd\":\"event_ring_clear\",\"id\":3}"), "{\"id\":3,\"ok\":true,\"cleared\":true}");
    EXPECT_EQ(one("{\"cmd\":\"event_ring_tail\",\"id\":3}"), "{\"id\":3,\"ok\":true,\"ring\":{\"total\":0,\"events\":[]}}");
}

TEST_F(DeviceCommands, OverlayDumpWritesModifiedRunsNamedByTheirCrc)
{
    // Nothing modified from the default start upwards: no region, no file.
    EXPECT_EQ(one("{\"cmd\":\"overlay_dump\",\"id\":1}"), "{\"id\":1,\"ok\":true,\"regions\":[]}");
    // The default folder is created even when there is nothing to write; checking a missing folder
    // would throw here.
    EXPECT_TRUE(fs::is_empty("overlays"));

    machine_fill(7);
    // Regions are made of whole 4096-byte pages. Pages 160 and 161 touch and become one run of
    // 8192 bytes, while 16 bytes at 0xA5000 give a run of one full page.
    dirty_ram_mark_executable_range(0xA0000, 0x2000);  // pages 160, 161
    dirty_ram_mark_executable_range(0xA5000, 0x10);    // page 165
    dirty_ram_mark_executable_range(0x20000, 0x10);    // below "lo"
    const std::string r = one("{\"cmd\":\"overlay_dump\",\"id\":2}");
    EXPECT_EQ(count_of(r, "\"addr\":"), 2u) << r;
    EXPECT_NE(r.find("{\"addr\":\"0x000A0000\",\"size\":8192,\"crc32\":"), std::string::npos) << r;
    EXPECT_NE(r.find("{\"addr\":\"0x000A5000\",\"size\":4096,\"crc32\":"), std::string::npos) << r;
    EXPECT_TRUE(reply_parses(r, "overlay_dump"));
    const std::set<std::string> files = listing("overlays");
    ASSERT_EQ(files.size(), 2u);
    for (const std::string &f : files) {
        // The file holds the region's RAM, and its name is that CRC-32.
        const std::string crc = python("import zlib,sys; d=open(\"overlays/" + f +
                                       "\",\"rb\").read(); print(\"%08X.bin %d\" % (zlib.crc32(d), len(d)))");
        EXPECT_EQ(crc.substr(0, crc.find(' ')), f);
        EXPECT_NE(r.find("\"crc32\":\"0x" + f.substr(0, 8) + "\",\"file\":\"" + f + "\""), std::string::npos);
    }
    // A start of 0x20000 in hex or decimal finds the third region too.
    EXPECT_EQ(count_of(one("{\"cmd\":\"overlay_dump\",\"id\":3,\"lo\":\"0x20000\",\"dir\":\"low\"}"), "\"addr\":"), 3u);
    EXPECT_EQ(count_of(one("{\"cmd\":\"overlay_dump\",\"id\":3,\"lo\":131072,\"dir\":\"low\"}"), "\"addr\":"), 3u);
    // Two dumps went to the same folder. The names depend on the contents alone, so the second run
    // writes the same three names instead of adding more.
    EXPECT_EQ(listing("low").size(), 3u);
}

// ---- File names the dump commands accept ---------------------------------------------

TEST_F(DeviceCommands, DumpNamesStayInsideTheWorkingFolder)
{
    // The process works two levels down in "sentinel/work". Each of the three names below would
    // end up as "x" directly in "sentinel", where the listing would show it.
    fs::create_directories("sentinel/work/a");
    // Made absolute before the folder changes, because a relative path would point somewhere else
    // afterwards.
    const fs::path sentinel = fs::absolute("sentinel");
    fs::current_path("sentinel/work");
    event_ring_record(3, 1);
    const std::string abs = (sentinel / "x").string();
    for (const std::string &name : std::vector<std::string>{"../x", abs, "a/../../x"}) {
        const std::string q = "\"" + name + "\"";
        EXPECT_EQ(one("{\"cmd\":\"event_ring_dump\",\"id\":1,\"path\":" + q + "}"),
                  "{\"id\":1,\"ok\":false,\"error\":\"event_ring file open failed\"}")
            << name;
        EXPECT_EQ(one("{\"cmd\":\"overlay_fp_dump\",\"id\":2,\"path\":" + q + "}").rfind(
                      "{\"id\":2,\"ok\":false,\"error\":\"file name ", 0),
                  0u)
            << name;
        // This command answers ok with a region list even for a folder outside, so the reply alone
        // does not show whether anything was written. The listing of "sentinel" after the loop
        // does.
        EXPECT_EQ(one("{\"cmd\":\"overlay_dump\",\"id\":3,\"lo\":\"0\",\"dir\":" + q + "}").rfind(
                      "{\"id\":3,\"ok\":true,\"regions\":[", 0),
                  0u)
            << name;
        EXPECT_EQ(one("{\"cmd\":\"audio_wav\",\"id\":4,\"path\":" + q + "}"),
                  "{\"id\":4,\"ok\":false,\"err\":\"dump failed (bad tap/path or empty ring)\"}")
            << name;
    }
    // Nothing but the working folder itself may be there after all the attempts.
    EXPECT_EQ(listing(sentinel), std::set<std::string>{"work"});
    // Names inside are written.
    EXPECT_EQ(one("{\"cmd\":\"event_ring_dump\",\"id\":5,\"path\":\"a/ev.json\"}"),
              "{\"id\":5,\"ok\":true,\"file\":\"a/ev.json\",\"entries\":1}");
    EXPECT_TRUE(fs::exists("a/ev.json"));
    // With no entries a file is still written, so a reader always finds one after an ok reply.
    EXPECT_EQ(number_after(one("{\"cmd\":\"overlay_fp_dump\",\"id\":6,\"path\":\"a/fp.json\"}"), "entries"), 0);
    EXPECT_TRUE(fs::exists("a/fp.json"));
    dirty_ram_mark_executable_range(0x30000, 4);
    // The page at 0x30000 is the only modified one from "lo" upwards, and the nested target folder
    // is created by the dump.
    one("{\"cmd\":\"overlay_dump\",\"id\":7,\"lo\":\"0x30000\",\"dir\":\"a/ov\"}");
    EXPECT_EQ(listing("a/ov").size(), 1u);
    // Two levels up is the fixture's private folder, which must be current again when the fixture
    // is taken down.
    fs::current_path("../..");
}

// ---- DMA ---------------------------------------------------------------------------

TEST_F(DeviceCommands, DmaStateListsTheLastEightCancelledWalks)
{
    // An ordering table of one end node; each walk is started while guest
    // time stands (so the DMA does not hold the CPU to finish it) and then
    // cancelled by clearing the start bit before it advanced.
    psx_write_word(0x80001000, 0x00FFFFFF);
    // A global switch, so it is set back before the reply is read and before any later test needs
    // guest time to move.
    g_psx_guest_time_frozen = 1;
    dma_write(0x1F8010F0, 0x00000800);  // channel 2 enabled
    // Nine walks are one more than the list keeps, so the first has to fall out.
    for (uint32_t i = 0; i < 9; ++i) {
        // Each walk gets its own store address, 0x80040000 plus 4 per round, which lets the reply
        // show exactly which cancels were kept.
        g_debug_last_store_pc = 0x80040000u + 4 * i;
        dma_write(0x1F8010A0, 0x00001000);
        // The two control words differ only in bit 24, the start bit. With it the linked-list walk
        // begins; writing the same word without it cancels the walk.
        dma_write(0x1F8010A8, 0x01000401);
        EXPECT_EQ(dma_gpu_linked_list_active(), 1) << i;
        dma_write(0x1F8010A8, 0x00000401);
    }
    g_psx_guest_time_frozen = 0;
    const std::string r = one("{\"cmd\":\"dma_state\",\"id\":1}");
    EXPECT_NE(r.find("\"cancels\":9,"), std::string::npos) << r;
    EXPECT_NE(r.find("\"cancel_ring_count\":9,"), std::string::npos) << r;
    // The key with its colon and bracket is 18 characters long, so the first entry must stand at
    // this position plus 18.
    const size_t list = r.find("\"gpu_ot_cancels\":[");
    ASSERT_NE(list, std::string::npos);
    EXPECT_EQ(count_of(r.substr(list), "{\"pc\":"), 8u);
    // Oldest first: the second walk's store pc leads, the ninth ends.
    EXPECT_EQ(r.find("{\"pc\":\"0x80040004\"", list), list + 18) << r.substr(list);
    // The ninth walk has i = 8, so its store address is 0x80040000 + 32 = 0x80040020.
    EXPECT_NE(r.find("{\"pc\":\"0x80040020\",\"chcr\":\"0x00000401\""), std::string::npos) << r.substr(list);
    EXPECT_EQ(r.find("\"0x80040000\"", list), std::string::npos);
    EXPECT_TRUE(reply_parses(r, "dma_state"));
}

// Events are noted past the ring's size, so the reply must move its start forward: 10000 - 4096 =
// 5904 is the oldest one left, and asking from 0 gives that number as "seq_lo".
TEST_F(DeviceCommands, MdecTraceKeepsTheNewest4096Events)
{
    mdec_debug_clear();
    // The kinds run from 1 to 12 in turn and the value repeats the sequence number, so both can be
    // worked out for every entry.
    for (uint32_t i = 0; i < 10000; ++i)
        mdec_debug_note_event(1 + i % 12, i);
    const std::string r = one("{\"cmd\":\"mdec_trace\",\"id\":1,\"seq_lo\":\"0\",\"count\":2}");
    EXPECT_EQ(r.rfind("{\"id\":1,\"ok\":true,\"total\":10000,\"oldest\":5904,\"seq_lo\":5904,\"seq_hi\":10000,"
                      "\"entries\":[{\"seq\":5904,\"frame\":",
                      0),
              0u)
        << r;
    // 5904 % 12 = 0: kind 1; the next is kind 2.
    EXPECT_NE(r.find("\"kind\":\"reset\",\"value\":5904,"), std::string::npos) << r;
    EXPECT_NE(r.find("{\"seq\":5905,"), std::string::npos) << r;
    EXPECT_NE(r.find("\"kind\":\"ctrl_write\",\"value\":5905,"), std::string::npos) << r;
    EXPECT_NE(r.find("],\"emitted\":2}"), std::string::npos);
    // From 9995 up to the last event, 9999, are five entries. 9995 % 12 is 11, which gives kind
    // 12, a number without a name.
    const std::string last = one("{\"cmd\":\"mdec_trace\",\"id\":2,\"seq_lo\":\"9995\"}");
    EXPECT_EQ(number_after(last, "emitted"), 5);
    EXPECT_NE(last.find("\"kind\":\"unknown\",\"value\":9995,"), std::string::npos) << last;  // kind 12
    EXPECT_TRUE(reply_parses(last, "mdec_trace"));
    EXPECT_EQ(one("{\"cmd\":\"mdec_trace_clear\",\"id\":3}"), "{\"id\":3,\"ok\":true}");
    EXPECT_EQ(number_after(one("{\"cmd\":\"mdec_state\",\"id\":4}"), "trace_total"), 0);
}

// Checks the loader's switches by their replies and puts most of them back as it goes: the block
// list ends empty, native execution on and comparison off.
TEST_F(DeviceCommands, OverlayLoaderSwitchesAndReports)
{
    // "clear" is carried out before the address is added, so the count is 1 whatever was blocked
    // before. The address is stored in physical form.
    EXPECT_EQ(one("{\"cmd\":\"overlay_native_block\",\"id\":1,\"clear\":1,\"addr\":\"80012340\"}"),
              "{\"id\":1,\"ok\":true,\"count\":1,\"hits\":0,\"blocked\":[\"0x00012340\"]}");
    EXPECT_EQ(one("{\"cmd\":\"overlay_native_block\",\"id\":1,\"clear\":1}"),
              "{\"id\":1,\"ok\":true,\"count\":0,\"hits\":0,\"blocked\":[]}");
    EXPECT_EQ(one("{\"cmd\":\"overlay_native_off\",\"id\":2}"), "{\"id\":2,\"ok\":true,\"native_exec\":0}");
    EXPECT_EQ(one("{\"cmd\":\"overlay_native_on\",\"id\":2}"), "{\"id\":2,\"ok\":true,\"native_exec\":1}");
    EXPECT_EQ(one("{\"cmd\":\"overlay_diff_on\",\"id\":3}"), "{\"id\":3,\"ok\":true,\"diff_mode\":1}");
    EXPECT_EQ(one("{\"cmd\":\"overlay_diff_off\",\"id\":3}"), "{\"id\":3,\"ok\":true,\"diff_mode\":0}");

    static const CodeProvider fake = {"fake", nullptr, [] { return 1; }, nullptr, nullptr};
    code_provider_set_for_test(&fake);
    EXPECT_EQ(one("{\"cmd\":\"autocompile_run\",\"id\":4}"), "{\"id\":4,\"ok\":true,\"started\":1,\"backend\":\"fake\"}");
    // A provider may lack the run function. The command must then report "started" as 0 instead of
    // calling through a null pointer.
    static const CodeProvider bare = {"bare", nullptr, nullptr, nullptr, nullptr};
    code_provider_set_for_test(&bare);
    EXPECT_EQ(one("{\"cmd\":\"autocompile_run\",\"id\":4}"), "{\"id\":4,\"ok\":true,\"started\":0,\"backend\":\"bare\"}");
    code_provider_set_for_test(nullptr);

    const std::string st = one("{\"cmd\":\"overlay_loader_status\",\"id\":5}");
    EXPECT_EQ(st.rfind("{\"id\":5,\"ok\":true,\"active\":", 0), 0u) << st;
    EXPECT_NE(st.find(",\"irq_skip_nested\":"), std::string::npos) << st;
    // These two fields close the reply. Only fixed parts of both status replies are compared, and
    // the JSON check covers the rest.
    EXPECT_NE(st.find(",\"image_warm_loaded\":0,\"image_warm_pending\":0}"), std::string::npos) << st;
    EXPECT_TRUE(reply_parses(st, "overlay_loader_status"));
    const std::string ac = one("{\"cmd\":\"autocompile_status\",\"id\":6}");
    EXPECT_NE(ac.find(",\"autocapture\":{\"wedged\":0,\"gate\":\""), std::string::npos) << ac;
    EXPECT_NE(ac.find("},\"compile\":{"), std::string::npos) << ac;
    EXPECT_TRUE(reply_parses(ac, "autocompile_status"));
}
