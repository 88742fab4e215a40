// The overlay set-up worker (see overlay_setup.h). Paths handed to the
// compile child travel as separate arguments, never through a shell.
#include "host/overlay_setup.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "config/codegen_hash.h"
#include "config/game_config.h"
#include "host/launch_timing.h"
#include "host/runtime_files.h"
#include "overlay/autocompile.h"
#include "overlay/overlay_backend.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "runtime/psx_dispatch.h"

namespace fs = std::filesystem;

namespace {

// A variable set to the empty string counts as not set.
std::string env_value(const char *name) {
    const char *v = std::getenv(name);
    return v ? v : "";
}

// Trims a half-open range [a, b). Text of nothing but blanks ends with a == b and gives an empty
// string. The unsigned char casts matter because std::isspace is undefined for negative values,
// which plain char can hold for non-ASCII bytes.
std::string strip(const std::string &s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

// Reads the two capture keys of an environment file; true when the file
// set either to a non-empty value.
bool read_env_file(const fs::path &file, std::string *captures, std::string *root) {
    // A few keys a line each: a file past this size is not one to read.
    constexpr size_t kCap = 1024 * 1024;
    std::string text;
    // An unreadable file counts as one without the keys, so the search in
    // resolve_overlay_capture_path moves on to its next candidate.
    if (!read_small_side_file(file, kCap, &text))
        return false;
    std::istringstream f(text);
    std::string line, c, r;
    while (std::getline(f, line)) {
        line = strip(line);
        if (line.empty() || line[0] == '#') continue;
        // Only the first '=' splits the line, so a value may contain more of them: "K=a=b" gives
        // key "K" and value "a=b".
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = strip(line.substr(0, eq));
        std::string value = strip(line.substr(eq + 1));
        // One matching pair of quotes is removed, after the outer blanks. The size check keeps a
        // lone quote character from being taken as both ends of a pair.
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
            value = value.substr(1, value.size() - 2);
        // The last line for a key wins, even when its value is empty.
        if (key == "PSX_OVERLAY_CAPTURES") c = value;
        if (key == "PSX_OVERLAY_CAPTURE_ROOT") r = value;
    }
    // The outputs are written only on success. One of the two may then still be empty, which the
    // caller has to allow for.
    if (c.empty() && r.empty()) return false;
    *captures = c;
    *root = r;
    return true;
}

// An absolute value stands as it is; a relative one is taken from base, not from the process's
// working directory.
fs::path join_base(const fs::path &base, const std::string &value) {
    const fs::path p(value);
    return p.is_absolute() ? p : base / p;
}

}  // namespace

std::string resolve_overlay_capture_path(const fs::path &project_root, const fs::path &program_folder,
                                         const std::string &game_id) {
    // The environment outranks the files as a whole: one variable set here means no file is read,
    // not even for the other key. Relative values from the environment start at the project root.
    std::string captures = env_value("PSX_OVERLAY_CAPTURES"), root = env_value("PSX_OVERLAY_CAPTURE_ROOT");
    fs::path base = project_root;
    if (captures.empty() && root.empty()) {
        // Order is priority: the project's two files first, then the program folder and its
        // parents, nearest first.
        std::vector<fs::path> files = {project_root / ".korvantel.env", project_root / ".env"};
        fs::path dir = program_folder;
        // Looks at no more than eight folders, the program folder included. The loop ends earlier
        // at the file system root, whose parent is itself, or when a relative path has no parent
        // left.
        for (int i = 0; i < 8; ++i) {
            files.push_back(dir / ".korvantel.env");
            if (!dir.has_parent_path() || dir.parent_path() == dir) break;
            dir = dir.parent_path();
        }
        for (const fs::path &f : files) {
            // The first file with either key ends the search, so keys from two files are never
            // combined. Its own folder becomes the base for relative values.
            if (read_env_file(f, &captures, &root)) {
                base = f.parent_path();
                break;
            }
        }
    }
    fs::path store;
    // An exact store path beats a capture root, and the game id plays no part in it.
    if (!captures.empty()) {
        store = join_base(base, captures);
    } else if (!root.empty() && !game_id.empty() && !platform_is_plain_file_name(game_id)) {
        // The store's folder under the capture root is named after the game
        // id: one that is not a plain file name would lead out of the root.
        std::fprintf(stderr,
                     "korvantel: overlay capture root not used: game id \"%s\" is not a plain file name; the store "
                     "stays beside the program\n",
                     game_id.c_str());
        store = program_folder / "overlay_captures.json";
    } else if (!root.empty()) {
        // An empty game id also comes here and adds no folder, so the store then lies directly in
        // the capture root.
        store = join_base(base, root) / game_id / "overlay_captures.json";
    } else {
        store = program_folder / "overlay_captures.json";
    }
    std::error_code ec;
    const fs::path folder = store.parent_path();
    // Success is judged by ec and not by the return value, because create_directories also returns
    // false when the folder already exists.
    if (!folder.empty()) {
        fs::create_directories(folder, ec);
        if (ec) {
            std::fprintf(stderr, "korvantel: cannot create overlay capture store %s: %s\n", folder.c_str(),
                         ec.message().c_str());
            // The last resort is a bare file name, which the system resolves against the current
            // working directory.
            return "overlay_captures.json";
        }
    }
    // Cleans the path as text only, without looking at the disk: "/p/./a/../x.json" becomes
    // "/p/x.json".
    return store.lexically_normal().string();
}

std::vector<std::string> build_compile_command(const fs::path &program_folder, const std::string &tier,
                                               const std::string &store, const std::string &game_toml,
                                               const std::string &gcc_path) {
    const fs::path t = program_folder / "overlay_toolchain";
    // Each element is one argument, so folders with spaces need no quoting. The interpreter comes
    // first and the script second; the options follow as name and value pairs.
    std::vector<std::string> argv = {(t / "python" / "python").string(),
                                     (t / "compile_overlays.py").string(),
                                     "--captures",
                                     store,
                                     "--game-toml",
                                     game_toml.empty() ? std::string("game.toml") : game_toml,
                                     "--recompiler",
                                     (t / "korvantel-game").string(),
                                     "--runtime-include",
                                     (t / "include").string(),
                                     "--project-root",
                                     t.string(),
                                     "--out-dir",
                                     (program_folder / "cache").string()};
    if (g_psx_cps_mode) argv.push_back("--cps");
    argv.push_back("--compiler");
    argv.push_back(tier);
    // An empty gcc_path leaves the option out, and a gcc_path passed along with another tier is
    // ignored.
    if (tier == "gcc" && !gcc_path.empty()) {
        argv.push_back("--gcc");
        argv.push_back(gcc_path);
    }
    if (tier == "tcc") {
        argv.push_back("--tcc");
        argv.push_back((t / "tcc" / "tcc").string());
    }
    return argv;
}

namespace {

void run_worker(const OverlaySetupInputs &in) {
    const fs::path &p = in.program_folder;
    const std::string cache = (p / "cache").string();
    std::string store = resolve_overlay_capture_path(in.project_root, p, in.game_id);
    // A refused path falls back to the store beside the program. If that is refused too, the
    // exception ends the set-up before capture is enabled.
    if (!overlay_capture_set_path(store.c_str())) {
        store = (p / "overlay_captures.json").string();
        if (!overlay_capture_set_path(store.c_str())) throw std::runtime_error("overlay capture path exceeds runtime limit");
    }
    overlay_capture_set_enabled(1);
    std::printf("korvantel: additive overlay capture store = %s (+ .d history)\n", store.c_str());
    // Stays empty when history is off, no folder is configured or the folder can't be created. The
    // history call below then receives a null directory; none of these cases stops the set-up.
    std::string persist;
    if (in.capture_history && !in.persist_dir.empty()) {
        const fs::path dir = join_base(in.project_root, in.persist_dir);
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec)
            std::fprintf(stderr, "korvantel: cannot create overlay capture history %s: %s\n", dir.c_str(),
                         ec.message().c_str());
        else
            persist = dir.string();
    }
    overlay_capture_configure_history(in.capture_history, persist.empty() ? nullptr : persist.c_str(),
                                      in.game_id.c_str());
    // The shard cache, the data shards and the compiler's output are kept
    // in folders named after the game id: an id that is not a plain file
    // name would put them outside the cache, so such a game keeps no
    // shards and compiles none (the loader and the data shards refuse the
    // id themselves).
    const bool per_game = in.game_id.empty() || platform_is_plain_file_name(in.game_id);
    if (!per_game)
        std::fprintf(stderr,
                     "korvantel: overlay shard cache off: game id \"%s\" is not a plain file name (overlays run in "
                     "the interpreter)\n",
                     in.game_id.c_str());
    // Must come before the loader is initialised, since the id takes part in naming the shard
    // cache directories.
    if (in.build_id) overlay_loader_set_build_id(in.build_id);
    overlay_loader_init(cache.c_str(), in.game_id.c_str(), in.config_hash);
    for (uint32_t a : in.native_block) overlay_loader_native_block_add(a);
    if (!in.native_block.empty())
        std::printf("korvantel: overlay native blocklist seeded with %zu entr%s\n", in.native_block.size(),
                    in.native_block.size() == 1 ? "y" : "ies");
    // Automatic capture starts switched off and is turned on further down only once a compile
    // command has been configured.
    overlay_autocapture_set_enabled(0);

