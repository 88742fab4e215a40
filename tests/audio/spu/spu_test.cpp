// SPU: ADPCM, envelopes, voices through the register face, transfers, the
// sound-RAM interrupt, CD input, the host output ring and snapshots.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "spu_test_util.h"

using namespace spu_test;

namespace {

// Fixed volumes, pitch, start and ADSR of one guest voice.
void set_voice(int v, uint32_t start, uint16_t pitch, uint16_t adsr_lo, uint16_t adsr_hi, uint16_t vol = 0x3FFF) {
    w(16 * v + 0, vol);
    w(16 * v + 2, vol);
    w(16 * v + 4, pitch);
    w(16 * v + 6, start / 8);
    w(16 * v + 8, adsr_lo);
    w(16 * v + 10, adsr_hi);
}

// Attack rate 0 (three steps to full), decay too slow to step once, sustain
// level 0x8000, sustain rate 127 (holds), release rate 0.
constexpr uint16_t kAdsrLo = 0x00FF, kAdsrHi = 0x1FC0;

std::vector<uint8_t> constant_block(uint8_t flags) {
    // Filter 0, shift 2: nibble 2 decodes to (2 << 12) >> 2 = 2048.
    std::vector<uint8_t> b(16, 0x22);
    b[0] = 0x02;
    b[1] = flags;
    return b;
}

int zero_crossings(const std::vector<int16_t>& st, size_t from) {
    int n = 0;
    for (size_t i = from + 1; i < st.size() / 2; ++i)
        if ((st[2 * (i - 1)] < 0) != (st[2 * i] < 0)) ++n;
    return n;
}

}  // namespace

TEST(SpuAdpcm, HandComputedSamplesPerFilter) {
    struct Case {
        uint8_t header;
        uint8_t first_byte;  // nibbles of samples 0 (low) and 1 (high)
        int16_t p1, p2;
        int16_t s0, s1;
    } cases[] = {
        {0x00, 0x87, 0, 0, 28672, -32768},    // shift 0: nibble << 12
        {0x0C, 0xF1, 0, 0, 1, -1},            // shift 12
        {0x0D, 0xF1, 0, 0, 1, -1},            // range 13 is taken as 12
        {0x5C, 0x00, 1000, 0, 0, 0},          // filters above 4 predict nothing
        {0x1C, 0x00, 1000, 0, 938, 879},      // (1000*60+32)>>6, then (938*60+32)>>6
        {0x2C, 0x00, 1000, 500, 1391, 1687},  // (1000*115-500*52+32)>>6; (1391*115-1000*52+32)>>6
        {0x3C, 0x00, 1000, 500, 1102, 828},   // (1000*98-500*55+32)>>6; (1102*98-1000*55+32)>>6
        {0x4C, 0x00, 1000, 500, 1438, 1804},  // (1000*122-500*60+32)>>6; (1438*122-1000*60+32)>>6
        {0x10, 0x77, 32767, 0, 32767, 32767}, // clamped
    };
    for (const Case& c : cases) {
        uint8_t blk[16] = {};
        blk[0] = c.header;
        blk[1] = 0x05;
        blk[2] = c.first_byte;
        int16_t p1 = c.p1, p2 = c.p2, out[28];
        EXPECT_EQ(spu_adpcm_decode_block(blk, &p1, &p2, out), 0x05);
        EXPECT_EQ(out[0], c.s0) << "header " << int(c.header);
        EXPECT_EQ(out[1], c.s1) << "header " << int(c.header);
        EXPECT_EQ(p1, out[27]);
        EXPECT_EQ(p2, out[26]);
    }
}

TEST(SpuAdpcm, EncoderRoundTripsThroughEveryFilter) {
    const auto x = sine(28 * 8, 37.0, 12000.0);
    for (int f = 0; f <= 4; ++f) {
        const Encoded e = encode(x, f, {});
        int16_t p1 = 0, p2 = 0, out[28];
        double err = 0;
        for (size_t b = 0; b < e.bytes.size() / 16; ++b) {
            spu_adpcm_decode_block(&e.bytes[16 * b], &p1, &p2, out);
            for (int i = 0; i < 28; ++i) {
                ASSERT_EQ(out[i], e.recon[28 * b + i]) << "filter " << f << " block " << b << " sample " << i;
                err += std::abs(out[i] - x[28 * b + i]);
            }
        }
        EXPECT_LT(err / x.size(), 1000.0) << "filter " << f;
    }
}

