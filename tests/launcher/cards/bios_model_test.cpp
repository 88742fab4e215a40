// The model's BIOS choice with the program's own verifier and with a fake
// one for images that must be built into the program first; the memory
// card functions on real files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "host/bios_resolve.h"
#include "runtime/psx_bios_backend.h"
#include "tests/launcher/cards/cards_fixture.h"
#include "tests/support/scoped_temp_cwd.h"

namespace {

// "good*" usable, "retail*" valid but not built in, anything else refused.
int fake_verify(const char *path, RecompLauncherCBiosVerify *v)
{
    // Clearing the whole verdict first means each branch sets only its own flag. A refused image
    // is the one that leaves both ok and needs_prepare at 0.
    std::memset(v, 0, sizeof *v);
    // Only the file name counts, so the folder has no influence. rfind with position 0 tests for a
    // prefix, which lets "good2.bin" count as good.
    const std::string name = fs::path(path).filename().string();
    if (!path[0] || name.rfind("good", 0) == 0) {
        v->ok = 1;
        std::strcpy(v->message, path[0] ? "good image" : "built-in image");
    } else if (name.rfind("retail", 0) == 0) {
        v->needs_prepare = 1;
        std::strcpy(v->message, "not compiled into this build");
    } else {
        std::strcpy(v->message, "refused image");
    }
    // The return value says that a verdict was filled in, not that the image is usable; a refused
    // image returns 1 too.
    return 1;
}

// Decides from the path text alone and never opens the file. Verdict 3 is the one the model
// refuses to launch, 1 the one it accepts.
int verdict_for(const char *path, RecompLauncherCDiscVerify *v)
{
    v->verdict = std::strstr(path, "bad") ? 3 : 1;
    return 1;
}

// Does no work and ignores its arguments. It serves as both setup_generate and bios_prepare where
// a test needs such a hook to be present.
int fake_hook(const char *, char *, size_t, RecompLauncherProgressFn, void *) { return 1; }

struct BiosGame : HarnessGame {
    BiosGame()
    {
        info.bios_choice = 1;
        info.bios_verify = fake_verify;
        info.disc_verify = verdict_for;
        // The model is initialised again after the callbacks are set, so its starting BIOS status
        // comes from fake_verify.
        launcher_model_init(&m, &settings, &info, "", "");
    }
};

}  // namespace

TEST(LauncherBios, ProgramVerifierKeepsThePreviousChoiceAndReturnsToOpenBios)
{
    ScopedTempCwd tmp;
    // This flag is global to the process, so the test's last line sets it back to false.
    g_lnch_can_regen = true;
    bios_resolve_set_openbios_allowed(true);
    // The statuses below depend on a bundled image, so the test stops here if there is none.
    ASSERT_NE(psx_bios_bundled(), nullptr);
    HarnessGame g;
    g.info.bios_choice = 1;
    g.info.bios_verify = ae_bios_verify;
    launcher_model_init(&g.m, &g.settings, &g.info, "", "");
    LauncherModel &m = g.m;
    EXPECT_STREQ(m.bios_status, "Using bundled OpenBIOS.");
    EXPECT_TRUE(m.bios_usable);

    // Written straight into the settings, past the verifier, so there is a previous choice to keep
    // although no such file exists.
    std::snprintf(m.settings.bios_path, sizeof m.settings.bios_path, "%s", "previous.bin");
    // One byte more than the 524288 a BIOS image must have, so the size alone gets it refused.
    write_bytes("big.bin", std::vector<uint8_t>(524289, 0x11));
    launcher_model_request_bios_path(&m, (fs::current_path() / "big.bin").c_str());
    EXPECT_STREQ(m.bios_status, "BIOS must be exactly 524288 bytes (got 524289). Use SCPH1001.BIN.");
    EXPECT_STREQ(m.settings.bios_path, "previous.bin") << "the previous choice stays";
    EXPECT_TRUE(m.bios_pick_rejected);
    EXPECT_FALSE(m.bios_confirm_open);

    // An empty path means the bundled image. It is a valid choice, so it replaces the old path and
    // also clears the rejection mark.
    launcher_model_request_bios_path(&m, "");
    EXPECT_STREQ(m.settings.bios_path, "");
    EXPECT_STREQ(m.bios_status, "Using bundled OpenBIOS.");
    EXPECT_FALSE(m.bios_pick_rejected);
    EXPECT_TRUE(m.bios_usable);
    EXPECT_FALSE(launcher_model_bios_missing(&m));
    g_lnch_can_regen = false;
}

