// game.toml: the [widescreen] blocks, [widescreen.cull] with its aspect cone,
// [draw_distance] and the order in which faults of several blocks surface.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "config/game_config.h"
#include "config_test_util.h"

using namespace KorvantelV4;
using config_test::error_of;
using config_test::write_file;

namespace {

// Smallest game.toml the tests build on. Test text is appended straight after it, so that text has
// to open with its own table header; a bare key would land in [recompiler]. TOML also forbids
// defining a table twice, so the appended blocks leave [game] and [recompiler] alone.
const std::string k_base = "[game]\nname = \"n\"\nexe = \"x\"\nload_address = \"80010000\"\ntext_size = \"1000\"\n"
                           "[recompiler]\nseeds = \"seeds.txt\"\n";

// One scratch directory per test with a single game.toml that load and fail overwrite on every
// call. A GameConfig from an earlier load is held by value, so a test can go on comparing it after
// later calls have replaced the file.
struct Toml {
    // The three members build on each other: path needs dir and abs needs path. Members are
    // initialised in declaration order, so reordering them would read a member that is not built
    // yet.
    std::filesystem::path dir = config_test::fresh_dir();
    std::filesystem::path path = dir / "game.toml";
    // Text form of the path, kept because many loader messages begin with it and the tests compare
    // whole strings.
    std::string abs = path.string();
    // For text that should be accepted. An exception from the loader is not caught here and fails
    // the calling test.
    GameConfig load(const std::string &blocks)
    {
        write_file(path, k_base + blocks);
        return load_game_config(path);
    }
    // For text that should be refused. It writes the file just as load does, but hands the loader
    // call to error_of, so the caller gets the message as a string to compare or search.
    std::string fail(const std::string &blocks)
    {
        write_file(path, k_base + blocks);
        return error_of([&] { load_game_config(path); });
    }
};

// Instruction words as the cross assembler encodes them, one per line of
// source, in order.
std::vector<uint32_t> assemble(const std::filesystem::path &dir, const std::vector<std::string> &lines)
{
    // With noreorder the assembler adds no nop after a branch or jump, and with noat it may not
    // use $1 to expand macros. Both keep one source line to one word; an extra word would shift
    // all the words after it against their cases.
    std::string src = ".set noreorder\n.set noat\n";
    for (const std::string &l : lines)
        src += l + "\n";
    write_file(dir / "insns.S", src);
    const std::string o = (dir / "insns.o").string(), bin = (dir / "insns.bin").string();
    const std::string cmd = "mipsel-linux-gnu-as -march=r3000 -o '" + o + "' '" + (dir / "insns.S").string() +
                            "' && mipsel-linux-gnu-objcopy -O binary -j .text '" + o + "' '" + bin + "'";
    // EXPECT and not ASSERT, because ASSERT needs a function returning void. A missing or failing
    // tool is recorded and the function carries on with whatever it can read.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(bin, std::ios::binary);
    const std::vector<uint8_t> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<uint32_t> words;
    // Words are little-endian: bytes 00 80 02 3C become 0x3C028000, which is lui $2, 0x8000. The
    // first condition skips a trailing partial word, the second drops any padding the assembler
    // adds at the end of .text.
    for (size_t i = 0; i + 3 < b.size() && words.size() < lines.size(); i += 4)
        words.push_back(uint32_t(b[i]) | uint32_t(b[i + 1]) << 8 | uint32_t(b[i + 2]) << 16 | uint32_t(b[i + 3]) << 24);
    EXPECT_EQ(words.size(), lines.size());
    // After a failed run this fills the list with zero words, so callers can still index one word
    // per line without running off the end.
    words.resize(lines.size());
    return words;
}

// The quotes are part of the result, since the config holds addresses and words as hex strings and
// not as TOML integers. Leading zeros are kept: 0x64102A gives "0064102A".
std::string hex(uint32_t v) { return fmt::format("\"{:08X}\"", v); }

} // namespace

