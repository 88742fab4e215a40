// The in-game menu's model: pages and folders from the items' paths, the
// focus, the seven input actions, value changes and the status line.
#include "launcher/runtime_ui/recomp_runtime_ui.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "launcher/runtime_ui/recomp_runtime_ui_internal.h"

namespace {

// Turns a flat array of host settings into a two-level focus model, first a list of pages and then
// the entries of one page or folder, and moves that focus in response to input. Nothing is cached
// about a level: entry lookups rescan the item paths against the current page and folder string.
// Input goes from the handler to navigation or to value changes, which call the host's callbacks
// and then set the status line. The pending item, the status text and its timer form one shared
// state, so a new status message also cancels a waiting confirmation. Creation must succeed before
// anything else is useful, and destruction releases the page names and owned arrays.
constexpr const char *kDefaultPage = "Settings";

const char *item_path(const RecompRuntimeUiItem *item)
{
    return (item->path && item->path[0]) ? item->path : kDefaultPage;
}

bool path_valid(const char *p)
{
    // Reading p[0] is fine for an empty string; the length test below then rejects it before p[n -
    // 1] could reach in front of the buffer.
    if (p[0] == '/')
        return false;
    const size_t n = std::strlen(p);
    if (n == 0 || p[n - 1] == '/')
        return false;
    return std::strstr(p, "//") == nullptr;
}

bool keys_equal(const char *a, const char *b)
{
    // A null key equals an empty one, so strcmp never receives null.
    return std::strcmp(a ? a : "", b ? b : "") == 0;
}

bool page_valid(const RecompRuntimeUi *m)
{
    // False when no page exists at all, for example when no item has a valid path; callers test it
    // before indexing pages.
    return m->page < m->page_count;
}

// How a path sits against the current level: 0 elsewhere, 1 at the level,
// 2 below it (rest: the part after the level's slash, not empty).
int level_match(const RecompRuntimeUi *m, const char *path, const char **rest)
{
    // With page "Video" and folder "Advanced", "Video/Advanced/HDR" gives 2 with rest "HDR",
    // "Video/Advanced" gives 1, and plain "Video" gives 0. rest is written only for result 2.
    const char *name = m->pages[m->page];
    const size_t n = std::strlen(name);
    if (std::strncmp(path, name, n) != 0)
        return 0;
    const char *p = path + n;
    if (m->folder[0]) {
        // Inside a folder, an item that sits directly on the page ends here and does not belong to
        // the level.
        if (*p != '/')
            return 0;
        ++p;
        const size_t fl = std::strlen(m->folder);
        if (std::strncmp(p, m->folder, fl) != 0)
            return 0;
        p += fl;
    }
    if (*p == '\0')
        return 1;
    if (*p == '/' && p[1]) {
        *rest = p + 1;
        return 2;
    }
    // The prefix matched in the middle of a longer name, such as page "Video" against "Videos", so
    // this is another page or folder.
    return 0;
}

size_t component_length(const char *s)
{
    const char *slash = std::strchr(s, '/');
    return slash ? (size_t)(slash - s) : std::strlen(s);
}

// One entry of the current level: an item, or a folder's name (not
// terminated, len bytes).
struct Entry {
    // At most one of item and folder is set; both null means no entry was found, which entry_at
    // relies on. The folder pointer aims into an item's path and is valid as long as that path is.
    const RecompRuntimeUiItem *item = nullptr;
    const char *folder = nullptr;
    size_t len = 0;
};

// Walks the current level's entries in order; stops at entry `want`
// (filling out) or at the end. Returns the number of entries seen.
size_t walk_entries(const RecompRuntimeUi *m, size_t want, Entry *out)
{
    // Paths "Video", "Video/Advanced", "Video", "Video/Advanced" on page "Video" give three
    // entries: item, folder, item. A folder takes the position of the first item that mentions it.
    if (!page_valid(m))
        return 0;
    size_t count = 0;
    const RecompRuntimeUiItem *items = m->desc.items;
    for (size_t i = 0; i < m->desc.item_count; ++i) {
        const char *path = item_path(&items[i]);
        if (!path_valid(path))
            continue;
        const char *rest = nullptr;
        const int how = level_match(m, path, &rest);
        if (how == 0)
            continue;
        Entry e;
        if (how == 1) {
            e.item = &items[i];
        } else {
            e.folder = rest;
            e.len = component_length(rest);
            // An earlier item may have contributed this folder already.
            bool seen = false;
            // Looking back over the earlier items avoids keeping a list of seen folders, at the
            // price of a quadratic scan. Both lengths must agree, or "Adv" would be taken for
            // "Advanced".
            for (size_t j = 0; j < i && !seen; ++j) {
                const char *pj = item_path(&items[j]);
                const char *rj = nullptr;
                if (path_valid(pj) && level_match(m, pj, &rj) == 2 && component_length(rj) == e.len &&
                    std::strncmp(rj, rest, e.len) == 0)
                    seen = true;
            }
            if (seen)
                continue;
        }
        // The test comes before the increment, so a found entry returns want + 1 while a failed
        // search returns at most want.
        if (count == want && out) {
            *out = e;
            return count + 1;
        }
        ++count;
    }
    return count;
}

bool entry_at(const RecompRuntimeUi *m, size_t index, Entry *out)
{
    const size_t n = walk_entries(m, index, out);
    // The second condition matters for index SIZE_MAX, where index + 1 wraps to 0 and would equal
    // the count of an empty level. It needs a freshly constructed Entry, since a failed walk
    // leaves out untouched.
    return n == index + 1 && (out->item || out->folder);
}

long item_index(const RecompRuntimeUi *m, const RecompRuntimeUiItem *item)
{
    // Only an item inside the menu's own array has an index; the caller uses it to look up the
    // parallel prompt array.
    if (!item || item < m->desc.items || item >= m->desc.items + m->desc.item_count)
        return -1;
    return (long)(item - m->desc.items);
}

void reset_focus(RecompRuntimeUi *m, int in_section)
{
    // The folder string and the depth are cleared together because depth counts the saved
    // selections for the folders named in that string. The page is kept.
    m->selection = 0;
    m->in_section = in_section;
    m->folder[0] = '\0';
    m->depth = 0;
}

void cancel_pending(RecompRuntimeUi *m)
{
    // The status is wiped only when it holds a confirmation prompt; an ordinary message such as
    // "Saved" is left to run out.
    if (m->pending) {
        m->status[0] = '\0';
        m->status_timer = 0;
        m->pending = nullptr;
    }
}

void open_menu(RecompRuntimeUi *m)
{
    // Focus returns to the page list even if the menu is already open, but the host is notified
    // only on a real change from closed to open.
    reset_focus(m, 0);
    if (!m->open) {
        // Set before the callback, so a host that queries the state from inside it sees an open
        // menu.
        m->open = 1;
        if (m->desc.on_open_changed)
            m->desc.on_open_changed(m->desc.user, 1);
    }
}

// Moves an index over count places with wrap-around.
size_t wrap_step(size_t index, size_t count, int down)
{
    if (count == 0)
        return 0;
    // An index past the end is first pulled back to the last place: index 9 of 5 becomes 4, then
    // moves to 3 going up or wraps to 0 going down.
    if (index >= count)
        index = count - 1;
    if (down)
        return index + 1 >= count ? 0 : index + 1;
    return index == 0 ? count - 1 : index - 1;
}

void run_action(RecompRuntimeUi *m, const RecompRuntimeUiItem *item)
{
    // A zero result leaves the status line as it is; a nonzero one replaces it with "Done",
    // including any text the callback set itself.
    if (m->desc.activate(m->desc.user, item))
        runtime_ui_status(m, "Done", RECOMP_RUNTIME_UI_SAVED_FRAMES);
}

void adjust_item(RecompRuntimeUi *m, const RecompRuntimeUiItem *item, int direction, int activate, int repeat)
{
    const RecompRuntimeUiDesc &d = m->desc;
    // Disabled items refuse every kind of change here, before the kinds are told apart.
    if (!recomp_runtime_ui_item_enabled(m, item))
        return;
    if (item->kind == RECOMP_RUNTIME_UI_ITEM_ACTION) {
        // Left and right do not trigger an action, and a held button does not either, so holding
        // accept cannot answer its own prompt.
        if (!activate || repeat || !d.activate)
            return;
        const long idx = item_index(m, item);
        // owned_prompts runs parallel to the item array; a null entry means the action runs on the
        // first press.
        const char *prompt = (m->owned_prompts && idx >= 0) ? m->owned_prompts[idx] : nullptr;
        if (!prompt) {
            run_action(m, item);
            return;
        }
        // The timer is checked too because pending is not cleared when the prompt runs out; a late
        // second press therefore prompts again.
        if (m->pending && keys_equal(m->pending->key, item->key) && m->status_timer > 0) {
            // Cleared before the callback runs, so the callback can start a confirmation of its
            // own without this one still waiting.
            m->pending = nullptr;
            run_action(m, item);
            return;
        }
        // Copied directly and not through runtime_ui_status, which would reset pending.
        runtime_ui_copy(m->status, sizeof m->status, prompt);
        m->status_timer = prompt[0] ? RECOMP_RUNTIME_UI_STATUS_FRAMES : 0;
        m->pending = item;
        return;
    }
    if (item->kind == RECOMP_RUNTIME_UI_ITEM_TEXT) {
        if (!activate || repeat)
            return;
        // Accept only starts the editing mode, prefilled with the host's text; the new text
        // arrives through recomp_runtime_ui_commit_text. A failed read starts from an empty field.
        m->edit[0] = '\0';
        if (d.get_text && !d.get_text(d.user, item, m->edit, sizeof m->edit))
            m->edit[0] = '\0';
        // The host filled the buffer, so termination is enforced here.
        m->edit[sizeof m->edit - 1] = '\0';
        m->text_edit = 1;
        return;
    }
    // A change is computed from the current value, so both callbacks are required.
    if (!d.set_value || !d.get_value)
        return;
    int value = 0;
    if (!d.get_value(d.user, item, &value))
        return;
    // 64 bits wide so that adding a step near the 32-bit limits cannot overflow before the range
    // checks.
    int64_t next;
    if (item->kind == RECOMP_RUNTIME_UI_ITEM_TOGGLE) {
        // Either direction flips a toggle; ignoring repeats keeps a held button from flickering
        // it.
        if (repeat)
            return;
        next = value == 0 ? 1 : 0;
    } else if (item->kind == RECOMP_RUNTIME_UI_ITEM_CHOICE) {
        // Without an explicit count the choices are the inclusive range: min 0 and max 3 give 4. A
        // max below min gives less than 1 and nothing happens.
        const int64_t n = item->choice_count ? (int64_t)item->choice_count : (int64_t)item->max - item->min + 1;
        if (n < 1)
            return;
        // Accept arrives with direction 1, so it steps forward just like right.
        const int64_t delta = direction < 0 ? -1 : 1;
        if (item->choice_values) {
            // A value missing from the list counts as position 0, so right leads to the second
            // choice and left to the last.
            int64_t at = 0;
            for (int64_t i = 0; i < n; ++i)
                if (item->choice_values[i] == value) {
                    at = i;
                    break;
                }
            // Adding n and taking the remainder again makes the index non-negative. With values
            // 30, 60, 120, left from 30 gives (-1 % 3 + 3) % 3 = 2, which is 120.
            next = item->choice_values[((at + delta) % n + n) % n];
        } else {
            // The remainder takes the dividend's sign, as the host expects.
            next = (int64_t)item->min + ((int64_t)value - item->min + delta + n) % n;
        }
    } else {
        int64_t step = item->step < 1 ? 1 : item->step;
        if (direction < 0)
            step = -step;
        // Ranges stop at their ends and do not wrap: with max 100 and step 15, right from 95 gives
        // 110, cut to 100.
        next = (int64_t)value + step;
        if (next < item->min)
            next = item->min;
        if (next > item->max)
            next = item->max;
    }
    // An unchanged value, such as a range already at its end, neither calls the host nor shows
    // "Saved".
    if (next < INT32_MIN || next > INT32_MAX || next == value)
        return;
    // Zero from the host means the value was refused; no status appears and on_changed is not
    // called.
    if (!d.set_value(d.user, item, (int)next))
        return;
    runtime_ui_status(m, "Saved", RECOMP_RUNTIME_UI_SAVED_FRAMES);
    if (d.on_changed)
        d.on_changed(d.user);
}

}  // namespace

