/*
 * Turns a retail BIOS image into a registered backend, building a shared library for it when none
 * is cached. An image is identified by size and CRC-32, which give a stem and model; these, with
 * the ABI, code generator hash and flavor, fix the cache path. Acquiring tries the registry first,
 * then the cached library, then a build by an external Python script, and both library routes end
 * in the same load and check. Progress callback, last message and test row are unguarded static
 * state, and a build blocks the caller until the builder exits.
 */
#include "runtime/psx_bios_module.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "diag/debug_server.h"
#include "diag/trace_rings.h"
#include "machine/crc32.h"
#include "machine/interrupts.h"
#include "machine/memory.h"
#include "overlay/overlay_loader.h"
#include "platform/dynlib.h"
#include "platform/process.h"
#include "psx_codegen_hash.h"
#include "runtime/bios_hle.h"
#include "runtime/dirty_ram.h"
#include "runtime/dirty_ram_interp.h"
#include "runtime/fntrace.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_runtime_deps.h"
#include "runtime/traps.h"
#include "platform/file.h"

// The retail images this system recognises, by size and CRC-32.
const PsxKnownBiosImage psx_known_bios_images[PSX_KNOWN_BIOS_IMAGE_COUNT] = {
    {"SCPH1001", "SCPH-1001", 0x37157331u, 524288u},
    {"SCPH5500", "SCPH-5500", 0xFF3EEB8Cu, 524288u},
    {"SCPH5501", "SCPH-5501", 0x8D8CB7E4u, 524288u},
    {"SCPH5552", "SCPH-5552", 0xD786F0B9u, 524288u},
};

