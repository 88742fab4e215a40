// Loading shards: the callback table, the outcome of loading each kind of
// library, the candidate-table shortfall, BIOS-resident preloads, the
// warm-up's failed start and publication through an open file.
#include "overlay_loader_fixture.h"

#include <atomic>

#include "machine/pgxp.h"
#include "overlay/overlay_abi.h"
#include "platform/dynlib.h"

// Declared by hand at global scope, outside ovl_test, so that it names the loader's own counter;
// the type here must stay the same as in the definition.
extern std::atomic<int> g_overlay_image_warm_pending;

namespace ovl_test {
namespace {

TEST(OverlayAbi, CallbackTableAndArchitecture)
{
    const auto *cb = static_cast<const OverlayShardCallbacks *>(overlay_loader_callbacks());
    ASSERT_NE(cb, nullptr);
    // Slots are addressed by index, so the table has to be exactly 52 pointers with no padding or
    // extra member: 416 bytes with 8-byte pointers. Adding, removing or moving a slot shifts what
    // every later index means.
    EXPECT_EQ(sizeof(OverlayShardCallbacks), 52 * sizeof(void *));
    EXPECT_EQ(sizeof(CPUState), size_t(OVERLAY_CPU_SIZE));
    // Comparing two truth values checks both directions at once: the reserved slot must be null,
    // and a null in any other slot fails with its number.
    for (int i = 0; i < OVERLAY_CALLBACK_SLOTS; ++i)
        EXPECT_EQ(cb->slot[i] == nullptr, i == OVERLAY_SLOT_RESERVED) << "slot " << i;
    // This slot holds the address of a second table rather than a function. Its order is fixed
    // too: load, store, alu, muldiv, cop2.
    const auto *pgxp = static_cast<const void *const *>(cb->slot[OVERLAY_SLOT_PGXP_HOOKS]);
    EXPECT_EQ(pgxp[0], reinterpret_cast<const void *>(psx_pgxp_load));
    EXPECT_EQ(pgxp[1], reinterpret_cast<const void *>(psx_pgxp_store));
    EXPECT_EQ(pgxp[2], reinterpret_cast<const void *>(psx_pgxp_alu));
    EXPECT_EQ(pgxp[3], reinterpret_cast<const void *>(psx_pgxp_muldiv));
    EXPECT_EQ(pgxp[4], reinterpret_cast<const void *>(psx_pgxp_cop2));
    // The slot carries the variable's address, not its value, so whoever reads through it sees
    // later changes.
    EXPECT_EQ(cb->slot[OVERLAY_SLOT_LAST_STORE_PC], static_cast<const void *>(&g_debug_last_store_pc));
    // Asking again yields the same table, so a pointer obtained earlier still matches.
    EXPECT_EQ(overlay_loader_callbacks(), static_cast<const void *>(cb));
    EXPECT_STREQ(overlay_loader_arch_abi(), "linux-x64");
}

// The dynamic symbol walk sizes the table from GNU hash (gcc) or SysV hash
// (tcc) sections alike.
TEST(OverlayAbi, ExportWalkOverBothHashKinds)
{
    for (const char *built : {"routines_gcc_extra", "routines_tcc_base"}) {
        PlatformLibrary *lib = platform_library_open((kDir + "/" + built + ".so").c_str());
        ASSERT_NE(lib, nullptr) << built;
        std::vector<std::string> names;
        // The lambda captures nothing, which lets it be passed as a plain function pointer; the
        // vector therefore travels through the user argument. The return value must equal the
        // number of callback calls.
        const int n = platform_library_exports(
            lib, [](const char *name, void *, void *u) { static_cast<std::vector<std::string> *>(u)->push_back(name); },
            &names);
        EXPECT_EQ(n, int(names.size()));
        auto has = [&](const char *s) { return std::find(names.begin(), names.end(), s) != names.end(); };
        EXPECT_TRUE(has("func_80100000")) << built;
        EXPECT_TRUE(has("func_80100040")) << built;
        EXPECT_TRUE(has("overlay_flush_cycles")) << built;
        EXPECT_TRUE(has("shard_calls")) << built;
        EXPECT_FALSE(has("s_pending")) << built;  // static: not exported
        platform_library_close(lib);
    }
}

using LoaderTable = Loader;

TEST_F(LoaderTable, LoadOutcomes)
{
    init();
    // The P line gives the manifest a pair identity. Case h has one in the library only and case i
    // in the manifest only, and both are refused; case k has it on both sides and loads.
    const std::string pair_head = "# korvantel overlay provenance hosted-v1\nP 1122334455667788\n";
    const struct {
        const char *name, *built;
        std::string manifest;
        int result;
        std::string message;  // expected start of the last message, after the path where %s
    } cases[] = {
        {"a", "routines_gcc_base", routines_manifest(), 2, "loaded "},
        {"b", "shard_abi29", routines_manifest(), 0, "ABI/flavor mismatch in "},
        {"c", "routines_gcc_base", "", 0, "no/empty manifest "},
        {"d", "routines_gcc_base", "S 0\n" "F 00100000 0\nR 80100000 C\n", 0, "manifest "},
        {"e", "routines_gcc_noinit", routines_manifest(), 0, "no overlay_init in "},
        {"f", "routines_gcc_noflush", routines_manifest(), 0, "no ABI-v11 cycle flush export in "},
        {"g", "routines_gcc_base", routines_manifest() + "F 80100080 0\nR 80100080 4\n", 0,
         "manifest/export mismatch in "},
        {"h", "routines_gcc_pair", routines_manifest(), 0, "DLL/manifest pair mismatch in "},
        {"i", "routines_gcc_base", routines_manifest(pair_head), 0, "DLL/manifest pair mismatch in "},
        {"j", "routines_gcc_extra", routines_manifest(), 2, "loaded "},
        {"k", "routines_gcc_pair", routines_manifest(pair_head), 2, "loaded "},
    };
    // A result of 2 means both routines were registered, and 0 that none were. Case g shows there
    // is no middle way: its two good records are dropped along with the one at 80100080 that has
    // no matching export.
    for (const auto &c : cases) {
        // Each case gets its own folder, so all can use the same file name without one manifest
        // overwriting another. For case c the manifest text is empty and add() writes no file.
        const fs::path dir = base() / c.name;
        const fs::path lib = add(dir, "00100000_11111111.so", c.built, c.manifest);
        EXPECT_EQ(overlay_loader_load_one(lib.c_str()), c.result) << c.name << ": " << last();
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(last().rfind(c.message, 0), 0u) << c.name << ": " << last();
        // Cases c and d fail on the manifest, so their message names the .ranges file; the others
        // name the library.
        EXPECT_NE(last().find(c.name[0] == 'c' || c.name[0] == 'd' ? ".ranges" : ".so"), std::string::npos)
            << c.name << ": " << last();
    }
    // The ABI message carries both tags; the odd exports count one shard
    // function without a record.
    const fs::path abi = base() / "b" / "00100000_11111111.so";
    // Later cases have replaced the last message, so the library is loaded again to bring it back.
    // The tags are 29 (0x1D) and 30 (0x1E).
    overlay_loader_load_one(abi.c_str());
    EXPECT_NE(last().find("dll=0x1D runtime=0x1E"), std::string::npos) << last();
    uint32_t no_manifest = 0, ndlls = 0;
    overlay_loader_get_counters(&ndlls, nullptr, &no_manifest, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
    EXPECT_EQ(no_manifest, 1u);
    // Cases a, j and k are the ones that loaded; the refused libraries, including the repeated b,
    // are not counted.
    EXPECT_EQ(ndlls, 3u);
    // The same pair again from another folder is recognised, not registered.
    const fs::path twin = add(base() / "twin", "00100000_22222222.so", "routines_gcc_pair", routines_manifest(pair_head));
    const int before = overlay_loader_candidate_count();
    // A recognised duplicate gives -1, which keeps it apart from the 0 of a refusal.
    EXPECT_EQ(overlay_loader_load_one(twin.c_str()), -1);
    EXPECT_EQ(last().rfind("validated duplicate overlay pair in ", 0), 0u) << last();
    EXPECT_EQ(overlay_loader_pair_aliases(), 1u);
    EXPECT_EQ(overlay_loader_candidate_count(), before);
    // A rejected library stays on disk.
    EXPECT_TRUE(fs::exists(abi));
}

TEST_F(LoaderTable, ShortfallSuppressesTheWholeLibrary)
{
    // The first library fills 32760 of the 32768 places and leaves 8, so one with 10 records
    // cannot fit. The address ranges do not meet: the first ends below 0x80220000 and the second
    // starts at 0x80300000.
    std::string many, ten;
    for (int i = 0; i < 32760; ++i)
        many += "F " + hex8(0x80200000u + 4u * i) + " 0\nR " + hex8(0x80200000u + 4u * i) + " 4\n";
    for (int i = 0; i < 10; ++i)
        ten += "F " + hex8(0x80300000u + 4u * i) + " 0\nR " + hex8(0x80300000u + 4u * i) + " 4\n";
    const fs::path a = add(base(), "00200000_11111111.so", "funcs_many", many);
    const fs::path b = add(base(), "00300000_11111111.so", "funcs_ten", ten);
    init();
    EXPECT_EQ(overlay_loader_load_one(a.c_str()), 32760) << last();
    EXPECT_EQ(overlay_loader_candidate_count(), 32760);
    // Although 8 of the 10 records would fit, none is registered: a library goes in whole or not
    // at all.
    EXPECT_EQ(overlay_loader_load_one(b.c_str()), 0);
    EXPECT_EQ(last(), "*** CANDIDATE TABLE SHORTFALL (32768): suppressing " + b.string() +
                          " (10 manifest candidates, 8 slots remain); native coverage is falling back to the interpreter");
    // The overflow counts all 10 refused candidates, not the 2 that lacked a place.
    EXPECT_EQ(overlay_loader_candidate_overflow(), 10u);
    int ci = -1;
    // The entry is looked up by path, so the test does not depend on the order of the cache index.
    for (int i = 0; i < overlay_cache_count(); ++i)
        if (overlay_cache_entry(i)->path == b.string())
            ci = i;
    ASSERT_GE(ci, 0);
    EXPECT_EQ(overlay_cache_entry(ci)->suppressed, 1);
    EXPECT_EQ(overlay_loader_load_one(b.c_str()), 0);
    EXPECT_EQ(overlay_loader_candidate_overflow(), 10u);  // suppressed: not counted again
}

TEST_F(LoaderTable, BiosResidentShardsLoadAtInit)
{
    // The library, its manifest and the .resident marker must all exist before init(), because the
    // preload happens there without any load_one call.
    const fs::path lib = add(base(), "00100000_11111111.so", "routines_gcc_base", routines_manifest());
    std::ofstream(overlay_cache_sibling(lib.string(), ".resident")) << "korvantel bios resident shard v1\n";
    init();
    EXPECT_EQ(overlay_loader_candidate_count(), 2);
    EXPECT_EQ(overlay_loader_registered_count(), 2);
    EXPECT_EQ(last(), "preloaded 1 exact-guarded BIOS resident shard(s), 2 candidates");
    // A rescan does not load it twice.
    overlay_loader_rescan();
    EXPECT_EQ(overlay_loader_candidate_count(), 2);
    // The query takes the address without its 0x80000000 segment bits and matches entry points
    // only: 0x100002 lies inside the first routine's 12 bytes but is not an entry.
    EXPECT_EQ(overlay_loader_is_candidate(0x100000u), 1);
    EXPECT_EQ(overlay_loader_is_candidate(0x100002u), 0);
}

TEST_F(LoaderTable, WarmUpThatCannotStartLeavesSlotsIdle)
{
    add(base(), "00010000_11111111.so", "routines_gcc_base", routines_manifest());
    // SetUp turned the warm-up off, so it has to be turned on again before init(); the next case's
    // SetUp resets it.
    setenv("PSX_OVERLAY_IMAGE_WARM", "1", 1);
    // The forced failure is in force only around init() and is cleared straight after, so it
    // cannot reach later cases.
    overlay_loader_warm_fail_start_for_test(1);
    init();
    overlay_loader_warm_fail_start_for_test(0);
    // The shard is still indexed although the warm-up failed; its slot stays at state 0 and no
    // pending work is left counted.
    EXPECT_EQ(overlay_cache_count(), 1);
    EXPECT_EQ(overlay_loader_warm_state_for_test(0), 0);
    EXPECT_EQ(g_overlay_image_warm_pending.load(), 0);
}

TEST_F(LoaderTable, PublicationChecksTheFileItLoads)
{
    // The cache folder is still empty at this point, so the startup scan cannot supply any of the
    // libraries published below.
    init();
    const fs::path lib = add(base(), "00100000_11111111.so", "routines_gcc_base", routines_manifest());
    // A link inside the root to a library outside it is refused.
    const fs::path outside = root.parent_path() / (root.filename().string() + "-outside");
    // This folder stands beside the root, where TearDown does not reach, so the test removes it
    // itself at the end.
    fs::create_directories(outside);
    const fs::path foreign = add(outside, "00100000_33333333.so", "routines_gcc_base", routines_manifest());
    fs::create_symlink(foreign, base() / "00100000_33333333.so");
    EXPECT_EQ(overlay_loader_prepare_published((base() / "00100000_33333333.so").c_str()), nullptr);
    // Not a shard name.
    const fs::path odd = add(base(), "shard.so", "routines_gcc_base", routines_manifest());
    EXPECT_EQ(overlay_loader_prepare_published(odd.c_str()), nullptr);

    // Replaced after prepare: the mapped library is the one that was checked.
    OverlayPrepared *p = overlay_loader_prepare_published(lib.c_str());
    ASSERT_NE(p, nullptr);
    const fs::path tmp = base() / "replacement.tmp";
    fs::copy_file(kDir + "/routines_gcc_offby1.so", tmp);
    // The rename gives the path a different file while the prepared one stays as it was. The
    // manifest beside it is unchanged.
    fs::rename(tmp, lib);
    EXPECT_EQ(overlay_loader_commit_published(p), 2) << last();
    // The replacement would return 43 for 41, so 42 shows that the checked file was mapped. The
    // interpreter would also give 42, which is why the native counter must read 1 as well.
    EXPECT_EQ(call(kLeaf, 41), 42u);
    EXPECT_EQ(native(), 1u);

    // A second commit of the same path registers nothing.
    OverlayPrepared *again = overlay_loader_prepare_published(lib.c_str());
    ASSERT_NE(again, nullptr);
    // The path now holds the replacement, yet since it was already committed the result is 0 and
    // the two earlier candidates remain.
    EXPECT_EQ(overlay_loader_commit_published(again), 0);
    EXPECT_EQ(overlay_loader_candidate_count(), 2);
    // Frozen loading refuses commits.
    const fs::path other = add(base(), "00100000_44444444.so", "routines_gcc_base", routines_manifest());
    // This library has a new name and a full manifest, so it is the freeze that keeps the count at
    // 2.
    overlay_loader_set_load_freeze(1);
    EXPECT_EQ(overlay_loader_load_frozen(), 1);
    EXPECT_EQ(overlay_loader_commit_published(overlay_loader_prepare_published(other.c_str())), 0);
    overlay_loader_set_load_freeze(0);
    EXPECT_EQ(overlay_loader_candidate_count(), 2);
    fs::remove_all(outside);
}

}  // namespace
}  // namespace ovl_test