void runtime_ui_copy(char *dst, size_t size, const char *src)
{
    if (!dst || size == 0)
        return;
    // A null source yields an empty string, and a longer one is cut to leave room for the
    // terminator. Source and destination must not overlap, because of memcpy.
    size_t n = src ? std::strlen(src) : 0;
    if (n > size - 1)
        n = size - 1;
    if (n)
        std::memcpy(dst, src, n);
    dst[n] = '\0';
}

void runtime_ui_status(RecompRuntimeUi *menu, const char *text, int frames)
{
    runtime_ui_copy(menu->status, sizeof menu->status, text);
    menu->status_timer = frames;
    // Confirmation and messages share one line, so once the prompt is overwritten a second press
    // must not count as its answer.
    menu->pending = nullptr;
}

const RecompRuntimeUiItem *runtime_ui_selected_item(const RecompRuntimeUi *menu)
{
    Entry e;
    // Null for a folder as well as for a selection outside the level.
    return entry_at(menu, menu->selection, &e) ? e.item : nullptr;
}

size_t runtime_ui_choice_count(const RecompRuntimeUiItem *item)
{
    if (item->choice_count)
        return item->choice_count;
    const int64_t n = (int64_t)item->max - item->min + 1;
    // An inverted range counts as empty, so a loop over the choices does not run.
    return n > 0 ? (size_t)n : 0;
}

