// Disc images written by tools/mkdisc: every raw sector is checked with an
// EDC and ECC computed here from first principles (bitwise CRC, Reed-Solomon
// parity solved over GF(2^8)), the ISO 9660 structures are walked by an
// independent reader, and the cue sheets are parsed.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <sstream>

#include "tool_test_util.h"

using namespace tooltest;

namespace {

constexpr size_t kRaw = 2352;
constexpr size_t kData = 2048;

// ---- EDC: CRC-32 with the reversed polynomial 0xD8018001, bit by bit.
uint32_t edc_bitwise(const uint8_t *p, size_t n)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ ((crc & 1) ? 0xD8018001u : 0u);
    }
    return crc;
}

// ---- GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1, generator alpha = 2.
struct Gf {
    std::array<uint8_t, 512> exp{};
    std::array<int, 256> log{};
    Gf()
    {
        unsigned x = 1;
        for (int i = 0; i < 255; ++i) {
            exp[i] = uint8_t(x);
            log[x] = i;
            x <<= 1;
            if (x & 0x100)
                x ^= 0x11D;
        }
        for (int i = 255; i < 512; ++i)
            exp[i] = exp[i - 255];
    }
    uint8_t mul(uint8_t a, uint8_t b) const { return (a && b) ? exp[log[a] + log[b]] : 0; }
    uint8_t div(uint8_t a, uint8_t b) const { return a ? exp[log[a] + 255 - log[b]] : 0; }
    uint8_t pow(int e) const { return exp[e % 255]; }
};
const Gf gf;

// A codeword v[0..n-1] whose last two symbols are parity satisfies
//   sum v_i = 0   and   sum alpha^(n-1-i) v_i = 0.
// Given the data symbols, solve for the two parity symbols.
std::pair<uint8_t, uint8_t> solve_parity(const uint8_t *data, int n_data)
{
    const int n = n_data + 2;
    uint8_t a = 0, b = 0;
    for (int i = 0; i < n_data; ++i) {
        a ^= data[i];
        b ^= gf.mul(gf.pow(n - 1 - i), data[i]);
    }
    // p0 has weight alpha, p1 weight 1: a + p0 + p1 = 0, b + alpha p0 + p1 = 0.
    uint8_t p0 = gf.div(uint8_t(a ^ b), uint8_t(gf.pow(1) ^ 1));
    uint8_t p1 = uint8_t(a ^ p0);
    return {p0, p1};
}

// Recomputes the P and Q parity of a Mode 2 Form 1 sector (header bytes taken
// as zero) and returns how many parity bytes differ from the stored ones.
int ecc_mismatches(const uint8_t *sector)
{
    std::array<uint8_t, 2340> v; // bytes 12..2351
    std::memcpy(v.data(), sector + 12, v.size());
    std::memset(v.data(), 0, 4);
    int bad = 0;
    // Data and parity are 16-bit words; the low and high byte planes are
    // separate codes. P: 43 columns of 24 data words (stride 43) and words
    // 1032+c, 1075+c of parity.
    for (int plane = 0; plane < 2; ++plane) {
        for (int c = 0; c < 43; ++c) {
            uint8_t d[24];
            for (int m = 0; m < 24; ++m)
                d[m] = v[2 * (43 * m + c) + plane];
            auto [p0, p1] = solve_parity(d, 24);
            bad += v[2 * (43 * 24 + c) + plane] != p0;
            bad += v[2 * (43 * 25 + c) + plane] != p1;
        }
        // Q: 26 diagonals of 43 words (word (44m + 43q) mod 1118) over data
        // and P parity; parity at words 1118+q and 1144+q.
        for (int q = 0; q < 26; ++q) {
            uint8_t d[43];
            for (int m = 0; m < 43; ++m)
                d[m] = v[2 * ((44 * m + 43 * q) % 1118) + plane];
            auto [p0, p1] = solve_parity(d, 43);
            bad += v[2 * (1118 + q) + plane] != p0;
            bad += v[2 * (1144 + q) + plane] != p1;
        }
    }
    return bad;
}

uint8_t to_bcd(int v) { return uint8_t((v / 10) << 4 | (v % 10)); }

