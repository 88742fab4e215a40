// The title netplay profile and its plan: registration rules, aspect modes,
// the options identity, the content identity and session id against
// Python, the settings fingerprint (independent of option order), host
// offers and the title plan commit.
#include <cstring>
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

// The two 32-bit halves differ, so a test can tell which half the 32-bit digest query returns.
uint64_t title_digest() { return 0x1122334455667788ull; }
void title_plugin() {}

// Value initialisation leaves every other field null or zero, which makes this the smallest
// profile the tests register. The strings are literals, so copies of the profile can share the
// pointers.
PSXModNetplayProfile base_profile()
{
    PSXModNetplayProfile p{};
    p.simulation_plugin = "title.sim";
    p.version = "title-1";
    return p;
}

// Runs the script from a temporary folder and returns what it printed, without the trailing line
// feeds. The arguments go into the command line as they are, so callers quote any that contain
// spaces.
std::string python(const std::string &script, const std::string &args)
{
    TempDir dir;
    write_text(dir / "s.py", script);
    std::string out;
    run(std::string(KV_PYTHON) + " " + quoted(dir / "s.py") + " " + args, &out);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// Python's SHA-256 of the content identity bytes: texts given as arguments
// ("-" for a null text), the six flag bytes as numbers.
std::string python_content_identity(const std::vector<std::string> &texts, const std::vector<int> &flags)
{
    // The quotes keep an empty text as an argument of its own, so the positions the script reads
    // don't shift.
    std::string args;
    for (const std::string &t : texts)
        args += " '" + t + "'";
    // The flags become one comma-separated argument ahead of the texts: {6, 1, 1, 0, 1, 0} is
    // passed as "6,1,1,0,1,0".
    std::string f;
    for (int v : flags)
        f += (f.empty() ? "" : ",") + std::to_string(v);
    // Every text ends in a zero byte, but the six flag bytes go in raw between the third and
    // fourth text with no terminator. With just four texts the loop adds nothing, which is the
    // form for a profile without settings.
    return python("import hashlib,sys\n"
                  "a=sys.argv[1:]\n"
                  "flags=bytes(int(x) for x in a[0].split(','))\n"
                  "t=[b'' if x=='-' else x.encode() for x in a[1:]]\n"
                  "d=b'korvantel-netplay-content-v001\\0'+t[0]+b'\\0'+t[1]+b'\\0'+t[2]+b'\\0'+flags+t[3]+b'\\0'\n"
                  "for x in t[4:]: d+=x+b'\\0'\n"
                  "print(hashlib.sha256(d).hexdigest())\n",
                  f + args);
}

// The registered profile and the lobby source are process-wide. Resetting on both sides protects a
// test from what ran before it and leaves nothing registered for the next one.
struct ModNetplayProfile : testing::Test {
    void SetUp() override
    {
        psx_mod_netplay_profile_reset_for_tests();
        mod_runtime_set_lobby_caps_source(nullptr);
    }
    void TearDown() override
    {
        psx_mod_netplay_profile_reset_for_tests();
        mod_runtime_set_lobby_caps_source(nullptr);
    }
};

// A mods root with the settings package (options declared in the given
// order) for the title profile tests.
struct TitleGame {
    // Must stay the first member: the two paths below are built from it, in declaration order.
    TempDir dir;
    fs::path mods = dir / "mods";
    fs::path bin = dir / "disc.bin";

    explicit TitleGame(bool reversed = false)
    {
        // The constructor uses EXPECT because the ASSERT macros return from the function, which a
        // constructor does not allow.
        EXPECT_TRUE(make_disc(bin, {{"README.TXT", "korvantel"}}));
        // Registers the plug-ins the profiles name, so a commit can find them. "title.absent",
        // used by one test, is deliberately not among them.
        psx_mod_register_vblank_plugin("title.sim", title_plugin);
        psx_mod_register_vblank_plugin("title.render", title_plugin);
        const std::string a = "[[option]]\nfeature = \"rules\"\nid = \"laps\"\nlabel = \"Laps\"\ntype = \"integer\"\n"
                              "min = 1\nmax = 9\ndefault = 3\n";
        const std::string b = "[[option]]\nfeature = \"rules\"\nid = \"hd\"\nlabel = \"HD\"\ntype = \"boolean\"\n";
        const std::string c = "[[option]]\nfeature = \"rules\"\nid = \"cup\"\nlabel = \"Cup\"\ntype = \"choice\"\n"
                              "default = \"gold\"\nchoice = [{ value = \"gold\", label = \"Gold\" }, "
                              "{ value = \"iron\", label = \"Iron\" }]\n";
        // The same three options are written as laps, hd, cup or as cup, hd, laps. Nothing else
        // differs between the two packages, so a differing fingerprint could come only from the
        // declaration order.
        write_package(mods, "title.settings", "1.0.0",
                      "[[target]]\ngame_id = \"GAME\"\n"
                      "[[feature]]\nid = \"rules\"\nname = \"Rules\"\n"
                      "[[feature]]\nid = \"other\"\nname = \"Other\"\n" +
                          (reversed ? c + b + a : a + b + c));
        std::string error;
        EXPECT_TRUE(mod_runtime_initialize(mods, "GAME", 0x80010000, fs::path(), &error)) << error;
    }
    // The manager belongs to the shared runtime state, not to this object, so it serves whichever
    // TitleGame was initialised last.
    ModPackageManager &manager() { return RuntimeMods::state().manager; }
};

// Package and feature are set together because registration refuses either one alone.
PSXModNetplayProfile settings_profile()
{
    PSXModNetplayProfile p = base_profile();
    p.settings_package = "title.settings";
    p.settings_feature = "rules";
    return p;
}

// Builds lobby caps that carry exactly one offer. snprintf keeps each fixed-size field terminated,
// and tests may change caps afterwards to make the offer invalid.
struct Offer {
    PsxLobbyMatchCaps caps{};
    Offer(const std::string &fp, const char *package, const char *version, const char *features)
    {
        caps.present = 1;
        caps.offer_count = 1;
        std::snprintf(caps.fingerprint, sizeof caps.fingerprint, "%s", fp.c_str());
        std::snprintf(caps.offers[0].package_id, sizeof caps.offers[0].package_id, "%s", package);
        std::snprintf(caps.offers[0].version, sizeof caps.offers[0].version, "%s", version);
        std::snprintf(caps.offers[0].features, sizeof caps.offers[0].features, "%s", features);
    }
};

// Python's settings fingerprint of the identity lines (each given as an
// argument, a line feed after each).
std::string python_settings_fp(const std::string &lines)
{
    // The line is passed unquoted, so each word becomes one argument and one hashed line:
    // "title.settings 1.0.0 rules cup=gold" hashes four lines. Option values used here therefore
    // must not contain spaces.
    return python("import hashlib,sys\n"
                  "body=''.join(x+'\\n' for x in sys.argv[1:]).encode()\n"
                  "print(hashlib.sha256(b'korvantel-settings-v001\\n'+body).hexdigest())\n",
                  lines);
}

} // namespace