TEST(SpuEnvelope, StepCountsForRates) {
    struct Case {
        uint32_t rate;
        bool dec, expo;
        int32_t from, to;
        uint32_t never;
        int calls;  // calls until the level reaches `to`; -1: never within 200,000
    } cases[] = {
        {0, false, false, 0, 0x7FFF, 127, 3},          // 14336 per call
        {44, false, false, 0, 0x7FFF, 127, 4681},      // +7 per call
        {48, false, false, 0, 0x7FFF, 127, 9362},      // +7 every second call
        {0, false, true, 0x6000, 0x7FFF, 127, 3},      // above 0x5FFF: 3584 per call
        {127, false, false, 0, 1, 127, -1},            // the attack rate that never steps
        {124, true, false, 1000, 999, 124, -1},        // the release rate that never steps
        {120, true, false, 100, 92, 124, 32768},       // increment 1: one step per 32,768 calls
        {0, true, false, 0x7FFF, 0, 127, 2},           // -16384 per call
    };
    for (const Case& c : cases) {
        int32_t level = c.from;
        uint32_t counter = 0;
        int calls = 0;
        while (level != c.to && calls < 200000) {
            level = spu_sweep_env_step(c.rate, c.dec, c.expo, level, level, &counter, c.never);
            ++calls;
        }
        EXPECT_EQ(calls == 200000 ? -1 : calls, c.calls) << "rate " << c.rate;
    }
    // Exponential decrease scales the step by the level: 32767 -> 16383 -> 8191 -> 4095.
    int32_t level = 0x7FFF;
    uint32_t counter = 0;
    for (int32_t expect : {16383, 8191, 4095}) {
        level = spu_sweep_env_step(0, true, true, level, level, &counter, 127);
        EXPECT_EQ(level, expect);
    }
}

TEST(SpuVoice, LoopedConstantBlockGivesExactSamplesAndPhases) {
    reset();
    w(0x1AA, 0x8000);
    w(0x180, 0x3FFF);
    w(0x182, 0x3FFF);
    upload(0x1000, constant_block(0x07));  // loop start + end + repeat: loops on itself
    set_voice(0, 0x1000, 0x1000, kAdsrLo, kAdsrHi);
    w(0x188, 1);
    run(40);
    const auto out = pop_all();
    ASSERT_EQ(out.size(), 80u);
    // Envelope 0, 14336, 28672, 32767 meets the Gaussian window filling with
    // 2048s: 0, 304, 1739, 2040 (the four taps sum to 32640 at fraction 0).
    const int16_t expect[] = {0, 131, 1519, 2037, 2037};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(out[2 * i], expect[i]) << i;
        EXPECT_EQ(out[2 * i + 1], expect[i]) << i;
    }
    for (int i = 5; i < 40; ++i) ASSERT_EQ(out[2 * i], 2037) << i;
    SpuVoiceState vs;
    spu_get_voice_state(0, &vs);
    EXPECT_EQ(vs.active, 1u);
    EXPECT_EQ(vs.env, 0x7FFF);
    EXPECT_EQ(vs.env_phase, 2);
    EXPECT_EQ(r(0x19C) & 1, 1u);         // end flag up since the block started
    EXPECT_EQ(r(0x00E), 0x1000u / 8);    // loop start updated the repeat register
    EXPECT_EQ(r(0x00C), 0x7FFFu);        // envelope register reads the live level

    // Key off: release at rate 0 (exponential off) removes 8 << 11 per sample.
    w(0x18C, 1);
    run(5);
    spu_get_voice_state(0, &vs);
    EXPECT_EQ(vs.env_phase, 3);
    EXPECT_EQ(vs.active, 0u);
}

TEST(SpuVoice, EndWithoutRepeatStopsAfterTheBlock) {
    reset();
    w(0x1AA, 0x8000);
    upload(0x2000, constant_block(0x01));
    upload(0x2010, constant_block(0x00));
    set_voice(2, 0x2000, 0x1000, kAdsrLo, kAdsrHi);
    w(0x02E, 0x2010 / 8);  // voice 2's repeat address
    w(0x188, 4);
    run(1);
    EXPECT_EQ(r(0x19C), 4u);  // flag goes up when the last block is fetched
    run(27);
    SpuVoiceState vs;
    EXPECT_EQ(spu_get_voice_state(2, &vs)->active, 1u);
    const uint64_t ev = spu_event_total();
    run(1);
    EXPECT_EQ(spu_get_voice_state(2, &vs)->active, 0u);
    SpuEvent e;
    ASSERT_EQ(spu_event_get(&e, 1), 1u);
    EXPECT_EQ(spu_event_total(), ev + 1);
    EXPECT_EQ(e.kind, 3);
    EXPECT_EQ(e.voice, 2);
    EXPECT_EQ(e.value, 0x2010);
}

