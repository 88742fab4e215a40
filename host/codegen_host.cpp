#include "host/codegen_host.h"

#include "host/relaunch_handshake.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "config/bios_profile.h"
#include "config/game_config.h"
#include "diag/crash_trace.h"
#include "host/game_program.h"
#include "disc/disc_identity.h"
#include "host/runtime_files.h"
#include "host/startup_options.h"
#include "launcher/launcher.h"
#include "launcher/launcher_setup_jobs.h"
#include "launcher/launcher_toolchain.h"
#include "machine/psx_sha256.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace fs = std::filesystem;

extern char **environ;

static const CodegenHostConfig *s_config = nullptr;
static CodegenGameTarget s_target;
// The program's path and arguments as it started (for the relaunch).
static std::string s_program;
static std::vector<std::string> s_args;

namespace {

// Only these characters of what a disc says go into a file name or the
// build's settings.
std::string plain_text(const std::string &text)
{
    std::string out;
    for (const char c : text)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
            c == '.' || c == ' ')
            out += c;
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    while (!out.empty() && out.front() == ' ')
        out.erase(0, 1);
    return out;
}

// Text as a JSON string body (quotes, backslashes and control characters
// escaped).
std::string json_escape(const char *text)
{
    std::string out;
    for (const char *p = text ? text : ""; *p; ++p) {
        const unsigned char c = (unsigned char)*p;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += (char)c;
        }
    }
    return out;
}

// Upper-case letters and digits of a serial: "SLUS_123.45", "slus-12345"
// and "SLUS-12345" are one.
std::string serial_key(const std::string &text)
{
    std::string out;
    for (const char c : text)
        if (std::isalnum((unsigned char)c))
            out += (char)std::toupper((unsigned char)c);
    return out;
}

}  // namespace

bool codegen_host_find_layout(const fs::path &exe_dir, CodegenLayout *out)
{
    std::error_code ec;
    const fs::path tree = find_upward(exe_dir, "tools/codegen/codegen.py");
    if (tree.empty() || !fs::is_regular_file(tree / "CMakeLists.txt", ec))
        return false;
    for (fs::path d = exe_dir; !d.empty(); d = d.parent_path()) {
        if (fs::is_directory(d / "bin", ec) && fs::is_regular_file(d / "CMakeCache.txt", ec)) {
            if (out) {
                out->root = tree;
                out->build = d;
            }
            return true;
        }
        if (d == d.parent_path())
            break;
    }
    return false;
}

// Whether a file named want lies in dir or its folders down to `depth`
// more levels (CMake's own folders left out). A folder that cannot be read,
// or goes away while it is walked (a running build or test removes its
// scratch folders), is passed over; the rest of the walk goes on.
static bool find_file_below(const fs::path &dir, const std::string &want, int depth)
{
    std::error_code ec;
    fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path name = it->path().filename();
        if (name == want)
            return true;
        std::error_code kind;
        if (depth > 0 && name != "CMakeFiles" && it->is_directory(kind) && !it->is_symlink(kind) &&
            find_file_below(it->path(), want, depth - 1))
            return true;
    }
    return false;
}

void korvantel_codegen_host_set_target(const CodegenGameTarget &target) { s_target = target; }

namespace {

// The name the player's game.toml gives the game on a disc of `serial`,
// or null: game.toml names the game and its id is that serial, or it has
// no id and is not the program's own game.toml (which describes the game
// the program was built for).
const char *player_game_name(const std::string &serial)
{
    // As it is, but for a line break, which the build's settings cannot
    // hold (a blank in its place).
    static std::string name;
    name = s_target.name;
    std::replace(name.begin(), name.end(), '\n', ' ');
    if (name.find_first_not_of(" \t") == std::string::npos)
        return nullptr;
    if (!s_target.id.empty())
        return !serial.empty() && serial_key(s_target.id) == serial_key(serial) ? name.c_str() : nullptr;
    std::error_code ec;
    if (s_target.config.empty() || fs::equivalent(s_target.config, fs::path(platform_program_dir()) / "game.toml", ec))
        return nullptr;
    return name.c_str();
}

}  // namespace

