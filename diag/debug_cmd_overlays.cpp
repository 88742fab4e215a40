// Debug commands over the overlay loader (native blocks, the shadow diff,
// interrupt suppression, fingerprints, candidates and status), the overlay
// capture and background compile, dumps of modified RAM, the
// interpreter's one-shot watches and freezes, the event ring and the
// phase sampler.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "diag/debug_cmd_handlers.h"
#include "diag/debug_cmd_util.h"
#include "diag/debug_server.h"
#include "diag/phase_sampler.h"
#include "diag/trace_rings.h"
#include "machine/crc32.h"
#include "machine/interrupts.h"
#include "machine/memory.h"
#include "overlay/autocompile.h"
#include "overlay/overlay_cache_index.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "runtime/dirty_ram.h"
#include "runtime/dirty_ram_interp.h"

#include <atomic>

// Handlers here take the request id and the raw JSON line, pick out optional arguments, call a
// subsystem or set its globals, and answer with one JSON object carrying the same id. Short
// replies go straight through debug_server_send_fmt; longer ones are built in a DbgText, checked
// with ok(), filled with add, closed with fin and then sent. The handlers keep no state of their
// own between requests, so a watch or freeze is armed by one request and its result is read from
// the interpreter's globals by a later one. Commands that write files resolve the requested name
// before anything is opened.
extern std::atomic<int> g_overlay_image_warm_loaded;
extern std::atomic<int> g_overlay_image_warm_pending;

namespace {

// Indexed by MIPS register number, so entry i must name gpr[i]: 19 is s3, 29 is sp and 31 is ra.
// Changing the order would mislabel the register dumps without any error.
const char *const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// ,"regs":{"zero":"0x...",...}
void add_regs(DbgText &t, const uint32_t *gpr)
{
    // The text opens with a comma and leaves the outer object open, so the caller must already
    // have added at least one key and must close the object itself. gpr has to point to 32 words.
    t.add(",\"regs\":{");
    for (int i = 0; i < 32; ++i)
        t.add("%s\"%s\":" DBG_HEX, i ? "," : "", kRegNames[i], gpr[i]);
    t.add("}");
}

// A JSON text from the loader inserted under key; an empty text reads as
// null so the reply stays one JSON object.
void reply_with_text(int id, const char *key, const char *text, int len)
{
    // A zero or negative length both become 0 and take the null path, so callers can pass a failed
    // dump's result straight in. The 128 spare bytes hold the id, the key and the braces.
    const size_t n = len > 0 ? (size_t)len : 0;
    DbgText t(n + 128);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"%s\":", id, key);
    // The precision limits how much of text is read, so text needs no terminator at len; 4 is the
    // length of the word null.
    t.fin("%.*s}", n ? (int)n : 4, n ? text : "null");
    t.send();
}

const char *name_or_empty(const char *s) { return s ? s : ""; }

// The file or folder name of a dump request: the key's text (at most
// max_chars, fallback when absent) in requested, resolved into path; false
// unless it is a relative name inside the working folder.
bool dump_name(const char *line, const char *key, size_t max_chars, const char *fallback, char (&requested)[512],
               char (&path)[1024])
{
    // The extra 1 is for the terminator, so max_chars may be at most 511 with the 512-byte
    // requested buffer. The null last argument drops the reason for a refusal;
    // handle_overlay_fp_dump calls the resolver itself because it reports that reason.
    return debug_server_path_arg(line, key, fallback, false, requested, max_chars + 1, path, sizeof path, nullptr) != 0;
}

}  // namespace

void handle_overlay_rescan(int id, const char *)
{
    overlay_loader_rescan();
    dbg_reply_ok(id);
}

void handle_overlay_capture_dump(int id, const char *)
{
    overlay_capture_write_json();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capture_entries\":%u}", id, overlay_capture_count());
}

// Setting the probe is optional: with addr the probe is moved first and then read back, without it
// the current probe is only reported.
void handle_overlay_cps_probe(int id, const char *line)
{
    uint32_t addr = 0;
    if (dbg_arg_hex(line, "addr", &addr))
        overlay_loader_cps_probe_set(addr);
    uint32_t pc = 0, entry = 0;
    uint64_t hits = 0;
    // These starting values appear in the reply for whatever the getter leaves untouched.
    int cand = -2, nranges = 0, matched = -1, outcome = -1, live = 0;
    overlay_loader_cps_probe_get(&pc, &hits, &entry, &cand, &nranges, &matched, &outcome, &live);
    // The reply order differs from the getter's: live goes out as cands_in_range ahead of matched
    // and outcome. Keep the argument list in step with the format string when adding a field.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"probe_pc\":" DBG_HEX ",\"count\":%llu,\"chosen_addr\":" DBG_HEX
                          ",\"ci\":%d,\"chosen_nranges\":%d,\"cands_in_range\":%d,\"crc_matched\":%d,\"outcome\":%d}",
                          id, pc, (unsigned long long)hits, entry, cand, nranges, live, matched, outcome);
}