TEST(SpuVoice, HalfPitchHalvesTheFrequency) {
    int crossings[2];
    const uint16_t pitches[2] = {0x1000, 0x800};
    for (int k = 0; k < 2; ++k) {
        reset();
        w(0x1AA, 0x8000);
        w(0x180, 0x3FFF);
        w(0x182, 0x3FFF);
        const Encoded e = encode(sine(56, 56.0, 8000.0), 0, {0x04, 0x03});
        upload(0x3000, e.bytes);
        set_voice(5, 0x3000, pitches[k], kAdsrLo, kAdsrHi);
        w(0x188, 1 << 5);
        run(4410);
        crossings[k] = zero_crossings(pop_all(), 50);
    }
    EXPECT_NEAR(crossings[0], 4360 * 2 / 56, 2);
    EXPECT_NEAR(crossings[0], 2 * crossings[1], 3);
}

TEST(SpuClock, SampleClockAndOutputRing) {
    reset();
    psx_cycle_count += 767;
    spu_catch_up();
    EXPECT_EQ(spu_output_available(), 0u);
    psx_cycle_count += 1;
    spu_catch_up();
    EXPECT_EQ(spu_output_available(), 1u);
    run(5000);  // three batches (2048, 2048, 904)
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.render_frames, 5001u);
    EXPECT_EQ(spu_output_available(), 5001u);

    // Full ring: the oldest frames give way.
    spu_output_flush();
    const uint64_t drops = spu_output_overflow_drops();
    run(16384 + 100);
    EXPECT_EQ(spu_output_available(), 16384u);
    EXPECT_EQ(spu_output_overflow_drops(), drops + 100);
    std::vector<int16_t> buf(2 * 20000);
    EXPECT_EQ(spu_output_pop(buf.data(), 20000), 16384u);
    EXPECT_EQ(spu_output_available(), 0u);

    // Time going back (a state load) mixes nothing and reseats the clock.
    psx_cycle_count -= 768 * 10;
    spu_catch_up();
    run(2);
    EXPECT_EQ(spu_output_available(), 2u);
}

TEST(SpuClock, GateKeepsSamplesOutButTheMixRuns) {
    reset();
    static int closed;
    closed = 1;  // shut at every run of the case
    spu_set_output_gate([] { return closed; });
    w(0x1AA, 0x8001);
    std::vector<int16_t> frames(2 * 100, 1000);
    spu_cd_audio_push(frames.data(), 100);
    run(60);
    EXPECT_EQ(spu_output_available(), 0u);
    EXPECT_EQ(spu_cd_audio_pending(), 40u);
    closed = 0;
    run(10);
    EXPECT_EQ(spu_output_available(), 10u);
    spu_set_output_gate(nullptr);
}

TEST(SpuTransfer, FifoAndDmaWithBoundaries) {
    reset();
    w(0x1A6, 0x100);  // byte 0x800
    w(0x1A8, 0x1234);
    w(0x1A8, 0x5678);
    spu_dma_write(0xCAFEBABE);
    w(0x1A6, 0x100);
    EXPECT_EQ(spu_dma_read(), 0x56781234u);
    EXPECT_EQ(spu_dma_read(), 0xCAFEBABEu);
    uint8_t peek[8];
    EXPECT_EQ(spu_ram_peek(0x800, peek, 8), 8u);
    EXPECT_EQ(peek[0], 0x34);
    EXPECT_EQ(spu_ram_peek(0x7FFFC, peek, 8), 4u);
    EXPECT_EQ(spu_ram_peek(0x80000, peek, 8), 0u);

    // FIFO at 0x7FFFE stores both bytes and wraps to 0.
    spu_get_ram_ptr()[0] = 0;
    w(0x1A6, 0xFFFF);  // (0xFFFF * 8) & 0x7FFF8 = 0x7FFF8
    for (int i = 0; i < 3; ++i) w(0x1A8, 0);
    w(0x1A8, 0xBEEF);  // at 0x7FFFE
    w(0x1A8, 0x1111);  // wrapped to 0
    EXPECT_EQ(spu_get_ram_ptr()[0x7FFFE], 0xEF);
    EXPECT_EQ(spu_get_ram_ptr()[0x7FFFF], 0xBE);
    EXPECT_EQ(spu_get_ram_ptr()[0], 0x11);

    // A DMA word at 0x7FFFE is dropped and the address wraps to 2.
    w(0x1A6, 0xFFFF);
    for (int i = 0; i < 3; ++i) w(0x1A8, 0);
    spu_dma_write(0xFFFFFFFF);
    spu_dma_write(0xA5A5A5A5);
    EXPECT_EQ(spu_get_ram_ptr()[0x7FFFE], 0xEF);
    EXPECT_EQ(spu_get_ram_ptr()[2], 0xA5);
    EXPECT_EQ(spu_get_ram_ptr()[1], 0x11);
}

