// Child processes.
//
// Programs are started from an argument array, never from a command line
// that a shell would split, so arguments with spaces or quotes reach the
// child literally. Each child runs in a process group of its own; closing
// the handle (platform_process_close) kills the whole group, grandchildren
// included, and reaps the child. Groups still open when the program exits
// normally are killed as well.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct PlatformProcess;

struct PlatformProcessOptions {
    // A pipe for each of the child's standard streams that is asked for;
    // streams without a pipe are inherited from this process.
    bool pipe_stdin = false;
    bool pipe_stdout = false;
    bool pipe_stderr = false;
    // The child's standard error goes wherever its standard output goes
    // (into the stdout pipe when there is one). Overrides pipe_stderr.
    bool stderr_to_stdout = false;
    // Working folder of the child; null keeps this process's.
    const char *cwd = nullptr;
    // Complete environment ("NAME=value", null-terminated); null inherits.
    const char *const *envp = nullptr;
    // Niceness added to the child's scheduling priority (0 keeps this
    // process's). Set right after the start, before the child has run far.
    int nice = 0;
    // The child starts a session of its own and is not killed with this
    // process's children: it outlives this process. Release its handle
    // with platform_process_release.
    bool detached = false;
};

// Starts argv[0] (looked up in PATH when it holds no '/') with the
// arguments argv[0..] up to the null entry. Returns null when the program
// cannot be started; `error` then gets a one-line reason and errno the
// system's code for it.
PlatformProcess *platform_process_spawn(const char *const *argv, const PlatformProcessOptions &options = {},
                                        std::string *error = nullptr);
PlatformProcess *platform_process_spawn(const std::vector<std::string> &argv,
                                        const PlatformProcessOptions &options = {},
                                        std::string *error = nullptr);

int platform_process_pid(const PlatformProcess *process);

// Writes all of `data` to the child's standard input. False when there is
// no pipe or the child closed its end (no SIGPIPE is raised).
bool platform_process_write(PlatformProcess *process, const void *data, size_t size);

// Closes the stdin pipe so the child sees end of input.
void platform_process_close_stdin(PlatformProcess *process);

// Reads the next line of the child's standard output into `line`, without
// its '\n' (a '\r' before it is kept). At end of output a last unterminated
// line is returned once; after that the result is false.
bool platform_process_read_line(PlatformProcess *process, std::string *line);

// Reads up to `size` bytes of the child's standard output as they come
// (after any bytes read_line read ahead). Returns the count, 0 at end of
// output, -1 on error or without a pipe.
long platform_process_read(PlatformProcess *process, void *buf, size_t size);

// Feeds `input` (when given and there is a stdin pipe) and reads both
// output pipes until the child closes them; text goes to `out` and `err`
// (either may be null to discard it). Standard input is closed afterwards.
// Returns false on a read or write error other than the child closing its
// end.
bool platform_process_communicate(PlatformProcess *process, const std::string *input, std::string *out,
                                  std::string *err);

// Waits for the child to end. `timeout_ms` < 0 waits without limit.
// Returns 1 when it has ended, with *exit_status set to its exit code
// (0..255) or to 128 + the signal number when a signal ended it; 0 when the
// time ran out; -1 on error.
int platform_process_wait(PlatformProcess *process, int timeout_ms, int *exit_status);

// Kills the child's whole process group now (the handle stays valid).
void platform_process_kill(PlatformProcess *process);

// Frees the handle of a detached child without killing or waiting for it
// (its pipes are closed). Null is ignored.
void platform_process_release(PlatformProcess *process);

// Kills the child's process group, reaps the child, closes the pipes and
// frees the handle. Null is ignored.
void platform_process_close(PlatformProcess *process);

// Runs a program to its end: starts it, feeds `input`, collects its output,
// waits and closes. Returns its exit status as platform_process_wait
// defines it, or -1 when it could not be started (reason in `error`, code
// in errno).
int platform_process_run(const std::vector<std::string> &argv, const std::string *input, std::string *out,
                         std::string *err, const PlatformProcessOptions &options = {},
                         std::string *error = nullptr);

// Kills the process groups of every child still open. Only async-signal-safe
// calls are made, so crash handlers may call it.
void platform_process_kill_all();

// This process's own output: true when a write to `stream` has failed and
// the stream is a pipe (or socket) whose reading end is gone, as when the
// program's output is piped into a reader that stopped reading.
bool platform_output_reader_gone(FILE *stream);
