// state_info FILE [--bios HEX --entry HEX]
//
// Prints a machine-state file (a save slot's ".pst", or a raw image): the
// header words, one line per section (id, name, stored form, stored and
// raw lengths) and the loader's verdict against this build: the header's
// checks, then every section as a load would judge it. Without --bios /
// --entry the file's own values are checked, so only build and layout
// differences and what the sections hold are reported. A resume pc in the
// BIOS ROM is judged by the built-in BIOS's dispatch table when the state
// was saved under that BIOS (else by the address map only: a module BIOS's
// table belongs to a running machine). A file that does not start with a
// machine-state header is called not a save state. Exit 0 when the image
// is compatible and its sections are framed whole, 1 when not (or when the
// file is no save state), 2 on a usage or read error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/bios_resolve.h"
#include "runtime/psx_bios_backend.h"
#include "runtime/psx_dispatch.h"
#include "state/boot_state.h"
#include "platform/file.h"

namespace {

bool parse_hex(const char *s, uint32_t *out)
{
    if (!s || !*s)
        return false;
    char *end = nullptr;
    const unsigned long v = std::strtoul(s, &end, 16);
    if (*end || v > 0xFFFFFFFFul)
        return false;
    *out = (uint32_t)v;
    return true;
}

void print_section(void *, const BootStateSection *s, const uint8_t *, uint32_t raw)
{
    if (s->flags == 1)
        std::printf("section %3u %-13s zlib %10llu -> %u\n", s->id, boot_state_section_name(s->id),
                    (unsigned long long)s->length, raw);
    else
        std::printf("section %3u %-13s raw  %10llu\n", s->id, boot_state_section_name(s->id), (unsigned long long)s->length);
}

const char kUsage[] =
    "usage: state_info FILE [--bios HEX --entry HEX]\n"
    "Prints a machine-state file's header, its sections and the loader's verdict against this build\n"
    "(\"compatible: yes\" or \"compatible: no\" and the reason). --bios and --entry check the state\n"
    "against that BIOS word sum and entry pc instead of the file's own.\n"
    "Exit status: 0 compatible, 1 not compatible or not a save state, 2 usage or read error.\n";

}  // namespace

int main(int argc, char **argv)
{
    const char *path = nullptr;
    uint32_t bios = 0, entry = 0;
    bool have_bios = false, have_entry = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (!std::strcmp(argv[i], "--bios") && i + 1 < argc) {
            have_bios = parse_hex(argv[++i], &bios);
            if (!have_bios) {
                std::fprintf(stderr, "state_info: --bios needs a hex word\n");
                return 2;
            }
        } else if (!std::strcmp(argv[i], "--entry") && i + 1 < argc) {
            have_entry = parse_hex(argv[++i], &entry);
            if (!have_entry) {
                std::fprintf(stderr, "state_info: --entry needs a hex word\n");
                return 2;
            }
        } else if (!path && argv[i][0] != '-') {
            path = argv[i];
        } else {
            path = nullptr;
            break;
        }
    }
    if (!path) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    FILE *f = platform_fopen_regular(path);
    if (!f) {
        std::fprintf(stderr, "state_info: cannot open %s\n", path);
        return 2;
    }
    std::vector<uint8_t> data;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && data.size() <= BOOT_STATE_MAX_BYTES)
        data.insert(data.end(), buf, buf + n);
    std::fclose(f);

    std::printf("file %s (%zu bytes)\n", path, data.size());
    BootStateHeader h{};
    if (data.size() >= sizeof h)
        std::memcpy(&h, data.data(), sizeof h);
    if (data.size() < sizeof h) {
        std::printf("not a save state: shorter than a machine-state header (%zu bytes)\n", sizeof h);
        return 1;
    }
    if (h.magic != BOOT_STATE_MAGIC) {
        std::printf("not a save state: it starts with %08X, not the machine-state magic %08X\n", h.magic,
                    BOOT_STATE_MAGIC);
        return 1;
    }
    std::printf("magic %08X version %u bios %08X entry %08X codegen_hash %08X abi_tag %u codegen_ver %u "
                "sections %u layout %08X\n",
                h.magic, h.version, h.bios_checksum, h.entry_pc, h.codegen_hash, h.abi_tag, h.codegen_version,
                h.section_count, h.layout_fingerprint);
    if (!have_bios)
        bios = h.bios_checksum;
    if (!have_entry)
        entry = h.entry_pc;
    const int walked = boot_state_walk(data.data(), data.size(), print_section, nullptr);
    if (walked < 0)
        std::printf("framing: broken before the declared section count\n");
    else
        std::printf("framing: %d sections\n", walked);
    // The header's verdict lists every failed check; an image that passes
    // it then goes through the rest of the loader's checks (each section
    // inflated and judged, the sections a machine needs), whose first
    // failure is named.
    // A resume pc in the BIOS ROM is judged as the loader judges it under
    // the running BIOS: by the built-in BIOS's dispatch table when the state
    // was saved under that BIOS (its word sum).
    const PsxBiosBackend *builtin = psx_bios_bundled();
    if (builtin && bios != 0 && bios == bios_builtin_word_sum(argv[0]))
        psx_dispatch_set_bios_table(psx_bios_builtin_table(builtin));
    char reasons[512];
    int ok = boot_state_check_buffer(data.data(), data.size(), bios, entry, reasons, sizeof reasons);
    if (ok)
        ok = boot_state_verify_buffer(data.data(), data.size(), bios, entry, reasons, sizeof reasons);
    std::printf("compatible: %s%s%s\n", ok ? "yes" : "no", reasons[0] ? " " : "", reasons);
    return ok && walked >= 0 ? 0 : 1;
}