bool codegen_host_sources_present(const CodegenLayout &layout, const CodegenHostConfig *config,
                                  const CodegenGameTarget &target)
{
    if (!config || !config->game_name || !config->game_name[0])
        return false;
    if (!find_file_below(layout.build, std::string(config->game_name) + "_dispatch.cpp", 4))
        return false;
    if (target.exe.empty() && target.disc.empty())
        return true;
    // The game's program: its disc's boot file, else its executable.
    const GameProgram program = game_program_judge(target.disc, target.exe);
    if (program.source == GameProgram::Source::none)
        return false;
    uint8_t digest[32];
    psx_sha256_compute(program.file.data(), program.file.size(), digest);
    return psx_sha256_hex(digest) == (config->exe_sha256 ? config->exe_sha256 : "");
}

namespace {

void put_err(char *err, size_t size, const std::string &text)
{
    if (err && size)
        std::snprintf(err, size, "%s", text.c_str());
}

// The failing step's own message in a build's or generator's output (the
// lines in order): a compiler's or linker's "error:" line, CMake's "CMake
// Error"'s first line of message, the code generator's "codegen:" line or
// a traceback's "...Error:" line, first in the block Ninja
// opens with "FAILED:" (its next line is the step's command), else
// anywhere; else the "FAILED:" line itself; else the last line.
std::string failing_step_message(const std::vector<std::string> &lines)
{
    const auto trimmed = [](std::string t) {
        while (!t.empty() && (t.back() == '\r' || t.back() == ' ' || t.back() == '\t'))
            t.pop_back();
        const size_t lead = t.find_first_not_of(" \t");
        return lead == std::string::npos ? std::string() : t.substr(lead);
    };
    const auto said_at = [&](size_t i) -> std::string {
        const std::string &l = lines[i];
        if (l.rfind("CMake Error", 0) == 0) {
            // "CMake Error at file:line (command):" and its indented text,
            // which says what is wrong.
            for (size_t j = i + 1; j < lines.size() && j < i + 4; ++j)
                if (!trimmed(lines[j]).empty())
                    return trimmed(lines[j]);
            return trimmed(l);
        }
        if (l.find("error:") != std::string::npos || l.find("Error:") != std::string::npos ||
            l.rfind("codegen:", 0) == 0 || l.find("undefined reference") != std::string::npos)
            return trimmed(l);
        return std::string();
    };
    const auto progress_line = [](const std::string &l) {
        unsigned n = 0, m = 0;
        return std::sscanf(l.c_str(), "[%u/%u]", &n, &m) == 2 || std::sscanf(l.c_str(), "[ %u%%]", &n) == 1 ||
               l.rfind("ninja: build stopped", 0) == 0;
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("FAILED:", 0) != 0)
            continue;
        std::string last;
        for (size_t j = i + 2; j < lines.size() && !progress_line(lines[j]); ++j) {
            const std::string said = said_at(j);
            if (!said.empty())
                return said;
            if (!trimmed(lines[j]).empty())
                last = trimmed(lines[j]);
        }
        return last.empty() ? trimmed(lines[i]) : last;
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string said = said_at(i);
        if (!said.empty())
            return said;
    }
    for (size_t i = lines.size(); i-- > 0;)
        if (!trimmed(lines[i]).empty())
            return trimmed(lines[i]);
    return std::string();
}