namespace {

// The size assumed when a fingerprint is made from a CRC alone; images of another size must not be
// looked up that way.
constexpr uint32_t IMAGE_SIZE = 524288u;
constexpr size_t PATH_LIMIT = 1400;
constexpr size_t TOOL_PATH_LIMIT = 1100;
constexpr size_t COMMAND_LIMIT = 6144;

PsxBiosModuleProgressFn s_progress_fn = nullptr;
void *s_progress_ctx = nullptr;
// Holds only the latest note, cut to 511 characters. Failure texts go to the caller's error buffer
// instead, unless a note repeats them.
char s_last_message[512];

// The test row: stem, model, CRC, size (unused while the stem is empty).
char s_test_stem[32], s_test_model[32];
uint32_t s_test_crc = 0, s_test_size = 0;

// The format attribute makes the compiler check the arguments against the format string, as it
// does for printf.
void note(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void note(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(s_last_message, sizeof s_last_message, fmt, ap);
    va_end(ap);
    std::printf("psx_bios_module: %s\n", s_last_message);
    std::fflush(stdout);
}

// Always returns null, so a caller can write the reason and leave in one return statement. With no
// error buffer the reason is dropped.
const PsxBiosBackend *fail(char *err, size_t err_len, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
const PsxBiosBackend *fail(char *err, size_t err_len, const char *fmt, ...) {
    if (err && err_len) {
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(err, err_len, fmt, ap);
        va_end(ap);
    }
    return nullptr;
}

// Accepts a null path and answers false, which lets callers pass optional paths straight through.
// stat follows symbolic links, so a link to a regular file counts.
bool is_regular_file(const char *path) {
    struct stat st;
    return path && ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

struct KnownRow {
    const char *stem;
    const char *model;
};

// Size and CRC must both match. The fixed table is searched before the test row, so a test row
// cannot hide a retail image; out may be null when only the answer matters.
bool find_known(uint32_t crc, uint32_t size, KnownRow *out) {
    for (const PsxKnownBiosImage &r : psx_known_bios_images) {
        if (r.crc32 == crc && r.size == size) {
            if (out) *out = {r.stem, r.model};
            return true;
        }
    }
    // An empty stem means no test row is set, so its zero CRC and size can never match by
    // accident.
    if (s_test_stem[0] && s_test_crc == crc && s_test_size == size) {
        if (out) *out = {s_test_stem, s_test_model};
        return true;
    }
    return false;
}

// Reads the whole image (1 byte to 8 MiB) and gives its size and CRC-32.
bool read_image(const char *path, uint32_t *size, uint32_t *crc) {
    // size and crc are written only on success; on every failure the caller's values stay as they
    // were.
    if (!path || !is_regular_file(path)) return false;
    std::FILE *f = platform_fopen_regular(path);
    if (!f) return false;
    std::vector<uint8_t> data;
    uint8_t buf[65536];
    size_t n;
    bool ok = true;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        // Tested before the chunk is added, so the buffer never grows past 8 MiB; a file of
        // exactly 8 MiB still passes.
        if (data.size() + n > 8u * 1024 * 1024) {
            ok = false;
            break;
        }
        data.insert(data.end(), buf, buf + n);
    }
    // fread returns 0 both at the end of the file and on an error, so a partly read image has to
    // be told apart here before its CRC is taken.
    if (std::ferror(f)) ok = false;
    std::fclose(f);
    if (!ok || data.empty()) return false;
    *size = static_cast<uint32_t>(data.size());
    *crc = crc32_compute(data.data(), data.size());
    return true;
}

// Paths and findings of one probe. gcc can stay empty while gcc_usable is true: the overlay loader
// then has a compiler, but no path is known here.
struct Toolchain {
    std::string dir, python, script, tool, tcc, gcc;
    bool tcc_usable = false, gcc_usable = false;
};

// Probes "<root>/overlay_toolchain": the Python interpreter, the builder
// script and its command-line tool must exist; then tcc, or a GCC named by
// compiler.txt (or the overlay loader's auto-compile tool chain).
bool probe_toolchain(const char *root, Toolchain *t) {
    // Without this test an empty root would probe "/overlay_toolchain" at the top of the file
    // system.
    if (!root || !root[0]) return false;
    t->dir = std::string(root) + "/overlay_toolchain";
    t->python = t->dir + "/python/python";
    t->script = t->dir + "/bios_module_build.py";
    t->tool = t->dir + "/korvantel-bios";
    t->tcc = t->dir + "/tcc/tcc";
    for (const std::string *p : {&t->dir, &t->python, &t->script, &t->tool, &t->tcc})
        if (p->size() >= TOOL_PATH_LIMIT) return false;
    if (!is_regular_file(t->python.c_str()) || !is_regular_file(t->script.c_str()) ||
        !is_regular_file(t->tool.c_str()))
        return false;
    t->tcc_usable = is_regular_file(t->tcc.c_str());
    t->gcc.clear();
    if (std::FILE *f = platform_fopen_regular((t->dir + "/compiler.txt").c_str())) {
        // Only the first line of compiler.txt is read. Line ends and trailing blanks are cut off,
        // since they would become part of the file name and make the check below fail.
        char line[TOOL_PATH_LIMIT];
        if (std::fgets(line, sizeof line, f)) {
            size_t n = std::strlen(line);
            while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r' || line[n - 1] == ' ')) line[--n] = '\0';
            if (n > 0 && is_regular_file(line)) t->gcc = line;
        }
        std::fclose(f);
    }
    // Either source is enough for GCC, so a missing or wrong compiler.txt does not by itself rule
    // it out.
    t->gcc_usable = !t->gcc.empty() || autocompile_toolchain_available();
    return t->gcc_usable || t->tcc_usable;
}

// Every directory along path (each prefix ending before a separator).
void make_parent_dirs(const std::string &path) {
    // Starts at 1 so that a leading separator does not give an empty name. For "/a/b/m.so" it
    // makes "/a" and "/a/b". Results are ignored because most prefixes usually exist already; a
    // real failure shows up when the builder writes no module.
    for (size_t i = 1; i < path.size(); ++i)
        if (path[i] == '/' || path[i] == '\\') ::mkdir(path.substr(0, i).c_str(), 0777);
}

// The display form of an argument vector: each argument with blanks or
// quotes in double quotes. For the log only; the builder gets the vector.
std::string display_command(const std::vector<std::string> &argv) {
    std::string s;
    for (const std::string &a : argv) {
        if (!s.empty()) s += ' ';
        // An empty argument is quoted too, or it would vanish from the shown command. The argument
        // a b"c comes out as "a b\"c".
        if (a.find_first_of(" \t\"'") == std::string::npos && !a.empty()) {
            s += a;
        } else {
            s += '"';
            for (char c : a) {
                if (c == '"' || c == '\\') s += '\\';
                s += c;
            }
            s += '"';
        }
    }
    return s;
}

// Maps one line of builder output to a progress call. The first matching prefix gives the
// fraction, and its friendly text, if there is one, replaces the raw line.
void report_line(const char *raw) {
    while (*raw == ' ' || *raw == '\t') ++raw;
    // Blank lines and lines with this opcode text are not reported; run_builder has already echoed
    // them to stdout.
    if (!*raw || std::strstr(raw, "opcode 0x2F")) return;
    struct Prefix {
        const char *prefix;
        float fraction;
        const char *friendly;
    } static const prefixes[] = {
        {"dump:", 0.05f, nullptr},
        {"emit:", 0.15f, "Recompiling your BIOS image\u2026"},
        {"compile:", 0.30f, "Compiling the BIOS backend (this is the long step)\u2026"},
        {"self-check:", 0.90f, "Checking the built backend\u2026"},
        {"PSX_BIOS_MODULE_PUBLISHED", 1.0f, "BIOS backend ready."},
    };
    // Stays -1 for a line without a known prefix, so the callback must accept a negative fraction
    // as "text only, no new position".
    float fraction = -1.0f;
    const char *friendly = nullptr;
    for (const Prefix &p : prefixes) {
        if (std::strncmp(raw, p.prefix, std::strlen(p.prefix)) == 0) {
            fraction = p.fraction;
            friendly = p.friendly;
            break;
        }
    }
    if (!s_progress_fn) return;
    char text[200];
    if (friendly) {
        std::snprintf(text, sizeof text, "%s", friendly);
    } else {
        // The raw text is cut to 199 characters to fit the buffer.
        std::snprintf(text, sizeof text, "%s", raw);
        size_t n = std::strlen(text);
        while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) text[--n] = '\0';
    }
    s_progress_fn(s_progress_ctx, fraction, text);
}

void progress(float fraction, const char *text) {
    if (s_progress_fn) s_progress_fn(s_progress_ctx, fraction, text);
}

// Runs the builder with its output on one pipe, echoed and reported line by
// line. Returns its exit code, or -1 when it could not be run.
int run_builder(const std::vector<std::string> &argv) {
    PlatformProcessOptions opts;
    opts.pipe_stdout = true;
    // Sharing one pipe keeps errors and normal output in order, and there is no second pipe that
    // could fill up unread and stall the builder.
    opts.stderr_to_stdout = true;
    opts.nice = 10;
    std::string error;
    PlatformProcess *p = platform_process_spawn(argv, opts, &error);
    if (!p) {
        note("%s", error.c_str());
        return -1;
    }
    char chunk[511];
    std::string line;
    long n;
    // Reads until the pipe ends, before waiting for the process; waiting first could hang once a
    // full pipe blocks the builder.
    while ((n = platform_process_read(p, chunk, sizeof chunk)) > 0) {
        std::fwrite(chunk, 1, static_cast<size_t>(n), stdout);
        std::fflush(stdout);
        // A chunk may end in the middle of a line, so the text gathers in line until a newline
        // arrives. Characters past 1023 are dropped up to that newline, while the echo above shows
        // them in full.
        for (long i = 0; i < n; ++i) {
            if (chunk[i] == '\n') {
                report_line(line.c_str());
                line.clear();
            } else if (line.size() < 1023) {
                line += chunk[i];
            }
        }
    }
    // The last line may come without a newline and would otherwise go unreported.
    if (!line.empty()) report_line(line.c_str());
    int status = -1;
    // A failed wait gives -1, which acquire treats like any other nonzero exit code.
    if (platform_process_wait(p, -1, &status) != 1) status = -1;
    platform_process_close(p);
    return status;
}

const PsxBiosBackend *registered_for(uint32_t crc) {
    // Size in the high half, CRC in the low half: 524288 is 0x80000, so CRC 0x37157331 gives
    // 0x0008000037157331. Modules must use the same layout to be found here.
    const uint64_t fp = uint64_t(IMAGE_SIZE) << 32 | crc;
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
        const PsxBiosBackend *b = psx_bios_registry[i];
        if (b && b->image && b->image->fingerprint == fp) return b;
    }
    return nullptr;
}

}  // namespace

