// The loopback debug server: a local tool connects to 127.0.0.1, sends one
// request line (a JSON object with "cmd" and optional "id", or a bare
// command word), and gets one JSON reply before the server closes the
// connection. The I/O thread "psx-dbg-io" accepts, reads and sends for
// every connection at once; the command runs on the emulation thread at its
// next debug_server_poll(), which never waits on a client.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

struct CPUState;

// ---- Start, poll, shut-down, status ----------------------------------------

// Binds 127.0.0.1:port (4370 when port is 0 or less), allocates the server's
// stores, starts the phase sampler and the I/O thread. 1 when the server
// listens, 0 when the socket could not be opened or bound (the error is in
// debug_server_get_status). A second call while running returns 1.
int debug_server_init(int port);
// Runs one pending request (emulation thread). Returns at once when the
// server was never started or a command is already running.
void debug_server_poll();
// Stops the I/O thread and closes the listening socket; does nothing when
// the server is not running. The phase sampler is left running.
void debug_server_shutdown();
// listening = the socket is open, port = the configured port, last_error =
// the errno of a failed start (0 otherwise). Null pointers are skipped.
void debug_server_get_status(int *listening, int *port, int *last_error);
// No persistent client is kept: always 0.
int debug_server_is_connected();
// Milliseconds spent in blocking reply sends since start; drops are not
// counted (always 0).
uint64_t debug_server_get_tcp_stall_ms();
int debug_server_get_tcp_drops();

// Registers the CPU state the commands read (null until registered).
void debug_server_set_cpu(CPUState *cpu);
extern CPUState *debug_cpu_ptr;

// ---- Hooks the emulation calls (empty unless said otherwise) ---------------

void debug_server_log_thread_event(uint32_t code, uint32_t from_tcb, uint32_t to_tcb);
void debug_server_log_restore_event();
// The server never pauses the emulation.
void debug_server_wait_if_paused();
// Dispatch trace and probe hooks; a BIOS module gets them through its
// callback table.
void debug_server_trace_dispatch(uint32_t target);
void debug_server_log_probe();

// ---- Reply and argument helpers (command handlers) -------------------------

// Appends text and a newline to the reply of the running command; ignored
// outside a command. A text that would grow the reply past 64 MiB, or whose
// allocation fails, is left out.
void debug_server_send_line(const char *text);
// printf-style form of debug_server_send_line.
void debug_server_send_fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The integer after the quoted key (strtol base 0, saturated to 32 bits;
// true and false are 1 and 0), or fallback when the key is absent or no
// number follows. Not a JSON parser:
// the first occurrence of the quoted key anywhere in the line counts.
int json_get_int(const char *line, const char *key, int fallback);
// The request's "id" as the reply echoes it: json_get_int's number, 0 when
// absent or a boolean.
int json_get_id(const char *line);
// The value after the quoted key as a bare JSON integer (no quotes, no
// fraction or exponent) within [lo, hi] into out: 1 when it is one, 0 when
// the key is absent, -1 when the value is not an integer, -2 when it lies
// outside the range, -3 when it is beyond what 64 bits hold (out untouched
// unless 1).
// Why the value after the quoted key is not of the argument type named by
// type, written into why and returned; null when it is, or the key is
// absent. Types: "number" (an integer, 0x hex allowed, read to 32 bits as
// json_get_int does, or true/false), "bool" (true/false or a number), "integer" (a bare JSON
// integer), "number64" (0 or more, 64 bits), "decimal", "hex" (a string of
// hex digits, or a bare decimal number, of 32 bits); "text" and "file" are
// left to the command.
const char *json_arg_refusal(const char *line, const char *key, const char *type, char *why, size_t why_size);
int json_get_int_strict(const char *line, const char *key, long long lo, long long hi, long long *out);
// The value after the quoted key copied into out (capacity - 1 characters at
// most); a bare all-digit token becomes "0x%llX". Null when the key is
// absent or out/capacity cannot hold anything.
char *json_get_str(const char *line, const char *key, char *out, size_t out_capacity);
// Decodes the JSON string that starts at value (its opening quote) into out:
// the escapes \" \\ \/ \b \f \n \r \t and \uXXXX (surrogate pairs
// joined) as UTF-8. Null on success, else why it is refused: not a string,
// unterminated, a raw control character, a bad escape, an escaped NUL, or
// "text too long" when it does not fit in out_capacity - 1 bytes (out is
// then empty).
const char *json_string_decode(const char *value, char *out, size_t out_capacity);
// Escapes text for a JSON string (quote, backslash, control bytes as
// \u00XX); stops at the first piece that does not fit; always terminated.
void json_escape_string(char *out, size_t out_capacity, const char *text);
// Appends ["0x%08X",...] at *pos, cut short before size - 16 but closed.
void append_word_array(char *buf, size_t size, size_t *pos, const uint32_t *words, unsigned count);

// A file name taken from a request: accepted when it is relative, not empty,
// has no ".." component and fits; the result is the name resolved in the
// working folder. 0 with a reason in err (when given) otherwise.
int debug_server_file_name(const char *requested, char *out, size_t out_capacity, const char **err);

// The file name a command writes to, taken from the request's `key`: its
// JSON string decoded (json_string_decode) into requested, or `fallback`
// when the key is absent (or its text is empty and empty_is_fallback is
// set), then resolved with debug_server_file_name into out. A value that
// is not a quoted string (a number, an array, true, false, null) is no file
// name: 0 with "file name must be a string"; a name longer than
// requested_capacity - 1 bytes is refused ("file name too long"), and so
// are an escaped NUL and a bad escape.
int debug_server_path_arg(const char *line, const char *key, const char *fallback, bool empty_is_fallback,
                          char *requested, size_t requested_capacity, char *out, size_t out_capacity,
                          const char **err);

// ---- Transport tuning (tests shorten the waits) -----------------------------

struct DebugServerTimeouts {
    uint32_t request_read_ms;  // a request line must arrive within this (10,000)
    uint32_t answer_wait_ms;   // one wait for the emulation thread (1,000)
    uint32_t answer_waits;     // timed-out waits before giving up (30)
    uint32_t send_call_ms;     // a reply is given up after this long without progress (2,000)
    uint32_t send_budget_ms;   // whole reply send budget (15,000)
};
DebugServerTimeouts debug_server_default_timeouts();
void debug_server_set_timeouts(const DebugServerTimeouts &t);