TEST_F(ModNetplayProfile, RegistrationRules)
{
    // The two lengths on either side of the limit. The strings live outside the loop because the
    // profile stores only a pointer to their characters.
    const std::string v63(63, 'v'), v64(64, 'v');
    struct Case {
        const char *what;
        std::function<void(PSXModNetplayProfile &)> edit;
        // Serves two checks: the expected return value, and whether the profile is then the
        // registered one.
        int accepted;
    } cases[] = {
        {"base", [](PSXModNetplayProfile &) {}, 1},
        {"63-character version", [&](PSXModNetplayProfile &p) { p.version = v63.c_str(); }, 1},
        {"64-character version", [&](PSXModNetplayProfile &p) { p.version = v64.c_str(); }, 0},
        {"empty version", [](PSXModNetplayProfile &p) { p.version = ""; }, 0},
        {"no simulation plug-in", [](PSXModNetplayProfile &p) { p.simulation_plugin = nullptr; }, 0},
        {"empty simulation plug-in", [](PSXModNetplayProfile &p) { p.simulation_plugin = ""; }, 0},
        {"aspect mask 8", [](PSXModNetplayProfile &p) { p.aspect_mask = 8; }, 0},
        {"empty renderer", [](PSXModNetplayProfile &p) { p.renderer_plugin = ""; }, 0},
        {"package without feature", [](PSXModNetplayProfile &p) { p.settings_package = "s"; }, 0},
        {"feature without package", [](PSXModNetplayProfile &p) { p.settings_feature = "f"; }, 0},
        {"settings", [](PSXModNetplayProfile &p) { p.settings_package = "s", p.settings_feature = "f"; }, 1},
        {"renderer option without renderer",
         [](PSXModNetplayProfile &p) {
             // Every other requirement of a renderer option is met here, so the refusal comes from
             // the missing renderer alone.
             p.settings_package = "s", p.settings_feature = "f", p.renderer_option = "hd",
             p.renderer_option_value = "true";
         },
         0},
        {"renderer option",
         [](PSXModNetplayProfile &p) {
             p.settings_package = "s", p.settings_feature = "f", p.renderer_option = "hd",
             p.renderer_option_value = "true", p.renderer_plugin = "r";
         },
         1},
        {"option without value",
         [](PSXModNetplayProfile &p) {
             p.settings_package = "s", p.settings_feature = "f", p.renderer_option = "hd", p.renderer_plugin = "r";
         },
         0},
    };
    for (const Case &c : cases) {
        // A different profile is refused while one is registered, so each case has to start from
        // none.
        psx_mod_netplay_profile_reset_for_tests();
        PSXModNetplayProfile p = base_profile();
        c.edit(p);
        EXPECT_EQ(psx_mod_register_netplay_profile(&p), c.accepted) << c.what;
        // Compares addresses: the registry hands back the caller's own object, not a copy. That is
        // why the loop resets before p goes out of scope.
        EXPECT_EQ(psx_mod_netplay_profile(), c.accepted ? &p : nullptr) << c.what;
        psx_mod_netplay_profile_reset_for_tests();
    }
    EXPECT_EQ(psx_mod_register_netplay_profile(nullptr), 0);
    // Static because the registry still points at the object when the test body returns; TearDown
    // resets it only after that. Both profiles have equal contents.
    static PSXModNetplayProfile first = base_profile(), second = base_profile();
    EXPECT_EQ(psx_mod_register_netplay_profile(&first), 1);
    // Registering the same object again is accepted, while an equal profile at another address is
    // refused and the first stays in place.
    EXPECT_EQ(psx_mod_register_netplay_profile(&first), 1);
    EXPECT_EQ(psx_mod_register_netplay_profile(&second), 0);
    EXPECT_EQ(psx_mod_netplay_profile(), &first);
    // The fallback text is not used while a profile supplies a version.
    EXPECT_STREQ(psx_mod_netplay_version("fallback"), "title-1");
}