long runtime_ui_choice_index(const RecompRuntimeUiItem *item, int value)
{
    const size_t n = runtime_ui_choice_count(item);
    // With a value list the position is searched for and the first match wins, so duplicates are
    // reported at their first place.
    if (item->choice_values) {
        for (size_t i = 0; i < n; ++i)
            if (item->choice_values[i] == value)
                return (long)i;
        return -1;
    }
    const int64_t i = (int64_t)value - item->min;
    // The sign is checked before the cast, since a negative index would turn into a huge unsigned
    // number. With min 2 and three choices, value 5 gives 3 and is rejected.
    return (i >= 0 && (uint64_t)i < n) ? (long)i : -1;
}

int runtime_ui_palette_index(const char *name)
{
    if (!name)
        return 0;
    // Upper-casing makes the match case-insensitive. Characters are read strictly left to right,
    // each after the previous one matched, so a short name is never read past its terminator.
    auto up = [&](int i) { return std::toupper((unsigned char)name[i]); };
    const int a = up(0);
    if (a == 'P')
        return up(1) == 'S' ? 1 : 0;
    if (a == 'G') {
        const int b = up(1);
        if (b == 'B') {
            const int c = up(2);
            // Anything else after "GB", including the end of the name, selects 4; "gbc" gives 3.
            return c == 'A' ? 2 : c == 'C' ? 3 : 4;
        }
        return b == 'E' ? 5 : 0;
    }
    if (a == 'N') {
        const int b = up(1);
        if (b == 'D')
            return up(2) == 'S' ? 6 : 0;
        if (b == '6')
            return up(2) == '4' ? 7 : 0;
        if (b == 'E')
            return up(2) == 'S' ? 8 : 0;
    }
    return 0;
}