// Runs argv with its output read line by line; Ninja's "[n/m]" and Make's
// "[ nn%]" lines are progress. *message is the failing step's own message
// (failing_step_message) when the run fails.
int run_step(const std::vector<std::string> &argv, const fs::path &cwd, std::string *message,
             void (*progress)(void *, float, const char *), void *user)
{
    PlatformProcessOptions o;
    o.pipe_stdout = true;
    o.stderr_to_stdout = true;
    const std::string dir = cwd.string();
    o.cwd = dir.c_str();
    // An installed portable tool chain comes first: its copy of the program
    // is the one run, and its bin folder leads the child's PATH.
    std::vector<std::string> args = argv, env;
    std::vector<const char *> envp;
    const fs::path bin = launcher_toolchain_bin_dir();
    if (!bin.empty()) {
        std::error_code ec;
        const fs::path own = bin / args[0];
        if (fs::is_regular_file(own, ec) && ::access(own.c_str(), X_OK) == 0)
            args[0] = own.string();
        bool had_path = false;
        for (char **e = environ; e && *e; ++e) {
            if (std::strncmp(*e, "PATH=", 5) == 0) {
                env.push_back("PATH=" + bin.string() + (e[0][5] ? ":" : "") + (*e + 5));
                had_path = true;
            } else {
                env.emplace_back(*e);
            }
        }
        if (!had_path)
            env.push_back("PATH=" + bin.string());
        for (const std::string &v : env)
            envp.push_back(v.c_str());
        envp.push_back(nullptr);
        o.envp = envp.data();
    }
    std::string why;
    PlatformProcess *p = platform_process_spawn(args, o, &why);
    if (!p) {
        *message = "cannot run " + argv[0] + ": " + why;
        return -1;
    }
    SetupJobContext *ctx = static_cast<SetupJobContext *>(user);
    if (ctx && progress == launcher_setup_job_progress)
        ctx->track(p);
    // The output is kept for the failing step's message: its first and its
    // last lines, when there are many.
    constexpr size_t kKeptLines = 2000;
    std::vector<std::string> head;
    std::deque<std::string> tail;
    std::string line;
    while (platform_process_read_line(p, &line)) {
        unsigned n = 0, m = 0;
        float fraction = -1.0f;
        if (std::sscanf(line.c_str(), "[%u/%u]", &n, &m) == 2 && m > 0)
            fraction = n < m ? (float)n / (float)m : 1.0f;
        else if (std::sscanf(line.c_str(), "[ %u%%]", &n) == 1 && n <= 100)
            fraction = (float)n / 100.0f;
        if (progress)
            progress(user, fraction, line.c_str());
        if (line.empty())
            continue;
        if (line.size() > 4096)
            line.resize(4096);
        if (head.size() < kKeptLines) {
            head.push_back(line);
        } else {
            if (tail.size() == kKeptLines)
                tail.pop_front();
            tail.push_back(line);
        }
    }
    int status = -1;
    platform_process_wait(p, -1, &status);
    if (ctx && progress == launcher_setup_job_progress)
        ctx->untrack(p);
    platform_process_close(p);
    if (status != 0) {
        head.insert(head.end(), tail.begin(), tail.end());
        *message = failing_step_message(head);
    }
    return status;
}

}  // namespace

bool codegen_host_find_bios_profile(const CodegenLayout &layout, const std::string &bios, fs::path *profile,
                                    std::string *error)
{
    uint8_t digest[32];
    if (bios.empty() || psx_sha256_file(bios, digest) != PSX_FILE_HASH_OK) {
        if (error)
            *error = "The BIOS image cannot be read: " + bios;
        return false;
    }
    const std::string want = psx_sha256_hex(digest);
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(layout.root / "bios" / "profiles", ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".toml" && it->is_regular_file(ec))
            files.push_back(it->path());
    std::sort(files.begin(), files.end());
    for (const fs::path &f : files) {
        try {
            const KorvantelV4::BiosConfig c = KorvantelV4::load_bios_config(f);
            std::string have = c.sha256;
            for (char &ch : have)
                ch = (char)std::tolower((unsigned char)ch);
            if (have == want) {
                if (profile)
                    *profile = f;
                return true;
            }
        } catch (const std::exception &) {
            // A profile that does not read names no image.
        }
    }
    if (error)
        *error = "No BIOS profile names this BIOS (SHA-256 " + want +
                 "). Add one under bios/profiles in the source tree, or use OpenBIOS.";
    return false;
}

