// The command line: options, bare arguments, joined paths, the netplay
// options over the environment, PSX_HEADLESS, and the plug-in audit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/netplay.h"
#include "host/startup_options.h"
#include "tests/support/scoped_temp_cwd.h"

namespace fs = std::filesystem;

namespace {

// The three int fields copy globals that parse() sets back to 0 before returning, so results of
// several scans can be held and compared side by side.
struct Parsed {
    StartupOptions opts;
    PsxNetplayConfig net{};
    int headless = 0, headless_opengl = 0, hidden = 0;
    int status = -1;  // what the scan returned: -1 go on, 0 help, 1 refused
    std::string err;
};

// Runs defaults, the environment and the option scan as main does.
Parsed parse(std::vector<std::string> args)
{
    // The scan takes its first argument from index 1, as with main's argv, so a program name has
    // to stand at index 0.
    args.insert(args.begin(), "korvantel");
    std::vector<char *> argv;
    // The pointers refer to the strings inside args, so args may not grow or be reassigned from
    // here on. The insert above has to come first, because it moves the strings.
    for (std::string &a : args)
        argv.push_back(a.data());
    // The closing null is what main's argv has too. It is not counted: the scan gets args.size()
    // as argc.
    argv.push_back(nullptr);
    // Cleared first, so that a 1 read after the scan was set during this call and is not left over
    // from another test.
    g_headless = g_headless_opengl = g_hidden_window = 0;
    Parsed p;
    // The order gives the precedence: the environment overwrites defaults, and the options scanned
    // below overwrite both.
    psx_netplay_config_defaults(&p.net);
    psx_netplay_apply_env(&p.net);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    p.status = startup_parse_command_line((int)args.size(), argv.data(), p.opts, &p.net);
    (void)testing::internal::GetCapturedStdout();
    p.err = testing::internal::GetCapturedStderr();
    // Copied out before the globals are cleared again. Later code in this process then sees no
    // headless or hidden mode from this scan.
    p.headless = g_headless;
    p.headless_opengl = g_headless_opengl;
    p.hidden = g_hidden_window;
    g_headless = g_headless_opengl = g_hidden_window = 0;
    return p;
}

// Holds an environment variable for one scope. An existing value is overwritten, and the
// destructor removes the variable instead of putting an earlier value back.
struct EnvSet {
    std::string name;
    EnvSet(const char *n, const char *v) : name(n) { setenv(n, v, 1); }
    ~EnvSet() { unsetenv(name.c_str()); }
};

} // namespace

TEST(StartupOptions, BiosSelection)
{
    struct Case {
        std::vector<std::string> args;
        std::string bios;
        bool selected;
        std::string err;
    } cases[] = {
        {{}, "bios/OpenBIOS.BIN", false, ""},
        {{"--bios", "a.bin", "--bios", "b.bin"}, "b.bin", true, ""},
        {{"first.bin", "--bios", "x.bin"}, "x.bin", true, ""},
        {{"one.bin", "two.bin"},
         "one.bin",
         true,
         "korvantel: ignoring unexpected positional argument after BIOS selection: two.bin\n"},
        {{"--bios", "x.bin", "stray"},
         "x.bin",
         true,
         "korvantel: ignoring unexpected positional argument after BIOS selection: stray\n"},
        // The code-generator host's option is left to it.
        {{"--setup-selfcheck"}, "bios/OpenBIOS.BIN", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.opts.bios_path, c.bios);
        EXPECT_EQ(p.opts.bios_selected, c.selected);
        EXPECT_EQ(p.err, c.err);
        // A surplus bare argument is only reported. The scan still answers -1 and the start goes
        // on.
        EXPECT_EQ(p.status, -1);
    }
    // An unknown option, or an option without its value, is refused.
    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{"--frobnicate"}, "korvantel: unknown option --frobnicate (korvantel --help lists the options)\n"},
        {{"--bios"}, "korvantel: --bios takes a BIOS image path; nothing follows it\n"},
        {{"first.bin", "--bios"}, "korvantel: --bios takes a BIOS image path; nothing follows it\n"},
    };
    for (const auto &[args, err] : refused) {
        const Parsed p = parse(args);
        EXPECT_EQ(p.status, 1) << testing::PrintToString(args);
        // The whole text is compared, so nothing else may be printed to stderr when an option is
        // refused.
        EXPECT_EQ(p.err, err);
    }
}