// Clear runs before add, so a request with both clear and addr replaces the whole list with that
// one address. With neither, the handler only reports the list and its hit count.
void handle_overlay_native_block(int id, const char *line)
{
    if (json_get_int(line, "clear", 0) != 0)
        overlay_loader_native_block_clear();
    uint32_t addr = 0;
    if (dbg_arg_hex(line, "addr", &addr))
        overlay_loader_native_block_add(addr);
    uint32_t list[64] = {};
    int n = overlay_loader_native_block_list(list, 64);
    // Keeps the loop below inside list whatever count comes back: -1 becomes 0 and 70 becomes 64.
    n = n < 0 ? 0 : n > 64 ? 64 : n;
    // Allows 16 bytes for each of the 64 possible addresses plus 256 for the rest, 1280 in total.
    // Raising the list size means raising this as well.
    DbgText t(64 * 16 + 256);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"hits\":%llu,\"blocked\":[", id, n,
          (unsigned long long)overlay_loader_native_block_hits());
    for (int i = 0; i < n; ++i)
        t.add("%s" DBG_HEX, i ? "," : "", list[i]);
    t.fin("]}");
    t.send();
}

namespace {

// The reply reads the setting back from the loader, so it shows the state in effect after the call
// and not just the requested one.
void native_exec(int id, int on)
{
    overlay_loader_set_native_exec(on);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":%d}", id, overlay_loader_get_native_exec() ? 1 : 0);
}

// Unlike native_exec, this echoes the requested value and does not ask the loader for it.
void diff_mode(int id, int on)
{
    overlay_loader_set_diff_mode(on);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":%d}", id, on);
}

}  // namespace

void handle_overlay_native_on(int id, const char *) { native_exec(id, 1); }
void handle_overlay_native_off(int id, const char *) { native_exec(id, 0); }
void handle_overlay_diff_on(int id, const char *) { diff_mode(id, 1); }
void handle_overlay_diff_off(int id, const char *) { diff_mode(id, 0); }

// Passes 0 as the rate, where handle_overlay_irq_ratelimit passes at least 1. Both switch
// suppression on, so the later of the two requests decides the rate.
void handle_overlay_irq_suppress_on(int id, const char *)
{
    overlay_loader_set_irq_suppress(1, 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1}", id);
}

void handle_overlay_irq_suppress_off(int id, const char *)
{
    int on = 0;
    uint32_t rate = 0;
    uint64_t suppressed = 0;
    // Read before the switch-off below, so was_suppressed is the total as it stood while the old
    // setting was still in place. on and rate are fetched only because the getter fills all three.
    overlay_loader_get_irq_suppress(&on, &rate, &suppressed);
    overlay_loader_set_irq_suppress(0, 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":%llu}", id,
                          (unsigned long long)suppressed);
}

void handle_overlay_irq_ratelimit(int id, const char *line)
{
    int n = json_get_int(line, "n", 1);
    // Values below 1 are raised to 1, which keeps a negative n from turning into a huge rate in
    // the unsigned cast and keeps 0 for the plain mode of handle_overlay_irq_suppress_on.
    n = n < 1 ? 1 : n;
    overlay_loader_set_irq_suppress(1, (uint32_t)n);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":%d}", id, n);
}

void handle_overlay_fp_dump(int id, const char *line)
{
    // shown holds the escaped name for the reply: 511 characters that each double need 1022 bytes
    // plus the terminator, which fits in 1100.
    char requested[512], path[1024], shown[1100];
    const char *why = nullptr;
    // Only a relative name inside the working folder is written; a refused
    // name or a file that cannot be written there is the command's error.
    if (!debug_server_path_arg(line, "path", "overlay_fp.json", false, requested, sizeof requested, path, sizeof path,
                               &why))
        return dbg_reply_error(id, why ? why : "bad file name");
    // A non-empty kind means the name already belongs to something other than a regular file. This
    // has to be checked before the loader opens the path for writing.
    if (const char *kind = platform_non_regular_kind(path); kind[0]) {
        json_escape_string(shown, sizeof shown, requested);
        return dbg_reply_error(id, (std::string(shown) + " is " + kind + ", not a file").c_str());
    }
    // A negative result means failure; 0 is a valid result and is reported as a file with no
    // entries.
    const int entries = overlay_loader_write_fp_file(path);
    if (entries < 0)
        return dbg_reply_error(id, "overlay_fp file open failed");
    json_escape_string(shown, sizeof shown, requested);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}", id, shown, entries);
}