// Checks sync, header, subheader, EDC and ECC of every sector in [first, last).
void check_data_sectors(const std::vector<uint8_t> &img, size_t first, size_t last)
{
    static const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    ASSERT_LE(last * kRaw, img.size());
    for (size_t lba = first; lba < last; ++lba) {
        SCOPED_TRACE("LBA " + std::to_string(lba));
        const uint8_t *s = &img[lba * kRaw];
        ASSERT_EQ(std::memcmp(s, sync, 12), 0);
        size_t a = lba + 150;
        ASSERT_EQ(s[12], to_bcd(int(a / 4500)));
        ASSERT_EQ(s[13], to_bcd(int(a / 75 % 60)));
        ASSERT_EQ(s[14], to_bcd(int(a % 75)));
        ASSERT_EQ(s[15], 2);
        ASSERT_EQ(std::memcmp(s + 16, s + 20, 4), 0) << "subheader copies differ";
        ASSERT_TRUE(s[18] & 0x08) << "data bit";
        ASSERT_FALSE(s[18] & 0x20) << "form 2 bit";
        ASSERT_EQ(le32(s + 2072), edc_bitwise(s + 16, 2056));
        ASSERT_EQ(ecc_mismatches(s), 0);
    }
}

// ---- ISO 9660, read from the raw image.
struct IsoEntry {
    std::string name;
    uint32_t lba = 0, size = 0;
    bool dir = false;
};

const uint8_t *user_data(const std::vector<uint8_t> &img, uint32_t lba)
{
    return (uint64_t(lba) + 1) * kRaw <= img.size() ? &img[lba * kRaw + 24] : nullptr;
}

std::vector<IsoEntry> list_dir(const std::vector<uint8_t> &img, uint32_t lba, uint32_t size)
{
    std::vector<IsoEntry> out;
    for (uint32_t off = 0; off < size;) {
        const uint8_t *sec = user_data(img, lba + off / kData);
        if (!sec)
            break;
        const uint8_t *r = sec + off % kData;
        if (r[0] == 0) { // rest of this sector unused
            off = (off / kData + 1) * kData;
            continue;
        }
        EXPECT_LE(off % kData + r[0], kData) << "record crosses a sector";
        EXPECT_EQ(le32(r + 2), be32(r + 6));
        EXPECT_EQ(le32(r + 10), be32(r + 14));
        IsoEntry e;
        e.lba = le32(r + 2);
        e.size = le32(r + 10);
        e.dir = r[25] & 2;
        e.name.assign(reinterpret_cast<const char *>(r + 33), r[32]);
        out.push_back(e);
        off += r[0];
    }
    return out;
}

std::optional<IsoEntry> find(const std::vector<IsoEntry> &list, const std::string &name)
{
    for (const auto &e : list)
        if (e.name == name)
            return e;
    return std::nullopt;
}

std::vector<uint8_t> file_bytes(const std::vector<uint8_t> &img, const IsoEntry &e)
{
    std::vector<uint8_t> out;
    for (uint32_t done = 0; done < e.size; done += kData) {
        const uint8_t *sec = user_data(img, e.lba + done / kData);
        if (!sec)
            return {};
        out.insert(out.end(), sec, sec + std::min<uint32_t>(kData, e.size - done));
    }
    return out;
}

// ---- Cue sheets.
struct CueTrack {
    int number = 0;
    std::string type;
    int index0 = -1, index1 = -1; // frames
};
struct Cue {
    std::string file, file_type;
    std::vector<CueTrack> tracks;
    bool ok = true;
};

Cue parse_cue(const std::string &text)
{
    Cue cue;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kw;
        ls >> kw;
        if (kw == "FILE") {
            auto q1 = line.find('"'), q2 = line.rfind('"');
            if (q1 == std::string::npos || q2 == q1) {
                cue.ok = false;
                continue;
            }
            cue.file = line.substr(q1 + 1, q2 - q1 - 1);
            std::istringstream(line.substr(q2 + 1)) >> cue.file_type;
        } else if (kw == "TRACK") {
            CueTrack t;
            ls >> t.number >> t.type;
            cue.tracks.push_back(t);
        } else if (kw == "INDEX") {
            int idx = -1, m = -1, s = -1, f = -1;
            char c1 = 0, c2 = 0;
            ls >> idx >> m >> c1 >> s >> c2 >> f;
            if (cue.tracks.empty() || c1 != ':' || c2 != ':' || s < 0 || s > 59 || f < 0 || f > 74) {
                cue.ok = false;
                continue;
            }
            int frames = (m * 60 + s) * 75 + f;
            (idx == 0 ? cue.tracks.back().index0 : cue.tracks.back().index1) = frames;
        } else if (!kw.empty()) {
            cue.ok = false;
        }
    }
    return cue;
}

} // namespace

