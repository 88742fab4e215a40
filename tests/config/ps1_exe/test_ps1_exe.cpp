/*
 * Tests the PS-X EXE parser, the analysis-bound helpers and the exe_info tool by building a small
 * image in memory, altering it and comparing both the result and the exact message text.
 * valid_image supplies the base, mutation_table works out the expected outcomes from the base's
 * load address and payload size, and check_rows parses a fresh copy for each row. Because the
 * table is computed, it serves three address segments and a real guest program alike. Tests that
 * need files write them through the PS1ExeFiles fixture, which gives each test its own folder.
 */
#include "config/ps1_exe.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using namespace Korvantel;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Stores v least significant byte first whatever the host's byte order, so 0x80010000 becomes 00
// 00 01 80. There is no bounds check: b must already hold off + 4 bytes.
void put32(Bytes &b, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[off + size_t(i)] = uint8_t(v >> (8 * i));
}

// Changes the size field and the buffer length together, so that the image doesn't fail on a file
// size mismatch before reaching the check a row is after. Bytes added by growing are 0x11, which
// is non-zero and therefore counts as code or data.
void set_image_size(Bytes &b, uint32_t size)
{
    put32(b, 0x1C, size);
    b.resize(2048 + size_t(size), 0x11);
}

// A valid image: load 0x80010000, 64 KiB of non-zero payload, entry at the
// load address, BSS right after the image.
Bytes valid_image()
{
    Bytes b(2048, 0);
    std::memcpy(b.data(), "PS-X EXE", 8);
    put32(b, 0x10, 0x80010000);  // entry
    put32(b, 0x14, 0x80018000);  // gp
    put32(b, 0x18, 0x80010000);  // load address
    put32(b, 0x28, 0x80020000);  // BSS
    put32(b, 0x2C, 0x800);
    put32(b, 0x30, 0x801FFFF0);  // stack
    std::memcpy(b.data() + 0x4C, "Test region text", 16);
    set_image_size(b, 0x10000);
    // The | 1 makes each payload byte odd and so never zero. The BSS rows depend on this: a BSS
    // that overlaps the image is accepted where the overlapped bytes are zero, and those rows
    // clear them on purpose.
    for (size_t i = 2048; i < b.size(); ++i)
        b[i] = uint8_t(i * 7 + 1) | 1;
    return b;
}

// Placed in the error string before a call, to tell "no message written" from "message cleared": a
// callee that emptied the string on success would fail the comparison.
const char *k_untouched = "untouched";

// One change to an image and its outcome. ok and message are independent, since a parse can
// succeed and still leave a warning in the error string.
struct MutationRow {
    const char *name;
    std::function<void(Bytes &)> mutate;
    bool ok;
    std::string message;  // error text after the parse (k_untouched: unchanged)
};

// Runs each row on its own copy of base, so changes don't add up from row to row. The base must be
// the image that the rows were computed for, or the addresses and sizes in the messages won't
// match.
void check_rows(const Bytes &base, const std::vector<MutationRow> &rows)
{
    for (const auto &row : rows) {
        Bytes b = base;
        row.mutate(b);
        std::string error = k_untouched;
        auto exe = PS1ExeParser::parse_buffer(b, error);
        EXPECT_EQ(exe.has_value(), row.ok) << row.name << ": " << error;
        EXPECT_EQ(error, row.message) << row.name;
        if (exe) {
            // A successful parse must hand back the file unchanged: the first 2048 bytes as the
            // header, the rest as the payload. This also covers rows that succeed with a warning.
            EXPECT_EQ(exe->payload.size(), b.size() - 2048) << row.name;
            EXPECT_EQ(0, std::memcmp(exe->payload.data(), b.data() + 2048, exe->payload.size())) << row.name;
            EXPECT_EQ(0, std::memcmp(&exe->header, b.data(), 2048)) << row.name;
        }
    }
}

