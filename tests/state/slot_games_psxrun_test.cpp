// Save slots of two games whose programs start at one address (the demo
// disc and the hello disc both boot at 0x80010000), through psxrun under
// one save root: the folder is named by the game (its id, the disc's
// serial or its program); each game's slots are kept in a folder of its own, so a
// save of one never replaces the other's and each slot loads back for its
// own game; states kept under the older layout (in the BIOS's folder, or
// the root before that) move into the folder of the game whose code they
// hold and no other, and nothing already in a game's folder is replaced.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/read_file.h"

namespace fs = std::filesystem;

namespace {

// A folder of this process's own in the build tree (CTest runs each test
// of this file in a process of its own, side by side), removed when the
// process ends.
fs::path own_folder(const std::string &name)
{
    struct Folders {
        std::vector<fs::path> made;
        ~Folders()
        {
            std::error_code ec;
            for (const fs::path &p : made)
                fs::remove_all(p, ec);
        }
    };
    static Folders folders;
    const fs::path p = fs::path(KV_BINARY_DIR) / (name + "_" + std::to_string(getpid()));
    folders.made.push_back(p);
    return p;
}

const std::string kBin = std::string(KV_BINARY_DIR) + "/bin/";
const std::string kDemo = std::string(KV_BINARY_DIR) + "/demo/demo.cue";
const std::string kHello = std::string(KV_BINARY_DIR) + "/guest/hello_disc.cue";
constexpr const char *kSlot01 = "state_80010000_slot01";

struct Outcome {
    int status = -1;
    std::string log;  // stdout and stderr
};

std::string text(const fs::path &p)
{
    const std::vector<uint8_t> v = read_file(p.string());
    return std::string(v.begin(), v.end());
}

// psxrun with `args`, its files in `out`, both streams kept.
Outcome psxrun(const std::string &args, const fs::path &out)
{
    const fs::path log = out.string() + ".log";
    const int st = std::system((kBin + "psxrun " + args + " --out " + out.string() + " >" + log.string() + " 2>&1").c_str());
    return Outcome{WIFEXITED(st) ? WEXITSTATUS(st) : -1, text(log)};
}

// The slot folder the run names ("korvantel: save-state slots in DIR").
fs::path slot_folder(const std::string &log)
{
    const std::string key = "korvantel: save-state slots in ";
    const size_t at = log.find(key);
    if (at == std::string::npos)
        return {};
    const size_t from = at + key.size();
    return log.substr(from, log.find('\n', from) - from);
}

std::string field(const std::string &json, const std::string &key)
{
    const size_t k = json.find("\"" + key + "\": ");
    if (k == std::string::npos)
        return {};
    const size_t s = k + key.size() + 4;
    return json.substr(s, json.find_first_of(",\n}", s) - s);
}

// The guest's TTY text in a summary, as written (escapes kept).
std::string tty(const std::string &json)
{
    const std::string key = "\"tty\": \"";
    const size_t k = json.find(key);
    if (k == std::string::npos)
        return "<none>";
    std::string out;
    for (size_t i = k + key.size(); i < json.size() && json[i] != '"'; ++i) {
        out += json[i];
        if (json[i] == '\\' && i + 1 < json.size())
            out += json[++i];
    }
    return out;
}

// The two games: the demo saved at frame 100 of 160, while its cube
// turns; the hello disc at frame 37, once the BIOS has loaded it (its
// checks run in the next frame, and then it returns, ending the run).
struct Game {
    const char *name;
    std::string disc;
    int frame;
    bool runs_on;  // the saving run went through all its frames
};
const Game kGames[] = {{"demo", kDemo, 100, true}, {"hello", kHello, 37, false}};

// One saved slot 1 of each game, made once for the binary: the run that
// saved it and the slot's files.
struct Saved {
    fs::path run;     // that run's --out
    fs::path folder;  // the game's slot folder
    std::vector<uint8_t> state, thumb;
};

struct Fixture {
    fs::path root;
    std::map<std::string, Saved> games;  // "demo", "hello"
    std::string failure;                 // empty when both were made
};

const Fixture &fixture()
{
    static const Fixture f = [] {
        Fixture f;
        f.root = own_folder("slot_games_psxrun_fixture");
        fs::remove_all(f.root);
        fs::create_directories(f.root);
        const fs::path saves = f.root / "saves";
        for (const Game &g : kGames) {
            const std::string name = g.name;
            Saved &s = f.games[name];
            s.run = f.root / name;
            const Outcome r = psxrun("--disc " + g.disc + " --frames " + std::to_string(g.frame + 60) + " --save-root " +
                                     saves.string() + " --save-slot 1@" + std::to_string(g.frame),
                                 s.run);
            s.folder = slot_folder(r.log);
            s.state = read_file((s.folder / (std::string(kSlot01) + ".pst")).string());
            s.thumb = read_file((s.folder / (std::string(kSlot01) + ".thumb")).string());
            if (r.status != 0 || r.log.find("psxrun: save slot 2 done") == std::string::npos || s.state.empty() ||
                s.thumb.empty())
                f.failure += name + ": status " + std::to_string(r.status) + "\n" + r.log;
        }
        return f;
    }();
    return f;
}

void put(const fs::path &p, const std::vector<uint8_t> &bytes)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

}  // namespace