TEST(DiscImage, HelloDiscSectorsCarryValidSyncHeaderEdcAndEcc)
{
    auto img = read_file(guest_dir() + "/hello_disc.bin");
    ASSERT_FALSE(img.empty());
    ASSERT_EQ(img.size() % kRaw, 0u);
    check_data_sectors(img, 0, img.size() / kRaw);

    // The check itself must notice a single flipped bit in data or parity.
    std::vector<uint8_t> s(img.begin() + 16 * kRaw, img.begin() + 17 * kRaw);
    s[24 + 100] ^= 0x04;
    EXPECT_NE(le32(&s[2072]), edc_bitwise(&s[16], 2056));
    EXPECT_GT(ecc_mismatches(s.data()), 0);
    s[24 + 100] ^= 0x04;
    s[2300] ^= 0x80; // a Q parity byte
    EXPECT_EQ(ecc_mismatches(s.data()), 1);
}

TEST(DiscImage, HelloDiscFileSystemHoldsSystemCnfAndTheExe)
{
    auto img = read_file(guest_dir() + "/hello_disc.bin");
    const uint8_t *pvd = user_data(img, 16);
    ASSERT_NE(pvd, nullptr);
    EXPECT_EQ(pvd[0], 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(pvd + 1), 5), "CD001");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(pvd + 8), 11), "PLAYSTATION");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(pvd + 40), 6), "HELLO ");
    EXPECT_EQ(le32(pvd + 80), img.size() / kRaw) << "volume space size";
    EXPECT_EQ(le16(pvd + 128), kData);
    const uint8_t *term = user_data(img, 17);
    ASSERT_NE(term, nullptr);
    EXPECT_EQ(term[0], 255);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(term + 1), 5), "CD001");

    const uint8_t *rootrec = pvd + 156;
    uint32_t root_lba = le32(rootrec + 2), root_size = le32(rootrec + 10);
    EXPECT_EQ(root_size % kData, 0u);

    // Both path tables name the root extent.
    uint32_t pt_size = le32(pvd + 132);
    const uint8_t *lpt = user_data(img, le32(pvd + 140));
    const uint8_t *mpt = user_data(img, be32(pvd + 148));
    ASSERT_TRUE(lpt && mpt);
    EXPECT_EQ(pt_size, 10u); // one record: root only
    EXPECT_EQ(le32(lpt + 2), root_lba);
    EXPECT_EQ(be32(mpt + 2), root_lba);
    EXPECT_EQ(le16(lpt + 6), 1);
    EXPECT_EQ(be16(mpt + 6), 1);

    auto root = list_dir(img, root_lba, root_size);
    ASSERT_GE(root.size(), 4u);
    EXPECT_EQ(root[0].name, std::string(1, '\0'));
    EXPECT_EQ(root[1].name, std::string(1, '\1'));
    EXPECT_EQ(root[0].lba, root_lba);

    auto cnf = find(root, "SYSTEM.CNF;1");
    ASSERT_TRUE(cnf.has_value());
    auto cnf_bytes = file_bytes(img, *cnf);
    EXPECT_EQ(std::string(cnf_bytes.begin(), cnf_bytes.end()),
              "BOOT = cdrom:\\PSX.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n");

    auto exe = find(root, "PSX.EXE;1");
    ASSERT_TRUE(exe.has_value());
    EXPECT_FALSE(exe->dir);
    EXPECT_EQ(file_bytes(img, *exe), read_file(guest_dir() + "/hello.exe"));
}

TEST(DiscImage, CueSheetsDescribeTheImage)
{
    for (const char *sheet : {"hello_disc.cue", "hello.cue"}) {
        SCOPED_TRACE(sheet);
        Cue cue = parse_cue(read_text(guest_dir() + "/" + sheet));
        ASSERT_TRUE(cue.ok);
        EXPECT_EQ(cue.file, "hello_disc.bin");
        EXPECT_EQ(cue.file_type, "BINARY");
        ASSERT_EQ(cue.tracks.size(), 1u);
        EXPECT_EQ(cue.tracks[0].number, 1);
        EXPECT_EQ(cue.tracks[0].type, "MODE2/2352");
        EXPECT_EQ(cue.tracks[0].index0, -1);
        EXPECT_EQ(cue.tracks[0].index1, 0);
    }
}