TEST(SpuRegisters, VolumesStatusAndEndFlags) {
    reset();
    w(0x000, 0x4000);  // fixed: 0x4000 * 2 wraps to -32768
    w(0x002, 0x3FFF);
    EXPECT_EQ(r(0x000), 0x4000u);
    EXPECT_EQ(spu_read(0x1F801E00), 0x8000u);
    EXPECT_EQ(spu_read(0x1F801E02), 0x7FFEu);
    w(0x012, 0x1234);
    EXPECT_EQ(spu_read(0x1F801E06), 0x2468u);  // voice 1 right
    w(0x000, 0x8000 | 0x7F);                    // sweep mode keeps the level
    EXPECT_EQ(r(0x000), 0x8000u);
    w(0x1AA, 0x003F);
    EXPECT_EQ(r(0x1AE), 0x3Fu | 0x80u);
    w(0x00C, 0x1234);  // envelope register: mirror only
    EXPECT_EQ(r(0x00C), 0u);
    EXPECT_EQ(spu_read(0x1F801E60), 0u);
    EXPECT_EQ(spu_read(0x1F801A00), 0u);
}

TEST(SpuIrq, EverySourceLatchesOnce) {
    struct Source {
        const char* name;
        uint16_t irq_unit;
        void (*hit)();
    } sources[] = {
        {"transfer address", 0x100, [] { w(0x1A6, 0x100); }},
        {"fifo", 0x101,
         [] {
             w(0x1A6, 0x100);
             for (int i = 0; i < 8; ++i) w(0x1A8, 0);
         }},
        {"dma", 0x101,
         [] {
             w(0x1A6, 0x100);
             for (int i = 0; i < 4; ++i) spu_dma_write(0);
         }},
        {"voice fetch", 0x200,
         [] {
             set_voice(0, 0x1000, 0x1000, kAdsrLo, kAdsrHi);
             w(0x188, 1);
             run(60);
         }},
        {"capture", 0x100, [] { run(4); }},  // voice 1 buffer at 0x800
        {"reverb", 0xFFFE,
         [] {
             w(0x1A2, 0xFFFE);  // 16-byte work area at 0x7FFF0; master enable off
             run(8);
         }},
    };
    for (const Source& s : sources) {
        reset();
        upload(0x1000, constant_block(0x07));
        w(0x1A6, 0x2000);  // park the transfer address away from every target
        w(0x1A4, s.irq_unit);
        w(0x1AA, 0x8040);
        const uint64_t ev = spu_event_total();
        i_stat = 0;
        s.hit();
        s.hit();
        EXPECT_EQ(i_stat & (1u << 9), 1u << 9) << s.name;
        EXPECT_EQ(r(0x1AE) & 0x40, 0x40u) << s.name;
        std::vector<SpuEvent> evs(64);
        const uint32_t n = spu_event_get(evs.data(), 64);
        int raised = 0;
        for (uint32_t i = 0; i < n; ++i)
            if (evs[i].seq >= ev && evs[i].kind == 5) {
                ++raised;
                EXPECT_EQ(evs[i].voice, 255);
            }
        EXPECT_EQ(raised, 1) << s.name;
        // Acknowledge (bit 6 clear), re-enable: the next hit raises again.
        w(0x1AA, 0x8000);
        EXPECT_EQ(r(0x1AE) & 0x40, 0u);
    }
    // With the interrupt disabled nothing latches.
    reset();
    w(0x1A4, 0x100);
    w(0x1A6, 0x100);
    spu_dma_write(0);
    EXPECT_EQ(i_stat & (1u << 9), 0u);
}