RecompRuntimeUi *recomp_runtime_ui_create(const RecompRuntimeUiDesc *desc)
{
    // A menu without items is not created, so callers must handle null.
    if (!desc || !desc->items || desc->item_count == 0)
        return nullptr;
    RecompRuntimeUi *m = new (std::nothrow) RecompRuntimeUi{};
    if (!m)
        return nullptr;
    // A shallow copy: the items, strings and user pointer stay the host's.
    m->desc = *desc;
    m->dim = 150.0f / 255.0f;
    m->opacity = 1.0f;
    // Each item adds at most one page, so item_count slots are enough for any set of paths.
    m->pages = static_cast<char **>(std::calloc(desc->item_count, sizeof(char *)));
    if (!m->pages) {
        delete m;
        return nullptr;
    }
    for (size_t i = 0; i < desc->item_count; ++i) {
        const char *path = item_path(&desc->items[i]);
        if (!path_valid(path))
            continue;
        // The page is the first path component, so "Video/Advanced" and "Video" share one page.
        // Pages keep the order in which items first name them.
        const size_t n = component_length(path);
        bool known = false;
        for (size_t p = 0; p < m->page_count && !known; ++p)
            known = std::strlen(m->pages[p]) == n && std::strncmp(m->pages[p], path, n) == 0;
        if (known)
            continue;
        char *copy = static_cast<char *>(std::malloc(n + 1));
        // When the copy fails, this item adds no page and creation goes on; a later item with the
        // same page name tries again.
        if (!copy)
            continue;
        std::memcpy(copy, path, n);
        copy[n] = '\0';
        m->pages[m->page_count++] = copy;
    }
    return m;
}

