// Background compilation: runs the external overlay tool chain as a child
// process while the game plays, reads its line protocol and hands the shard
// libraries it announces to the loader. The compile provider's four
// operations (configured, request, busy, poll_main) are declared in
// overlay_loader.h, autocompile_busy in overlay_capture.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The longest compile command, as its joined text.
constexpr size_t kAutocompileCmdMax = 8191;

// A command built as an argument vector: run as is, without a shell. Its
// joined text (each argument quoted) serves the length limit, the status
// and the messages.
void autocompile_configure_argv(const std::vector<std::string> &argv, const char *cwd);
// A command configured as text (game.toml, the environment): run through
// "/bin/sh -c".
void autocompile_configure(const char *cmd, const char *cwd);
void autocompile_set_cache_paths(const char *cache_dir, const char *captures);
// Joined text of the configured command ("" when none).
const char *autocompile_command_text();
int autocompile_status_json(char *buf, size_t size);
// The first reason why nothing gets compiled, or null.
const char *autocompile_degraded_reason();
int autocompile_toolchain_available();

// The joined form of an argument vector: each argument in double quotes,
// separated by blanks.
std::string autocompile_join_argv(const std::vector<std::string> &argv);

// Test seams: the millisecond clock (null restores it), a result-line parse
// (1 when it is one, values out) and a full reset of the module.
void autocompile_set_clock_for_test(uint64_t (*now_ms)());
int autocompile_parse_result_for_test(const char *line, uint32_t *ok, uint32_t *failed, uint32_t *skipped);
void autocompile_reset_for_test();
