// Memory-card files: a card that loads is written back with one sector
// changed and every other byte (those past 131,072 too) as it was; a card
// that does not load is left exactly as it was.
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz_support.h"
#include "machine/memcard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto path = fuzz::put("card1.mcd", data, size);
    const MemcardSlotInit slots[2] = {{path.c_str(), 1}, {nullptr, 0}};
    memcard_init_slots(nullptr, slots);
    std::vector<uint8_t> want(data, data + size);
    if (memcard_is_present(0)) {
        fuzz::require(size >= MEMCARD_BYTES, "only a whole card loads");
        uint8_t sector[MEMCARD_SECTOR_BYTES];
        std::memset(sector, size & 0xFF, sizeof sector);
        const uint32_t at = uint32_t(size % MEMCARD_SECTORS);
        fuzz::require(memcard_write_sector(0, at, sector) == 0, "a present card takes a write");
        memcard_flush(0);
        fuzz::require(!memcard_is_dirty(0), "the write-back succeeded");
        std::memcpy(want.data() + at * MEMCARD_SECTOR_BYTES, sector, sizeof sector);
    }
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fuzz::require(got == want, "the card file holds what it should");
    return 0;
}
