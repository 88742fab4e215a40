// "state.toml": the exact text, awkward bytes read back by load_state and by
// Python's tomllib, the reader's refusals (what was read before a failure
// stays), a SIGKILLed writer, resource preparation with test preparers and
// their timing records, and tools/mod_plan end to end.
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host/launch_timing.h"
#include "mod_plan_fixture.h"
#include "mod_test_util.h"
#include "mods/mod_registry.h"
#include "mods/mod_toml.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/read_file.h"
#include "tests/support/writer_temps.h"

using namespace KorvantelV4;
using namespace modtest;
namespace fs = std::filesystem;

namespace {

// A file that cannot be read gives a marker text and no failure of its own, so the comparison in
// the calling test fails and shows what was wrong.
std::string file_text(const fs::path &p)
{
    std::vector<uint8_t> bytes;
    if (!read_file(p, bytes, nullptr))
        return "<unreadable>";
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

TEST(ModStateFile, ExactText)
{
    TempDir dir;
    // Neither folder exists yet, so saving has to create the whole path, while loading before that
    // must count the missing file as an empty state.
    ModPackageManager m(dir / "mods" / "deeper");
    std::string error;
    ASSERT_TRUE(m.load_state(&error));  // no file: nothing stored
    ASSERT_TRUE(m.save_state(&error)) << error;
    EXPECT_EQ(file_text(dir / "mods" / "deeper" / "state.toml"), "format_version = 2\n");

    // The writer looks packages up in the catalogue to tell the two styles apart, so they are
    // added before saving: old has no features and keeps its flag and values, new has features and
    // does not.
    add(m, package("old", {}));
    add(m, package("new", {feature("f", true), feature("g")}));
    m.source_bindings["donor"] = "/media/d\xc3\xa9.bin";
    m.selections["old"].enabled = true;
    m.selections["old"].version = "1.0.0";
    m.selections["old"].values["n"] = "3";
    m.selections["new"].enabled = true;       // a feature-style package's flag is not written
    m.selections["new"].values["x"] = "1";
    m.selections["new"].features["f"].values["k"] = "v";  // not set: written as the default
    // enabled_set with enabled left false is an explicit "off", and it is written as enabled =
    // false.
    m.selections["new"].features["g"].enabled_set = true;
    m.selections["new"].features["g"].resources["pack"] = "/p";
    // For an id the catalogue does not know, the package flag is not written, but the feature
    // entry is, with its enabled value. The user's feature choices thus survive while a package is
    // not installed.
    m.selections["gone"].enabled = true;      // not in the catalogue
    m.selections["gone"].features["z"].enabled = true;
    ASSERT_TRUE(m.save_state(&error)) << error;
    EXPECT_FALSE(fs::exists(m.root / "state.toml.tmp"));
    // The text is fixed to the byte: sources, then packages, then features, each sorted by id and
    // parted by an empty line. Feature entries stand in tables of their own and name their
    // package.
    EXPECT_EQ(file_text(m.root / "state.toml"), "format_version = 2\n"
                                                "\n"
                                                "[sources]\n"
                                                "\"donor\" = \"/media/d\xc3\xa9.bin\"\n"
                                                "\n"
                                                "[[package]]\n"
                                                "id = \"gone\"\n"
                                                "\n"
                                                "[[package]]\n"
                                                "id = \"new\"\n"
                                                "\n"
                                                "[[package]]\n"
                                                "id = \"old\"\n"
                                                "version = \"1.0.0\"\n"
                                                "enabled = true\n"
                                                "[package.values]\n"
                                                "\"n\" = \"3\"\n"
                                                "\n"
                                                "[[feature]]\n"
                                                "package_id = \"gone\"\n"
                                                "id = \"z\"\n"
                                                "enabled = true\n"
                                                "\n"
                                                "[[feature]]\n"
                                                "package_id = \"new\"\n"
                                                "id = \"f\"\n"
                                                "enabled = true\n"
                                                "[feature.values]\n"
                                                "\"k\" = \"v\"\n"
                                                "\n"
                                                "[[feature]]\n"
                                                "package_id = \"new\"\n"
                                                "id = \"g\"\n"
                                                "enabled = false\n"
                                                "[feature.resources]\n"
                                                "\"pack\" = \"/p\"\n");

    // Read back: the not-set feature became an explicit choice of its default.
    ModPackageManager back(m.root);
    // back has no packages added, so reading a state does not depend on the catalogue.
    ASSERT_TRUE(back.load_state(&error)) << error;
    // Compared with m, the flags of gone and new and the value x of new are lost, because they
    // were not written. Each feature that was read has set=1.
    EXPECT_EQ(dump(back), "source donor=/media/d\xc3\xa9.bin\n"
                          "package gone enabled=0 version=\n"
                          "  feature z enabled=1 set=1\n"
                          "package new enabled=0 version=\n"
                          "  feature f enabled=1 set=1\n"
                          "    value k=v\n"
                          "  feature g enabled=0 set=1\n"
                          "    resource pack=/p\n"
                          "package old enabled=1 version=1.0.0\n"
                          "  value n=3\n");
}

TEST(ModStateFile, AwkwardBytesReadBack)
{
    EXPECT_EQ(quote_toml("a\nb\rc\"d\\e\tf\x01g\x7fh\xc3\xa9"), "\"a\\nb\\rc\\\"d\\\\e\tf\\u0001g\\u007Fh\xc3\xa9\"");
    TempDir dir;
    ModPackageManager m(dir.path());
    add(m, package("p", {feature("f")}));
    // The NUL is added as a string of length 1, because inside a literal it would end the text
    // there.
    const std::string awkward = std::string("line\nfeed \"quote\" back\\slash\ttab ") + '\x01' + " del" + '\x7f' +
                                " cr\r nul" + std::string(1, '\0') + " end";
    m.selections["p"].features["f"].values["v"] = awkward;
    m.selections["p"].features["f"].resources["r"] = awkward;
    std::string error;
    ASSERT_TRUE(m.save_state(&error)) << error;
    ModPackageManager back(dir.path());
    ASSERT_TRUE(back.load_state(&error)) << error;
    EXPECT_EQ(back.selections["p"].features["f"].values["v"], awkward);
    // A relative resource path belongs to the mods folder.
    const std::u8string root = fs::absolute(dir.path()).u8string();
    // The awkward text does not start with a slash, so as a path it is relative, and loading puts
    // the absolute mods folder in front of it. The option value above comes back unchanged.
    EXPECT_EQ(back.selections["p"].features["f"].resources["r"], std::string(root.begin(), root.end()) + "/" + awkward);

    std::string out;
    // A second TOML reader checks the file itself, so an error that the writer and load_state
    // share would still show. The output goes through the binary buffer, which keeps the carriage
    // return and the NUL unchanged.
    const std::string script = "import tomllib,sys; d=tomllib.load(open(sys.argv[1],'rb')); "
                               "v=d['feature'][0]['values']['v']; r=d['feature'][0]['resources']['r']; "
                               "sys.stdout.buffer.write((v + '|' + r).encode('utf-8'))";
    ASSERT_EQ(run(std::string(KV_PYTHON) + " -c \"" + script + "\" '" + (dir / "state.toml").string() + "'", &out), 0);
    // Python sees the resource without the folder in front, so the file holds the path as it was
    // given and the folder is added on loading.
    EXPECT_EQ(out, awkward + "|" + awkward);
}

TEST(ModStateFile, ReaderRules)
{
    TempDir dir;
    const fs::path state = dir / "state.toml";
    // The rows also fix what a failure leaves behind. In "third table fails" the source and
    // packages a and b stay, b without a version because 3 is not a string. In "float value" the
    // failing table itself leaves nothing.
    struct Case {
        const char *name;
        std::string text;
        std::string message;  // after "<path>: "; "" loads; "*" any library message
        std::string loaded;   // dump after the call
    } cases[] = {
        {"version 3", "format_version = 3\n", "unsupported state format_version", ""},
        {"version 0", "format_version = 0\n", "unsupported state format_version", ""},
        {"no version", "[[package]]\nid = \"a\"\n", "*", ""},
        {"syntax", "format_version = = 2\n", "*", ""},
        {"bad source", "format_version = 2\n[sources]\n\"Bad\" = \"x\"\n", "invalid shared source binding", ""},
        {"source not string", "format_version = 2\n[sources]\nok = 1\n", "invalid shared source binding", ""},
        {"third table fails",
         "format_version = 2\n[sources]\ns = \"/x\"\n[[package]]\nid = \"a\"\nenabled = true\n[[package]]\nid = "
         "\"b\"\nversion = 3\n[[package]]\nid = \"C\"\n",
         "invalid state package id",
         "source s=/x\npackage a enabled=1 version=\npackage b enabled=0 version=\n"},
        {"values scalars",
         "format_version = 2\n[[package]]\nid = \"a\"\nenabled = \"yes\"\nvalues = {i = -5, b = true, s = \"t\"}\n", "",
         "package a enabled=0 version=\n  value b=true\n  value i=-5\n  value s=t\n"},
        {"float value", "format_version = 2\n[[package]]\nid = \"a\"\nvalues = {f = 1.5}\n",
         "state option values must be scalar", ""},
        {"feature without enabled", "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\n", "*", ""},
        {"feature identity", "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \".f\"\nenabled = true\n",
         "invalid state feature identity", ""},
        {"feature values",
         "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\nvalues = {x = [1]}\n",
         "state feature option values must be scalar", ""},
        {"resource id",
         "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\nresources = {\"A\" = \"x\"}\n",
         "invalid state feature resource id", ""},
        {"resource path",
         "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\nresources = {r = 1}\n",
         "state feature resource paths must be strings", ""},
        {"version 1 ignores features",
         "format_version = 1\r\n[[package]]\r\nid = \"a\"\r\n[[feature]]\r\npackage_id = \"a\"\r\nid = \"f\"\r\n", "",
         "package a enabled=0 version=\n"},
        {"later tables win",
         "format_version = 2\n[[package]]\nid = \"a\"\nversion = \"1\"\n[[package]]\nid = \"a\"\nversion = \"2\"\n"
         "[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n[[feature]]\npackage_id = \"a\"\nid = "
         "\"f\"\nenabled = false\n[[feature]]\npackage_id = \"n\"\nid = \"g\"\nenabled = true\n",
         "",
         "package a enabled=0 version=2\n  feature f enabled=0 set=1\npackage n enabled=0 version=\n  feature g "
         "enabled=1 set=1\n"},
    };
    for (const Case &c : cases) {
        write_text(state, c.text);
        ModPackageManager m(dir.path());
        // A selection from before the call. It is missing from each expected dump, also where
        // loading fails, so load_state drops the old state before it reads the new one.
        m.selections["stale"].enabled = true;
        std::string error;
        const bool ok = m.load_state(&error);
        // An empty message means that the text must load, so one field gives both the expected
        // result and the expected error.
        EXPECT_EQ(ok, c.message.empty()) << c.name << ": " << error;
        if (!c.message.empty()) {
            const std::string prefix = state.string() + ": ";
            ASSERT_EQ(error.rfind(prefix, 0), 0u) << c.name << ": " << error;
            // For "*" only the path in front is checked, because the rest is worded by the TOML
            // library or depends on it.
            if (c.message != "*") {
                EXPECT_EQ(error.substr(prefix.size()), c.message) << c.name;
            }
        }
        // In the last row the second tables for package a and feature f replace the values of the
        // first, and the feature of n creates a package entry that no package table named.
        EXPECT_EQ(dump(m), c.loaded) << c.name;
    }
}

TEST(ModStateFile, WriterFailures)
{
    TempDir dir;
    write_text(dir / "file", "x");
    // The parent of this folder is a regular file, so the folder cannot be created, whatever
    // rights the test runs with.
    ModPackageManager m(dir / "file" / "mods");
    std::string error;
    EXPECT_FALSE(m.save_state(&error));
    EXPECT_EQ(error.rfind("cannot create mods directory: ", 0), 0u) << error;

    // A folder where the state file should be: publishing fails and the
    // folder stays.
    ModPackageManager n(dir / "mods");
    // The inner folder keeps state.toml from being empty, so a rename cannot replace it and
    // removing it would show.
    fs::create_directories(dir / "mods" / "state.toml" / "inner");
    EXPECT_FALSE(n.save_state(&error));
    EXPECT_EQ(error.rfind("cannot publish state: ", 0), 0u) << error;
    EXPECT_TRUE(fs::is_directory(dir / "mods" / "state.toml" / "inner"));

    // The temporary cannot be written: the state is not published and no
    // temporary is left.
    fs::create_directories(dir / "mods2");
    ModPackageManager o(dir / "mods2");
    {
        // The limit of zero bytes lets the temporary be created but not filled. The block ends the
        // limit before the checks below.
        FileSizeLimit refuse_writes(0);
        ASSERT_TRUE(refuse_writes.ok());
        EXPECT_FALSE(o.save_state(&error));
    }
    // Only the start is compared, because the name of the temporary goes on after "state.toml."
    // with a part that the test does not fix.
    EXPECT_EQ(error.rfind("cannot finish " + (dir / "mods2").string() + "/state.toml.", 0), 0u) << error;
    EXPECT_FALSE(fs::exists(dir / "mods2" / "state.toml"));
    EXPECT_TRUE(writer_temps(dir / "mods2").empty());
}

TEST(ModStateFile, KilledWriterLeavesOldOrNew)
{
    TempDir dir;
    ModPackageManager old_state(dir.path());
    ModPackageManager new_state(dir.path());
    // 400 entries make the new text far longer than the old one, which is just the version line. A
    // partly written file would differ from both.
    for (int i = 0; i < 400; ++i)
        new_state.selections["package-" + std::to_string(i)].features["feature"].values["v"] = std::string(40, 'x');
    std::string error;
    ASSERT_TRUE(old_state.save_state(&error)) << error;
    const std::string old_text = file_text(dir / "state.toml");
    ASSERT_TRUE(new_state.save_state(&error)) << error;
    const std::string new_text = file_text(dir / "state.toml");
    // Both texts are now known, and the old state is on disk when the first round starts.
    ASSERT_TRUE(old_state.save_state(&error)) << error;

    for (int round = 0; round < 8; ++round) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // A real process is needed because the writer has to die in the middle of its work,
        // without destructors or cleanup.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            // The child saves without end, new on even counts and old on odd ones, so it is nearly
            // always writing when the signal comes.
            for (long i = 0;; ++i) {
                ((i & 1) ? old_state : new_state).save_state(nullptr);
                // The byte is sent after round + 1 saves, so the rounds are stopped after
                // different numbers of saves, with either text as the last complete one.
                if (i == round)
                    (void)!write(fds[1], "x", 1);
            }
        }
        // The parent gives up its copy of the write end. If the child died early, read would then
        // return 0 and the assertion would fail; with the copy open it would wait forever.
        close(fds[1]);
        char c;
        ASSERT_EQ(read(fds[0], &c, 1), 1);
        kill(child, SIGKILL);
        int status = 0;
        // Waits until the child is really gone, so that nothing replaces the file between reading
        // the text and loading it.
        waitpid(child, &status, 0);
        close(fds[0]);
        const std::string text = file_text(dir / "state.toml");
        EXPECT_TRUE(text == old_text || text == new_text) << "round " << round;
        // A new manager for each round, so that the result depends only on what is on disk.
        ModPackageManager back(dir.path());
        EXPECT_TRUE(back.load_state(&error)) << error;
    }
}