TEST(SpuCdInput, MixingUnderflowAndOverflow) {
    reset();
    w(0x1AA, 0x8001);
    w(0x180, 0x3FFF);
    w(0x182, 0x3FFF);
    w(0x1B0, 0x7FFF);
    w(0x1B2, 0x7FFF);
    run(3);  // empty ring before any push: no underflow
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_underflow_frames, 0u);
    pop_all();
    std::vector<int16_t> f(2 * 10);
    for (int i = 0; i < 10; ++i) f[2 * i] = 1000, f[2 * i + 1] = -1000;
    spu_cd_audio_push(f.data(), 10);
    run(12);
    const auto out = pop_all();
    ASSERT_EQ(out.size(), 24u);
    EXPECT_EQ(out[0], 998);  // 1000 * 0x7FFF >> 15, then * 0x7FFE >> 15
    EXPECT_EQ(out[1], -1000);
    EXPECT_EQ(out[20], 0);
    // Raw CD samples reach the capture buffers.
    EXPECT_EQ(spu_get_ram_ptr()[0x006] | (spu_get_ram_ptr()[0x007] << 8), 1000);
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_underflow_frames, 2u);

    std::vector<int16_t> big(2 * 400000);
    for (int i = 0; i < 400000; ++i) big[2 * i] = static_cast<int16_t>(i);
    spu_cd_audio_push(big.data(), 400000);
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_frames, 352800u);
    EXPECT_EQ(info.cd_overflow_frames, 47200u);
    std::vector<uint8_t> snap(spu_cd_snapshot_bytes());
    spu_cd_snapshot_write(snap.data());
    int16_t first;
    std::memcpy(&first, &snap[4], 2);
    EXPECT_EQ(first, static_cast<int16_t>(47200));

    // Disabled SPU: frames wait.
    w(0x1AA, 0x0000);
    run(100);
    EXPECT_EQ(spu_cd_audio_pending(), 352800u);
}

namespace {

// A mid-note machine: looping tone with reverb, a noise voice, a swept main
// volume and CD audio.
void busy_machine() {
    reset();
    const Encoded e = encode(sine(112, 37.0, 9000.0), 2, {0x04, 0, 0, 0x03});
    upload(0x1000, e.bytes);
    set_voice(0, 0x1000, 0x0C00, 0x00FF, 0x1FC0);
    set_voice(1, 0x1000, 0x1000, 0x1F3A, 0x5FC9, 0x2000);
    set_voice(7, 0x1000, 0x1800, 0x00FF, 0x1FC0, 0x8000 | 0x4020);
    w(0x194, 1 << 1);  // voice 1 plays noise
    w(0x198, 1 << 0);  // voice 0 feeds the reverb
    w(0x1A2, 0xE000);
    const uint16_t rev[32] = {0x00E3, 0x00A9, 0x6F60, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xB4C0,
                              0x5280, 0x4EC0, 0x0904, 0x076B, 0x0824, 0x065F, 0x07A2, 0x0616,
                              0x076C, 0x05ED, 0x05EC, 0x042E, 0x050F, 0x0305, 0x0462, 0x02B7,
                              0x042F, 0x0265, 0x0264, 0x01B2, 0x0100, 0x0080, 0x8000, 0x8000};
    for (int i = 0; i < 32; ++i) w(0x1C0 + 2 * i, rev[i]);
    w(0x184, 0x3000);
    w(0x186, 0x3000);
    w(0x180, 0x8000 | 0x0030);  // sweeping main volume
    w(0x182, 0x3FFF);
    w(0x1B0, 0x4000);
    w(0x1B2, 0x4000);
    w(0x1AA, 0xC085 | (2 << 8) | (5 << 10));
    std::vector<int16_t> cd(2 * 3000);
    for (size_t i = 0; i < cd.size(); ++i) cd[i] = static_cast<int16_t>(i * 37);
    spu_cd_audio_push(cd.data(), 3000);
    w(0x188, 0x83);
    run(1500);
    psx_cycle_count += 500;  // mid-sample
}

}  // namespace