// Slot 1 of the demo, then slot 1 of the hello disc, under one save root:
// two folders in the BIOS's, each holding its game's slot and thumbnail,
// the demo's untouched by the hello disc's save. Each slot loaded in a
// fresh run of its own game goes on as the saving run went on: the same
// picture and VRAM at the end, the guest's output after the save and no
// BIOS start again (and for the demo, which runs on, the same guest
// cycle at the end).
TEST(SlotGamesPsxrun, TwoGamesOfOneEntryKeepTheirOwnSlots)
{
    const Fixture &f = fixture();
    ASSERT_TRUE(f.failure.empty()) << f.failure;
    const Saved &demo = f.games.at("demo"), &hello = f.games.at("hello");
    EXPECT_NE(demo.folder, hello.folder);
    for (const Saved *s : {&demo, &hello}) {
        EXPECT_EQ(s->folder.parent_path(), f.root / "saves" / "openbios") << s->folder;
        EXPECT_EQ(s->folder.filename().string().rfind("exe-", 0), 0u)
            << "neither disc boots a serial: the folder is named by the program's text\n"
            << s->folder;
    }
    EXPECT_FALSE(fs::exists(f.root / "saves" / "openbios" / (std::string(kSlot01) + ".pst")))
        << "nothing is saved in the BIOS's folder itself";
    EXPECT_NE(demo.state, hello.state);

    for (const Game &g : kGames) {
        SCOPED_TRACE(g.name);
        const Saved &s = f.games.at(g.name);
        const fs::path out = f.root / (std::string(g.name) + "_loaded");
        fs::remove_all(out);
        // A copy of the save root, so that the shared slots stay as made.
        const fs::path saves = f.root / (std::string(g.name) + "_saves");
        fs::remove_all(saves);
        fs::copy(f.root / "saves", saves, fs::copy_options::recursive);
        const Outcome r = psxrun("--disc " + g.disc + " --frames 60 --save-root " + saves.string() + " --load-slot 1", out);
        ASSERT_EQ(r.status, 0) << r.log;
        EXPECT_TRUE(has(r.log, "psxrun: load slot 2 done")) << r.log;
        EXPECT_EQ(slot_folder(r.log), saves / "openbios" / s.folder.filename()) << r.log;
        const std::string saved = text(s.run / "summary.json"), loaded = text(out / "summary.json");
        ASSERT_FALSE(field(saved, "end_cycle").empty()) << saved;
        if (g.runs_on)
            EXPECT_EQ(field(loaded, "end_cycle"), field(saved, "end_cycle"));
        const std::string tty_saved = tty(saved), tty_loaded = tty(loaded);
        ASSERT_GE(tty_saved.size(), tty_loaded.size()) << loaded;
        EXPECT_EQ(tty_saved.substr(tty_saved.size() - tty_loaded.size()), tty_loaded) << saved << loaded;
        EXPECT_FALSE(has(tty_loaded, "openbios: korvantel built-in BIOS")) << loaded;
        EXPECT_TRUE(read_file((s.run / "display.png").string()) == read_file((out / "display.png").string()));
        EXPECT_TRUE(read_file((s.run / "vram.png").string()) == read_file((out / "vram.png").string()));
    }
}

