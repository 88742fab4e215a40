// Netplay mod plans: the own-view filter and commit, adoption of a lobby
// offer from fabricated records (and every refusal restoring the manager
// exactly), the direct session, the session check and the end of a session.
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "host/lobby.h"
#include "mod_runtime_fixture.h"
#include "mods/mod_netplay.h"
#include "mods/mod_registry.h"
#include "mods/mod_runtime.h"
#include "mods/runtime_mods.h"

using namespace KorvantelV4;
using namespace modtest;

namespace {

// The tests look at which plugins a plan keeps, not at what they do, so one empty callback serves
// all three ids.
void view_plugin() {}

// Every selection as text, so that "exactly as before" can be compared.
std::string selections_text(const ModPackageManager &m)
{
    std::string out;
    for (const auto &[id, s] : m.selections) {
        out += id + " v=" + s.version + " e=" + std::to_string(s.enabled) + "\n";
        for (const auto &[k, v] : s.values)
            out += "  " + k + "=" + v + "\n";
        // enabled_set is written next to enabled, so a feature whose state is the same but whose
        // flag has changed still counts as a difference.
        for (const auto &[f, fs] : s.features) {
            out += "  [" + f + "] e=" + std::to_string(fs.enabled) + " set=" + std::to_string(fs.enabled_set) + "\n";
            for (const auto &[k, v] : fs.values)
                out += "    " + k + "=" + v + "\n";
            for (const auto &[k, v] : fs.resources)
                out += "    res " + k + "=" + v + "\n";
        }
    }
    return out;
}

// A mods root for netplay: alpha (speed with options, hud, extra on by
// default) in 1.0.0 and 2.0.0, beta (main on by default), the legacy
// package classic, and view (a local_view feature, an input feature, a
// feature that also patches the executable).
struct NetGame {
    // dir must stay the first member: members are initialised in order of declaration, and mods
    // and bin are built from it.
    TempDir dir;
    fs::path mods = dir / "mods";
    fs::path bin = dir / "disc.bin";

    NetGame()
    {
        // EXPECT is used throughout because gtest's ASSERT macros return from the function, which
        // a constructor does not allow.
        EXPECT_TRUE(make_disc(bin, {{"README.TXT", "korvantel"}}));
        // These ids are the ones the view package names in its plugin entries below.
        psx_mod_register_vblank_plugin("test.view", view_plugin);
        psx_mod_register_vblank_plugin("test.input", view_plugin);
        psx_mod_register_vblank_plugin("test.plain", view_plugin);
        // Both versions share one manifest, so only the version number tells them apart. extra is
        // on by default, which lets the tests show that an offer leaving it out turns it off.
        const std::string alpha = "[[target]]\ngame_id = \"GAME\"\n"
                                  "[[feature]]\nid = \"speed\"\nname = \"Speed\"\n"
                                  "[[feature]]\nid = \"hud\"\nname = \"HUD\"\n"
                                  "[[feature]]\nid = \"extra\"\nname = \"Extra\"\ndefault_enabled = true\n"
                                  "[[option]]\nfeature = \"speed\"\nid = \"mode\"\nlabel = \"Mode\"\n"
                                  "type = \"choice\"\ndefault = \"slow\"\n"
                                  "choice = [{ value = \"slow\", label = \"Slow\" }, { value = \"fast\", "
                                  "label = \"Fast\" }]\n"
                                  "[[option]]\nfeature = \"speed\"\nid = \"level\"\nlabel = \"Level\"\n"
                                  "type = \"integer\"\nmin = 1\nmax = 5\ndefault = 1\n";
        write_package(mods, "alpha", "1.0.0", alpha);
        write_package(mods, "alpha", "2.0.0", alpha);
        write_package(mods, "beta", "1.0.0",
                      "[[target]]\ngame_id = \"GAME\"\n"
                      "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n");
        // classic declares no features, so a test switches it as a whole with set_enabled.
        write_package(mods, "classic", "1.0.0", "[[target]]\ngame_id = \"GAME\"\n", 1);
        // patch is the trap here: its plugin is marked local_view like the one in cam, but the
        // feature also writes to the main executable, so it must not survive the own-view filter.
        write_package(mods, "view", "1.0.0",
                      "[[target]]\ngame_id = \"GAME\"\n"
                      "[[feature]]\nid = \"cam\"\nname = \"Camera\"\n"
                      "[[feature]]\nid = \"pad\"\nname = \"Pad\"\n"
                      "[[feature]]\nid = \"patch\"\nname = \"Patch\"\n"
                      "[[plugin]]\nfeature = \"cam\"\nid = \"test.view\"\nnetplay = \"local_view\"\n"
                      "[[plugin]]\nfeature = \"pad\"\nid = \"test.input\"\nnetplay = \"input\"\n"
                      "[[plugin]]\nfeature = \"patch\"\nid = \"test.plain\"\nnetplay = \"local_view\"\n"
                      "[[patch]]\nfeature = \"patch\"\ntarget = \"main_exe\"\naddress = 0x80010000\n"
                      "expected = \"00\"\nreplace = \"01\"\n");
        std::string error;
        EXPECT_TRUE(mod_runtime_initialize(mods, "GAME", 0x80010000, fs::path(), &error)) << error;
        // The session fingerprint lives in the runtime and not in this object, so it is emptied
        // here to give every test the same start.
        mod_runtime_set_session_plan_fp(std::string());
    }
    // Ending the session puts back any offline selections still held, so a test that stops early
    // does not leave them to the next one.
    ~NetGame() { mod_runtime_end_netplay(); }

