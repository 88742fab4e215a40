// SPU mixer: two ways through one batch. Where nothing can tell the
// difference each voice runs over the whole batch on its own (stretches of
// samples in SIMD lanes); the reference mixes sample after sample, voice
// after voice. Random machines, driven through the register face and
// through loaded snapshots with odd voice states, must give the same
// samples, voice states, sound RAM and sound-RAM interrupts both ways.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "spu_test_util.h"

using namespace spu_test;

namespace {

struct Rng {
    uint32_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    uint32_t below(uint32_t n) { return next() % n; }
    bool coin() { return (next() >> 7) & 1; }
};

constexpr uint32_t kSounds = 0x1000;        // sounds from here up
constexpr uint16_t kIrqUnit = 0x5F000 / 8;  // nothing below touches it
constexpr uint32_t kVoiceRecord = 512, kVoiceBytes = 114;

// The reference order for one machine's life.
struct SampleOrder {
    explicit SampleOrder(bool on) { spu_set_sample_order_mixing(on); }
    ~SampleOrder() { spu_set_sample_order_mixing(0); }
};

struct Machine {
    std::vector<uint32_t> starts;
    uint16_t irq_bit = 0;        // sound-RAM interrupt enabled
    std::vector<int> irq_hits;   // play steps after which it had fired

    void ctrl(uint16_t v) { w(0x1AA, (v & ~0x40) | irq_bit); }

    // Sounds of one to six random blocks (any filter and shift), each ending
    // with an end flag. Even sounds loop from a predicting first block (which
    // is then decoded again with another history); odd ones have loop
    // starts here and there and end with or without repeat.
    void upload_sounds(Rng& g) {
        uint32_t a = kSounds;
        for (int k = 0; k < 8; ++k) {
            starts.push_back(a);
            const uint32_t blocks = 1 + g.below(6);
            const bool looped = k % 2 == 0;
            std::vector<uint8_t> bytes;
            for (uint32_t b = 0; b < blocks; ++b) {
                uint8_t blk[16];
                for (uint8_t& x : blk) x = static_cast<uint8_t>(g.next() >> 11);
                if (g.below(4) != 0 || (looped && b == 0))
                    blk[0] = static_cast<uint8_t>(((1 + g.below(4)) << 4) | g.below(13));
                uint8_t flags = looped ? (b == 0 ? 0x04 : 0x00) : (g.below(3) == 0 ? 0x04 : 0x00);
                if (b + 1 == blocks) flags |= looped || g.coin() ? 0x03 : 0x01;
                blk[1] = flags;
                bytes.insert(bytes.end(), blk, blk + 16);
            }
            upload(a, bytes);
            a += blocks * 16;
        }
    }

    uint16_t random_pitch(Rng& g) {
        switch (g.below(6)) {
            case 0: return 0;
            case 1: return 0x1000;
            case 2: return static_cast<uint16_t>(1 + g.below(0x100));
            case 3: return 0x3FFF;
            case 4: return static_cast<uint16_t>(0x4000 + g.below(0xC000));
            default: return static_cast<uint16_t>(g.below(0x4000));
        }
    }

    uint16_t random_volume(Rng& g) {
        return static_cast<uint16_t>(g.coin() ? g.below(0x8000) : (0x8000 | g.below(0x8000)));
    }

    void random_voice(Rng& g, int v) {
        w(16 * v + 0, random_volume(g));
        w(16 * v + 2, random_volume(g));
        w(16 * v + 4, random_pitch(g));
        w(16 * v + 6, starts[g.below(static_cast<uint32_t>(starts.size()))] / 8);
        w(16 * v + 8, g.next() & 0xFFFF);
        w(16 * v + 10, g.next() & 0xFFFF);
        w(16 * v + 14, starts[g.below(static_cast<uint32_t>(starts.size()))] / 8);
    }

