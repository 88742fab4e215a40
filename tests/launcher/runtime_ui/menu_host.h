// A host for in-game menu tests: values and texts kept by item key, every
// callback counted, and a few switches to make callbacks fail.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "launcher/runtime_ui/recomp_runtime_ui.h"

// desc() stores this object's address as the user pointer, and the static callbacks cast it back.
// A host must therefore stay in place and outlive each menu made from it.
struct MenuHost {
    std::map<std::string, int> values;
    std::map<std::string, std::string> texts;
    std::vector<std::string> activated;
    std::vector<int> open_calls;
    std::map<std::string, bool> disabled;
    int changed = 0;
    bool refuse_set = false;
    bool fail_get = false;
    int activate_result = 1;

    // A null item and a null key both map to the empty string, so items without a key share one
    // entry in the maps.
    static std::string key(const RecompRuntimeUiItem *item) { return item && item->key ? item->key : ""; }
    static MenuHost *self(void *user) { return static_cast<MenuHost *>(user); }

    static int get_value(void *u, const RecompRuntimeUiItem *item, int *out)
    {
        MenuHost *h = self(u);
        // A failed read leaves *out untouched.
        if (h->fail_get)
            return 0;
        // A key that was never set reads as 0 and still counts as a successful read.
        auto it = h->values.find(key(item));
        *out = it == h->values.end() ? 0 : it->second;
        return 1;
    }
    static int set_value(void *u, const RecompRuntimeUiItem *item, int value)
    {
        MenuHost *h = self(u);
        if (h->refuse_set)
            return 0;
        h->values[key(item)] = value;
        return 1;
    }
    static int activate(void *u, const RecompRuntimeUiItem *item)
    {
        // Recorded even when activate_result is 0, so a test can tell a failed action from one
        // that was never run.
        self(u)->activated.push_back(key(item));
        return self(u)->activate_result;
    }
    // operator[] adds a missing key as false, which makes items enabled unless a test says
    // otherwise.
    static int is_enabled(void *u, const RecompRuntimeUiItem *item) { return self(u)->disabled[key(item)] ? 0 : 1; }
    static void on_changed(void *u) { ++self(u)->changed; }
    static void on_open_changed(void *u, int open) { self(u)->open_calls.push_back(open); }
    static int get_text(void *u, const RecompRuntimeUiItem *item, char *buf, size_t size)
    {
        auto it = self(u)->texts.find(key(item));
        if (it == self(u)->texts.end())
            return 0;
        // strncpy writes no terminator when the text has size or more characters, so ending the
        // string is left to the menu.
        std::strncpy(buf, it->second.c_str(), size);
        return 1;
    }
    static int set_text(void *u, const RecompRuntimeUiItem *item, const char *text)
    {
        if (self(u)->refuse_set)
            return 0;
        // text must not be null, since std::string cannot be assigned from a null pointer.
        self(u)->texts[key(item)] = text;
        return 1;
    }

    // A descriptor over items with every callback set.
    RecompRuntimeUiDesc desc(const RecompRuntimeUiItem *items, size_t count)
    {
        RecompRuntimeUiDesc d{};
        // Only the pointer is taken, so the caller's array has to stay alive as long as the
        // descriptor is used.
        d.items = items;
        d.item_count = count;
        d.user = this;
        d.get_value = get_value;
        d.set_value = set_value;
        d.activate = activate;
        d.is_enabled = is_enabled;
        d.on_changed = on_changed;
        d.on_open_changed = on_open_changed;
        d.get_text = get_text;
        d.set_text = set_text;
        return d;
    }
};

// Menu and host freed together.
struct MenuPtr {
    // Public and writable, so a test can build an empty holder and fill it later, or reset it
    // after destroying the menu itself. A null menu is fine to destroy.
    RecompRuntimeUi *m = nullptr;
    explicit MenuPtr(RecompRuntimeUi *menu) : m(menu) {}
    ~MenuPtr() { recomp_runtime_ui_destroy(m); }
    // A copy would destroy the same menu twice.
    MenuPtr(const MenuPtr &) = delete;
    MenuPtr &operator=(const MenuPtr &) = delete;
    // Lets the holder be passed straight to the menu functions; reading the menu's fields still
    // goes through m.
    operator RecompRuntimeUi *() const { return m; }
};

// The defaults make a toggle from 0 to 1. key and path are kept as pointers, so the strings must
// outlive the item; the key doubles as the label.
inline RecompRuntimeUiItem menu_item(const char *key, const char *path, int32_t kind = RECOMP_RUNTIME_UI_ITEM_TOGGLE,
                                     int32_t min = 0, int32_t max = 1, int32_t step = 1)
{
    RecompRuntimeUiItem it{};
    it.key = key;
    it.path = path;
    it.label = key;
    it.kind = kind;
    it.min = min;
    it.max = max;
    it.step = step;
    return it;
}

// Names of the current level's entries: items by key, folders as "[name]".
inline std::vector<std::string> menu_entries(const RecompRuntimeUi *m)
{
    std::vector<std::string> out;
    const size_t n = recomp_runtime_ui_page_entry_count(m);
    for (size_t i = 0; i < n; ++i) {
        char name[64];
        const RecompRuntimeUiItem *it = recomp_runtime_ui_page_entry(m, i, name, sizeof name);
        // A null item marks a folder, whose name is then in the buffer. Listed items need a key
        // that is not null.
        out.push_back(it ? std::string(it->key) : "[" + std::string(name) + "]");
    }
    return out;
}

inline std::string menu_title(const RecompRuntimeUi *m)
{
    char t[256];
    recomp_runtime_ui_page_title(m, t, sizeof t);
    return t;
}