namespace {

// Registers a test preparer under a fresh id and returns the id.
std::string preparer(ModPrepareFn prepare, ModPrepareFn alternate = {})
{
    // The registry is shared by the tests of the process, so a counter keeps the ids apart:
    // "test.preparer.1", "test.preparer.2" and so on.
    static int s_count = 0;
    const std::string id = "test.preparer." + std::to_string(++s_count);
    EXPECT_TRUE(mod_register_media_preparer(id, std::move(prepare), std::move(alternate)));
    return id;
}

// A resource is either an input handed to the preparer or an output it may return. An output needs
// a digest to be accepted; leaving sha empty makes one that the preparer must not return.
ModResource resource(const std::string &feature_id, const std::string &id, bool input, bool required,
                     const std::string &sha = "")
{
    ModResource r;
    r.feature = feature_id;
    r.id = id;
    r.label = id + " label";
    r.input_only = input;
    r.required = required;
    r.sha256 = sha;
    return r;
}

} // namespace

TEST(ModPrepare, PreparersAndTimingRecords)
{
    TempDir dir;
    write_text(dir / "input.bin", "in");
    ModPackageManager m(dir / "mods");
    const std::string sha(64, 'a');

    // Skipped: no prepare key; another game; every feature off.
    add(m, package("plain", {feature("f", true)}));
    // The prepare key of this package and the next names no registered preparer. Looking it up
    // would fail, so the success below shows that skipped packages are left out before that.
    ModPackage other_game = package("elsewhere", {feature("f", true)});
    other_game.prepare = "not.registered";
    other_game.targets = {ModTarget{"OTHER", "", ""}};
    add(m, other_game);
    ModPackage off = package("off", {feature("f")});
    off.prepare = "not.registered";
    add(m, off);
    std::string error;
    ASSERT_TRUE(m.prepare_resources("G", "/disc.cue", dir / "cache", &error)) << error;
    EXPECT_EQ(dump(m), "");

    // The preparer runs per enabled feature with that feature's inputs.
    std::vector<std::string> calls;
    // Notes each call as one line of text with its inputs and folders, and returns one output
    // named after the feature, so a and b get different results from the same function.
    const std::string id = preparer([&](const ModPrepareContext &c, std::map<std::string, fs::path> &out,
                                        std::string &) {
        std::string inputs;
        for (const auto &[k, v] : c.inputs)
            inputs += " " + k + "=" + v.string();
        calls.push_back(c.package->id + "/" + c.feature + inputs + " src=" + c.source.string() +
                        " cache=" + c.cache_directory.string() + " parent=" + c.mods_parent.string());
        out[c.feature + "_out"] = "/made/" + c.feature;
        return true;
    });
    ModPackage p = package("prep", {feature("a", true), feature("b", true)});
    p.prepare = id;
    // Feature a has an optional input without a path, which reaches the preparer as an empty path
    // and not as a missing key. Feature b has a required input, which needs a path from somewhere.
    p.resources = {resource("a", "src", true, false), resource("a", "a_out", false, true, sha),
                   resource("b", "in", true, true), resource("b", "b_out", false, false, sha)};
    p.directory = dir.path();
    // The default path is relative to the package's directory, set just above, so b gets
    // dir/input.bin although the user chose nothing.
    p.resources[2].default_path = "input.bin";
    add(m, p);
    // The timing records are shared by the whole process, so the test counts from the number
    // written so far and not from zero.
    HostLaunchTimingEntry before[HOST_LAUNCH_TIMING_SLOTS];
    uint64_t written_before = 0;
    host_launch_timing_snapshot(before, HOST_LAUNCH_TIMING_SLOTS, &written_before, nullptr);
    {
        // An open scope around the call, so that the records of the preparers have a parent. Its
        // own record is written when the block ends, which puts it after theirs.
        HostLaunchTimingScope outer(HOST_LAUNCH_PREPARE_RESOURCES);
        ASSERT_TRUE(m.prepare_resources("G", "/disc.cue", dir / "cache", &error)) << error;
        outer.ok = 1;
    }
    const std::string parent = (dir / "mods").parent_path().string();
    // One call per feature, in the order a, b, each with only its own inputs. The cache folder is
    // passed on as given, and the mods parent is the folder above the root.
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "prep/a src= src=/disc.cue cache=" + (dir / "cache").string() + " parent=" + parent,
                         "prep/b in=" + (dir / "input.bin").string() + " src=/disc.cue cache=" +
                             (dir / "cache").string() + " parent=" + parent}));
    EXPECT_EQ(m.selections.at("prep").features.at("a").resources.at("a_out"), "/made/a");
    EXPECT_EQ(m.selections.at("prep").features.at("b").resources.at("b_out"), "/made/b");
    // Storing the produced paths does not turn the feature's default into an explicit choice of
    // the user.
    EXPECT_FALSE(m.selections.at("prep").features.at("a").enabled_set);

    HostLaunchTimingEntry after[HOST_LAUNCH_TIMING_SLOTS];
    uint64_t written = 0;
    const size_t n = host_launch_timing_snapshot(after, HOST_LAUNCH_TIMING_SLOTS, &written, nullptr);
    // Two preparer runs and the outer scope make three records. They are the last three of the
    // snapshot: n - 3 for a, n - 2 for b and n - 1 for the outer one.
    ASSERT_EQ(written - written_before, 3u);
    const HostLaunchTimingEntry &outer_rec = after[n - 1];
    EXPECT_EQ(outer_rec.stage, uint32_t(HOST_LAUNCH_PREPARE_RESOURCES));
    for (size_t i = n - 3; i < n - 1; ++i) {
        EXPECT_EQ(after[i].stage, uint32_t(HOST_LAUNCH_MEDIA_PROVIDER));
        // parent_id ties each run to the scope that was open when it started, here the outer one.
        EXPECT_EQ(after[i].parent_id, outer_rec.scope_id);
        EXPECT_EQ(after[i].ok, 1u);
        EXPECT_STREQ(after[i].package, "prep");
    }
    EXPECT_STREQ(after[n - 3].feature, "a");
    EXPECT_STREQ(after[n - 2].feature, "b");
}