TEST(StartupOptions, ValuesRendererAndLauncherSwitches)
{
    Parsed p = parse({"--game", "g.toml", "--disc", "d.cue", "--memcard-dir", "cards", "--window-title", "My Title",
                      "--debug-port", "4370"});
    // The "?" stands in for an option that was not stored, so a missing value shows as a plain
    // mismatch.
    EXPECT_EQ(p.opts.game_config_path.value_or("?"), "g.toml");
    EXPECT_EQ(p.opts.disc_path.value_or("?"), "d.cue");
    EXPECT_EQ(p.opts.memcard_dir.value_or("?"), (fs::current_path() / "cards").string());  // the caller's folder
    EXPECT_EQ(p.opts.window_title.value_or("?"), "My Title");
    EXPECT_FALSE(p.opts.bios_selected);  // the port number is not a bare argument

    // -2: refused.
    const std::pair<std::vector<std::string>, int> renderers[] = {
        {{}, -1},
        {{"--renderer", "software"}, 0},
        {{"--renderer", "vulkan"}, 2},
        {{"--renderer", "software", "--renderer", "opengl"}, 1},
        {{"--renderer", "opengl", "--renderer", "metal"}, -2},
        {{"--renderer", "OpenGL"}, -2},
        {{"--renderer", "vulkan", "--renderer"}, -2},
    };
    // The last --renderer decides, so software followed by opengl gives 1, and with none given the
    // field stays -1. One bad or missing value refuses the whole line, even after a good one:
    // "vulkan" and then a lone --renderer counts as refused.
    for (const auto &[args, want] : renderers) {
        const Parsed r = parse(args);
        // Status is looked at first, because a refused scan may already have stored an earlier
        // valid renderer.
        EXPECT_EQ(r.status == 1 ? -2 : r.opts.renderer, want) << testing::PrintToString(args);
    }

    // The query takes whatever follows as its value, even text beginning with "--", and asks for
    // the launcher.
    p = parse({"--netplay-query", "--no-launcher"});
    EXPECT_TRUE(p.opts.force_launcher);
    EXPECT_FALSE(p.opts.skip_launcher);  // consumed as the query's value
    // With no value after it, the query does not force the launcher.
    p = parse({"--netplay-query"});
    EXPECT_FALSE(p.opts.force_launcher);
    // The two switches are recorded separately and neither cancels the other, whatever their order
    // on the line.
    p = parse({"--launcher", "--no-launcher"});
    EXPECT_TRUE(p.opts.force_launcher);
    EXPECT_TRUE(p.opts.skip_launcher);

    p = parse({"--headless"});
    EXPECT_EQ(p.headless, 1);
    EXPECT_EQ(p.headless_opengl, 0);
    EXPECT_TRUE(p.opts.skip_launcher);
    // This one option sets both flags, so code that tests g_headless alone also covers the OpenGL
    // variant.
    p = parse({"--headless-opengl"});
    EXPECT_EQ(p.headless, 1);
    EXPECT_EQ(p.headless_opengl, 1);
    // A hidden window is not headless mode, but it skips the launcher just the same.
    p = parse({"--hidden-window"});
    EXPECT_EQ(p.hidden, 1);
    EXPECT_EQ(p.headless, 0);
    EXPECT_TRUE(p.opts.skip_launcher);
}

// Only the first character counts. "0x1" is a nonzero number and still leaves headless off, while
// "yes" turns it on. An empty value counts as off.
TEST(StartupOptions, PsxHeadlessNeedsAValueNotBeginningWithZero)
{
    const std::pair<const char *, int> cases[] = {{"1", 1}, {"yes", 1}, {"0", 0}, {"0x1", 0}, {"", 0}};
    for (const auto &[value, want] : cases) {
        // Has to be set before parse(), which reads the environment, and is removed at the end of
        // each round.
        EnvSet e("PSX_HEADLESS", value);
        const Parsed p = parse({});
        EXPECT_EQ(p.headless, want) << value;
        EXPECT_EQ(p.opts.skip_launcher, want == 1) << value;
    }
}