uint32_t psx_bios_module_codegen_hash_host() { return PSX_CODEGEN_HASH; }

// While a test image is set its model is accepted as well; that pointer leads into a static buffer
// which the next psx_bios_module_set_test_image overwrites.
const char *psx_bios_module_known_id(uint32_t crc, uint32_t size) {
    KnownRow r;
    return find_known(crc, size, &r) ? r.model : nullptr;
}

// ABI, code generator hash and flavor are part of the directory name, so a host that differs in
// one of them looks elsewhere and does not pick up a module built for another. For SCPH-1001 the
// file name starts with SCPH1001_37157331.
int psx_bios_module_cache_path(const char *root, const char *stem, uint32_t crc, char *buf, size_t size) {
    if (!root || !stem || !buf || size == 0) return 0;
    const int n = std::snprintf(buf, size, "%s/cache/bios/%s/bm%u_%08x_f%d/%s_%08X%s", root, overlay_loader_arch_abi(),
                                PSX_BIOS_MODULE_ABI, psx_bios_module_codegen_hash_host(), PSX_BIOS_MODULE_FLAVOR, stem,
                                crc, PLATFORM_LIBRARY_SUFFIX);
    // snprintf returns the length it needed, so a value at or above size means the path was cut
    // and must not be used.
    return n > 0 && static_cast<size_t>(n) < size && static_cast<size_t>(n) < PATH_LIMIT;
}