void handle_overlay_shadow_dump(int id, const char *)
{
    std::vector<char> buf(262144);
    const int n = overlay_loader_dump_shadow(buf.data(), buf.size());
    // A result that reaches the buffer size is cut to one less, so 262144 becomes 262143 and the
    // reply never reads past the buffer. A negative result passes through unchanged and is sent as
    // null.
    reply_with_text(id, "shadow", buf.data(), n < (int)buf.size() ? n : (int)buf.size() - 1);
}

void handle_overlay_shadow_detail(int id, const char *)
{
    char buf[8192];
    const int n = overlay_loader_dump_shadow_detail(buf, sizeof buf);
    reply_with_text(id, "detail", buf, n < (int)sizeof buf ? n : (int)sizeof buf - 1);
}

void handle_overlay_native_ring(int id, const char *)
{
    char *buf = static_cast<char *>(std::malloc(2097152));
    if (!buf)
        return dbg_reply_error(id, "oom");
    int n = overlay_loader_dump_native_ring(buf, 2097152);
    // Same limit as in the other dumps: at most 2097151 characters are passed on.
    n = n < 2097152 ? n : 2097151;
    reply_with_text(id, "ring", buf, n);
    // Freed only after reply_with_text has returned, since it reads the text from this buffer
    // while building the reply.
    std::free(buf);
}

// The arguments pick one of three dumps: without pc all candidates are dumped and lazy is ignored;
// with pc and a non-zero lazy the lazy entries at that address; with pc alone the candidates at
// that address. All three reply under the same key.
void handle_overlay_candidates(int id, const char *line)
{
    std::vector<char> buf(65536);
    uint32_t pc = 0;
    int n;
    if (!dbg_arg_hex(line, "pc", &pc))
        n = overlay_loader_dump_candidates(buf.data(), buf.size());
    else if (json_get_int(line, "lazy", 0) != 0)
        n = overlay_loader_dump_lazy_at(pc, buf.data(), buf.size());
    else
        n = overlay_loader_dump_candidates_at(pc, buf.data(), buf.size());
    reply_with_text(id, "candidates", buf.data(), n < (int)buf.size() ? n : (int)buf.size() - 1);
}