TEST(SpuSnapshot, RoundTripMidNoteIsBitIdentical) {
    busy_machine();
    std::vector<uint8_t> snap(spu_snapshot_bytes()), cd(spu_cd_snapshot_bytes());
    ASSERT_EQ(snap.size(), SPU_SNAPSHOT_SHORT);
    spu_snapshot_write(snap.data());
    spu_cd_snapshot_write(cd.data());
    std::vector<uint8_t> ram(spu_get_ram_ptr(), spu_get_ram_ptr() + spu_get_ram_bytes());
    const uint64_t at = psx_cycle_count;
    pop_all();
    run(4000);
    const auto a = pop_all();

    // Scramble, then restore.
    busy_machine();
    run(777);
    psx_cycle_count = at;
    std::memcpy(spu_get_ram_ptr(), ram.data(), ram.size());
    ASSERT_EQ(spu_snapshot_read(snap.data(), static_cast<uint32_t>(snap.size())), 1);
    ASSERT_EQ(spu_cd_snapshot_read(cd.data(), static_cast<uint32_t>(cd.size())), 1);
    EXPECT_EQ(spu_output_available(), 0u);
    spu_catch_up();  // the first access after the load seats the clock at the saved phase
    run(4000);
    const auto b = pop_all();
    ASSERT_EQ(a.size(), b.size());
    EXPECT_TRUE(a == b);
    int nonzero = 0;
    for (int16_t s : a) nonzero += s != 0;
    EXPECT_GT(nonzero, 1000);
}

