// The code-generator host: the part of the program that knows how the game's
// translated code was generated and could regenerate it. The game's
// generated dispatch source holds its constant settings record
// (kCodegenConfig) and forwards start-up's three calls here.
//
// When the program runs from a build of its source tree (the project root
// holds CMakeLists.txt and tools/codegen/codegen.py, the build folder holds
// bin/ and CMakeCache.txt), the host lends the launcher its generate and
// rebuild hooks: generate configures the build so the game family is
// translated from the chosen disc's boot executable, rebuild builds it.
// Elsewhere it adds no hooks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

struct RecompLauncherCGameInfo;  // the launcher's game record

// The fixed generation settings of one game, as the generator knew them.
struct CodegenHostConfig {
    const char *game_name;       // the generator's file prefix for this game
    const char *code_namespace;  // C++ namespace of the generated code ("" when none)
    const char *exe_name;        // file name of the PS-X EXE that was translated
    const char *exe_sha256;      // its SHA-256, 64 lower-case hex digits
    uint32_t entry;              // physical entry point
    uint32_t text_lo;            // physical text range [text_lo, text_hi)
    uint32_t text_hi;
    uint32_t function_count;     // translated functions (entries)
};

// Lets the host add its hooks to the launcher's game record. Keeps config
// (the last one applied wins); record may be null. Hooks only with a
// project root and a build folder (codegen_host_find_layout).
void korvantel_codegen_host_apply(RecompLauncherCGameInfo *record, const CodegenHostConfig *config);

// Where the program's sources and build are.
struct CodegenLayout {
    std::filesystem::path root;   // the source tree
    std::filesystem::path build;  // the build folder (holds bin/ and CMakeCache.txt)
};
// From the program folder upward; false without both.
bool codegen_host_find_layout(const std::filesystem::path &exe_dir, CodegenLayout *out);
// The game the program is asked to play: the executable game.toml names
// and the disc it boots (either may be empty), and game.toml's own name,
// id and path (Generate keeps the name the player gave the game).
struct CodegenGameTarget {
    std::string exe;
    std::string disc;
    std::string name;
    std::string id;
    std::string config;
};
// Start-up names the game before the launcher's record is filled.
void korvantel_codegen_host_set_target(const CodegenGameTarget &target);
// The build holds the game family's generated dispatch source and that
// code was translated from the target's program (game_program_judge): the
// SHA-256 the generated code records is the one of the boot file of the
// target's disc when a disc is there, whatever its executable is, else of
// the target's executable. An empty target compares nothing (the dispatch
// source decides); one with no program (a disc that boots nothing, an
// executable that cannot be read) is not the build's game.
bool codegen_host_sources_present(const CodegenLayout &layout, const CodegenHostConfig *config,
                                  const CodegenGameTarget &target = {});
// The build target a rebuild builds: the program and its tools.
inline constexpr const char *kCodegenProgramTarget = "korvantel_program";
// The BIOS profile (a *.toml under root/bios/profiles) whose sha256 is the
// SHA-256 of the image at `bios`; false with the reason when none does.
bool codegen_host_find_bios_profile(const CodegenLayout &layout, const std::string &bios,
                                    std::filesystem::path *profile, std::string *error);
// The two hooks over an explicit layout (the ones apply installs use the
// program's own); `user` is the setup job's context or null. Generate
// reads the disc's boot executable into <build>/game_exe/ under its name
// on the disc and configures the build to translate it, with the name and
// serial the disc gives (the name the player's game.toml gives this game
// when it names one: its id is the disc's serial, or it has none and is
// not the program's own game.toml) and the disc itself for the program's
// game.toml, every game key given afresh;
// it builds in the BIOS at `bios` (null or empty: OpenBIOS), which needs a
// BIOS profile naming it. Rebuild builds kCodegenProgramTarget on every
// core (as many jobs as CMAKE_BUILD_PARALLEL_LEVEL says when it is set),
// its "[n/m]" (or "[ nn%]") lines the progress. A failed step's error
// quotes the step's own message (the first "error:" line, CMake's error,
// the generator's line), not the build's closing line. With a portable tool
// chain installed, both run its programs first (its bin folder leads PATH).
int codegen_host_generate(const CodegenLayout &layout, const char *disc, const char *bios, char *err,
                          size_t err_size, void (*progress)(void *, float, const char *), void *user);
int codegen_host_rebuild(const CodegenLayout &layout, char *err, size_t err_size,
                         void (*progress)(void *, float, const char *), void *user);
// Prints the self-check report (one JSON object) to out for the program
// folder exe_dir: 0 when the build is complete, 2 when the game family's
// generated sources are missing, 1 without configuration or project root.
// The game judged is target (start-up's game.toml and disc, as the launcher
// judges them; empty: the dispatch source alone decides).
int codegen_host_selfcheck(const std::filesystem::path &exe_dir, const CodegenHostConfig *config, FILE *out,
                           const CodegenGameTarget &target = {});

// Never returns: writes disc_path (when not empty) into disc.cfg beside the
// program, starts the program again (an argument array, detached, so it
// outlives this process, with none of this process's descriptors but the
// standard streams and the hand-over pipe of relaunch_handshake_offer),
// and exits 0 (the hand-over's exit handler then keeps this process's
// display connection until the new program has its own); when it cannot be
// started, one line on stderr and exit 1. The program started is the file at the path the
// program had when it started (a rebuild replaces that file; the running
// one is then deleted), with the arguments it started with, its --disc
// naming disc_path when that is not empty.
[[noreturn]] void korvantel_codegen_host_relaunch_or_exit(const char *disc_path);
// The relaunch's argument list (argv[0] first) from the program's own
// arguments: every --disc with the words the command line took as its path
// (join_path_argument) left out and "--disc disc_path" added when
// disc_path is not empty; every other argument kept in its place.
std::vector<std::string> codegen_host_relaunch_args(const std::string &program, const std::vector<std::string> &args,
                                                    const std::string &disc_path);

// Answers the host's own command-line requests before start-up proper, and
// records the program's path and arguments for a later relaunch.
// With "--setup-selfcheck" among argv[1..] it prints the self-check report
// for the program's folder on stdout and ends the process with its status
// (0, 2 or 1). Otherwise 0 and nothing changes.
int korvantel_codegen_host_forward_if_built(const CodegenHostConfig *config, int argc, char **argv);

// The settings record last passed to korvantel_codegen_host_apply, or null.
const CodegenHostConfig *korvantel_codegen_host_config();
