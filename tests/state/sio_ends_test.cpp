// The serial port's digests when the section ends reported beside its
// snapshot do not cover it: every slice of the record is zero and the
// whole-port digest is the plain CRC of the snapshot (checked with Python's
// zlib). A program of its own: the reported ends pass through a linker wrap
// that alters them per case; the snapshot is the real one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "machine/sio.h"
#include "state/netplay_state_digest.h"
#include "tests/support/machine_boot.h"

namespace {
// How the wrap alters the real ends; null leaves them as they are.
void (*g_alter)(SioSnapshotSectionEnds &, uint32_t size) = nullptr;
}  // namespace

extern "C" void __real__Z25sio_snapshot_section_endsP22SioSnapshotSectionEnds(SioSnapshotSectionEnds *out);
extern "C" void __wrap__Z25sio_snapshot_section_endsP22SioSnapshotSectionEnds(SioSnapshotSectionEnds *out)
{
    __real__Z25sio_snapshot_section_endsP22SioSnapshotSectionEnds(out);
    if (g_alter)
        g_alter(*out, sio_snapshot_bytes());
}

namespace {

uint32_t zlib_crc_of(const std::vector<uint8_t> &bytes)
{
    const std::string path = std::string(KV_BINARY_DIR) + "/sio_ends_" + std::to_string(getpid()) + ".bin";
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    FILE *p = popen((std::string(KV_PYTHON) + " -c \"import zlib,sys; print(zlib.crc32(open(sys.argv[1],'rb').read()))\" " +
                     path).c_str(),
                    "r");
    unsigned long v = 0;
    if (p) {
        if (std::fscanf(p, "%lu", &v) != 1)
            v = 0;
        pclose(p);
    }
    std::remove(path.c_str());
    return uint32_t(v);
}

TEST(SioDigestEnds, EndsNotCoveringTheSnapshotGiveZeros)
{
    CPUState cpu{};
    machine_boot(cpu);
    sio_connect_pad(0);
    sio_set_pad_state_slot(0, 0xFFF0u);
    const uint32_t size = sio_snapshot_bytes();
    ASSERT_GT(size, 16u);
    std::vector<uint8_t> snap(size);
    ASSERT_EQ(sio_snapshot_write(snap.data()), 1);
    const uint32_t whole = zlib_crc_of(snap);

    // The real ends cover the snapshot: every slice is hashed.
    NetplaySioDigest d{};
    EXPECT_EQ(netplay_sio_digest_parts(&d), size);
    EXPECT_NE(d.regs, 0u);
    EXPECT_NE(d.pads, 0u);
    EXPECT_NE(netplay_sio_digest(), whole);

    const struct {
        const char *what;
        void (*alter)(SioSnapshotSectionEnds &, uint32_t);
    } cases[] = {
        {"total one past the snapshot", [](SioSnapshotSectionEnds &e, uint32_t n) { e.total = n + 1; }},
        {"total one short", [](SioSnapshotSectionEnds &e, uint32_t n) { e.total = n - 1; }},
        {"no total", [](SioSnapshotSectionEnds &e, uint32_t) { e.total = 0; }},
        {"pads before the registers", [](SioSnapshotSectionEnds &e, uint32_t) { e.pads = e.registers - 1; }},
        {"cards before the pads", [](SioSnapshotSectionEnds &e, uint32_t) { e.cards = e.pads - 1; }},
        {"pacing before the cards", [](SioSnapshotSectionEnds &e, uint32_t) { e.exchange = e.cards - 1; }},
        {"pacing past the snapshot", [](SioSnapshotSectionEnds &e, uint32_t n) { e.exchange = n + 4; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        g_alter = c.alter;
        NetplaySioDigest z{1, 1, 1, 1, 1};
        EXPECT_EQ(netplay_sio_digest_parts(&z), size);
        EXPECT_EQ(z.regs | z.pads | z.cards | z.pacing | z.tail, 0u);
        EXPECT_EQ(netplay_sio_digest(), whole);
        g_alter = nullptr;
    }
    netplay_state_digest_reset();
}

}  // namespace
