// Texture banks: replacement textures (16-bit VRAM-format pixels) that the
// renderer draws from when a GPU packet built in a registered packet region
// names a bank, optionally with precise texture coordinates behind it.
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "machine/memory.h"
#include "machine/mod_arena.h"
#include "mods/mod_services.h"

namespace {

// Null pixels mean the bank is undefined. Once set, a bank is never altered or freed before the
// test reset, so pointers handed out by mod_texture_bank_pixels stay valid until then.
struct Bank {
    std::unique_ptr<uint16_t[]> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
};

struct Region {
    uint32_t start;  // physical
    uint32_t length;
};

constexpr uint64_t k_bank_budget = 268435456;  // 256 MiB
constexpr uint32_t k_max_regions = 16;
constexpr uint32_t k_precision_tag = 0x48545031u;

Bank *s_banks = nullptr;  // 65,536 entries, made on first definition
uint64_t s_total = 0;
void (*s_resolver)(uint16_t) = nullptr;
// True while the resolver runs, so that a request made from inside it does not call it again.
bool s_resolving = false;
bool s_batching = false;
Region s_regions[k_max_regions];
uint32_t s_region_count = 0;

// The region holding need bytes from the packet's physical address, with
// more than min_length bytes in all; null when none.
const Region *region_for(uint32_t address, uint32_t need, uint32_t min_length)
{
    // Drops the top three address bits, so 0x80010000 and 0x00010000 name the same place, as in
    // the recorded region starts.
    const uint64_t phys = address & 0x1FFFFFFFu;
    for (uint32_t i = 0; i < s_region_count; ++i) {
        const Region &r = s_regions[i];
        // These tests must come before the subtractions below, which are unsigned and would wrap
        // for a region shorter than need or one starting after the packet.
        if (r.length < need || r.length <= min_length || phys < r.start)
            continue;
        // For a region of 80 bytes and a need of 76, the packet may start at offset 0 to 4.
        if (phys - r.start <= (uint64_t)r.length - need)
            return &r;
    }
    return nullptr;
}

// Takes the guest word's bits as a float without converting the number; memcpy avoids the
// undefined behaviour of a pointer cast.
float read_float(uint32_t address)
{
    const uint32_t w = psx_read_word(address);
    float f;
    std::memcpy(&f, &w, sizeof f);
    return f;
}

} // namespace

extern "C" {

void psx_mod_set_texture_bank_batching(int on) { s_batching = on != 0; }

void psx_mod_set_texture_bank_resolver(void (*resolver)(uint16_t bank)) { s_resolver = resolver; }

int psx_mod_define_texture_bank(uint16_t bank, uint32_t width, uint32_t height, const uint16_t *pixels)
{
    if (bank == 0 || !pixels || width < 1 || width > 1024 || height < 1 || height > 512)
        return 0;
    // The largest bank, 1024 by 512, takes 1 MiB, so 256 of that size use up the budget.
    const uint64_t bytes = (uint64_t)width * height * 2;
    if (!s_banks) {
        s_banks = new (std::nothrow) Bank[65536];
        if (!s_banks)
            return 0;
    }
    Bank &b = s_banks[bank];
    // Defining a bank again succeeds only with the same size and identical pixels; different
    // content is refused and the first definition stays.
    if (b.pixels)
        return (b.width == width && b.height == height && std::memcmp(b.pixels.get(), pixels, bytes) == 0) ? 1 : 0;
    if (s_total + bytes > k_bank_budget)
        return 0;
    std::unique_ptr<uint16_t[]> copy(new (std::nothrow) uint16_t[(size_t)width * height]);
    if (!copy)
        return 0;
    std::memcpy(copy.get(), pixels, bytes);
    // The bank changes only after the allocation has succeeded, so a failed call leaves it
    // undefined and the total untouched.
    b.pixels = std::move(copy);
    b.width = width;
    b.height = height;
    s_total += bytes;
    return 1;
}

} // extern "C"

uint32_t psx_mod_alloc_texture_packet_memory(uint32_t size, uint32_t alignment)
{
    // Checked before allocating, so no arena memory is spent on a region that could not be
    // recorded.
    if (s_region_count >= k_max_regions || size < 40)
        return 0;
    const uint32_t address = psx_mod_gpu_dma_memory_alloc(size, alignment);
    if (address == 0)
        return 0;
    s_regions[s_region_count++] = Region{address & 0x1FFFFFFFu, size};
    return address;
}

const uint16_t *mod_texture_bank_pixels(uint16_t bank, int32_t *width, int32_t *height)
{
    if (!width || !height || bank == 0)
        return nullptr;
    // The resolver runs on each request for a bank that is still undefined, so one it does not
    // supply is asked for again next time.
    if ((!s_banks || !s_banks[bank].pixels) && s_resolver && !s_resolving) {
        s_resolving = true;
        s_resolver(bank);
        s_resolving = false;
    }
    // Looked up afresh because the resolver may have just created the table or filled the bank.
    if (!s_banks || !s_banks[bank].pixels) {
        *width = 0;
        *height = 0;
        return nullptr;
    }
    const Bank &b = s_banks[bank];
    *width = (int32_t)b.width;
    *height = (int32_t)b.height;
    return b.pixels.get();
}

int mod_texture_bank_batchable(int bank_bound, int flag, uint32_t mode)
{
    if (!s_batching)
        return 0;
    return (bank_bound != 0 && flag == 0 && (mode == 0 || mode == 1 || mode == 3)) ? 1 : 0;
}

uint16_t mod_texture_packet_bank(uint32_t packet_address, const uint32_t *words, int word_count)
{
    // The shift keeps the top six bits, so 13 matches a top byte of 0x34 to 0x37. The nine words
    // are the 36 bytes required of the region below.
    if (!words || word_count != 9 || (words[0] >> 26) != 13)
        return 0;
    if (!region_for(packet_address, 36, 0))
        return 0;
    // The top bytes of words 3 and 6 carry the number, low byte first: 0x02 and 0x01 give 0x0102,
    // bank 258. Zero means no bank.
    return (uint16_t)((words[3] >> 24) | ((words[6] >> 24) << 8));
}

int mod_texture_packet_precision(uint32_t packet_address, float scale[3], float offset[6])
{
    // The data read ends at byte 76: 36 of packet, 4 of tag and nine 4-byte floats. The last
    // argument also demands a region of at least 80 bytes in all.
    if (!scale || !offset || !region_for(packet_address, 76, 79))
        return 0;
    if (psx_read_word(packet_address + 36) != k_precision_tag)
        return 0;
    for (int i = 0; i < 9; ++i) {
        const float v = read_float(packet_address + 40 + 4 * (uint32_t)i);
        if (!std::isfinite(v))
            return 0;
        // The first three floats are scales in (0, 1], the other six offsets within 2048 either
        // way. A bad value returns 0 with the arrays perhaps partly filled, so they count only
        // when the result is 1.
        if (i < 3) {
            if (!(v > 0.0f && v <= 1.0f))
                return 0;
            scale[i] = v;
        } else {
            if (!(v >= -2048.0f && v <= 2048.0f))
                return 0;
            offset[i - 3] = v;
        }
    }
    return 1;
}

void mod_texture_banks_reset_for_tests()
{
    // Frees the pixels too, so pointers obtained earlier must no longer be used.
    delete[] s_banks;
    s_banks = nullptr;
    s_total = 0;
    s_resolver = nullptr;
    s_resolving = false;
    s_batching = false;
    s_region_count = 0;
}