TEST(DiscImage, AudioTracksFollowTheDataTrackWithPregaps)
{
    auto dir = scratch_dir("cdda");
    // Track 2: 1.5 sectors of a ramp (padded to whole sectors with silence);
    // track 3: exactly one sector.
    std::vector<uint8_t> pcm1(kRaw * 3 / 2), pcm2(kRaw);
    for (size_t i = 0; i < pcm1.size(); ++i)
        pcm1[i] = uint8_t(i * 7 + 1);
    for (size_t i = 0; i < pcm2.size(); ++i)
        pcm2[i] = uint8_t(255 - i % 251);
    std::ofstream(dir / "t2.pcm", std::ios::binary).write(reinterpret_cast<char *>(pcm1.data()), pcm1.size());
    std::ofstream(dir / "t3.pcm", std::ios::binary).write(reinterpret_cast<char *>(pcm2.data()), pcm2.size());
    std::filesystem::create_directories(dir / "root" / "data");
    std::ofstream(dir / "root" / "data" / "notes.txt") << "nested file\n";

    std::string d = dir.string();
    RunResult r = run(mkdisc_cmd() + " --root " + d + "/root --boot " + guest_dir() + "/hello.exe" +
                      " --audio " + d + "/t2.pcm --audio " + d + "/t3.pcm -o " + d + "/cd.bin");
    ASSERT_EQ(r.status, 0) << r.output;

    Cue cue = parse_cue(read_text(dir / "cd.cue"));
    ASSERT_TRUE(cue.ok);
    EXPECT_EQ(cue.file, "cd.bin");
    ASSERT_EQ(cue.tracks.size(), 3u);
    auto img = read_file(dir / "cd.bin");
    ASSERT_EQ(img.size() % kRaw, 0u);
    const uint8_t *pvd = user_data(img, 16);
    ASSERT_NE(pvd, nullptr);
    const int data_sectors = int(le32(pvd + 80));

    EXPECT_EQ(cue.tracks[0].type, "MODE2/2352");
    EXPECT_EQ(cue.tracks[1].type, "AUDIO");
    EXPECT_EQ(cue.tracks[2].type, "AUDIO");
    EXPECT_EQ(cue.tracks[1].number, 2);
    EXPECT_EQ(cue.tracks[2].number, 3);
    EXPECT_EQ(cue.tracks[1].index0, data_sectors);
    EXPECT_EQ(cue.tracks[1].index1, data_sectors + 150);
    EXPECT_EQ(cue.tracks[2].index0, data_sectors + 150 + 2);
    EXPECT_EQ(cue.tracks[2].index1, data_sectors + 150 + 2 + 150);
    EXPECT_EQ(img.size(), size_t(cue.tracks[2].index1 + 1) * kRaw);

    check_data_sectors(img, 0, size_t(data_sectors));
    auto all_zero = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            if (img[i])
                return false;
        return true;
    };
    EXPECT_TRUE(all_zero(size_t(data_sectors) * kRaw, size_t(cue.tracks[1].index1) * kRaw)) << "pregap";
    size_t t2 = size_t(cue.tracks[1].index1) * kRaw;
    EXPECT_TRUE(std::equal(pcm1.begin(), pcm1.end(), img.begin() + t2));
    EXPECT_TRUE(all_zero(t2 + pcm1.size(), size_t(cue.tracks[2].index1) * kRaw)) << "padding and pregap";
    size_t t3 = size_t(cue.tracks[2].index1) * kRaw;
    EXPECT_TRUE(std::equal(pcm2.begin(), pcm2.end(), img.begin() + t3));

    // The nested folder is in the file system and in the path tables.
    auto root = list_dir(img, le32(pvd + 158), le32(pvd + 166));
    auto sub = find(root, "DATA");
    ASSERT_TRUE(sub.has_value());
    EXPECT_TRUE(sub->dir);
    auto notes = find(list_dir(img, sub->lba, sub->size), "NOTES.TXT;1");
    ASSERT_TRUE(notes.has_value());
    auto nb = file_bytes(img, *notes);
    EXPECT_EQ(std::string(nb.begin(), nb.end()), "nested file\n");
    const uint8_t *lpt = user_data(img, le32(pvd + 140));
    ASSERT_NE(lpt, nullptr);
    EXPECT_EQ(le32(pvd + 132), 10u + 8u + 4u); // root, then "DATA"
    EXPECT_EQ(lpt[10], 4);
    EXPECT_EQ(le32(lpt + 12), sub->lba);
    EXPECT_EQ(le16(lpt + 16), 1); // parent: the root
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(lpt + 18), 4), "DATA");
}