TEST(StartupOptions, SplitPathsAreJoinedBackWhenTheJoinedPathExists)
{
    // Comes before root is read, since root and the relative paths below depend on the current
    // folder.
    ScopedTempCwd tmp;
    const fs::path root = fs::current_path();
    fs::create_directories(root / "my bios" / "v 2");
    std::ofstream(root / "my bios" / "v 2" / "rom.bin") << "x";
    // Nothing exists under this name by itself. It is the first piece of a path that was split at
    // its spaces.
    const std::string base = (root / "my").string();

    // The pieces "<root>/my", "bios/v" and "2/rom.bin" joined with single spaces give "<root>/my
    // bios/v 2/rom.bin", which exists. The join takes just those pieces, so --disc is still read
    // as an option.
    Parsed p = parse({"--bios", base, "bios/v", "2/rom.bin", "--disc", "game.cue"});
    EXPECT_EQ(p.opts.bios_path, (root / "my bios" / "v 2" / "rom.bin").string());
    EXPECT_EQ(p.opts.disc_path.value_or("?"), "game.cue");
    EXPECT_EQ(p.err, "");

    // The longest existing join wins: the folder alone also exists.
    p = parse({"--disc", base, "bios", "--headless"});
    EXPECT_EQ(p.opts.disc_path.value_or("?"), (root / "my bios").string());
    EXPECT_EQ(p.headless, 1);

    // A value naming nothing is the one argument; the rest stays bare.
    p = parse({"--memcard-dir", "new", "cards"});
    // The folder need not exist to be made absolute. The leftover "cards" is then a bare argument
    // and becomes the BIOS path.
    EXPECT_EQ(p.opts.memcard_dir.value_or("?"), (root / "new").string());
    EXPECT_EQ(p.opts.bios_path, "cards");

    // The join stops before an argument beginning with "--".
    fs::create_directories(root / "a --b");
    // The folder "a --b" exists, so joining would succeed if it were tried. Getting "a" back shows
    // that the leading dashes stop it.
    p = parse({"--game", (root / "a").string(), "--b"});
    EXPECT_EQ(p.opts.game_config_path.value_or("?"), (root / "a").string());
}

TEST(StartupOptions, NetplayOptionsOverTheEnvironment)
{
    Parsed p = parse({});
    EXPECT_EQ(p.net.enabled, 0);
    EXPECT_EQ(p.net.slot_count, 2);
    EXPECT_EQ(p.net.input_player, -1);
    EXPECT_EQ(p.net.input_delay, 2);
    EXPECT_EQ(p.net.session_id, 1u);
    EXPECT_STREQ(p.net.bind, "0.0.0.0:7777");

    // The delay is given both here and as an option, to show that the option wins. The peer is
    // given only here, to show that it survives the scan. Both variables stay set until the test
    // ends, so the later scans start from them too.
    EnvSet delay("PSX_NET_DELAY", "5");
    EnvSet peer("PSX_NET_PEER", "10.0.0.2:7000");
    // 63 characters is the longest bind text accepted. One more, tried below, is refused.
    const std::string bind(63, 'b');
    // 4000000000 lies above the signed 32-bit maximum of 2147483647, so the id has to be read as
    // unsigned. 4294967296, tried below, is 2^32 and one too large.
    p = parse({"--net-delay", "7", "--net-bind", bind, "--net-session-id", "4000000000", "--net-slot", "3"});
    EXPECT_EQ(p.status, -1) << p.err;
    EXPECT_EQ(p.net.enabled, 1);
    EXPECT_EQ(p.net.input_delay, 7);
    EXPECT_STREQ(p.net.peer, "10.0.0.2:7000");
    EXPECT_EQ(std::string(p.net.bind), bind);
    EXPECT_EQ(p.net.session_id, 4000000000u);
    EXPECT_EQ(p.net.local_slot, 3);
    // A value too long, not a number or missing is refused, never cut or
    // read as 0.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"--net-bind", bind + "b"}, {"--net-slot", "x"}, {"--net-session-id", "4294967296"}, {"--net-slot"}}) {
        const Parsed r = parse(args);
        EXPECT_EQ(r.status, 1) << testing::PrintToString(args);
        // rfind with position 0 can match only at the start, so this checks the beginning of the
        // message and leaves its ending open.
        EXPECT_EQ(r.err.rfind("korvantel: " + args[0] + " takes ", 0), 0u) << r.err;
    }

    for (const char *opt : {"--netplay", "--net-input-player", "--net-peer"}) {
        std::vector<std::string> args = {opt};
        // --netplay is a switch without a value. A "1" after it would be a bare argument and be
        // taken for the BIOS path.
        if (std::string(opt) != "--netplay")
            args.push_back("1");
        EXPECT_EQ(parse(args).net.enabled, 1) << opt;
    }
}

