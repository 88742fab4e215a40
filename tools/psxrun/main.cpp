// psxrun: the headless runner. Runs a BIOS with a disc image or a
// side-loaded PS-X EXE for N frames with no window and writes the VRAM and
// the displayed frame as PNG, the audio as WAV and a JSON summary.
//
//   psxrun [--bios ROM] [--disc IMAGE] [--exe PSXEXE] [--frames N] [--out DIR]
//          [--interp-only] [--pad1 HEXBUTTONS] [--memcard-dir DIR] [--record-gpu FILE]
//          [--debug-port PORT] [--save-root DIR [--save-slot N@FRAME] [--load-slot N]]
//          [--rewind K@FRAME] [--vram-crcs FILE] [--game GAMETOML]
//
// Without --bios the built-in BIOS runs. A side-loaded EXE (--exe) is handed
// to a translated BIOS at its shell, the point where it would go on to load
// the disc's boot file: the BIOS starts the program as it starts a boot file
// (a disc given with it stays in the drive). A ROM without a translated
// backend runs under the minimal backend, which loads the EXE at reset and
// serves only console output; there --disc and --exe exclude each other.
//
// The built-in demo's translated code is installed as the game family with
// its text image: a booted executable whose text is the demo's runs
// translated, any other runs in the interpreter (the text-image guard
// declines). Memory cards card1.mcd and card2.mcd live in --memcard-dir
// (default: the output folder); a missing card is created blank, an
// existing one is only rewritten when the guest writes to it.
//
// --disc given more than once (at most 8) puts the discs in the drive's
// roster, the first one mounted; the debug server's "disc_select" swaps.
//
// --debug-port starts the loopback debug server on 127.0.0.1:PORT; the
// run then also ends at the first frame after a "quit" command stopped it.
// After a fatal stop the server stays live for post-mortem queries until
// "quit", and the run then exits with the fatal status 1.
//
// --save-root configures the save slots in DIR as start-up does (this
// BIOS's word sum, the booted EXE's entry, the "openbios" folder);
// --save-slot N@FRAME asks for a save to slot N (0..11) after frame FRAME,
// --load-slot N loads slot N at the first safe point. The options count
// slots from 0 like the file names, the messages from 1 like the save
// states' own lines: --save-slot 0@F reports "psxrun: save slot 1 done
// (audio frame A)" on stderr, A being where the saved moment falls in this
// run's audio.wav. A save or load that is refused, fails or is not reached
// before the run ends prints FAILED (or refused) and the run exits 1. After a load the
// frame count, the WAV and guest_cycles start at the loaded moment;
// summary.json's end_cycle is the guest clock at the end either way.
//
// --rewind K@FRAME turns rewind on as start-up does (captures every 4
// frames, 50 kept) and, once, after frame FRAME opens the rewind list and
// loads its K-th newest entry ("psxrun: rewind to tick T" on stderr). The
// frame count then goes on from the loaded tick. --vram-crcs writes one
// line per frame: the frame number and the CRC-32 of the whole VRAM.
//
// --game reads the game description and sets the mod runtime up as start-up
// does, from the "mods" folder beside psxrun (as the program's own is beside
// the program, whichever description is in use): without --disc and
// --exe the description's discs go into the drive; the plan for the disc
// (or the side-loaded program) is committed before the machine starts, its
// launch stages timed, its plug-ins activated; its disc writes, overlays
// and appended content apply to every read; the executable's patches apply
// when the program is first entered and again after every state load. With its [runtime] overlay_cache on,
// the overlay set-up worker runs before the guest starts (capture store,
// shard loader and cache beside the program, compile command, auto-capture);
// then every frame makes the auto-capture tick and the compile provider's
// poll, and the end of the run shuts the compiler and the capture writers
// down and commits the capture store once, as the program does.
// summary.json's "overlay" object counts the shard loader's native and
// interpreted dispatches and the shadow diff's comparisons and divergences;
// overlay_shadow.json holds the divergence records.
//
// --record-gpu writes every word the GPU ports receive, with frame marks
// (tools/psxrun/gpu_record.h), for replaying through either renderer.
//
// audio.wav is written as the audio is produced; summary.json's
// "peak_rss_kb" is the process's peak resident memory at the end.
//
// A signal that ends a process (SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGXCPU,
// SIGQUIT and the others the crash handlers take) ends the run at the next
// frame: the outputs are written as at the end of the run, summary.json's
// "stop" naming the signal ("ended by SIGTERM"), and the run exits with
// 128 + the signal. SIGXFSZ is ignored: an output that passes the file-size
// limit fails with its error, and the run ends with its report.
//
// Exit 0 when the run completed its frames or the guest ended, 1 on a fatal
// stop (reason on stderr; psx_last_run_report.json and a fatal freeze dump
// in the working folder), when the mod plan is refused (at its commit, or
// by a guard while the game runs) or when a requested save or load failed.
#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>
#include <unistd.h>

#include "config/game_config.h"
#include "config/ps1_exe.h"
#include "host/cli_options.h"
#include "host/overlay_setup.h"
#include "host/runtime_files.h"
#include "host/savestate_game.h"
#include "korvantel_build_identity.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"
#include "runtime/bios_hle_plan.h"
#include "runtime/dirty_ram.h"
#include "runtime/fntrace.h"
#include "runtime/run_counts.h"
#include "runtime/dirty_ram_interp.h"
#include "machine/crc32.h"
#include "machine/dma.h"
#include "runtime/guest_tty.h"
#include "machine/interrupts.h"
#include "machine/mdec.h"
#include "machine/memcard.h"
#include "machine/memory.h"
#include "runtime/psx_bios_backend.h"
#include "machine/psx_cycle_scale.h"
#include "machine/psx_cycles.h"
#include "runtime/psx_dispatch.h"
#include "runtime/precise_slice.h"
#include "machine/psx_icache.h"
#include "runtime/psx_runloop.h"
#include "runtime/traps.h"
#include "machine/sio.h"
#include "machine/timers.h"
#include "diag/crash_trace.h"
#include "diag/debug_server.h"
#include "diag/psx_fatal.h"
#include "diag/wide_png.h"
#include "audio/audio_ring.h"
#include "disc/boot_exe.h"
#include "disc/cdrom.h"
#include "disc/disc_path.h"
#include "disc/iso_reader.h"
#include "audio/spu.h"
#include "audio/spu_shadow.h"
#include "gpu/gpu.h"
#include "gpu/gpu_vram.h"
#include "host/bios_resolve.h"
#include "gpu_record.h"
#include "host/frontend_state.h"
#include "host/startup.h"
#include "host/startup_config.h"
#include "host/startup_machine.h"
#include "mods/mod_runtime.h"
#include "textures/gpu_hd_textures.h"
#include "host/netplay.h"
#include "host/png_writer.h"
#include "minimal_backend.h"
#include "state/rewind.h"
#include "state/savestate.h"
#include "outputs.h"
#include "platform/file.h"

namespace fs = std::filesystem;

// The built-in demo translated as the game family (demo/CMakeLists.txt).
namespace kvg_demo {
void psx_game_install_demo();
void psx_game_text_image_demo(const uint8_t **bytes, uint32_t *addr, uint32_t *size);
}  // namespace kvg_demo

struct Options {
    std::string bios, disc, exe, out = ".", memcard_dir, record_gpu;
    std::vector<std::string> discs;  // every --disc, the first booted
    uint64_t frames = 300;
    bool interp_only = false;
    bool have_pad = false;
    uint16_t pad = 0xFFFF;
    int debug_port = 0;
    std::string save_root;
    int save_slot = -1, load_slot = -1;
    std::string save_arg, load_arg;  // as given, for the messages
    uint64_t save_frame = 0;
    int rewind_back = 0;
    uint64_t rewind_frame = 0;
    std::string vram_crcs;
    std::string game;
};

