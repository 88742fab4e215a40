// Audio trace: tap accounting, the event ring and its statistics, and the
// SPU's own records reaching it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "audio/audio_trace.h"
#include "audio/spu.h"
#include "machine/psx_cycles.h"

namespace {

// Feeds PCM and events into the global audio trace and checks the counters, stamps and stored
// events it gives back. PCM calls add to per-tap totals, while events enter a ring and update the
// pump and queue statistics; each event is stamped with the current frame note and tap 0's total,
// which ties the two halves together. audio_trace_init() clears the totals and events but keeps
// the tap rates, so tests call it before measuring. The last test lets the SPU itself produce the
// records.
TEST(AudioTrace, TapAccountingTable) {
    struct Case {
        const char* what;
        std::vector<int16_t> frames;  // interleaved stereo
        // Both count frames, not samples, and one side is enough. In the mixed run (1, 0), (300,
        // -5) and (0, -32767) are nonzero, but only the last two exceed 256 on some side.
        uint64_t nonzero, audible;
        // Wider than a sample, since the magnitude of -32768 does not fit in 16 bits.
        int32_t peak;
    };
    const Case cases[] = {
        {"most negative counts as 32768", {-32768, 0}, 1, 1, 32768},
        {"256 either side is not audible", {256, -256}, 1, 0, 256},
        {"257 on the right is audible", {0, 257}, 1, 1, 257},
        {"silence", {0, 0, 0, 0, 0, 0}, 0, 0, 0},
        {"mixed run", {0, 0, 1, 0, 300, -5, 0, -32767}, 3, 2, 32767},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        audio_trace_init();
        const int32_t n = static_cast<int32_t>(c.frames.size() / 2);
        audio_trace_pcm(1, c.frames.data(), n);
        AudioTraceStats st;
        audio_trace_get_stats(&st);
        EXPECT_EQ(st.frames[1], static_cast<uint64_t>(n));
        EXPECT_EQ(st.nonzero[1], c.nonzero);
        EXPECT_EQ(st.audible[1], c.audible);
        EXPECT_EQ(st.peak[1], c.peak);
        EXPECT_EQ(audio_trace_tap_total(1), static_cast<uint64_t>(n));
        // The frames must be booked to tap 1 alone, not to any of the other three.
        EXPECT_EQ(st.frames[0] + st.frames[2] + st.frames[3], 0u);
    }
}

TEST(AudioTrace, TapArgumentsAndRates) {
    audio_trace_init();
    const int16_t f[4] = {1000, 1000, -1000, 0};
    audio_trace_pcm(4, f, 2);        // no such tap
    audio_trace_pcm(0, nullptr, 2);  // no frames
    audio_trace_pcm(0, f, 0);
    audio_trace_pcm(0, f, -3);
    EXPECT_EQ(audio_trace_tap_total(0), 0u);
    // Asking for a tap outside 0 to 3 reads 0 rather than failing.
    EXPECT_EQ(audio_trace_tap_total(4), 0u);
    audio_trace_pcm(0, f, 2);
    audio_trace_pcm(0, f, 1);
    EXPECT_EQ(audio_trace_tap_total(0), 3u);

    // An unknown tap reports the default rate.
    EXPECT_EQ(audio_trace_tap_rate(7), 44100u);
    audio_trace_set_tap_rate(2, 48000);
    audio_trace_set_tap_rate(2, 0);      // ignored
    audio_trace_set_tap_rate(9, 22050);  // ignored
    EXPECT_EQ(audio_trace_tap_rate(2), 48000u);
    EXPECT_EQ(audio_trace_tap_rate(9), 44100u);
    audio_trace_init();  // rates survive init
    EXPECT_EQ(audio_trace_tap_rate(2), 48000u);
    EXPECT_EQ(audio_trace_tap_total(0), 0u);
    // Because rates outlive init, the changed one is put back here; otherwise it would carry over
    // into later tests in the same process.
    audio_trace_set_tap_rate(2, 44100);
    EXPECT_EQ(audio_trace_dump_wav(0, "/tmp/never.wav", -1, 0), -1);
}

TEST(AudioTrace, EventsCarryTheirStampsAndStatistics) {
    audio_trace_init();
    AudioTraceStats st;
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.queue_lowater, 0u) << "low water reads 0 before any pump call";
    EXPECT_EQ(st.queue_hiwater, 0u);

    const int16_t f[2] = {5, 5};
    audio_trace_pcm(0, f, 1);
    audio_trace_note_frame(77);
    audio_trace_event(AUDIO_TRACE_SKIP, 1, 2);
    audio_trace_event(AUDIO_TRACE_RENDER, 10, 900);
    // Raises tap 0's total between two events, so that the stamps of ev[0] and ev[2] below differ:
    // 1 and 2.
    audio_trace_pcm(0, f, 1);
    audio_trace_event(AUDIO_TRACE_RENDER, 10, 300);
    audio_trace_event(AUDIO_TRACE_RENDER, 10, 0xFFFFFFF0);  // depths compare unsigned
    audio_trace_event(AUDIO_TRACE_UNDERRUN, 0, 0);
    audio_trace_event(AUDIO_TRACE_MUTE, 0, 0);
    audio_trace_event(AUDIO_TRACE_UNMUTE, 0, 0);
    audio_trace_event(AUDIO_TRACE_UNMUTE, 0, 0);
    audio_trace_event(AUDIO_TRACE_SINK_DROP, -4, -5);
    audio_trace_get_stats(&st);
    // Only RENDER events count as pump calls; the SKIP is counted separately.
    EXPECT_EQ(st.pump_calls, 3u);
    EXPECT_EQ(st.pump_skips, 1u);
    EXPECT_EQ(st.underruns, 1u);
    EXPECT_EQ(st.mute_events, 1u);
    EXPECT_EQ(st.unmute_events, 2u);
    EXPECT_EQ(st.queue_hiwater, 0xFFFFFFF0u);
    // Taken as signed, 0xFFFFFFF0 would be -16 and become the low water mark. Unsigned, it is the
    // high one and 300 stays lowest.
    EXPECT_EQ(st.queue_lowater, 300u);
    EXPECT_EQ(st.events_total, 9u);