    // The runtime state is reached through a static accessor, not owned by the fixture. Edits made
    // through manager() are therefore seen directly by the mod_runtime functions.
    RuntimeMods &state() { return RuntimeMods::state(); }
    ModPackageManager &manager() { return state().manager; }
};

// A lobby record on the heap, exactly its size, so that a read past its end
// is caught.
struct Caps {
    std::unique_ptr<PsxLobbyMatchCaps> caps = std::make_unique<PsxLobbyMatchCaps>();
    // snprintf cuts the text to the field and terminates it. A test that needs an unterminated
    // field has to fill it with memset instead.
    Caps(const std::string &fingerprint) { std::snprintf(caps->fingerprint, sizeof caps->fingerprint, "%s", fingerprint.c_str()), caps->present = 1; }
    Caps &offer(const char *package, const char *version, const char *features)
    {
        // Appends at offer_count and raises it. A record on which offer() is never called
        // therefore stands for a host without mods.
        PsxLobbyModOffer &o = caps->offers[caps->offer_count++];
        std::snprintf(o.package_id, sizeof o.package_id, "%s", package);
        std::snprintf(o.version, sizeof o.version, "%s", version);
        std::snprintf(o.features, sizeof o.features, "%s", features);
        return *this;
    }
    const PsxLobbyMatchCaps *get() const { return caps.get(); }
};

// The fingerprint this machine would compute with the given edits applied.
std::string portable_after(NetGame &g, const std::function<void(ModPackageManager &)> &edit)
{
    // The fingerprint function takes no manager and reads the live one. The edits are made on a
    // copy, the edited selections are swapped in for the one call, and the second swap puts the
    // originals back. Errors inside edit are not reported here, so a failed edit shows up later as
    // a fingerprint that does not match.
    ModPackageManager copy = g.manager();
    edit(copy);
    std::swap(copy.selections, g.manager().selections);
    const std::string fp = mod_runtime_plan_fingerprint_portable();
    std::swap(copy.selections, g.manager().selections);
    return fp;
}

// All plugins share the id "x", since the filter's result names only package and feature. With
// view and input both false, the plugin has no netplay mode.
ModResolution::Plugin plugin(const char *package, const char *feature, bool view, bool input)
{
    ModResolution::Plugin p;
    p.id = "x";
    p.package = package;
    p.feature = feature;
    p.netplay_local_view = view;
    p.netplay_input = input;
    return p;
}

} // namespace