TEST(ModPrepare, Failures)
{
    const std::string sha(64, 'a');
    struct Case {
        const char *name;
        ModPrepareFn prepare;
        bool registered;
        bool use_alternate;
        const char *message;
        int timing_records;  // media_provider records written
    };
    // Builds a preparer that succeeds and returns a fixed set of outputs. The map is captured by
    // value, because the function is called after the argument is gone.
    auto outputs = [](std::map<std::string, fs::path> produced) {
        return [produced](const ModPrepareContext &, std::map<std::string, fs::path> &out, std::string &) {
            out = produced;
            return true;
        };
    };
    Case cases[] = {
        {"not installed", {}, false, false, "Prep package: media preparer is not installed", 0},
        {"refuses",
         [](const ModPrepareContext &, std::map<std::string, fs::path> &, std::string &e) {
             // The preparer's own text is put after the package name, giving "Prep package: no
             // donor". With no text, as in "no alternate", the message ends after the colon.
             e = "no donor";
             return false;
         },
         true, false, "Prep package: no donor", 1},
        {"no alternate", outputs({{"out", "/o"}}), true, true, "Prep package: ", 1},
        {"output is an input", outputs({{"out", "/o"}, {"in", "/i"}}), true, false,
         "preparer returned an undeclared or unverified output", 1},
        {"output unverified", outputs({{"out", "/o"}, {"plain", "/p"}}), true, false,
         "preparer returned an undeclared or unverified output", 1},
        {"output unknown", outputs({{"out", "/o"}, {"zzz", "/z"}}), true, false,
         "preparer returned an undeclared or unverified output", 1},
        {"required output omitted", outputs({}), true, false, "Prep package: preparer omitted out label", 1},
        {"throws",
         [](const ModPrepareContext &, std::map<std::string, fs::path> &, std::string &) -> bool {
             // An exception must not leave prepare_resources. Its text becomes the error as it is,
             // without the package name in front.
             throw std::runtime_error("preparer blew up");
         },
         true, false, "preparer blew up", 1},
    };
    for (Case &c : cases) {
        ModPackageManager m("/nowhere/mods");
        // An earlier package whose outputs are fine: never stored when a
        // later one fails.
        ModPackage first = package("a.first", {feature("f", true)});
        // Registered with an alternate as well, so that the first package also succeeds in the
        // case that asks for alternates, and only prep fails there.
        first.prepare = preparer(outputs({{"out", "/first"}}), outputs({{"out", "/first"}}));
        first.resources = {resource("f", "out", false, true, sha)};
        add(m, first);
        ModPackage p = package("prep", {feature("f", true)});
        p.name = "Prep package";
        p.prepare = c.registered ? preparer(c.prepare) : "test.not.registered";
        // The three resources cover the rules for outputs: in is an input and may not be returned,
        // out is required and has a digest, and plain has no digest and so counts as unverified.
        p.resources = {resource("f", "in", true, false), resource("f", "out", false, true, sha),
                       resource("f", "plain", false, false)};
        add(m, p);
        m.selections["prep"].features["f"].resources["in"] = "/chosen/in";
        // Taken after the input path is stored. An equal dump afterwards shows that the output of
        // a.first was held back and the user's path was kept.
        const std::string before = dump(m);
        uint64_t written_before = 0;
        // With no buffer the call gives only the number of records written so far.
        host_launch_timing_snapshot(nullptr, 0, &written_before, nullptr);
        std::string error;
        EXPECT_FALSE(m.prepare_resources("G", "/d", "/c", &error, c.use_alternate)) << c.name;
        EXPECT_EQ(error, c.message) << c.name;
        EXPECT_EQ(dump(m), before) << c.name;
        HostLaunchTimingEntry after[HOST_LAUNCH_TIMING_SLOTS];
        uint64_t written = 0;
        const size_t n = host_launch_timing_snapshot(after, HOST_LAUNCH_TIMING_SLOTS, &written, nullptr);
        // The first package's record, then the failing one's (ok clear).
        ASSERT_EQ(written - written_before, uint64_t(1 + c.timing_records)) << c.name;
        if (c.timing_records) {
            EXPECT_STREQ(after[n - 1].package, "prep");
            // ok tells whether the preparer itself succeeded. In the "output" cases and the
            // omitted one it returned true and the check came afterwards, so its record has 1. A
            // refusal, a missing alternate or an exception leaves 0.
            EXPECT_EQ(after[n - 1].ok, std::string(c.name).rfind("output", 0) == 0 ||
                                               std::string(c.name) == "required output omitted"
                                           ? 1u
                                           : 0u)
                << c.name;
        }
    }

    // A required input without a path fails before the preparer runs.
    ModPackageManager m;
    ModPackage p = package("prep", {feature("f", true)});
    p.name = "Prep package";
    int called = 0;
    p.prepare = preparer([&](const ModPrepareContext &, std::map<std::string, fs::path> &, std::string &) {
        ++called;
        return true;
    });
    // The input is required and has neither a default nor a stored path. The message uses the
    // label, "in label", because it is meant for the user.
    p.resources = {resource("f", "in", true, true)};
    add(m, p);
    std::string error;
    EXPECT_FALSE(m.prepare_resources("G", "/d", "/c", &error));
    EXPECT_EQ(error, "Prep package: select in label");
    EXPECT_EQ(called, 0);
}