// Follows one model through usable, not built in, accepted and refused images. Play is checked
// along the way, so each change in can_launch comes from the step just before it.
TEST(LauncherBios, SwitchDialogAndPlayConditions)
{
    ScopedTempCwd tmp;
    write_bytes("game.cue", std::vector<uint8_t>(10, 1));
    write_bytes("bad.cue", std::vector<uint8_t>(10, 1));
    BiosGame g;
    LauncherModel &m = g.m;
    EXPECT_TRUE(launcher_model_bios_applies(&m));
    EXPECT_FALSE(launcher_model_can_launch(&m)) << "no game file";
    launcher_model_set_rom(&m, "game.cue");
    ASSERT_TRUE(launcher_model_can_launch(&m));

    // No such file is created: fake_verify judges by name, so the BIOS names in this test need
    // nothing on disk.
    launcher_model_request_bios_path(&m, "good.bin");
    EXPECT_STREQ(m.settings.bios_path, "good.bin");
    EXPECT_STREQ(m.bios_status, "good image");

    // Not built in: "Switch BIOS?" opens, the old choice stays until accepted.
    launcher_model_request_bios_path(&m, "retail.bin");
    EXPECT_TRUE(m.bios_confirm_open);
    EXPECT_STREQ(m.settings.bios_path, "good.bin");
    // The new path waits in bios_pending_path, apart from the setting, which is why Cancel has
    // nothing to restore.
    EXPECT_STREQ(m.bios_pending_path, "retail.bin");
    launcher_model_bios_confirm_cancel(&m);
    EXPECT_FALSE(m.bios_confirm_open);
    EXPECT_STREQ(m.settings.bios_path, "good.bin") << "Cancel keeps the old path";
    EXPECT_TRUE(launcher_model_can_launch(&m));

    // The dialog's "Use OpenBIOS": cancel, then the empty path.
    launcher_model_request_bios_path(&m, "retail.bin");
    launcher_model_bios_confirm_cancel(&m);
    launcher_model_request_bios_path(&m, "");
    EXPECT_STREQ(m.settings.bios_path, "");
    EXPECT_STREQ(m.bios_status, "built-in image");

    // Accepted: the image is chosen but blocks Play until it is built in.
    launcher_model_request_bios_path(&m, "retail.bin");
    // Accepting moves the pending path into the settings even though the image cannot run yet.
    // From here bios_blocks_play holds Play back.
    launcher_model_bios_confirm_accept(&m);
    EXPECT_STREQ(m.settings.bios_path, "retail.bin");
    EXPECT_TRUE(m.bios_rebuild_requested);
    EXPECT_TRUE(launcher_model_bios_blocks_play(&m));
    EXPECT_TRUE(launcher_model_bios_missing(&m));
    EXPECT_FALSE(launcher_model_can_launch(&m));
    EXPECT_FALSE(launcher_model_setup_needs_bios_regen(&m)) << "no setup host";
    // Play on a blocked BIOS opens a second dialog. Its OpenBIOS answer closes it and empties the
    // path, which lifts the block.
    launcher_model_bios_play_prompt(&m);
    EXPECT_TRUE(m.bios_play_open);
    launcher_model_bios_play_use_openbios(&m);
    EXPECT_FALSE(m.bios_play_open);
    EXPECT_STREQ(m.settings.bios_path, "");
    EXPECT_FALSE(launcher_model_bios_blocks_play(&m));
    EXPECT_TRUE(launcher_model_can_launch(&m));

    // A refused image keeps the choice and explains.
    launcher_model_request_bios_path(&m, "good2.bin");
    launcher_model_request_bios_path(&m, "junk.bin");
    EXPECT_STREQ(m.settings.bios_path, "good2.bin");
    EXPECT_STREQ(m.bios_status, "refused image");
    EXPECT_TRUE(m.bios_pick_rejected);
    EXPECT_TRUE(launcher_model_can_launch(&m));

    // A rejected disc never launches; neither does a busy job.
    m.job_busy = 1;
    EXPECT_FALSE(launcher_model_can_launch(&m));
    m.job_busy = 0;
    // The BIOS is still the usable good2.bin and no job runs, so the disc's verdict alone stops
    // the launch.
    launcher_model_set_rom(&m, "bad.cue");
    EXPECT_FALSE(launcher_model_can_launch(&m));

    // A game whose verifier says no BIOS is needed has no BIOS choice.
    m.bios_not_needed = 1;
    EXPECT_FALSE(launcher_model_bios_applies(&m));
    EXPECT_FALSE(launcher_model_bios_missing(&m));
}