void psx_bios_module_fill_callbacks(PsxBiosModuleCallbacks *out) {
    if (!out) return;
    *out = PsxBiosModuleCallbacks{};
    // Gives the module the size of the host's table, so it can compare that with its own.
    out->size = sizeof(PsxBiosModuleCallbacks);
    out->arith_overflow = psx_arith_overflow;
    out->break_trap = psx_break;
    out->unaligned_access = psx_unaligned_access;
    out->rfe_escape_check = psx_rfe_escape_check;
    out->dirty_ram_dispatch = dirty_ram_dispatch;
    out->dirty_ram_is_dirty = dirty_ram_is_dirty;
    out->dirty_ram_text_native_ok = dirty_ram_text_native_ok;
    out->kernel_bless_dispatchable = psx_kernel_bless_dispatchable;
    out->game_address_in_text = psx_game_address_in_text;
    out->fntrace_is_game_started = fntrace_is_game_started;
    out->fntrace_record = fntrace_record;
    out->debug_server_trace_dispatch = debug_server_trace_dispatch;
    out->debug_server_log_probe = debug_server_log_probe;
    out->segment_miss_record_kind = psx_segment_miss_record_kind;
    // From here on the entries are addresses of host variables, not values: the module sees every
    // later change, and these variables must stay in place while it is loaded.
    out->bios_hle_hook = &g_psx_bios_hle_hook;
    out->dispatch_depth = &g_psx_dispatch_depth;
    out->dispatch_static_hits = &g_dispatch_static_hits;
    out->debug_current_func_addr = &g_debug_current_func_addr;
    out->bail_flattened = &g_psx_bail_flattened;
    out->ram_mask = &g_psx_ram_mask;
    out->frame_count = &s_frame_count;
}