    // A fresh machine: sounds, 24 random voices, noise and reverb masks, a
    // random reverb in a work area from 0x60000, main volumes, CD audio.
    void build(uint32_t seed) {
        Rng g{seed};
        reset();
        starts.clear();
        upload_sounds(g);
        for (int v = 0; v < 24; ++v) random_voice(g, v);
        w(0x194, g.next() & 0xFFFF);
        w(0x196, g.next() & 0xFF);
        w(0x198, g.next() & 0xFFFF);
        w(0x19A, g.next() & 0xFF);
        w(0x1A2, 0xC000 + g.below(0x4000));
        for (int r = 0; r < 32; ++r) w(0x1C0 + 2 * r, g.next() & 0xFFFF);
        w(0x184, g.next() & 0xFFFF);
        w(0x186, g.next() & 0xFFFF);
        w(0x180, random_volume(g));
        w(0x182, random_volume(g));
        w(0x1B0, g.next() & 0x7FFF);
        w(0x1B2, g.next() & 0x7FFF);
        // The interrupt (on for most seeds) names a unit nothing touches, a
        // block of a sound, the capture buffers or the reverb work area.
        irq_bit = g.below(4) != 0 ? 0x40 : 0;
        switch (g.below(4)) {
            case 0: w(0x1A4, kIrqUnit); break;
            case 1: w(0x1A4, (starts[g.below(8)] + 16 * g.below(2)) / 8); break;
            case 2: w(0x1A4, g.below(0x1000 / 8)); break;
            default: w(0x1A4, spu_test::r(0x1A2) + g.below(0x100)); break;
        }
        ctrl(static_cast<uint16_t>(0xC000 | (g.next() & 0x3F85)));
        std::vector<int16_t> cd(2 * 2000);
        for (int16_t& s : cd) s = static_cast<int16_t>(g.next());
        spu_cd_audio_push(cd.data(), 2000);
        w(0x188, g.next() & 0xFFFF);
        w(0x18A, g.next() & 0xFF);
        // Half the machines also play from a mod sample bank: three private
        // voices and one guest voice bound to it for its next key on.
        if (g.coin()) {
            std::vector<uint8_t> bank(40 * 16);
            for (uint8_t& x : bank) x = static_cast<uint8_t>(g.next() >> 9);
            for (size_t b = 0; b < 40; ++b) {
                bank[16 * b] = static_cast<uint8_t>((g.below(5) << 4) | g.below(13));
                bank[16 * b + 1] = b == 0 ? 0x04 : (b == 39 ? 0x03 : 0x00);
            }
            ASSERT_EQ(spu_register_sample_bank(2, bank.data(), static_cast<uint32_t>(bank.size())), 1);
            for (int k = 0; k < 3; ++k) {
                const uint16_t regs[8] = {random_volume(g), random_volume(g), random_pitch(g),
                                          static_cast<uint16_t>(2 * g.below(20)), static_cast<uint16_t>(g.next()),
                                          static_cast<uint16_t>(g.next()), 0, 0};
                ASSERT_EQ(spu_private_voice_play(g.below(24), 2, regs, g.below(4)), 1);
            }
            ASSERT_EQ(spu_bind_next_voice_bank(g.below(24), 2), 1);
        }
    }