TEST(SpuSnapshot, DamagedRecordsFailAtTheFaultyVoice) {
    busy_machine();
    std::vector<uint8_t> good(SPU_SNAPSHOT_SHORT);
    spu_snapshot_write(good.data());
    auto put32 = [](std::vector<uint8_t>& b, size_t off, uint32_t v) { std::memcpy(&b[off], &v, 4); };
    const size_t v2 = 512 + 2 * 114, v3 = 512 + 3 * 114;
    struct Case {
        const char* name;
        size_t off;
        uint32_t value;
        int result;
    } cases[] = {
        {"sample_idx 28", v3 + 82, 28, 1},
        {"sample_idx 29", v3 + 82, 29, 0},
        {"sample_idx -1", v3 + 82, 0xFFFFFFFFu, 0},
        {"bank 32", v3 + 12, 32, 0},
        {"next bank 32", v3 + 16, 32, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        put32(bad, v2 + 4, 0x4440);  // voice 2's cur_addr, read before the fault
        put32(bad, c.off, c.value);
        spu_init();
        EXPECT_EQ(spu_snapshot_read(bad.data(), static_cast<uint32_t>(bad.size())), c.result) << c.name;
        SpuVoiceState vs;
        EXPECT_EQ(spu_get_voice_state(2, &vs)->cur_addr, 0x4440u) << c.name;
    }
    struct Len {
        uint32_t len;
        bool ok;
    } lens[] = {{3312, true}, {3316, true}, {6456, true}, {6460, true}, {3320, false}, {0, false}};
    for (const Len& l : lens) EXPECT_EQ(spu_snapshot_len_ok(l.len), l.ok) << l.len;
    EXPECT_EQ(spu_snapshot_read(good.data(), 3320), 0);
    EXPECT_EQ(spu_snapshot_read(good.data(), 3312), 1);  // short form without the clock field
    EXPECT_EQ(spu_snapshot_read(nullptr, 3316), 0);

    // CD snapshots: the length must match the count.
    uint8_t cd[12] = {1, 0, 0, 0, 0x10, 0, 0x20, 0};
    EXPECT_EQ(spu_cd_snapshot_read(cd, 8), 1);
    EXPECT_EQ(spu_cd_audio_pending(), 1u);
    EXPECT_EQ(spu_cd_snapshot_read(cd, 12), 0);
    uint32_t huge = SPU_CD_RING_FRAMES + 1;
    std::memcpy(cd, &huge, 4);
    EXPECT_EQ(spu_cd_snapshot_read(cd, 12), 0);
}

TEST(SpuSnapshot, LongFormCarriesPrivateVoicesAndRejectsBadModes) {
    reset();
    std::vector<uint8_t> bank = constant_block(0x07);
    ASSERT_EQ(spu_register_sample_bank(3, bank.data(), 16), 1);
    EXPECT_EQ(spu_register_sample_bank(3, bank.data(), 16), 1);
    bank[5] ^= 1;
    EXPECT_EQ(spu_register_sample_bank(3, bank.data(), 16), 0);
    EXPECT_EQ(spu_register_sample_bank(4, bank.data(), 24), 0);
    const uint16_t regs[8] = {0x3FFF, 0x3FFF, 0x1000, 0, kAdsrLo, kAdsrHi, 0, 0};
    ASSERT_EQ(spu_private_voice_play(5, 3, regs, 3), 1);
    EXPECT_EQ(spu_snapshot_bytes(), SPU_SNAPSHOT_LONG);
    w(0x1AA, 0x8000);
    run(10);
    EXPECT_EQ(spu_private_voice_active(), 1u << 5);
    std::vector<uint8_t> snap(SPU_SNAPSHOT_LONG);
    spu_snapshot_write(snap.data());
    EXPECT_EQ(spu_snapshot_read(snap.data(), SPU_SNAPSHOT_LONG), 1);
    snap[3312 + 5 * 131 + 16] = 4;  // private voice 5's mode
    EXPECT_EQ(spu_snapshot_read(snap.data(), SPU_SNAPSHOT_LONG), 0);
    EXPECT_EQ(spu_snapshot_read(snap.data(), SPU_SNAPSHOT_SHORT), 1);
    EXPECT_EQ(spu_private_voice_active(), 0u);  // the short form forgets them
    EXPECT_EQ(spu_snapshot_bytes(), SPU_SNAPSHOT_SHORT);
}

// A voice bound to a bank plays from it at its start address as a byte
// offset; a start at the bank's end plays the silent end block and stops.
TEST(SpuBanks, StartPastTheBankEndsTheVoiceAtOnce) {
    reset();
    w(0x1AA, 0x8000);
    w(0x180, 0x3FFF);
    w(0x182, 0x3FFF);
    std::vector<uint8_t> bank;
    for (int b = 0; b < 128; ++b) {
        const std::vector<uint8_t> blk = constant_block(b == 127 ? 0x03 : 0x00);
        bank.insert(bank.end(), blk.begin(), blk.end());
    }
    ASSERT_EQ(bank.size(), 0x800u);
    ASSERT_EQ(spu_register_sample_bank(7, bank.data(), 0x800), 1);
    for (const uint16_t start : {uint16_t(0x100), uint16_t(0x0F0)}) {
        SCOPED_TRACE(start);
        ASSERT_EQ(spu_bind_next_voice_bank(0, 7), 1);
        set_voice(0, start * 8u, 0x1000, kAdsrLo, kAdsrHi);
        const uint64_t ev = spu_event_total();
        w(0x188, 1);
        run(60);
        const auto out = pop_all();
        SpuVoiceState vs;
        spu_get_voice_state(0, &vs);
        std::vector<SpuEvent> events(spu_event_total() - ev);
        spu_event_get(events.data(), static_cast<uint32_t>(events.size()));
        bool ended = false, heard = false;
        for (const SpuEvent& e : events) ended |= e.kind == 3 && e.voice == 0;
        for (const int16_t x : out) heard |= x != 0;
        if (start == 0x100) {
            EXPECT_EQ(vs.active, 0u);
            EXPECT_TRUE(ended);
            EXPECT_FALSE(heard);
        } else {
            EXPECT_EQ(vs.active, 1u);  // 0x780: the last eight blocks, then the repeat address
            EXPECT_TRUE(heard);
        }
        w(0x18C, 1);
        run(2000);
        pop_all();
    }
}

TEST(SpuDiagnostics, EventRingWrapsKeepingTheNewest) {
    reset();
    const uint32_t total = (1u << 20) + 1;
    for (uint32_t i = 0; i < total; ++i) spu_event_record(5, 255, static_cast<int32_t>(i));
    EXPECT_EQ(spu_event_total(), total);
    std::vector<SpuEvent> ev(2000000);
    ASSERT_EQ(spu_event_get(ev.data(), 2000000), 1u << 20);
    EXPECT_EQ(ev[0].seq, 1u);
    EXPECT_EQ(ev[0].value, 1);
    EXPECT_EQ(ev[(1u << 20) - 1].seq, total - 1);
    EXPECT_EQ(ev[0].pitch, 0u);  // voice 255 carries no registers
    spu_event_reset();
    EXPECT_EQ(spu_event_total(), 0u);
    EXPECT_EQ(spu_event_get(ev.data(), 10), 0u);
}

TEST(SpuDiagnostics, GlobalStateView) {
    reset();
    upload(0x1000, constant_block(0x07));
    w(0x1AA, 0xC0C0);  // enabled, reverb master, interrupt enable
    w(0x180, 0x8123);  // main left sweeps
    w(0x182, 0x2000);
    w(0x190, 0x0006);  // pitch modulation voices 1, 2
    w(0x192, 0x0080);
    w(0x194, 0x0001);  // noise voice 0
    w(0x198, 0x00F0);  // reverb voices 4-7
    w(0x1A2, 0x1000);  // work area 0x8000
    w(0x1A4, 0x0300);  // interrupt address 0x1800
    set_voice(5, 0x1000, 0x1000, kAdsrLo, kAdsrHi);
    w(0x050 + 2, 0x8040);  // voice 5 right volume sweeps
    w(0x188, 1u << 5);
    run(10);
    SpuGlobalState g;
    std::memset(&g, 0xAA, sizeof g);
    spu_get_global_state(&g);
    EXPECT_EQ(g.ctrl, 0xC0C0);
    EXPECT_EQ(g.main_l, 0x8123);
    EXPECT_EQ(g.main_r, 0x2000);
    EXPECT_EQ(g.kon, 1u << 5);
    EXPECT_EQ(g.koff, 0u);
    EXPECT_EQ(g.pmon, 0x00800006u);
    EXPECT_EQ(g.non, 1u);
    EXPECT_EQ(g.eon, 0xF0u);
    EXPECT_EQ(g.endx, 1u << 5);
    EXPECT_EQ(g.active_mask, 1u << 5);
    EXPECT_EQ(g.reverb_on, 1);
    EXPECT_EQ(g.irq_addr, 0x1800u);
    EXPECT_EQ(g.reverb_mbase, 0x8000u);
    EXPECT_EQ(g.sweep_l_mask, 0u);
    EXPECT_EQ(g.sweep_r_mask, 1u << 5);
    EXPECT_EQ(g.sweep_main, 1u);
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&g);
    EXPECT_EQ(raw[6], 0);  // padding is cleared, not left as it was
    EXPECT_EQ(raw[58], 0);
    spu_get_global_state(nullptr);
}