TEST_F(ModNetplayProfile, AspectModes)
{
    // The starting mode is the lowest bit set in the mask: 6 is binary 110, so it starts at mode
    // 1, and 4 starts at mode 2. An empty mask starts at 0.
    const struct {
        uint32_t mask;
        int start;
    } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 0}, {4, 2}, {5, 0}, {6, 1}, {7, 0}};
    for (const auto &c : cases) {
        psx_mod_netplay_profile_reset_for_tests();
        PSXModNetplayProfile p = base_profile();
        p.aspect_mask = c.mask;
        ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
        EXPECT_EQ(psx_mod_netplay_aspect(), c.start) << c.mask;
        // Modes run from 0 to 2, so 3 is refused even with mask 7.
        EXPECT_EQ(psx_mod_netplay_set_aspect(3), 0);
        for (uint32_t mode = 0; mode < 3; ++mode) {
            const int before = psx_mod_netplay_aspect();
            // Mask 5 accepts modes 0 and 2 and refuses 1, which leaves the mode at 0. With mask 0
            // even mode 0 is refused, although the query reports 0.
            const int allowed = (c.mask >> mode) & 1;
            EXPECT_EQ(psx_mod_netplay_set_aspect(mode), allowed) << c.mask << " mode " << mode;
            EXPECT_EQ(psx_mod_netplay_aspect(), allowed ? (int)mode : before);
        }
        psx_mod_netplay_profile_reset_for_tests();
    }
    EXPECT_EQ(psx_mod_netplay_set_aspect(0), 0);  // no profile
}