    // Runs of random length (single samples to more than a batch) with key
    // on / off, new voices and mask changes between them.
    std::vector<int16_t> play(uint32_t seed, int steps) {
        Rng g{seed};
        std::vector<int16_t> out;
        for (int k = 0; k < steps; ++k) {
            const uint32_t len = g.coin() ? 1 + g.below(8) : 1 + g.below(5000);
            run(len);
            const auto part = pop_all();
            out.insert(out.end(), part.begin(), part.end());
            if (spu_test::r(0x1AE) & 0x40) {  // fired: note it and arm it again
                irq_hits.push_back(k);
                const uint16_t c = static_cast<uint16_t>(spu_ctrl_read());
                w(0x1AA, c & ~0x40);
                w(0x1AA, c);
            }
            switch (g.below(5)) {
                case 0: w(0x188, g.next() & 0xFFFF), w(0x18A, g.next() & 0xFF); break;
                case 1: w(0x18C, g.next() & 0xFFFF), w(0x18E, g.next() & 0xFF); break;
                case 2: random_voice(g, static_cast<int>(g.below(24))); break;
                case 3: w(0x194, g.next() & 0xFFFF), w(0x198, g.next() & 0xFFFF); break;
                default: break;
            }
        }
        return out;
    }
};

struct Result {
    std::vector<int16_t> out;
    std::vector<int> irq_hits;
    std::vector<int32_t> irq_units;  // the address each interrupt reported
    std::vector<SpuVoiceState> voices;
    uint32_t endx;
    uint32_t private_active;
    std::vector<uint8_t> ram;
};

Result finish(std::vector<int16_t> out, const Machine& m) {
    Result r{std::move(out), m.irq_hits, {}, {}, 0, 0, {}};
    std::vector<SpuEvent> ev(spu_event_total());  // far fewer than the ring holds
    ev.resize(spu_event_get(ev.data(), static_cast<uint32_t>(ev.size())));
    for (const SpuEvent& e : ev)
        if (e.kind == 5) r.irq_units.push_back(e.value);
    for (uint32_t v = 0; v < 24; ++v) {
        SpuVoiceState s;
        std::memset(&s, 0, sizeof s);
        r.voices.push_back(*spu_get_voice_state(v, &s));
    }
    r.endx = spu_test::r(0x19C) | (spu_test::r(0x19E) << 16);
    r.private_active = spu_private_voice_active();
    r.ram.assign(spu_get_ram_ptr(), spu_get_ram_ptr() + spu_get_ram_bytes());
    return r;
}

void expect_same(const Result& a, const Result& b, uint32_t seed) {
    ASSERT_EQ(a.out.size(), b.out.size()) << "seed " << seed;
    size_t first = a.out.size();
    for (size_t i = 0; i < a.out.size(); ++i)
        if (a.out[i] != b.out[i]) {
            first = i;
            break;
        }
    EXPECT_EQ(first, a.out.size()) << "seed " << seed << ": first differing value at frame " << first / 2;
    for (uint32_t v = 0; v < 24; ++v) {
        const SpuVoiceState &x = a.voices[v], &y = b.voices[v];
        const bool same = x.active == y.active && x.cur_addr == y.cur_addr && x.repeat_addr == y.repeat_addr &&
                          x.flags == y.flags && x.sample_idx == y.sample_idx && x.phase == y.phase &&
                          x.env == y.env && x.env_phase == y.env_phase && x.vol_cur_l == y.vol_cur_l &&
                          x.vol_cur_r == y.vol_cur_r;
        EXPECT_TRUE(same) << "seed " << seed << " voice " << v;
    }
    EXPECT_EQ(a.endx, b.endx) << "seed " << seed;
    EXPECT_EQ(a.private_active, b.private_active) << "seed " << seed;
    EXPECT_EQ(a.irq_hits, b.irq_hits) << "seed " << seed;
    EXPECT_EQ(a.irq_units, b.irq_units) << "seed " << seed;
    EXPECT_TRUE(a.ram == b.ram) << "seed " << seed;
}

}  // namespace

TEST(SpuMixerPaths, RandomMachinesMixTheSameBothWays) {
    size_t nonzero = 0, total = 0, hits = 0;
    for (uint32_t seed = 1; seed <= 16; ++seed) {
        Result res[2];
        for (int k = 0; k < 2; ++k) {
            SampleOrder order(k == 1);
            Machine m;
            m.build(seed * 7919u);
            std::vector<int16_t> out = m.play(seed * 104729u, 16);
            res[k] = finish(std::move(out), m);
        }
        expect_same(res[0], res[1], seed);
        for (int16_t s : res[0].out) nonzero += s != 0;
        total += res[0].out.size();
        hits += res[0].irq_hits.size();
    }
    EXPECT_GT(nonzero, total / 2);  // the machines are not silent
    EXPECT_GT(hits, 0u);            // and some raise the interrupt
}

