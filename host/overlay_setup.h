// The overlay set-up worker: wires capture, the shard loader and background
// compilation together when the game's configuration turns the overlay
// cache on. Start-up runs it on a thread of its own and joins it before the
// game runs.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

struct OverlaySetupInputs {
    std::filesystem::path program_folder;  // exe_dir_from_argv of argv[0]
    std::filesystem::path project_root;  // from the game configuration's folder
    std::string game_id;
    bool capture_history = false;
    std::string persist_dir;
    uint32_t config_hash = 0;
    std::vector<uint32_t> native_block;
    std::string backend;                 // [runtime] overlay_backend
    std::string game_toml;               // empty when start-up has none
    std::string cmd_gcc, cmd_tcc;        // configured command texts (empty: not set)
    uint32_t build_id = 0;               // names the shard cache directories; 0 keeps the loader's
};

// Runs the whole set-up; throws std::runtime_error when even the fallback
// store path is refused.
void overlay_setup_worker(const OverlaySetupInputs &in);

// The capture store path for this game (creates its folder).
std::string resolve_overlay_capture_path(const std::filesystem::path &project_root,
                                         const std::filesystem::path &program_folder, const std::string &game_id);

// The bundled tool chain's compile command for a tier ("gcc" or "tcc"), as
// an argument vector.
std::vector<std::string> build_compile_command(const std::filesystem::path &program_folder, const std::string &tier,
                                               const std::string &store, const std::string &game_toml,
                                               const std::string &gcc_path);

namespace KorvantelV4 {
struct GameConfig;
}

// The worker's inputs from the loaded game configuration.
OverlaySetupInputs overlay_setup_inputs(const KorvantelV4::GameConfig &game, const char *argv0,
                                       uint32_t build_id = 0);

// Start-up's handle on the worker thread: an exception the worker ended
// with is kept and reported at the join ("korvantel: overlay cache init
// failed: ..."); start-up goes on.
struct OverlaySetupThread {
    std::thread thread;
    std::exception_ptr error;
};
void overlay_setup_start(OverlaySetupThread &t, OverlaySetupInputs in);
// Joins the worker if it runs (timed as the overlay_join stage when
// `timed`). Safe to call more than once.
void overlay_setup_join(OverlaySetupThread &t, bool timed);