TEST_F(ModNetplayProfile, OptionsIdentity)
{
    // 16 and 48 characters make the 64 hex digits of a SHA-256, with upper-case letters to show
    // that the stored form is lower case.
    const std::string upper = "ABCDEF0123456789" + std::string(48, 'A');
    EXPECT_EQ(psx_mod_netplay_set_options_identity(upper.c_str()), 0);  // no profile
    // Clearing with an empty text succeeds even where setting an identity is refused.
    EXPECT_EQ(psx_mod_netplay_set_options_identity(""), 1);
    static PSXModNetplayProfile plain = base_profile();
    ASSERT_EQ(psx_mod_register_netplay_profile(&plain), 1);
    EXPECT_EQ(psx_mod_netplay_set_options_identity(upper.c_str()), 0);  // no settings package
    psx_mod_netplay_profile_reset_for_tests();
    static PSXModNetplayProfile p = settings_profile();
    ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
    // Null is refused and does not count as the empty text that clears the identity.
    EXPECT_EQ(psx_mod_netplay_set_options_identity(nullptr), 0);
    ASSERT_EQ(psx_mod_netplay_set_options_identity(upper.c_str()), 1);
    std::string lower = upper;
    // The cast matters because tolower is undefined for negative char values.
    for (char &c : lower)
        c = (char)std::tolower((unsigned char)c);
    EXPECT_EQ(psx_mod_netplay_options_identity(), lower);
    // One digit short, one too long, and the right length with a character that isn't hex. Each
    // refusal must leave the identity stored before it.
    for (const std::string &bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g"}) {
        EXPECT_EQ(psx_mod_netplay_set_options_identity(bad.c_str()), 0) << bad;
        EXPECT_EQ(psx_mod_netplay_options_identity(), lower);
    }
    EXPECT_EQ(psx_mod_netplay_set_options_identity(""), 1);
    EXPECT_STREQ(psx_mod_netplay_options_identity(), "");
}

TEST_F(ModNetplayProfile, ContentIdentityAgainstPython)
{
    // Room for 64 hex digits and the terminator.
    char out[65];
    const std::string upper = std::string(32, 'A') + std::string(32, '7');
    std::string lower = upper;
    for (char &c : lower)
        c = (char)std::tolower((unsigned char)c);
    // Without a profile: the normalised identity itself.
    ASSERT_EQ(psx_mod_netplay_content_identity(upper.c_str(), out), 1);
    EXPECT_EQ(std::string(out), lower);
    ASSERT_EQ(psx_mod_netplay_content_identity("", out), 1);
    EXPECT_STREQ(out, "");
    ASSERT_EQ(psx_mod_netplay_content_identity(nullptr, out), 1);
    EXPECT_STREQ(out, "");
    // A malformed identity and a missing output buffer are both refused, while an empty or null
    // identity is valid and gives an empty result.
    EXPECT_EQ(psx_mod_netplay_content_identity("abc", out), 0);
    EXPECT_EQ(psx_mod_netplay_content_identity("", nullptr), 0);

    static PSXModNetplayProfile p = settings_profile();
    // Mask 6 starts at aspect mode 1, so the first two flag bytes expected below are 6 and 1.
    p.aspect_mask = 6;
    p.rollback = 1;
    p.fast_boot = 1;
    p.renderer_plugin = "title.render";
    p.renderer_option = "hd";
    p.renderer_option_value = "true";
    ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
    // The options identity is hashed as well as the content identity. Both hold the same digits
    // here, so "lower" appears twice among the expected texts, first and seventh.
    ASSERT_EQ(psx_mod_netplay_set_options_identity(upper.c_str()), 1);
    ASSERT_EQ(psx_mod_netplay_content_identity(upper.c_str(), out), 1);
    EXPECT_EQ(std::string(out),
              python_content_identity({lower, "title.sim", "title-1", "title.render", "title.settings", "rules", lower,
                                       "title.render", "hd", "true"},
                                      {6, 1, 1, 0, 1, 0}));
    const std::string with_fast_boot = out;
    // Changing the mode turns the second flag byte from 1 to 2, and the empty content identity
    // empties the first text. The options identity set earlier still counts.
    ASSERT_EQ(psx_mod_netplay_set_aspect(2), 1);
    ASSERT_EQ(psx_mod_netplay_content_identity("", out), 1);
    EXPECT_EQ(std::string(out), python_content_identity({"", "title.sim", "title-1", "title.render", "title.settings",
                                                         "rules", lower, "title.render", "hd", "true"},
                                                        {6, 2, 1, 0, 1, 0}));
    // Two profiles that differ only in fast_boot differ.
    psx_mod_netplay_profile_reset_for_tests();
    // Copied after p was filled in above. Registering it starts again at mode 1, and the options
    // identity is set again, so fast_boot is the one input that differs from the first hash.
    static PSXModNetplayProfile q = p;
    q.fast_boot = 0;
    ASSERT_EQ(psx_mod_register_netplay_profile(&q), 1);
    ASSERT_EQ(psx_mod_netplay_set_options_identity(upper.c_str()), 1);
    ASSERT_EQ(psx_mod_netplay_content_identity(upper.c_str(), out), 1);
    EXPECT_NE(std::string(out), with_fast_boot);
    // Without settings and with aspect mode 0 the renderer is left out and
    // the six settings texts are not hashed.
    psx_mod_netplay_profile_reset_for_tests();
    static PSXModNetplayProfile r = base_profile();
    r.renderer_plugin = "title.render";
    // Shows up as the last of the six flag bytes.
    r.requires_texture_banks = 1;
    ASSERT_EQ(psx_mod_register_netplay_profile(&r), 1);
    ASSERT_EQ(psx_mod_netplay_content_identity("", out), 1);
    EXPECT_EQ(std::string(out), python_content_identity({"", "title.sim", "title-1", ""}, {0, 0, 0, 0, 0, 1}));
}