void recomp_runtime_ui_destroy(RecompRuntimeUi *menu)
{
    if (!menu)
        return;
    // The host hears of the closing while the menu is still intact, before any memory goes.
    if (menu->open && menu->desc.on_open_changed)
        menu->desc.on_open_changed(menu->desc.user, 0);
    for (size_t p = 0; p < menu->page_count; ++p)
        std::free(menu->pages[p]);
    std::free(menu->pages);
    // These arrays are released with free, so whoever fills them must use the malloc family. Only
    // the arrays are freed, not strings their elements point to.
    std::free(menu->owned_items);
    std::free(menu->owned_view_labels);
    std::free(menu->owned_view_values);
    std::free(menu->owned_prompts);
    delete menu;
}

void recomp_runtime_ui_open(RecompRuntimeUi *menu)
{
    if (menu)
        open_menu(menu);
}

void recomp_runtime_ui_close(RecompRuntimeUi *menu)
{
    if (!menu)
        return;
    // Editing and a waiting confirmation end even if the menu is already closed; the callback
    // fires only on a real change.
    menu->text_edit = 0;
    cancel_pending(menu);
    if (menu->open) {
        menu->open = 0;
        menu->in_section = 0;
        menu->folder[0] = '\0';
        menu->depth = 0;
        if (menu->desc.on_open_changed)
            menu->desc.on_open_changed(menu->desc.user, 0);
    }
}

int recomp_runtime_ui_is_open(const RecompRuntimeUi *menu)
{
    return menu && menu->open ? 1 : 0;
}

void recomp_runtime_ui_enter_section(RecompRuntimeUi *menu, size_t page)
{
    if (!menu || page >= menu->page_count)
        return;
    // The page is switched first; the focus then starts at the first entry of its top level,
    // whatever folder was open before.
    menu->page = page;
    reset_focus(menu, 1);
}

void recomp_runtime_ui_leave_section(RecompRuntimeUi *menu)
{
    if (menu)
        reset_focus(menu, 0);
}