TEST(ModPlanTool, ResolvesPrintsAndSaves)
{
    TempDir root;
    // The address is given in decimal here and printed in hexadecimal by the plan: 2147551820 is
    // 80010a4c.
    const std::string manifest = "format_version = 6\nid = \"mod.a\"\nversion = \"1.0.0\"\nname = \"Mod A\"\n"
                                 "[[target]]\ngame_id = \"G\"\n"
                                 "[[feature]]\nid = \"main\"\nname = \"Main\"\n"
                                 "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 2147551820\n"
                                 "expected = \"3c028001\"\nreplace = \"3c028002\"\n";
    // The folders repeat the id and version of the manifest, the same layout that the
    // remove_version test uses.
    write_text(root / "installed" / "mod.a" / "1.0.0" / "manifest.toml", manifest);
    write_text(root / "state.toml", "format_version = 2\n[[feature]]\npackage_id = \"mod.a\"\nid = \"main\"\n"
                                    "enabled = true\n");
    const std::string tool = std::string(KV_BINARY_DIR) + "/bin/mod_plan";
    // Any 64 hex digits have the form of a digest. Different letters show which one ends up in the
    // output: the plan text has the disc's but not the executable's.
    const std::string disc(64, 'd'), exe(64, 'e');
    const std::string digests = " --exe-sha " + exe + " --disc-sha " + disc;
    std::string out;
    ASSERT_EQ(run(tool + " '" + root.path().string() + "' --game G" + digests + " --save", &out),
              0)
        << out;
    const std::string text = "source_disc=" + disc + "\nmod.a@1.0.0\nfeature:main=enabled\n"
                             "main_exe@80010a4c:3c028001>3c028002:mod.a:main\n";
    write_text(root / "expected.txt", text);
    // The fingerprint is the SHA-256 of the lines printed before it, so it can be checked by
    // hashing a file with that text. A change in a single line of the plan changes it.
    EXPECT_EQ(out, text + "fingerprint " + sha256sum(root / "expected.txt") + "\n");
    // --save writes the state in the writer's own form, so the file gains an empty line between
    // tables and a package entry that the input did not have.
    EXPECT_EQ(file_text(root / "state.toml"), "format_version = 2\n\n[[package]]\nid = \"mod.a\"\n\n[[feature]]\n"
                                              "package_id = \"mod.a\"\nid = \"main\"\nenabled = true\n");

    // Another game: the refusal and exit 1; a usage error is 2.
    EXPECT_EQ(run(tool + " '" + root.path().string() + "' --game X" + digests, &out), 1);
    EXPECT_EQ(out, "error: package does not target this game/image: mod.a\n");
    // Both digests are missing, which is an error of use and not of the plan, hence 2 and not 1.
    EXPECT_EQ(run(tool + " '" + root.path().string() + "' --game X 2>/dev/null", &out), 2);
    write_text(root / "state.toml", "format_version = 9\n");
    EXPECT_EQ(run(tool + " '" + root.path().string() + "' --game G" + digests + " 2>&1", &out), 1);
    EXPECT_NE(out.find("unsupported state format_version"), std::string::npos) << out;
    // A state file of 2 GiB (sparse) is named for what it is.
    ASSERT_EQ(truncate((root / "state.toml").c_str(), off_t(2) << 30), 0);
    // The size alone has to lead to the refusal, with exit status 1 as for other states that
    // cannot be loaded.
    EXPECT_EQ(run(tool + " '" + root.path().string() + "' --game G" + digests + " 2>&1", &out), 1);
    EXPECT_NE(out.find((root / "state.toml").string() + ": state file is too large"), std::string::npos) << out;
    EXPECT_EQ(out.find("archive"), std::string::npos) << out;

    // What is not a digest, a game id or a mods folder is refused with the
    // option, what it takes and what it got, and no plan is printed.
    const std::string at = tool + " '" + root.path().string() + "'";
    // Wrong arguments give 2, while a mods folder that does not exist gives 1. In the first row
    // both digests are wrong and the one for the executable is reported.
    const struct {
        std::string command;
        int status;
        std::string err;
    } refusals[] = {
        {at + " --game G --exe-sha zz --disc-sha 00", 2,
         "mod_plan: --exe-sha takes the executable's SHA-256 (64 hex digits), not \"zz\"\n"},
        {at + " --game G --exe-sha " + exe + " --disc-sha " + disc + "0", 2,
         "mod_plan: --disc-sha takes the disc's SHA-256 (64 hex digits), not \"" + disc + "0\"\n"},
        {at + " --game ''" + digests, 2, "mod_plan: --game takes the game's id, not \"\"\n"},
        {at + digests + " --game G --frobnicate", 2, "mod_plan: unknown argument --frobnicate\n"},
        {tool + " /nonexistent --game G" + digests, 1,
         "mod_plan: /nonexistent is not a folder: give the mods folder, such as the program's mods/\n"},
    };
    for (const auto &r : refusals) {
        EXPECT_EQ(run(r.command + " 2>&1", &out), r.status) << r.command;
        // Only the start is compared, so more text, such as the usage, may follow the message.
        EXPECT_EQ(out.rfind(r.err, 0), 0u) << r.command << "\n" << out;
        EXPECT_EQ(out.find("fingerprint"), std::string::npos) << out;
    }
    // Asking for help is no error: the same usage text comes with exit status 0 and needs no other
    // argument.
    EXPECT_EQ(run(tool + " --help 2>&1", &out), 0);
    EXPECT_EQ(out.rfind("usage: mod_plan ROOT --game ID --exe-sha HEX --disc-sha HEX [--save]\n", 0), 0u) << out;
}