TEST_F(ModNetplayProfile, SessionIdAgainstPython)
{
    // Without a profile the id passes through unchanged.
    EXPECT_EQ(psx_mod_netplay_session_id(0x12345678u), 0x12345678u);
    // 32-bit FNV-1a over the version text, then over the aspect mode unless "-" is given, and
    // finally an XOR with the caller's id. The masks cut Python's unbounded integers back to 32
    // bits.
    const char *script = "import sys\n"
                         "h=0x811C9DC5\n"
                         "for b in sys.argv[1].encode(): h=((h^b)*16777619)&0xFFFFFFFF\n"
                         "if sys.argv[2]!='-': h=((h^int(sys.argv[2]))*16777619)&0xFFFFFFFF\n"
                         "print(h^int(sys.argv[3]))\n";
    static PSXModNetplayProfile p = base_profile();
    p.version = "kv-netplay 1.4";
    ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
    // The aspect mask is 0 here, so no mode goes into the hash and the script gets "-".
    EXPECT_EQ(std::to_string(psx_mod_netplay_session_id(7)), python(script, "'kv-netplay 1.4' - 7"));
    psx_mod_netplay_profile_reset_for_tests();
    static PSXModNetplayProfile q = p;
    // Mask 4 starts at mode 2, the value the script mixes in after the version.
    q.aspect_mask = 4;
    ASSERT_EQ(psx_mod_register_netplay_profile(&q), 1);
    EXPECT_EQ(std::to_string(psx_mod_netplay_session_id(0xFFFF0000u)),
              python(script, "'kv-netplay 1.4' 2 " + std::to_string(0xFFFF0000u)));
}