TEST(ModNetplay, ViewFeaturesKeepOnlyViewSafeFeatures)
{
    ModResolution plan;
    plan.plugins = {plugin("a", "cam", true, false), plugin("a", "cam", false, true),    // kept: both safe
                    plugin("a", "mixed", true, false), plugin("a", "mixed", false, false),  // one without a mode
                    plugin("b", "cam", true, false),                                    // b makes a derived disc
                    plugin("c", "writes", true, false), plugin("c", "over", false, true),
                    plugin("c", "zoom", false, true)};
    // Both plugins of c/writes and c/over carry a safe mode, but the write and the overlay rule
    // their features out. c/zoom stays, so such a change counts against its own feature and not
    // against the whole package.
    ModResolution::Write w;
    w.package = "c";
    w.feature = "writes";
    plan.writes.push_back(w);
    ModResolution::Overlay o;
    o.package = "c";
    o.feature = "over";
    plan.overlays.push_back(o);
    // A derived disc names a package and no feature, so it rules out everything in b, including
    // b/cam with its view plugin.
    ModResolution::DerivedDisc d;
    d.package = "b";
    plan.derived_discs.push_back(d);
    const std::vector<std::string> keep = mod_runtime_netplay_view_features(plan);
    // a/cam has two plugins but is listed once. a/mixed is gone because one plugin without a mode
    // is enough to drop the feature.
    EXPECT_EQ(keep, (std::vector<std::string>{"a/cam", "c/zoom"}));
    EXPECT_TRUE(mod_runtime_netplay_view_features(ModResolution()).empty());
}