// Removes one obstacle at a time and reads the next message. The blocker function returns the
// first reason that applies, or null when generation may start.
TEST(LauncherBios, RegenBlockersInOrderAndPrepareTexts)
{
    ScopedTempCwd tmp;
    // Both paths are named, but only disc 1 is written for now, so the set starts out incomplete.
    const fs::path d1 = fs::current_path() / "Game (Disc 1).cue", d2 = fs::current_path() / "Game (Disc 2).cue";
    write_bytes(d1, std::vector<uint8_t>(10, 1));
    BiosGame g;
    // The roster stores bare pointers into these strings, so they must outlive every call that
    // reads it.
    const std::string p1 = d1.string(), p2 = d2.string();
    RecompLauncherCDiscEntry roster[2] = {{1, p1.c_str()}, {2, p2.c_str()}};
    LauncherModel &m = g.m;
    EXPECT_STREQ(launcher_model_bios_prepare_title(&m), "Prepare this BIOS");
    EXPECT_STREQ(launcher_model_bios_prepare_button(&m), "Prepare BIOS");
    EXPECT_NE(std::strstr(launcher_model_bios_prepare_note(&m), "once"), nullptr);

    // A generate hook is what makes the accepted BIOS ask for a rebuild here; the previous test
    // had none and got false.
    g.info.setup_generate = fake_hook;
    g.info.disc_roster = roster;
    g.info.disc_roster_count = 2;
    launcher_model_init(&m, &g.settings, &g.info, "", "");
    launcher_model_request_bios_path(&m, "retail.bin");
    launcher_model_bios_confirm_accept(&m);
    EXPECT_TRUE(launcher_model_setup_needs_bios_regen(&m));
    // No disc is chosen either, so this also shows that a running job is reported ahead of a
    // missing disc.
    m.job_busy = 1;
    EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(&m), "Wait for the current job to finish");
    m.job_busy = 0;
    EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(&m), "Select a disc image first");
    // The disc is still missing, yet the absent generator is named, so that reason ranks higher.
    g.info.setup_generate = nullptr;
    EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(&m), "Generate is unavailable (project/SDK not found)");
    g.info.setup_generate = fake_hook;
    launcher_model_set_rom(&m, p1.c_str());
    EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(&m), "Locate every disc of the set first");
    // Creating the file is enough, with no further call to the model: the roster's files are
    // looked up on each query.
    write_bytes(d2, std::vector<uint8_t>(10, 1));
    EXPECT_EQ(launcher_model_setup_bios_regen_blocker(&m), nullptr);
    // Set by hand to the value verdict_for gives a refused disc, with everything else in order.
    m.disc_verdict = 3;
    EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(&m), "Disc image not accepted");

    // With BIOS preparation on offer nothing blocks, and its texts apply.
    m.job_busy = 1;
    // The job is busy and the disc verdict is still 3, yet the blocker must be null: the prepare
    // hook bypasses both checks.
    g.info.bios_prepare = fake_hook;
    g.info.bios_prepare_title = "Host title";
    g.info.bios_prepare_button = "Host button";
    EXPECT_TRUE(launcher_model_bios_prepare_available(&m));
    EXPECT_EQ(launcher_model_setup_bios_regen_blocker(&m), nullptr);
    EXPECT_STREQ(launcher_model_bios_prepare_title(&m), "Host title");
    EXPECT_STREQ(launcher_model_bios_prepare_button(&m), "Host button");
}

