// Save slots and requests: the slot folder and its file names, the
// thumbnail, the one-time migration of older files, the request rules and
// the safe point where saves and loads run.
#include "state/savestate.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "audio/spu.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "host/netplay.h"
#include "host/savestate_menu.h"
#include "machine/interrupts.h"
#include "machine/memory.h"
#include "machine/psx_cycles.h"
#include "mods/mod_runtime.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "runtime/psx_cpu_state.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_runloop.h"
#include "state/boot_state.h"
#include "state/rollback.h"
#include "textures/gpu_hd_textures.h"

namespace {

// Large enough for the longest name slot_file can build: 511 bytes of folder, a slash, "state_"
// with 8 hex digits, 15 bytes of disc token, 7 of slot, and a dot with a 5-letter extension make
// 554, plus the terminator.
constexpr size_t kPathBytes = 600;
// How long run_save keeps retrying, poll after poll, when it finds no safe resume pc, before it
// gives the save up as failed.
constexpr uint64_t kDeferMs = 2000;
constexpr uint32_t kThumbPixels = SAVESTATE_THUMB_W * SAVESTATE_THUMB_H;

bool s_configured = false;
uint32_t s_bios_checksum = 0, s_entry_pc = 0, s_openbios_wordsum = 0;
char s_root[512];
char s_bios_token[32];
// The folder slot files live in, without a trailing slash. Empty means the current directory, and
// slot_file then leaves the slash out too.
char s_dir[512];
// Either empty or already with its leading underscore, such as "_disc2", so it can be pasted
// between the entry address and "_slot" as it is.
char s_disc_token[16];
// The game the slots belong to: the name of its folder under the BIOS
// folder, and the text of its boot executable with the address it loads at,
// by which older states of the game are told from another game's. The text
// is kept only until the configuration has looked for those states.
char s_game_key[64];
std::string s_game_text;
uint32_t s_game_text_addr = 0;

// Zero-based slot of a request that waits for savestate_poll, -1 for none. A save and a load can
// wait at the same time. For a load from memory the load value is just 0 as a marker, and no slot
// file is read.
int s_save_pending = -1, s_load_pending = -1;
// The slot whose deferral started at s_save_defer_t0, -1 when no deferral runs. It is kept apart
// from the pending slot so that the clock starts, and the message is printed, once per deferral
// rather than at each poll.
int s_save_defer_slot = -1;
uint64_t s_save_defer_t0 = 0;
// A malloc'd copy owned by this file. While it is set, run_load takes the state from it instead of
// from the slot file, so it has to be freed once used or abandoned.
uint8_t *s_load_blob = nullptr;
size_t s_load_blob_len = 0;
uint32_t s_last_save_pc = 0;
// Outcome flags that stay up until the matching savestate_take_ function reads and clears them, or
// a new request of the same kind resets them.
int s_save_failed = 0, s_load_failed = 0, s_load_completed = 0;
int s_title_blocked = 0;

// What savestate_status_json reports. The generation goes up by one in finish, so a caller that
// polls can tell a newly finished request from the previous one even when both ended with the same
// result.
struct Status {
    uint32_t generation = 0;
    int pending = 0, last_ok = 0;
    const char *last_op = "";
    int last_slot = -1;
} s_status;

// Replacements for the calls that leave this file. Each wrapper below tests its own member, so a
// table may fill some members and leave the others null to keep the program's functions.
SavestateHooks s_hooks{};

// Milliseconds from the steady clock, so the deferral limit does not jump when the wall clock is
// set. Only differences between two readings mean anything.
uint64_t now_ms()
{
    if (s_hooks.now_ms)
        return s_hooks.now_ms();
    using namespace std::chrono;
    return (uint64_t)duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The same clock with fractions of a millisecond, for the timings run_load prints. With the hook
// in place it gives whole milliseconds.
double now_ms_precise()
{
    if (s_hooks.now_ms)
        return (double)s_hooks.now_ms();
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

void refused(int op, int slot, const char *message)
{
    if (s_hooks.refused)
        s_hooks.refused(op, slot, message);
    else
        psx_frontend_on_savestate_refused(op, slot, message);
}

void notify(int op, int slot, int ok)
{
    if (s_hooks.notify)
        s_hooks.notify(op, slot, ok);
    else
        psx_frontend_on_savestate_notify(op, (uint32_t)slot, ok);
}

void frontend_loaded()
{
    if (s_hooks.loaded)
        s_hooks.loaded();
    else
        psx_frontend_on_savestate_loaded();
}

[[noreturn]] void resume(uint32_t pc)
{
    // Callers rely on control never coming back, so a hook that does return ends in abort instead
    // of running on past a function declared noreturn.
    if (s_hooks.resume) {
        s_hooks.resume(pc);
        std::abort();
    }
    psx_scheduler_resume_at(pc);
}

void finish(int ok)
{
    ++s_status.generation;
    s_status.pending = 0;
    s_status.last_ok = ok;
}

void free_blob()
{
    std::free(s_load_blob);
    s_load_blob = nullptr;
    s_load_blob_len = 0;
}

// Whether the guest can be restarted at this address. Being dispatchable and executable is not
// enough: zero, the start of KSEG0 and the MIPS general exception vectors 0x80000080 and
// 0xBFC00180 are refused, and so is an address off a word boundary, such as 0x80010002, whose low
// two bits are 2.
bool usable_resume_pc(uint32_t pc)
{
    return pc != 0 && pc != 0x80000000u && (pc & 3u) == 0 && pc != 0x80000080u && pc != 0xBFC00180u &&
           psx_is_dispatchable(pc) && boot_state_pc_executable(pc);
}

// Whether the code at a resume pc in the last 4 KiB of the RAM window runs
// straight to the window's end without a jump, branch or trap: the run then
// falls into unmapped memory there. Read from the loaded RAM.
bool runs_off_ram(uint32_t pc)
{
    constexpr uint32_t kWindowEnd = 0x00800000u;
    // Drops the segment bits, so the KSEG0 address 0x807FFFF0 becomes 0x007FFFF0, 16 bytes before
    // the window's end.
    const uint32_t phys = pc & 0x1FFFFFFFu;
    const uint8_t *ram = memory_get_ram_ptr();
    const uint32_t bytes = memory_get_ram_bytes();
    // The order matters: the first test rejects every physical address at or above 8 MiB, so the
    // subtraction after it cannot wrap. The RAM size must be a power of two because the loop uses
    // size minus one as its mirror mask.
    if ((pc & 0x1F800000u) != 0 || kWindowEnd - phys > 4096u || !ram || bytes < 4 || (bytes & (bytes - 1)))
        return false;
    for (uint32_t a = phys & ~3u; a < kWindowEnd; a += 4) {
        uint32_t w;
        // The RAM repeats through the window, so the address is masked to the real size: with 2
        // MiB of RAM, 0x007FFFF0 reads offset 0x1FFFF0.
        std::memcpy(&w, ram + (a & (bytes - 1)), 4);
        const uint32_t op = w >> 26, funct = w & 0x3Fu;
        // MIPS opcodes 1 to 7 are the branches, J and JAL; under opcode 0 the functions are JR,
        // JALR, SYSCALL and BREAK. The word 0x03E00008 (jr ra) gives op 0 and funct 8, so the run
        // leaves the straight line there and the answer is false.
        if ((op >= 1 && op <= 7) || (op == 0 && (funct == 0x08 || funct == 0x09 || funct == 0x0C || funct == 0x0D)))
            return false;
    }
    return true;
}

// ---- paths

bool slot_file(int slot, const char *ext, char *buf, size_t size)
{
    // Nothing has a path before savestate_configure has run, so this test also keeps all reads and
    // writes of slots off until then.
    if (!s_configured || slot < 0 || slot >= SAVESTATE_SLOTS || !buf || size == 0)
        return false;
    // With entry 0x80010000, disc token "_disc2" and slot 3, the state file is
    // state_80010000_disc2_slot03.pst. The number in the name counts from 0, while the log
    // messages print slot + 1.
    const int n = std::snprintf(buf, size, "%s%sstate_%08X%s_slot%02d.%s", s_dir, s_dir[0] ? "/" : "", s_entry_pc,
                                s_disc_token, slot, ext);
    // A name that was cut short counts as a failure, so no caller opens or replaces a file under a
    // truncated path.
    return n > 0 && (size_t)n < size;
}

// Creates the folder and its missing parents by ending the string at each separator in turn:
// "a/b/c" makes a, a/b and a/b/c. The results of mkdir are ignored because a folder that already
// exists is the normal case; a real failure shows when a file is written there.
void make_dirs(const char *path)
{
    char p[512];
    std::snprintf(p, sizeof p, "%s", path);
    size_t n = std::strlen(p);
    while (n > 1 && (p[n - 1] == '/' || p[n - 1] == '\\'))
        p[--n] = '\0';
    for (size_t i = 1; i < n; ++i) {
        if (p[i] != '/' && p[i] != '\\')
            continue;
        // The separator right after a drive letter, as in "C:/saves", is passed over, since "C:"
        // alone is not a folder to create.
        if (i == 2 && p[1] == ':')
            continue;
        const char keep = p[i];
        p[i] = '\0';
        mkdir(p, 0777);
        p[i] = keep;
    }
    if (n)
        mkdir(p, 0777);
}

bool regular_nonempty(const char *path, struct stat *out = nullptr)
{
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
        return false;
    if (out)
        *out = st;
    return true;
}

// ---- migration

// "state_" + 1..8 hex digits + "_slot" + 2 digits + ".pst"
bool legacy_name(const char *name)
{
    if (std::strncmp(name, "state_", 6) != 0)
        return false;
    const char *p = name + 6;
    int hex = 0;
    // Counts up to nine digits, one more than is allowed, so that a name with too many is told
    // from one with exactly eight.
    while (hex < 9 && std::isxdigit((unsigned char)p[hex]))
        ++hex;
    if (hex < 1 || hex > 8)
        return false;
    p += hex;
    // The tests run left to right and stop at the first mismatch, so a short name is never read
    // beyond its terminator. A name with a disc token fails here, because "_disc" stands where
    // "_slot" is expected.
    return std::strncmp(p, "_slot", 5) == 0 && std::isdigit((unsigned char)p[5]) &&
           std::isdigit((unsigned char)p[6]) && std::strcmp(p + 7, ".pst") == 0;
}

// A move that never replaces a file of the target's name.
bool move_no_replace(const std::string &from, const std::string &to)
{
    // The kernel checks for the target and renames in one step, so a file that appears at the last
    // moment is not overwritten.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // Only these two errors mean that the flag is not supported here. Any other, such as EEXIST,
    // is the real answer and must not reach the fallback.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // link also fails when the target name exists, which keeps the no-replace rule. The old name
    // goes only after the new one is in place, so the file has a name throughout.
    if (link(from.c_str(), to.c_str()) != 0)
        return false;
    unlink(from.c_str());
    return true;
}

void write_marker(const char *root, int moved, int skipped)
{
    char text[128];
    const int n =
        std::snprintf(text, sizeof text, "korvantel-pst-bios-isolated-v1\nmoved=%d\nskipped=%d\n", moved, skipped);
    platform_write_file_atomic(std::string(root) + "/.pst_bios_isolated", text, (size_t)n);
}

// Sorts the state files lying directly in the root into one folder per BIOS. It runs once per
// root: the marker file, written even when some files were skipped, ends each later call at the
// first test.
void migrate_legacy(const char *root)
{
    const std::string marker = std::string(root) + "/.pst_bios_isolated";
    struct stat st;
    if (stat(marker.c_str(), &st) == 0)
        return;
    make_dirs(root);
    int moved = 0, skipped = 0, matched = 0;
    if (DIR *d = opendir(root)) {
        while (const dirent *e = readdir(d)) {
            const char *name = e->d_name;
            const size_t len = std::strlen(name);
            if (std::strncmp(name, "state_", 6) != 0 || len < 10 || std::strcmp(name + len - 4, ".pst") != 0)
                continue;
            ++matched;
            const std::string from = std::string(root) + "/" + name;
            if (stat(from.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || !legacy_name(name))
                continue;
            // The folder for a file that does not prove otherwise, including one that cannot be
            // opened or is shorter than three words.
            const char *token = "scph1001";
            if (FILE *f = platform_fopen_regular(from.c_str())) {
                uint32_t w[3];
                // The first three words are the magic, the format version and the BIOS sum. A
                // built-in sum of 0 means it is not known, and must not be matched against a file
                // that happens to hold 0 there.
                if (std::fread(w, 1, sizeof w, f) == sizeof w && w[0] == BOOT_STATE_MAGIC &&
                    w[1] >= BOOT_STATE_VERSION_MIN && w[1] <= BOOT_STATE_VERSION && s_openbios_wordsum != 0 &&
                    w[2] == s_openbios_wordsum)
                    token = "openbios";
                std::fclose(f);
            }
            const std::string dir = std::string(root) + "/" + token;
            make_dirs(dir.c_str());
            const std::string to = dir + "/" + name;
            // A file whose name is taken in the BIOS folder stays in the root and is counted as
            // skipped.
            if (stat(to.c_str(), &st) == 0 || !move_no_replace(from, to))
                ++skipped;
            else
                ++moved;
        }
        closedir(d);
    }
    (void)matched;
    write_marker(root, moved, skipped);
    if (moved || skipped)
        std::printf("korvantel: savestate BIOS isolate \xE2\x80\x94 migrated %d legacy .pst (skipped %d) under %s\n",
                    moved, skipped, root);
}

void legacy_notice()
{
    // Without a disc token the current slot names have exactly the older form, so those files are
    // still found and there is nothing to announce.
    if (!s_disc_token[0])
        return;
    int count = 0;
    if (DIR *d = opendir(s_dir[0] ? s_dir : ".")) {
        while (const dirent *e = readdir(d))
            if (legacy_name(e->d_name))
                ++count;
        closedir(d);
    }
    if (count)
        std::printf("korvantel: %d savestate(s) in %s predate per-disc naming and are not listed; nothing in them "
                    "says which disc they were taken on, so rename with the disc token to use one.\n",
                    count, s_dir[0] ? s_dir : ".");
}

// The name of a state file from before slots were kept per game:
// "state_" + 1..8 hex digits (the entry address) + an optional disc token
// ("_disc" + 1..3 digits) + "_slot" + 2 digits + ".pst". Gives the address.
bool older_game_name(const char *name, uint32_t *entry)
{
    if (std::strncmp(name, "state_", 6) != 0)
        return false;
    const char *p = name + 6;
    int hex = 0;
    uint32_t value = 0;
    while (hex < 9 && std::isxdigit((unsigned char)p[hex])) {
        const char c = p[hex];
        // Shifts in one hex digit at a time. Setting bit 0x20 makes a letter lower case: 'F'
        // becomes 'f', which is 5 past 'a', giving 15.
        value = value << 4 | (uint32_t)(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        ++hex;
    }
    if (hex < 1 || hex > 8)
        return false;
    p += hex;
    if (std::strncmp(p, "_disc", 5) == 0) {
        int digits = 0;
        // Looks for up to four digits so that a fourth is seen and rejected. For "_disc12" two are
        // counted and the pointer moves 7 characters on, to "_slot".
        while (digits < 4 && std::isdigit((unsigned char)p[5 + digits]))
            ++digits;
        if (digits < 1 || digits > 3)
            return false;
        p += 5 + digits;
    }
    if (std::strncmp(p, "_slot", 5) != 0 || !std::isdigit((unsigned char)p[5]) ||
        !std::isdigit((unsigned char)p[6]) || std::strcmp(p + 7, ".pst") != 0)
        return false;
    *entry = value;
    return true;
}

// Whether a machine state is this game's: it passes the load's checks of
// its header against this build, this BIOS and this entry address, and its
// RAM holds the game's code where the boot executable loads it (at least
// half of the text's non-zero words unchanged: data the game has written
// since differs, another program's code at the same address does not
// match, and a state taken before the game was loaded holds none of it).
bool state_is_this_games(const std::string &data)
{
    const auto *bytes = reinterpret_cast<const uint8_t *>(data.data());
    // The cheap checks come first, before the RAM is unpacked. With no game text, as on a second
    // configuration without a new savestate_set_game, no state is recognised and none is moved.
    if (s_game_text.size() < 4 || !boot_state_check_buffer(bytes, data.size(), s_bios_checksum, s_entry_pc, nullptr, 0))
        return false;
    uint8_t *ram = nullptr;
    size_t ram_len = 0;
    if (!boot_state_read_ram(bytes, data.size(), &ram, &ram_len))
        return false;
    const uint32_t phys = s_game_text_addr & 0x1FFFFFFCu;
    uint64_t nonzero = 0, same = 0;
    if (phys < 0x00800000u) {
        // The mask brings the load address into the RAM image and needs ram_len to be a power of
        // two. The text is then clipped at the end of RAM: 0x80010000 in a 2 MiB image starts at
        // 0x10000 and leaves room for at most 507904 words.
        const size_t at = phys & (ram_len - 1);
        const size_t words = std::min(s_game_text.size(), ram_len - at) / 4;
        for (size_t i = 0; i < words; ++i) {
            uint32_t want, have;
            std::memcpy(&want, s_game_text.data() + 4 * i, 4);
            std::memcpy(&have, ram + at + 4 * i, 4);
            // Zero words prove nothing, since RAM that was never loaded is also full of zeros and
            // would seem to match.
            if (want == 0)
                continue;
            ++nonzero;
            same += have == want;
        }
    }
    std::free(ram);
    // With 100 non-zero words, 50 matches are enough and 49 are not. A text without any non-zero
    // word is never accepted.
    return nonzero > 0 && same * 2 >= nonzero;
}

// lstat does not follow links, so even a symbolic link that leads nowhere counts as a taken name.
bool something_at(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Older states in `base` (the BIOS folder, where states were kept before
// slots were kept per game) that carry this game's entry address and are
// this game's move into the game's folder with their thumbnails and
// residency files, under the same names. Nothing is ever replaced: a name
// already taken in the game's folder keeps the older file where it is. A
// state of another game, or one nothing shows to be this game's, stays.
void migrate_into_game_folder(const char *base)
{
    // Without a game key, or when the game's path was too long and configuration fell back to the
    // BIOS folder, source and target are the same folder.
    if (!s_game_key[0] || std::strcmp(base, s_dir) == 0)
        return;
    int moved = 0, kept = 0, foreign = 0;
    if (DIR *d = opendir(base)) {
        while (const dirent *e = readdir(d)) {
            uint32_t entry = 0;
            if (!older_game_name(e->d_name, &entry) || entry != s_entry_pc)
                continue;
            const std::string name = e->d_name;
            const std::string from = std::string(base) + "/" + name;
            struct stat st;
            // A FIFO, a device or a folder at the name is no state of anyone's.
            if (lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
                (uint64_t)st.st_size > BOOT_STATE_MAX_BYTES)
                continue;
            std::string data;
            // States that cannot be read are counted together with those that hold other code;
            // both stay in place.
            if (platform_read_file(from, BOOT_STATE_MAX_BYTES, &data) != 0 || !state_is_this_games(data)) {
                ++foreign;
                continue;
            }
            const std::string to = std::string(s_dir) + "/" + name;
            // The first test gives the usual answer, and the move itself refuses a name taken
            // since then.
            if (something_at(to) || !move_no_replace(from, to)) {
                ++kept;
                continue;
            }
            ++moved;
            // Cuts the four characters of ".pst", whose presence older_game_name has already
            // confirmed.
            const std::string stem = name.substr(0, name.size() - 4);
            for (const char *ext : {".thumb", ".hdres"}) {
                const std::string side_from = std::string(base) + "/" + stem + ext;
                const std::string side_to = std::string(s_dir) + "/" + stem + ext;
                // Side files follow only a state that has really moved. Their own failure is not
                // counted, as the state loads without them.
                if (something_at(side_from) && !something_at(side_to))
                    move_no_replace(side_from, side_to);
            }
        }
        closedir(d);
    }
    if (moved)
        std::printf("korvantel: savestate game folder \xE2\x80\x94 moved %d older state(s) of this game from %s into %s\n",
                    moved, base, s_dir);
    if (kept)
        std::printf("korvantel: %d older state(s) of this game left in %s: %s already holds a file of that name, and "
                    "nothing is replaced\n",
                    kept, base, s_dir);
    if (foreign)
        std::printf("korvantel: %d older state(s) in %s carry this game's entry address but not its code (another "
                    "game's, another build's, or taken before the game was loaded); left where they are\n",
                    foreign, base);
}

// ---- requests

int request(int op, int slot, bool netplay_check)
{
    if (netplay_check && psx_netplay_active()) {
        std::fprintf(stderr, psx_netplay_is_host() ? "savestate: during netplay use host Shift+F / F (synced path)\n"
                                                   : "savestate: netplay guest cannot save/load (host-only)\n");
        return 0;
    }
    if (s_title_blocked) {
        const char *m = "Save states are unavailable in this game mode";
        std::fprintf(stderr, "savestate: %s\n", m);
        refused(op, slot, m);
        return 0;
    }
    if (!psx_mod_netplay_savestates_supported()) {
        const char *m = "Save states are unavailable in this netplay mode";
        std::fprintf(stderr, "savestate: %s\n", m);
        refused(op, slot, m);
        return 0;
    }
    if (!s_configured) {
        std::fprintf(stderr, "savestate: not configured\n");
        refused(op, slot, "Save states are not available yet");
        return 0;
    }
    if (slot < 0 || slot >= SAVESTATE_SLOTS)
        return 0;
    // A load ends by restarting the guest through the scheduler's resume, so it is refused up
    // front in a run without that scheduler.
    if (op == 1 && !psx_hle_scheduler_enabled()) {
        std::fprintf(stderr, "savestate: load requires the HLE scheduler (default); PSX_HLE_SCHEDULER=0 run cannot "
                             "load states.\n");
        refused(op, slot, "Cannot load: this run uses the legacy thread scheduler");
        return 0;
    }
    if (op == 0) {
        s_save_pending = slot;
        s_save_failed = 0;
        s_last_save_pc = 0;
        // Forgetting an earlier deferral gives the new request its full two seconds, even for the
        // same slot.
        s_save_defer_slot = -1;
        s_status.last_op = "save";
    } else {
        s_load_pending = slot;
        s_load_failed = 0;
        s_load_completed = 0;
        s_status.last_op = "load";
    }
    s_status.pending = 1;
    s_status.last_slot = slot;
    return 1;
}

// ---- saving

void write_thumbnail(int slot)
{
    char path[kPathBytes];
    if (!slot_file(slot, "thumb", path, sizeof path))
        return;
    // Three header words, then one 32-bit pixel each. savestate_read_thumb accepts only this exact
    // size and header, so both functions have to change together.
    std::string buf(12 + 4 * kThumbPixels, '\0');
    uint32_t head[3] = {SAVESTATE_THUMB_MAGIC, (uint32_t)SAVESTATE_THUMB_W, (uint32_t)SAVESTATE_THUMB_H};
    std::memcpy(buf.data(), head, 12);
    savestate_fill_thumbnail(reinterpret_cast<uint32_t *>(buf.data() + 12), 0xFF000000u);
    platform_write_file_atomic(path, buf.data(), buf.size());
}

void write_residency(int slot)
{
    char path[kPathBytes];
    if (!slot_file(slot, "hdres", path, sizeof path))
        return;
    uint8_t *blob = nullptr;
    size_t len = 0;
    if (gpu_hd_textures_residency_save(&blob, &len) && blob) {
        // A residency file that does not match its state is worse than none.
        if (!platform_write_file_atomic(path, blob, len))
            unlink(path);
        std::free(blob);
    } else {
        std::free(blob);
        // With no residency to store, a file left by an earlier save in this slot has to go, or
        // the next load would apply it to a state it does not belong to.
        unlink(path);
    }
}

// Runs at a poll with a save pending. It writes the slot, leaves the request pending to try again
// at the next poll, or fails it once the deferral has lasted long enough.
void run_save(CPUState *cpu, uint32_t hint)
{
    const int slot = s_save_pending;
    const uint32_t cpu_pc = cpu ? cpu->pc : 0, ra = cpu ? cpu->gpr[31] : 0;
    const uint32_t compiled = psx_compiled_irq_resume_pc(), last = psx_last_irq_check_pc();
    const uint32_t sticky = psx_netplay_rb_sticky_bb_pc();
    const uint32_t site = psx_irq_resume_context_snapshot_site();
    const uint32_t pc = savestate_choose_resume_pc(cpu, hint);
    const int safe = pc ? psx_irq_resume_context_snapshot_safe_at(pc) : 0;
    // When the poll gave no address, the fallback is trusted only if it names the same physical
    // place as the CPU's own pc: 0x80012340 and 0xA0012340 differ only in segment bits that the
    // mask removes.
    const bool proceed = pc && psx_is_dispatchable(pc) && safe &&
                         (hint != 0 || (cpu_pc != 0 && ((pc ^ cpu_pc) & 0x1FFFFFFFu) == 0));
    if (!proceed) {
        const uint64_t t = now_ms();
        if (s_save_defer_slot != slot) {
            s_save_defer_slot = slot;
            s_save_defer_t0 = t;
            std::fprintf(stderr,
                         "savestate: deferring slot %d \xE2\x80\x94 no safe resume PC (hint=0x%08X cpu=0x%08X "
                         "compiled=0x%08X last=0x%08X sticky=0x%08X ra=0x%08X safe=%d site=%d)\n",
                         slot + 1, hint, cpu_pc, compiled, last, sticky, ra, safe, (int)site);
        }
        // Returning with s_save_pending still set is what makes the next poll try again. A save
        // first deferred at 1000 ms fails at the first unsuccessful poll from 3000 ms on.
        if (t - s_save_defer_t0 < kDeferMs)
            return;
        s_save_pending = -1;
        s_save_defer_slot = -1;
        s_save_failed = 1;
        s_last_save_pc = 0;
        finish(0);
        std::fprintf(stderr,
                     "savestate: SAVE FAILED slot %d \xE2\x80\x94 no safe resume PC (hint=0x%08X cpu=0x%08X "
                     "compiled=0x%08X last=0x%08X sticky=0x%08X ra=0x%08X safe=%d site=%d)\n",
                     slot + 1, hint, cpu_pc, compiled, last, sticky, ra, safe, (int)site);
        notify(0, slot, 0);
        return;
    }
    s_save_pending = -1;
    s_save_defer_slot = -1;
    if (hint == 0)
        std::fprintf(stderr, "savestate: slot %d resume_pc was 0 \xE2\x80\x94 using fallback pc=0x%08X\n", slot + 1, pc);
    char path[kPathBytes];
    int ok = 0;
    path[0] = '\0';
    if (cpu && slot_file(slot, "pst", path, sizeof path)) {
        // The resume pc goes into a copy, because the running guest must keep its own pc.
        CPUState copy = *cpu;
        copy.pc = pc;
        ok = boot_state_save(&copy, s_bios_checksum, s_entry_pc, path);
    }
    if (ok) {
        s_last_save_pc = pc;
        s_save_failed = 0;
        // The side files are written only after the state, so a failed save does not touch those
        // of the state already in the slot.
        write_thumbnail(slot);
        write_residency(slot);
        finish(1);
    } else {
        s_last_save_pc = 0;
        s_save_failed = 1;
        finish(0);
    }
    std::fprintf(stderr, "savestate: %s slot %d @ pc=0x%08X -> %s\n", ok ? "SAVED" : "SAVE FAILED", slot + 1, pc, path);
    notify(0, slot, ok);
}

// ---- loading

void run_load(CPUState *cpu)
{
    const int slot = s_load_pending;
    s_load_pending = -1;
    const double t0 = now_ms_precise();
    uint8_t *pre = nullptr;
    size_t pre_len = 0;
    // Taken before each load, because whether it is needed is known only after the machine may
    // already have been overwritten.
    boot_state_save_buffer_raw(cpu, s_bios_checksum, s_entry_pc, &pre, &pre_len);

    const bool blob = s_load_blob != nullptr;
    int ok = 0;
    char path[kPathBytes];
    path[0] = '\0';
    if (blob) {
        ok = boot_state_load_buffer(s_load_blob, s_load_blob_len, s_bios_checksum, s_entry_pc, cpu);
        if (!ok)
            std::fprintf(stderr, "savestate: LOAD FAILED blob (%zu bytes, entry=%08X): %s\n", s_load_blob_len,
                         s_entry_pc, boot_state_last_load_error());
        // Freed whether or not the load worked, and only after the message above has used its
        // length.
        free_blob();
    } else if (slot_file(slot, "pst", path, sizeof path)) {
        ok = boot_state_load(path, s_bios_checksum, s_entry_pc, cpu);
        if (!ok)
            std::fprintf(stderr, "savestate: LOAD FAILED slot %d %s: %s\n", slot + 1, path, boot_state_last_load_error());
    } else {
        std::fprintf(stderr, "savestate: LOAD FAILED slot %d (no path)\n", slot + 1);
    }
    // A load that a device refused part way has changed the machine: the
    // pre-load snapshot puts it back.
    bool restore = !ok && boot_state_last_load_applied();
    // The image was accepted, but the guest could not continue from its pc. The machine has been
    // replaced by then, so this failure needs the snapshot as well.
    if (ok && !(cpu && usable_resume_pc(cpu->pc))) {
        std::fprintf(stderr, "savestate: LOAD FAILED slot %d \xE2\x80\x94 resume pc=0x%08X (null/undispatchable)%s\n",
                     slot + 1, cpu ? cpu->pc : 0, blob ? " [blob]" : "");
        ok = 0;
        restore = true;
    }
    if (!ok) {
        if (restore && pre && !boot_state_load_buffer(pre, pre_len, s_bios_checksum, s_entry_pc, cpu))
            std::fprintf(stderr, "savestate: pre-load snapshot could not be restored\n");
        if (restore && pre) {
            // Cycle counts and interrupts are resynchronised after going back to the old state
            // just as after a load, since they too must fit the machine now in memory.
            psx_cycles_resync_after_restore(cpu);
            interrupts_resync_after_restore();
        }
        s_load_failed = 1;
        notify(1, slot, 0);
        std::free(pre);
        finish(0);
        return;
    }
    // Released before the guest resumes: nothing after the final call runs, so whatever were still
    // held there would leak.
    std::free(pre);
    const double t_boot = now_ms_precise();
    psx_cycles_resync_after_restore(cpu);
    interrupts_resync_after_restore();
    cdrom_accelerate_after_savestate();
    // The SPU's sample clock restarts from the loaded moment, not from
    // whenever it next mixes.
    spu_catch_up();
    s_load_completed = 1;
    finish(1);
    frontend_loaded();
    // Only slot files have a residency file beside them. A problem with it is at most reported,
    // and the load still stands.
    if (!blob && slot_file(slot, "hdres", path, sizeof path)) {
        struct stat st;
        if (stat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 1 && (uint64_t)st.st_size <= BOOT_STATE_MAX_BYTES) {
            std::string data;
            if (platform_read_file(path, BOOT_STATE_MAX_BYTES, &data) == 0 && !data.empty()) {
                GpuHdResidencyPlaces places{};
                if (!gpu_hd_textures_residency_load(reinterpret_cast<const uint8_t *>(data.data()), data.size(),
                                                    &places))
                    std::fprintf(stderr, "savestate: slot %d HD texture residency not restored (different pack or VRAM); "
                                         "replacements resume on new uploads\n",
                                 slot + 1);
                else if (places.refused)
                    std::fprintf(stderr,
                                 "savestate: slot %d HD texture residency: %llu of %llu places refused (duplicate, "
                                 "covered, outside VRAM or past the 256 places and 524288 words VRAM holds); %llu "
                                 "tracked again\n",
                                 slot + 1, (unsigned long long)places.refused, (unsigned long long)places.listed,
                                 (unsigned long long)places.restored);
            }
        }
    }
    const double t_end = now_ms_precise();
    // A warning only; the guest is resumed all the same. For pc 0x807FFFF0 the message gives 16
    // bytes before the end and the address 0x80800000.
    if (runs_off_ram(cpu->pc))
        std::fprintf(stderr,
                     "savestate: slot %d resumes at pc=0x%08X, %u bytes before the end of RAM, with no jump on "
                     "the way: the run falls into unmapped memory at 0x%08X and stops there\n",
                     slot + 1, cpu->pc, 0x00800000u - (cpu->pc & 0x1FFFFFFCu), (cpu->pc & 0xE0000000u) | 0x00800000u);
    std::fprintf(stderr, "savestate: LOADED slot %d -> resuming pc=0x%08X (boot=%.1f frontend=%.1f poll_total=%.1f ms)%s\n",
                 slot + 1, cpu->pc, t_boot - t0, t_end - t_boot, t_end - t0, blob ? " [blob]" : "");
    // Must come before resume, which does not return.
    notify(1, slot, 1);
    resume(cpu->pc);
}

}  // namespace

// ---- resume PC and thumbnail, shared with rewind

uint32_t savestate_choose_resume_pc(const CPUState *cpu, uint32_t hint)
{
    uint32_t cands[7];
    int nc = 0;
    if (psx_irq_resume_context_snapshot_site())
        cands[nc++] = psx_irq_resume_context_snapshot_pc();
    cands[nc++] = hint;
    cands[nc++] = cpu ? cpu->pc : 0;
    cands[nc++] = psx_compiled_irq_resume_pc();
    cands[nc++] = psx_last_irq_check_pc();
    cands[nc++] = psx_netplay_rb_sticky_bb_pc();
    cands[nc++] = cpu ? cpu->gpr[31] : 0;
    for (int i = 0; i < nc; ++i)
        if (usable_resume_pc(cands[i]))
            return cands[i];
    return 0;
}

int savestate_resume_pc_usable(uint32_t pc) { return usable_resume_pc(pc) ? 1 : 0; }

// Samples the display at the nearest lower point, using 320 by 240 when a dimension is 0. Column
// 64 of a 320-wide picture reads x = 160, and row 48 of a 240-line one reads y = 120. Sampled
// pixels are made opaque; a disabled display gives the caller's colour throughout.
void savestate_fill_thumbnail(uint32_t *px, uint32_t disabled_pixel)
{
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const uint32_t w = info.width ? info.width : 320, h = info.lines ? info.lines : 240;
    for (int r = 0; r < SAVESTATE_THUMB_H; ++r)
        for (int c = 0; c < SAVESTATE_THUMB_W; ++c)
            px[r * SAVESTATE_THUMB_W + c] =
                info.display_disabled ? disabled_pixel
                                      : (gpu_display_pixel_argb(&info, (uint32_t)c * w / 128, (uint32_t)r * h / 96) |
                                         0xFF000000u);
}

// ---- configuration

void savestate_configure(const char *folder, uint32_t bios_checksum, uint32_t entry, const char *bios_token,
                         uint32_t builtin_word_sum)
{
    s_configured = true;
    s_bios_checksum = bios_checksum;
    s_entry_pc = entry;
    s_openbios_wordsum = builtin_word_sum;
    std::snprintf(s_root, sizeof s_root, "%s", folder ? folder : "");
    size_t n = std::strlen(s_root);
    while (n > 1 && (s_root[n - 1] == '/' || s_root[n - 1] == '\\'))
        s_root[--n] = '\0';
    std::snprintf(s_bios_token, sizeof s_bios_token, "%s", bios_token ? bios_token : "");
    // Without a root the slots are used in the current directory, with no folder made and no older
    // files moved.
    if (!s_root[0]) {
        s_dir[0] = '\0';
        s_game_text.clear();
        return;
    }
    // The BIOS's folder in the root, then the game's in that.
    char base[512];
    if (s_bios_token[0]) {
        migrate_legacy(s_root);
        const int m = std::snprintf(base, sizeof base, "%s/%s", s_root, s_bios_token);
        // A path that does not fit falls back to the parent folder rather than using a cut-off
        // name, here and for the game's folder below.
        if (m < 0 || (size_t)m >= sizeof base)
            std::snprintf(base, sizeof base, "%s", s_root);
    } else {
        std::snprintf(base, sizeof base, "%s", s_root);
    }
    std::snprintf(s_dir, sizeof s_dir, "%s", base);
    if (s_game_key[0]) {
        const int m = std::snprintf(s_dir, sizeof s_dir, "%s/%s", base, s_game_key);
        if (m < 0 || (size_t)m >= sizeof s_dir)
            std::snprintf(s_dir, sizeof s_dir, "%s", base);
    }
    // The folder has to exist before older states can be moved into it.
    make_dirs(s_dir);
    migrate_into_game_folder(base);
    s_game_text.clear();
    // clear alone would keep the capacity, which can be as large as the whole executable.
    s_game_text.shrink_to_fit();
    if (s_bios_token[0])
        legacy_notice();
    std::printf("korvantel: save-state slots in %s\n", s_dir);
}

void savestate_set_game(const char *key, const uint8_t *text, size_t text_len, uint32_t load_address)
{
    const std::string name = key ? key : "";
    s_game_key[0] = '\0';
    // The key becomes a folder name, so one of 64 bytes or more, or one that is no plain file
    // name, is dropped. The slots then stay in the BIOS folder.
    if (name.size() < sizeof s_game_key && platform_is_plain_file_name(name))
        std::snprintf(s_game_key, sizeof s_game_key, "%s", name.c_str());
    s_game_text.assign(text && text_len ? reinterpret_cast<const char *>(text) : "",
                       text && text_len ? text_len : 0);
    s_game_text_addr = load_address;
}

const char *savestate_game_key() { return s_game_key; }

// Takes effect on the next path built, so the same slot number names another file from then on.
// Zero or a negative number means no token.
void savestate_set_disc_scope(int disc)
{
    if (disc > 0)
        std::snprintf(s_disc_token, sizeof s_disc_token, "_disc%d", disc);
    else
        s_disc_token[0] = '\0';
}

void savestate_set_hooks(const SavestateHooks *hooks) { s_hooks = hooks ? *hooks : SavestateHooks{}; }

// Returns to the unconfigured state and drops waiting requests without marking them failed. The
// hooks stay as they were set.
void savestate_reset()
{
    s_configured = false;
    s_bios_checksum = s_entry_pc = s_openbios_wordsum = 0;
    s_root[0] = s_bios_token[0] = s_dir[0] = s_disc_token[0] = s_game_key[0] = '\0';
    s_game_text.clear();
    s_game_text_addr = 0;
    s_save_pending = s_load_pending = s_save_defer_slot = -1;
    s_save_defer_t0 = 0;
    free_blob();
    s_last_save_pc = 0;
    s_save_failed = s_load_failed = s_load_completed = 0;
    s_title_blocked = 0;
    s_status = Status{};
}

int savestate_set_title_blocked(int blocked)
{
    s_title_blocked = blocked ? 1 : 0;
    // Turning the block on cancels whatever waits and raises its failure flag, so a caller waiting
    // on savestate_take_ functions is not left hanging. No notification is sent and the generation
    // does not change. Lifting the block does not bring the requests back.
    if (s_title_blocked) {
        if (s_save_pending >= 0 || s_save_defer_slot >= 0)
            s_save_failed = 1;
        if (s_load_pending >= 0)
            s_load_failed = 1;
        s_save_pending = s_load_pending = s_save_defer_slot = -1;
        s_last_save_pc = 0;
        s_status.pending = 0;
        free_blob();
    }
    return s_title_blocked;
}

int savestate_title_blocked() { return s_title_blocked; }

// ---- requests

int savestate_request_save(int slot) { return request(0, slot, true); }
int savestate_request_load(int slot) { return request(1, slot, true); }
int savestate_request_save_protocol(int slot) { return request(0, slot, false); }

int savestate_request_load_protocol(int slot)
{
    // A state from memory that is still waiting would be used instead of the slot file, so it is
    // dropped first.
    free_blob();
    return request(1, slot, false);
}

// Queues a load from memory. The bytes are copied, so the caller may release its buffer at once.
// The request passes the same mode and scheduler rules as a slot load, but has no slot of its own.
int savestate_request_load_blob_protocol(const uint8_t *data, size_t len)
{
    if (!s_configured) {
        std::fprintf(stderr, "savestate: load_blob \xE2\x80\x94 not configured\n");
        return 0;
    }
    if (s_title_blocked) {
        refused(1, -1, "Save states are unavailable in this game mode");
        return 0;
    }
    if (!psx_mod_netplay_savestates_supported()) {
        refused(1, -1, "Save states are unavailable in this netplay mode");
        return 0;
    }
    if (!psx_hle_scheduler_enabled()) {
        std::fprintf(stderr, "savestate: load_blob requires the HLE scheduler\n");
        return 0;
    }
    if (!data || len < 1 || len > BOOT_STATE_MAX_BYTES)
        return 0;
    // The copy is made before the old one is freed, so running out of memory leaves an earlier
    // request intact.
    uint8_t *copy = static_cast<uint8_t *>(std::malloc(len));
    if (!copy) {
        std::fprintf(stderr, "savestate: load_blob malloc(%zu) failed\n", len);
        return 0;
    }
    std::memcpy(copy, data, len);
    free_blob();
    s_load_blob = copy;
    s_load_blob_len = len;
    s_load_pending = 0;
    s_load_failed = 0;
    s_load_completed = 0;
    return 1;
}

// The safe point where queued requests run; pc is the address the guest has reached, or 0 when it
// is not known. A successful load does not return from here.
void savestate_poll(CPUState *ctx, uint32_t pc)
{
    if (s_save_pending < 0 && s_load_pending < 0)
        return;
    // Requests stay queued while this holds and run at a later poll.
    if (psx_mod_function_entry_active())
        return;
    // The save goes first, so that a load of the same slot requested along with it reads the new
    // file.
    if (s_save_pending >= 0) {
        run_save(ctx, pc);
        if (s_save_pending >= 0)
            return;  // deferred: a pending load waits too
    }
    if (s_load_pending >= 0)
        run_load(ctx);
}

// ---- slot files

int savestate_slot_path(int slot, char *buf, size_t size) { return slot_file(slot, "pst", buf, size) ? 1 : 0; }

int savestate_slot_exists(int slot)
{
    char path[kPathBytes];
    return slot_file(slot, "pst", path, sizeof path) && regular_nonempty(path) ? 1 : 0;
}

int savestate_slot_mtime(int slot, int64_t *out_time)
{
    char path[kPathBytes];
    struct stat st;
    if (!slot_file(slot, "pst", path, sizeof path) || !regular_nonempty(path, &st))
        return 0;
    if (out_time)
        *out_time = (int64_t)st.st_mtime;
    return 1;
}

int savestate_read_thumb(int slot, uint32_t *pixels, int w, int h)
{
    char path[kPathBytes];
    if (!pixels || w != SAVESTATE_THUMB_W || h != SAVESTATE_THUMB_H || !slot_file(slot, "thumb", path, sizeof path))
        return 0;
    // Read whole and bounded, without waiting: the menu draws on the game's
    // thread, and a FIFO or device at the name must not hold it.
    const size_t bytes = sizeof(uint32_t) * (3 + size_t(kThumbPixels));
    std::string data;
    // Asking for exactly the expected size and then comparing rejects both a longer and a shorter
    // file before the header is looked at.
    if (platform_read_file(path, bytes, &data) != 0 || data.size() != bytes)
        return 0;
    uint32_t head[3];
    std::memcpy(head, data.data(), sizeof head);
    if (head[0] != SAVESTATE_THUMB_MAGIC || head[1] != (uint32_t)w || head[2] != (uint32_t)h)
        return 0;
    std::memcpy(pixels, data.data() + sizeof head, size_t(kThumbPixels) * 4);
    return 1;
}

// Gives the raw bytes of a slot in a malloc'd buffer that the caller frees. Both outputs are
// cleared first, so after a failure they hold null and 0. Files above 16 MiB are refused.
int savestate_read_slot(int slot, uint8_t **out_data, size_t *out_len)
{
    if (out_data)
        *out_data = nullptr;
    if (out_len)
        *out_len = 0;
    char path[kPathBytes];
    struct stat st;
    if (!out_data || !out_len || !slot_file(slot, "pst", path, sizeof path) || !regular_nonempty(path, &st) ||
        st.st_size > 16777216)
        return 0;
    std::string data;
    if (platform_read_file(path, 16777216, &data) != 0 || data.empty())
        return 0;
    uint8_t *buf = static_cast<uint8_t *>(std::malloc(data.size()));
    if (!buf)
        return 0;
    std::memcpy(buf, data.data(), data.size());
    *out_data = buf;
    *out_len = data.size();
    return 1;
}

int savestate_slot_compatible(int slot, char *reasons, size_t size)
{
    if (reasons && size)
        reasons[0] = '\0';
    // Gives a short reason when the caller wants one, and returns 0 so that each early exit is a
    // single statement.
    auto say = [&](const char *r) {
        if (reasons && size)
            std::snprintf(reasons, size, "%s", r);
        return 0;
    };
    if (!s_configured)
        return say("not_configured");
    uint8_t *data = nullptr;
    size_t len = 0;
    if (!savestate_read_slot(slot, &data, &len))
        return say("missing");
    const int ok = boot_state_check_buffer(data, len, s_bios_checksum, s_entry_pc, reasons, size);
    std::free(data);
    return ok;
}

// Stores bytes as a slot's state without checking that they are one; savestate_slot_compatible can
// tell afterwards. The thumbnail and residency files of the slot are left as they are.
int savestate_write_slot(int slot, const uint8_t *data, size_t len)
{
    char path[kPathBytes];
    if (!slot_file(slot, "pst", path, sizeof path)) {
        std::fprintf(stderr, "savestate: write_slot=%d failed (not configured / bad slot) dir='%s' configured=%d\n",
                     slot, s_dir, s_configured ? 1 : 0);
        return 0;
    }
    std::string err;
    if (!data || !platform_write_file_atomic(path, data, len, &err)) {
        std::fprintf(stderr, "savestate: write_slot fwrite('%s') %zu/%zu failed: %s\n", path, (size_t)0, len,
                     err.empty() ? "no data" : err.c_str());
        return 0;
    }
    return 1;
}

// ---- status and accessors

int savestate_pending() { return s_save_pending >= 0 || s_load_pending >= 0 ? 1 : 0; }

// Writes the members without surrounding braces, so the caller can place them inside an object of
// its own.
void savestate_status_json(char *buf, size_t size)
{
    if (!buf || !size)
        return;
    std::snprintf(buf, size, "\"generation\":%u,\"pending\":%d,\"last_ok\":%d,\"last_op\":\"%s\",\"last_slot\":%d",
                  s_status.generation, s_status.pending, s_status.last_ok, s_status.last_op, s_status.last_slot);
}

// These return the static buffers themselves, so the text changes when savestate_configure or
// savestate_reset runs.
const char *savestate_dir() { return s_dir; }
const char *savestate_root_dir() { return s_root; }
const char *savestate_bios_token() { return s_bios_token; }
uint32_t savestate_openbios_wordsum() { return s_openbios_wordsum; }

void savestate_get_integrity(uint32_t *out_bios_checksum, uint32_t *out_entry_pc)
{
    if (out_bios_checksum)
        *out_bios_checksum = s_bios_checksum;
    if (out_entry_pc)
        *out_entry_pc = s_entry_pc;
}

// Reading clears the flag, so each completed load is reported to one caller only. The two
// functions below work the same way.
int savestate_take_load_completed()
{
    const int v = s_load_completed;
    s_load_completed = 0;
    return v;
}

int savestate_take_load_failed()
{
    const int v = s_load_failed;
    s_load_failed = 0;
    return v;
}

int savestate_take_save_failed()
{
    const int v = s_save_failed;
    s_save_failed = 0;
    return v;
}

// The resume pc stored by the last successful save. It is 0 after a failed save, and from the
// moment a new save is accepted until it succeeds.
uint32_t savestate_last_save_pc() { return s_last_save_pc; }