// Gathers the loader's state from several getters into one flat object. The calls are separate, so
// the numbers are not one joint snapshot. Local names and reply keys do not always match, so
// follow the argument lists: lazy_tried is sent as file_found, ndlls as regions and no_man as
// unregistered_funcs.
void handle_overlay_loader_status(int id, const char *)
{
    int active = 0, nchecked = 0, regions_n = 0, lazy_tried = 0;
    uint32_t valid = 0, last_crc = 0, regions[8] = {};
    char root[512] = "", game[128] = "";
    overlay_loader_get_status(&active, &valid, &nchecked, root, sizeof root, game, sizeof game, regions, 8, &regions_n,
                              &last_crc, &lazy_tried);
    // The cache folder with each backslash doubled; the last message with
    // backslashes and quotes escaped.
    char dir[767], msg[511], esc_game[256];
    size_t k = 0;
    // One source character can produce two output characters, so the loop goes on only while two
    // and the terminator still fit. A longer text is cut at a whole character and never in the
    // middle of an escape pair. For example, a\b comes out as a\\b.
    for (const char *c = root; *c && k + 2 < sizeof dir; ++c) {
        if (*c == '\\')
            dir[k++] = '\\';
        dir[k++] = *c;
    }
    dir[k] = '\0';
    k = 0;
    for (const char *c = name_or_empty(overlay_loader_last_msg()); *c && k + 2 < sizeof msg; ++c) {
        if (*c == '\\' || *c == '"')
            msg[k++] = '\\';
        // JSON strings may not hold raw control characters, so a line break or tab becomes a
        // space. The cast matters where char is signed: without it, bytes from 0x80 up would be
        // negative and be blanked too.
        msg[k++] = (unsigned char)*c < 0x20 ? ' ' : *c;
    }
    msg[k] = '\0';
    json_escape_string(esc_game, sizeof esc_game, game);
    DbgText t(4096);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"active\":%d,\"registered\":%u,\"regions_checked\":%d,\"last_crc\":" DBG_HEX
          ",\"file_found\":%d,\"cache_dir\":\"%s\",\"game_id\":\"%s\",\"last_msg\":\"%s\"",
          id, active, valid, nchecked, last_crc, lazy_tried, dir, esc_game, msg);
    // The checked key is left out altogether when no region was checked. The list length is
    // regions_n, and the getter is told that regions has room for 8.
    if (nchecked > 0) {
        t.add(",\"checked\":[");
        for (int i = 0; i < regions_n; ++i)
            t.add("%s" DBG_HEX, i ? "," : "", regions[i]);
        t.add("]");
    }
    uint32_t ndlls = 0, inval = 0, no_man = 0, wpc = 0, waddr = 0, wsize = 0, loads = 0, reval = 0;
    uint64_t dn = 0, di = 0, stale = 0;
    overlay_loader_get_counters(&ndlls, &inval, &no_man, &dn, &di, &stale, &wpc, &waddr, &wsize, &loads, &reval);
    t.add(",\"regions\":%u,\"loads\":%u,\"invalidations\":%u,\"revalidations\":%u,\"unregistered_funcs\":%u,"
          "\"dispatch_native\":%llu,\"dispatch_interp_fallback\":%llu,\"stale_blocked\":%llu,\"last_write_pc\":" DBG_HEX
          ",\"last_write_addr\":" DBG_HEX ",\"last_write_size\":%u",
          ndlls, loads, inval, reval, no_man, (unsigned long long)dn, (unsigned long long)di,
          (unsigned long long)stale, wpc, waddr, wsize);
    uint32_t r_valid = 0, selfmod = 0, r_crc = 0, rehash = 0, miss = 0, r_crc2 = 0;
    int cands = 0, r_ndlls = 0;
    overlay_loader_get_reload_debug(&r_valid, &selfmod, &cands, &r_ndlls, &r_crc, &rehash, &miss, &r_crc2);
    // The keys follow the argument order and not the local names: selfmod is sent as
    // r0_writes_since_invalid, cands as r0_fn_lo, r_ndlls as r0_fn_hi and r_crc2 as
    // last_reval_crc.
    t.add(",\"r0_valid\":%u,\"r0_writes_since_invalid\":%u,\"r0_fn_lo\":%d,\"r0_fn_hi\":%d,\"r0_crc_live\":" DBG_HEX
          ",\"reval_attempts\":%u,\"reval_crc_miss\":%u,\"last_reval_crc\":" DBG_HEX,
          r_valid, selfmod, cands, r_ndlls, r_crc, rehash, miss, r_crc2);
    t.add(",\"gen_fastpath\":%llu,\"range_links\":%d,\"range_index_overflow\":%d,\"lazy_manifests\":%d,"
          "\"lazy_manifest_overflow\":%d,\"candidate_overflow\":%llu,\"pair_aliases\":%llu,"
          "\"segment_alias_interp\":%llu,\"segment_native\":%llu",
          (unsigned long long)overlay_loader_gen_fastpath(), overlay_loader_range_link_count(),
          overlay_loader_range_index_overflow(), overlay_loader_lazy_manifest_count(),
          overlay_loader_lazy_manifest_overflow(), (unsigned long long)overlay_loader_candidate_overflow(),
          (unsigned long long)overlay_loader_pair_aliases(), (unsigned long long)overlay_loader_segment_alias_interp(),
          (unsigned long long)overlay_loader_segment_native());
    // The slots of d are tied to the reply keys by position alone: d[0] is irq_need_defer and d[5]
    // is irq_skip_nested.
    uint64_t d[6] = {};
    psx_interrupt_delivery_diag(&d[0], &d[1], &d[2], &d[3], &d[4], &d[5]);
    t.add(",\"irq_need_defer\":%llu,\"irq_need_delivery\":%llu,\"irq_skip_none\":%llu,\"irq_skip_sr\":%llu,"
          "\"irq_skip_cooldown\":%llu,\"irq_skip_nested\":%llu",
          (unsigned long long)d[0], (unsigned long long)d[1], (unsigned long long)d[2], (unsigned long long)d[3],
          (unsigned long long)d[4], (unsigned long long)d[5]);
    // Two separate atomic loads, so a change between them can show in one number and not in the
    // other.
    t.fin(",\"image_warm_loaded\":%d,\"image_warm_pending\":%d}", g_overlay_image_warm_loaded.load(),
          g_overlay_image_warm_pending.load());
    t.send();
}