    AudioTraceEvent ev[16] = {};
    // Returns the number of events copied, here all nine because the buffer has room for 16.
    ASSERT_EQ(audio_trace_events_get(ev, 16), 9u);
    EXPECT_EQ(ev[0].seq, 0u);
    EXPECT_EQ(ev[0].type, AUDIO_TRACE_SKIP);
    EXPECT_EQ(ev[0].frame, 77u);
    EXPECT_EQ(ev[0].tap0_frames, 1u);
    EXPECT_EQ(ev[2].tap0_frames, 2u);
    EXPECT_EQ(ev[8].seq, 8u);
    EXPECT_EQ(ev[8].value, -4);
    EXPECT_EQ(ev[8].extra, -5);
    EXPECT_EQ(audio_trace_events_get(nullptr, 16), 0u);
    EXPECT_EQ(audio_trace_events_get(ev, 0), 0u);
    ASSERT_EQ(audio_trace_events_get(ev, 2), 2u);  // the newest two, oldest first
    EXPECT_EQ(ev[0].seq, 7u);
    EXPECT_EQ(ev[1].seq, 8u);

    audio_trace_init();
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.events_total, 0u);
    EXPECT_EQ(st.pump_calls, 0u);
    EXPECT_EQ(st.queue_lowater, 0u);
    EXPECT_EQ(audio_trace_events_get(ev, 16), 0u);
}

TEST(AudioTrace, RingWrapsKeepingTheNewest) {
    audio_trace_init();
    const uint32_t total = AUDIO_TRACE_RING + 2;  // 524,290
    // The value repeats the loop index, and numbering restarts at 0 after init, so value and seq
    // must agree in every stored event.
    for (uint32_t i = 0; i < total; i++) audio_trace_event(AUDIO_TRACE_REG, static_cast<int32_t>(i), 0);
    // The total counts events ever recorded, including the two already overwritten.
    EXPECT_EQ(audio_trace_events_total(), total);
    AudioTraceEvent ev[10];
    ASSERT_EQ(audio_trace_events_get(ev, 10), 10u);
    for (uint32_t i = 0; i < 10; i++) {
        EXPECT_EQ(ev[i].seq, 524280u + i);
        EXPECT_EQ(ev[i].value, static_cast<int32_t>(524280u + i));
    }
    // Room for 100 more than the ring holds, to show that the copy is limited by the ring and not
    // by the buffer.
    std::vector<AudioTraceEvent> all(AUDIO_TRACE_RING + 100);
    ASSERT_EQ(audio_trace_events_get(all.data(), static_cast<uint32_t>(all.size())), AUDIO_TRACE_RING);
    // With 524,290 events in 524,288 places, numbers 0 and 1 are gone and 2 is the oldest left.
    EXPECT_EQ(all.front().seq, 2u);
    EXPECT_EQ(all[AUDIO_TRACE_RING - 1].seq, total - 1);
}

// The SPU feeds the trace: register writes, its output tap, its dry voice
// tap and the CD input tap.
TEST(AudioTrace, SpuRecordsWritesAndTaps) {
    // Guest time has to be zero before the SPU is initialised and caught up, so that the later
    // step of 100 * 768 cycles yields exactly 100 samples.
    psx_cycle_count = 0;
    g_psx_cyc_batch = 0;
    spu_init();
    spu_catch_up();
    spu_write(0x1F801DAAu, 0x8000);  // SPU on
    // Comes after the enabling write so that its record is dropped and the volume write below is
    // the only event.
    audio_trace_init();
    spu_write(0x1F801D80u, 0x1234);  // main volume left
    AudioTraceEvent ev[4];
    ASSERT_EQ(audio_trace_events_get(ev, 4), 1u);
    EXPECT_EQ(ev[0].type, AUDIO_TRACE_REG);
    // The low ten bits of 0x1F801D80 are 0x180, the register's offset from 0x1F801C00.
    EXPECT_EQ(static_cast<uint32_t>(ev[0].value) & 0x3FFu, 0x180u);
    EXPECT_EQ(ev[0].extra, 0x1234);

    psx_cycle_count += 100u * 768u;
    spu_catch_up();
    // At 768 cycles per sample, one catch-up mixes 100 frames and passes them to both the output
    // tap and the dry voice tap.
    EXPECT_EQ(audio_trace_tap_total(0), 100u);
    EXPECT_EQ(audio_trace_tap_total(3), 100u);

    const int16_t cd[8] = {100, -100, 200, -200, 0, 0, 300, 300};
    spu_cd_audio_push(cd, 4);
    EXPECT_EQ(audio_trace_tap_total(1), 4u);
    AudioTraceEvent last;
    // A capacity of one returns the newest event, which is the CD push.
    ASSERT_EQ(audio_trace_events_get(&last, 1), 1u);
    EXPECT_EQ(last.type, AUDIO_TRACE_CD_PUSH);
    // Pushing CD frames advances tap 1 but not tap 0, so the stamp still shows the 100 frames
    // mixed earlier.
    EXPECT_EQ(last.tap0_frames, 100u);
}

}  // namespace
