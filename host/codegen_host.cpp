#include "host/codegen_host.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "config/bios_profile.h"
#include "disc/boot_exe.h"
#include "disc/disc_identity.h"
#include "host/runtime_files.h"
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

bool codegen_host_sources_present(const CodegenLayout &layout, const CodegenHostConfig *config,
                                  const CodegenGameTarget &target)
{
    if (!config || !config->game_name || !config->game_name[0])
        return false;
    if (!find_file_below(layout.build, std::string(config->game_name) + "_dispatch.cpp", 4))
        return false;
    const std::string recorded = config->exe_sha256 ? config->exe_sha256 : "";
    uint8_t digest[32];
    std::error_code ec;
    if (!target.exe.empty() && fs::is_regular_file(target.exe, ec) &&
        psx_sha256_file(target.exe, digest, 8u * 1024 * 1024) == PSX_FILE_HASH_OK)
        return psx_sha256_hex(digest) == recorded;
    std::vector<uint8_t> boot;
    if (!target.disc.empty() && disc_read_boot_exe(target.disc, &boot, nullptr, nullptr)) {
        psx_sha256_compute(boot.data(), boot.size(), digest);
        return psx_sha256_hex(digest) == recorded;
    }
    return target.exe.empty() && target.disc.empty();
}

namespace {

void put_err(char *err, size_t size, const std::string &text)
{
    if (err && size)
        std::snprintf(err, size, "%s", text.c_str());
}

// Runs argv with its output read line by line; Ninja's "[n/m]" and Make's
// "[ nn%]" lines are progress.
int run_step(const std::vector<std::string> &argv, const fs::path &cwd, std::string *tail,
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
        *tail = "cannot run " + argv[0] + ": " + why;
        return -1;
    }
    SetupJobContext *ctx = static_cast<SetupJobContext *>(user);
    if (ctx && progress == launcher_setup_job_progress)
        ctx->track(p);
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
        if (!line.empty())
            *tail = line;
    }
    int status = -1;
    platform_process_wait(p, -1, &status);
    if (ctx && progress == launcher_setup_job_progress)
        ctx->untrack(p);
    platform_process_close(p);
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
    std::vector<uint8_t> bytes;
    std::string boot, why;
    if (!disc_read_boot_exe(disc_text, &bytes, &boot, &why)) {
        put_err(err, err_size, why);
        return 0;
    }
    // The executable keeps the name it has on the disc ("SLUS_123.45").
    std::string name = plain_text(fs::path(boot).filename().string());
    if (name.empty() || name.find_first_not_of('.') == std::string::npos)
        name = "game.exe";
    const fs::path exe = layout.build / "game_exe" / name;
    std::error_code ec;
    fs::create_directories(exe.parent_path(), ec);
    if (!platform_write_file_atomic(exe.string(), bytes.data(), bytes.size(), &why)) {
        put_err(err, err_size, why);
        return 0;
    }
    // The game's name and serial as the disc gives them, for the program's
    // game.toml.
    const KorvantelV4::DiscIdentity id = KorvantelV4::identify_disc(disc_text, "", 0, false, false, nullptr);
    std::string title = plain_text(id.volume_id);
    if (title.empty())
        title = fs::path(name).stem().string();
    const fs::path disc_abs = fs::absolute(disc_text, ec);
    std::string tail;
    const int rc = run_step({"cmake", "-S", layout.root.string(), "-B", layout.build.string(),
                             "-DKORVANTEL_GAME_EXE=" + exe.string(), "-DKORVANTEL_BIOS_PROFILE=" + profile.string(),
                             "-DKORVANTEL_GAME_NAME=" + title, "-DKORVANTEL_GAME_ID=" + plain_text(id.serial),
                             "-DKORVANTEL_GAME_DISC=" + (ec ? disc_text : disc_abs.string())},
                            layout.build, &tail, progress, user);
    if (rc != 0) {
        put_err(err, err_size, "Configuring the build failed (exit " + std::to_string(rc) + "): " + tail);
        return 0;
    }
    return 1;
}

int codegen_host_rebuild(const CodegenLayout &layout, char *err, size_t err_size,
                         void (*progress)(void *, float, const char *), void *user)
{
    // The program and its tools only (no tests or benchmarks), on every
    // core of the machine.
    const unsigned cores = std::thread::hardware_concurrency();
    if (progress)
        progress(user, 0.0f, "Building the program\xE2\x80\xA6");
    std::string tail;
    const int rc = run_step({"cmake", "--build", layout.build.string(), "--target", kCodegenProgramTarget, "-j",
                             std::to_string(cores ? cores : 1)},
                            layout.build, &tail, progress, user);
    if (rc != 0) {
        put_err(err, err_size, "The rebuild failed (exit " + std::to_string(rc) + "): " + tail);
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
    for (size_t i = 0; i < args.size(); ++i) {
        if (!disc_path.empty() && (args[i] == "--disc" || args[i].rfind("--disc=", 0) == 0)) {
            // A path with blanks may come in pieces, up to the next option.
            if (args[i] == "--disc")
                while (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0)
                    ++i;
            continue;
        }
        out.push_back(args[i]);
    }
    if (!disc_path.empty()) {
        out.emplace_back("--disc");
        out.push_back(disc_path);
    }
    return out;
}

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
    std::fflush(stdout);
    std::exit(0);
}

int codegen_host_selfcheck(const fs::path &exe_dir, const CodegenHostConfig *config, FILE *out)
{
    const std::string game = json_escape(config && config->game_name ? config->game_name : "");
    CodegenLayout layout;
    if (!config || !codegen_host_find_layout(exe_dir, &layout)) {
        std::fprintf(out, "{\"selfcheck\":\"korvantel-v4\",\"ok\":false,\"game\":\"%s\",\"error\":\"%s\"}\n",
                     game.c_str(), config ? "no project root" : "no configuration");
        std::fflush(out);
        return 1;
    }
    const bool sources = codegen_host_sources_present(layout, config);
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
    std::exit(codegen_host_selfcheck(platform_program_dir(), config, stdout));
}

const CodegenHostConfig *korvantel_codegen_host_config() { return s_config; }