int codegen_host_generate(const CodegenLayout &layout, const char *disc, const char *bios, char *err,
                          size_t err_size, void (*progress)(void *, float, const char *), void *user)
{
    fs::path profile;
    std::string bios_why;
    if (bios && bios[0] && !codegen_host_find_bios_profile(layout, bios, &profile, &bios_why)) {
        put_err(err, err_size, bios_why);
        return 0;
    }
    if (progress)
        progress(user, -1.0f, "Reading the boot executable from the disc\xE2\x80\xA6");
    const std::string disc_text = disc ? disc : "";
    // The game's program, as the guard and the setup check judge it: the
    // disc's boot file.
    const GameProgram program = game_program_judge(disc_text, std::string());
    if (program.source != GameProgram::Source::disc) {
        std::error_code exists_ec;
        put_err(err, err_size,
                !disc_text.empty() && fs::exists(disc_text, exists_ec) ? program.error
                                                                       : "The disc image cannot be opened.");
        return 0;
    }
    const std::vector<uint8_t> &bytes = program.file;
    std::string why;
    // The executable keeps the name it has on the disc ("SLUS_123.45").
    std::string name = plain_text(program.name);
    if (name.empty() || name.find_first_not_of('.') == std::string::npos)
        name = "game.exe";
    const fs::path exe = layout.build / "game_exe" / name;
    std::error_code ec;
    fs::create_directories(exe.parent_path(), ec);
    if (!platform_write_file_atomic(exe.string(), bytes.data(), bytes.size(), &why)) {
        put_err(err, err_size, why);
        return 0;
    }
    // The game's name and serial for the program's game.toml: the name the
    // player's game.toml gives this game (its id is the disc's serial, or it
    // names none and is not the program's own), else the disc's volume id.
    const KorvantelV4::DiscIdentity id = KorvantelV4::identify_disc(disc_text, "", 0, false, false, nullptr);
    const std::string serial = plain_text(id.serial);
    std::string title = plain_text(id.volume_id);
    if (const char *own = player_game_name(serial))
        title = own;
    if (title.empty())
        title = fs::path(name).stem().string();
    const fs::path disc_abs = fs::absolute(disc_text, ec);
    const std::string disc_key = ec ? disc_text : disc_abs.string();
    // The build's settings keep one line per value.
    if (disc_key.find('\n') != std::string::npos) {
        put_err(err, err_size, "The disc's path holds a line break, which the build's settings cannot hold: " +
                                   plain_text(disc_key));
        return 0;
    }
    std::string message;
    // Every game key is given with the executable (KORVANTEL_GAME_KEYS_GIVEN):
    // none is taken over from the game configured before.
    const int rc = run_step({"cmake", "-S", layout.root.string(), "-B", layout.build.string(),
                             "-DKORVANTEL_GAME_EXE=" + exe.string(), "-DKORVANTEL_BIOS_PROFILE=" + profile.string(),
                             "-DKORVANTEL_GAME_NAME:STRING=" + title, "-DKORVANTEL_GAME_ID:STRING=" + serial,
                             "-DKORVANTEL_GAME_DISC:STRING=" + disc_key,
                             "-DKORVANTEL_GAME_KEYS_GIVEN=ON"},
                            layout.build, &message, progress, user);
    if (rc != 0) {
        put_err(err, err_size, "Configuring the build failed (exit " + std::to_string(rc) + "): " + message);
        return 0;
    }
    return 1;
}

int codegen_host_rebuild(const CodegenLayout &layout, char *err, size_t err_size,
                         void (*progress)(void *, float, const char *), void *user)
{
    // The program and its tools only (no tests or benchmarks), on every
    // core of the machine unless CMAKE_BUILD_PARALLEL_LEVEL says how many
    // (cmake --build reads it when no -j is given).
    std::vector<std::string> argv{"cmake", "--build", layout.build.string(), "--target", kCodegenProgramTarget};
    const char *level = std::getenv("CMAKE_BUILD_PARALLEL_LEVEL");
    if (!level || !level[0]) {
        const unsigned cores = std::thread::hardware_concurrency();
        argv.push_back("-j");
        argv.push_back(std::to_string(cores ? cores : 1));
    }
    if (progress)
        progress(user, 0.0f, "Building the program\xE2\x80\xA6");
    std::string message;
    const int rc = run_step(argv, layout.build, &message, progress, user);
    if (rc != 0) {
        put_err(err, err_size, "The rebuild failed (exit " + std::to_string(rc) + "): " + message);
        return 0;
    }
    return 1;
}