// Walks the dirty page bitmap from lo upwards, joins neighbouring set pages into regions and lists
// each with its address, size and CRC. With pages 0x98 and 0x99 set and 0x9A clear, the result is
// one region at 0x98000 of 8192 bytes.
void handle_overlay_dump(int id, const char *line)
{
    uint64_t lo = 0x98000;
    dbg_arg_u64(line, "lo", &lo);
    char requested[512], dir[1024];
    // The regions are always listed; files are written only into a
    // relative folder inside the working folder.
    bool write = dump_name(line, "dir", 511, "overlays", requested, dir);
    if (write) {
        std::error_code ec;
        // Creates only the last folder level. The result of the call is not looked at, as the
        // folder may already exist; the is_directory test decides. If it fails, only the file
        // writing is turned off and the listing still goes out.
        std::filesystem::create_directory(dir, ec);
        write = std::filesystem::is_directory(dir, ec);
    }
    const uint8_t *ram = memory_get_ram_ptr();
    const uint32_t ram_size = g_psx_ram_size;
    // Each bitmap word covers 32 pages of 4096 bytes.
    const uint32_t pages = dirty_ram_get_bitmap_word_count() * 32;
    // The upper bits of the page number select the word and the low five the bit: page 152 (0x98)
    // is bit 24 of word 4.
    auto page_set = [](uint32_t p) { return (dirty_ram_get_bitmap_word(p >> 5) >> (p & 31)) & 1u; };
    DbgText t(65536);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"regions\":[", id);
    bool first = true;
    // An address in the middle of a page is rounded down to the page start, so 0x98800 also begins
    // at page 0x98.
    const uint64_t start = lo >> 12;
    // The comparison is made in 64 bits before narrowing, so a huge lo gives an empty list and
    // does not wrap round to a low page.
    for (uint32_t p = start < pages ? (uint32_t)start : pages; p < pages;) {
        if (!page_set(p)) {
            ++p;
            continue;
        }
        uint32_t q = p;
        while (q < pages && page_set(q))
            ++q;
        const uint32_t addr = p * 4096u;
        uint32_t size = (q - p) * 4096u;
        // Moves on to the end of the run here, so the next pass starts at the first clear page or
        // at the end of the bitmap.
        p = q;
        // Regions come in rising address order, so once one starts past the end of RAM the later
        // ones do too and the walk can stop.
        if (!ram || addr >= ram_size)
            break;
        // The bitmap may reach further than RAM, so the last region is cut to the bytes that exist
        // before they are read for the CRC and the file.
        size = size < ram_size - addr ? size : ram_size - addr;
        const uint32_t crc = crc32_compute(ram + addr, size);
        char name[16];
        // The name comes from the content, so two regions with the same bytes get the same file
        // name. It is listed whether or not files are being written.
        std::snprintf(name, sizeof name, "%08X.bin", crc);
        // An entry that would not fit ends the listing before its file is
        // written, so the reply and the folder agree.
        if (!t.add("%s{\"addr\":" DBG_HEX ",\"size\":%u,\"crc32\":" DBG_HEX ",\"file\":\"%s\"}", first ? "" : ",",
                   addr, size, crc, name))
            break;
        first = false;
        if (write) {
            const std::string file = std::string(dir) + "/" + name;
            PlatformOutputFile out(file);
            // commit is reached only if the file opened and all size bytes were written.
            if (out.file() && std::fwrite(ram + addr, 1, size, out.file()) == size)
                out.commit();
        }
    }
    t.fin("]}");
    t.send();
}

void handle_overlay_static_entries(int id, const char *)
{
    dbg_reply_error(id, "no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)");
}

// ok is true even when nothing was started, so a client has to look at started. It is 0 when there
// is no active provider or the provider has no request function; without a provider the backend
// name is empty.
void handle_autocompile_run(int id, const char *)
{
    const CodeProvider *p = code_provider_active();
    const int started = p && p->request ? p->request() : 0;
    char name[128];
    json_escape_string(name, sizeof name, p ? name_or_empty(p->name) : "");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"started\":%d,\"backend\":\"%s\"}", id, started, name);
}

