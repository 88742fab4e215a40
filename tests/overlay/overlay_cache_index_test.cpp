// The shard cache index over real cache trees: which libraries are indexed
// and with what segment, the ABI sweep with its marker, BIOS-resident
// markers, the full-index and build-mismatch messages, the lazy index's
// three ways in, and matching records against live guest RAM (assembled
// routines) with the delay-slot check.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "machine/crc32.h"
#include "machine/memory.h"
#include "overlay/overlay_cache.h"
#include "overlay/overlay_cache_index.h"
#include "runtime/dirty_ram.h"

namespace fs = std::filesystem;

namespace {

// Build and hash both go into the name of the cache folder. base() and scan() must use the same
// pair, or the scan would look in a different folder from the one the test filled.
constexpr uint32_t kBuild = 0x0badc0deu;
constexpr uint32_t kHash = 0x12345678u;
const std::string kShards = KV_OVERLAY_TEST_DIR;

// A cache tree in a temporary directory. The index is global to the process, so it is cleared when
// a Tree is made and when it goes; a second Tree made while another is alive therefore empties the
// index for both.
struct Tree {
    fs::path root;
    Tree()
    {
        // mkdtemp replaces the X's in place, so it needs a writable, terminated buffer that lives
        // until root has been assigned.
        std::string t = (fs::temp_directory_path() / "kv-ovlidx-XXXXXX").string();
        root = mkdtemp(t.data());
        overlay_cache_index_clear();
    }
    ~Tree()
    {
        std::error_code ec;
        // The error_code form reports a failed removal through ec and does not throw, which would
        // end the program if it happened in a destructor.
        fs::remove_all(root, ec);
        overlay_cache_index_clear();
    }
    fs::path base(int tier) const
    {
        return overlay_cache_base_dir(root.string(), "GAME", tier, kBuild, kHash);
    }
    // A library (a copy of a built shard) and, when given, its manifest.
    fs::path add(const fs::path &dir, const std::string &name, const std::string &shard,
                 const std::string &manifest = "") const
    {
        fs::create_directories(dir);
        fs::copy_file(kShards + "/shard_" + shard + ".so", dir / name, fs::copy_options::overwrite_existing);
        // The stream is a temporary: it is closed at the end of the statement, so the manifest is
        // completely on disk before a scan reads it. An empty manifest text means that no .ranges
        // file is written.
        if (!manifest.empty())
            std::ofstream(overlay_cache_sibling((dir / name).string(), ".ranges")) << manifest;
        return dir / name;
    }
    // Returns the number of libraries in the index, not the number newly added: scanning the same
    // tree again gives the same number.
    int scan() const { return overlay_cache_scan(root.c_str(), "GAME", kBuild, kHash); }
};

// Entries are found by their full path, because the order of the index is not something the tests
// want to depend on. -1 means "not indexed", which is also how the tests show that a library was
// left out.
int find(const fs::path &path)
{
    for (int i = 0; i < overlay_cache_count(); ++i)
        if (overlay_cache_entry(i)->path == path.string())
            return i;
    return -1;
}

// If routines.bin can't be opened this returns an empty vector; the matching test asserts the size
// before it uses the contents.
std::vector<uint8_t> routines()
{
    std::ifstream f(kShards + "/routines.bin", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Eight lowercase digits without 0x, the form that file names, manifests and the info tool's
// arguments take here.
std::string hex8(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "%08x", v);
    return b;
}

// Guest RAM holds the routines at 0x80100000 for the matching tests.
struct RamRoutines {
    std::vector<uint8_t> saved;
    // Filled by its initializer, so the constructor body already knows how many bytes to save and
    // overwrite.
    std::vector<uint8_t> code = routines();
    RamRoutines()
    {
        saved.assign(g_psx_ram + 0x100000, g_psx_ram + 0x100000 + code.size());
        std::memcpy(g_psx_ram + 0x100000, code.data(), code.size());
        // memcpy writes guest RAM behind the back of the write tracking. Without this call,
        // verdicts remembered for the old contents could still be taken as valid.
        overlay_watch_invalidate_after_ram_restore();
    }
    ~RamRoutines() { std::memcpy(g_psx_ram + 0x100000, saved.data(), saved.size()); }
    // Computed from the file's bytes and not from guest RAM, so the expected value stays put when
    // a test alters RAM.
    uint32_t crc(uint32_t off, uint32_t len) const { return crc32_compute(code.data() + off, len); }
};

}  // namespace

TEST(OverlayCacheIndex, ScanIndexesSweepsAndMarks)
{
    Tree t;
    // An F line gives a function's entry and its CRC, the R lines below it a start and a length,
    // both in hex: 40 is 64 bytes. The CRC of 0 does no harm here because this test never matches
    // code against RAM.
    const std::string F = "F 80100000 0\nR 80100000 40\n";
    const fs::path gcc = t.base(k_overlay_tier_gcc), tcc = t.base(k_overlay_tier_tcc);
    const fs::path a = t.add(gcc, "80100000_11111111.so", "abi30", F + "F 80100040 0\nR 80100040 14\n");
    // Neither this name nor the next is taken for a library: one has its suffix in capitals, the
    // other a '-' where '_' belongs. With the stale ABI that makes three of the eight files left
    // out, hence the count of 5.
    t.add(gcc, "80100000_22222222.SO", "abi30", F);
    t.add(gcc, "80100000-22222222.so", "abi30", F);
    // The S line names segment 0, in agreement with the folder, so the manifest is accepted
    // although its range is written with a kseg0 address. The third part of the file name does not
    // change the checksum, which is still 33333333.
    const fs::path kuseg =
        t.add(gcc / "seg-kuseg", "00100000_33333333_0000abcd.so", "abi30", "S 0\nF 00100000 0\nR 80100000 40\n");
    // There is no S line here and the entry lies in kseg0, which contradicts the folder. The
    // library is still indexed, but its manifest is refused and adds no functions.
    const fs::path kseg1 = t.add(gcc / "seg-kseg1", "a0100000_44444444.so", "abi30", F);
    const fs::path stale = t.add(tcc, "80100000_55555555.so", "abi29", F);
    const fs::path kept = t.add(tcc, "80100000_66666666.so", "abi30", F);
    const fs::path bare = t.add(tcc, "80100000_77777777.so", "abi30");  // no manifest
    // The sibling file with the .resident suffix is what sets bios_resident on this entry; the
    // library and its manifest are like the others.
    std::ofstream(overlay_cache_sibling(kept.string(), ".resident")) << "korvantel bios resident shard v1\n";

    EXPECT_EQ(t.scan(), 5);
    const struct {
        fs::path path;
        uint32_t segment;
        int tier, manifest_ok, funcs, indexed, resident;
    } rows[] = {
        {a, k_overlay_seg_kseg0, k_overlay_tier_gcc, 1, 2, 2, 0},
        {kuseg, k_overlay_seg_kuseg, k_overlay_tier_gcc, 1, 1, 1, 0},
        {kseg1, k_overlay_seg_kseg1, k_overlay_tier_gcc, 0, 0, 0, 0},  // its manifest names kseg0
        {kept, k_overlay_seg_kseg0, k_overlay_tier_tcc, 1, 1, 1, 1},
        {bare, k_overlay_seg_kseg0, k_overlay_tier_tcc, 0, 0, 0, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.path.string());
        const int i = find(r.path);
        // ASSERT stops the test here if a library is missing, so -1 never reaches
        // overlay_cache_entry, neither on the next line nor in the lookups after the loop.
        ASSERT_GE(i, 0);
        const OverlayCacheEntry *e = overlay_cache_entry(i);
        EXPECT_EQ(e->segment, r.segment);
        EXPECT_EQ(e->tier, r.tier);
        EXPECT_EQ(e->manifest_ok, r.manifest_ok);
        EXPECT_EQ(e->funcs, r.funcs);
        EXPECT_EQ(e->indexed, r.indexed);
        EXPECT_EQ(e->bios_resident, r.resident);
        EXPECT_EQ(e->loaded_stamp, -1);
        EXPECT_GT(e->mtime, 0u);
    }
    EXPECT_EQ(find(stale), -1);
    EXPECT_EQ(overlay_cache_entry(find(a))->region, 0x80100000u);
    EXPECT_EQ(overlay_cache_entry(find(a))->checksum, 0x11111111u);
    EXPECT_EQ(overlay_cache_entry(find(kuseg))->checksum, 0x33333333u);
    // The sum of the indexed column: 2 + 1 + 0 + 1 + 0. Libraries without a usable manifest take a
    // place in the cache index but add no records to the lazy one.
    EXPECT_EQ(overlay_lazy_count(), 4);

    // The swept folders that answered 30 everywhere carry the marker; the
    // one with the stale library does not, and the library stays on disk.
    const std::string marker = overlay_cache_abi_marker_name();
    EXPECT_TRUE(fs::exists(gcc / marker));
    EXPECT_TRUE(fs::exists(gcc / "seg-kuseg" / marker));
    EXPECT_TRUE(fs::exists(gcc / "seg-kseg1" / marker));
    EXPECT_FALSE(fs::exists(tcc / marker));
    EXPECT_TRUE(fs::exists(stale));
    // The lazy rebuild runs after every sweep: its segment message is the
    // last one.
    EXPECT_NE(std::string(overlay_loader_last_msg()).find("names segment 0x80000000, its directory 0xA0000000"),
              std::string::npos)
        << overlay_loader_last_msg();

    // A rescan keeps what it indexed and adds nothing twice.
    EXPECT_EQ(t.scan(), 5);
}

TEST(OverlayCacheIndex, SweepMessageAndTheMarkerKeepsLibrariesUnmapped)
{
    Tree t;
    const std::string F = "F 80100000 0\nR 80100000 40\n";
    const fs::path tcc = t.base(k_overlay_tier_tcc);
    t.add(tcc, "80100000_55555555.so", "abi29", F);
    t.add(tcc, "80100000_66666666.so", "abi30", F);
    EXPECT_EQ(t.scan(), 1);
    // The sweep message is still the last one because these manifests agree with their folder, so
    // the lazy rebuild has nothing to report after it.
    EXPECT_EQ(std::string(overlay_loader_last_msg()),
              "abi preflight: rejected 1 stale DLL(s), kept 1 in " + tcc.string());

    // Under a marker nothing is loaded: the library's constructor never runs.
    // Without it, the sweep maps the library.
    const fs::path mark = t.root / "ctor_ran";
    // The "ctor" shard creates the file named by this variable when it is loaded, which makes
    // loading visible from outside.
    setenv("KV_SHARD_CTOR_MARK", mark.c_str(), 1);
    for (const bool with_marker : {true, false}) {
        SCOPED_TRACE(with_marker);
        // A new tree for each pass, so that no marker or index entry from one pass can influence
        // the next.
        Tree u;
        const fs::path gcc = u.base(k_overlay_tier_gcc);
        u.add(gcc, "80100000_11111111.so", "ctor", F);
        if (with_marker)
            std::ofstream(gcc / overlay_cache_abi_marker_name());
        // Removed before the scan, so that the file's existence afterwards speaks for this pass
        // alone.
        fs::remove(mark);
        // The library is indexed either way; the marker only decides whether it is mapped to ask
        // for its ABI.
        EXPECT_EQ(u.scan(), 1);
        EXPECT_EQ(fs::exists(mark), !with_marker);
    }
    // The environment belongs to the whole process and would otherwise still be set for later
    // tests.
    unsetenv("KV_SHARD_CTOR_MARK");
}

TEST(OverlayCacheIndex, FullIndexAndBuildMismatchMessages)
{
    {
        Tree t;
        // 4,096 libraries fill the index (the marker spares loading them);
        // the next folder's library is left out and named.
        const fs::path gcc = t.base(k_overlay_tier_gcc);
        // Creating this folder creates gcc as well. An ofstream makes no directories, so without
        // this the files below would silently not be written.
        fs::create_directories(gcc / "seg-kuseg");
        std::ofstream(gcc / overlay_cache_abi_marker_name());
        std::ofstream(gcc / "seg-kuseg" / overlay_cache_abi_marker_name());
        // Empty files are enough, since under a marker only their names matter. Steps of 4 give
        // distinct regions, from 80100000 up to 80103ffc.
        for (uint32_t i = 0; i < 4096; ++i)
            std::ofstream(gcc / (hex8(0x80100000u + i * 4) + "_00000000.so"));
        std::ofstream(gcc / "seg-kuseg" / "00100000_00000000.so");
        EXPECT_EQ(t.scan(), 4096);
        EXPECT_EQ(std::string(overlay_loader_last_msg()),
                  "*** CACHE INDEX FULL (4096): further DLLs in " + (gcc / "seg-kuseg").string() +
                      " are being IGNORED — their regions will run interpreted. Raise CACHE_IDX_CAP.");
    }
    {
        Tree t;
        // Shards only under another build's tag: the mismatch is named.
        const fs::path arch = t.root / "GAME" / "tcc" / "linux-x64";
        // The path is put together by hand because base() can only produce this build's own tag.
        // The library itself is fine; it merely sits in a folder that the scan does not read.
        t.add(arch / "cg18_00000001_gc00000002_f0", "80100000_11111111.so", "abi30");
        // A folder with a similar name but no library in it; the message has to name the one that
        // really holds shards.
        fs::create_directories(arch / "cg18_empty");
        EXPECT_EQ(t.scan(), 0);
        const std::string own = overlay_cache_tag(kBuild, kHash);
        // Both sides are cut at 120 characters, so the wording after that point can change without
        // breaking the test.
        EXPECT_EQ(std::string(overlay_loader_last_msg()).substr(0, 120),
                  std::string("*** OVERLAY CACHE HASH MISMATCH: this build reads tcc/" + own +
                              " but shards exist under tcc/cg18_00000001_gc00000002_f0. The autocompile")
                      .substr(0, 120));
    }
}

TEST(OverlayCacheIndex, LazyIndexPagesBundlesAndLiveMatches)
{
    Tree t;
    RamRoutines ram;
    // The offsets and lengths below rely on this layout, so a different or missing routines.bin
    // stops the test at once.
    ASSERT_EQ(ram.code.size(), 0x80u);
    // leaf: 3 words at +0; pick: 5 words at +0x40. A third record spans a
    // page boundary with two ranges in its second page.
    const std::string man = "F 80100000 " + hex8(ram.crc(0, 12)) + "\nR 80100000 c\n" +  //
                            "F 80100040 " + hex8(ram.crc(0x40, 20)) + "\nR 80100040 14\n" +
                            "F 80100FFC 0\nR 80100FF8 10\nR 80101100 4\n";
    // The third record's first range covers 80100FF8 to 80101007 and so touches pages 0x100 and
    // 0x101; its second range lies in 0x101 again. Its entry, 80100FFC, is inside the first range
    // and not at its start.
    const fs::path lib = t.add(t.base(k_overlay_tier_gcc), "80100000_11111111.so", "abi30", man);
    // The same leaf again with its delay slot left out of the range.
    const fs::path cut = t.add(t.base(k_overlay_tier_tcc), "80100000_22222222.so", "abi30",
                               "F 80100000 " + hex8(ram.crc(0, 8)) + "\nR 80100000 8\n");
    // Both routines alone: the whole bundle matches.
    const fs::path good = t.add(t.base(k_overlay_tier_gcc), "80100000_33333333.so", "abi30",
                                "F 80100000 " + hex8(ram.crc(0, 12)) + "\nR 80100000 c\n" + "F 80100040 " +
                                    hex8(ram.crc(0x40, 20)) + "\nR 80100040 14\n");
    // The three manifests contribute 3, 1 and 2 records, which is the 6 expected of the lazy
    // index.
    ASSERT_EQ(t.scan(), 3);
    const int c = find(lib), k = find(cut);
    ASSERT_EQ(overlay_lazy_count(), 6);
    EXPECT_EQ(overlay_lazy_overflow(), 0);

    // Exact entry: the slot chain holds the entry.
    auto by_entry = [](uint32_t entry) {
        // Different entries can share a hash slot, so the chain may hold strangers and each
        // record's entry has to be compared.
        std::vector<int> out;
        for (int i = overlay_lazy_entry_head(entry); i >= 0; i = overlay_lazy_entry(i)->next_hash)
            if (overlay_lazy_entry(i)->rec.entry == entry)
                out.push_back(i);
        return out;
    };
    // The leaf's entry occurs in all three files, that of pick in only two, because the cut file
    // has just the leaf.
    EXPECT_EQ(by_entry(0x80100000u).size(), 3u);
    EXPECT_EQ(by_entry(0x80100040u).size(), 2u);
    EXPECT_TRUE(by_entry(0x80100044u).empty());
    // The bit is looked up by physical address, without the segment: 80100000 becomes 00100000. An
    // address inside a routine, such as 00100004, is not an entry and has no bit.
    EXPECT_EQ(overlay_exact_entry_bit(0x00100000u), 1);
    EXPECT_EQ(overlay_exact_entry_bit(0x00100FFCu), 1);
    EXPECT_EQ(overlay_exact_entry_bit(0x00100004u), 0);

    // Bundles: three records for the first file, one for the second.
    auto bundle = [](int cache) {
        int n = 0;
        for (int i = overlay_lazy_bundle_head(cache); i >= 0; i = overlay_lazy_entry(i)->next_bundle)
            ++n;
        return n;
    };
    EXPECT_EQ(bundle(c), 3);
    EXPECT_EQ(bundle(k), 1);

    // Pages: 0x100 holds all six records; 0x101 the spanning one once.
    auto page = [](uint32_t p) {
        // Pages are chained through separate link records, since one lazy record can belong to
        // several pages and so can't carry a single next index for them.
        std::vector<uint32_t> entries;
        for (int l = overlay_lazy_page_head(p); l >= 0; l = overlay_lazy_link(l)->next)
            entries.push_back(overlay_lazy_entry(overlay_lazy_link(l)->entry)->rec.entry);
        return entries;
    };
    EXPECT_EQ(page(0x100).size(), 6u);
    // Two of the spanning record's ranges reach this page, yet it is linked once; a second link
    // would make it be checked twice.
    EXPECT_EQ(page(0x101), std::vector<uint32_t>{0x80100FFCu});
    EXPECT_TRUE(page(0x102).empty());

    // Live matches: the leaf and pick records match; the cut leaf's CRC
    // matches but its JR has no delay slot in range; the spanning record's
    // CRC is wrong.
    auto entry_of = [&](uint32_t entry, int cache) {
        for (int i : by_entry(entry))
            if (overlay_lazy_entry(i)->cache == cache)
                return i;
        return -1;
    };
    const int leaf = entry_of(0x80100000u, c), pick = entry_of(0x80100040u, c);
    const int span = entry_of(0x80100FFCu, c), leaf_cut = entry_of(0x80100000u, k);
    // The out parameter receives the CRC computed from RAM even if the answer is no. That
    // separates the cut leaf, where the CRC agrees and the delay slot check refuses, from a record
    // whose bytes differ.
    uint32_t crc = 0;
    EXPECT_EQ(lazy_man_matches(leaf, &crc), 1);
    EXPECT_EQ(crc, ram.crc(0, 12));
    EXPECT_EQ(lazy_man_matches(pick), 1);
    EXPECT_EQ(lazy_man_matches(leaf_cut, &crc), 0);
    EXPECT_EQ(crc, ram.crc(0, 8));
    EXPECT_EQ(lazy_man_matches(span), 0);
    // One record that fails is enough to fail its bundle: leaf and pick match here, but the
    // spanning record does not.
    EXPECT_EQ(lazy_bundle_matches(c), 0);
    // The second argument is the checksum from the file name, not a CRC of code. Finding the file
    // is not enough: the answer is 1 only if its whole bundle matches live RAM and its load has
    // not failed.
    EXPECT_EQ(overlay_loader_has_cached_crc(0x80100000u, 0x11111111u), 0);
    EXPECT_EQ(overlay_loader_has_cached_crc(0x80100000u, 0x22222222u), 0);
    EXPECT_EQ(lazy_bundle_matches(find(good)), 1);
    EXPECT_EQ(overlay_loader_has_cached_crc(0x80100000u, 0x33333333u), 1);
    EXPECT_EQ(overlay_loader_has_cached_crc(0x80100001u, 0x33333333u), 0);
    overlay_cache_entry(find(good))->load_failed = 1;
    EXPECT_EQ(overlay_loader_has_cached_crc(0x80100000u, 0x33333333u), 0);

    // A changed word: the verdict holds until the page generation moves.
    g_psx_ram[0x100000] ^= 1;
    // The byte was changed directly, so no page generation moved and the remembered verdict is
    // returned without reading RAM again.
    EXPECT_EQ(lazy_man_matches(leaf), 1);
    overlay_watch_invalidate_after_ram_restore();
    EXPECT_EQ(lazy_man_matches(leaf), 0);
    EXPECT_EQ(overlay_lazy_entry(leaf)->verdict, k_overlay_verdict_differs);
    // Flipping the same bit again restores the byte. After the invalidation a remembered "differs"
    // is dropped just as a remembered match was.
    g_psx_ram[0x100000] ^= 1;
    overlay_watch_invalidate_after_ram_restore();
    EXPECT_EQ(lazy_man_matches(leaf), 1);
}

TEST(OverlayCacheIndex, DelaySlotCheck)
{
    // A private 2 MiB of RAM, so the check runs on known contents and leaves the emulated
    // machine's memory alone.
    std::vector<uint8_t> ram(0x200000);
    auto put = [&](uint32_t phys, uint32_t w) { std::memcpy(&ram[phys], &w, 4); };
    const uint32_t JR_RA = 0x03E00008u, NOP = 0, BEQ = 0x10800002u /* beq a0,zero,+2 */;
    auto rec = [](std::initializer_list<OverlayManRange> ranges) {
        OverlayManRecord r;
        r.entry = 0x80100000u;
        for (const OverlayManRange &g : ranges)
            r.ranges[r.nranges++] = g;
        return r;
    };
    // A branch or jump needs the word after it inside a hashed range, or that word could change
    // unnoticed; it may be the first word of the next range. With JR at +4 and a range of 8 bytes
    // the slot at +8 is outside, unless a second range begins there. Refused as well are a branch
    // in a delay slot, branch forms such as BEQL, and ranges that are misaligned or run past RAM:
    // 801FFFFC plus 8 ends 4 bytes beyond it.
    const struct {
        const char *what;
        std::vector<uint32_t> words;
        OverlayManRecord r;
        int ok;
    } cases[] = {
        {"plain", {NOP, JR_RA, NOP}, rec({{0x80100000u, 12}}), 1},
        {"delay slot out of range", {NOP, JR_RA, NOP}, rec({{0x80100000u, 8}}), 0},
        {"delay slot in the next range", {NOP, JR_RA, NOP}, rec({{0x80100000u, 8}, {0x80100008u, 4}}), 1},
        {"branch in a delay slot", {BEQ, JR_RA, NOP}, rec({{0x80100000u, 12}}), 0},
        {"BEQL", {0x50800002u, NOP}, rec({{0x80100000u, 8}}), 0},
        {"regimm with another rt", {0x04820002u, NOP}, rec({{0x80100000u, 8}}), 0},
        {"BLTZAL", {0x04900002u, NOP}, rec({{0x80100000u, 8}}), 1},
        {"coprocessor branch", {0x45000002u, NOP}, rec({{0x80100000u, 8}}), 0},
        {"MFC0 is fine", {0x40026000u, NOP}, rec({{0x80100000u, 8}}), 1},
        {"range past RAM", {NOP}, rec({{0x801FFFFCu, 8}}), 0},
        {"misaligned range", {NOP, NOP}, rec({{0x80100002u, 4}}), 0},
    };
    for (const auto &c : cases) {
        // Clears what the previous case left behind; zero words are NOPs, so unset memory adds no
        // branches.
        std::fill(ram.begin(), ram.end(), 0);
        for (size_t i = 0; i < c.words.size(); ++i)
            put(0x100000 + uint32_t(i) * 4, c.words[i]);
        EXPECT_EQ(ranges_delay_slots_hashed(c.r, ram.data(), ram.size()), c.ok) << c.what;
    }
}

TEST(OverlayCacheIndex, InfoToolPrintsInventoryAndCounts)
{
    Tree t;
    t.add(t.base(k_overlay_tier_gcc), "80100000_11111111.so", "abi30", "F 80100000 0\nR 80100000 40\n");
    const std::string out = (t.root / "out.txt").string();
    // The variable is set for the tool alone and not for the test process. Stderr is sent to the
    // same file, so the text is found whichever stream the tool prints it to.
    const std::string cmd = "PSX_OVERLAY_CACHE_INVENTORY=1 " + std::string(KV_BINARY_DIR) + "/bin/overlay_cache_info '" +
                            t.root.string() + "' GAME " + hex8(kHash) + " --build " + hex8(kBuild) + " >'" + out +
                            "' 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream f(out);
    const std::string text((std::istreambuf_iterator<char>(f)), {});
    EXPECT_NE(text.find("overlay cache scan: 1 shared library file(s) indexed [arch=linux-x64]\n"
                        "  [0] 80100000_11111111.so (region=0x80100000, functions=1)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("libraries: 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("manifest=ok functions=1/1"), std::string::npos) << text;
    // The single range is 64 bytes at the start of a page, so one record needs one page link.
    EXPECT_NE(text.find("lazy index: 1 record(s), 1 page link(s)\n"), std::string::npos) << text;
    const std::string usage = std::string(KV_BINARY_DIR) + "/bin/overlay_cache_info x y zz >/dev/null 2>&1";
    // system() returns a wait status, from which WEXITSTATUS takes the exit code. "zz" is not a
    // hex hash, and the tool answers with 2.
    EXPECT_EQ(WEXITSTATUS(std::system(usage.c_str())), 2);
}