// Every instruction-word rule, fed words from the real assembler. A case
// names its block, the instruction, a number the block uses (a register or a
// threshold; -1 none) and the message ("" = accepted, '@' stands for the
// config path).
TEST(WidescreenConfig, InstructionWordRulesOnAssembledWords)
{
    struct Case {
        const char *block;
        const char *insn;
        // Used by two blocks only: "cone" writes it as cosine_threshold and leaves the key out at
        // -1, and "clamp" writes it as reg. The other rows carry -1 and ignore it.
        int arg;
        // The full message, not a fragment. Rows without '@' expect text with no path in front, as
        // the masked_reject errors have. {W} stands for the assembled word in hex.
        const char *error;
    };
    // Many rows come in near pairs that differ in one property. sll $2, $9, 3 reads $9 and passes,
    // while sll $9, $2, 3 only writes it and fails. Reading the register is not enough either:
    // mult, jr and lw all read $9 and are refused. For the cone, slti with immediate 0 fails alone
    // but passes with a threshold of 12. addi is accepted by the angle block and refused by
    // signed_x_bound.
    const Case cases[] = {
        {"sxb", "lui $2, 0x8000", -1, ""},
        {"sxb", "addiu $2, $0, -160", -1, ""},
        {"sxb", "ori $3, $0, 0x140", -1, ""},
        {"sxb", "addiu $2, $0, 0", -1, "@: [[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen edge"},
        {"sxb", "ori $2, $4, 5", -1, "@: [[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero"},
        {"sxb", "addiu $0, $0, 5", -1, "@: [[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero"},
        {"sxb", "addi $2, $0, -160", -1, "@: [[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI"},
        {"sxb", "slti $2, $0, 5", -1, "@: [[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI"},
        {"masked", "bne $8, $0, .", -1, ""},
        {"masked", "beq $8, $0, .", -1, "masked_reject needs aligned BNE reg,zero and nonzero reject_mask"},
        {"masked", "bne $0, $8, .", -1, "masked_reject needs aligned BNE reg,zero and nonzero reject_mask"},
        {"masked", "bne $8, $9, .", -1, "masked_reject needs aligned BNE reg,zero and nonzero reject_mask"},
        {"keep", "slt $2, $3, $4", -1, ""},
        {"keep", "sltu $2, $3, $4", -1, ""},
        {"keep", "slti $2, $3, -5", -1, ""},
        {"keep", "sltiu $2, $3, 5", -1, ""},
        {"keep", "addiu $2, $3, 5", -1, "@: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU"},
        {"keep", "subu $2, $3, $4", -1, "@: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU"},
        {"scale", "slt $2, $3, $4", -1, ""},
        {"scale", "sltu $2, $3, $4", -1, ""},
        {"scale", "slti $2, $3, 5", -1, "@: [[widescreen.cull.scale]] expected must be SLT/SLTU"},
        {"angle", "addiu $2, $0, 1023", -1, ""},
        {"angle", "addi $5, $0, 1", -1, ""},
        {"angle", "addiu $2, $0, 0", -1, "@: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {"angle", "addiu $2, $0, 1024", -1, "@: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {"angle", "addiu $2, $0, -1", -1, "@: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {"angle", "addiu $2, $3, 5", -1, "@: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {"angle", "ori $2, $0, 5", -1, "@: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {"cone", "slti $2, $3, 500", -1, ""},
        {"cone", "slti $2, $3, 500", 7, ""},
        {"cone", "slt $2, $3, $4", 1023, ""},
        {"cone", "slt $2, $3, $4", -1, "@: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)"},
        {"cone", "slti $2, $3, -1", -1, "@: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)"},
        {"cone", "slti $2, $3, 0", -1, "@: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)"},
        {"cone", "slti $2, $3, 0", 12, ""},
        {"cone", "sltu $2, $3, $4", 5, "@: [[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT"},
        {"cone", "sltiu $2, $3, 5", -1, "@: [[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT"},
        {"clamp", "slti $2, $4, 100", 4, ""},
        {"clamp", "slti $2, $4, 100", 5, "@: draw-distance clamp at 0x80010000: expected 0x{W} must be an ALU instruction that reads reg 5"},
        {"clamp", "sll $2, $9, 3", 9, ""},
        {"clamp", "sll $9, $2, 3", 9, "@: draw-distance clamp at 0x80010000: expected 0x{W} must be an ALU instruction that reads reg 9"},
        {"clamp", "srav $2, $9, $4", 4, ""},
        {"clamp", "addu $2, $2, $9", 9, ""},
        {"clamp", "nor $2, $9, $3", 9, ""},
        {"clamp", "sltu $2, $3, $9", 9, ""},
        {"clamp", "xori $2, $9, 1", 9, ""},
        {"clamp", "lui $9, 1", 9, "@: draw-distance clamp at 0x80010000: expected 0x{W} must be an ALU instruction that reads reg 9"},
        {"clamp", "mult $9, $2", 9, "@: draw-distance clamp at 0x80010000: expected 0x{W} must be an ALU instruction that reads reg 9"},
        {"clamp", "jr $9", 9, "@: draw-distance clamp at 0x80010000: expected 0x{W} must be an ALU instruction that reads reg 9"},
        {"clamp", "lw $2, 0($9)", 9, "@: draw-distance clamp at 0x80010000: expected 0x{W} must be an ALU instruction that reads reg 9"},
    };
    Toml t;
    std::vector<std::string> lines;
    for (const Case &c : cases)
        lines.push_back(c.insn);
    // All rows go through the assembler in one run, which is why words[i] belongs to cases[i]. A
    // new row must therefore be an instruction that assembles to exactly one word.
    const std::vector<uint32_t> words = assemble(t.dir, lines);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        const uint32_t w = words[i];
        // All rows share the same assertions below, so without this trace a failure would not tell
        // which row caused it.
        SCOPED_TRACE(std::string(c.block) + ": " + c.insn);
        const std::string block = c.block;
        std::string text;
        const std::string arg = std::to_string(c.arg);
        // Each branch writes the smallest complete block of its kind with valid values for the
        // other keys, which leaves the instruction word, or the number paired with it, as the one
        // thing that can be refused. A block name not listed here falls through to the clamp form.
        if (block == "sxb")
            text = "[[widescreen.signed_x_bound]]\naddress = \"80010000\"\nexpected = " + hex(w) + "\n";
        else if (block == "masked")
            text = "[[widescreen.cull.masked_reject]]\naddress = \"80010000\"\nexpected = " + hex(w) +
                   "\nreject_mask = \"4\"\n";
        else if (block == "keep")
            text = "[[widescreen.cull.keep]]\naddress = \"80010000\"\nexpected = " + hex(w) + "\nresult = 1\n";
        else if (block == "scale")
            text = "[[widescreen.cull.scale]]\naddress = \"80010000\"\nexpected = " + hex(w) +
                   "\noperand = \"rt\"\nhalf_extent = 16\n";
        else if (block == "angle")
            text = "[[widescreen.cull.angle]]\naddress = \"80010000\"\nexpected = " + hex(w) + "\n";
        else if (block == "cone")
            text = "[widescreen.cull.aspect_cone]\nforward_addr = \"800A0000\"\nobject_type_offset = 4\n"
                   "object_reg = 16\nx_reg = 8\nz_reg = 9\ny_reg = 10\nqueue_count_addrs = [\"800B0000\", "
                   "\"800B0002\", \"800B0004\"]\nqueue_capacities = [8, 8, 8]\nqueue_type_masks = [\"1\", \"2\", "
                   "\"4\"]\n[[widescreen.cull.aspect_cone.sites]]\naddress = \"80010000\"\nexpected = " +
                   hex(w) + "\n" + (c.arg >= 0 ? "cosine_threshold = " + arg + "\n" : "");
        else
            text = "[[draw_distance.clamp]]\naddress = \"80010000\"\nexpected = " + hex(w) + "\nreg = " + arg +
                   "\nmax = 100\n";
        // For example "@: [[widescreen.cull.scale]] ..." becomes the absolute config path followed
        // by ": [[widescreen.cull.scale]] ...". An empty string stays empty and marks an accepted
        // row.
        std::string want = c.error;
        if (!want.empty() && want[0] == '@')
            want = t.abs + want.substr(1);
        // slti $2, $4, 100 assembles to 0x28820064, so its row with reg 5 expects "expected
        // 0x28820064 must be an ALU instruction that reads reg 5".
        if (const auto at = want.find("{W}"); at != std::string::npos)
            want.replace(at, 3, fmt::format("{:08X}", w));
        // Refused rows end here. Going on to load would throw the same error out of the test.
        if (!want.empty()) {
            EXPECT_EQ(t.fail(text), want);
            continue;
        }
        const GameConfig g = t.load(text);
        if (block == "sxb") {
            // The size is asserted before element 0 is read, here and in the branches below,
            // because indexing an empty vector is undefined. A failed ASSERT leaves the whole
            // test, so the remaining rows do not run.
            ASSERT_EQ(g.signed_x_bound_sites.size(), 1u);
            EXPECT_EQ(g.signed_x_bound_sites[0].expected, w);
        } else if (block == "masked") {
            ASSERT_EQ(g.cull_masked_reject_sites.size(), 1u);
            EXPECT_EQ(g.cull_masked_reject_sites[0].reject_mask, 4u);
        } else if (block == "keep") {
            ASSERT_EQ(g.cull_keep_sites.size(), 1u);
            EXPECT_EQ(g.cull_keep_sites[0].result, 1u);
        } else if (block == "scale") {
            ASSERT_EQ(g.cull_scale_sites.size(), 1u);
            // The operand name is stored as a number: "rt" as 1 here, "rs" as 0 in the cull table
            // test.
            EXPECT_EQ(g.cull_scale_sites[0].operand, 1u);
            EXPECT_EQ(g.cull_scale_sites[0].half_extent, 16u);
        } else if (block == "angle") {
            ASSERT_EQ(g.cull_angle_sites.size(), 1u);
            EXPECT_EQ(g.cull_angle_sites[0].expected, w);
        } else if (block == "cone") {
            ASSERT_EQ(g.aspect_cone_sites.size(), 1u);
            // An explicit cosine_threshold wins; otherwise the low 16 bits of the SLTI word are
            // the threshold. slti $2, $3, 500 gives 500 without the key and 7 with
            // cosine_threshold = 7. SLT has no immediate, so its accepted row has to name 1023
            // itself.
            EXPECT_EQ(g.aspect_cone_sites[0].cosine_threshold, c.arg >= 0 ? uint32_t(c.arg) : (w & 0xFFFFu));
        } else {
            ASSERT_EQ(g.draw_distance_clamps.size(), 1u);
            const DrawDistanceClampSite &s = g.draw_distance_clamps[0];
            EXPECT_EQ(s.pc, 0x80010000u);
            EXPECT_EQ(s.expected, w);
            EXPECT_EQ(s.reg, uint32_t(c.arg));
            EXPECT_EQ(s.max, 100);
        }
    }
}

TEST(WidescreenConfig, TopLevelKeysAndTheirRules)
{
    Toml t;
    // A bare table must give the defaults. native_wide and offer start out true, and the other
    // switches checked here start out false, so turning either of the two off takes an explicit
    // key.
    const GameConfig empty = t.load("[widescreen]\n");
    EXPECT_TRUE(empty.native_wide);
    EXPECT_TRUE(empty.offer);
    EXPECT_FALSE(empty.hud_sprt_squash || empty.auto_ui_squash || empty.auto_ui_in_place || empty.full_2d ||
                 empty.nw_backdrop || empty.offer_ultrawide || empty.adaptive_view);
    EXPECT_TRUE(empty.sprite_tag_funcs.empty() && empty.gameplay_state_values.empty() &&
                empty.signed_x_bound_sites.empty());
    // The ring width has its default even though the text has no [widescreen.bg2d] table.
    EXPECT_EQ(empty.bg2d_ring_cols, 64u);

    // Turns the switches it names away from their defaults, so a key that was ignored would show.
    // The packet range 10 to 11 is the shortest one accepted, and 400 is the top of the edge scale
    // range.
    const GameConfig g = t.load(
        "[widescreen]\nsprite_tag_funcs = [\"80012000\", \"80013000\"]\nsprite_anchor_addr = \"800F0000\"\n"
        "auto_ui_anchor = \"in_place\"\nauto_ui_size = \"proportional\"\ngameplay_state_addr = \"800C0000\"\n"
        "gameplay_state_values = [\"3\", \"5\"]\nnative_wide = false\nnw_left_hud_packet_lo = \"10\"\n"
        "nw_left_hud_packet_hi = \"11\"\nnw_textured_edge_scale = 400\noffer = false\noffer_ultrawide = true\n"
        "adaptive_view = true\n[[widescreen.signed_x_bound]]\naddress = \"80010001\"\nexpected = \"3C028000\"\n"
        "[[widescreen.signed_x_bound]]\naddress = \"80010004\"\nexpected = \"3C028000\"\n");
    EXPECT_EQ(g.sprite_tag_funcs, (std::vector<uint32_t>{0x80012000, 0x80013000}));
    EXPECT_EQ(g.sprite_anchor_addr, 0x800F0000u);
    EXPECT_TRUE(g.auto_ui_in_place && g.auto_ui_proportional && g.offer_ultrawide && g.adaptive_view);
    EXPECT_FALSE(g.native_wide || g.offer);
    EXPECT_EQ(g.gameplay_state_values, (std::vector<uint32_t>{3, 5}));
    // Quoted numbers are hex, so "10" is 16. The edge scale on the next line is a plain TOML
    // integer and stays decimal.
    EXPECT_EQ(g.nw_left_hud_packet_lo, 0x10u);
    EXPECT_EQ(g.nw_textured_edge_scale, 400);
    ASSERT_EQ(g.signed_x_bound_sites.size(), 2u);  // an odd address is accepted
    EXPECT_EQ(g.signed_x_bound_sites[0].address, 0x80010001u);

    const std::string w = "[widescreen]\n";
    const std::string p = t.abs + ": [widescreen] ";
    // Limits and near misses. 4294967396 is 2^32 + 100 and would pass as 100 if cut to 32 bits
    // before the range check. The range 10 to 10 is empty, so the upper end is exclusive. 80010000
    // and A0010000 differ only in their top three bits and count as one address; the message names
    // the second. "In_Place" fails because case matters. An anchor of "0" counts as not set.
    // ring_cols = 48 is positive but not a power of two.
    const std::pair<std::string, std::string> faults[] = {
        {"sprite_tag_funcs = [\"80012000\"]\nsprite_anchor_addr = \"0\"\n", p + "sprite_tag_funcs requires sprite_anchor_addr"},
        {"sprite_tag_funcs = [\"80012000\"]\n", p + "sprite_tag_funcs requires sprite_anchor_addr"},
        {"auto_ui_anchor = \"In_Place\"\n", p + "auto_ui_anchor must be \"edges\" or \"in_place\", got \"In_Place\""},
        {"auto_ui_size = \"\"\n", p + "auto_ui_size must be \"original\" or \"proportional\", got \"\""},
        {"gameplay_state_addr = \"800C0000\"\n", p + "gameplay_state_addr and gameplay_state_values must be set together"},
        {"gameplay_state_addr = \"800C0000\"\ngameplay_state_values = []\n", p + "gameplay_state_values must not be empty"},
        {"gameplay_state_addr = \"zz\"\ngameplay_state_values = []\n", ""},  // parse_hex's own message
        {"nw_left_hud_packet_hi = \"10\"\n", p + "nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together"},
        {"nw_left_hud_packet_lo = \"10\"\nnw_left_hud_packet_hi = \"10\"\n", p + "nw_left_hud_packet range is empty or reversed"},
        {"nw_left_hud_packet_lo = \"FFFFFFFF\"\nnw_left_hud_packet_hi = \"1\"\n", p + "nw_left_hud_packet range is empty or reversed"},
        {"nw_textured_edge_scale = 99\n", p + "nw_textured_edge_scale must be 0 or in [100, 400]"},
        {"nw_textured_edge_scale = 401\n", p + "nw_textured_edge_scale must be 0 or in [100, 400]"},
        {"nw_textured_edge_scale = 4294967396\n", p + "nw_textured_edge_scale must be 0 or in [100, 400]"},
        {"[[widescreen.signed_x_bound]]\naddress = \"80010000\"\nexpected = \"3C028000\"\n"
         "[[widescreen.signed_x_bound]]\naddress = \"A0010000\"\nexpected = \"3C028000\"\n",
         t.abs + ": duplicate [[widescreen.signed_x_bound]] address 0xA0010000"},
        {"[widescreen.bg2d]\nring_cols = 48\n", "widescreen.bg2d.ring_cols must be a power of two"},
        {"[widescreen.bg2d]\nring_cols = 0\n", "widescreen.bg2d.ring_cols must be a positive 32-bit integer"},
        {"[widescreen.bg2d]\npacket_cap = 4294967296\n", "widescreen.bg2d.packet_cap must be a positive 32-bit integer"},
        {"[widescreen.bg2d]\nlayer_count = -3\n", "widescreen.bg2d.layer_count must be a positive 32-bit integer"},
    };
    for (const auto &[text, want] : faults) {
        SCOPED_TRACE(text);
        // Rows with bare keys extend the [widescreen] header put in front here; the others open a
        // subtable of their own right after it.
        const std::string got = t.fail(w + text);
        // The empty message belongs to the row with address "zz" and an empty value list. That row
        // checks order: the bad address has to surface before the empty list does, so finding the
        // key name is enough.
        if (want.empty())
            EXPECT_NE(got.find("widescreen.gameplay_state_addr"), std::string::npos) << got;
        else
            EXPECT_EQ(got, want);
    }
    // Zero is accepted although it lies below the range, and both ends of 100 to 400 are included.
    for (const int scale : {0, 100, 400})
        EXPECT_EQ(t.load(w + "nw_textured_edge_scale = " + std::to_string(scale) + "\n").nw_textured_edge_scale, scale);

    // A bg2d table with one key keeps every other default.
    const GameConfig b = t.load("[widescreen.bg2d]\ncount_site = \"80020000\"\n"
                                "[widescreen.backdrop]\nx_sites = [\"1\", \"2\"]\nunsquash_funcs = [\"3\"]\n"
                                "[widescreen.dome]\ncall_sites = [\"4\"]\n");
    // Only count_site is given, so the bg2d checks that follow look at defaults; the backdrop and
    // dome lists come from their own tables.
    EXPECT_EQ(b.bg2d_count_site, 0x80020000u);
    EXPECT_EQ(b.bg2d_layer_base, 0x800971F8u);
    EXPECT_EQ(b.bg2d_ring_base, 0x800A21B8u);
    EXPECT_EQ(b.bg2d_map_size_addr, 0x800CD338u);
    EXPECT_EQ(b.bg2d_layer_stride_addr, 0x8008EC10u);
    EXPECT_EQ(b.bg2d_ring_cols, 64u);
    EXPECT_EQ(b.bg2d_layer_count, 3u);
    EXPECT_EQ(b.bg2d_layer_struct_stride, 84u);
    EXPECT_EQ(b.bg2d_packet_cap, 1000u);
    EXPECT_EQ(b.backdrop_x_sites, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(b.backdrop_unsquash_funcs, (std::vector<uint32_t>{3}));
    EXPECT_EQ(b.dome_call_sites, (std::vector<uint32_t>{4}));
    // The largest values that fit: 2147483648 is 2^31, the highest power of two in 32 bits, and
    // 4294967295 is 2^32 - 1. Both would turn negative in a signed 32-bit field.
    const GameConfig big = t.load("[widescreen.bg2d]\nring_cols = 2147483648\npacket_cap = 4294967295\n");
    EXPECT_EQ(big.bg2d_ring_cols, 0x80000000u);
    EXPECT_EQ(big.bg2d_packet_cap, 0xFFFFFFFFu);
}

TEST(WidescreenConfig, CullTableListsLimitsAndArrays)
{
    Toml t;
    const GameConfig none = t.load("");
    // 320 and 321 in decimal, present even when the file has no [widescreen.cull] table.
    EXPECT_EQ(none.cull_screen_w_imms, (std::vector<uint32_t>{0x140, 0x141}));
    // Zero can only mean that the key is absent, because the file may set 1 to 1024 and nothing
    // else.
    EXPECT_EQ(none.cull_clip_edge_width, 0);

    // Values at the ends of their ranges: 1024 and 256 at the top, 0 and 1 at the bottom. The word
    // 0064102A is slt $2, $3, $4, which both keep and scale accept. Address 80010002 shows that
    // these two blocks do not ask for word alignment, unlike masked_reject and angle.
    const GameConfig c = t.load(
        "[widescreen.cull]\nbias_sites = [\"80010000\", \"80010000\"]\nbgez_sites = [\"3\"]\n"
        "clip_edge_x_load_sites = [\"5\"]\nbranch_keep_sites = [\"7\"]\nclip_edge_width = 1024\nguard_pixels = 256\n"
        "activation_guard_pixels = 0\nscreen_w_imms = []\nscreen_h_imms = [\"F0\"]\nauto_screen_x = true\n"
        "[[widescreen.cull.keep]]\naddress = \"80010002\"\nexpected = \"0064102A\"\nresult = 0\n"
        "[[widescreen.cull.scale]]\naddress = \"80010002\"\nexpected = \"0064102A\"\noperand = \"rs\"\n"
        "half_extent = 1\n");
    EXPECT_EQ(c.cull_bias_sites, (std::vector<uint32_t>{0x80010000, 0x80010000}));  // repeats are accepted
    EXPECT_EQ(c.cull_bgez_sites, (std::vector<uint32_t>{3}));
    EXPECT_EQ(c.cull_clip_edge_x_load_sites, (std::vector<uint32_t>{5}));
    EXPECT_EQ(c.cull_branch_keep_sites, (std::vector<uint32_t>{7}));
    EXPECT_EQ(c.cull_clip_edge_width, 1024);
    EXPECT_EQ(c.cull_guard_pixels, 256u);
    // An empty list in the file replaces the default pair; it does not fall back to it.
    EXPECT_TRUE(c.cull_screen_w_imms.empty());
    EXPECT_EQ(c.cull_screen_h_imms, (std::vector<uint32_t>{0xF0}));
    EXPECT_TRUE(c.cull_auto_screen_x);
    EXPECT_FALSE(c.cull_auto_backdrop);
    ASSERT_EQ(c.cull_keep_sites.size(), 1u);  // same address in keep and scale: separate sets
    ASSERT_EQ(c.cull_scale_sites.size(), 1u);
    EXPECT_EQ(c.cull_scale_sites[0].operand, 0u);

    const std::string p = t.abs + ": ";
    // The word 15000000 is bne $8, $0, which satisfies the instruction rule, so only the address
    // and the mask given by the caller can be at fault.
    auto masked = [](const char *addr, const char *mask) {
        return std::string("[[widescreen.cull.masked_reject]]\naddress = \"") + addr +
               "\"\nexpected = \"15000000\"\nreject_mask = \"" + mask + "\"\n";
    };
    // Entries at 257 different aligned addresses, one more than the limit. Repeated addresses
    // would bring up the duplicate error instead.
    std::string many;
    for (int i = 0; i < 257; ++i)
        many += masked(fmt::format("{:08X}", 0x80010000u + 4u * i).c_str(), "1");
    // The entries all have the same length, since addresses are padded to eight digits. Dividing
    // by 257 therefore gives the length of one, and the cut falls exactly before the last entry.
    // Text of varying length would break this.
    EXPECT_EQ(t.load("[widescreen.cull]\n" + many.substr(0, many.size() / 257 * 256)).cull_masked_reject_sites.size(),
              256u);
    // The two single scale rows carry 2862000A, an SLTI that scale refuses, yet they expect the
    // operand and half_extent messages, so both keys are checked before the word. result =
    // 4294967297 is 2^32 + 1 and would pass as 1 if cut to 32 bits. Duplicates are found across
    // address segments: 80000000 and 00000000 are the same place, and the message shows the later
    // spelling.
    const std::pair<std::string, std::string> faults[] = {
        {"clip_edge_width = 0\n", p + "[widescreen.cull] clip_edge_width must be 1..1024"},
        {"clip_edge_width = 1025\n", p + "[widescreen.cull] clip_edge_width must be 1..1024"},
        {"guard_pixels = 257\n", p + "[widescreen.cull] guard_pixels must be in [0, 256]"},
        {"activation_guard_pixels = -1\n", p + "[widescreen.cull] activation_guard_pixels must be in [0, 256]"},
        {masked("80010000", "0"), "masked_reject needs aligned BNE reg,zero and nonzero reject_mask"},
        {masked("80010002", "1"), "masked_reject needs aligned BNE reg,zero and nonzero reject_mask"},
        {masked("80010000", "1") + masked("00010000", "2"), "duplicate masked_reject address"},
        {many, "masked_reject supports at most 256 sites"},
        {"[[widescreen.cull.keep]]\naddress = \"0\"\nexpected = \"2862000A\"\nresult = 2\n",
         p + "[[widescreen.cull.keep]] result must be 0 or 1"},
        {"[[widescreen.cull.keep]]\naddress = \"0\"\nexpected = \"2862000A\"\nresult = 4294967297\n",
         p + "[[widescreen.cull.keep]] result must be 0 or 1"},
        {"[[widescreen.cull.keep]]\naddress = \"80000000\"\nexpected = \"2862000A\"\nresult = 1\n"
         "[[widescreen.cull.keep]]\naddress = \"00000000\"\nexpected = \"2862000A\"\nresult = 0\n",
         p + "duplicate [[widescreen.cull.keep]] address 0x00000000"},
        {"[[widescreen.cull.scale]]\naddress = \"0\"\nexpected = \"2862000A\"\noperand = \"RS\"\nhalf_extent = 4\n",
         p + "[[widescreen.cull.scale]] operand must be rs or rt"},
        {"[[widescreen.cull.scale]]\naddress = \"0\"\nexpected = \"2862000A\"\noperand = \"rs\"\nhalf_extent = 1025\n",
         p + "[[widescreen.cull.scale]] half_extent must be 1..1024"},
        {"[[widescreen.cull.scale]]\naddress = \"0\"\nexpected = \"0064102A\"\noperand = \"rs\"\nhalf_extent = 4\n"
         "[[widescreen.cull.scale]]\naddress = \"A0000000\"\nexpected = \"0064102A\"\noperand = \"rt\"\nhalf_extent = 4\n",
         p + "duplicate [[widescreen.cull.scale]] address 0xA0000000"},
        {"[[widescreen.cull.angle]]\naddress = \"80010002\"\nexpected = \"24020010\"\n",
         p + "cull-angle address 0x80010002 is not instruction-aligned"},
        {"[[widescreen.cull.angle]]\naddress = \"80010000\"\nexpected = \"24020010\"\n"
         "[[widescreen.cull.angle]]\naddress = \"00010000\"\nexpected = \"24020010\"\n",
         p + "duplicate cull-angle address 0x00010000"},
    };
    for (const auto &[text, want] : faults) {
        // The row with 257 entries is more than 24,000 characters long, so the trace shows only
        // the start of a text.
        SCOPED_TRACE(text.substr(0, 120));
        EXPECT_EQ(t.fail("[widescreen.cull]\n" + text), want);
    }
}

TEST(WidescreenConfig, AspectConeQueueChecksInOrder)
{
    Toml t;
    // head is placed before the arrays so its keys still belong to the aspect_cone table. tail has
    // to come last, because a [[...sites]] header ends that table and later keys would go to the
    // site.
    auto cone = [](const std::string &head, const std::string &counts, const std::string &caps,
                   const std::string &masks, const std::string &tail) {
        return "[widescreen.cull.aspect_cone]\nforward_addr = \"800A0000\"\nobject_type_offset = 4\nobject_reg = 16\n"
               "x_reg = 8\nz_reg = 9\ny_reg = 10\n" +
               head + "queue_count_addrs = [" + counts + "]\nqueue_capacities = [" + caps +
               "]\nqueue_type_masks = [" + masks + "]\n" + tail;
    };
    const std::string counts = "\"800B0000\", \"800B0002\", \"800B0004\"";
    const std::string masks = "\"1\", \"2\", \"4\"";
    // 286201F4 is slti $2, $3, 500 (0x1F4). The text ends inside the site entry, so a key appended
    // to it, such as x_reg, applies to that site.
    const std::string site = "[[widescreen.cull.aspect_cone.sites]]\naddress = \"80010000\"\nexpected = \"286201F4\"\n";

    const std::string site2 =
        "[[widescreen.cull.aspect_cone.sites]]\naddress = \"80010004\"\nexpected = \"286201F4\"\nqueue_guard = false\n";
    // Capacity 1 with reserve 0 is the tightest pair that passes, as the reserve must be smaller
    // than each capacity. The second site omits x_reg and writes queue_guard as a real boolean,
    // for contrast with the first.
    const GameConfig g = t.load(cone("hysteresis_pixels = \"12\"\nqueue_reserve = 0\n", counts, "1, 1, 1", masks,
                                     site + "x_reg = 31\nqueue_guard = \"no\"\n" + site2));
    EXPECT_EQ(g.aspect_cone_forward_addr, 0x800A0000u);
    EXPECT_EQ(g.aspect_cone_hysteresis_pixels, 0u);  // a string counts as absent
    EXPECT_EQ(g.aspect_cone_queue_capacities, (std::array<uint32_t, 3>{1, 1, 1}));
    EXPECT_EQ(g.aspect_cone_queue_type_masks, (std::array<uint32_t, 3>{1, 2, 4}));
    ASSERT_EQ(g.aspect_cone_sites.size(), 2u);
    // The site's own x_reg replaces the block's 8; 31 is the highest register index allowed.
    EXPECT_EQ(g.aspect_cone_sites[0].x_reg, 31u);
    EXPECT_EQ(g.aspect_cone_sites[0].object_reg, 16u);  // the block's registers
    EXPECT_EQ(g.aspect_cone_sites[0].z_reg, 9u);
    EXPECT_EQ(g.aspect_cone_sites[0].cosine_threshold, 500u);
    // The first site wrote the string "no", which has no effect, so the default of true stays.
    // Only a boolean false switches the guard off, as the second site shows.
    EXPECT_TRUE(g.aspect_cone_sites[0].queue_guard);
    EXPECT_FALSE(g.aspect_cone_sites[1].queue_guard);

    const std::string p = t.abs + ": [widescreen.cull.aspect_cone] ";
    const std::string sp = t.abs + ": ";
    struct Fault {
        std::string text, want;
    };
    // Masks 1, 2, 3 clash because 3 shares bits with both others; in 3, 2, 4 the clash is already
    // between the first two. Capacities 8, 0, -1 expect the non-negative message although 0 comes
    // earlier and is out of range too, so signs are checked over the whole array before any range.
    // An empty sites array is treated like a missing one.
    const Fault faults[] = {
        {cone("", counts, "8, 8, 8", masks, ""), p + "requires at least one [[...sites]] entry"},
        {cone("sites = []\n", counts, "8, 8, 8", masks, ""), p + "requires at least one [[...sites]] entry"},
        {cone("queue_reserve = 1\n", counts, "1, 1, 1", masks, site),
         p + "queue_reserve must be smaller than every queue capacity"},
        {cone("", counts, "8, 8, 8", "\"1\", \"2\", \"3\"", site), p + "queue_type_masks must not overlap"},
        {cone("", counts, "8, 8, 8", "\"3\", \"2\", \"4\"", site), p + "queue_type_masks must not overlap"},
        {cone("", counts, "8, 32768, 8", masks, site), p + "queue_capacities values must be in [1, 32767]"},
        {cone("", counts, "8, 0, -1", masks, site), p + "queue_capacities values must be non-negative"},
        {cone("", "\"800B0000\", \"800B0003\", \"800B0004\"", "8, 8, 8", masks, site),
         p + "queue_count_addrs values must be halfword-aligned"},
        // Queue 0's capacity fails before queue 1's odd counter address.
        {cone("", "\"800B0000\", \"800B0003\", \"800B0004\"", "0, 8, 8", masks, site),
         p + "queue_capacities values must be in [1, 32767]"},
        {cone("", "\"800B0000\", \"800B0002\"", "8, 8, 8", masks, site),
         p + "queue_count_addrs must contain exactly three values"},
        {cone("", counts, "8, 8, 8, 8", masks, site), p + "queue_capacities must contain exactly three values"},
        {cone("hysteresis_pixels = 257\n", counts, "8, 8, 8", masks, site),
         p + "hysteresis_pixels and queue_reserve must be in [0, 256]"},
        {cone("queue_reserve = -1\n", counts, "8, 8, 8", masks, site),
         p + "hysteresis_pixels and queue_reserve must be in [0, 256]"},
        {cone("", counts, "8, 8, 8", masks, site + "x_reg = 32\n"),
         sp + "[[widescreen.cull.aspect_cone.sites]] x_reg must be in [0, 31]"},
        {cone("", counts, "8, 8, 8", masks, site + "queue_guard = true\n" + site),
         sp + "duplicate aspect-cone address 0x80010000"},
        {cone("", counts, "8, 8, 8", masks,
              "[[widescreen.cull.aspect_cone.sites]]\naddress = \"80010002\"\nexpected = \"286201F4\"\n"),
         sp + "aspect-cone address 0x80010002 is not instruction-aligned"},
    };
    for (const Fault &f : faults) {
        // The message serves as the trace because the texts all start with the same long header.
        SCOPED_TRACE(f.want);
        EXPECT_EQ(t.fail(f.text), f.want);
    }
    // Top-of-table checks, in their order.
    auto head = [](const std::string &fwd, int off, int reg) {
        return "[widescreen.cull.aspect_cone]\nforward_addr = \"" + fwd + "\"\nobject_type_offset = " +
               std::to_string(off) + "\nobject_reg = " + std::to_string(reg) + "\nx_reg = 1\nz_reg = 2\ny_reg = 3\n";
    };
    // Each of these three calls repairs the fault reported by the one before: offset -1 becomes
    // 65535, then register 40 becomes 31, which leaves the odd forward_addr. The text has no queue
    // arrays or sites, so these checks must run before those are asked for.
    EXPECT_EQ(t.fail(head("800A0001", -1, 40)), p + "object_type_offset must be in [0, 65535]");
    EXPECT_EQ(t.fail(head("800A0001", 65535, 40)), p + "register indices must be in [0, 31]");
    EXPECT_EQ(t.fail(head("800A0001", 65535, 31)), p + "forward_addr must be halfword-aligned");
}

TEST(DrawDistanceConfig, ClampEntries)
{
    Toml t;
    // Neither a missing [draw_distance] table nor one without clamp entries is an error.
    EXPECT_TRUE(t.load("").draw_distance_clamps.empty());
    EXPECT_TRUE(t.load("[draw_distance]\n").draw_distance_clamps.empty());
    // reg and max are passed as text so that rows can hold numbers too large for a 32-bit int.
    auto clamp = [](const char *addr, const std::string &reg, const std::string &max) {
        // addiu $2, $4, 100 reads $4
        return std::string("[[draw_distance.clamp]]\naddress = \"") + addr + "\"\nexpected = \"24820064\"\nreg = " +
               reg + "\nmax = " + max + "\n";
    };
    // Both ends of the signed 32-bit range have to load unchanged; 2147483648 in the list below is
    // the first value past it.
    const GameConfig g = t.load(clamp("80010000", "4", "-2147483648") + clamp("80010004", "4", "2147483647"));
    ASSERT_EQ(g.draw_distance_clamps.size(), 2u);
    EXPECT_EQ(g.draw_distance_clamps[0].max, INT32_MIN);
    EXPECT_EQ(g.draw_distance_clamps[1].pc, 0x80010004u);
    EXPECT_EQ(g.draw_distance_clamps[1].max, INT32_MAX);

    const std::string p = t.abs + ": ";
    // The register range is checked before the word: 24820064 reads $4 and not $0, yet reg 0
    // expects the 1..31 message. 80010000 and 00010000 count as duplicates, while 00010002 is a
    // different address and fails on alignment.
    const std::pair<std::string, std::string> faults[] = {
        {clamp("80010000", "0", "1"), p + "draw-distance clamp at 0x80010000: reg must be 1..31"},
        {clamp("80010000", "32", "1"), p + "draw-distance clamp at 0x80010000: reg must be 1..31"},
        {clamp("80010000", "4", "2147483648"), p + "draw-distance clamp at 0x80010000: max is not a signed 32-bit value"},
        {clamp("80010000", "4", "1") + clamp("00010000", "4", "1"),
         p + "duplicate draw-distance clamp address 0x00010000"},
        {clamp("80010000", "4", "1") + clamp("00010002", "4", "1"),
         p + "draw-distance clamp address 0x00010002 is not instruction-aligned"},
    };
    for (const auto &[text, want] : faults)
        EXPECT_EQ(t.fail(text), want);
    // G1 is not hex. Only the key name is searched for, since the rest of the wording belongs to
    // the hex parser.
    EXPECT_NE(t.fail(clamp("G1", "4", "1")).find("draw_distance.clamp.address"), std::string::npos);

    // The reader on its own, over a parsed document.
    std::istringstream doc("[[draw_distance.clamp]]\naddress = \"4\"\nexpected = \"24820064\"\nreg = 4\nmax = 7\n");
    const toml::value root = toml::parse(doc, "inline");
    // This document has no [game] or [recompiler] table, so the reader depends only on the clamp
    // list in the parsed root. The path is passed in as plain text, and no such file is made here.
    const auto list = parse_draw_distance_clamps(root, "/some/game.toml");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].max, 7);
}

// With faults in several blocks the first in reading order is reported:
// netplay, recompiler lists, [widescreen], [widescreen.cull] (aspect cone
// before guard_pixels), bg2d, the runtime blocks, then [draw_distance].
TEST(GameConfigOrder, FirstFaultInReadingOrder)
{
    // Each string below holds at least one fault of its own block. The assertions drop the leading
    // block one at a time, so the next fault in line has to appear. Moving a check in the loader
    // to another place shows up here even when its message stays the same.
    Toml t;
    const std::string p = t.abs + ": ";
    const std::string netplay = "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"projection\"\n"
                                "local_viewport_width_sites = [\"80010002\"]\n";
    const std::string lists = "[data_shards]\nfuncs = [\"zz\"]\n";
    const std::string ws = "[widescreen]\nnw_textured_edge_scale = 1\n";
    // Two faults in one string: guard_pixels above 256 and an odd forward_addr. guard_pixels is
    // written first, yet the cone message is expected, so the order follows the loader and not the
    // position in the file.
    const std::string cone = "[widescreen.cull]\nguard_pixels = 999\n[widescreen.cull.aspect_cone]\n"
                             "forward_addr = \"1\"\nobject_type_offset = 0\nobject_reg = 0\nx_reg = 0\nz_reg = 0\ny_reg = 0\n";
    // The same guard_pixels fault without the cone table, which lets its own message through.
    const std::string guard = "[widescreen.cull]\nguard_pixels = 999\n";
    const std::string bg2d = "[widescreen.bg2d]\nring_cols = 3\n";
    const std::string runtime = "[controller]\np1_mode = \"hybrid\"\n";
    // Faulty twice: address 2 is not word-aligned, and the all-zero word is a shift that does not
    // read register 1. The alignment message is the one expected.
    const std::string dd = "[[draw_distance.clamp]]\naddress = \"2\"\nexpected = \"0\"\nreg = 1\nmax = 0\n";

    EXPECT_EQ(t.fail(netplay + lists + ws + cone + bg2d + runtime + dd),
              "[netplay] local_viewport_width_sites requires aligned main RAM addresses");
    // A fragment is enough here and for the controller line, as the aim is only to see which block
    // reported.
    EXPECT_NE(t.fail(lists + ws + cone + bg2d + runtime + dd).find("data_shards.funcs"), std::string::npos);
    EXPECT_EQ(t.fail(ws + cone + bg2d + runtime + dd), p + "[widescreen] nw_textured_edge_scale must be 0 or in [100, 400]");
    EXPECT_EQ(t.fail(cone + bg2d + runtime + dd), p + "[widescreen.cull.aspect_cone] forward_addr must be halfword-aligned");
    EXPECT_EQ(t.fail(guard + bg2d + runtime + dd), p + "[widescreen.cull] guard_pixels must be in [0, 256]");
    EXPECT_EQ(t.fail(bg2d + runtime + dd), "widescreen.bg2d.ring_cols must be a power of two");
    EXPECT_NE(t.fail(runtime + dd).find("hybrid"), std::string::npos);
    EXPECT_EQ(t.fail(dd), p + "draw-distance clamp address 0x00000002 is not instruction-aligned");
}

TEST(NetplayConfig, WidthSiteRules)
{
    Toml t;
    // An empty renderer leaves the key out altogether instead of writing an empty value. The
    // result ends inside the [netplay] table, so the caller can append more keys to it.
    auto sites = [](const std::string &renderer, const std::vector<std::string> &list) {
        std::string s = "[netplay]\nlocal_viewport = \"vertical_split\"\n";
        if (!renderer.empty())
            s += "local_viewport_renderer = \"" + renderer + "\"\n";
        s += "local_viewport_width_sites = [";
        // The comma goes in front of each entry but the first, so two addresses give "a", "b" and
        // an empty list gives [].
        for (size_t i = 0; i < list.size(); ++i)
            s += (i ? ", \"" : "\"") + list[i] + "\"";
        return s + "]\n";
    };
    std::vector<std::string> sixteen;
    for (int i = 0; i < 16; ++i)
        sixteen.push_back(fmt::format("{:08X}", 0x80010000u + 4u * i));
    // Sixteen aligned, distinct addresses from 80010000 to 8001003C are the most allowed. The
    // capital P shows that the renderer name is matched without regard to case, unlike
    // auto_ui_anchor.
    EXPECT_EQ(t.load(sites("Projection", sixteen)).local_viewport_width_sites.size(), 16u);
    std::vector<std::string> seventeen = sixteen;
    seventeen.push_back("80020000");
    // The added address is aligned, in range and new, so the count is the only rule it breaks.
    EXPECT_EQ(t.fail(sites("projection", seventeen)), "[netplay] local_viewport_width_sites supports at most 16 sites");
    EXPECT_EQ(t.fail(sites("projection", {"80010000", "A0010000"})),
              "[netplay] duplicate local_viewport_width_sites address");
    // 80800000 is aligned, so it is the range part of the rule that refuses it.
    EXPECT_EQ(t.fail(sites("projection", {"80800000"})),
              "[netplay] local_viewport_width_sites requires aligned main RAM addresses");
    // native_wide is a valid renderer, but width sites belong to projection alone. A missing
    // renderer is refused the same way on the next line.
    EXPECT_EQ(t.fail(sites("native_wide", {"80010000"})), "[netplay] local_viewport_width_sites requires projection renderer");
    EXPECT_EQ(t.fail(sites("", {"80010000"})), "[netplay] local_viewport_width_sites requires projection renderer");
    // The key is appended after the closing bracket of the list and still falls in [netplay]. A
    // present but empty renderer gets the message for an unknown name, which a missing key does
    // not.
    EXPECT_EQ(t.fail(sites("", {}) + "local_viewport_renderer = \"\"\n"),
              "[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got ''");
}

TEST(WidescreenConfig, CheckToolPrintsTheNewMembers)
{
    Toml t;
    // Written directly and not through load, because the reader under test is a separate process
    // that opens the file itself.
    write_file(t.path, k_base + "[widescreen]\nsprite_tag_funcs = [\"80012000\"]\nsprite_anchor_addr = \"800F0000\"\n"
                                "[[widescreen.cull.angle]]\naddress = \"80010000\"\nexpected = \"24020010\"\n"
                                "[[draw_distance.clamp]]\naddress = \"80010004\"\nexpected = \"24820064\"\nreg = 4\n"
                                "max = 9\n");
    // The tool has to be built before this test runs. Joining stderr to stdout puts its error text
    // into out, which the first assertions print on failure.
    const std::string cmd = std::string(KV_BINARY_DIR) + "/bin/config_check --all '" + t.abs + "' 2>&1";
    std::string out;
    FILE *f = popen(cmd.c_str(), "r");
    char buf[512];
    // The check on f covers a failed popen, which then yields -1 below. Lines longer than 511
    // characters arrive in pieces, and appending joins them again.
    while (f && fgets(buf, sizeof buf, f))
        out += buf;
    // pclose waits for the tool and returns its exit status, so it must come after the reading
    // loop. Stopping here on failure avoids a row of search failures on incomplete output.
    ASSERT_EQ(f ? pclose(f) : -1, 0) << out;
    EXPECT_NE(out.find("widescreen.sprite_tag_funcs = [0x80012000]\n"), std::string::npos) << out;
    // Values that were not written are printed too, with a marker that sets a default apart from
    // the same value given in the file.
    EXPECT_NE(out.find("widescreen.native_wide = true  # not in the file\n"), std::string::npos);
    // An entry of an array of tables is printed as one line, with hex fields in full 0x form; in
    // the clamp line below, reg and max stay decimal.
    EXPECT_NE(out.find("widescreen.cull.angle = { address = 0x80010000, expected = 0x24020010 }\n"),
              std::string::npos);
    EXPECT_NE(out.find("widescreen.bg2d.ring_cols = 64  # not in the file\n"), std::string::npos);
    EXPECT_NE(out.find("draw_distance.clamp = { address = 0x80010004, expected = 0x24820064, reg = 4, max = 9 }\n"),
              std::string::npos);
}