namespace {

CodegenLayout s_layout;

int hook_generate(const char *path, char *err, size_t err_size, RecompLauncherProgressFn progress, void *user)
{
    const SetupJobContext *ctx =
        user && progress == launcher_setup_job_progress ? static_cast<const SetupJobContext *>(user) : nullptr;
    return codegen_host_generate(s_layout, path, ctx ? ctx->bios.c_str() : "", err, err_size, progress, user);
}

int hook_rebuild(const char *, char *err, size_t err_size, RecompLauncherProgressFn progress, void *user)
{
    return codegen_host_rebuild(s_layout, err, err_size, progress, user);
}

// The game judged with the disc the player chose in its place.
int32_t hook_sources_present(const char *disc)
{
    CodegenGameTarget target = s_target;
    target.disc = disc ? disc : "";
    return codegen_host_sources_present(s_layout, s_config, target) ? 1 : 0;
}

// The pack the wizard installs when the build tools are missing; a build
// may name its own through the environment.
const char *env_or(const char *name, const char *fallback)
{
    const char *v = std::getenv(name);
    return v && v[0] ? v : fallback;
}

}  // namespace

void korvantel_codegen_host_apply(RecompLauncherCGameInfo *record, const CodegenHostConfig *config)
{
    s_config = config;
    if (!record || !config || !codegen_host_find_layout(platform_program_dir(), &s_layout))
        return;
    record->setup_generate = hook_generate;
    record->setup_rebuild = hook_rebuild;
    record->setup_generate_uses_file = 1;
    record->setup_generate_rebuilds = 1;
    record->setup_sources_missing = codegen_host_sources_present(s_layout, config, s_target) ? 0 : 1;
    record->setup_sources_present = hook_sources_present;
    record->toolchain_applies = launcher_toolchain_missing().empty() ? 0 : 1;
    record->toolchain_version = env_or("KORVANTEL_TOOLCHAIN_VERSION", "cmake-clang-v1");
    record->toolchain_pack_url = env_or("KORVANTEL_TOOLCHAIN_URL", "");
    record->toolchain_sha256 = env_or("KORVANTEL_TOOLCHAIN_SHA256", "");
    record->toolchain_repo_url = env_or("KORVANTEL_TOOLCHAIN_REPO_URL", "");
    record->toolchain_releases_url = env_or("KORVANTEL_TOOLCHAIN_RELEASES_URL", "");
    record->redumper_url = env_or("KORVANTEL_REDUMPER_URL", "");
}

std::vector<std::string> codegen_host_relaunch_args(const std::string &program, const std::vector<std::string> &args,
                                                    const std::string &disc_path)
{
    std::vector<std::string> out{program};
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const int argc = (int)args.size() + 1;
    for (int i = 1; i < argc; ++i) {
        const std::string &a = args[(size_t)i - 1];
        if (!disc_path.empty() && a.rfind("--disc=", 0) == 0)
            continue;
        if (!disc_path.empty() && a == "--disc") {
            // The words the command line took as the disc (a path the shell
            // split at blanks is put back together there); what follows them
            // stays.
            if (i + 1 < argc)
                (void)join_path_argument(argc, argv.data(), &i);
            continue;
        }
        out.push_back(a);
    }
    if (!disc_path.empty()) {
        out.emplace_back("--disc");
        out.push_back(disc_path);
    }
    return out;
}

namespace {

// This process's descriptors past the standard streams, except `keep`, are
// closed in the program it starts.
void close_on_exec_all_but(int keep)
{
    std::error_code ec;
    std::vector<int> fds;
    for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        char *stop = nullptr;
        const long fd = std::strtol(name.c_str(), &stop, 10);
        if (!name.empty() && stop && *stop == '\0' && fd > 2 && fd != keep)
            fds.push_back((int)fd);
    }
    for (const int fd : fds) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0)
            (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

}  // namespace