// Everything the guest run touches is kept past exit: a signal before the
// run begins (or one the run does not answer in time) ends the process by
// exit() from the signal thread, which runs static destructors while the
// emulation thread may still be inside the guest.
static Options &s_opt = *new Options;
static CPUState s_ctx;
static uint64_t s_frames = 0;
// audio.wav, written as the SPU produces it.
static WavStream &s_wav = *new WavStream;
static std::chrono::steady_clock::time_point s_t0;
// Host seconds the emulation itself took (the run loop, from its start to
// its end), or negative while it runs: the summary reports this, not the
// time spent writing the pictures and the audio.
static double s_run_seconds = -1;
static uint64_t s_cycles0 = 0;
static int s_writing = 0;
static bool s_overlay_on = false;
// The text-image guard's reference (it must stay alive and writable).
static std::vector<uint8_t> &s_text_image = *new std::vector<uint8_t>;

static void usage(FILE *to)
{
    std::fprintf(to,
                 "usage: psxrun [--bios ROM] [--disc IMAGE]... [--exe PSXEXE] [--frames N] [--out DIR] "
                 "[--interp-only] [--pad1 HEXBUTTONS] [--memcard-dir DIR] [--record-gpu FILE] "
                 "[--debug-port PORT] [--save-root DIR [--save-slot N@FRAME] [--load-slot N]] "
                 "[--rewind K@FRAME] [--vram-crcs FILE] [--game GAMETOML]\n");
    if (to != stdout)
        return;
    std::fputs("Runs the console headless and writes summary.json, display.png, vram.png and audio.wav.\n"
               "  --bios ROM            a 512 KiB BIOS image (default: the built-in BIOS)\n"
               "  --disc IMAGE          a disc image (cue, bin, iso, chd); up to 8, the first mounted\n"
               "  --exe PSXEXE          a PS-X EXE, started at the BIOS's shell\n"
               "  --frames N            frames to run (default 300, at most 100000000)\n"
               "  --out DIR             where the outputs and the memory cards go (default .)\n"
               "  --interp-only         interpret every instruction in RAM\n"
               "  --pad1 HEXBUTTONS     player 1's buttons, 1 to 4 hex digits, active low: a 0 bit is a\n"
               "                        pressed button (FFFF none, FFF7 Start, BFFF Cross)\n"
               "  --memcard-dir DIR     the folder of card1.mcd and card2.mcd (default: --out)\n"
               "  --record-gpu FILE     writes every GPU port word with frame marks, for replay\n"
               "  --debug-port PORT     serves the debug server on 127.0.0.1:PORT\n"
               "  --save-root DIR       the save-state folder, needed by --save-slot and --load-slot;\n"
               "                        a game's slots are kept in DIR/<bios>/<game>/ (the run names it)\n"
               "  --save-slot N@FRAME   saves to slot N after frame FRAME\n"
               "  --load-slot N         loads slot N at the first safe point\n"
               "                        N is 0..11, as in the file names (slot N is ..._slotNN.pst);\n"
               "                        the messages, like the save-state menu, count from 1\n"
               "                        (--save-slot 0@100 prints \"save slot 1 done\")\n"
               "  --rewind K@FRAME      after frame FRAME goes back to the K-th newest rewind entry\n"
               "                        (1..200; an entry every 4 frames from frame 1, the newest 50,\n"
               "                        100, 150 or 200 kept: as many as K needs; a K beyond the\n"
               "                        entries made by FRAME goes back to the oldest, and says so)\n"
               "  --vram-crcs FILE      writes a line per frame: the frame number and the VRAM's CRC-32\n"
               "  --game GAMETOML       the game's description; the mods folder beside psxrun applies\n"
               "Exit 0 when the run completed, 1 on a fatal stop, a refused mod plan (at its commit or\n"
               "by an expected-byte guard) or a failed save or load.\n",
               to);
}

// The most frames one run may ask for.
constexpr unsigned long long kMaxFrames = 100000000ull;

[[noreturn]] static void fail(const std::string &reason)
{
    std::fprintf(stderr, "psxrun: %s\n", reason.c_str());
    std::exit(1);
}

static bool parse_args(int argc, char **argv, Options &o, std::string &err)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string &out) {
            if (i + 1 >= argc) {
                err = a + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--bios") {
            if (!value(o.bios))
                return false;
        } else if (a == "--disc") {
            if (!value(v))
                return false;
            if (o.discs.size() >= (size_t)CDROM_ROSTER_MAX) {
                err = "at most 8 discs";
                return false;
            }
            o.discs.push_back(v);
            o.disc = o.discs.front();
        } else if (a == "--exe") {
            if (!value(o.exe))
                return false;
        } else if (a == "--out") {
            if (!value(o.out))
                return false;
        } else if (a == "--record-gpu") {
            if (!value(o.record_gpu))
                return false;
        } else if (a == "--memcard-dir") {
            if (!value(o.memcard_dir))
                return false;
        } else if (a == "--frames") {
            if (!value(v))
                return false;
            char *end = nullptr;
            errno = 0;
            const unsigned long long n = std::strtoull(v.c_str(), &end, 10);
            if (v.empty() || *end || v[0] == '-' || v[0] == '+' || n == 0) {
                err = "--frames needs a positive count";
                return false;
            }
            if (errno == ERANGE || n > kMaxFrames) {
                err = "--frames " + v + " is more than the " + std::to_string(kMaxFrames) + " frames a run may ask for";
                return false;
            }
            o.frames = n;
        } else if (a == "--debug-port") {
            if (!value(v))
                return false;
            char *end = nullptr;
            const unsigned long n = std::strtoul(v.c_str(), &end, 10);
            if (v.empty() || *end || v[0] == '-' || n == 0 || n > 65535) {
                err = "--debug-port needs a port from 1 to 65535";
                return false;
            }
            o.debug_port = (int)n;
        } else if (a == "--save-root") {
            if (!value(o.save_root) || o.save_root.empty())
                return false;
        } else if (a == "--save-slot" || a == "--load-slot") {
            std::string v;
            if (!value(v))
                return false;
            const bool save = a == "--save-slot";
            const size_t at = v.find('@');
            char *end = nullptr;
            const long slot = std::strtol(v.c_str(), &end, 10);
            const bool slot_ok = end != v.c_str() && slot >= 0 && slot <= 11 &&
                                 (size_t)(end - v.c_str()) == (save ? at : v.size());
            unsigned long long frame = 0;
            if (save && slot_ok && at != std::string::npos) {
                char *fend = nullptr;
                frame = std::strtoull(v.c_str() + at + 1, &fend, 10);
                if (fend == v.c_str() + at + 1 || *fend || frame == 0)
                    frame = 0;
            }
            if (!slot_ok || (save && frame == 0)) {
                err = save ? "--save-slot needs SLOT@FRAME (slot 0..11, frame 1 or more)" : "--load-slot needs a slot 0..11";
                return false;
            }
            // One save and one load per run: a second request would
            // replace the first.
            std::string &first = save ? o.save_arg : o.load_arg;
            if (!first.empty()) {
                err = a + " given twice (" + first + ", then " + v + "): a run makes one " +
                      (save ? "save" : "load") + "; run again for another";
                return false;
            }
            first = v;
            if (save) {
                o.save_slot = (int)slot;
                o.save_frame = frame;
            } else {
                o.load_slot = (int)slot;
            }
        } else if (a == "--rewind") {
            if (!value(v))
                return false;
            char *end = nullptr;
            const long k = std::strtol(v.c_str(), &end, 10);
            unsigned long long frame = 0;
            if (end != v.c_str() && *end == '@' && k >= 1 && k <= 200) {
                char *fend = nullptr;
                frame = std::strtoull(end + 1, &fend, 10);
                if (fend == end + 1 || *fend)
                    frame = 0;
            }
            if (frame == 0) {
                err = "--rewind needs K@FRAME (entry 1..200 from the newest, frame 1 or more)";
                return false;
            }
            if (o.rewind_back) {
                err = "--rewind given twice: a run goes back once";
                return false;
            }
            o.rewind_back = (int)k;
            o.rewind_frame = frame;
        } else if (a == "--game") {
            if (!value(o.game) || o.game.empty())
                return false;
        } else if (a == "--vram-crcs") {
            if (!value(o.vram_crcs) || o.vram_crcs.empty())
                return false;
        } else if (a == "--interp-only") {
            o.interp_only = true;
        } else if (a == "--pad1") {
            if (!value(v))
                return false;
            char *end = nullptr;
            const unsigned long n = std::strtoul(v.c_str(), &end, 16);
            if (v.empty() || *end || n > 0xFFFF) {
                err = "--pad1 needs up to four hex digits";
                return false;
            }
            o.pad = (uint16_t)n;
            o.have_pad = true;
        } else {
            err = "unknown argument " + a;
            return false;
        }
    }
    if ((o.save_slot >= 0 || o.load_slot >= 0) && o.save_root.empty()) {
        err = "--save-slot and --load-slot need --save-root";
        return false;
    }
    return true;
}