TEST_F(ModNetplayProfile, QueriesWithAndWithoutProfile)
{
    // Without a profile the queries restrict nothing: rollback, savestates and all three backends
    // are allowed, and there is no digest.
    EXPECT_EQ(psx_mod_netplay_rollback_supported(), 1);
    EXPECT_EQ(psx_mod_netplay_savestates_supported(), 1);
    EXPECT_EQ(psx_mod_netplay_has_state_digest(), 0);
    EXPECT_EQ(psx_mod_netplay_state_digest(), 0u);
    EXPECT_EQ(psx_mod_netplay_requires_texture_banks(), 0);
    for (int backend = 0; backend < 3; ++backend)
        EXPECT_EQ(psx_mod_netplay_renderer_allowed(backend), 1);
    psx_mod_netplay_set_active(1);
    EXPECT_EQ(psx_mod_netplay_is_active(), 0);  // nothing to activate

    static PSXModNetplayProfile p = base_profile();
    p.state_digest = title_digest;
    p.requires_texture_banks = 1;
    ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
    // Rollback support follows the profile from registration on, while the savestate and digest
    // answers change only once netplay is active.
    EXPECT_EQ(psx_mod_netplay_rollback_supported(), 0);
    EXPECT_EQ(psx_mod_netplay_savestates_supported(), 1);  // not active yet
    EXPECT_EQ(psx_mod_netplay_has_state_digest(), 0);
    psx_mod_netplay_set_active(1);
    EXPECT_EQ(psx_mod_netplay_savestates_supported(), 0);
    EXPECT_EQ(psx_mod_netplay_has_state_digest(), 1);
    // The low 32 bits of the 64-bit value that title_digest returns.
    EXPECT_EQ(psx_mod_netplay_state_digest(), 0x55667788u);
    EXPECT_EQ(psx_mod_netplay_requires_texture_banks(), 1);
    EXPECT_EQ(psx_mod_netplay_renderer_allowed(0), 0);
    EXPECT_EQ(psx_mod_netplay_renderer_allowed(1), 1);
    EXPECT_EQ(psx_mod_netplay_renderer_allowed(2), 0);
}