TEST(StartupOptions, GameConfigLookup)
{
    ScopedTempCwd tmp;
    const fs::path root = fs::current_path();
    // An empty file is enough, because the lookup goes by the file's existence and not its
    // contents.
    std::ofstream(root / "mine.toml") << "";
    StartupOptions o;
    o.game_config_path = "mine.toml";
    startup_locate_game_config(o, nullptr);
    EXPECT_EQ(o.game_config_path.value_or("?"), (root / "mine.toml").string());
    EXPECT_STREQ(g_active_config_path, o.game_config_path->c_str());

    // A name found nowhere stays as it was typed, so a later message can show the user's own
    // spelling.
    o.game_config_path = "missing-kv27.toml";
    startup_locate_game_config(o, nullptr);
    EXPECT_EQ(o.game_config_path.value_or("?"), "missing-kv27.toml");

    o.game_config_path = "/abs/kv27/game.toml";
    startup_locate_game_config(o, nullptr);
    EXPECT_EQ(o.game_config_path.value_or("?"), "/abs/kv27/game.toml");
    // The global outlives o, so it is cleared before o and its strings go away.
    g_active_config_path = nullptr;
}

// The prefix picks the base, so "010" is octal and gives 8. Unset and empty give the fallback 7,
// but text without digits gives 0 and not the fallback.
TEST(StartupOptions, EnvNumberReadsBaseZero)
{
    unsetenv("KV27_NUMBER");
    EXPECT_EQ(env_number("KV27_NUMBER", 7), 7u);
    const std::pair<const char *, unsigned long> cases[] = {{"", 7}, {"12", 12}, {"0x10", 16}, {"010", 8}, {"abc", 0}};
    for (const auto &[text, want] : cases) {
        EnvSet e("KV27_NUMBER", text);
        EXPECT_EQ(env_number("KV27_NUMBER", 7), want) << text;
    }
}

TEST(StartupOptions, AuditArgumentsAndVerdict)
{
    std::vector<std::string> args = {"korvantel", "x", "--audit-mod-plugins", "a.toml", "b.toml", "--bios", "r.bin"};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    std::vector<std::string> paths;
    ASSERT_TRUE(startup_audit_requested((int)argv.size(), argv.data(), &paths));
    // The list starts after the option and ends at the next one beginning with "--". Neither "x"
    // before it nor "r.bin" after --bios is taken.
    EXPECT_EQ(paths, (std::vector<std::string>{"a.toml", "b.toml"}));
    // With a count of 2 only "korvantel" and "x" are visible. The option at index 2 must not be
    // found, although the array holds it.
    EXPECT_FALSE(startup_audit_requested(2, argv.data(), &paths));

    testing::internal::CaptureStdout();
    // An audit that was given nothing to check counts as failed, so a forgotten folder cannot pass
    // for a good result.
    EXPECT_EQ(startup_run_plugin_audit({}), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "mod plugin audit: 0 manifest(s), 0 declared id(s), 0 registered id(s)\n"
              "  no folder named: give the folders of manifests to audit (korvantel --audit-mod-plugins mods/bundled "
              "mods/installed)\n"
              "mod plugin audit: FAIL\n");
}

TEST(StartupOptions, FieldOfViewScaleText)
{
    // White space may stand on either side, but any other trailing text refuses the value. 8 is
    // accepted while 0 and 9 are not, and "1e999" is refused because it overflows a double.
    const std::pair<const char *, bool> cases[] = {
        {"1.5", true}, {"1.5 ", true}, {"8", true},   {" 2\t\n", true}, {"1.5x", false}, {"0", false},
        {"9", false},  {"-1", false},  {"", false},   {"nan", false},   {"inf", false},  {"1e999", false},
        {"abc", false},
    };
    for (const auto &[text, ok] : cases) {
        // A value outside the accepted range, so any write by a failed parse shows up. Callers can
        // keep their old scale when the parse fails.
        double v = -7.0;
        EXPECT_EQ(startup_parse_fov_scale(text, &v), ok) << '"' << text << '"';
        if (!ok)
            EXPECT_EQ(v, -7.0) << text;
    }
    double v = 0;
    ASSERT_TRUE(startup_parse_fov_scale("1.5 ", &v));
    EXPECT_EQ(v, 1.5);
}