TEST(ModNetplay, OwnViewCommitKeepsViewFeaturesAndTheSelections)
{
    NetGame g;
    // A successful commit has to empty the error text, which the check after the first commit
    // relies on.
    std::string error = "stale";
    // Nothing selected: a vanilla session without a kept feature.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(mod_runtime_commit_netplay_view(g.bin, &error));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("netplay keeps"), std::string::npos) << out;
    EXPECT_NE(out.find("korvantel: mods cleared for netplay (vanilla session)\n"), std::string::npos);
    EXPECT_FALSE(mod_runtime_netplay_view_active());
    EXPECT_EQ(error, "");

    std::string m;
    ASSERT_TRUE(g.manager().set_feature_enabled("view", "cam", true, &m)) << m;
    ASSERT_TRUE(g.manager().set_feature_enabled("view", "pad", true, &m)) << m;
    ASSERT_TRUE(g.manager().set_feature_enabled("view", "patch", true, &m)) << m;
    ASSERT_TRUE(g.manager().set_enabled("classic", true, &m)) << m;
    const std::string before = selections_text(g.manager());
    // Read just before the commit, because the test expects the counter to rise by exactly one.
    const uint64_t generation = mod_runtime_generation();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(mod_runtime_commit_netplay_view(g.bin, &error)) << error;
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("korvantel: netplay keeps view/cam for this player's own view only\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("korvantel: netplay keeps view/pad for this player's own view only\n"), std::string::npos);
    // The dropped feature must not be announced as kept either.
    EXPECT_EQ(out.find("view/patch"), std::string::npos);
    EXPECT_TRUE(mod_runtime_netplay_view_active());
    EXPECT_TRUE(mod_runtime_netplay_input_active());
    EXPECT_EQ(mod_runtime_generation(), generation + 1);
    // The plan holds cam's and pad's plugins in that order. The empty write list shows that the
    // executable patch went away together with its feature.
    const ModResolution &plan = g.state().committed_plan;
    ASSERT_EQ(plan.plugins.size(), 2u);
    EXPECT_EQ(plan.plugins[0].id, "test.view");
    EXPECT_EQ(plan.plugins[1].id, "test.input");
    EXPECT_TRUE(plan.writes.empty());
    // The legacy package keeps the user's selection; the manager is as it was.
    EXPECT_TRUE(plan.selections.at("classic").enabled);
    // The filter works on the plan and leaves the manager's selections alone. That is why no
    // offline copy is held and no session fingerprint is set, unlike after an adopted offer.
    EXPECT_EQ(selections_text(g.manager()), before);
    EXPECT_FALSE(mod_runtime_offline_selections_held());
    EXPECT_TRUE(mod_runtime_session_plan_fp().empty());

    // A plain commit ends the own view.
    EXPECT_TRUE(mod_runtime_commit(g.bin, &error, false)) << error;
    EXPECT_FALSE(mod_runtime_netplay_view_active());
}

TEST(ModNetplay, LobbyOfferIsAdopted)
{
    NetGame g;
    std::string m;
    // beta is on here and absent from the offer below, so adoption has something to switch off.
    ASSERT_TRUE(g.manager().set_feature_enabled("beta", "main", true, &m));
    const std::string offline = selections_text(g.manager());
    // These edits spell out what the offer implies: alpha at 1.0.0 with its options, and
    // everything unlisted off, including extra and beta/main, which are on by default. Leaving one
    // out would give another fingerprint, and the offer would be refused.
    const std::string fp = portable_after(g, [](ModPackageManager &c) {
        std::string e;
        c.select_version("alpha", "1.0.0", &e);
        c.set_feature_enabled("alpha", "speed", true, &e);
        c.set_feature_enabled("alpha", "hud", true, &e);
        c.set_feature_enabled("alpha", "extra", false, &e);
        c.set_feature_option("alpha", "speed", "mode", "fast", &e);
        c.set_feature_option("alpha", "speed", "level", "3", &e);
        c.set_feature_enabled("beta", "main", false, &e);
    });
    ASSERT_EQ(fp.size(), 64u);
    Caps caps(fp);
    // Commas separate features, "=" starts a feature's options, "+" joins them and "~" splits key
    // from value. This text reads as speed with mode fast and level 3, then hud without options.
    caps.offer("alpha", "1.0.0", "speed=mode~fast+level~3,hud");
    std::string error;
    ASSERT_TRUE(mod_runtime_commit_for_netplay_offer(g.bin, caps.get(), &error)) << error;
    ModPackageManager &mg = g.manager();
    EXPECT_EQ(mg.selected_package("alpha")->version, "1.0.0");
    EXPECT_TRUE(mg.feature_enabled("alpha", "speed"));
    EXPECT_TRUE(mg.feature_enabled("alpha", "hud"));
    EXPECT_FALSE(mg.feature_enabled("alpha", "extra"));
    EXPECT_FALSE(mg.feature_enabled("beta", "main"));
    EXPECT_EQ(mg.feature_option_value("alpha", "speed", "mode"), "fast");
    EXPECT_EQ(mg.feature_option_value("alpha", "speed", "level"), "3");
    // The session takes the host's fingerprint, and the player's own selections are set aside
    // until the session ends.
    EXPECT_EQ(mod_runtime_session_plan_fp(), fp);
    EXPECT_EQ(mod_runtime_fingerprint().empty(), false);
    EXPECT_TRUE(mod_runtime_offline_selections_held());

    // A second session keeps the first offline copy: the end returns to the
    // selections from before the first session.
    Caps second(portable_after(g, [](ModPackageManager &c) {
        std::string e;
        c.set_feature_enabled("alpha", "hud", false, &e);
    }));
    // The second fingerprint is built on top of the selections adopted from the first offer, so
    // switching off hud is the only edit it needs.
    second.offer("alpha", "1.0.0", "speed=mode~fast+level~3");
    ASSERT_TRUE(mod_runtime_commit_for_netplay_offer(g.bin, second.get(), &error)) << error;
    EXPECT_FALSE(g.manager().feature_enabled("alpha", "hud"));
    // No session ended between the two offers. Had the second one replaced the held copy, this
    // call would bring back the first session's selections instead of the player's.
    mod_runtime_end_netplay();
    EXPECT_EQ(selections_text(g.manager()), offline);
    EXPECT_FALSE(mod_runtime_offline_selections_held());
    EXPECT_TRUE(mod_runtime_session_plan_fp().empty());
    EXPECT_TRUE(mod_runtime_fingerprint().empty());
}

// A new start-up forgets the offline selections a session held: ending a
// netplay session afterwards keeps the new start-up's selections.
TEST(ModNetplay, InitializeDropsTheHeldOfflineSelections)
{
    NetGame g;
    const std::string offline = selections_text(g.manager());
    const std::string fp = portable_after(g, [](ModPackageManager &c) {
        std::string e;
        c.select_version("alpha", "1.0.0", &e);
        c.set_feature_enabled("alpha", "hud", true, &e);
        c.set_feature_enabled("alpha", "extra", false, &e);
        c.set_feature_enabled("beta", "main", false, &e);
    });
    Caps caps(fp);
    caps.offer("alpha", "1.0.0", "hud");
    std::string error;
    ASSERT_TRUE(mod_runtime_commit_for_netplay_offer(g.bin, caps.get(), &error)) << error;
    ASSERT_TRUE(mod_runtime_offline_selections_held());
    // A recognisable value, so that the empty fingerprint after the start-up shows that
    // initialising cleared it.
    mod_runtime_set_session_plan_fp("session");
    // The player's own choice, saved before the next start-up.
    ASSERT_TRUE(g.manager().set_feature_enabled("alpha", "speed", true, &error)) << error;
    ASSERT_TRUE(g.manager().save_state(&error)) << error;

    ASSERT_TRUE(mod_runtime_initialize(g.mods, "GAME", 0x80010000, fs::path(), &error)) << error;
    EXPECT_FALSE(mod_runtime_offline_selections_held());
    EXPECT_TRUE(mod_runtime_session_plan_fp().empty());
    const std::string fresh = selections_text(g.manager());
    // Guards the last check: if both texts were equal, it could not tell whether ending the
    // session had restored the old selections.
    ASSERT_NE(fresh, offline);
    mod_runtime_end_netplay();
    EXPECT_EQ(selections_text(g.manager()), fresh);
}

TEST(ModNetplay, RefusedOffersRestoreTheManagerExactly)
{
    NetGame g;
    std::string m;
    // Level 2 is not the default of 1, so a refusal that reset the manager to its defaults instead
    // of restoring it would be noticed.
    ASSERT_TRUE(g.manager().set_feature_option("alpha", "speed", "level", "2", &m));
    const std::string before = selections_text(g.manager());
    // The right length for a fingerprint, but one that no plan in these tests resolves to.
    const std::string fp(64, 'a');
    mod_runtime_set_session_plan_fp("previous");
    // The cases fail at different depths. "speed=mode" has no "~" and "speed=~fast" has no key. In
    // "speed,warp" the first feature is valid, so whatever was already applied must be undone.
    // ",speed" begins with an empty name, which is why its message ends in a space.
    struct Case {
        const char *package, *version, *features, *error;
    } cases[] = {
        {"alpha", "1.0.0", "speed=mode", "alpha/speed: malformed option in netplay mod plan"},
        {"alpha", "1.0.0", "speed=~fast", "alpha/speed: malformed option in netplay mod plan"},
        {"alpha", "1.0.0", "speed=mode~warp", "invalid feature option value"},
        {"alpha", "1.0.0", "speed=pace~1", "unknown feature option"},
        {"alpha", "1.0.0", "speed,warp", "alpha: unknown netplay feature warp"},
        {"alpha", "1.0.0", ",speed", "alpha: unknown netplay feature "},
        {"alpha", "7.0.0", "speed", "package version is not installed"},
        {"nobody", "", "", "nobody is not installed"},
    };
    for (const Case &c : cases) {
        Caps caps(fp);
        caps.offer(c.package, c.version, c.features);
        std::string error;
        EXPECT_FALSE(mod_runtime_commit_for_netplay_offer(g.bin, caps.get(), &error)) << c.features;
        EXPECT_EQ(error, c.error) << c.features;
        EXPECT_EQ(selections_text(g.manager()), before) << c.features;
        EXPECT_EQ(mod_runtime_session_plan_fp(), "previous") << c.features;
        EXPECT_FALSE(mod_runtime_offline_selections_held());
    }
    // A plan that resolves differently here fails the session check.
    {
        Caps caps(fp);
        caps.offer("alpha", "1.0.0", "speed");
        std::string error;
        EXPECT_FALSE(mod_runtime_commit_for_netplay_offer(g.bin, caps.get(), &error));
        // rfind with position 0 tests for a prefix. The host's first 16 digits are known, while
        // the digits after "here" depend on the plan resolved on this machine and are left open.
        EXPECT_EQ(error.rfind("this machine resolves the session's mods differently from the host (host aaaaaaaaaaaaaaaa"
                              ", here ",
                              0),
                  0u)
            << error;
        EXPECT_EQ(selections_text(g.manager()), before);
    }
    // No fingerprint: refused before anything changes.
    {
        Caps caps("");
        caps.offer("alpha", "1.0.0", "speed");
        std::string error;
        EXPECT_FALSE(mod_runtime_commit_for_netplay_offer(g.bin, caps.get(), &error));
        EXPECT_EQ(error, "Netplay mod plan is missing its fingerprint.");
        EXPECT_EQ(mod_runtime_session_plan_fp(), "previous");
    }
    // The host runs no mods: a vanilla session with no session fingerprint.
    {
        // Without any offer the fingerprint is not compared: the commit succeeds, clears
        // "previous" and leaves the selections as they were.
        Caps caps(fp);
        std::string error = "stale";
        EXPECT_TRUE(mod_runtime_commit_for_netplay_offer(g.bin, caps.get(), &error));
        EXPECT_EQ(error, "");
        EXPECT_TRUE(mod_runtime_session_plan_fp().empty());
        EXPECT_EQ(selections_text(g.manager()), before);
    }
}

TEST(ModNetplay, LobbyTextsAreReadInsideTheirFields)
{
    NetGame g;
    // Every text field full to its last byte, no terminator anywhere, and an
    // offer count far beyond the array: only the 16 offers are read.
    Caps caps("");
    // memset fills the whole field, so a read that relies on a terminator would run on into the
    // neighbouring data. A fingerprint full of "f" also counts as present, which lets the call go
    // on to the offers.
    std::memset(caps.caps->fingerprint, 'f', sizeof caps.caps->fingerprint);
    for (PsxLobbyModOffer &o : caps.caps->offers) {
        std::memset(o.package_id, 'p', sizeof o.package_id);
        std::memset(o.version, 'v', sizeof o.version);
        std::memset(o.features, 'x', sizeof o.features);
    }
    caps.caps->offer_count = 1000;
    std::string error;
    EXPECT_FALSE(mod_runtime_commit_for_netplay_offer(g.bin, caps.get(), &error));
    // An offer that names a version is refused by the version lookup, even when the package itself
    // is unknown. The "is not installed" text with the package name appears for "nobody" above,
    // whose version is empty.
    EXPECT_EQ(error, "package version is not installed");
    EXPECT_EQ(mod_runtime_session_plan_fp(), "");
}

TEST(ModNetplay, DirectSessionAndTheSessionCheck)
{
    NetGame g;
    std::string m, error;
    ASSERT_TRUE(g.manager().set_feature_enabled("alpha", "speed", true, &m));
    // There is no lobby record here. The machine's own selections become the session plan, so the
    // session fingerprint equals its portable one and the check passes at once.
    ASSERT_TRUE(mod_runtime_commit_for_direct_netplay(g.bin, &error)) << error;
    const std::string portable = mod_runtime_plan_fingerprint_portable();
    ASSERT_EQ(portable.size(), 64u);
    EXPECT_EQ(mod_runtime_session_plan_fp(), portable);
    EXPECT_TRUE(mod_runtime_offline_selections_held());
    EXPECT_TRUE(mod_runtime_verify_session_plan_fp(&error));

    // 16 distinct digits and 48 zeros make 64 characters. The message must show only the first 16
    // of each side, so none of the padding may appear in it.
    const std::string host = "0123456789abcdef" + std::string(48, '0');
    mod_runtime_set_session_plan_fp(host);
    EXPECT_FALSE(mod_runtime_verify_session_plan_fp(&error));
    EXPECT_EQ(error, "this machine resolves the session's mods differently from the host (host 0123456789abcdef, "
                     "here " + portable.substr(0, 16) + ")");
    mod_runtime_end_netplay();
    EXPECT_TRUE(mod_runtime_session_plan_fp().empty());
    // The session ran on the player's own selections, so speed is still on once they are put back.
    EXPECT_TRUE(g.manager().feature_enabled("alpha", "speed"));
}