void handle_autocompile_status(int id, const char *)
{
    int enabled = 0, capture_active = 0, write_state = 0, job_pending = 0, provider_pending = 0;
    uint32_t triggers = 0, backoff = 0, futile = 0, job_attempts = 0, provider_attempts = 0;
    uint64_t last_delta = 0;
    overlay_autocapture_get_status(&enabled, &triggers, &last_delta);
    overlay_autocapture_get_futility(&backoff, &futile);
    overlay_autocapture_get_gates(&capture_active, &write_state, &job_pending, &job_attempts, &provider_pending,
                                  &provider_attempts);
    const uint64_t since = overlay_autocapture_ms_since_sample();
    char compile[4096];
    int n = autocompile_status_json(compile, sizeof compile);
    // Cuts an oversized result to 4095. Zero and negative results fall through to the end of the
    // reply, where compile is sent as null.
    n = n < (int)sizeof compile ? n : (int)sizeof compile - 1;
    char gate[64];
    json_escape_string(gate, sizeof gate, name_or_empty(overlay_autocapture_gate_name()));
    DbgText t(4096 + 1024);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    // wedged is worked out here and not stored anywhere: it is 1 when autocapture is enabled and
    // more than 30000 ms have passed since the last sample. At exactly 30000 it is still 0, and it
    // stays 0 while autocapture is disabled.
    t.add("{\"id\":%d,\"ok\":true,\"autocapture_enabled\":%d,\"triggers\":%u,\"futile_skips\":%u,\"backoff_mult\":%u,"
          "\"last_pressure\":%llu,\"last_insns_pressure\":%llu,\"autocapture\":{\"wedged\":%d,\"gate\":\"%s\","
          "\"ms_since_sample\":%llu,\"capture_active\":%d,\"write_state\":%d,\"write_job_pending\":%d,"
          "\"write_job_attempts\":%u,\"provider_pending\":%d,\"provider_attempts\":%u},\"compile\":",
          id, enabled, triggers, futile, backoff, (unsigned long long)last_delta,
          (unsigned long long)overlay_autocapture_last_insns_delta(), enabled && since > 30000 ? 1 : 0, gate,
          (unsigned long long)since, capture_active, write_state, job_pending, job_attempts, provider_pending,
          provider_attempts);
    t.fin("%.*s}", n > 0 ? n : 4, n > 0 ? compile : "null");
    t.send();
}

// With value the watch is set again; without it the handler only reports. A client therefore arms
// the watch once and then repeats the command without arguments until valid is non-zero.
void handle_ra_load_watch(int id, const char *line)
{
    uint32_t v = 0;
    if (dbg_arg_hex(line, "value", &v)) {
        g_ra_load_watch = v;
        // Drops the hit of the previous watch. The other snapshot fields keep their old contents,
        // so they mean something only while valid is non-zero.
        g_ra_load_snap_valid = 0;
    }
    DbgText t(2048);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"watch\":" DBG_HEX ",\"valid\":%u,\"load_pc\":" DBG_HEX ",\"insn\":" DBG_HEX
          ",\"before_ra\":" DBG_HEX ",\"src_addr\":" DBG_HEX,
          id, g_ra_load_watch, g_ra_load_snap_valid, g_ra_load_snap_pc, g_ra_load_snap_insn, g_ra_load_snap_before_ra,
          g_ra_load_snap_srcaddr);
    add_regs(t, g_ra_load_snap_gpr);
    t.fin("}");
    t.send();
}

// Each request arms the freeze anew, even one without arguments: the address is kept if addr is
// absent, but nth goes back to 1, the count restarts and the instruction log is unfrozen. Use
// handle_insn_freeze_status to look without disturbing anything.
void handle_insn_freeze(int id, const char *line)
{
    uint32_t addr = 0;
    if (dbg_arg_phys(line, "addr", &addr))
        g_insn_freeze_addr = addr;
    g_insn_freeze_nth = (uint32_t)json_get_int(line, "nth", 1);
    g_insn_freeze_count = 0;
    g_insn_log_frozen = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":" DBG_HEX ",\"nth\":%u}", id, g_insn_freeze_addr,
                          g_insn_freeze_nth);
}

// Sending this without target keeps the old target but still unfreezes the log and discards the
// snapshot, which makes it the way to wait for the next hit on the same target. Read the snapshot
// before sending it again.
void handle_insn_freeze_target(int id, const char *line)
{
    uint32_t target = 0;
    if (dbg_arg_hex(line, "target", &target))
        g_insn_freeze_on_target = target;
    g_insn_log_frozen = 0;
    g_freeze_snap_valid = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_on_target\":" DBG_HEX "}", id, g_insn_freeze_on_target);
}

// Changes nothing, so it can be polled while a freeze is armed.
void handle_insn_freeze_status(int id, const char *)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":" DBG_HEX
                          ",\"nth\":%u,\"count\":%u,\"frozen\":%d,\"insn_log_seq\":%llu}",
                          id, g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count, g_insn_log_frozen,
                          (unsigned long long)g_dirty_ram_insn_log_seq);
}

void handle_insn_freeze_snapshot(int id, const char *)
{
    DbgText t(2048);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    // target is the current setting and not a value stored with the snapshot.
    // handle_insn_freeze_target clears the valid flag whenever it sets a new target, so an old
    // snapshot is not shown as valid under it.
    t.add("{\"id\":%d,\"ok\":true,\"valid\":%u,\"pc\":" DBG_HEX ",\"insn\":" DBG_HEX ",\"tcb\":" DBG_HEX
          ",\"target\":" DBG_HEX,
          id, g_freeze_snap_valid, g_freeze_snap_pc, g_freeze_snap_insn, g_freeze_snap_tcb, g_insn_freeze_on_target);
    add_regs(t, g_freeze_snap_gpr);
    t.fin("}");
    t.send();
}