// Loaded snapshots can hold voice states the chip itself never reaches:
// rate counters past 0x7FFF, pitch counters many steps ahead, any envelope
// phase and level, blocks anywhere in sound RAM (also in the capture
// buffers and the reverb work area, which the other steps write while the
// voice plays).
TEST(SpuMixerPaths, OddVoiceStatesFromSnapshotsMixTheSameBothWays) {
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        Machine base;
        base.build(seed * 31u);
        base.play(seed, 3);
        std::vector<uint8_t> snap(spu_snapshot_bytes());
        spu_snapshot_write(snap.data());
        const std::vector<uint8_t> ram(spu_get_ram_ptr(), spu_get_ram_ptr() + spu_get_ram_bytes());
        Rng g{seed * 977u};
        auto put16 = [&](size_t off, uint32_t v) {
            const uint16_t x = static_cast<uint16_t>(v);
            std::memcpy(&snap[off], &x, 2);
        };
        auto put32 = [&](size_t off, uint32_t v) { std::memcpy(&snap[off], &v, 4); };
        for (uint32_t v = 0; v < 24; ++v) {
            const size_t o = kVoiceRecord + kVoiceBytes * v;
            if (g.below(3) == 0) put32(o + 0, g.coin());
            // Odd seeds: blocks in a capture buffer or in the work area.
            if (seed % 2 && g.below(3) == 0) put32(o + 4, (g.next() & 0xFF0) | (g.coin() ? 0 : 0x7F000));
            if (g.below(3) == 0) put32(o + 86, g.below(3) ? g.below(0x20000) : g.next());  // pitch counter
            if (g.below(3) == 0) put16(o + 95, g.next());                         // envelope level
            if (g.below(3) == 0) put32(o + 97, g.below(2) ? 0x7FF0 + g.below(0x20) : g.next());  // env counter
            if (g.below(3) == 0) snap[o + 101] = static_cast<uint8_t>(g.below(6));  // env phase
            if (g.below(4) == 0) put32(o + 104, g.next());                        // left sweep counter
            if (g.below(4) == 0) put32(o + 110, 0x7FF0 + g.below(0x40));          // right sweep counter
            if (g.below(4) == 0) put32(o + 82, g.below(29));                      // sample index
        }
        Result res[2];
        for (int k = 0; k < 2; ++k) {
            SampleOrder order(k == 1);
            Machine m = base;
            m.irq_hits.clear();
            reset();
            std::memcpy(spu_get_ram_ptr(), ram.data(), ram.size());
            ASSERT_EQ(spu_snapshot_read(snap.data(), static_cast<uint32_t>(snap.size())), 1);
            spu_catch_up();
            std::vector<int16_t> out = m.play(seed + 5, 8);
            res[k] = finish(std::move(out), m);
        }
        expect_same(res[0], res[1], seed);
    }
}

// Voices that play what the mixer itself writes while they play: voice 5
// loops over the CD capture buffers (CD samples whose flag bytes never end
// a voice), or over the reverb work area from where the reverb cursor
// starts writing.
TEST(SpuMixerPaths, VoicesReadingCaptureAndReverbAreasMixTheSameBothWays) {
    for (int area = 0; area < 2; ++area) {
        Result res[2];
        for (int k = 0; k < 2; ++k) {
            SampleOrder order(k == 1);
            Machine m;
            reset();
            w(0x1A4, kIrqUnit);
            Rng g{77};
            w(0x1A2, 0xE000);
            for (int r = 0; r < 32; ++r) w(0x1C0 + 2 * r, g.next() & 0x0FFF);
            w(0x184, 0x3000), w(0x186, 0x3000), w(0x1B0, 0x3000), w(0x1B2, 0x3000);
            w(0x180, 0x3FFF), w(0x182, 0x3FFF);
            w(0x198, 1 << 5);
            std::vector<int16_t> cd(2 * 7000);
            for (int16_t& s : cd) s = static_cast<int16_t>(0x0200 | (g.next() & 0xFF));
            spu_cd_audio_push(cd.data(), 7000);
            w(0x1D4, 0), w(0x1D6, 0x10);  // the same-side reflections write at the cursor
            const uint16_t at = area == 0 ? 0 : 0xE000;
            w(16 * 5 + 0, 0x3FFF), w(16 * 5 + 2, 0x3FFF), w(16 * 5 + 4, 0x1000);
            w(16 * 5 + 6, at), w(16 * 5 + 14, at);
            w(16 * 5 + 8, 0x00FF), w(16 * 5 + 10, 0x1FC0);
            m.ctrl(0xC085);  // CD audio on, also into the reverb
            w(0x188, 1 << 5);
            run(6000);
            res[k] = finish(pop_all(), m);
        }
        expect_same(res[0], res[1], 4242 + area);
        SpuVoiceState vs;
        EXPECT_EQ(spu_get_voice_state(5, &vs)->active, 1u) << area;
    }
}