    const fs::path t = p / "overlay_toolchain";
    std::error_code ec;
    // The bundled interpreter stands for the whole bundled tool chain: without it no built-in
    // compile command is made for either tier.
    const bool interpreter = fs::exists(t / "python" / "python", ec);
    std::string gcc_path;
    {
        std::string text;
        std::string line;
        // The first line of compiler.txt names a gcc to use. "/usr/bin/gcc\r\n" is cut at the
        // newline and loses its carriage return. A path that doesn't exist is dropped, leaving
        // gcc_path empty.
        if (platform_read_file(t / "compiler.txt", 64 * 1024, &text) == 0 && !text.empty()) {
            line = text.substr(0, text.find('\n'));
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
                line.pop_back();
            if (!line.empty() && fs::exists(line, ec)) gcc_path = line;
        }
    }
    // The gcc tier needs both something to run the compilation (a configured command or the
    // bundled interpreter) and a compiler (one found by the autocompile check or the one from
    // compiler.txt). An interpreter alone gives false.
    const bool gcc_toolchain =
        (!in.cmd_gcc.empty() || interpreter) && (autocompile_toolchain_available() || !gcc_path.empty());
    const char *backend = in.backend.empty() ? nullptr : in.backend.c_str();
    const int tier = overlay_backend_resolve(backend, gcc_toolchain);
    const std::string tier_name = overlay_backend_name(tier);

