// The debug server's command table: one row per command name, searched in
// order; a handler gets the request id and the whole request line and
// writes its reply with debug_server_send_fmt / debug_server_send_line.
#pragma once

#include <cstddef>
#include <cstdint>

using DebugCommandHandler = void (*)(int id, const char *line);
// args names the request keys the command reads, as "key:type" words
// separated by blanks (types as json_arg_refusal takes them); the server
// refuses a request whose value for one of them has another type before
// the handler runs, and "help" lists them.
struct DebugCommand {
    const char *name;
    DebugCommandHandler handler;
    const char *args = nullptr;
};

// The table, ended by a row whose name is null.
const DebugCommand *debug_commands_table();

// Set by the "quit" command: the server shuts down once its answer has
// been handed to the client.
void debug_server_request_quit();

// ---- Test seams ----------------------------------------------------------------

// One extra row searched after the table (null name removes it).
void debug_commands_set_extra(const char *name, DebugCommandHandler handler);
const DebugCommand *debug_commands_extra();
// Runs one request line as the poll would, without the transport, and
// returns the reply text (valid until the next command) and its length.
const char *debug_server_run_line(const char *line, size_t *length);
// Requests handed over to the emulation thread since start.
uint64_t debug_server_handover_count();
