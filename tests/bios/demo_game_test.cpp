// The demo executable translated as a game: installing its tables makes the
// dispatcher see the demo's text as translated game code, with the entry
// point and every function symbol of the ELF as function entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/psx_dispatch.h"
#include "tests/support/read_file.h"

namespace kvg_demo {
void psx_game_install_demo();
void psx_game_text_image_demo(const uint8_t **bytes, uint32_t *addr, uint32_t *size);
}

namespace {

uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

TEST(DemoGame, TablesCoverTheDemoText)
{
    const std::vector<uint8_t> exe = read_file(std::string(DEMO_DIR) + "/demo.exe");
    ASSERT_GE(exe.size(), 2048u);
    const uint32_t entry = le32(&exe[0x10]), t_addr = le32(&exe[0x18]), t_size = le32(&exe[0x1C]);

    kvg_demo::psx_game_install_demo();
    const PsxGameTables *t = psx_game_tables();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->text_lo, t_addr & 0x1FFFFFFFu);
    EXPECT_GE(t->text_hi, (t_addr & 0x1FFFFFFFu) + t_size - 4);
    EXPECT_GT(t->row_count, 10u);
    EXPECT_TRUE(psx_game_address_in_text(entry));
    EXPECT_TRUE(psx_game_is_function_entry(entry & 0x1FFFFFFFu));  // rows are keyed by physical address
    EXPECT_FALSE(psx_game_address_in_text(0x80000080u));

    // Every symbol the ELF names as a function is a table entry.
    const std::string syms = std::string("mipsel-linux-gnu-nm ") + DEMO_DIR + "/demo.elf";
    FILE *p = popen(syms.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[256];
    int functions = 0;
    while (std::fgets(line, sizeof line, p)) {
        unsigned addr = 0;
        char type = 0;
        char name[200];
        if (std::sscanf(line, "%x %c %199s", &addr, &type, name) == 3 && (type == 'T' || type == 't') &&
            addr >= t_addr && addr < t_addr + t_size) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(psx_game_is_function_entry(addr & 0x1FFFFFFFu));
            ++functions;
        }
    }
    pclose(p);
    EXPECT_GT(functions, 5);

    // The text image is the executable's body at its physical load address:
    // the bytes the text-image guard compares RAM with.
    const uint8_t *bytes = nullptr;
    uint32_t addr = 0, size = 0;
    kvg_demo::psx_game_text_image_demo(&bytes, &addr, &size);
    EXPECT_EQ(addr, t_addr & 0x1FFFFFFFu);
    ASSERT_EQ(size, t_size);
    ASSERT_GE(exe.size(), 2048u + t_size);
    EXPECT_TRUE(std::equal(bytes, bytes + size, exe.begin() + 2048));
}

}  // namespace