    // At most one of argv and text is in use. Both stay empty when the tier has no command, and
    // compilation is then not configured.
    std::vector<std::string> argv;  // a built command
    std::string text;               // a configured command text
    // Tier 3 takes the tcc command; every other tier value takes the gcc branch. In both, a
    // configured command goes before the bundled tool chain.
    if (tier == 3) {
        if (!in.cmd_tcc.empty()) {
            text = in.cmd_tcc;
        } else if (!interpreter) {
            std::printf("korvantel: tcc tier active but no bundled toolchain at %s (overlay gaps -> interpreter)\n",
                        t.c_str());
        } else {
            argv = build_compile_command(p, "tcc", store, in.game_toml, gcc_path);
            std::printf("korvantel: tcc tier using bundled toolchain (%s)\n", t.c_str());
        }
    } else {
        if (!in.cmd_gcc.empty()) {
            text = in.cmd_gcc;
        } else if (interpreter) {
            argv = build_compile_command(p, "gcc", store, in.game_toml, gcc_path);
            std::printf("korvantel: gcc tier using bundled toolchain (%s) with %s\n", t.c_str(),
                        gcc_path.empty() ? "gcc from PATH" : gcc_path.c_str());
        }
    }
    const std::string env_cmd = env_value("PSX_OVERLAY_AUTOCOMPILE_CMD");
    if (!env_cmd.empty()) {
        text = env_cmd;
        // Needed because a non-empty argv is preferred over the text below; without the clear, the
        // built command would win over the environment.
        argv.clear();
        std::printf("korvantel: overlay autocompile command overridden by environment\n");
    }
    const std::string off = env_value("PSX_OVERLAY_AUTOCOMPILE_OFF");
    // This test comes first, so not even a command from the environment starts compilation for a
    // game id that isn't a plain file name.
    if (!per_game) {
        // (the compile script names its output folder after the id)
    } else if (!off.empty() && off[0] != '0') {
        std::printf("korvantel: overlay autocompile disabled by environment\n");
    } else if (!text.empty() || !argv.empty()) {
        autocompile_set_cache_paths(cache.c_str(), store.c_str());
        std::string cwd = in.project_root.string();
        const std::string env_cwd = env_value("PSX_OVERLAY_AUTOCOMPILE_CWD");
        // The project root is the working directory unless the environment names another.
        if (!env_cwd.empty()) cwd = env_cwd;
        if (!argv.empty())
            autocompile_configure_argv(argv, cwd.c_str());
        else
            autocompile_configure(text.c_str(), cwd.c_str());
        overlay_autocapture_set_enabled(1);
        std::printf("korvantel: overlay autocompile enabled (%s); cache=%s; captures=%s\n", tier_name.c_str(),
                    cache.c_str(), store.c_str());
    }
    // Runs on every path, with or without compilation, and gets the same two values the tier was
    // resolved from, so both decisions rest on the same input.
    code_provider_init(backend, gcc_toolchain);
    std::fflush(stdout);
}

}  // namespace