// An older save root: in the BIOS's folder the demo's state as slot 4 (with
// a residency file) and the hello disc's as slot 6 (with thumbnails), a copy of the demo's slot 2
// that differs from the one its game folder already holds, a state under
// another entry address, a FIFO at a slot's name, the demo's state as the
// second disc's slot 5 and under a name no slot has; in the root itself
// (before states were kept per BIOS) the hello disc's state as slot 8.
// Started on the demo, only the demo's slot 4 (its side files with it) and
// its second disc's slot 5 move into the demo's folder, and slot 4 loads;
// the slot 2 copy stays beside the one in the folder, both as they were.
// Started on the hello disc, its slots 6 and 8 move into its folder and
// slot 6 loads; the demo's copy stays. The FIFO, the other entry's state
// and the odd name are left alone throughout.
TEST(SlotGamesPsxrun, OlderStatesMoveIntoTheirOwnGamesFolderOnly)
{
    const Fixture &f = fixture();
    ASSERT_TRUE(f.failure.empty()) << f.failure;
    const Saved &demo = f.games.at("demo"), &hello = f.games.at("hello");
    const fs::path root = f.root / "older", bios = root / "openbios";
    fs::remove_all(root);
    const fs::path demo_dir = bios / demo.folder.filename(), hello_dir = bios / hello.folder.filename();
    std::vector<uint8_t> copy = demo.state;
    copy.push_back(0);
    put(bios / "state_80010000_slot03.pst", demo.state);
    put(bios / "state_80010000_slot03.thumb", demo.thumb);
    const std::vector<uint8_t> residency = {'r', 'e', 's'};  // a texture pack's residency, as the slot's side file
    put(bios / "state_80010000_slot03.hdres", residency);
    put(bios / "state_80010000_slot05.pst", hello.state);
    put(bios / "state_80010000_slot05.thumb", hello.thumb);
    put(bios / "state_80010000_slot01.pst", copy);
    put(demo_dir / "state_80010000_slot01.pst", demo.state);
    put(bios / "state_1234ABCD_slot02.pst", demo.state);
    put(bios / "state_80010000_disc2_slot04.pst", demo.state);
    put(bios / "state_80010000_slot3.pst", demo.state);
    put(root / "state_80010000_slot07.pst", hello.state);
    ASSERT_EQ(mkfifo((bios / "state_80010000_slot09.pst").c_str(), 0644), 0);

    const auto at = [](const fs::path &p) { return read_file(p.string()); };
    const auto untouched = [&] {
        EXPECT_EQ(at(bios / "state_80010000_slot01.pst"), copy) << "an older file whose name is taken stays as it was";
        EXPECT_EQ(at(demo_dir / "state_80010000_slot01.pst"), demo.state) << "nothing in a game's folder is replaced";
        EXPECT_EQ(at(bios / "state_1234ABCD_slot02.pst"), demo.state);
        EXPECT_EQ(at(bios / "state_80010000_slot3.pst"), demo.state) << "no slot file's name";
        EXPECT_TRUE(fs::is_fifo(bios / "state_80010000_slot09.pst"));
    };

    const Outcome d = psxrun("--disc " + kDemo + " --frames 20 --save-root " + root.string() + " --load-slot 3",
                         f.root / "older_demo");
    ASSERT_EQ(d.status, 0) << d.log;
    EXPECT_TRUE(has(d.log, "psxrun: load slot 4 done")) << d.log;
    EXPECT_TRUE(has(d.log, "korvantel: savestate game folder \xE2\x80\x94 moved 2 older state(s) of this game from " +
                               bios.string() + " into " + demo_dir.string() + "\n"))
        << d.log;
    EXPECT_TRUE(has(d.log, "korvantel: 1 older state(s) of this game left in " + bios.string() + ": " +
                               demo_dir.string() + " already holds a file of that name"))
        << d.log;
    EXPECT_TRUE(has(d.log, "korvantel: 2 older state(s) in " + bios.string() +
                               " carry this game's entry address but not its code"))
        << d.log;
    EXPECT_EQ(at(demo_dir / "state_80010000_slot03.pst"), demo.state);
    EXPECT_EQ(at(demo_dir / "state_80010000_slot03.thumb"), demo.thumb);
    EXPECT_EQ(at(demo_dir / "state_80010000_slot03.hdres"), residency);
    EXPECT_FALSE(fs::exists(bios / "state_80010000_slot03.hdres"));
    EXPECT_EQ(at(demo_dir / "state_80010000_disc2_slot04.pst"), demo.state) << "a disc's slot keeps its name";
    EXPECT_FALSE(fs::exists(bios / "state_80010000_disc2_slot04.pst"));
    EXPECT_FALSE(fs::exists(bios / "state_80010000_slot03.pst"));
    EXPECT_FALSE(fs::exists(bios / "state_80010000_slot03.thumb"));
    EXPECT_EQ(at(bios / "state_80010000_slot05.pst"), hello.state) << "the hello disc's state is not the demo's";
    EXPECT_EQ(at(bios / "state_80010000_slot07.pst"), hello.state) << "moved into the BIOS's folder, no further";
    EXPECT_FALSE(fs::exists(demo_dir / "state_80010000_slot05.pst"));
    EXPECT_FALSE(fs::exists(demo_dir / "state_80010000_slot07.pst"));
    untouched();

    const Outcome h = psxrun("--disc " + kHello + " --frames 20 --save-root " + root.string() + " --load-slot 5",
                         f.root / "older_hello");
    ASSERT_EQ(h.status, 0) << h.log;
    EXPECT_TRUE(has(h.log, "psxrun: load slot 6 done")) << h.log;
    EXPECT_TRUE(has(h.log, "korvantel: savestate game folder \xE2\x80\x94 moved 2 older state(s) of this game from " +
                               bios.string() + " into " + hello_dir.string() + "\n"))
        << h.log;
    EXPECT_TRUE(has(h.log, "korvantel: 1 older state(s) in " + bios.string() +
                               " carry this game's entry address but not its code"))
        << h.log;
    EXPECT_EQ(at(hello_dir / "state_80010000_slot05.pst"), hello.state);
    EXPECT_EQ(at(hello_dir / "state_80010000_slot05.thumb"), hello.thumb);
    EXPECT_EQ(at(hello_dir / "state_80010000_slot07.pst"), hello.state);
    for (const char *gone : {"state_80010000_slot05.pst", "state_80010000_slot05.thumb", "state_80010000_slot07.pst"})
        EXPECT_FALSE(fs::exists(bios / gone)) << gone;
    EXPECT_FALSE(fs::exists(hello_dir / "state_80010000_slot01.pst")) << "the demo's copy is not the hello disc's";
    EXPECT_EQ(at(demo_dir / "state_80010000_slot03.pst"), demo.state);
    untouched();
}