TEST_F(ModNetplayProfile, TitleCommitWithoutSettings)
{
    TitleGame g;
    // Filled beforehand to show that a successful commit empties the error text.
    std::string error = "stale";
    // No profile: only the clear.
    EXPECT_TRUE(mod_runtime_commit_netplay(g.bin, &error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(psx_mod_netplay_is_active(), 0);

    static PSXModNetplayProfile p = base_profile();
    // Mask 3 starts at mode 0, which needs no renderer, so the first commit succeeds although
    // "title.absent" is not registered.
    p.aspect_mask = 3;
    p.renderer_plugin = "title.absent";
    ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(mod_runtime_commit_netplay(g.bin, &error)) << error;
    EXPECT_NE(testing::internal::GetCapturedStdout().find("korvantel: title netplay profile title-1 (title.sim)\n"),
              std::string::npos);
    const ModResolution &plan = RuntimeMods::state().committed_plan;
    EXPECT_TRUE(plan.ok);
    // Without settings and in mode 0 the plan's fingerprint is the profile's version text, not a
    // hash.
    EXPECT_EQ(plan.fingerprint, "title-1");
    ASSERT_EQ(plan.plugins.size(), 1u);
    EXPECT_EQ(plan.plugins[0].id, "title.sim");
    // An empty package marks a plug-in that comes from the profile and not from a mod package.
    EXPECT_EQ(plan.plugins[0].package, "");
    EXPECT_EQ(psx_mod_netplay_is_active(), 1);
    EXPECT_STREQ(psx_mod_netplay_options_identity(), "");
    EXPECT_TRUE(mod_runtime_session_plan_fp().empty());
    EXPECT_FALSE(mod_runtime_netplay_view_active());

    // Aspect mode 1 needs the renderer plug-in, which is not registered.
    ASSERT_EQ(psx_mod_netplay_set_aspect(1), 1);
    EXPECT_FALSE(mod_runtime_commit_netplay(g.bin, &error));
    EXPECT_EQ(error, "Title netplay renderer plugin is not registered");
    // A failed commit does not fall back to the earlier plan: netplay is switched off and the
    // plug-in list is emptied.
    EXPECT_EQ(psx_mod_netplay_is_active(), 0);
    EXPECT_TRUE(RuntimeMods::state().committed_plan.plugins.empty());

    // A package plan offered to a profile without settings is refused.
    ASSERT_EQ(psx_mod_netplay_set_aspect(0), 1);
    Offer offer(std::string(64, 'a'), "alpha", "1.0.0", "speed");
    EXPECT_FALSE(mod_runtime_commit_netplay_offer(g.bin, &offer.caps, &error));
    EXPECT_EQ(error, "Title netplay profile does not accept package mod plans");
    // Every netplay commit hands over to the title plan.
    EXPECT_TRUE(mod_runtime_commit_for_direct_netplay(g.bin, &error)) << error;
    EXPECT_EQ(RuntimeMods::state().committed_plan.fingerprint, "title-1");
    EXPECT_TRUE(mod_runtime_commit_netplay_view(g.bin, &error)) << error;
    EXPECT_EQ(psx_mod_netplay_is_active(), 1);
    mod_runtime_end_netplay();
    EXPECT_EQ(psx_mod_netplay_is_active(), 0);
}

TEST_F(ModNetplayProfile, SettingsFingerprintAndHostOffers)
{
    // Declared outside the blocks because the fingerprints of two separate games are compared
    // after both are gone.
    std::string fp_forward, fp_reversed;
    {
        TitleGame g(false);
        std::string m, error;
        ASSERT_TRUE(g.manager().set_feature_option("title.settings", "rules", "laps", "5", &m)) << m;
        ModResolution plan;
        // A null profile is no error: the call succeeds and leaves the fingerprint empty.
        ASSERT_TRUE(prepare_profile_settings(nullptr, nullptr, plan, fp_forward, &error)) << error;
        EXPECT_TRUE(fp_forward.empty());  // no profile, no settings
        // Passed in directly and not registered, since prepare_profile_settings takes the profile
        // as an argument.
        static PSXModNetplayProfile p = settings_profile();
        ASSERT_TRUE(prepare_profile_settings(&p, nullptr, plan, fp_forward, &error)) << error;
        const ModSelection &s = plan.selections.at("title.settings");
        // The plan enables the feature but leaves the package's own flag off, and it carries the
        // user's laps value of 5.
        EXPECT_FALSE(s.enabled);
        EXPECT_EQ(s.version, "1.0.0");
        EXPECT_TRUE(s.features.at("rules").enabled);
        EXPECT_EQ(s.features.at("rules").values.at("laps"), "5");
        EXPECT_FALSE(g.manager().feature_enabled("title.settings", "rules"));  // worked on a copy
    }
    {
        TitleGame g(true);
        std::string m, error;
        ASSERT_TRUE(g.manager().set_feature_option("title.settings", "rules", "laps", "5", &m)) << m;
        ModResolution plan;
        static PSXModNetplayProfile p = settings_profile();
        ASSERT_TRUE(prepare_profile_settings(&p, nullptr, plan, fp_reversed, &error)) << error;
        // Changes one value, from 5 to 4, to show that the fingerprint depends on option values
        // and not just on their names.
        ASSERT_TRUE(g.manager().set_feature_option("title.settings", "rules", "laps", "4", &m)) << m;
        std::string changed;
        ASSERT_TRUE(prepare_profile_settings(&p, nullptr, plan, changed, &error)) << error;
        EXPECT_NE(changed, fp_reversed);
    }
    EXPECT_EQ(fp_forward, fp_reversed);
    // The options are hashed sorted by id, with cup and hd at their defaults and laps at the
    // user's 5. Neither declaration order affects that.
    EXPECT_EQ(fp_forward, python_settings_fp("title.settings 1.0.0 rules cup=gold hd=false laps=5"));

    // Host offers, against a local user who changed every option.
    TitleGame g;
    std::string m, error;
    // These values differ from the defaults of 3 and gold, so a local choice leaking into a host
    // offer would change the fingerprint.
    ASSERT_TRUE(g.manager().set_feature_option("title.settings", "rules", "laps", "8", &m));
    ASSERT_TRUE(g.manager().set_feature_option("title.settings", "rules", "cup", "iron", &m));
    static PSXModNetplayProfile p = settings_profile();
    p.renderer_plugin = "title.render";
    p.renderer_option = "hd";
    p.renderer_option_value = "true";
    // Needed for the calls below that take no profile argument and so work from the registered
    // one.
    ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
    const std::string host_fp = python_settings_fp("title.settings 1.0.0 rules cup=gold hd=true laps=3");
    {
        // The offer names a feature, then an option and its value separated by "~". Only hd is
        // carried; the rest must come from the package, not from the local user.
        Offer offer(host_fp, "title.settings", "1.0.0", "rules=hd~true");
        ModResolution plan;
        std::string fp;
        ASSERT_TRUE(prepare_profile_settings(&p, &offer.caps, plan, fp, &error)) << error;
        EXPECT_EQ(fp, host_fp);  // laps and cup take their defaults
        std::string from_caps;
        ASSERT_TRUE(mod_runtime_netplay_settings_fingerprint(offer.caps, from_caps, &error)) << error;
        EXPECT_EQ(from_caps, host_fp);
    }
    struct Case {
        const char *package, *version, *features;
        int count;
        const char *error;
    } refused[] = {
        {"title.settings", "1.0.0", "rules=hd~true,rules", 1,
         "Title netplay profile accepts only its declared settings feature"},
        {"title.settings", "1.0.0", "other", 1, "Title netplay profile accepts only its declared settings feature"},
        {"title.settings", "2.0.0", "rules", 1, "Title netplay profile accepts only its declared settings package"},
        {"alpha", "1.0.0", "rules", 1, "Title netplay profile accepts only its declared settings package"},
        {"title.settings", "1.0.0", "rules", 2, "Title netplay profile accepts only its declared settings package"},
        {"title.settings", "1.0.0", "rules=laps", 1, "title.settings/rules: malformed option in netplay mod plan"},
    };
    for (const Case &c : refused) {
        Offer offer(host_fp, c.package, c.version, c.features);
        // One case claims two offers although only the first slot is filled; the count alone gets
        // it refused.
        offer.caps.offer_count = c.count;
        ModResolution plan;
        std::string fp;
        EXPECT_FALSE(prepare_profile_settings(&p, &offer.caps, plan, fp, &error)) << c.features;
        EXPECT_EQ(error, c.error) << c.features;
    }
    PsxLobbyMatchCaps none{};
    std::string fp;
    EXPECT_FALSE(mod_runtime_netplay_settings_fingerprint(none, fp, &error));
    EXPECT_EQ(error, "Title netplay settings offer is missing");

    // The commit: a host offer whose fingerprint differs is refused; the
    // matching one installs the plan with the renderer (hd is true).
    Offer wrong(std::string(64, 'b'), "title.settings", "1.0.0", "rules=hd~true");
    EXPECT_FALSE(mod_runtime_commit_netplay_offer(g.bin, &wrong.caps, &error));
    EXPECT_EQ(error, "Title netplay settings fingerprint does not match the host offer");
    Offer right(host_fp, "title.settings", "1.0.0", "rules=hd~true");
    ASSERT_TRUE(mod_runtime_commit_netplay_offer(g.bin, &right.caps, &error)) << error;
    const ModResolution &plan = RuntimeMods::state().committed_plan;
    // The commit stores the settings fingerprint as the options identity, so the content identity
    // computed next covers the settings. The plan's fingerprint must equal that identity for an
    // empty content text.
    EXPECT_STREQ(psx_mod_netplay_options_identity(), host_fp.c_str());
    char identity[65];
    ASSERT_EQ(psx_mod_netplay_content_identity("", identity), 1);
    EXPECT_EQ(plan.fingerprint, identity);
    ASSERT_EQ(plan.plugins.size(), 2u);
    // With settings in use, the simulation plug-in is listed under the settings package and
    // feature, while the renderer keeps an empty package.
    EXPECT_EQ(plan.plugins[0].package, "title.settings");
    EXPECT_EQ(plan.plugins[0].feature, "rules");
    EXPECT_EQ(plan.plugins[1].id, "title.render");
    EXPECT_EQ(plan.plugins[1].package, "");
    EXPECT_EQ(psx_mod_netplay_is_active(), 1);
    // Without an offer the user's values go in and the renderer is not needed.
    ASSERT_TRUE(mod_runtime_commit_netplay_offer(g.bin, nullptr, &error)) << error;
    EXPECT_EQ(RuntimeMods::state().committed_plan.plugins.size(), 1u);
    EXPECT_STREQ(psx_mod_netplay_options_identity(),
                 python_settings_fp("title.settings 1.0.0 rules cup=iron hd=false laps=8").c_str());
}