TEST(SpuMixer, InterruptOrderPathMixesTheSameSamples) {
    // With the sound-RAM interrupt on, every access keeps its order inside a
    // sample; the output must be the same as with it off.
    std::vector<int16_t> out[2];
    for (int k = 0; k < 2; ++k) {
        busy_machine();
        if (k == 1) {
            w(0x1A4, 0x4000);  // byte 0x20000: nothing touches it
            w(0x1AA, spu_ctrl_read() | 0x40);
        }
        pop_all();
        run(6000);
        out[k] = pop_all();
        EXPECT_EQ(r(0x1AE) & 0x40, 0u);
    }
    EXPECT_TRUE(out[0] == out[1]);
}

TEST(SpuSnapshot, ScrambledRecordsNeverBreakTheMixer) {
    busy_machine();
    std::vector<uint8_t> good(SPU_SNAPSHOT_SHORT);
    spu_snapshot_write(good.data());
    uint32_t seed = 99;
    for (int round = 0; round < 20; ++round) {
        std::vector<uint8_t> bad = good;
        for (size_t i = 0; i < bad.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            bad[i] = static_cast<uint8_t>(seed >> 24);
        }
        for (int v = 0; v < 24; ++v) {  // keep the fields the reader refuses in range
            const size_t o = 512 + 114 * v;
            const uint32_t bank = 0, idx = bad[o + 82] % 29;
            std::memcpy(&bad[o + 12], &bank, 4);
            std::memcpy(&bad[o + 16], &bank, 4);
            std::memcpy(&bad[o + 82], &idx, 4);
        }
        ASSERT_EQ(spu_snapshot_read(bad.data(), static_cast<uint32_t>(bad.size())), 1);
        spu_catch_up();
        run(3000);
        pop_all();
    }
}

TEST(SpuReverb, WorkAreaBoundsAndMasterEnable) {
    for (int enabled = 0; enabled < 2; ++enabled) {
        busy_machine();  // voice 0 feeds the reverb; work area from 0x70000
        w(0x1A2, 0xFFFF);  // the last 8 bytes of sound RAM
        uint8_t* ram = spu_get_ram_ptr();
        for (uint32_t a = 0x1000 + 0x40; a < SPU_RAM_BYTES; ++a) ram[a] = static_cast<uint8_t>(a * 7);
        const std::vector<uint8_t> before(ram, ram + SPU_RAM_BYTES);
        w(0x1AA, enabled ? 0xC080 : 0xC000);
        run(2000);
        size_t changed_outside = 0, changed_inside = 0;
        for (uint32_t a = 0x1040; a < SPU_RAM_BYTES; ++a) {
            if (ram[a] == before[a]) continue;
            if (a >= 0x7FFF8) ++changed_inside;
            else ++changed_outside;
        }
        EXPECT_EQ(changed_outside, 0u) << enabled;
        if (enabled) EXPECT_GT(changed_inside, 0u);
        else EXPECT_EQ(changed_inside, 0u);
    }
}