// Slot 1 takes the odd files, while slot 0 goes from two.mcd to fresh.mcd. Every later failure is
// checked against fresh.mcd staying in slot 0, so the successful creation has to come first.
TEST(LauncherCards, InspectionNewCardAndRefusals)
{
    ScopedTempCwd tmp;
    const fs::path here = fs::current_path();
    // Directory block n shows up as bit n-1 of the used mask: blocks 1 and 2 give 0x3, blocks 1
    // and 15 give 0x4001.
    write_bytes(here / "two.mcd", card_image({1, 2}));
    write_bytes(here / "ends.mcd", card_image({1, 15}));
    std::vector<uint8_t> short_card = card_image({1, 2});
    // One byte short of a full card of 131072 bytes; the contents are otherwise valid.
    short_card.resize(131071);
    write_bytes(here / "short.mcd", short_card);
    std::vector<uint8_t> no_magic = card_image({1, 2});
    // Right size but a wrong first byte, so the contents must be checked as well as the length.
    no_magic[0] = 'X';
    write_bytes(here / "nomagic.mcd", no_magic);

    CardGame g((here / "two.mcd").c_str(), (here / "missing.mcd").c_str());
    LauncherModel &m = g.m;
    EXPECT_EQ(launcher_model_memcard_blocks_used(&m, 0), 0x3) << "inspected at start";
    // A missing file reads as an empty card, and so do slot numbers outside 0 and 1.
    EXPECT_EQ(launcher_model_memcard_blocks_used(&m, 1), 0);
    EXPECT_EQ(launcher_model_memcard_blocks_used(&m, 2), 0);
    EXPECT_EQ(launcher_model_memcard_blocks_used(&m, -1), 0);
    launcher_model_set_memcard_path(&m, 1, (here / "ends.mcd").c_str());
    EXPECT_EQ(launcher_model_memcard_blocks_used(&m, 1), 0x4001);

    // Not a card: empty, and the file stays as it was.
    for (const char *name : {"short.mcd", "nomagic.mcd"}) {
        // Hashed before the slot takes the file, so the comparison afterwards shows that
        // inspecting it wrote nothing.
        const std::string before = sha256_of(here / name);
        launcher_model_set_memcard_path(&m, 1, (here / name).c_str());
        EXPECT_EQ(launcher_model_memcard_blocks_used(&m, 1), 0) << name;
        EXPECT_EQ(sha256_of(here / name), before) << name;
    }

    // The sample masks only when the game has no inspector.
    HarnessGame plain;
    // These are masks, not counts: 37 has bits 0, 2 and 5 set, and 9 has bits 0 and 3.
    EXPECT_EQ(launcher_model_memcard_blocks_used(&plain.m, 0), 37);
    EXPECT_EQ(launcher_model_memcard_blocks_used(&plain.m, 1), 9);

    // The switch.
    EXPECT_TRUE(launcher_model_memcard_enabled(&m, 0));
    launcher_model_toggle_memcard(&m, 0);
    EXPECT_FALSE(launcher_model_memcard_enabled(&m, 0));
    // Off is stored as -1, not 0, so code reading this setting must not treat every nonzero value
    // as on.
    EXPECT_EQ(m.settings.card_enabled[0], -1) << "the host's off value";
    launcher_model_toggle_memcard(&m, 0);
    EXPECT_EQ(m.settings.card_enabled[0], 1);

    // New: a blank formatted card, then the slot takes it.
    std::vector<uint8_t> blank(131072);
    // Made with the formatter itself, so equal digests mean the new card is a blank one byte for
    // byte.
    memcard_format(blank.data());
    write_bytes(here / "reference.img", blank);
    launcher_model_new_memcard(&m, 0, (here / "fresh.mcd").c_str());
    EXPECT_STREQ(m.settings.card_path[0], (here / "fresh.mcd").c_str());
    EXPECT_EQ(fs::file_size(here / "fresh.mcd"), 131072u);
    EXPECT_EQ(sha256_of(here / "fresh.mcd"), sha256_of(here / "reference.img"));
    EXPECT_EQ(launcher_model_memcard_blocks_used(&m, 0), 0);
    EXPECT_STREQ(m.setup_error, "");

    // Failures keep the slot's card and every file; the error says why.
    fs::create_directories(here / "folder");
    write_bytes(here / "plain.txt", {1, 2, 3});
    // Taken once the folder and the text file exist, so a later difference can only come from
    // new_memcard. It includes digests, so a rewrite of the same size would show too.
    const std::string listing = tree_listing(here);
    // Three ways to fail: the target is a folder, its parent is a plain file, or its parent does
    // not exist. In the last case the listing also proves that no folder was created.
    for (const fs::path &bad : {here / "folder", here / "plain.txt" / "x.mcd", here / "nowhere" / "x.mcd"}) {
        // Emptied so that the message checked below must come from this attempt.
        m.setup_error[0] = '\0';
        launcher_model_new_memcard(&m, 0, bad.c_str());
        EXPECT_STREQ(m.settings.card_path[0], (here / "fresh.mcd").c_str()) << bad;
        EXPECT_EQ(std::string(m.setup_error), "Could not create a memory card at " + bad.string() + ".");
        EXPECT_EQ(tree_listing(here), listing) << bad;
    }
    // Root is not held back by directory permissions, so the write would succeed and the check
    // would mean nothing.
    if (geteuid() != 0) {
        fs::create_directories(here / "ro");
        // Without write permission no entry can be added. Execute permission stays so that the
        // exists check below can still look inside.
        fs::permissions(here / "ro", fs::perms::owner_read | fs::perms::owner_exec);
        launcher_model_new_memcard(&m, 0, (here / "ro" / "x.mcd").c_str());
        EXPECT_STREQ(m.settings.card_path[0], (here / "fresh.mcd").c_str());
        EXPECT_FALSE(fs::exists(here / "ro" / "x.mcd"));
        fs::permissions(here / "ro", fs::perms::owner_all);
    }
    // 601 bytes in all, over the 511 limit. It gets its own message, so a cut-off path is never
    // used, and the slot keeps its card.
    const std::string longer = "/" + std::string(600, 'c');
    launcher_model_new_memcard(&m, 0, longer.c_str());
    EXPECT_STREQ(m.setup_error, "That path is too long for the launcher (more than 511 bytes).");
    EXPECT_STREQ(m.settings.card_path[0], (here / "fresh.mcd").c_str());
}