void recomp_runtime_ui_page_title(const RecompRuntimeUi *menu, char *out, size_t size)
{
    if (!menu || !out || size == 0)
        return;
    // Signed: a size below 4 leaves room for nothing but the terminator.
    const long limit = (long)size - 4;
    long n = 0;
    auto add = [&](char c) {
        if (n < limit)
            out[n++] = c;
    };
    if (page_valid(menu)) {
        // Page "Video" with folder "Advanced/HDR" becomes "Video > Advanced > HDR".
        for (const char *p = menu->pages[menu->page]; *p; ++p)
            add(*p);
        if (menu->folder[0]) {
            for (const char *s = " > "; *s; ++s)
                add(*s);
            for (const char *p = menu->folder; *p; ++p) {
                if (*p == '/') {
                    for (const char *s = " > "; *s; ++s)
                        add(*s);
                } else {
                    add(*p);
                }
            }
        }
    }
    out[n] = '\0';
}

size_t recomp_runtime_ui_page_entry_count(const RecompRuntimeUi *menu)
{
    // A want of SIZE_MAX with no output never stops the walk early, so the full count comes back.
    return menu ? walk_entries(menu, SIZE_MAX, nullptr) : 0;
}

const RecompRuntimeUiItem *recomp_runtime_ui_page_entry(const RecompRuntimeUi *menu, size_t index, char *name,
                                                        size_t size)
{
    // Cleared first, so after a null result a non-empty name marks a folder and an empty one marks
    // a missing entry.
    if (name && size)
        name[0] = '\0';
    Entry e;
    if (!menu || !entry_at(menu, index, &e))
        return nullptr;
    if (e.item)
        return e.item;
    if (name && size) {
        const size_t n = e.len < size - 1 ? e.len : size - 1;
        std::memcpy(name, e.folder, n);
        name[n] = '\0';
    }
    return nullptr;
}

size_t recomp_runtime_ui_section_item_count(const RecompRuntimeUi *menu, size_t page)
{
    if (!menu || page >= menu->page_count)
        return 0;
    size_t n = 0;
    for (size_t i = 0; i < menu->desc.item_count; ++i) {
        const char *path = menu->desc.items[i].path;
        // Only items whose path is exactly the page name count; those inside its folders do not,
        // unlike in recomp_runtime_ui_page_entry_count.
        if (std::strcmp(path ? path : "", menu->pages[page]) == 0)
            ++n;
    }
    return n;
}

const RecompRuntimeUiItem *recomp_runtime_ui_section_item(const RecompRuntimeUi *menu, size_t page, size_t n)
{
    if (!menu || page >= menu->page_count)
        return nullptr;
    for (size_t i = 0; i < menu->desc.item_count; ++i) {
        const char *path = menu->desc.items[i].path;
        // The && order makes n count down on matching items only, so n = 0 returns the first
        // match.
        if (std::strcmp(path ? path : "", menu->pages[page]) == 0 && n-- == 0)
            return &menu->desc.items[i];
    }
    return nullptr;
}

int recomp_runtime_ui_enter_folder(RecompRuntimeUi *menu, size_t index)
{
    // The depth limit protects folder_stack, which receives one index per level below.
    if (!menu || menu->depth >= RECOMP_RUNTIME_UI_MAX_DEPTH)
        return 0;
    Entry e;
    if (!entry_at(menu, index, &e) || !e.folder)
        return 0;
    const size_t have = std::strlen(menu->folder);
    // One extra byte for the slash when a folder is already open: "Advanced" plus "HDR" needs 8 +
    // 1 + 3 = 12. The check precedes every change, so a refusal leaves the focus as it was.
    const size_t grown = (have ? have + 1 : 0) + e.len;
    if (grown > sizeof menu->folder - 1)
        return 0;
    // Remembers the folder's own position, so leaving it puts the selection back on it.
    menu->folder_stack[menu->depth++] = index;
    char *at = menu->folder + have;
    if (have)
        *at++ = '/';
    std::memcpy(at, e.folder, e.len);
    at[e.len] = '\0';
    menu->selection = 0;
    return 1;
}