// ---- Side-loading into a translated BIOS --------------------------------------------
// The BIOS calls its shell with the address of its 2048-byte header buffer
// (a0); answering that call once with 1 in place of the shell hands it the
// program: the header in that buffer, the text at its load address.
constexpr uint32_t kShellSideloaded = 1;
static const Korvantel::PS1Executable *s_sideload = nullptr;
static int (*s_next_hook)(CPUState *, uint32_t) = nullptr;

// The program's own return value: the BIOS's Exec enters the program with
// ra = where Exec goes on, and answers 1 itself once the program returns
// there. The first entry notes that return point and the stack; control
// back at it with the same stack carries the program's v0 (a child the
// program starts with Exec returns to the same point with its own stack).
static uint32_t s_sideload_entry = 0;
static int s_sideload_phase = 0;  // 0 not entered, 1 running, 2 returned
static uint32_t s_sideload_ret = 0, s_sideload_sp = 0, s_sideload_v0 = 0;

static void sideload_watch_return(const CPUState *ctx, uint32_t phys)
{
    if (s_sideload_phase == 0 && s_sideload_entry && phys == s_sideload_entry) {
        s_sideload_phase = 1;
        s_sideload_ret = ctx->gpr[31] & 0x1FFFFFFFu;
        s_sideload_sp = ctx->gpr[29];
    } else if (s_sideload_phase == 1 && phys == s_sideload_ret && ctx->gpr[29] == s_sideload_sp) {
        s_sideload_phase = 2;
        s_sideload_v0 = ctx->gpr[2];
    }
}

static int sideload_hook(CPUState *ctx, uint32_t phys)
{
    if (s_sideload_phase < 2)
        sideload_watch_return(ctx, phys);
    if (s_sideload && phys == psx_bios_image.shell_anchor) {
        const Korvantel::PS1Executable &exe = *s_sideload;
        s_sideload = nullptr;
        s_sideload_entry = exe.header.entry_point & 0x1FFFFFFFu;
        const uint32_t head = ctx->gpr[4] & g_psx_ram_mask;
        const uint32_t text = exe.header.load_address & g_psx_ram_mask;
        const uint32_t n = (uint32_t)exe.payload.size();
        // (the header validated: the text lies in RAM)
        if (head <= g_psx_ram_size - sizeof exe.header && text < g_psx_ram_size && n <= g_psx_ram_size - text) {
            std::memcpy(g_psx_ram + head, &exe.header, sizeof exe.header);
            std::memcpy(g_psx_ram + text, exe.payload.data(), n);
            dirty_ram_mark_executable_range(text, n);
            ctx->gpr[2] = kShellSideloaded;
            return 1;
        }
    }
    return s_next_hook ? s_next_hook(ctx, phys) : 0;
}

// ---- Unserved kernel calls ----------------------------------------------------------
// The built-in BIOS notes each call it does not serve on the TTY
// ("openbios: unserved call B0(15h), returns 0"); the runner counts the
// notes as the text arrives (every frame and at the end).
static uint64_t s_tty_seen = 0;
static std::string &s_tty_line = *new std::string;
static uint64_t s_unserved = 0;
static std::vector<std::string> &s_unserved_calls = *new std::vector<std::string>;  // distinct, in order of first note

static void scan_tty()
{
    static std::vector<char> &buf = *new std::vector<char>(65536);
    uint64_t total = 0;
    const size_t n = psx_guest_tty_snapshot(buf.data(), buf.size(), &total);
    if (total <= s_tty_seen)
        return;
    uint64_t fresh = total - s_tty_seen;
    if (fresh > n) {  // more than the ring holds arrived since the last look
        s_tty_line.clear();
        fresh = n;
    }
    s_tty_seen = total;
    static const std::string kNote = "openbios: unserved call ";
    for (size_t i = n - (size_t)fresh; i < n; ++i) {
        const char c = buf[i];
        if (c != '\n') {
            if (s_tty_line.size() < 256)
                s_tty_line += c;
            continue;
        }
        const size_t at = s_tty_line.find(kNote);
        if (at != std::string::npos) {
            ++s_unserved;
            const size_t from = at + kNote.size();
            const size_t comma = s_tty_line.find(',', from);
            const std::string call = s_tty_line.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
            if (std::find(s_unserved_calls.begin(), s_unserved_calls.end(), call) == s_unserved_calls.end() &&
                s_unserved_calls.size() < 256)
                s_unserved_calls.push_back(call);
        }
        s_tty_line.clear();
    }
}

static bool boot_from_exe(const Korvantel::PS1Executable &exe, MinimalBootImage &boot, std::string &err)
{
    if (!exe.validate(err))
        return false;
    boot.load_address = exe.header.load_address;
    boot.entry = exe.header.entry_point;
    boot.gp = exe.header.initial_gp;
    boot.sp = exe.header.stack_base ? exe.header.stack_base + exe.header.stack_size : 0;
    boot.bss_address = exe.header.bss_address;
    boot.bss_size = exe.header.bss_size;
    boot.payload = exe.payload;
    return true;
}

// The boot file named by the disc's SYSTEM.CNF, read as the BIOS reads it.
static bool boot_from_disc(const std::string &path, MinimalBootImage &boot, std::string &err)
{
    PS1::ISOReader iso;
    if (!iso.Open(path)) {
        err = "cannot open disc image " + path;
        return false;
    }
    std::vector<uint8_t> data;
    if (!KorvantelV4::disc_boot_load(iso, KorvantelV4::disc_boot_find(iso), &data, &err))
        return false;
    auto exe = Korvantel::PS1ExeParser::parse_buffer(data, err);
    return exe && boot_from_exe(*exe, boot, err);
}

