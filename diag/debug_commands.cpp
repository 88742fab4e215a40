// Command rows of the debug server.
#include "diag/debug_commands.h"

#include <cstdint>
#include <string_view>

#include "diag/debug_records.h"
#include "diag/debug_server.h"
#include "diag/trace_rings.h"

extern uint64_t s_frame_count;

namespace {

void handle_ping(int id, const char *)
{
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"dispatch_miss_total\":%llu,\"dispatch_miss_unique\":%u,"
        "\"segment_miss_total\":%llu}",
        id, (unsigned long long)s_frame_count, (unsigned long long)crash_trace_unknown_seq_get(),
        crash_trace_unknown_unique_count(), (unsigned long long)psx_segment_miss_total());
}

// "capture_mark": takes a mark (freezing the capture rings), or with
// "op":"release" unfreezes them. The reply shows the mark state.
void handle_capture_mark(int id, const char *line)
{
    char op[32];
    const bool release = json_get_str(line, "op", op, sizeof op) && std::string_view(op) == "release";
    int was_frozen = 0;
    if (release)
        debug_server_capture_release();
    else
        was_frozen = debug_server_capture_mark();
    const DebugCaptureState c = debug_server_capture_state();
    char path[600];
    json_escape_string(path, sizeof path, c.wide_path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"op\":\"%s\",\"already_frozen\":%s,\"frozen\":%s,\"marks\":%llu,"
                          "\"frame\":%llu,\"wide_path\":\"%s\",\"wide_ok\":%s}",
                          id, release ? "release" : "mark", was_frozen ? "true" : "false",
                          c.frozen ? "true" : "false", (unsigned long long)c.mark_count,
                          (unsigned long long)c.mark_frame, path, c.wide_ok ? "true" : "false");
}

void handle_quit(int id, const char *)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"quit\":true}", id);
    debug_server_request_quit();
}

const DebugCommand s_commands[] = {
    {"ping", handle_ping},
    {"capture_mark", handle_capture_mark},
    {"quit", handle_quit},
    {nullptr, nullptr},
};

DebugCommand s_extra = {nullptr, nullptr};

}  // namespace

const DebugCommand *debug_commands_table() { return s_commands; }

void debug_commands_set_extra(const char *name, DebugCommandHandler handler) { s_extra = {name, handler}; }
const DebugCommand *debug_commands_extra() { return &s_extra; }
