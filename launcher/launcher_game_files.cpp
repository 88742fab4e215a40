// The chosen game file and the disc roster of a multi-disc game: the
// game's roster (numbers and expected paths) with the user's own path per
// disc, the selected disc, and the verdict of the chosen image.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "launcher/launcher_model.h"
#include "launcher/launcher_native_picker.h"
#include "platform/file.h"

namespace fs = std::filesystem;

namespace {

// Moves the launcher model from one game image to another and keeps a multi-disc roster in step
// with it. Most changes end in launcher_model_set_rom, which drops the old image's results, stores
// the new path, asks the host's disc_verify for a verdict and then lets sync_roster match the path
// to a roster disc. The shared state is the LauncherModel: game_file_path, disc_paths and
// disc_selected, with the selection mirrored in settings.disc_index. A disc's path is the user's
// own one when set, otherwise the one the roster expects.
constexpr size_t kMaxPath = 511;

// Copies at most cap - 1 bytes, never ending inside a UTF-8 character.
void copy_cut(char *dst, size_t cap, const char *src)
{
    // strnlen looks at no more than cap bytes, so a result equal to cap already means the text
    // does not fit. The loop then backs off over continuation bytes: with cap 4, "ab" followed by
    // a two-byte letter gives n = 3, which falls inside the letter, so n drops to 2 and "ab"
    // remains.
    size_t n = src ? strnlen(src, cap) : 0;
    if (n > cap - 1) {
        n = cap - 1;
        while (n > 0 && ((unsigned char)src[n] & 0xC0) == 0x80)
            --n;
    }
    // memmove rather than memcpy, because a caller may hand in text that lies in the destination
    // itself, such as the model's own path.
    if (n)
        std::memmove(dst, src, n);
    dst[n] = '\0';
}

// Reports a path over 511 bytes in setup_error. Callers return at once on true, so the previous
// choice stays as it was; a null path passes as not too long.
bool too_long(LauncherModel *m, const char *path)
{
    if (!path || strnlen(path, kMaxPath + 1) <= kMaxPath)
        return false;
    copy_cut(m->setup_error, sizeof m->setup_error, launcher_path_too_long_text());
    return true;
}

// Null also when the index is in range but the game info carries no roster, so callers test the
// result even after in_range.
const RecompLauncherCDiscEntry *entry(const LauncherModel *m, int i)
{
    if (!m || i < 0 || i >= m->disc_roster_count || !m->game_info || !m->game_info->disc_roster)
        return nullptr;
    return &m->game_info->disc_roster[i];
}

bool in_range(const LauncherModel *m, int i) { return m && i >= 0 && i < m->disc_roster_count; }

bool readable_file(const char *path)
{
    std::error_code ec;
    if (!path || !path[0] || !fs::is_regular_file(path, ec))
        return false;
    // Being a regular file is not enough: opening it also shows that this process may read it.
    FILE *f = platform_fopen_regular(path);
    if (!f)
        return false;
    std::fclose(f);
    return true;
}

// disc_selected counts from 0 and settings.disc_index from 1, so the two are written together:
// index 1 is stored as disc 2. launcher_model_roster_init does the reverse.
void select_index(LauncherModel *m, int i)
{
    m->disc_selected = i;
    m->settings.disc_index = i + 1;
}

// The roster follows the game file: a path of a roster disc selects it; any
// other path becomes the selected disc's own path.
void sync_roster(LauncherModel *m)
{
    if (m->disc_roster_count < 2 || !m->game_file_path[0])
        return;
    for (int i = 0; i < m->disc_roster_count; ++i) {
        // The comparison is byte for byte against the path in effect, own or expected; if two
        // discs share a path, the lower index is selected.
        if (std::strcmp(launcher_model_disc_path(m, i), m->game_file_path) == 0) {
            select_index(m, i);
            return;
        }
    }
    const int sel = launcher_model_disc_selected(m);
    if (sel < 0 || sel >= 8)
        return;
    copy_cut(m->disc_paths[sel], sizeof m->disc_paths[sel], m->game_file_path);
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

// The path with the disc number after the last "disc" or "cd" of its file
// name (letter case ignored; spaces, '_' or '-' may come between) replaced
// by `number`; empty when the name has no such number.
std::string renumbered(const std::string &path, int number)
{
    const size_t slash = path.find_last_of('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    // Scanning from the end makes the last match win, and testing k before the decrement keeps the
    // unsigned index from wrapping when base is 0. For "Game (Disc 1).cue" and number 2, the word
    // is found at 6, the digits span 11 to 12, and the result is "Game (Disc 2).cue".
    for (size_t k = path.size(); k-- > base;) {
        size_t after = 0;
        for (const char *word : {"disc", "cd"}) {
            const size_t len = std::strlen(word);
            if (k + len > path.size())
                continue;
            bool same = true;
            for (size_t c = 0; c < len && same; ++c)
                same = lower(path[k + c]) == word[c];
            if (same) {
                after = k + len;
                break;
            }
        }
        if (!after)
            continue;
        size_t d = after;
        while (d < path.size() && (path[d] == ' ' || path[d] == '_' || path[d] == '-'))
            ++d;
        size_t e = d;
        while (e < path.size() && path[e] >= '0' && path[e] <= '9')
            ++e;
        // A word without digits behind it does not end the search; an earlier "disc" or "cd" in
        // the name may still carry the number.
        if (e == d)
            continue;
        return path.substr(0, d) + std::to_string(number) + path.substr(e);
    }
    return {};
}

}  // namespace

// Needs the settings and disc_roster_count filled in first. A stored number outside the roster, 0
// included, selects the first disc.
void launcher_model_roster_init(LauncherModel *m)
{
    if (!m)
        return;
    const int index = m->settings.disc_index - 1;
    m->disc_selected = index >= 0 && index < m->disc_roster_count ? index : 0;
}

namespace {

// Whether the build's generated sources are the chosen disc's program: judged
// again for every disc chosen, as the guard and the self-check judge it.
void rejudge_sources(LauncherModel *m)
{
    // Reads game_file_path from the model, so it must run after the path is updated. Without the
    // callback, sources_missing keeps its value.
    if (m->game_info && m->game_info->setup_sources_present)
        m->sources_missing = m->game_info->setup_sources_present(m->game_file_path) ? 0 : 1;
}

}  // namespace

void launcher_model_set_rom(LauncherModel *m, const char *path)
{
    if (!m || too_long(m, path))
        return;
    // Everything learned about the previous image is cleared before the new one is looked at, so a
    // host without disc_verify leaves verdict 0 instead of a stale one.
    m->setup_error[0] = '\0';
    m->disc_verdict = 0;
    m->disc_identified = 0;
    std::memset(m->disc_checks, 0, sizeof m->disc_checks);
    m->disc_game_id[0] = m->disc_serial[0] = m->disc_region[0] = m->verdict_message[0] = '\0';
    m->disc_track_count = 0;
    m->disc_track_layout_ok = 0;
    // Clearing the choice returns before sync_roster, so the selected disc and the discs' own
    // paths survive it.
    if (!path || !path[0]) {
        m->game_file_chosen = 0;
        m->game_file_path[0] = '\0';
        copy_cut(m->display_name, sizeof m->display_name, "(none)");
        copy_cut(m->size_label, sizeof m->size_label, "--");
        rejudge_sources(m);
        launcher_model_refresh_bios(m);
        return;
    }
    copy_cut(m->game_file_path, sizeof m->game_file_path, path);
    m->game_file_chosen = 1;
    const char *name = m->game_file_path;
    for (const char *p = m->game_file_path; *p; ++p)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    copy_cut(m->display_name, sizeof m->display_name, name);
    // The size of a regular file that opens (a folder has none).
    unsigned long long size = 0;
    std::error_code ec;
    if (fs::is_regular_file(m->game_file_path, ec))
        if (FILE *f = platform_fopen_regular(m->game_file_path)) {
            std::fclose(f);
            const uintmax_t n = fs::file_size(m->game_file_path, ec);
            size = ec ? 0 : (unsigned long long)n;
        }
    // 1,048,576 bytes make a MB here and 131,072 a Mbit: 734,003,200 bytes read "700.00 MB (5600
    // Mbit)". The Mbit figure is cut to a whole number.
    if (size > 0)
        std::snprintf(m->size_label, sizeof m->size_label, "%.2f MB (%llu Mbit)", size / 1048576.0, size / 131072);
    else
        copy_cut(m->size_label, sizeof m->size_label, "--");
    if (m->game_info && m->game_info->disc_verify) {
        RecompLauncherCDiscVerify v;
        // Fields the host leaves alone read as zero, and the forced final NULs below bound the
        // text even if the host filled an array completely.
        std::memset(&v, 0, sizeof v);
        m->game_info->disc_verify(m->game_file_path, &v);
        v.serial[sizeof v.serial - 1] = v.region[sizeof v.region - 1] = v.message[sizeof v.message - 1] = '\0';
        v.game_id[sizeof v.game_id - 1] = '\0';
        copy_cut(m->disc_game_id, sizeof m->disc_game_id, v.game_id);
        copy_cut(m->disc_serial, sizeof m->disc_serial, v.serial);
        for (size_t i = 0; i < sizeof m->disc_checks; ++i)
            m->disc_checks[i] = v.checks[i] <= 2 ? v.checks[i] : 2;
        copy_cut(m->disc_region, sizeof m->disc_region, v.region);
        m->disc_identified = v.identified != 0;
        // A verdict above 3 becomes 3, which launcher_model_rom_verified does not accept.
        m->disc_verdict = v.verdict <= 3 ? v.verdict : 3;
        copy_cut(m->verdict_message, sizeof m->verdict_message, v.message);
        m->disc_track_count = v.toc_tracks;
        m->disc_track_layout_ok = v.netplay_capable != 0;
    }
    sync_roster(m);
    rejudge_sources(m);
    launcher_model_refresh_bios(m);
}

bool launcher_model_rom_verified(const LauncherModel *m)
{
    // Discs: the host's verdict accepted the image (with or without warnings).
    return m && m->game_file_chosen && (m->disc_verdict == 1 || m->disc_verdict == 2);
}

int launcher_model_disc_count(const LauncherModel *m) { return m ? m->disc_roster_count : 0; }

// Clamps a stored index that no longer fits: 5 in a three-disc roster gives 2. -1 means there is
// no roster.
int launcher_model_disc_selected(const LauncherModel *m)
{
    if (!m || m->disc_roster_count <= 0)
        return -1;
    const int s = m->disc_selected;
    return s < 0 ? 0 : (s >= m->disc_roster_count ? m->disc_roster_count - 1 : s);
}

int launcher_model_disc_number(const LauncherModel *m, int i)
{
    if (!in_range(m, i))
        return 0;
    const RecompLauncherCDiscEntry *e = entry(m, i);
    return e && e->number > 0 ? e->number : i + 1;
}

// The text lives in one static buffer, so the next call overwrites it; copy it before asking for
// another label.
const char *launcher_model_disc_label(const LauncherModel *m, int i)
{
    static char label[32];
    if (!in_range(m, i))
        return "";
    std::snprintf(label, sizeof label, "Disc %d", launcher_model_disc_number(m, i));
    return label;
}

const char *launcher_model_disc_path(const LauncherModel *m, int i)
{
    if (!in_range(m, i))
        return "";
    if (m->disc_paths[i][0])
        return m->disc_paths[i];
    const RecompLauncherCDiscEntry *e = entry(m, i);
    return e && e->path ? e->path : "";
}

// Taken from the roster's expected path, not the user's own, so it names the file the game looks
// for.
const char *launcher_model_disc_suggested_name(const LauncherModel *m, int i)
{
    const RecompLauncherCDiscEntry *e = entry(m, i);
    if (!e || !e->path)
        return "";
    const char *name = e->path;
    for (const char *p = e->path; *p; ++p)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    return name;
}

bool launcher_model_disc_ready(const LauncherModel *m, int i)
{
    return in_range(m, i) && readable_file(launcher_model_disc_path(m, i));
}

int launcher_model_discs_ready_count(const LauncherModel *m)
{
    int n = 0;
    for (int i = 0; i < launcher_model_disc_count(m); ++i)
        n += launcher_model_disc_ready(m, i) ? 1 : 0;
    return n;
}

void launcher_model_select_disc(LauncherModel *m, int i)
{
    if (!in_range(m, i) || i == launcher_model_disc_selected(m))
        return;
    // Selecting comes first because launcher_model_set_rom returns before sync_roster on an empty
    // path; a disc without a file is then still the selected one.
    select_index(m, i);
    const std::string path = launcher_model_disc_path(m, i);
    launcher_model_set_rom(m, path.c_str());
}

void launcher_model_set_disc_path(LauncherModel *m, int i, const char *path)
{
    if (!in_range(m, i) || too_long(m, path))
        return;
    // A null or empty path removes the disc's own path, and launcher_model_disc_path falls back to
    // the roster's.
    copy_cut(m->disc_paths[i], sizeof m->disc_paths[i], path);
    if (i == launcher_model_disc_selected(m))
        launcher_model_set_rom(m, m->disc_paths[i]);
}

// Takes the first disc whose file opens as the pattern and derives the others' names from it with
// renumbered. Returns how many paths were filled in; the pattern disc is not counted.
int launcher_model_autofill_sibling_discs(LauncherModel *m)
{
    const int count = launcher_model_disc_count(m);
    int located = -1;
    for (int i = 0; i < count && located < 0; ++i)
        if (launcher_model_disc_ready(m, i))
            located = i;
    if (located < 0)
        return 0;
    const std::string from = launcher_model_disc_path(m, located);
    int found = 0;
    for (int j = 0; j < count; ++j) {
        // A path the user set is kept even when its file is missing, and a disc already found at
        // its expected place needs none.
        if (j == located || m->disc_paths[j][0] || launcher_model_disc_ready(m, j))
            continue;
        const std::string candidate = renumbered(from, launcher_model_disc_number(m, j));
        if (candidate.empty() || candidate.size() > kMaxPath || !readable_file(candidate.c_str()))
            continue;
        copy_cut(m->disc_paths[j], sizeof m->disc_paths[j], candidate.c_str());
        ++found;
    }
    return found;
}

void launcher_model_set_rom_patch(LauncherModel *, const char *) {}  // ROM patches are for cartridges
