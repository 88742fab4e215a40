// The save-state menu: a 640 x 480 ARGB image of the twelve slots, three at
// a time, with thumbnails and dates, redrawn lazily when something changed.
#include <ctime>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/host_keymap.h"
#include "host/osd.h"
#include "state/overlay_draw.h"
#include "state/savestate.h"

namespace {

// Builds the panel on demand and hands out a pointer to it. Callers set the open flag and slot
// first; anything that alters the picture sets one dirty flag, and the next image request redraws
// the whole panel and clears it. While the menu is closed a request draws nothing. The pixels stay
// owned here, so a later redraw overwrites what an earlier caller was given.
constexpr int kW = 640, kH = 480;
constexpr uint32_t kBackground = 0xFF0F1118u, kBand = 0xFF171B25u, kGold = 0xFFFFD24Du;

int s_open = 0;
int s_selected = 0;
bool s_dirty = true;
// Empty until the first open request, which forces a redraw whatever the dirty flag says.
std::vector<uint32_t> s_panel;
uint32_t s_thumbs[SAVESTATE_SLOTS][SAVESTATE_THUMB_W * SAVESTATE_THUMB_H];
// Refilled for all slots by redraw() before draw_card() reads it; false selects the "NEW" box.
bool s_have_thumb[SAVESTATE_SLOTS];
// The on-screen message the image shows (the menu covers the window, so
// the menu draws the message itself: "Slot 3 is empty" and the like).
char s_message[64] = "";

void draw_card(const OverlayImage &img, int slot, int top)
{
    const bool sel = slot == s_selected;
    overlay_fill_rect(img, 28, top, 611, top + 107, sel ? 0xFF2B2830u : 0xFF191D27u);
    overlay_outline_rect(img, 28, top, 611, top + 107, sel ? kGold : 0xFF303746u);
    char text[64];
    std::snprintf(text, sizeof text, "SLOT %02d", slot + 1);
    overlay_draw_text(img, 46, top + 18, text, sel ? kGold : 0xFFE2E5EBu);
    if (s_have_thumb[slot]) {
        // Nearest-neighbour scaling from 128 x 96 to 136 x 102. The last column, x = 135, reads
        // 135 * 128 / 136 = 127 and the last row, y = 101, reads 95, so the source index stays
        // inside the thumbnail. The OR makes the pixel opaque whatever alpha was stored.
        for (int y = 0; y < 102; ++y)
            for (int x = 0; x < 136; ++x)
                overlay_put(img, 146 + x, top + 3 + y,
                            s_thumbs[slot][(y * 96 / 102) * SAVESTATE_THUMB_W + x * 128 / 136] | 0xFF000000u);
    } else {
        overlay_fill_rect(img, 146, top + 3, 281, top + 104, 0xFF242A35u);
        overlay_outline_rect(img, 146, top + 3, 281, top + 104, 0xFF3A4352u);
        overlay_draw_text(img, 197, top + 46, "NEW", 0xFF707887u);
    }
    int64_t mtime = 0;
    if (savestate_slot_mtime(slot, &mtime)) {
        const time_t t = (time_t)mtime;
        struct tm tm;
        // A time that cannot be converted or formatted shows "?" and the card is still drawn.
        if (!localtime_r(&t, &tm) || !std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm))
            std::snprintf(text, sizeof text, "?");
    } else {
        std::snprintf(text, sizeof text, "NEW SLOT");
    }
    overlay_draw_text(img, 306, top + 42, text, sel ? 0xFFFFFFFFu : 0xFFB2B8C2u);
    if (sel)
        overlay_draw_text(img, 524, top + 82, "SELECT", kGold);
}

void draw_footer(const OverlayImage &img)
{
    overlay_fill_rect(img, 0, 410, kW - 1, kH - 1, kBand);
    const uint32_t word = 0xFFE2E5EBu;
    // direction pad
    overlay_fill_rect(img, 39, 426, 43, 440, 0xFFD7DCE6u);
    overlay_fill_rect(img, 34, 431, 48, 435, 0xFFD7DCE6u);
    overlay_draw_text(img, 56, 428, "SLOT", word);
    // cross
    for (int i = 0; i <= 10; ++i) {
        // Two diagonals of 2 x 2 dots, one running right and one left, cross in the middle at i =
        // 5.
        overlay_fill_rect(img, 135 + i, 427 + i, 136 + i, 428 + i, 0xFF5FA8FFu);
        overlay_fill_rect(img, 145 - i, 427 + i, 146 - i, 428 + i, 0xFF5FA8FFu);
    }
    overlay_draw_text(img, 156, 428, "LOAD", word);
    // square
    overlay_outline_rect(img, 233, 427, 245, 439, 0xFFFF7EB6u);
    overlay_outline_rect(img, 234, 428, 244, 438, 0xFFFF7EB6u);
    overlay_draw_text(img, 254, 428, "SAVE", word);
    // ring
    overlay_fill_disc(img, 337, 433, 8, 0xFFFF6B6Bu);
    // A smaller disc in the band's colour cuts the middle out, so it must follow the larger one.
    overlay_fill_disc(img, 337, 433, 5, kBand);
    overlay_draw_text(img, 352, 428, "BACK", word);
    overlay_draw_text(img, 32, 454, "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK", 0xFFB8BDC8u);
}

