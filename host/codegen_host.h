// The code-generator host: the part of the program that knows how the game's
// translated code was generated and could regenerate it. The game's
// generated dispatch source holds its constant settings record
// (kCodegenConfig) and forwards start-up's three calls here.
//
// This build cannot regenerate code at run time: the host keeps the record
// it was handed, knows no project root and adds no hooks.
#pragma once

#include <cstdint>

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
// (the last one applied wins); record may be null. Adds no hooks here.
void korvantel_codegen_host_apply(RecompLauncherCGameInfo *record, const CodegenHostConfig *config);

// Never returns: writes disc_path (when not empty) into disc.cfg beside the
// program, starts the program again (an argument array, detached, so it
// outlives this process) and exits 0; when it cannot be started, one line
// on stderr and exit 1.
[[noreturn]] void korvantel_codegen_host_relaunch_or_exit(const char *disc_path);

// Answers the host's own command-line requests before start-up proper.
// With "--setup-selfcheck" among argv[1..] it prints one JSON object on
// stdout and ends the process: exit 1 with an error, as this host has no
// project root (or no configuration when config is null). Otherwise 0 and
// nothing changes.
int korvantel_codegen_host_forward_if_built(const CodegenHostConfig *config, int argc, char **argv);

// The settings record last passed to korvantel_codegen_host_apply, or null.
const CodegenHostConfig *korvantel_codegen_host_config();