void korvantel_codegen_host_relaunch_or_exit(const char *disc_path)
{
    // The new process finds its disc where the launcher keeps it.
    if (disc_path && disc_path[0])
        write_cached_path(nullptr, "disc.cfg", disc_path);
    std::string program = s_program;
    if (program.empty()) {
        // Not recorded at start: the link as it reads now, without the
        // mark a replaced file carries.
        program = platform_program_path();
        static const char kDeleted[] = " (deleted)";
        const size_t n = sizeof kDeleted - 1;
        if (program.size() > n && program.compare(program.size() - n, n, kDeleted) == 0)
            program.resize(program.size() - n);
    }
    if (program.empty()) {
        std::fprintf(stderr, "korvantel: relaunch failed: the running program cannot be located\n");
        std::fflush(stderr);
        std::exit(1);
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // The new program inherits the standard streams and the hand-over pipe
    // (relaunch_handshake_offer) alone.
    close_on_exec_all_but(relaunch_handshake_fd());
    PlatformProcessOptions o;
    o.detached = true;
    std::string why;
    PlatformProcess *p =
        platform_process_spawn(codegen_host_relaunch_args(program, s_args, disc_path ? disc_path : ""), o, &why);
    if (!p) {
        std::fprintf(stderr, "korvantel: relaunch failed: %s\n", why.c_str());
        std::fflush(stderr);
        std::exit(1);
    }
    platform_process_release(p);
    std::exit(0);
}

namespace {

// The game the self-check judges the build for, as start-up and the
// launcher find it: the game.toml that --game names (else the one start-up
// reads), its executable, and the disc --disc names or else its first disc.
// An unreadable game.toml is not the build's game.
CodegenGameTarget selfcheck_target(const std::vector<std::string> &args, const std::string &program)
{
    // The command line's own rule for a path option's words.
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const int argc = (int)args.size() + 1;
    std::string game = "game.toml", disc;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[(size_t)i];
        if (a == "--game" && i + 1 < argc)
            game = join_path_argument(argc, argv.data(), &i);
        else if (a == "--disc" && i + 1 < argc)
            disc = join_path_argument(argc, argv.data(), &i);
    }
    CodegenGameTarget target;
    fs::path path = game;
    if (!path.is_absolute()) {
        const fs::path found = resolve_existing_runtime_path(game.c_str(), program.c_str());
        if (found.empty())
            return target;
        path = found;
    }
    try {
        const KorvantelV4::GameConfig g = KorvantelV4::load_game_config(path);
        target.exe = g.exe_path.string();
        target.name = g.name;
        target.id = g.id;
        target.config = path.string();
        target.disc = !disc.empty() ? disc : g.disc_paths.empty() ? std::string() : g.disc_paths.front().string();
    } catch (const std::exception &) {
        // Judged by the file's own bytes, which are no translated game's.
        target.config = target.exe = path.string();
    }
    return target;
}

}  // namespace

int codegen_host_selfcheck(const fs::path &exe_dir, const CodegenHostConfig *config, FILE *out,
                           const CodegenGameTarget &target)
{
    const std::string game = json_escape(config && config->game_name ? config->game_name : "");
    CodegenLayout layout;
    if (!config || !codegen_host_find_layout(exe_dir, &layout)) {
        std::fprintf(out, "{\"selfcheck\":\"korvantel-v4\",\"ok\":false,\"game\":\"%s\",\"error\":\"%s\"}\n",
                     game.c_str(), config ? "no project root" : "no configuration");
        std::fflush(out);
        return 1;
    }
    const bool sources = codegen_host_sources_present(layout, config, target);
    std::string missing;
    for (const std::string &t : launcher_toolchain_missing())
        missing += (missing.empty() ? "\"" : ",\"") + json_escape(t.c_str()) + "\"";
    std::fprintf(out,
                 "{\"selfcheck\":\"korvantel-v4\",\"ok\":%s,\"game\":\"%s\",\"project_root\":\"%s\","
                 "\"build_dir\":\"%s\",\"sources\":%s,\"missing_tools\":[%s]}\n",
                 sources ? "true" : "false", game.c_str(), json_escape(layout.root.c_str()).c_str(),
                 json_escape(layout.build.c_str()).c_str(), sources ? "true" : "false", missing.c_str());
    std::fflush(out);
    return sources ? 0 : 2;
}

int korvantel_codegen_host_forward_if_built(const CodegenHostConfig *config, int argc, char **argv)
{
    s_program = platform_program_path();
    s_args.clear();
    for (int i = 1; i < argc && argv; ++i)
        if (argv[i])
            s_args.emplace_back(argv[i]);
    bool selfcheck = false;
    for (int i = 1; i < argc && argv; ++i)
        if (argv[i] && std::strcmp(argv[i], "--setup-selfcheck") == 0)
            selfcheck = true;
    if (!selfcheck)
        return 0;
    std::exit(codegen_host_selfcheck(platform_program_dir(), config, stdout, selfcheck_target(s_args, s_program)));
}

const CodegenHostConfig *korvantel_codegen_host_config() { return s_config; }