// The slot folder's name, by what a run knows of its game: game.toml's id
// (even for a disc that boots another serial or none); without one the
// serial the disc boots; without that the program's text, the same for
// the hello disc's boot file and the same program side-loaded, another for
// the demo's. An id that cannot name a folder (a path, "..", more than 63
// characters) is said to be refused, and what the run boots names it.
TEST(SlotGamesPsxrun, SlotFolderIsNamedByTheGame)
{
    const fs::path dir = own_folder("slot_games_psxrun_names");
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string guest = std::string(KV_BINARY_DIR) + "/guest/";
    const auto game_toml = [&](const std::string &file, const std::string &id, const std::string &disc) {
        std::ofstream(dir / file) << "[game]\nname = \"Slots\"\nid = \"" << id << "\"\nexe = '" << guest
                                  << "hello.exe'\ndiscs = ['" << disc << "']\n";
        return "--game " + (dir / file).string();
    };
    const std::string long_id(64, 'A');
    // The hello program's folder, as the hello disc's boot names it.
    const Outcome first = psxrun("--disc " + kHello + " --frames 1 --save-root " + (dir / "saves").string(), dir / "first");
    ASSERT_EQ(first.status, 0) << first.log;
    const std::string hello = slot_folder(first.log).filename().string();
    ASSERT_EQ(hello.rfind("exe-", 0), 0u) << first.log;
    ASSERT_EQ(hello.size(), 4u + 16u) << hello;

    const struct {
        std::string args, folder, line;  // line: what the run says besides (empty: nothing)
    } cases[] = {
        {"--disc " + guest + "serial_disc.cue", "SLUS-90741", ""},
        {"--exe " + guest + "hello.exe", hello, ""},
        {"--exe " + guest + "hello.exe --disc " + guest + "serial_disc.cue", hello, ""},
        {game_toml("id.toml", "SLUS-90741", kHello), "SLUS-90741", ""},
        {game_toml("other.toml", "HELLO-1", guest + "serial_disc.cue"), "HELLO-1", ""},
        {game_toml("path.toml", "../escaped", kHello), hello,
         "korvantel: save-state slots not kept under the game id \"../escaped\": it is not a plain file name of at "
         "most 63 characters; they are kept under " + hello + "\n"},
        {game_toml("dots.toml", "..", guest + "serial_disc.cue"), "SLUS-90741",
         "save-state slots not kept under the game id \"..\""},
        {game_toml("long.toml", long_id, kHello), hello, "save-state slots not kept under the game id \"" + long_id},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome r = psxrun(c.args + " --frames 1 --save-root " + (dir / "saves").string(), dir / "out");
        ASSERT_EQ(r.status, 0) << r.log;
        EXPECT_EQ(slot_folder(r.log), dir / "saves" / "openbios" / c.folder) << r.log;
        EXPECT_TRUE(fs::is_directory(dir / "saves" / "openbios" / c.folder)) << r.log;
        if (!c.line.empty())
            EXPECT_TRUE(has(r.log, c.line)) << r.log;
        else
            EXPECT_FALSE(has(r.log, "not kept under the game id")) << r.log;
    }
    EXPECT_FALSE(fs::exists(dir / "escaped")) << "nothing is made outside the BIOS's folder";
    EXPECT_FALSE(fs::exists(dir / "saves" / "escaped"));
    const Outcome demo = psxrun("--disc " + kDemo + " --frames 1 --save-root " + (dir / "saves").string(), dir / "demo");
    EXPECT_NE(slot_folder(demo.log).filename().string(), hello) << demo.log;
    EXPECT_EQ(slot_folder(demo.log).filename().string().rfind("exe-", 0), 0u) << demo.log;
}