int recomp_runtime_ui_leave_folder(RecompRuntimeUi *menu)
{
    if (!menu || menu->folder[0] == '\0')
        return 0;
    // Drops the last component: "Advanced/HDR" becomes "Advanced", and "Advanced" becomes empty,
    // which is the page's top level.
    if (char *slash = std::strrchr(menu->folder, '/'))
        *slash = '\0';
    else
        menu->folder[0] = '\0';
    if (menu->depth > 0)
        menu->selection = menu->folder_stack[--menu->depth];
    else
        menu->selection = 0;
    return 1;
}

int recomp_runtime_ui_item_enabled(const RecompRuntimeUi *menu, const RecompRuntimeUiItem *item)
{
    if (!menu)
        return 0;
    // Without the callback every item counts as enabled.
    if (!menu->desc.is_enabled)
        return 1;
    return menu->desc.is_enabled(menu->desc.user, item) != 0 ? 1 : 0;
}

int recomp_runtime_ui_current_value(const RecompRuntimeUi *menu, const RecompRuntimeUiItem *item, int *out)
{
    if (!menu || !out || !menu->desc.get_value)
        return 0;
    // The host's nonzero success code is normalised to 1; on 0 callers should not rely on out.
    return menu->desc.get_value(menu->desc.user, item, out) != 0 ? 1 : 0;
}

void recomp_runtime_ui_adjust_current(RecompRuntimeUi *menu, int direction, int activate, int repeat)
{
    if (!menu || !page_valid(menu))
        return;
    Entry e;
    if (!entry_at(menu, menu->selection, &e))
        return;
    if (e.folder) {
        // Folders open on a fresh accept only. A repeat is ignored, so holding the button does not
        // dive through nested folders.
        if (activate && !repeat && menu->depth < RECOMP_RUNTIME_UI_MAX_DEPTH)
            recomp_runtime_ui_enter_folder(menu, menu->selection);
        return;
    }
    adjust_item(menu, e.item, direction, activate, repeat);
}

int recomp_runtime_ui_handle_input(RecompRuntimeUi *menu, int action, int pressed, int repeat)
{
    if (!menu)
        return 0;
    if (!menu->open) {
        // While closed, only a fresh menu press is consumed; everything else returns 0 and stays
        // available to the host.
        if (action == RECOMP_RUNTIME_UI_INPUT_MENU && pressed && !repeat) {
            open_menu(menu);
            return 1;
        }
        return 0;
    }
    // An open menu consumes releases and unknown actions too, without acting on them.
    if (!pressed || action < 0 || action > RECOMP_RUNTIME_UI_INPUT_ACCEPT)
        return 1;
    switch (action) {
    case RECOMP_RUNTIME_UI_INPUT_MENU:
        if (!repeat) {
            menu->text_edit = 0;
            cancel_pending(menu);
            recomp_runtime_ui_close(menu);
        }
        break;
    case RECOMP_RUNTIME_UI_INPUT_BACK:
        if (repeat)
            break;
        // Back undoes one level at a time: out of a folder, then to the page list, then out of the
        // menu. Repeats are ignored so a held button does not run through all of them.
        if (!menu->in_section)
            recomp_runtime_ui_close(menu);
        else if (menu->folder[0])
            recomp_runtime_ui_leave_folder(menu);
        else
            reset_focus(menu, 0);
        break;
    case RECOMP_RUNTIME_UI_INPUT_UP:
    case RECOMP_RUNTIME_UI_INPUT_DOWN: {
        // Repeats are accepted here, so holding a direction scrolls through pages or entries.
        const int down = action == RECOMP_RUNTIME_UI_INPUT_DOWN;
        if (!menu->in_section)
            menu->page = wrap_step(menu->page, menu->page_count, down);
        else
            menu->selection = wrap_step(menu->selection, recomp_runtime_ui_page_entry_count(menu), down);
        break;
    }
    case RECOMP_RUNTIME_UI_INPUT_LEFT:
    case RECOMP_RUNTIME_UI_INPUT_RIGHT:
        // On the page list left and right have no effect, yet the input is still consumed.
        if (menu->in_section)
            recomp_runtime_ui_adjust_current(menu, action == RECOMP_RUNTIME_UI_INPUT_LEFT ? -1 : 1, 0, repeat);
        break;
    case RECOMP_RUNTIME_UI_INPUT_ACCEPT:
        if (menu->in_section)
            recomp_runtime_ui_adjust_current(menu, 1, 1, repeat);
        else if (!repeat && page_valid(menu))
            reset_focus(menu, 1);
        break;
    }
    return 1;
}

