// Shard names, provenance manifests (validity, records, the structural
// check, CRCs against Python's zlib), the cache's path routines and the
// compile back-end selection.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "overlay/overlay_backend.h"
#include "overlay/overlay_cache.h"
#include "overlay/overlay_path_canon.h"

namespace fs = std::filesystem;

namespace {

// Owns one fresh directory for the length of a test and deletes it with its contents on
// destruction. Keep one object per directory: a copy would hold the same path, and the first
// destructor to run would remove it for both.
struct TempDir {
    fs::path path;
    TempDir()
    {
        std::string t = (fs::temp_directory_path() / "kv-ovl-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so it needs the writable buffer of t
        // rather than a constant. The pointer it returns points into t, and path takes its own
        // copy before t goes out of scope.
        path = mkdtemp(t.data());
    }
    ~TempDir()
    {
        // The error_code overload reports a failed removal through ec instead of throwing out of
        // the destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

void write_file(const fs::path &p, const std::string &s)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file can be read as soon as the call returns. Existing content is replaced, which lets a
    // loop rewrite the same file.
    std::ofstream(p, std::ios::binary) << s;
}

// Passes the size explicitly, so a zero byte inside the text reaches the parser instead of ending
// it. Callers that need only the verdict leave m out, and the result then goes into a local that
// is dropped.
int parse(const std::string &text, OverlayManifest *m = nullptr)
{
    OverlayManifest local;
    return overlay_manifest_parse(text.data(), text.size(), m ? m : &local);
}

// A valid function: entry 0x80100000, one range of 0x40 bytes.
const std::string F1 = "F 80100000 12345678\nR 80100000 40\n";
// Its entry lies outside F1's range, which ends before 0x80100040, so it can follow F1 in one
// manifest without a shared entry.
const std::string F2 = "F 80100100 0\nR 80100100 8\n";

// Builds a record without the parser, so the structural check can be given shapes directly. It
// counts up from the nranges of a fresh record and does no bounds check, so pass no more ranges
// than the record's array holds.
OverlayManRecord record(uint32_t entry, std::initializer_list<OverlayManRange> ranges)
{
    OverlayManRecord r;
    r.entry = entry;
    for (const OverlayManRange &g : ranges)
        r.ranges[r.nranges++] = g;
    return r;
}

}  // namespace

TEST(OverlayCache, ShardFileNames)
{
    // In the accepted rows the hex digits may be of either case, and an optional third group of
    // eight digits is allowed but not returned. The rejected rows each break one thing: the
    // extension, a separator, a digit or the length of a group.
    const struct {
        const char *name;
        int ok;
        uint32_t region, checksum;
    } cases[] = {
        {"80100000_DEADbeef.so", 1, 0x80100000u, 0xDEADBEEFu},
        {"80100000_deadbeef_0123abcd.so", 1, 0x80100000u, 0xDEADBEEFu},
        {"80100000_deadbeef.SO", 0, 0, 0},
        {"80100000-deadbeef.so", 0, 0, 0},
        {"80100000_deadbeef.dll", 0, 0, 0},
        {"80100000_deadbeef_0123abcg.so", 0, 0, 0},
        {"80100000_deadbeef-0123abcd.so", 0, 0, 0},
        {"8010000_deadbeef0.so", 0, 0, 0},
        {"80100000_deadbee.so", 0, 0, 0},
        {"80100000_deadbeef_0123abc.so", 0, 0, 0},
        {"x0100000_deadbeef.so", 0, 0, 0},
        {"", 0, 0, 0},
    };
    for (const auto &c : cases) {
        // Both start at 7, which no accepted row expects, so a parser that reports success without
        // writing its outputs fails here.
        uint32_t region = 7, checksum = 7;
        EXPECT_EQ(psx_overlay_cache_name_parse(c.name, &region, &checksum), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(region, c.region) << c.name;
            EXPECT_EQ(checksum, c.checksum) << c.name;
        }
    }
    // The outputs are optional: a caller may ask only whether the name is well formed.
    EXPECT_EQ(psx_overlay_cache_name_parse("80100000_deadbeef.so", nullptr, nullptr), 1);
    EXPECT_EQ(psx_overlay_cache_name_parse(nullptr, nullptr, nullptr), 0);
}

TEST(OverlayManifest, ValidityTable)
{
    const std::string prefix = "# korvantel overlay provenance ";
    // The limit rows are exact. An R at 807FFFF0 of length 0x20 ends at physical 0x800010, past
    // 0x800000, while length 0x10 ends right on it and passes. For long lines two limits apply:
    // 128 characters before the CR, and fewer than 160 before the LF, so 128 + 1 + 30 = 159 passes
    // and 100 + 1 + 59 = 160 fails. The zero-byte row gives its length of 6, since a plain literal
    // would stop at the zero.
    const struct {
        const char *what;
        std::string text;
        int ok;
    } cases[] = {
        {"one function", F1, 1},
        {"two functions, CRLF, blanks and comments", "# note\r\n\t F 80100000 12345678 \r\nR\t80100000\v40\f\r\n" + F2, 1},
        {"empty", "", 0},
        {"no F", "S 80000000\n", 0},
        {"F without R", "F 80100000 1\n", 0},
        {"second F without R", F1 + "F 80100100 0\n", 0},
        {"R before any F is ignored", "R 80000000 0\n" + F1, 1},
        {"S after F", F1 + "S 80000000\n", 0},
        {"two S", "S 80000000\nS 80000000\n" + F1, 0},
        {"S kseg1 with kseg1 entries", "S A0000000\nF A0100000 1\nR 80100000 40\n", 1},
        {"S kuseg with a kseg0 entry", "S 0\n" + F1, 0},
        {"S kuseg with a kuseg entry", "S 0\nF 00100000 1\nR 80100000 40\n", 1},
        {"S of another segment", "S C0000000\n" + F1, 0},
        {"default segment is kseg0", "F A0100000 1\nR 80100000 40\n", 0},
        {"P of 16 digits", "P 0123456789abcdef\n" + F1, 1},
        {"P of 17 digits", "P 0123456789abcdef0\n" + F1, 0},
        {"two P", "P 1\nP 2\n" + F1, 0},
        {"F field of 9 digits", "F 080100000 1\nR 80100000 40\n", 0},
        {"F missing its crc", "F 80100000\nR 80100000 40\n", 0},
        {"text after the fields", "F 80100000 1 x\nR 80100000 40\n", 0},
        {"a field with a non-hex tail", "F 80100000 1x\nR 80100000 40\n", 0},
        {"not a record: a tag glued to text", "Fx 1 2\n" + F1, 1},
        {"R of length 0", "F 80100000 1\nR 80100000 0\n", 0},
        {"range past 8 MiB", "F 807FFFF0 1\nR 807FFFF0 20\n", 0},
        {"range up to 8 MiB", "F 807FFFF0 1\nR 807FFFF0 10\n", 1},
        {"range starting past 8 MiB", "F 80100000 1\nR 80100000 40\nR 80800000 4\n", 0},
        {"entry outside its ranges", "F 80100000 1\nR 80100004 40\n", 0},
        {"two F with one physical entry", F1 + F1, 0},
        {"a byte of 0", F1 + std::string("# a\0b\n", 6), 0},
        {"a byte of 128", F1 + "# \x80\n", 0},
        {"comment of 128 characters", F1 + std::string(128, '#') + "\n", 1},
        {"comment of 129 characters", F1 + std::string(129, '#') + "\n", 0},
        {"128 before CR, 159 in all", F1 + std::string(128, '#') + "\r" + std::string(30, ' ') + "\n", 1},
        {"160 before LF", F1 + std::string(100, '#') + "\r" + std::string(59, ' ') + "\n", 0},
        {"header lines", prefix + "hosted-v1\n" + F1, 1},
        {"last record not structural (misaligned entry)", "F 80100002 1\nR 80100000 40\n", 0},
        {"misaligned entry passes when not last", "F 80100002 1\nR 80100000 40\n" + F2, 1},
        {"physical ranges pass the manifest's rules when not last", "F 80100000 1\nR 00100000 40\n" + F2, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parse(c.text), c.ok) << c.what;

    // Seventeen ranges for one function are too many; sixteen are not.
    std::string sixteen = "F 80100000 1\n";
    // The ranges are 4 bytes long and 8 apart, from 0x80100000 to 0x80100078, so they neither
    // touch nor overlap and the first holds the entry. The extra one at 0x80200000 is aligned and
    // within 8 MiB, which leaves the count as the only ground for refusal.
    for (int i = 0; i < 16; ++i) {
        char line[40];
        std::snprintf(line, sizeof line, "R %08X 4\n", 0x80100000u + 8u * i);
        sixteen += line;
    }
    EXPECT_EQ(parse(sixteen), 1);
    EXPECT_EQ(parse(sixteen + "R 80200000 4\n"), 0);
}

TEST(OverlayManifest, RecordsAndProvenance)
{
    const std::string prefix = "# korvantel overlay provenance ";
    OverlayManifest m;
    // The R line after F1 belongs to the function still open, so the first record gets two ranges;
    // the F line of F2 then starts the second record. The header ends in CRLF and the other lines
    // in LF, so both endings are mixed in one text.
    ASSERT_EQ(parse(prefix + "hosted-v1\r\nP FEDCBA9876543210\nS 80000000\n" + F1 + "R 80100080 8\n" + F2, &m), 1);
    EXPECT_EQ(m.provenance, k_overlay_prov_hosted);
    EXPECT_TRUE(m.has_pair);
    EXPECT_EQ(m.pair_id, 0xFEDCBA9876543210ull);
    EXPECT_EQ(m.segment, k_overlay_seg_kseg0);
    ASSERT_EQ(m.funcs.size(), 2u);
    EXPECT_EQ(m.funcs[0].entry, 0x80100000u);
    EXPECT_EQ(m.funcs[0].crc, 0x12345678u);
    ASSERT_EQ(m.funcs[0].nranges, 2);
    EXPECT_EQ(m.funcs[0].ranges[1].start, 0x80100080u);
    EXPECT_EQ(m.funcs[0].ranges[1].len, 8u);
    EXPECT_EQ(m.funcs[1].crc, 0u);

    // A header that is not recognised, or is repeated, changes the provenance to unknown but does
    // not fail the parse. The match is exact: one trailing space after hosted-v1 is enough to make
    // it unknown.
    const struct {
        std::string header;
        int provenance;
    } headers[] = {
        {"", k_overlay_prov_none},
        {prefix + "hosted-v1\n", k_overlay_prov_hosted},
        {prefix + "orphan-v1\n", k_overlay_prov_orphan},
        {prefix + "hosted-v1 \n", k_overlay_prov_unknown},
        {prefix + "hosted-v2\n", k_overlay_prov_unknown},
        {prefix + "x\n", k_overlay_prov_unknown},
        {prefix + "hosted-v1\n" + prefix + "hosted-v1\n", k_overlay_prov_unknown},
        {"# korvantel overlay provenance\n", k_overlay_prov_none},  // no space: a comment
    };
    for (const auto &h : headers) {
        OverlayManifest p;
        ASSERT_EQ(parse(h.header + F1, &p), 1) << h.header;
        EXPECT_EQ(p.provenance, h.provenance) << h.header;
        EXPECT_FALSE(p.has_pair);
    }
}

TEST(OverlayManifest, StructuralCheck)
{
    // Entries are compared with ranges by physical address, so 0x00100010 and 0xA0100010 both fall
    // inside the range at 0x80100000. Ranges themselves must be written as kseg0 addresses. With
    // length 0x40 the last word that can be an entry is 0x8010003C. A second range starting at
    // 0x8010003C overlaps the first by 4 bytes and fails; one at 0x80100040 only touches it and
    // passes.
    const struct {
        const char *what;
        OverlayManRecord r;
        int ok;
    } cases[] = {
        {"kseg0", record(0x80100000u, {{0x80100000u, 0x40}}), 1},
        {"kuseg entry, kseg0 ranges", record(0x00100010u, {{0x80100000u, 0x40}}), 1},
        {"kseg1 entry", record(0xA0100010u, {{0x80100000u, 0x40}}), 1},
        {"kseg2 entry", record(0xC0100000u, {{0x80100000u, 0x40}}), 0},
        {"misaligned entry", record(0x80100002u, {{0x80100000u, 0x40}}), 0},
        {"entry past RAM", record(0x80800000u, {{0x807FFFF0u, 0x10}}), 0},
        {"entry on the last word", record(0x8010003Cu, {{0x80100000u, 0x40}}), 1},
        {"entry past the last word", record(0x80100040u, {{0x80100000u, 0x40}, {0x80100080u, 4}}), 0},
        {"physical range", record(0x80100000u, {{0x00100000u, 0x40}}), 0},
        {"range start misaligned", record(0x80100004u, {{0x80100002u, 0x40}}), 0},
        {"length not a word multiple", record(0x80100000u, {{0x80100000u, 6}}), 0},
        {"length 0", record(0x80100000u, {{0x80100000u, 0x40}, {0x80100080u, 0}}), 0},
        {"range past 8 MiB", record(0x807FFFF0u, {{0x807FFFF0u, 0x20}}), 0},
        {"overlapping ranges", record(0x80100000u, {{0x80100000u, 0x40}, {0x8010003Cu, 8}}), 0},
        {"touching ranges", record(0x80100000u, {{0x80100000u, 0x40}, {0x80100040u, 8}}), 1},
        {"no ranges", record(0x80100000u, {}), 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(man_structurally_valid(c.r), c.ok) << c.what;
}

TEST(OverlayManifest, CrcMatchesPythonZlibAndFilesRead)
{
    TempDir dir;
    std::vector<uint8_t> ram(0x200000);
    // The fixed seed gives the same image on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (uint8_t &b : ram)
        b = uint8_t(rng());
    const fs::path image = dir.path / "ram.bin";
    {
        // The enclosing block closes the stream, so the whole image is on disk before Python opens
        // it.
        std::ofstream f(image, std::ios::binary);
        f.write(reinterpret_cast<const char *>(ram.data()), std::streamsize(ram.size()));
    }
    // Python writes the manifest, chaining zlib.crc32 over two ranges.
    const std::string script =
        "import sys, zlib\n"
        "ram = open(sys.argv[1], 'rb').read()\n"
        "c = zlib.crc32(ram[0x100000:0x100040])\n"
        "c = zlib.crc32(ram[0x100200:0x100208], c)\n"
        "open(sys.argv[2], 'w').write('F 80100000 %08x\\nR 80100000 40\\nR 80100200 8\\n' % c)\n";
    // The slices in the script must match the R lines it writes: 0x100000 to 0x100040 is 0x40
    // bytes and 0x100200 to 0x100208 is 8. Passing c back to zlib.crc32 continues the sum, so the
    // result is the CRC of the two ranges joined in that order.
    write_file(dir.path / "crc.py", script);
    const fs::path lib = dir.path / "80100000_00000000.so";
    const std::string ranges = (dir.path / "80100000_00000000.ranges").string();
    // No file exists at lib; the sibling's name comes from the path alone, with .so replaced by
    // the given suffix.
    EXPECT_EQ(overlay_cache_sibling(lib.string(), ".ranges"), ranges);
    const std::string cmd = std::string(KV_PYTHON) + " " + (dir.path / "crc.py").string() + " " + image.string() +
                            " " + ranges;
    ASSERT_EQ(std::system(cmd.c_str()), 0);

    OverlayManifest m;
    ASSERT_EQ(overlay_manifest_read(ranges.c_str(), &m), 1);
    ASSERT_EQ(m.funcs.size(), 1u);
    int ok = 0;
    // The image is indexed by physical offset, so the range at 0x80100000 is read from
    // ram[0x100000].
    EXPECT_EQ(overlay_manifest_crc(m.funcs[0], ram.data(), ram.size(), &ok), m.funcs[0].crc);
    EXPECT_EQ(ok, 1);
    ram[0x100204] ^= 1;  // one changed byte in the second range
    EXPECT_NE(overlay_manifest_crc(m.funcs[0], ram.data(), ram.size()), m.funcs[0].crc);
    // A range outside the RAM given is no match.
    EXPECT_EQ(overlay_manifest_crc(m.funcs[0], ram.data(), 0x100100, &ok), 0xFFFFFFFFu);
    // The RAM size of 0x100100 covers the first range but ends before the second at 0x100200.
    // 0xFFFFFFFF is also a possible CRC, so ok is what tells a failure from a real sum.
    EXPECT_EQ(ok, 0);

    EXPECT_EQ(overlay_manifest_read((dir.path / "missing.ranges").c_str(), &m), 0);
    EXPECT_EQ(overlay_manifest_read(dir.path.c_str(), &m), 0);  // a folder
    const fs::path fifo = dir.path / "fifo.ranges";
    // The FIFO has no writer, so an ordinary blocking open for reading would hang the test here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(overlay_manifest_read(fifo.c_str(), &m), 0);  // refused, not waited on
}

// A manifest of many functions: the check that no two share an entry finds a
// pair however far apart they stand.
TEST(OverlayManifest, DuplicateEntriesAmongManyFunctions)
{
    std::string many;
    constexpr uint32_t kCount = 200000;
    // Each function takes two lines of 13 bytes, 26 in all, so 30 per function avoids any regrowth
    // of the string.
    many.reserve(kCount * 30);
    char line[64];
    for (uint32_t i = 0; i < kCount; ++i) {
        // Entries run from 0x800D34FC down to 0x80010000 in steps of one word, and each range is
        // that one word, so all are distinct and none overlap.
        const uint32_t at = 0x80010000u + 4u * (kCount - 1 - i);  // descending: no order to lean on
        std::snprintf(line, sizeof line, "F %08X 0\nR %08X 4\n", at, at);
        many += line;
    }
    EXPECT_EQ(parse(many), 1);
    EXPECT_EQ(parse(many + "F 80010000 0\nR 80010000 4\n"), 0);  // the last record repeats the first's entry
    // 0x80400000 lies outside the generated span, so the only pair is the first and last record,
    // with all 200000 others between them.
    EXPECT_EQ(parse("F 80400000 0\nR 80400000 4\n" + many + "F 80400000 0\nR 80400000 4\n"), 0);
}

TEST(OverlayCache, DirectoriesMarkersAndPaths)
{
    // Only the last component of the directory selects the segment, in any letter case and with a
    // trailing slash allowed. A seg-kuseg higher up, or a longer name such as seg-kuseg2, leaves
    // the default of kseg0.
    const struct {
        const char *dir;
        uint32_t segment;
    } segs[] = {
        {"/c/g/gcc/linux-x64/cg18_x/seg-kuseg", k_overlay_seg_kuseg},
        {"/c/g/gcc/linux-x64/cg18_x/SEG-KUSEG", k_overlay_seg_kuseg},
        {"/c/g/gcc/linux-x64/cg18_x/Seg-Kseg1/", k_overlay_seg_kseg1},
        {"/c/g/gcc/linux-x64/cg18_x", k_overlay_seg_kseg0},
        {"/c/seg-kuseg/cg18_x", k_overlay_seg_kseg0},
        {"seg-kuseg2", k_overlay_seg_kseg0},
    };
    for (const auto &s : segs)
        EXPECT_EQ(overlay_cache_dir_segment(s.dir), s.segment) << s.dir;

    // The tier is found by a whole path component without regard to case, so GCC matches and gccx
    // gives 0, meaning no tier.
    EXPECT_EQ(overlay_cache_tier_of_path("/c/g/GCC/linux-x64/a.so"), k_overlay_tier_gcc);
    EXPECT_EQ(overlay_cache_tier_of_path("/c/g/tcc/linux-x64/a.so"), k_overlay_tier_tcc);
    EXPECT_EQ(overlay_cache_tier_of_path("/c/g/gccx/linux-x64/a.so"), 0);
    // Both hashes appear as eight lowercase hex digits with leading zeros kept: 0x00c0ffee becomes
    // 00c0ffee.
    EXPECT_EQ(overlay_cache_base_dir("/cache", "SLUS_000.01", k_overlay_tier_tcc, 0x00c0ffeeu, 0xABCDEF01u),
              "/cache/SLUS_000.01/tcc/linux-x64/cg18_00c0ffee_gcabcdef01_f0");
    EXPECT_EQ(overlay_cache_abi_marker_name(), ".abi_0000001e.ok");

    EXPECT_TRUE(cache_path_equal("/a/B.so", "/a/B.so"));
    EXPECT_FALSE(cache_path_equal("/a/B.so", "/a/b.so"));  // byte-exact on this host
    EXPECT_TRUE(path_component_eq("/x/Seg-Kuseg/y", "seg-kuseg"));
    EXPECT_FALSE(path_component_eq("/x/seg-kusegz/y", "seg-kuseg"));

    TempDir dir;
    const fs::path lib = dir.path / "80100000_00000000.so";
    // The marker text is 32 characters long and may stand after other text, but must end within
    // the first 255 bytes: 223 + 32 = 255 is found, 224 + 32 = 256 is not.
    const struct {
        std::string text;
        int resident;
    } markers[] = {
        {"korvantel bios resident shard v1\n", 1},
        {std::string(224, ' ') + "korvantel bios resident shard v1", 0},  // ends past byte 255
        {std::string(223, ' ') + "korvantel bios resident shard v1", 1},  // ends at byte 255
        {"korvantel bios resident shard v2", 0},
    };
    EXPECT_EQ(overlay_cache_bios_resident(lib.string()), 0);  // no marker file
    for (const auto &mk : markers) {
        write_file(dir.path / "80100000_00000000.resident", mk.text);
        EXPECT_EQ(overlay_cache_bios_resident(lib.string()), mk.resident) << mk.text.size();
    }

    // Canonical paths resolve links; a path lies under the root only past
    // a separator.
    char root[1024], canon[1024];
    // The root is made canonical first, because the temporary folder may itself be reached through
    // a link and the comparison below would then fail.
    ASSERT_EQ(overlay_path_canonicalize(dir.path.c_str(), root, sizeof root), 1);
    fs::create_directories(dir.path / "real" / "sub");
    fs::create_directory_symlink(dir.path / "real", dir.path / "link");
    ASSERT_EQ(overlay_path_canonicalize((dir.path / "link" / "sub").c_str(), canon, sizeof canon), 1);
    EXPECT_EQ(std::string(canon), std::string(root) + "/real/sub");
    EXPECT_EQ(overlay_path_under_root(canon, root), 1);
    // Trailing separators on the root are ignored. The next two checks show that the root is not
    // under itself, and that a sibling sharing its leading characters, such as root plus "x/y", is
    // outside.
    EXPECT_EQ(overlay_path_under_root(canon, (std::string(root) + "//").c_str()), 1);
    EXPECT_EQ(overlay_path_under_root(root, root), 0);
    EXPECT_EQ(overlay_path_under_root((std::string(root) + "x/y").c_str(), root), 0);
    EXPECT_EQ(overlay_path_canonicalize((dir.path / "missing").c_str(), canon, sizeof canon), 0);
    // The buffer must hold the path and its terminating zero: exactly that size succeeds, and one
    // byte less is refused rather than cut short.
    const size_t need = std::strlen(root) + 1;
    EXPECT_EQ(overlay_path_canonicalize(dir.path.c_str(), canon, need), 1);
    EXPECT_EQ(overlay_path_canonicalize(dir.path.c_str(), canon, need - 1), 0);
}

TEST(OverlayBackend, ResolutionTable)
{
    // The environment value wins when it is a known name; an empty or unknown one falls back to
    // the configured value, and an unknown configured value counts as auto. Auto takes gcc only
    // with a gcc toolchain present, auto-no-gcc gives tcc regardless, and an explicit gcc stays
    // gcc even when gcc_toolchain is 0.
    const struct {
        const char *configured;
        const char *env;  // null: unset
        int gcc_toolchain;
        int effective;
        const char *msg;
    } cases[] = {
        {nullptr, nullptr, 1, k_overlay_backend_gcc, "want=auto effective=gcc (gcc_toolchain=1)"},
        {nullptr, nullptr, 0, k_overlay_backend_tcc, "want=auto effective=tcc (gcc_toolchain=0)"},
        {"", "", 1, k_overlay_backend_gcc, "want=auto effective=gcc (gcc_toolchain=1)"},
        {"tcc", "gcc", 0, k_overlay_backend_gcc, "want=gcc effective=gcc (gcc_toolchain=0)"},
        {"gcc", "auto", 0, k_overlay_backend_tcc, "want=auto effective=tcc (gcc_toolchain=0)"},
        {"gcc", "auto", 1, k_overlay_backend_gcc, "want=auto effective=gcc (gcc_toolchain=1)"},
        {"gcc", "clang", 0, k_overlay_backend_gcc, "want=gcc effective=gcc (gcc_toolchain=0)"},
        {"clang", nullptr, 0, k_overlay_backend_tcc, "want=auto effective=tcc (gcc_toolchain=0)"},
        {"clang", nullptr, 1, k_overlay_backend_gcc, "want=auto effective=gcc (gcc_toolchain=1)"},
        {"auto-no-gcc", nullptr, 1, k_overlay_backend_tcc, "want=auto-no-gcc effective=tcc (gcc_toolchain=1)"},
        {"gcc", "auto-no-gcc", 1, k_overlay_backend_tcc, "want=auto-no-gcc effective=tcc (gcc_toolchain=1)"},
        {"tcc", "", 1, k_overlay_backend_tcc, "want=tcc effective=tcc (gcc_toolchain=1)"},
        {"auto", nullptr, 0, k_overlay_backend_tcc, "want=auto effective=tcc (gcc_toolchain=0)"},
    };
    for (const auto &c : cases) {
        // The variable outlives each pass of the loop, so a row with a null env has to unset what
        // an earlier row left.
        if (c.env)
            setenv("PSX_OVERLAY_BACKEND", c.env, 1);
        else
            unsetenv("PSX_OVERLAY_BACKEND");
        EXPECT_EQ(overlay_backend_resolve(c.configured, c.gcc_toolchain), c.effective) << c.msg;
        // The active back-end and the last message are state left by the resolve call just above,
        // so they must be read before the next one.
        EXPECT_EQ(overlay_backend_active(), c.effective);
        EXPECT_EQ(std::string(overlay_backend_last_msg()), std::string("backend resolved: ") + c.msg);
    }
    // Leaves the process environment without the variable whichever row comes last, so later tests
    // do not inherit it.
    unsetenv("PSX_OVERLAY_BACKEND");
    EXPECT_STREQ(overlay_backend_name(0), "auto");
    // 2 has the same name as 0, so a name does not lead back to a single number.
    EXPECT_STREQ(overlay_backend_name(2), "auto");
    EXPECT_STREQ(overlay_backend_name(4), "auto-no-gcc");
}