// lo decides whether the request changes anything. With it, the whole setting is replaced and a
// missing hi or excl becomes 0; without it, hi and excl are ignored and the current state is
// reported. Sending lo alone therefore disarms the watch, since lo < 0 cannot hold for unsigned
// values.
void handle_s3_smear_watch(int id, const char *line)
{
    uint32_t lo = 0;
    if (dbg_arg_hex(line, "lo", &lo)) {
        uint32_t hi = 0, excl = 0;
        dbg_arg_hex(line, "hi", &hi);
        dbg_arg_hex(line, "excl", &excl);
        g_s3_smear_lo = lo;
        g_s3_smear_hi = hi;
        g_s3_smear_excl = excl;
        // Marks the previous hit as gone, so the captured fields in the reply do not count for the
        // new range until valid is set again.
        g_s3_smear_valid = 0;
    }
    // armed is derived from the range and is not a flag of its own: it is true only while lo is
    // below hi, so equal bounds read as disarmed.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":" DBG_HEX ",\"hi\":" DBG_HEX ",\"excl\":" DBG_HEX
                          ",\"valid\":%u,\"pc\":" DBG_HEX ",\"insn\":" DBG_HEX ",\"s3_old\":" DBG_HEX
                          ",\"s3_new\":" DBG_HEX ",\"call_target\":" DBG_HEX ",\"frame\":%u}",
                          id, g_s3_smear_lo < g_s3_smear_hi ? "true" : "false", g_s3_smear_lo, g_s3_smear_hi,
                          g_s3_smear_excl, g_s3_smear_valid, g_s3_smear_pc, g_s3_smear_insn, g_s3_smear_old,
                          g_s3_smear_new, g_s3_smear_tgt, g_s3_smear_frame);
}

// The two bounds are independent, unlike in handle_s3_smear_watch: a request with only hi leaves
// lo as it was, and one with neither only reports them.
void handle_dirty_insn_gate(int id, const char *line)
{
    uint32_t v = 0;
    if (dbg_arg_hex(line, "lo", &v))
        g_insn_gate_lo = v;
    if (dbg_arg_hex(line, "hi", &v))
        g_insn_gate_hi = v;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"gate_lo\":" DBG_HEX ",\"gate_hi\":" DBG_HEX "}", id,
                          g_insn_gate_lo, g_insn_gate_hi);
}

void handle_event_ring_clear(int id, const char *)
{
    event_ring_clear();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"cleared\":true}", id);
}

void handle_event_ring_tail(int id, const char *line)
{
    const int n = dbg_arg_int_clamped(line, "n", 64, 1, 4000);
    // Allows 256 bytes per event plus two events' worth for the rest: the default of 64 needs
    // 16896 bytes and the maximum of 4000 needs 1024512. This is why the buffer is on the heap.
    const size_t size = ((size_t)n + 2) * 256;
    char *buf = static_cast<char *>(std::malloc(size));
    if (!buf)
        return dbg_reply_error(id, "alloc failed");
    const int len = event_ring_dump_json(buf, (int)size, n);
    reply_with_text(id, "ring", buf, len);
    std::free(buf);
}

void handle_event_ring_dump(int id, const char *line)
{
    char requested[512], path[1024], shown[1100];
    // Only a relative name inside the working folder is written.
    const bool named = dump_name(line, "path", 255, "event_ring.json", requested, path);
    // A refused name becomes -1 just like a failed dump, so both lead to the same error. An empty
    // ring that returns 0 is still a success.
    const int entries = named ? event_ring_dump_file(path) : -1;
    if (entries < 0)
        return dbg_reply_error(id, "event_ring file open failed");
    json_escape_string(shown, sizeof shown, requested);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}", id, shown, entries);
}