// Every --disc as start-up mounts it: a track file by the cue sheet that
// owns it, a cue sheet that cannot be mounted by its fallback image. Each
// must open as a disc image (an ISO 9660 volume, or CD sectors: an audio
// track or a raw sector's sync pattern). Without a side-loaded program the
// first one is booted: why the BIOS cannot boot it is returned (the run
// still shows the BIOS's shell, and then exits 1).
static std::string check_discs()
{
    for (std::string &d : s_opt.discs) {
        const KorvantelV4::DiscPathResolution r = KorvantelV4::resolve_disc_path(d);
        if (!r.notice.empty())
            std::fprintf(stderr, "psxrun: %s\n", r.notice.c_str());
        PS1::ISOReader probe;
        if (!probe.Open(r.mount_path.string()))
            fail("cannot open disc image " + d);
        bool sectors = probe.GetRootDirectory() != 0;
        for (int t = 1; t <= probe.TrackCount() && !sectors; ++t)
            sectors = probe.TrackIsAudio(t);
        uint8_t raw[2352];
        static const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
        if (!sectors && probe.ReadRawSector(0, raw))
            sectors = std::memcmp(raw, sync, sizeof sync) == 0;
        if (!sectors)
            fail(d + " is not a disc image: it holds neither an ISO 9660 volume nor CD sectors");
        d = r.mount_path.string();
    }
    if (s_opt.discs.empty())
        return {};
    s_opt.disc = s_opt.discs.front();
    if (!s_opt.exe.empty())
        return {};
    PS1::ISOReader iso;
    if (!iso.Open(s_opt.disc))
        fail("cannot open disc image " + s_opt.disc);
    const KorvantelV4::DiscBoot boot = KorvantelV4::disc_boot_find(iso);
    return boot.bootable ? std::string() : boot.error;
}

// ---- Outputs ----------------------------------------------------------------------

static void drain_audio()
{
    spu_catch_up();
    int16_t buf[4096];
    for (;;) {
        const uint32_t got = spu_output_pop(buf, 2048);
        if (got == 0)
            break;
        // Muted while the self-check records or replays a window, as the
        // program's audio output is.
        if (!psx_selfcheck_resim_active())
            s_wav.append(buf, got);
    }
}

// The process's peak resident memory so far (VmHWM), in KiB; 0 when unknown.
static uint64_t peak_rss_kb()
{
    FILE *f = std::fopen("/proc/self/status", "r");
    if (!f)
        return 0;
    char line[256];
    unsigned long long kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %llu kB", &kb) == 1)
            break;
    std::fclose(f);
    return kb;
}

// The first output that could not be written, with why (empty while none).
static std::string &s_output_error = *new std::string;

static bool output_failed(const std::string &why)
{
    if (s_output_error.empty())
        s_output_error = why;
    return false;
}

static bool write_png(const fs::path &path, uint32_t width, uint32_t height, const std::vector<uint8_t> &rgb)
{
    PlatformOutputFile out(path);
    if (!out.file())
        return output_failed("cannot write " + path.string() + ": " + std::strerror(out.error()));
    errno = 0;
    if (!png_write_channels(out.file(), rgb.data(), width, height)) {
        const int e = errno;
        return output_failed("cannot write " + path.string() + (e ? std::string(": ") + std::strerror(e) : ""));
    }
    std::string why;
    return out.commit(&why) || output_failed(why);
}

static bool write_output(const fs::path &path, const void *data, size_t size)
{
    std::string why;
    return platform_write_output(path, data, size, &why) || output_failed(why);
}

// Set once the debug client's "quit" has stopped the server: the run ends
// at this frame.
static bool s_debug_quit = false;
// A signal that asked the run to end (SIGTERM, SIGINT, SIGHUP, SIGXCPU and
// the rest the crash handlers take): it ends at the next frame, its files
// written with the signal as the stop, and exits with 128 + the signal.
static int s_signal_stop = 0;