// Opens the library, checks it, and registers its backend. Each failed check leaves b null, so the
// single exit below can close the library; err then holds the reason.
const PsxBiosBackend *psx_bios_module_load(const char *module_path, char *err, size_t err_len) {
    if (!is_regular_file(module_path)) return fail(err, err_len, "module file missing");
    std::string why;
    PlatformLibrary *lib = platform_library_open(module_path, &why);
    if (!lib) return fail(err, err_len, "LoadLibrary failed (%s)", why.c_str());
    auto abi = platform_library_function<PsxBiosModuleAbiFn>(lib, "psx_bios_module_abi");
    auto hash = platform_library_function<PsxBiosModuleCodegenHashFn>(lib, "psx_bios_module_codegen_hash");
    auto init = platform_library_function<PsxBiosModuleInitFn>(lib, "psx_bios_module_init");
    auto backend = platform_library_function<PsxBiosModuleBackendFn>(lib, "psx_bios_module_backend");
    const PsxBiosBackend *b = nullptr;
    // All four exports are needed before any is called. The ABI is compared first, then the hash,
    // and only a module that passes both gets the callback tables.
    if (!abi || !hash || !init || !backend) {
        fail(err, err_len, "not a BIOS module (exports missing)");
    } else if (const uint32_t a = abi(); a != PSX_BIOS_MODULE_ABI) {
        fail(err, err_len, "ABI tag %08x != host %08x", a, PSX_BIOS_MODULE_ABI);
    } else if (const uint32_t h = hash(); h != psx_bios_module_codegen_hash_host()) {
        fail(err, err_len, "codegen hash %08x != host %08x", h, psx_bios_module_codegen_hash_host());
    } else {
        PsxBiosModuleCallbacks table;
        psx_bios_module_fill_callbacks(&table);
        if (!init(overlay_loader_callbacks(), &table)) {
            // The descriptor is asked for only after init has accepted the tables.
            fail(err, err_len, "module init refused the callback tables");
        } else if (b = backend(); !b || !b->image || !b->dispatch || !b->dispatch_call) {
            // Cleared although the pointer may be valid, because b decides below whether the
            // library is closed.
            b = nullptr;
            fail(err, err_len, "module descriptor incomplete");
        } else if (!psx_bios_register(b)) {
            b = nullptr;
            fail(err, err_len, "backend registry full");
        }
    }
    if (!b) {
        // Nothing in the registry points into the library on this path, so it can be unloaded.
        platform_library_close(lib);
        return nullptr;
    }
    // A registered module stays loaded for the rest of the run.
    note("loaded %s (%s, CRC %08X)", module_path, b->image->model ? b->image->model : "?",
         static_cast<uint32_t>(b->image->fingerprint));
    return b;
}

