// The memory-card side of the launcher model: each slot's image path and
// switch live in the working settings, its used-block mask comes from the
// game's card inspector; New writes a blank formatted card. The cartridge
// battery-save functions belong to other consoles and do nothing here.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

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

// A raw card image: 131,072 bytes starting with the header frame's "MC".
bool is_card_file(const char *path)
{
    std::error_code ec;
    const std::filesystem::path p(path);
    if (!std::filesystem::is_regular_file(p, ec) || std::filesystem::file_size(p, ec) != 131072u || ec)
        return false;
    std::ifstream f(p, std::ios::binary);
    char magic[2] = {};
    return f.read(magic, 2) && magic[0] == 'M' && magic[1] == 'C';
}

void format_into_slot(LauncherModel *m, int slot, const char *path)
{
    if (memcard_format_file(path) != 0) {
        char text[sizeof m->setup_error];
        std::snprintf(text, sizeof text, "Could not create a memory card at %s.", path);
        launcher_copy_text(m->setup_error, sizeof m->setup_error, text);
        return;
    }
    launcher_copy_text(m->settings.card_path[slot], sizeof m->settings.card_path[slot], path);
    inspect(m, slot);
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
    // Anything already there that is not a card (a disc image, a document)
    // is replaced only after the user said so.
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec) && !is_card_file(path)) {
        launcher_copy_text(m->card_replace_path, sizeof m->card_replace_path, path);
        m->card_replace_slot = slot;
        m->card_replace_open = 1;
        return;
    }
    format_into_slot(m, slot, path);
}

void launcher_model_card_replace_accept(LauncherModel *m)
{
    if (!m || !m->card_replace_open)
        return;
    m->card_replace_open = 0;
    if (slot_ok(m, m->card_replace_slot) && m->card_replace_path[0])
        format_into_slot(m, m->card_replace_slot, m->card_replace_path);
    m->card_replace_path[0] = '\0';
}

void launcher_model_card_replace_cancel(LauncherModel *m)
{
    if (!m)
        return;
    m->card_replace_open = 0;
    m->card_replace_path[0] = '\0';
}

bool launcher_model_new_card_offer(const LauncherModel *m, int slot, char *out, size_t size)
{
    namespace fs = std::filesystem;
    if (!out || size == 0)
        return false;
    out[0] = '\0';
    if (!slot_ok(m, slot) || !m->settings.card_path[slot][0])
        return false;
    std::error_code ec;
    const fs::path folder = fs::path(m->settings.card_path[slot]).parent_path();
    if (folder.empty() || !fs::is_directory(folder, ec))
        return false;
    const std::string stem = "card" + std::to_string(slot + 1);
    for (int n = 1; n < 1000; ++n) {
        const fs::path candidate = folder / (n == 1 ? stem + ".mcd" : stem + "-" + std::to_string(n) + ".mcd");
        if (fs::exists(fs::symlink_status(candidate, ec)))
            continue;
        const std::string text = candidate.string();
        if (text.size() >= size || text.size() > kMaxPath)
            return false;
        std::memcpy(out, text.c_str(), text.size() + 1);
        return true;
    }
    return false;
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
