// The memory-card side of the launcher model: each slot's image path and
// switch live in the working settings, its used-block mask comes from the
// game's card inspector; New writes a blank formatted card. The cartridge
// battery-save functions belong to other consoles and do nothing here.
#include <cstdio>
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/launcher_native_picker.h"
#include "machine/memcard.h"

namespace {

constexpr size_t kMaxPath = 511;

bool slot_ok(const LauncherModel *m, int slot) { return m && slot >= 0 && slot < 2; }

// Reads slot's card through the game's inspector: bit i of the mask is
// directory block i + 1. A file that is not a card reads as empty.
void inspect(LauncherModel *m, int slot)
{
    m->card_mask[slot] = 0;
    m->card_inspected[slot] = 0;
    const RecompLauncherCGameInfo *gi = m->game_info;
    if (!gi || !gi->memcard_inspect)
        return;
    m->card_inspected[slot] = 1;
    const char *path = m->settings.card_path[slot];
    RecompLauncherCMemcard card;
    std::memset(&card, 0, sizeof card);
    if (!path[0] || gi->memcard_inspect(path, &card) != 1 || !card.valid)
        return;
    int32_t mask = 0;
    for (int i = 0; i < 15; ++i)
        if (card.used[i])
            mask |= 1 << i;
    m->card_mask[slot] = mask;
}

bool cartridge_saves(const LauncherModel *m) { return m && m->profile && m->profile->save_kind == 1; }

}  // namespace

void launcher_model_inspect_memcards(LauncherModel *m)
{
    if (!m)
        return;
    inspect(m, 0);
    inspect(m, 1);
}

int launcher_model_memcard_blocks_used(const LauncherModel *m, int slot)
{
    if (!slot_ok(m, slot))
        return 0;
    if (m->game_info && m->game_info->memcard_inspect)
        return m->card_inspected[slot] ? m->card_mask[slot] & 0x7FFF : 0;
    return slot == 0 ? 37 : 9;  // nothing can read the cards: a sample
}

bool launcher_model_memcard_enabled(const LauncherModel *m, int slot)
{
    return slot_ok(m, slot) && m->settings.card_enabled[slot] > 0;
}

void launcher_model_toggle_memcard(LauncherModel *m, int slot)
{
    if (slot_ok(m, slot))
        m->settings.card_enabled[slot] = m->settings.card_enabled[slot] > 0 ? -1 : 1;
}

void launcher_model_set_memcard_path(LauncherModel *m, int slot, const char *path)
{
    if (!slot_ok(m, slot))
        return;
    if (path && strnlen(path, kMaxPath + 1) > kMaxPath) {
        launcher_copy_text(m->setup_error, sizeof m->setup_error, launcher_path_too_long_text());
        return;
    }
    launcher_copy_text(m->settings.card_path[slot], sizeof m->settings.card_path[slot], path);
    inspect(m, slot);
}

void launcher_model_new_memcard(LauncherModel *m, int slot, const char *path)
{
    if (!slot_ok(m, slot) || !path || !path[0])
        return;
    if (strnlen(path, kMaxPath + 1) > kMaxPath) {
        launcher_copy_text(m->setup_error, sizeof m->setup_error, launcher_path_too_long_text());
        return;
    }
    if (memcard_format_file(path) != 0) {
        char text[sizeof m->setup_error];
        std::snprintf(text, sizeof text, "Could not create a memory card at %s.", path);
        launcher_copy_text(m->setup_error, sizeof m->setup_error, text);
        return;
    }
    launcher_copy_text(m->settings.card_path[slot], sizeof m->settings.card_path[slot], path);
    inspect(m, slot);
}

// ---- Cartridge saves (other consoles): guarded, nothing for memory cards.

void launcher_model_import_sram(LauncherModel *m, const char *path)
{
    if (!cartridge_saves(m) || !path || !path[0])
        return;
}

void launcher_model_clear_sram(LauncherModel *m)
{
    if (!cartridge_saves(m))
        return;
}

void launcher_model_password_commit(LauncherModel *m, const char *text)
{
    if (!cartridge_saves(m) || !text)
        return;
}