const PsxBiosBackend *psx_bios_module_acquire(const char *image_path, const char *root, int allow_build, char *err,
                                              size_t err_len) {
    // This call also seeds the registry, which registered_for reads directly without seeding it.
    if (!psx_bios_bundled()) return fail(err, err_len, "no bundled backend (setup host)");
    uint32_t size = 0, crc = 0;
    if (!read_image(image_path, &size, &crc)) return fail(err, err_len, "cannot read the BIOS file");
    KnownRow known;
    if (!find_known(crc, size, &known)) return fail(err, err_len, "no shipped profile matches this image (size/CRC)");
    // The fingerprint is built with the fixed image size, so a test image of another size skips
    // this shortcut and goes to the cache.
    if (size == IMAGE_SIZE)
        if (const PsxBiosBackend *b = registered_for(crc)) return b;
    char module[PATH_LIMIT];
    if (!psx_bios_module_cache_path(root, known.stem, crc, module, sizeof module))
        return fail(err, err_len, "cache path too long");
    if (is_regular_file(module)) {
        char why[256];
        if (const PsxBiosBackend *b = psx_bios_module_load(module, why, sizeof why)) return b;
        // The rejected file is removed afterwards, so that a module found after the build is one
        // the builder wrote and not the old one.
        note("cached module %s rejected: %s (rebuilding)", module, why);
        ::unlink(module);
    }
    // Comes after the cache has been tried, so a caller that forbids building still gets a module
    // that is already there.
    if (!allow_build) return fail(err, err_len, "not built yet");
    Toolchain tc;
    if (!probe_toolchain(root, &tc))
        return fail(err, err_len, "no overlay toolchain beside the executable (or no compiler)");
    make_parent_dirs(module);

    // GCC is preferred when both compilers are usable; tcc is the fallback.
    const bool gcc = tc.gcc_usable;
    std::vector<std::string> argv = {tc.python, tc.script, "--dump", image_path, "--toolchain", tc.dir,
                                     "--stem", known.stem, "--out", module, "--flavor",
                                     std::to_string(PSX_BIOS_MODULE_FLAVOR), "--arch-abi", overlay_loader_arch_abi(),
                                     "--compiler", gcc ? "gcc" : "tcc"};
    if (!gcc) {
        argv.push_back("--tcc");
        argv.push_back(tc.tcc);
    } else if (!tc.gcc.empty()) {
        // Passed only when compiler.txt named a compiler; otherwise the script gets just
        // "--compiler gcc" and must find one itself.
        argv.push_back("--gcc");
        argv.push_back(tc.gcc);
    }
    const std::string shown = display_command(argv);
    // The limit is tested on the display form, where added quotes and backslashes count too.
    if (shown.size() >= COMMAND_LIMIT) return fail(err, err_len, "build command too long");

    note("building %s backend from %s with %s (one-time; this can take a while)", known.stem, image_path,
         gcc ? "gcc" : "tcc");
    progress(0.02f, "Starting the BIOS build\u2026");
    note("%s", shown.c_str());
    const int code = run_builder(argv);
    if (code != 0) return fail(err, err_len, "bios_module_build.py exited %d (see log above)", code);
    // Exit code 0 alone is not trusted; the file must exist at the path given with --out.
    if (!is_regular_file(module)) return fail(err, err_len, "builder reported success but wrote no module");
    char why[256];
    const PsxBiosBackend *b = psx_bios_module_load(module, why, sizeof why);
    if (!b) return fail(err, err_len, "freshly built module rejected: %s", why);
    return b;
}

// Reads the whole image for its CRC but does not open the module, so a yes can still be followed
// by a rejection in psx_bios_module_load.
int psx_bios_module_is_cached(const char *image_path, const char *root) {
    uint32_t size = 0, crc = 0;
    KnownRow known;
    if (!read_image(image_path, &size, &crc) || !find_known(crc, size, &known)) return 0;
    char module[PATH_LIMIT];
    return psx_bios_module_cache_path(root, known.stem, crc, module, sizeof module) && is_regular_file(module);
}

// Tells whether a build could be started at all: a bundled backend and a complete tool chain under
// root. It looks at no image.
int psx_bios_module_supported(const char *root) {
    Toolchain tc;
    return psx_bios_bundled() && root && root[0] && probe_toolchain(root, &tc);
}

// A null fn turns reporting off. ctx is handed back unchanged on each call and must stay valid
// until it is replaced.
void psx_bios_module_set_progress(PsxBiosModuleProgressFn fn, void *ctx) {
    s_progress_fn = fn;
    s_progress_ctx = ctx;
}

// Points to the static buffer, so the text changes with the next note; it is empty before the
// first one.
const char *psx_bios_module_last_message() { return s_last_message; }

// A null or empty stem removes the test row. Names longer than 31 characters are cut.
void psx_bios_module_set_test_image(const char *stem, const char *model, uint32_t crc, uint32_t size) {
    std::snprintf(s_test_stem, sizeof s_test_stem, "%s", stem ? stem : "");
    std::snprintf(s_test_model, sizeof s_test_model, "%s", model ? model : "");
    s_test_crc = crc;
    s_test_size = size;
}

// Feeds one line through the same mapping as real builder output, without running a builder; null
// counts as a blank line.
void psx_bios_module_report_line(const char *line) { report_line(line ? line : ""); }
