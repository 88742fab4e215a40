/*
 * Keeps a list of account ids with a level of ignored or blocked, and mirrors it in an ini file.
 * Loading must come first: it fixes the path and allows saving. Lookups search the fixed array by
 * id, while changes edit the array and then write the whole file again. The array is packed from
 * index 0 to the count, in no particular order.
 */
#include "launcher/online/moderation.h"

#include <cstdio>
#include <cstring>

#include "platform/file.h"

namespace {

// Holds an id of up to 39 bytes and a label of up to 63, each with its terminator. Stored entries
// have level 1 or 2; level 0 means not being in the list.
struct Entry {
    char id[40];
    char label[64];
    int level;
};

Entry s_entries[MODERATION_MAX_ENTRIES];
int s_count = 0;
char s_path[1024];
int s_loaded = 0;

// Room for every entry as a full 512-byte line, and as much again of
// comments and blank lines.
constexpr size_t k_file_limit = 2u * 512u * MODERATION_MAX_ENTRIES + 64u * 1024u;

const char k_header[] =
    "# Players you have chosen not to hear from, or not to meet.\n"
    "#\n"
    "# The key on the left is an opaque account id from the lobby server.\n"
    "# The name on the right is only a LABEL, so this file is readable --\n"
    "# it is never matched on, and it is whatever the player was last\n"
    "# called. Renaming does not escape this list, and nobody inherits an\n"
    "# entry by taking a name.\n"
    "#\n"
    "#   [ignored]  their chat is hidden\n"
    "#   [blocked]  hidden everywhere, and the matchmaker is asked not to\n"
    "#              pair you\n"
    "#\n"
    "# Written by the launcher; safe to edit by hand while it is closed.\n";

// Copies at most size - 1 bytes and terminates the result, so a 70-byte label keeps 63 in a
// 64-byte field. Size must be at least 1, or the subtraction wraps around.
void copy_cut(char *dst, size_t size, const char *src, size_t len)
{
    const size_t n = len < size - 1 ? len : size - 1;
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

// [begin, end) of s with spaces and tabs cut at the front and spaces, tabs,
// carriage returns and line feeds at the back.
void trim(const char *&b, const char *&e)
{
    while (b < e && (*b == ' ' || *b == '\t'))
        ++b;
    while (e > b && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\r' || e[-1] == '\n'))
        --e;
}

// Appends entries to the array; the caller empties the list beforehand.
void read_file(FILE *f)
{
    char line[512];
    int level = 0;
    bool in_section = false;
    while (std::fgets(line, sizeof line, f)) {
        const char *b = line, *e = line + std::strlen(line);
        trim(b, e);
        if (b == e || *b == '#' || *b == ';')
            continue;
        const size_t n = (size_t)(e - b);
        if (*b == '[') {
            in_section = true;
            // Names must match exactly, case included. Under an unknown section the level is 0,
            // and its lines are skipped until the next known heading.
            level = n == 9 && std::memcmp(b, "[ignored]", 9) == 0   ? 1
                    : n == 9 && std::memcmp(b, "[blocked]", 9) == 0 ? 2
                                                                    : 0;
            continue;
        }
        if (!in_section || level == 0)
            continue;
        // Splits at the first equals sign, so "x = a=b" gives id "x" and label "a=b". Without a
        // sign the whole line is the id and the label is empty.
        const char *eq = static_cast<const char *>(std::memchr(b, '=', n));
        const char *ib = b, *ie = eq ? eq : e;
        const char *lb = eq ? eq + 1 : e, *le = e;
        trim(ib, ie);
        trim(lb, le);
        // An id that is too long is skipped rather than cut, as a shortened id would be a
        // different key.
        if (ib == ie || ie - ib > 39)
            continue;
        // A full list keeps the entries read so far and ignores the rest of the file.
        if (s_count >= MODERATION_MAX_ENTRIES)
            return;
        Entry &en = s_entries[s_count++];
        std::memset(&en, 0, sizeof en);
        copy_cut(en.id, sizeof en.id, ib, (size_t)(ie - ib));
        copy_cut(en.label, sizeof en.label, lb, (size_t)(le - lb));
        en.level = level;
    }
}

// Exact, case-sensitive comparison; the entry with the lowest index wins.
int find(const char *id)
{
    for (int i = 0; i < s_count; ++i)
        if (std::strcmp(s_entries[i].id, id) == 0)
            return i;
    return -1;
}

}  // namespace

int recomp_moderation_load(const char *folder)
{
    s_count = 0;
    // Set even when there is no file yet, so the first change can create one.
    s_loaded = 1;
    std::snprintf(s_path, sizeof s_path, "%s/moderation.ini", folder && *folder ? folder : ".");
    // Read whole and bounded: a FIFO, a device or an oversized file reads as
    // a missing list.
    const PlatformReadStream in(s_path, k_file_limit);
    if (FILE *f = in.file())
        read_file(f);
    return 0;
}

int recomp_moderation_save()
{
    if (!s_loaded)
        return -1;
    FILE *f = std::fopen(s_path, "wb");
    if (!f)
        return -1;
    std::fputs(k_header, f);
    for (int level = 1; level <= 2; ++level) {
        bool any = false;
        for (int i = 0; i < s_count; ++i)
            if (s_entries[i].level == level)
                any = true;
        // A level without entries gets no heading.
        if (!any)
            continue;
        std::fputs(level == 1 ? "\n[ignored]\n" : "\n[blocked]\n", f);
        for (int i = 0; i < s_count; ++i)
            if (s_entries[i].level == level)
                std::fprintf(f, "%s = %s\n", s_entries[i].id, s_entries[i].label);
    }
    // Buffered text may reach the disk only at closing, so the result of fclose decides whether
    // the save succeeded.
    return std::fclose(f) == 0 ? 0 : -1;
}

int recomp_moderation_level(const char *id)
{
    if (!id || !*id)
        return 0;
    const int i = find(id);
    return i < 0 ? 0 : s_entries[i].level;
}

int recomp_moderation_is_ignored(const char *id)
{
    const int l = recomp_moderation_level(id);
    // Blocking includes ignoring, so a blocked player's chat is hidden through this test as well.
    return l == 1 || l == 2;
}

int recomp_moderation_is_blocked(const char *id) { return recomp_moderation_level(id) == 2; }

// Adds, changes or removes one entry: level 0 removes, and levels outside 0 to 2 are refused.
// Removing an unknown id or adding to a full list returns without writing the file.
void recomp_moderation_set(const char *id, const char *label, int level)
{
    if (!id || !*id || level < 0 || level > 2)
        return;
    const bool has_label = label && *label;
    const int i = find(id);
    if (i >= 0) {
        if (level == 0) {
            // The last entry fills the gap, so indices change: removing index 1 of 5 puts entry 4
            // there and leaves 4 entries.
            s_entries[i] = s_entries[s_count - 1];
            --s_count;
        } else {
            s_entries[i].level = level;
            // An empty or missing label keeps the stored one.
            if (has_label)
                copy_cut(s_entries[i].label, sizeof s_entries[i].label, label, std::strlen(label));
        }
    } else {
        if (level == 0 || s_count >= MODERATION_MAX_ENTRIES)
            return;
        Entry &en = s_entries[s_count++];
        std::memset(&en, 0, sizeof en);
        copy_cut(en.id, sizeof en.id, id, std::strlen(id));
        if (has_label)
            copy_cut(en.label, sizeof en.label, label, std::strlen(label));
        en.level = level;
    }
    (void)recomp_moderation_save();
}

int recomp_moderation_count() { return s_count; }

// Each output may be null, and texts are cut to the given sizes. An index holds only until the
// list next changes.
int recomp_moderation_get(int index, char *id, size_t id_size, char *label, size_t label_size, int *level)
{
    if (index < 0 || index >= s_count)
        return 0;
    const Entry &en = s_entries[index];
    if (id && id_size)
        copy_cut(id, id_size, en.id, std::strlen(en.id));
    if (label && label_size)
        copy_cut(label, label_size, en.label, std::strlen(en.label));
    if (level)
        *level = en.level;
    return 1;
}

// Counts the full length even when the buffer is missing or too small, so a call with null
// measures the text.
size_t recomp_moderation_blocked_list(char *buffer, size_t size)
{
    size_t total = 0, written = 0;
    bool cut = false;
    if (buffer && size)
        buffer[0] = 0;
    for (int i = 0; i < s_count; ++i) {
        if (s_entries[i].level != 2)
            continue;
        const size_t sep = total ? 1 : 0;
        const size_t n = std::strlen(s_entries[i].id);
        if (buffer && size && !cut) {
            // The extra 1 is for the terminator. Ids "aa" and "bbb" need 2 + 1 + 3 + 1 = 7 bytes;
            // with size 6 only "aa" is written and 6 is returned.
            if (written + sep + n + 1 <= size) {
                if (sep)
                    buffer[written++] = ';';
                std::memcpy(buffer + written, s_entries[i].id, n);
                written += n;
                buffer[written] = 0;
            } else {
                // Once one id does not fit, later ones are left out too, even if shorter, so the
                // text is the front part of the full list.
                cut = true;
            }
        }
        total += sep + n;
    }
    return total;
}

void recomp_moderation_reset_for_tests()
{
    s_count = 0;
    s_path[0] = '\0';
    // With this at 0, saving returns -1 until the next load, so changes stay in memory.
    s_loaded = 0;
}