void overlay_setup_worker(const OverlaySetupInputs &in) {
    KorvantelV4::HostLaunchTimingScope scope(KorvantelV4::HOST_LAUNCH_OVERLAY_WORKER);
    run_worker(in);
    // Reached only when run_worker returns normally; an exception leaves the stage without its
    // success mark.
    scope.ok = 1;
}

OverlaySetupInputs overlay_setup_inputs(const KorvantelV4::GameConfig &game, const char *argv0, uint32_t build_id) {
    OverlaySetupInputs in;
    in.build_id = build_id;
    in.program_folder = exe_dir_from_argv(argv0);
    in.project_root = game.project_root;
    in.game_id = game.id;
    in.capture_history = game.runtime.overlay_capture_history;
    in.persist_dir = game.runtime.overlay_capture_persist_dir;
    in.config_hash = KorvantelV4::overlay_codegen_config_hash(game);
    in.native_block = game.runtime.overlay_native_block;
    in.backend = game.runtime.overlay_backend;
    in.game_toml = game.config_path.string();
    // The has_ flags decide whether a command text is copied. An unset one stays empty, which
    // run_worker reads as not configured.
    if (game.runtime.has_overlay_autocompile_cmd) in.cmd_gcc = game.runtime.overlay_autocompile_cmd;
    if (game.runtime.has_overlay_autocompile_cmd_tcc) in.cmd_tcc = game.runtime.overlay_autocompile_cmd_tcc;
    return in;
}

void overlay_setup_start(OverlaySetupThread &t, OverlaySetupInputs in) {
    // Cleared before the thread exists; from then until the join only the worker writes it. An
    // earlier run must have been joined, because assigning to a joinable std::thread terminates
    // the program.
    t.error = nullptr;
    // The thread holds t by reference, so t has to stay alive and in place until the join. The
    // inputs are moved into the lambda and need nothing from the caller.
    t.thread = std::thread([&t, in = std::move(in)] {
        try {
            // An exception leaving a thread's function would terminate the process, so each one is
            // caught here and carried over to the join.
            overlay_setup_worker(in);
        } catch (...) {
            t.error = std::current_exception();
        }
    });
}

void overlay_setup_join(OverlaySetupThread &t, bool timed) {
    // Covers a worker that was never started as well as one already joined.
    if (!t.thread.joinable()) return;
    {
        // The inner block ends the timing before any error is reported, so the stage measures just
        // the wait.
        std::optional<KorvantelV4::HostLaunchTimingScope> scope;
        if (timed) scope.emplace(KorvantelV4::HOST_LAUNCH_OVERLAY_JOIN);
        t.thread.join();
        if (scope) scope->ok = 1;
    }
    // Reading error without a lock is correct only after the join, which makes the worker's write
    // visible here.
    if (!t.error) return;
    try {
        std::rethrow_exception(t.error);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "korvantel: overlay cache init failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "korvantel: overlay cache init failed: %s\n", "unknown error");
    }
    // Drops the stored exception once it has been reported.
    t.error = nullptr;
}