// Adds up the per-second counters of the last whole seconds. At second 100 with a window of 10 it
// reads seconds 99 down to 90; the running second is left out because its counts are not complete.
void handle_phase_profile(int id, const char *line)
{
    const int window = dbg_arg_int_clamped(line, "window", 10, 1, 62);
    const uint64_t now_s = platform_clock_ns() / 1000000 / 1000;
    uint64_t samples = 0, interp = 0, native = 0, stat = 0, gpu = 0, exc = 0;
    for (int k = 0; k < window; ++k) {
        // Stops before the subtraction below would wrap under zero: at second 5 only seconds 4 to
        // 0 can be read, however long the window is.
        if (now_s < (uint64_t)k + 1)
            break;
        const uint64_t sec = now_s - 1 - (uint64_t)k;
        const PhaseSecond s = phase_sampler_second((int)(sec % kPhaseSlots));
        // Slots are reused every kPhaseSlots seconds, so the stored second has to match or the
        // slot holds counts from another time. Such seconds add nothing, and window_s in the reply
        // is the requested length and not the number of seconds found.
        if (s.sec != sec)
            continue;
        samples += s.total;
        interp += s.interp;
        native += s.native;
        stat += s.stat;
        gpu += s.gpu;
        exc += s.exc;
    }
    // exc is left out of this sum, so it is reported beside the split and is not one of its parts.
    // With 1000 samples, 300 interp, 400 native, 100 stat and 50 gpu, other is 150 and its share
    // 0.1500.
    const uint64_t counted = interp + native + stat + gpu;
    // The test keeps the unsigned subtraction from wrapping if the parts add up to more than the
    // total.
    const uint64_t other = samples > counted ? samples - counted : 0;
    auto share = [samples](uint64_t c) { return samples ? (double)c / (double)samples : 0.0; };
    const PhaseTotals tot = phase_sampler_totals();
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"window_s\":%d,\"samples\":%llu,\"interp_samples\":%llu,\"interp_share\":%.4f,"
        "\"native_samples\":%llu,\"native_share\":%.4f,\"static_samples\":%llu,\"static_share\":%.4f,"
        "\"gpu_samples\":%llu,\"gpu_share\":%.4f,\"other_samples\":%llu,\"other_share\":%.4f,\"exc_samples\":%llu,"
        "\"exc_share\":%.4f,\"samples_total\":%llu,\"interp_total\":%llu}",
        id, window, (unsigned long long)samples, (unsigned long long)interp, share(interp), (unsigned long long)native,
        share(native), (unsigned long long)stat, share(stat), (unsigned long long)gpu, share(gpu),
        (unsigned long long)other, share(other), (unsigned long long)exc, share(exc),
        (unsigned long long)tot.samples, (unsigned long long)tot.interp);
}

// Goes through the whole hot table once and keeps the highest counts in a small sorted array, so
// the table itself is neither copied nor sorted.
void handle_phase_hot(int id, const char *line)
{
    const int top = dbg_arg_int_clamped(line, "top", 20, 1, 64);
    char set[16] = "native";
    json_get_str(line, "set", set, sizeof set);
    // Only the first letter counts: a set beginning with a lower-case s selects the static table
    // and anything else the native one. The reply names the table that was really used.
    const int which = set[0] == 's' ? 1 : 0;
    struct Hot {
        uint32_t addr;
        uint64_t count;
    };
    Hot kept[64];
    int n = 0;
    for (uint32_t s = 0; s < kPhotSlots; ++s) {
        Hot h{};
        phase_hot_slot(which, s, &h.addr, &h.count);
        if (!h.addr || !h.count)
            continue;
        // Once the list is full, an entry that does not beat the smallest kept count is skipped,
        // so on a tie the earlier slot stays. top is at least 1, so kept[n - 1] exists here.
        if (n == top && h.count <= kept[n - 1].count)
            continue;
        // Insert after every kept entry with an equal or larger count.
        int at = n < top ? n : top - 1;
        // Works from the back and shifts smaller entries down; in a full list the last one is
        // overwritten. With top 3 and counts 9, 7, 4 kept, a count of 8 moves 7 over the 4 and
        // gives 9, 8, 7.
        while (at > 0 && kept[at - 1].count < h.count) {
            if (at < top)
                kept[at] = kept[at - 1];
            --at;
        }
        kept[at] = h;
        n = n < top ? n + 1 : n;
    }
    const PhaseTotals tot = phase_sampler_totals();
    // Shares are measured against the sampler's running total for the chosen set, so the listed
    // shares need not add up to 1.
    const uint64_t total = which ? tot.stat : tot.native;
    const uint64_t drops = which ? tot.static_drops : tot.native_drops;
    DbgText t(4096);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"set\":\"%s\",\"phase_samples_total\":%llu,\"hash_drops\":%llu,\"top\":[", id,
          which ? "static" : "native", (unsigned long long)total, (unsigned long long)drops);
    // The size check stops the list near the end of the 4096-byte buffer and leaves room for the
    // closing brackets, so fewer than top entries may be sent.
    for (int i = 0; i < n && t.size() < 4000; ++i)
        t.add("%s{\"addr\":" DBG_HEX ",\"samples\":%llu,\"share\":%.4f}", i ? "," : "", kept[i].addr,
              (unsigned long long)kept[i].count, total ? (double)kept[i].count / (double)total : 0.0);
    t.fin("]}");
    t.send();
}