void redraw()
{
    s_panel.assign((size_t)kW * kH, kBackground);
    const OverlayImage img{s_panel.data(), kW, kH};
    overlay_fill_rect(img, 0, 0, kW - 1, 45, kBand);
    overlay_draw_text(img, 24, 16, "SAVE STATES", kGold, 2);
    char label[64] = "";
    host_keymap_label(HOST_KEY_SAVE_STATE_MENU, label, sizeof label);
    char text[96];
    std::snprintf(text, sizeof text, "%s MENU", label[0] ? label : "F7");
    overlay_draw_text(img, 432, 18, text, 0xFFB8BDC8u);
    // Thumbnails are read again on each redraw, which is why a changed slot needs no more than the
    // dirty flag.
    for (int i = 0; i < SAVESTATE_SLOTS; ++i)
        s_have_thumb[i] = savestate_read_thumb(i, s_thumbs[i], SAVESTATE_THUMB_W, SAVESTATE_THUMB_H) != 0;
    // Puts the selected slot in the middle where it can. With twelve slots, slot index 0 gives
    // first = 0, index 5 gives 4, and index 11 gives 10, cut to 9, shown as "10-12 / 12".
    int first = s_selected - 1;
    if (first < 0)
        first = 0;
    if (first > SAVESTATE_SLOTS - 3)
        first = SAVESTATE_SLOTS - 3;
    std::snprintf(text, sizeof text, "%02d-%02d / %02d", first + 1, first + 3, SAVESTATE_SLOTS);
    overlay_draw_text(img, 24, 42, text, 0xFF7F8796u);
    // Cards are 108 rows high at a pitch of 114, so their tops are 58, 172 and 286.
    for (int k = 0; k < 3; ++k)
        draw_card(img, first + k, 58 + 114 * k);
    draw_footer(img);
    if (s_message[0]) {
        const int len = (int)std::strlen(s_message);
        // Centres the text at 8 pixels a character. The longest message, 63 characters, is 504
        // wide and starts at x = 68, so the box around it still fits.
        const int x = (kW - 8 * len) / 2;
        overlay_fill_rect(img, x - 10, 393, x + 8 * len + 9, 409, 0xFF2B2830u);
        overlay_outline_rect(img, x - 10, 393, x + 8 * len + 9, 409, kGold);
        overlay_draw_text(img, x, 397, s_message, 0xFFFFFFFFu);
    }
    s_dirty = false;
}

}  // namespace

void psx_savestate_menu_set_state(int open, int slot)
{
    open = open ? 1 : 0;
    // The clamp comes before the comparison, so pressing past either end leaves the slot as it was
    // and causes no redraw.
    if (slot < 0)
        slot = 0;
    if (slot > SAVESTATE_SLOTS - 1)
        slot = SAVESTATE_SLOTS - 1;
    if (open != s_open || slot != s_selected)
        s_dirty = true;
    s_open = open;
    s_selected = slot;
}

void psx_savestate_menu_note_slots_changed() { s_dirty = true; }

int psx_savestate_menu_needs_present() { return s_open; }

int psx_savestate_menu_overlay_image(uint32_t **pixels, int *w, int *h)
{
    if (!s_open) {
        if (pixels)
            *pixels = nullptr;
        if (w)
            *w = 0;
        if (h)
            *h = 0;
        return 0;
    }
    const char *message = host_osd_current_text();
    // Compares just the 63 characters that s_message can hold. Otherwise a longer text would
    // differ from its own cut copy and force a redraw on each call.
    if (std::strncmp(message, s_message, sizeof s_message - 1) != 0) {
        std::snprintf(s_message, sizeof s_message, "%s", message);
        s_dirty = true;
    }
    if (s_dirty || s_panel.empty())
        redraw();
    if (pixels)
        *pixels = s_panel.data();
    if (w)
        *w = kW;
    if (h)
        *h = kH;
    return 1;
}

int psx_savestate_menu_dirty() { return s_dirty ? 1 : 0; }