void recomp_runtime_ui_current_text(const RecompRuntimeUi *menu, const RecompRuntimeUiItem *item, char *buffer,
                                    size_t size)
{
    if (!menu || !buffer || size == 0)
        return;
    buffer[0] = '\0';
    // Without the callback the buffer stays empty; after a failed read any partial text is
    // dropped.
    if (menu->desc.get_text && !menu->desc.get_text(menu->desc.user, item, buffer, size))
        buffer[0] = '\0';
    buffer[size - 1] = '\0';
}

int recomp_runtime_ui_commit_text(RecompRuntimeUi *menu, const RecompRuntimeUiItem *item, const char *text)
{
    if (!menu || !item || !text || !menu->desc.set_text)
        return 0;
    // A refusal by the host leaves the status line alone and returns 0.
    if (!menu->desc.set_text(menu->desc.user, item, text))
        return 0;
    runtime_ui_status(menu, "Saved", RECOMP_RUNTIME_UI_SAVED_FRAMES);
    if (menu->desc.on_changed)
        menu->desc.on_changed(menu->desc.user);
    return 1;
}

int recomp_runtime_ui_wants_text_input(const RecompRuntimeUi *menu)
{
    return menu && menu->open && menu->text_edit ? 1 : 0;
}

void recomp_runtime_ui_set_backdrop(RecompRuntimeUi *menu, float dim, float opacity)
{
    if (!menu)
        return;
    // Written so that NaN fails the first comparison and becomes 0.
    auto clamp01 = [](float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; };
    menu->dim = clamp01(dim);
    menu->opacity = clamp01(opacity);
}

void recomp_runtime_ui_set_status(RecompRuntimeUi *menu, const char *text)
{
    if (!menu)
        return;
    // Null or empty text clears the line at once. Either way a waiting confirmation is dropped.
    runtime_ui_status(menu, text, (text && text[0]) ? RECOMP_RUNTIME_UI_STATUS_FRAMES : 0);
}

int recomp_runtime_ui_confirm(RecompRuntimeUi *menu, const RecompRuntimeUiItem *item, const char *prompt)
{
    if (!menu)
        return 0;
    // Items match by key, not by pointer. A null item never confirms, and success clears pending,
    // so one prompt answers one call.
    if (item && menu->pending && keys_equal(menu->pending->key, item->key) && menu->status_timer > 0) {
        menu->pending = nullptr;
        return 1;
    }
    runtime_ui_copy(menu->status, sizeof menu->status, prompt ? prompt : "Press again to confirm");
    menu->status_timer = RECOMP_RUNTIME_UI_STATUS_FRAMES;
    // The pointer is kept and its key is read on a later call, so the item must stay alive until
    // then.
    menu->pending = item;
    return 0;
}

void recomp_runtime_ui_set_toast(RecompRuntimeUi *menu, const char *title, const char *body)
{
    if (!menu)
        return;
    // A toast has no timer: it stays until replaced, and empty or null title and body together
    // hide it.
    runtime_ui_copy(menu->toast_title, sizeof menu->toast_title, title);
    runtime_ui_copy(menu->toast_body, sizeof menu->toast_body, body);
}

int recomp_runtime_ui_toast_visible(const RecompRuntimeUi *menu)
{
    // Independent of the open state, so a toast can show over a running game.
    return menu && (menu->toast_title[0] || menu->toast_body[0]) ? 1 : 0;
}