static bool write_outputs(const std::string &stop_reason)
{
    if (s_writing)
        return false;
    s_writing = 1;
    const auto written_from = std::chrono::steady_clock::now();
    std::error_code ec;
    fs::create_directories(s_opt.out, ec);
    const fs::path dir(s_opt.out);
    bool ok = true;

    std::vector<uint8_t> rgb;
    vram_rgb(rgb);
    ok &= write_png(dir / "vram.png", 1024, 512, rgb);

    std::vector<uint8_t> disp;
    uint32_t w = 0, h = 0;
    display_rgb(disp, &w, &h);
    ok &= write_png(dir / "display.png", w, h, disp);

    // The whole run at 44,100 Hz: what the SPU mixed, padded with silence.
    drain_audio();
    const uint64_t cycles = psx_get_cycle_count() - s_cycles0;
    const uint64_t want = cycles * 44100ull / PSX_CPU_CLOCK_HZ;
    s_wav.pad_to(want);
    if (!s_wav.finish()) {
        const fs::path wav = dir / "audio.wav";
        ok = output_failed(s_wav.error() ? "cannot write " + wav.string() + ": " + std::strerror(s_wav.error())
                                         : wav.string() + " would pass the WAV format's 4 GiB");
    }

    std::vector<char> tty(65536);
    uint64_t tty_total = 0;
    const size_t tty_n = psx_guest_tty_snapshot(tty.data(), tty.size(), &tty_total);
    const double secs = s_run_seconds >= 0
                            ? s_run_seconds
                            : std::chrono::duration<double>(written_from - s_t0).count();
    std::string j = "{\n";
    j += "  \"frames\": " + std::to_string(s_frames) + ",\n";
    j += "  \"guest_cycles\": " + std::to_string(cycles) + ",\n";
    j += "  \"end_cycle\": " + std::to_string(psx_get_cycle_count()) + ",\n";
    char sbuf[64];
    std::snprintf(sbuf, sizeof sbuf, "%.6f", secs);
    j += std::string("  \"host_seconds\": ") + sbuf + ",\n";
    j += "  \"tty\": " + psxrun_json_string(std::string(tty.data(), tty_n)) + ",\n";
    j += "  \"tty_bytes\": " + std::to_string(tty_total) + ",\n";
    j += "  \"irq\": {\"raised_vblank\": " + std::to_string(g_vblank_raise_count) +
         ", \"delivered\": " + std::to_string(g_irq_deliver_count) +
         ", \"delivered_vblank\": " + std::to_string(g_vblank_deliver_count) +
         ", \"delivered_cdrom\": " + std::to_string(g_cdrom_deliver_count) + "},\n";
    j += "  \"idle_skip\": {\"count\": " + std::to_string(g_idle_skip_count) +
         ", \"cycles\": " + std::to_string(g_idle_skip_cycles) + "},\n";
    const PsxRunCounts counts = psx_run_counts();
    j += "  \"translated_calls\": " + std::to_string(counts.translated_calls) + ",\n";
    j += "  \"translated_game_calls\": " + std::to_string(counts.translated_game_calls) + ",\n";
    j += "  \"interpreted_instructions\": " + std::to_string(counts.interpreted_instructions) + ",\n";
    j += "  \"interpreted_game_instructions\": " + std::to_string(counts.interpreted_game_instructions) + ",\n";
    uint64_t kb[8] = {};
    psx_kernel_bless_stats(kb);
    j += "  \"kernel_bless\": {\"bodies\": " + std::to_string(kb[0]) + ", \"blessed\": " + std::to_string(kb[1]) +
         ", \"refused\": " + std::to_string(kb[2]) + ", \"mismatches\": " + std::to_string(kbless_mismatches) +
         ", \"patch_ranges\": " + std::to_string(kb[6]) + "},\n";
    SpuShadowInfo shadow;
    spu_shadow_get_info(&shadow);
    std::snprintf(sbuf, sizeof sbuf, "%.3f", shadow.last_ratio);
    std::string shadow_ratio = sbuf;
    std::snprintf(sbuf, sizeof sbuf, "%.3f", shadow.last_corr);
    j += "  \"spu_shadow\": {\"enabled\": " + std::to_string(shadow.enabled) +
         ", \"active\": " + std::to_string(shadow.active) + ", \"failures\": " + std::to_string(shadow.failures) +
         ", \"last_ratio\": " + shadow_ratio + ", \"last_corr\": " + sbuf + "},\n";
    scan_tty();
    j += "  \"unserved_calls\": {\"count\": " + std::to_string(s_unserved) + ", \"calls\": [";
    for (size_t i = 0; i < s_unserved_calls.size(); ++i)
        j += (i ? ", " : "") + psxrun_json_string(s_unserved_calls[i]);
    j += "]},\n";
    uint64_t native = 0, interp = 0;
    overlay_loader_get_counters(nullptr, nullptr, nullptr, &native, &interp, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
    uint64_t shadow_calls = 0, shadow_divs = 0;
    overlay_loader_get_shadow_summary(&shadow_calls, &shadow_divs, nullptr);
    j += "  \"overlay\": {\"enabled\": " + std::to_string(s_overlay_on ? 1 : 0) +
         ", \"native_dispatches\": " + std::to_string(native) +
         ", \"interpreted_dispatches\": " + std::to_string(interp) +
         ", \"shadow_calls\": " + std::to_string(shadow_calls) +
         ", \"shadow_divergences\": " + std::to_string(shadow_divs) + "},\n";
    j += "  \"peak_rss_kb\": " + std::to_string(peak_rss_kb()) + ",\n";
    j += "  \"bios\": " + psxrun_json_string(psx_bios_image.model ? psx_bios_image.model : "") + ",\n";
    j += "  \"stop\": " + psxrun_json_string(stop_reason) + "\n";
    j += "}\n";
    if (s_overlay_on) {
        // The shadow diff's records beside the summary.
        std::vector<char> sh(1 << 16);
        const int n = overlay_loader_dump_shadow(sh.data(), sh.size());
        ok &= n >= 0 && write_output(dir / "overlay_shadow.json", sh.data(), size_t(n));
    }
    ok &= write_output(dir / "summary.json", j.data(), j.size());
    return ok;
}

static void discard_partial_audio() { s_wav.abandon(); }

// ---- GPU recording ---------------------------------------------------------------

static FILE *s_rec = nullptr;
static bool s_rec_ok = true;
static int s_rec_errno = 0;  // the failed write's error; 0 when the size cap stopped it

static void rec_put(uint32_t tag, uint32_t value)
{
    const uint8_t b[8] = {(uint8_t)tag, (uint8_t)(tag >> 8), (uint8_t)(tag >> 16), (uint8_t)(tag >> 24),
                          (uint8_t)value, (uint8_t)(value >> 8), (uint8_t)(value >> 16), (uint8_t)(value >> 24)};
    // A recording stops at the size its readers take; the run then reports
    // the recording as not written.
    static uint64_t s_rec_bytes = sizeof gpu_record::kMagic;
    if (!s_rec || !s_rec_ok)
        return;
    if ((s_rec_bytes += 8) > gpu_record::kMaxBytes) {
        s_rec_ok = false;
    } else if (std::fwrite(b, 1, 8, s_rec) != 8) {
        s_rec_ok = false;
        s_rec_errno = errno;
    }
    if (!s_rec_ok)
        std::fprintf(stderr, "psxrun: GPU recording %s stopped at frame %llu: %s\n", s_opt.record_gpu.c_str(),
                     (unsigned long long)s_frames,
                     s_rec_errno ? std::strerror(s_rec_errno) : "it reached the size its readers take");
}

static void rec_port(int port, uint32_t word) { rec_put(port ? gpu_record::kGp1 : gpu_record::kGp0, word); }

static bool rec_close()
{
    if (!s_rec)
        return true;
    gpu_set_port_observer(nullptr);
    bool ok = s_rec_ok && std::fflush(s_rec) == 0;
    if (s_rec_ok && !ok)
        s_rec_errno = errno;
    if (std::fclose(s_rec) != 0 && ok) {
        ok = false;
        s_rec_errno = errno;
    }
    s_rec = nullptr;
    return ok;
}

// ---- Save slots ------------------------------------------------------------------

// The messages number the slots as the save states' own lines and the
// save-state menu do, from 1; the options and the file names count from 0.
// A requested save or load that is refused, fails or never runs makes the
// run exit 1.
static bool s_slot_failed = false;
static bool s_slot_finished[2] = {false, false};  // save, load

// Whether op on slot is the one --save-slot or --load-slot asked for (the
// debug server's requests do not decide the exit status).
static bool slot_requested(int op, int slot)
{
    return slot >= 0 && slot == (op ? s_opt.load_slot : s_opt.save_slot);
}

static void on_savestate_refused(int op, int slot, const char *message)
{
    if (slot_requested(op, slot))
        s_slot_failed = true;
    std::fprintf(stderr, "psxrun: %s slot %d refused: %s\n", op ? "load" : "save", slot + 1, message);
}

static void on_savestate_notify(int op, int slot, int ok)
{
    if (slot_requested(op, slot)) {
        s_slot_finished[op ? 1 : 0] = true;
        if (!ok)
            s_slot_failed = true;
    }
    if (op == 0 && ok) {
        // Where the saved moment falls in this run's audio.
        drain_audio();
        std::fprintf(stderr, "psxrun: save slot %d done (audio frame %llu)\n", slot + 1,
                     (unsigned long long)s_wav.frames());
        return;
    }
    std::fprintf(stderr, "psxrun: %s slot %d %s\n", op ? "load" : "save", slot + 1, ok ? "done" : "FAILED");
    if (op == 1 && ok) {
        // The run's outputs start at the loaded moment: what the SPU mixed
        // before it belongs to the replaced machine.
        spu_output_flush();
        s_wav.restart();
        s_cycles0 = psx_get_cycle_count();
        s_frames = 0;
    }
}

// A requested slot whose name holds something other than a state file (a
// FIFO, a folder, a device) is refused up front, saying what is there: a
// load would find no state in it and a save could not put one there.
static bool s_slot_refused[2] = {false, false};  // save, load

static void refuse_unusable_slot_name(int op, int slot)
{
    char path[4096];
    if (slot < 0 || !savestate_slot_path(slot, path, sizeof path))
        return;
    const char *kind = platform_non_regular_kind(path);
    if (!kind[0])
        return;
    s_slot_refused[op ? 1 : 0] = true;
    on_savestate_refused(op, slot, (std::string(path) + " is " + kind + ", not a save state").c_str());
}

// After a state load the mod plan's executable writes apply again, as in
// the program.
static void on_savestate_loaded()
{
    if (!s_opt.game.empty())
        mod_runtime_on_savestate_loaded();
}

static FILE *s_vram_log = nullptr;

// A rewind load: the frame count goes on from the loaded tick.
static void on_rewind_loaded()
{
    const uint32_t tick = psx_rewind_entry_tick(psx_rewind_selection());
    s_frames = tick;
    s_frame_count = tick;
}

// ---- Run control ---------------------------------------------------------------

// The pads of a frame as the program applies them while the self-check is
// on (else --pad1 stays as set at start): nothing while it replays its
// recorded pads; else player 1 is its mash word when it drives one, or the
// --pad1 word; each applied sample is noted for its recording.
static void apply_pads()
{
    if (!psx_selfcheck_enabled() || psx_selfcheck_replay_input())
        return;
    uint16_t word = 0xFFFF;
    static bool s_mash_pad = false;
    if (psx_selfcheck_mash_override(&word)) {
        if (!s_mash_pad && !s_opt.have_pad)
            sio_connect_pad(0);
        s_mash_pad = true;
    } else if (s_opt.have_pad) {
        word = s_opt.pad;
    } else {
        return;
    }
    const PsxNetPad pad{word, {0x80, 0x80, 0x80, 0x80}, 0, 1};
    psx_pad_apply_to_sio(0, &pad);
    psx_selfcheck_note_pad(0, word, 0x80, 0x80, 0x80, 0x80, 0);
}

// A texture pack's replacements draw through OpenGL alone, and psxrun draws
// with the software renderer: a session with replacements on (from a mod
// at start-up or from the debug server later) hears why they do not show,
// once a run.
static void say_replacements_not_drawn()
{
    static bool said = false;
    if (said || !gpu_hd_textures_active() || !gpu_hd_textures_replacements_enabled())
        return;
    said = true;
    std::printf("psxrun: HD textures: the replacements need the OpenGL renderer (korvantel --renderer opengl); "
                "psxrun draws with the software renderer, which draws none\n");
    std::fflush(stdout);
}

static void on_vblank()
{
    ++s_frames;
    say_replacements_not_drawn();
    if (s_rec)
        rec_put(gpu_record::kFrameEnd, (uint32_t)s_frames);
    ++s_frame_count;  // the host frame number the GPU, CD-ROM and SPU read
    drain_audio();
    // The frontend's per-frame calls, in its order: the rewind frame note,
    // the pads, the self-check's frame end; its present-time load last.
    if (s_vram_log)
        std::fprintf(s_vram_log, "%llu %08x\n", (unsigned long long)s_frames,
                     crc32_compute(gpu_get_vram(), 1024 * 512 * 2));
    if (s_overlay_on) {
        overlay_autocapture_tick();
        code_provider_active()->poll_main();
    }
    psx_rewind_note_frame();
    static bool s_rewound = false;
    if (s_opt.rewind_back && !s_rewound && s_frames == s_opt.rewind_frame) {
        s_rewound = true;
        psx_rewind_toggle();
        psx_rewind_move(1 - s_opt.rewind_back);
        const int made = psx_rewind_snap_count();
        const int back = made - psx_rewind_selection();
        if (made == 0) {
            std::fprintf(stderr, "psxrun: --rewind %d@%llu: no rewind entry was made by frame %llu; no rewind\n",
                         s_opt.rewind_back, (unsigned long long)s_opt.rewind_frame,
                         (unsigned long long)s_opt.rewind_frame);
            psx_rewind_cancel();
        } else if (back < s_opt.rewind_back)
            std::fprintf(stderr,
                         "psxrun: --rewind %d@%llu: by frame %llu only %d rewind entr%s made (one every %u frames "
                         "from frame 1); going back to the oldest, entry %d\n",
                         s_opt.rewind_back, (unsigned long long)s_opt.rewind_frame,
                         (unsigned long long)s_opt.rewind_frame, made, made == 1 ? "y was" : "ies were",
                         psx_rewind_interval(), back);
        if (made > 0) {
            std::fprintf(stderr, "psxrun: rewind to frame %u (entry %d from the newest)\n",
                         psx_rewind_entry_tick(psx_rewind_selection()), back);
            psx_rewind_accept();
        }
    }
    apply_pads();
    psx_selfcheck_finish_frame(0);
    if (s_opt.save_slot >= 0 && !s_slot_refused[0] && s_frames == s_opt.save_frame)
        savestate_request_save(s_opt.save_slot);
    scan_tty();
    bool quit = false;
    if (s_opt.debug_port) {
        int listening = 0;
        debug_server_get_status(&listening, nullptr, nullptr);
        quit = !listening;
        s_debug_quit = s_debug_quit || quit;
    }
    if (!s_signal_stop)
        s_signal_stop = psx_crash_trace_soft_exit_signal();
    if ((s_frames >= s_opt.frames || quit || s_signal_stop) && g_in_scheduler_run) {
        g_sched_escape.code = PSX_ESCAPE_END;
        g_sched_escape.target_tcb = 0;
        g_sched_escape.resume_pc = 0;
        longjmp(g_scheduler_jmpbuf, 1);
    }
    psx_selfcheck_flush_load();
}

// The run's own files first, then the program's stop: the crash report and
// the fatal freeze dump, a running debug server served for post-mortem
// queries until "quit", and exit status 1.
[[noreturn]] static void on_fatal(const char *message)
{
    const std::string reason = message ? message : "fatal stop";
    std::fprintf(stderr, "psxrun: fatal: %s\n", reason.c_str());
    rec_close();
    write_outputs(reason);
    memcard_flush_all();
    std::fflush(nullptr);
    psx_fatal_set_handler(nullptr);
    psx_fatal_halt(message);
}

// --game: the game description, and the mod runtime as start-up sets it up
// from the mods folder beside psxrun: initialised for the game and the booted
// program, then the plan committed for the disc (timed as the launch
// stages) and its plug-ins activated. A refused plan ends the run as it
// ends the program's start-up.
static KorvantelV4::GameConfig &s_game = *new KorvantelV4::GameConfig;
static StartupRun &s_run = *new StartupRun;

// The game description, read before anything else: without --disc (and
// without --exe) its discs go into the drive as the program mounts them,
// the first one booted.
static void load_game_description()
{
    try {
        s_game = KorvantelV4::load_game_config(s_opt.game);
    } catch (const std::exception &e) {
        fail(std::string("cannot read the game description: ") + e.what());
    }
    if (!s_opt.discs.empty() || !s_opt.exe.empty() || s_game.disc_paths.empty())
        return;
    for (const fs::path &d : s_game.disc_paths)
        if (s_opt.discs.size() < (size_t)CDROM_ROSTER_MAX)
            s_opt.discs.push_back(d.string());
    s_opt.disc = s_opt.discs.front();
}

static void set_up_game_and_mods(const std::string &exe_path, uint32_t entry, const char *argv0)
{
    StartupRun &run = s_run;
    run.argv0 = argv0;
    run.have_game = true;
    run.game = s_game;
    run.entry = entry ? entry : s_game.entry_pc;
    run.boot_disc = s_opt.disc;
    // The VSync-query replay as the program configures it from the game.
    startup_apply_vsync_query(s_game);
    startup_initialize_mods(run, mods_root_beside_program(argv0),
                            !exe_path.empty() ? fs::path(exe_path) : s_game.exe_path);
    if (startup_commit_mods(run) >= 0)
        std::exit(1);
    say_replacements_not_drawn();
    // A plan with a derived disc mounts its private copy.
    const fs::path derived = KorvantelV4::mod_runtime_effective_disc_path();
    if (!derived.empty() && !s_opt.disc.empty()) {
        std::printf("korvantel: stock disc remains %s; mounting private mod cache %s\n", s_opt.disc.c_str(),
                    derived.c_str());
        s_opt.disc = derived.string();
        if (!s_opt.discs.empty())
            s_opt.discs.front() = s_opt.disc;
    }
}

int main(int argc, char **argv)
{
    // Crash handlers first, as the program's start-up installs them: the
    // crash and last-run reports land in the working folder.
    psx_crash_trace_install_handlers();
    std::string err;
    if (cli_help_requested(argc, argv)) {
        usage(stdout);
        return 0;
    }
    if (!parse_args(argc, argv, s_opt, err)) {
        usage(stderr);
        fail(err);
    }
    if (s_opt.interp_only) {
        // Every RAM instruction interpreted: game and overlay code, and the
        // BIOS kernel's RAM copy (no kernel bless); only ROM code runs translated.
        setenv("PSX_FORCE_INTERP", "1", 1);
        setenv("PSX_KERNEL_BLESS", "0", 1);
    }

    if (!s_opt.game.empty())
        load_game_description();

    // A disc that cannot be opened, or is none, is an error with any BIOS
    // (a built-in BIOS would otherwise run with an empty drive).
    const std::string no_boot = check_discs();
    if (!no_boot.empty())
        std::fprintf(stderr, "psxrun: no bootable disc: %s\n", no_boot.c_str());
    const std::string card_dir = s_opt.memcard_dir.empty() ? s_opt.out : s_opt.memcard_dir;
    if (!memcard_dir_fits(card_dir.c_str()))
        fail("memory-card folder name is too long (" + std::to_string(card_dir.size()) + " bytes): " +
             card_dir.substr(0, 60) + "...");

    // The ROM: given, built in, or (with neither) a blank image under the
    // minimal backend.
    std::string rom_path = s_opt.bios;
    if (rom_path.empty()) {
        const fs::path builtin = resolve_bios_path("bios/openbios.bin", argv[0]);
        std::error_code ec;
        if (fs::is_regular_file(builtin, ec))
            rom_path = builtin.string();
    }
    std::string temp_rom;
    const PsxBiosBackend *backend = nullptr;
    if (rom_path.empty()) {
        char tmpl[] = "/tmp/psxrun-rom-XXXXXX";
        const int fd = mkstemp(tmpl);
        if (fd < 0)
            fail("cannot create a blank ROM image");
        const std::vector<uint8_t> rom(PSX_BIOS_ROM_BYTES, 0);
        const bool wrote = write(fd, rom.data(), rom.size()) == (ssize_t)rom.size();
        close(fd);
        if (!wrote)
            fail("cannot write a blank ROM image");
        temp_rom = rom_path = tmpl;
    } else {
        uint64_t size = 0;
        std::error_code ec;
        backend = fs::is_regular_file(rom_path, ec) ? bios_backend_for_file(rom_path, nullptr, &size) : nullptr;
        if (size != PSX_BIOS_ROM_BYTES)
            fail("BIOS image " + rom_path + " is missing or not 524,288 bytes");
    }

    static MinimalBootImage &boot = *new MinimalBootImage;
    // With a translated BIOS the BIOS loads the disc's boot file itself; the
    // runner only learns where its text lies, so that the interpreter may
    // run it (a disc the BIOS cannot boot leaves it at the shell).
    bool boot_text_known = false;
    static std::optional<Korvantel::PS1Executable> &exe = *new std::optional<Korvantel::PS1Executable>;
    if (!s_opt.exe.empty()) {
        exe = Korvantel::PS1ExeParser::parse_file(s_opt.exe, err);
        if (!exe || !boot_from_exe(*exe, boot, err))
            fail("cannot load " + s_opt.exe + ": " + err);
        if (!backend && !s_opt.disc.empty())
            fail("give at most one of --disc and --exe without a translated BIOS");
    } else if (backend) {
        std::string ignored;
        boot_text_known = !s_opt.disc.empty() && boot_from_disc(s_opt.disc, boot, ignored);
    } else if (s_opt.disc.empty()) {
        fail("without a translated BIOS, give --disc or --exe");
    } else if (!boot_from_disc(s_opt.disc, boot, err)) {
        fail(err);
    }
    if (!backend) {
        backend = minimal_backend();
        minimal_backend_set_boot(&boot);
    }

    {
        std::error_code ec;
        fs::create_directories(s_opt.out, ec);
        if (!s_wav.open((fs::path(s_opt.out) / "audio.wav").string(), 44100))
            fail("cannot write the output files in " + s_opt.out);
        // A run that ends before its outputs are written (a refusal, a
        // signal while it starts) leaves no partial audio behind.
        std::atexit(discard_partial_audio);
        std::at_quick_exit(discard_partial_audio);
    }
    if (!s_opt.game.empty())
        set_up_game_and_mods(s_opt.exe, (exe || boot_text_known) ? boot.entry : 0, argv[0]);

    psx_fatal_set_handler(on_fatal);
    memory_init(rom_path.c_str());
    // The machine has started: its end is a run's, with its report.
    psx_crash_trace_machine_started();
    if (!temp_rom.empty())
        unlink(temp_rom.c_str());
    psx_bios_activate(backend);
    {
        // BIOS high-level emulation as start-up sets it up: requested by
        // PSX_BIOS_HLE (keep the intro: PSX_BIOS_HLE_KEEP_INTRO), no fast
        // boot, boot skip permitted.
        int hle_in[6];
        psx_bios_hle_plan_inputs(hle_in, 0, 0, 0, 1);
        psx_bios_hle_plan_apply(hle_in, psx_bios_hle_image_name(), nullptr);
    }
    if (backend != minimal_backend() && exe) {
        if (!psx_bios_image.shell_anchor)
            fail("this BIOS has no shell entry to side-load at; use --disc");
        s_sideload = &*exe;
        s_next_hook = g_psx_bios_hle_hook;
        g_psx_bios_hle_hook = sideload_hook;
    }
    // The demo's translated code and the text it was translated from.
    kvg_demo::psx_game_install_demo();
    {
        const uint8_t *bytes = nullptr;
        uint32_t addr = 0, size = 0;
        kvg_demo::psx_game_text_image_demo(&bytes, &addr, &size);
        s_text_image.assign(bytes, bytes + size);
        dirty_ram_register_text_image(addr & g_psx_ram_mask, s_text_image.data(), size);
    }
    if (boot_text_known && !boot.payload.empty())
        dirty_ram_mark_executable_range(boot.load_address & g_psx_ram_mask, (uint32_t)boot.payload.size());

    s_ctx = CPUState{};
    s_ctx.ld_pending_reg = PSX_LD_NONE;
    s_ctx.ld_last = PSX_LD_NONE;
    memory_install_ops(&s_ctx);
    memory_set_sr_ptr(&s_ctx.cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&s_ctx.cop0[PSX_COP0_CAUSE]);
    s_ctx.pc = 0xBFC00000u;
    s_ctx.cop0[PSX_COP0_SR] = 0x400000u;
    psx_icache_reset();
    psx_precise_slice_init_from_env();
    psx_cycles_reset_for_boot();
    timers_init();
    interrupts_init();
    dma_init();
    mdec_init();
    sio_init();
    gpu_init();
    spu_init();
    cdrom_init(s_opt.disc.empty() ? nullptr : s_opt.disc.c_str());
    if (s_opt.discs.size() >= 2) {
        std::vector<const char *> roster;
        for (const std::string &d : s_opt.discs)
            roster.push_back(d.c_str());
        cdrom_disc_roster_set(roster.data(), (int)roster.size(), 1);
    }
    // Disc writes, overlays and appended content of the plan from the first read on.
    if (!s_opt.game.empty())
        mod_runtime_enable_disc_patches();
    memcard_init_slots(card_dir.c_str(), nullptr);
    if (s_opt.have_pad) {
        sio_connect_pad(0);
        sio_set_pad_state_slot(0, s_opt.pad);
    }
    psx_guest_tty_reset();
    gpu_set_vblank_callback(on_vblank);
    if (!s_opt.record_gpu.empty()) {
        s_rec = std::fopen(s_opt.record_gpu.c_str(), "wb");
        if (!s_rec || std::fwrite(gpu_record::kMagic, 1, 8, s_rec) != 8)
            fail("cannot write the GPU recording " + s_opt.record_gpu);
        gpu_set_port_observer(rec_port);
    }

    debug_server_set_cpu(&s_ctx);
    if (s_opt.debug_port && !debug_server_init(s_opt.debug_port)) {
        int err_no = 0;
        debug_server_get_status(nullptr, nullptr, &err_no);
        fail("cannot listen on 127.0.0.1:" + std::to_string(s_opt.debug_port) + ": " + std::strerror(err_no));
    }

    if (!s_opt.save_root.empty()) {
        const uint32_t entry = (exe || boot_text_known) ? boot.entry : 0;
        if (!entry)
            fail("--save-root needs a booted EXE or disc with a known entry");
        static const SavestateHooks hooks{nullptr, on_savestate_refused, on_savestate_notify, on_savestate_loaded,
                                          nullptr};
        savestate_set_hooks(&hooks);
        // The slots are the game's: the --game id, else what the booted
        // program (side-loaded, else the disc's boot file) tells.
        startup_set_savestate_game(s_opt.game.empty() ? std::string() : s_game.id, s_opt.exe,
                                   s_opt.exe.empty() ? s_opt.disc : std::string());
        savestate_configure(s_opt.save_root.c_str(), memory_get_bios_checksum(), entry,
                            psx_bios_image.built_in ? "openbios" : "scph1001", bios_builtin_word_sum(argv[0]));
        refuse_unusable_slot_name(0, s_opt.save_slot);
        refuse_unusable_slot_name(1, s_opt.load_slot);
        if (s_opt.load_slot >= 0 && !s_slot_refused[1] && !savestate_request_load(s_opt.load_slot))
            fail("cannot stage a load of slot " + std::to_string(s_opt.load_slot + 1));
    }

    if (s_opt.rewind_back) {
        static const RewindHooks hooks{nullptr, nullptr, on_rewind_loaded, nullptr};
        psx_rewind_set_hooks(&hooks);
        psx_rewind_set_enabled(1);
        psx_rewind_set_interval(4);
        // Enough entries kept for K (the depths go in steps of 50).
        psx_rewind_set_depth((s_opt.rewind_back + 49) / 50 * 50);
        // No window: no keys to name.
        psx_rewind_set_key_hints(nullptr);
        psx_rewind_configure(memory_get_bios_checksum(), (exe || boot_text_known) ? boot.entry : 0);
    }
    if (!s_opt.vram_crcs.empty() && !(s_vram_log = std::fopen(s_opt.vram_crcs.c_str(), "w")))
        fail("cannot write " + s_opt.vram_crcs);

    if (!s_opt.game.empty()) {
        const KorvantelV4::GameConfig &game = s_game;
        if (game.runtime.overlay_cache) {
            // Capture starts once the booted program runs.
            if (exe || boot_text_known)
                fntrace_set_game_range(boot.entry, 0);
            try {
                overlay_setup_worker(overlay_setup_inputs(game, argv[0], KORVANTEL_BUILD_CONSTANT));
            } catch (const std::exception &e) {
                std::fprintf(stderr, "korvantel: overlay cache init failed: %s\n", e.what());
            }
            s_overlay_on = true;
        }
    }

    // The state self-check (PSX_RB_SELFCHECK) as start-up sets it up.
    psx_selfcheck_init(&s_ctx, memory_get_bios_checksum(), (exe || boot_text_known) ? boot.entry : 0);

    // The guest cycle scale from the environment, as start-up applies it.
    if (const char *v = std::getenv("PSX_GUEST_CYCLE_SCALE"))
        if (std::atoi(v) > 0)
            psx_guest_cycle_scale_set((uint32_t)std::atoi(v));

    s_t0 = std::chrono::steady_clock::now();
    s_cycles0 = psx_get_cycle_count();
    // From here a signal is answered at the next frame (see on_vblank).
    psx_crash_trace_soft_exit_to_main();
    const int run_end = psx_scheduler_run(&s_ctx);
    s_run_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - s_t0).count();
    if (!s_signal_stop)
        s_signal_stop = psx_crash_trace_soft_exit_signal();
    if (s_signal_stop)
        psx_crash_trace_soft_exit_began();
    std::string returned;
    if (s_signal_stop && g_minimal_backend_stop_reason.empty()) {
        returned = std::string("ended by ") + psx_crash_trace_exit_origin();
        std::fprintf(stderr, "psxrun: %s after %llu frames\n", returned.c_str(), (unsigned long long)s_frames);
    } else if (g_minimal_backend_stop_reason.empty() && run_end == 0 && s_frames < s_opt.frames) {
        // The guest flow ended before its frames: it returned to address 0
        // (the guest ended), or a fault ended it, which is a fatal stop.
        char fault[192];
        if (psx_flow_end_fault(fault, sizeof fault))
            trap_crash(fault);
        // A program that returns from main leaves its value in v0; one the
        // BIOS started returned it to the BIOS's Exec, which answers 1 itself.
        const uint32_t v0 = s_sideload_phase == 2 ? s_sideload_v0 : s_ctx.gpr[2];
        char line[96];
        std::snprintf(line, sizeof line, "the guest returned after %llu frames (v0 = %d, 0x%08X)",
                      (unsigned long long)s_frames, (int32_t)v0, v0);
        returned = line;
        std::fprintf(stderr, "psxrun: %s\n", line);
    } else if (g_minimal_backend_stop_reason.empty() && s_debug_quit) {
        returned = "ended by the debug client";
    }
    debug_server_shutdown();
    if (g_psx_precise_slice) {
        char line[256];
        psx_precise_slice_diag_line(line, sizeof line);
        std::fprintf(stderr, "%s\n", line);
    }

    if (s_overlay_on) {
        autocompile_shutdown();
        overlay_autocapture_shutdown();
        overlay_capture_wait_pending();
        overlay_capture_write_json();
        overlay_loader_join_warm();
    }
    const std::string stop = g_minimal_backend_stop_reason;
    if (s_vram_log && std::fclose(s_vram_log) != 0)
        fail("cannot write " + s_opt.vram_crcs);
    s_vram_log = nullptr;
    memcard_flush_all();
    const bool recorded = rec_close();
    if (!write_outputs(stop.empty() ? returned : stop))
        fail("cannot write the output files in " + s_opt.out + (s_output_error.empty() ? "" : ": " + s_output_error));
    if (!recorded)
        fail("cannot write the GPU recording " + s_opt.record_gpu +
             (s_rec_errno ? std::string(": ") + std::strerror(s_rec_errno) : std::string(": it outgrew its readers")));
    if (!stop.empty())
        fail(stop);
    if (s_signal_stop) {
        std::fflush(nullptr);
        std::exit(128 + s_signal_stop);
    }
    for (int op = 0; op < 2 && !s_slot_failed; ++op) {
        const int slot = op ? s_opt.load_slot : s_opt.save_slot;
        if (slot >= 0 && !s_slot_finished[op]) {
            std::fprintf(stderr, "psxrun: %s slot %d FAILED: the run ended before it was made\n",
                         op ? "load" : "save", slot + 1);
            s_slot_failed = true;
        }
    }
    // A plan its guards refused ran the game unmodified: not what was asked.
    if (!s_opt.game.empty() && KorvantelV4::mod_runtime_guard_refused()) {
        std::fprintf(stderr, "psxrun: the mod plan was refused by its expected-byte guard; the game ran unmodified\n");
        return 1;
    }
    if (s_slot_failed)
        return 1;
    if (!no_boot.empty()) {
        std::fprintf(stderr, "psxrun: no bootable disc: %s\n", no_boot.c_str());
        return 1;
    }
    return 0;
}