// Mutations of a valid image loaded at `load` with `size` bytes of payload
// and its entry at the load address; each row states the exact outcome.
std::vector<MutationRow> mutation_table(uint32_t load, uint32_t size)
{
    // One past the last loaded byte: 0x80010000 + 0x10000 gives 0x80020000. An entry at end is
    // therefore already outside the image, while end - 4 is its last word.
    const uint32_t end = load + size;
    // The top three address bits select the segment, so 0x80010000 yields 0x80000000 and
    // 0xA0010000 yields 0xA0000000. Rows that move the image OR this back in to stay in the same
    // segment.
    const uint32_t seg = load & 0xE0000000u;
    const std::string range = fmt::format("[0x{:08X}, 0x{:08X})", load, end);
    // Builds a mutation that overwrites one header word. The inner lambda copies off and v,
    // because it runs in check_rows long after this call has returned.
    auto set = [](size_t off, uint32_t v) { return [=](Bytes &b) { put32(b, off, v); }; };
    // Several rows also pin the order of the checks. Moving just the load address to 0x1F000000
    // leaves the entry behind in KSEG0, yet the load address error is expected, not the segment
    // mismatch; an image size of 0 is reported before the file length is compared with the header.
    std::vector<MutationRow> rows = {
        {"unchanged", [](Bytes &) {}, true, k_untouched},
        {"bad magic", [](Bytes &b) { b[7] = 'F'; }, false,
         "Invalid magic identifier. Expected 'PS-X EXE', got 'PS-X EXF'"},
        {"magic cut by NUL", [](Bytes &b) { b[2] = 0; }, false,
         "Invalid magic identifier. Expected 'PS-X EXE', got 'PS'"},
        {"2051-byte buffer", [](Bytes &b) { b.resize(2051); }, false,
         "Buffer too small: 2051 bytes (minimum 2052 bytes)"},
        {"load in expansion area", set(0x18, 0x1F000000), false,
         "Invalid load address 0x1F000000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
         "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
        {"load past the 8 MiB window", set(0x18, seg | 0x800000), false,
         fmt::format("Invalid load address 0x{:08X}. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
                     "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF",
                     seg | 0x800000)},
        {"load in KSEG2", set(0x18, 0xC0010000), false,
         "Invalid load address 0xC0010000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
         "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
        {"image size 0", set(0x1C, 0), false, "Invalid file size: 0 bytes"},
        {"image size above 8 MiB", set(0x1C, 0x800004), false,
         "Suspicious file size: 8388612 bytes (> 8 MiB main-RAM window)"},
        {"region 64 KiB below window end, 128 KiB long",
         [=](Bytes &b) {
             // Load and entry move together to keep the entry inside the image. 0x7F0000 + 0x20000
             // = 0x810000, which is 64 KiB past the window end at 0x800000.
             put32(b, 0x18, seg | 0x7F0000);
             put32(b, 0x10, seg | 0x7F0000);
             set_image_size(b, 0x20000);
         },
         false,
         fmt::format("Load region overflows RAM: 0x{:08X}-0x{:08X} (beyond 0x{:08X})", seg | 0x7F0000,
                     seg | 0x810000, seg | 0x800000)},
        {"region ends exactly at window end",
         [=](Bytes &b) {
             put32(b, 0x18, seg | 0x7F0000);
             put32(b, 0x10, seg | 0x7F0000);
             // Without this, the valid image's BSS at 0x80020000 would lie below the new load
             // address 0x807F0000 and be refused as beginning before the code. An empty BSS is not
             // held to that rule. The region itself, 0x7F0000 + 0x10000, ends exactly at 0x800000
             // and is still allowed.
             put32(b, 0x2C, 0);
             set_image_size(b, 0x10000);
         },
         true, k_untouched},
        {"entry in ROM", set(0x10, 0xBFC00000), false,
         "Invalid entry point 0xBFC00000. Must be in main RAM (KUSEG, KSEG0 or KSEG1)"},
        {"entry in scratchpad", set(0x10, seg | 0x1F800000), false,
         fmt::format("Invalid entry point 0x{:08X}. Must be in main RAM (KUSEG, KSEG0 or KSEG1)",
                     seg | 0x1F800000)},
        {"entry beyond image", set(0x10, end), true,
         fmt::format("Warning: Entry point 0x{:08X} is outside loaded range {}. This may indicate "
                     "overlay-based loading.",
                     end, range)},
        {"entry below image", set(0x10, load - 4), true,
         fmt::format("Warning: Entry point 0x{:08X} is outside loaded range {}. This may indicate "
                     "overlay-based loading.",
                     load - 4, range)},
        {"entry at last word", set(0x10, end - 4), true, k_untouched},
        {"warning then failure keeps one message",
         [=](Bytes &b) {
             // An entry at end alone yields a warning and a successful parse. With the extra byte
             // the parse fails, and the expected text is the size mismatch by itself, with no
             // trace of the warning.
             put32(b, 0x10, end);
             b.push_back(0);
         },
         false,
         fmt::format("File size mismatch: header specifies {} bytes total (2048 + {}), got {}", 2048 + size, size,
                     2048 + size + 1)},
        {"one byte too many", [](Bytes &b) { b.push_back(0); }, false,
         fmt::format("File size mismatch: header specifies {} bytes total (2048 + {}), got {}", 2048 + size, size,
                     2048 + size + 1)},
        {"four bytes short", [](Bytes &b) { b.erase(b.end() - 4, b.end()); }, false,
         fmt::format("File size mismatch: header specifies {} bytes total (2048 + {}), got {}", 2048 + size, size,
                     2048 + size - 4)},
        {"BSS over a zero tail",
         [=](Bytes &b) {
             // The BSS covers the last 0x100 bytes of the image and runs 0xF00 bytes beyond it;
             // for the KSEG0 image that is [0x8001FF00, 0x80020F00). The payload has to be at
             // least 0x100 bytes long for the fill to stay out of the header.
             put32(b, 0x28, end - 0x100);
             put32(b, 0x2C, 0x1000);
             std::fill(b.end() - 0x100, b.end(), 0);
         },
         true, k_untouched},
        {"BSS over a tail with one non-zero byte",
         [=](Bytes &b) {
             put32(b, 0x28, end - 0x100);
             put32(b, 0x2C, 0x1000);
             std::fill(b.end() - 0x100, b.end(), 0);
             // This byte sits at end - 1, the last address shared by image and BSS, so a scan that
             // stops one byte early would let the image through.
             b.back() = 1;
         },
         false,
         fmt::format("BSS section [0x{:08X}, 0x{:08X}) overlaps non-zero code/data {}", end - 0x100,
                     end - 0x100 + 0x1000, range)},
        {"BSS before code", [=](Bytes &b) { put32(b, 0x28, load - 0x1000); put32(b, 0x2C, 0x100); }, false,
         fmt::format("BSS section [0x{:08X}, 0x{:08X}) begins before code {}", load - 0x1000, load - 0x1000 + 0x100,
                     range)},
        {"empty BSS before code", [=](Bytes &b) { put32(b, 0x28, load - 0x1000); put32(b, 0x2C, 0); }, true,
         k_untouched},
        {"BSS named in another segment, past the image", set(0x28, (end & 0x1FFFFFFF) | 0xA0000000), true,
         k_untouched},
    };
    return rows;
}

// Gives each test a folder named after the test and the process id, so test processes running at
// the same time don't touch each other's files.
class PS1ExeFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() /
               (std::string("kv_ps1exe_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                std::to_string(::getpid()));
        // A folder left by an aborted run can have the same name if the process id is reused, so
        // it is emptied before use.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // The stream is closed when the function returns, so the bytes are on file before the caller
    // passes the path on. Writing an existing name replaces its content.
    fs::path write(const std::string &name, const Bytes &b)
    {
        const fs::path p = dir_ / name;
        std::ofstream f(p, std::ios::binary);
        f.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
        return p;
    }
    fs::path dir_;
};

} // namespace

// Copies raw file bytes over the struct, as a reader of the format would, so padding or a
// reordered field shows up as a wrong value. Fields without a distinctive value in the image are
// checked by offset instead.
TEST(PS1Exe, HeaderLayoutMatchesFile)
{
    const Bytes b = valid_image();
    PS1ExeHeader h;
    std::memcpy(&h, b.data(), sizeof h);
    EXPECT_EQ(h.entry_point, 0x80010000u);
    EXPECT_EQ(h.initial_gp, 0x80018000u);
    EXPECT_EQ(h.load_address, 0x80010000u);
    EXPECT_EQ(h.image_size, 0x10000u);
    EXPECT_EQ(h.bss_address, 0x80020000u);
    EXPECT_EQ(h.bss_size, 0x800u);
    EXPECT_EQ(h.stack_base, 0x801FFFF0u);
    EXPECT_EQ(offsetof(PS1ExeHeader, region_text), 0x4Cu);
    EXPECT_EQ(offsetof(PS1ExeHeader, analysis_guard_marker), 0x7E0u);
    EXPECT_EQ(offsetof(PS1ExeHeader, analysis_bound), 0x7E8u);
}

TEST(PS1Exe, MutationTableKseg0)
{
    // The arguments repeat valid_image's load address and payload size and must change along with
    // them.
    check_rows(valid_image(), mutation_table(0x80010000, 0x10000));
}

TEST(PS1Exe, MutationTableOtherSegments)
{
    for (uint32_t seg : {0x00000000u, 0xA0000000u}) {
        Bytes b = valid_image();
        // Entry, load address and BSS have to move together: an entry in another segment than the
        // load address is refused. The gp and stack values stay in KSEG0, and the "unchanged" row
        // shows that the parser accepts this.
        put32(b, 0x10, seg | 0x10000);
        put32(b, 0x18, seg | 0x10000);
        put32(b, 0x28, seg | 0x20000);
        SCOPED_TRACE(fmt::format("segment 0x{:08X}", seg));
        check_rows(b, mutation_table(seg | 0x10000, 0x10000));
    }
    // Mixed segments name both sides.
    Bytes b = valid_image();
    // Both addresses are at offset 0x10000 of main RAM and differ just in their segment, so each
    // passes its own range check and the comparison between them is what fails.
    put32(b, 0x18, 0x00010000);
    std::string error;
    EXPECT_FALSE(PS1ExeParser::parse_buffer(b, error));
    EXPECT_EQ(error, "Entry point 0x80010000 (KSEG0) and load address 0x00010000 (KUSEG) are in different "
                     "segments; an image has one link segment");
    put32(b, 0x10, 0xA0010000);
    put32(b, 0x18, 0x80010000);
    EXPECT_FALSE(PS1ExeParser::parse_buffer(b, error));
    EXPECT_EQ(error, "Entry point 0xA0010000 (KSEG1) and load address 0x80010000 (KSEG0) are in different "
                     "segments; an image has one link segment");
}

TEST(PS1Exe, ValidateChecksPayloadLength)
{
    std::string error;
    auto exe = PS1ExeParser::parse_buffer(valid_image(), error);
    ASSERT_TRUE(exe);
    // Breaks the match between header and payload after a successful parse, a state parse_buffer
    // would have refused, to show that validate checks the length for itself.
    exe->payload.pop_back();
    EXPECT_FALSE(exe->validate(error));
    EXPECT_EQ(error, "Code data size mismatch: header specifies 65536 bytes, got 65535");
    // A hand-built executable with no header fails on its magic first.
    PS1Executable blank;
    EXPECT_FALSE(blank.validate(error));
    EXPECT_EQ(error, "Invalid magic identifier. Expected 'PS-X EXE', got ''");
}

TEST(PS1Exe, AnalysisGuardBytes)
{
    // The wanted value is the bound if it is accepted and 0 otherwise. Acceptance needs the
    // marker, a non-zero multiple of 4 up to 0x1000, and a payload of at least bound + 4 bytes:
    // 0x1000 passes with 0x1004 bytes but not with 0x1003. For 0xFFFFFFFC that sum wraps to 0 in
    // 32 bits, and the bound must still be refused.
    struct Row {
        bool marker;
        uint32_t bound;
        uint32_t payload;
        uint32_t want;
    } rows[] = {
        {true, 0x1000, 0x1004, 0x1000}, {true, 0x1000, 0x1003, 0}, {false, 0x1000, 0x10000, 0},
        {true, 0, 0x10000, 0},          {true, 4, 8, 4},           {true, 0x1004, 0x10000, 0},
        {true, 0x0FFE, 0x10000, 0},     {true, 0xFFFFFFFC, 0x10000, 0},
    };
    for (const auto &r : rows) {
        Bytes b = valid_image();
        if (r.marker)
            std::memcpy(b.data() + 0x7E0, "KRVNGRD1", 8);
        put32(b, 0x7E8, r.bound);
        PS1ExeHeader h;
        std::memcpy(&h, b.data(), sizeof h);
        EXPECT_EQ(decode_analysis_guard_bytes(h, r.payload), r.want)
            << "marker " << r.marker << " bound " << r.bound << " payload " << r.payload;
    }
    // The parser fills the bound in from the header.
    Bytes b = valid_image();
    std::memcpy(b.data() + 0x7E0, "KRVNGRD1", 8);
    put32(b, 0x7E8, 0x800);
    std::string error;
    auto exe = PS1ExeParser::parse_buffer(b, error);
    ASSERT_TRUE(exe) << error;
    EXPECT_EQ(exe->analysis_bound, 0x800u);
}

TEST(PS1Exe, ApplyStaticAnalysisBound)
{
    // A text_size above the image size is accepted just when it equals that size rounded up to 4
    // KiB: 0x12345 gives 0x13000, so 0x12348 and 0x14000 fail. A smaller one must be page-aligned
    // and cuts the image. The entry has to lie in [load, load + text_size), which is why
    // 0x80013000 fails with 0x3000. The RAM limit counts from the load address: 0x10000 + 0x7F0004
    // = 0x800004, past 0x800000.
    struct Row {
        uint32_t load, entry, image_size, payload_size, text_size;
        bool ok;
        std::string message;
        uint32_t new_size;
    } rows[] = {
        {0x80010000, 0x80010000, 0x12345, 0x12345, 0x13000, true, k_untouched, 0x12345},
        {0x80010000, 0x80010000, 0x12345, 0x12345, 0x12000, true, k_untouched, 0x12000},
        {0x80010000, 0x80010000, 0x12000, 0x12000, 0x12000, true, k_untouched, 0x12000},
        {0x80010000, 0x80010000, 0x12345, 0x12345, 0, false, "game.text_size must be nonzero", 0x12345},
        {0x80010000, 0x80010000, 0x12345, 0x12345, 0x1002, false, "game.text_size 0x1002 is not instruction-aligned",
         0x12345},
        {0x80010000, 0x80010000, 0x12345, 0x12345, 0x7F0004, false, "game.text_size 0x7F0004 extends past PS1 RAM",
         0x12345},
        {0x80010000, 0x80013000, 0x12345, 0x12345, 0x3000, false,
         "game.text_size 0x3000 excludes entry_pc 0x80013000", 0x12345},
        {0x80010000, 0x8000FFFC, 0x12345, 0x12345, 0x12000, false,
         "game.text_size 0x12000 excludes entry_pc 0x8000FFFC", 0x12345},
        {0x80010000, 0x80012344, 0x12345, 0x12345, 0x12348, false,
         "game.text_size 0x12348 exceeds PS-X EXE size 0x12345 and is not its canonical page-rounded reservation",
         0x12345},
        {0x80010000, 0x80010000, 0x12345, 0x12345, 0x14000, false,
         "game.text_size 0x14000 exceeds PS-X EXE size 0x12345 and is not its canonical page-rounded reservation",
         0x12345},
        {0x80010000, 0x80010000, 0x12345, 0x12345, 0x11FFC, false,
         "truncated game.text_size 0x11FFC must be 4 KiB page-aligned", 0x12345},
        {0x80010000, 0x80010000, 0x12345, 100, 0x12000, false,
         "cannot apply analysis bound: EXE payload is 100 bytes, header is 74565", 0x12345},
    };
    for (const auto &r : rows) {
        // Filled in by hand, without a magic, so that header and payload sizes can disagree, as in
        // the row with 100 bytes. The rows that succeed show that the function doesn't ask for a
        // valid magic.
        PS1Executable exe;
        exe.header.load_address = r.load;
        exe.header.entry_point = r.entry;
        exe.header.image_size = r.image_size;
        exe.payload.assign(r.payload_size, 0x5A);
        // A non-zero start value makes it visible whether the call resets the bound.
        exe.analysis_bound = 0x100;
        std::string error = k_untouched;
        EXPECT_EQ(apply_static_analysis_bound(exe, r.text_size, error), r.ok) << "text_size " << r.text_size;
        EXPECT_EQ(error, r.message);
        EXPECT_EQ(exe.header.image_size, r.new_size);
        // Just a real cut shortens the payload and clears the old analysis bound. A failure, or a
        // text_size that leaves the size as it was, must keep size, payload and bound unchanged.
        const bool truncated = r.ok && r.new_size != r.image_size;
        EXPECT_EQ(exe.payload.size(), truncated ? r.new_size : r.payload_size);
        EXPECT_EQ(exe.analysis_bound, truncated ? 0u : 0x100u);
    }
}

TEST_F(PS1ExeFiles, ParseFile)
{
    std::string error;
    const Bytes good = valid_image();
    auto exe = PS1ExeParser::parse_file(write("good.exe", good), error);
    ASSERT_TRUE(exe) << error;
    EXPECT_EQ(exe->header.entry_point, 0x80010000u);
    EXPECT_EQ(exe->payload, Bytes(good.begin() + 2048, good.end()));

    const fs::path missing = dir_ / "missing.exe";
    EXPECT_FALSE(PS1ExeParser::parse_file(missing, error));
    EXPECT_EQ(error, "Failed to open file: " + missing.string());

    EXPECT_FALSE(PS1ExeParser::parse_file(write("short.exe", Bytes(good.begin(), good.begin() + 2051)), error));
    EXPECT_EQ(error, "File too small: 2051 bytes (minimum 2052 bytes)");

    // Longer than any valid image: judged from its header and size without
    // reading it whole.
    const fs::path huge = write("huge.exe", good);
    // Extends the file by one byte more than the largest image, without writing the data here. The
    // header still asks for 2048 + 65536 bytes, so the message gives 67584 against the real
    // 8390657.
    fs::resize_file(huge, 2048 + 0x800000 + 1);
    EXPECT_FALSE(PS1ExeParser::parse_file(huge, error));
    EXPECT_EQ(error, "File size mismatch: header specifies 67584 bytes total (2048 + 65536), got 8390657");
    Bytes bad_magic = good;
    bad_magic[0] = 'X';
    const fs::path huge_bad = write("huge_bad.exe", bad_magic);
    // 4 GiB is 0 when cut to 32 bits, so a narrowed file size would be reported as too small. The
    // magic error is expected although the length is wrong as well, which fixes the order of the
    // two checks.
    fs::resize_file(huge_bad, 1ull << 32);
    EXPECT_FALSE(PS1ExeParser::parse_file(huge_bad, error));
    EXPECT_EQ(error, "Invalid magic identifier. Expected 'PS-X EXE', got 'XS-X EXE'");

    // A directory ends in the read error, unlike the FIFO below, which is turned away by file
    // type.
    EXPECT_FALSE(PS1ExeParser::parse_file(dir_, error));
    EXPECT_EQ(error, "Failed to read file");

    // A FIFO is refused up front instead of waiting for a writer.
    const fs::path fifo = dir_ / "fifo.exe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_FALSE(PS1ExeParser::parse_file(fifo, error));
    EXPECT_EQ(error, "Not a regular file: " + fifo.string());
}

// The guest test program built by the cross tool chain: a real PS-X EXE.
TEST_F(PS1ExeFiles, RealGuestProgram)
{
    const fs::path path = fs::path(KV_BINARY_DIR) / "guest" / "hello.exe";
    std::ifstream f(path, std::ios::binary);
    ASSERT_TRUE(f.is_open()) << path;
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const Bytes bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());

    std::string error = k_untouched;
    const auto exe = PS1ExeParser::parse_file(path, error);
    ASSERT_TRUE(exe) << error;
    EXPECT_EQ(error, k_untouched) << "no warning for an entry inside the image";
    const PS1ExeHeader &h = exe->header;
    EXPECT_EQ(h.image_size + 2048u, bytes.size());
    EXPECT_GE(h.entry_point, h.load_address);
    EXPECT_LT(h.entry_point, h.load_address + h.image_size);
    EXPECT_EQ(exe->payload, Bytes(bytes.begin() + 2048, bytes.end()));

    // Runs the whole table on a linked program, with load address and size taken from its own
    // header, so the expected messages follow the program when it is rebuilt.
    check_rows(bytes, mutation_table(h.load_address, h.image_size));
}

// exe_info prints the parsed header, or the parser's message with exit 1.
TEST_F(PS1ExeFiles, ExeInfoTool)
{
    // Returns the tool's exit code, or -1 if it couldn't be started or was ended by a signal. 2>&1
    // merges both output streams into out, so the checks don't depend on which stream a line was
    // printed to.
    auto run = [](const fs::path &file, std::string &out) {
        const std::string cmd =
            (fs::path(KV_BINARY_DIR) / "bin" / "exe_info").string() + " '" + file.string() + "' 2>&1";
        FILE *pipe = ::popen(cmd.c_str(), "r");
        if (!pipe)
            return -1;
        char buf[512];
        out.clear();
        size_t n;
        // Reads to end of file before pclose, so the tool can't block on a full pipe or be cut off
        // while still printing.
        while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
            out.append(buf, n);
        const int status = ::pclose(pipe);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    std::string out;
    Bytes image = valid_image();
    std::memcpy(image.data() + 0x7E0, "KRVNGRD1", 8);
    put32(image, 0x7E8, 0x1000);
    put32(image, 0x10, 0x80020000);  // entry past the image: a warning
    // A warning doesn't count as failure: the tool prints the full header along with it and exits
    // with 0.
    ASSERT_EQ(run(write("w.exe", image), out), 0) << out;
    EXPECT_NE(out.find("entry:          0x80020000\n"), std::string::npos) << out;
    EXPECT_NE(out.find("load address:   0x80010000\n"), std::string::npos) << out;
    EXPECT_NE(out.find("size:           65536 bytes (0x10000)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("region:         \"Test region text\"\n"), std::string::npos) << out;
    EXPECT_NE(out.find("analysis bound: 4096 bytes (0x1000)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("warning:        Warning: Entry point 0x80020000 is outside loaded range"), std::string::npos)
        << out;

    EXPECT_EQ(run(write("short.exe", Bytes(image.begin(), image.begin() + 2051)), out), 1);
    // Compares the whole output, so on failure the message must stand alone, with no header lines
    // before or after it.
    EXPECT_EQ(out, "File too small: 2051 bytes (minimum 2052 bytes)\n");

    EXPECT_EQ(run(fs::path(KV_BINARY_DIR) / "guest" / "hello.exe", out), 0) << out;
    EXPECT_EQ(out.find("warning:"), std::string::npos) << out;
}
