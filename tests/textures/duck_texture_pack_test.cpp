// Opening name-keyed packs: the directory layout, a real replacement tree
// (nesting, links, one texture in several files, the sort order), the
// notes, config.yaml settings and aliases, and broken settings files.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "duck_fixture.h"

using duck_test::name_of;
using duck_test::p4_key;
using duck_test::split_notes;

namespace {

DuckTexturePackInfo info_of(DuckTexturePack* p) {
    DuckTexturePackInfo i;
    duck_texture_pack_get_info(p, &i);
    return i;
}

std::vector<std::string> notes_of(DuckTexturePack* p) { return split_notes(info_of(p).diagnostic); }

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

TEST_F(DuckPackDir, LayoutOfRootsAndRefusals) {
    EXPECT_EQ(refusal(nullptr), "texture pack root is unset");
    EXPECT_EQ(refusal(""), "texture pack root is unset");
    char err[8] = "x";
    EXPECT_EQ(duck_texture_pack_create(dir.string().c_str(), nullptr, err, sizeof err), 0);
    EXPECT_STREQ(err, "texture");  // cut to the buffer
    text(dir / "plain", "x");
    EXPECT_EQ(refusal((dir / "plain").string().c_str()), "texture pack root is not a directory");

    // Missing root: opens empty and quiet.
    DuckTexturePack* missing = open(dir / "nowhere");
    ASSERT_NE(missing, nullptr);
    DuckTexturePackInfo i = info_of(missing);
    EXPECT_EQ(i.replacement_count, 0u);
    EXPECT_STREQ(i.diagnostic, "");
    EXPECT_EQ(std::string(i.root), (dir / "nowhere").string());
    EXPECT_EQ(missing->replacements_dir, dir / "nowhere" / "replacements");
    EXPECT_EQ(missing->dumps_dir, dir / "nowhere" / "dumps");

    // A final component "replacements" in any case names the replacement
    // folder; a trailing separator leaves an empty final component.
    fs::create_directories(dir / "pack" / "RePlacements");
    DuckTexturePack* a = open(dir / "pack" / "RePlacements");
    EXPECT_EQ(std::string(info_of(a).root), (dir / "pack").string());
    EXPECT_EQ(a->replacements_dir, dir / "pack" / "RePlacements");
    DuckTexturePack* b = open((dir / "pack" / "RePlacements").string() + "/");
    EXPECT_EQ(std::string(info_of(b).root), (dir / "pack" / "RePlacements").string() + "/");
    // Relative paths are made absolute and normal.
    const fs::path cwd = fs::current_path();
    fs::current_path(dir);
    DuckTexturePack* rel = open("pack/./x/../RePlacements");
    fs::current_path(cwd);
    EXPECT_EQ(std::string(info_of(rel).root), (dir / "pack").string());
}

TEST_F(DuckPackDir, RealTree) {
    const fs::path rep = dir / "replacements";
    const std::string x = name_of(p4_key(0xA1));
    // The same texture three times: the entry keeps the file first in
    // UTF-16 order (U+1F600 is a surrogate pair, below U+FF5E in UTF-16
    // but above it in UTF-8), the other two only mark it ambiguous.
    png(rep / "\xEF\xBD\x9E" / (x + ".png"), 0x10);   // U+FF5E
    png(rep / "\xF0\x9F\x98\x80" / (x + ".png"), 0x20);  // U+1F600
    png(rep / "\xEF\xBD\x9F" / (x + ".png"), 0x30);  // U+FF5F
    const std::string webp_name = name_of(p4_key(0xB2));
    png(rep / "a" / (webp_name + ".png"));
    fs::create_directories(rep / "b");
    ASSERT_EQ(std::system(("cwebp -quiet -lossless '" + (rep / "a" / (webp_name + ".png")).string() + "' -o '" +
                           (rep / "b" / (webp_name + ".webp")).string() + "'")
                              .c_str()),
              0);

    // Seventeen nested folders: the file inside the sixteenth loads with a
    // note, the seventeenth folder is noted and not entered.
    fs::path deep = rep;
    for (int level = 1; level <= 17; ++level) {
        deep /= "L" + std::to_string(level);
        if (level == 16) png(deep / (name_of(p4_key(0xC16)) + ".png"));
        if (level == 17) png(deep / (name_of(p4_key(0xC17)) + ".png"));
    }
    // Links: a file link is followed, a folder link (here a loop) is not
    // entered, a dangling link is no file.
    fs::create_symlink(rep / "a" / (webp_name + ".png"), rep / (name_of(p4_key(0xD1)) + ".png"));
    fs::create_directory_symlink(rep, rep / "loop");
    fs::create_symlink(dir / "gone.png", rep / (name_of(p4_key(0xD2)) + ".png"));
    // Skipped quietly, noted, refused.
    text(rep / "readme.txt", "x");
    png(rep / "other.png");
    text(rep / name_of(p4_key(0xE1)), "no extension");
    text(rep / (name_of(p4_key(0xE2)) + ".bmp"), "bmp");
    png(rep / "texupload-P4-bad.png");
    png(rep / "vram-write-0000000000000001-16x16-0-0-16x16.png");

    DuckTexturePack* p = open(dir);
    ASSERT_NE(p, nullptr);
    const DuckTexturePackInfo i = info_of(p);
    EXPECT_EQ(i.replacement_count, 4u);  // A1, B2, C16, D1
    EXPECT_EQ(i.ambiguous_count, 2u);    // A1 (three files), B2 (png and webp)
    EXPECT_EQ(notes_of(p), sorted({"invalid or unsupported replacement filename",
                                   "invalid or unsupported replacement filename",
                                   "replacement nesting exceeds 16 levels", "replacement nesting exceeds 16 levels",
                                   "unsupported replacement image format", "unsupported replacement image format"}));
    EXPECT_EQ(i.ignored_count, 6u);
    ASSERT_EQ(p->stems.count(x), 1u);
    const DuckTextureEntry& a1 = p->entries[p->stems.at(x)];
    EXPECT_EQ(a1.ambiguous, 1);
    EXPECT_EQ(fs::path(a1.path).parent_path().filename().string(), "\xF0\x9F\x98\x80");
    const DuckTextureEntry& b2 = p->entries[p->stems.at(webp_name)];
    EXPECT_EQ(b2.ambiguous, 1);
    EXPECT_EQ(fs::path(b2.path).extension().string(), ".png");  // a/ before b/
    EXPECT_TRUE(p->stems.count(name_of(p4_key(0xC16))));
    EXPECT_FALSE(p->stems.count(name_of(p4_key(0xC17))));
    EXPECT_TRUE(p->stems.count(name_of(p4_key(0xD1))));
    // Indexes: texupload entries by hash and format, in the order added.
    ASSERT_EQ(p->upload_index[0].count(0xA1), 1u);
    EXPECT_EQ(p->upload_index[0].at(0xA1).size(), 1u);
    EXPECT_TRUE(p->upload_index[1].empty());
}

TEST_F(DuckPackDir, NotesAreCappedAndCounted) {
    for (int k = 0; k < 100; ++k) png(dir / "replacements" / ("texupload-bad-" + std::to_string(k) + ".png"));
    DuckTexturePack* p = open(dir);
    const DuckTexturePackInfo i = info_of(p);
    EXPECT_EQ(i.ignored_count, 100u);
    const std::string notes = i.diagnostic;
    // Appended while shorter than 2048: the last one crosses the mark.
    EXPECT_GE(notes.size(), 2048u);
    EXPECT_LT(notes.size(), 2048u + 45u);
    EXPECT_EQ(notes.size() % 45, 43u);  // whole notes only
    // A dump error joins the diagnostic after the notes, also without notes.
    p->dump_error = "boom";
    EXPECT_EQ(std::string(info_of(p).diagnostic), notes + "; boom");
    DuckTexturePack* quiet = open(dir / "other");
    quiet->dump_error = "boom";
    EXPECT_STREQ(info_of(quiet).diagnostic, "; boom");
}

TEST_F(DuckPackDir, ConfigValuesAndAliases) {
    const fs::path rep = dir / "replacements";
    png(rep / "sub" / "target.png");
    text(rep / "sub" / "target.txt", "x");
    const std::string real = name_of(p4_key(0x77));
    png(rep / (real + ".png"));
    const auto alias = [](int k) { return name_of(p4_key(0xA000 + k)); };
    std::string yaml;
    yaml += "# settings\n\n";
    yaml += "DumpTexturePages: Yes\n";
    yaml += "DumpC16Textures: 'true' # c\n";
    yaml += "ReducePaletteRange: false # no reduction\r\n";
    yaml += "\"DumpFullTexturePages\": \"on\"\n";
    yaml += "MaxHashCacheVRAMUsageMB: 100\n";
    yaml += "MaxHashCacheEntries: 5000\n";
    yaml += "MaxReplacementCacheVRAMUsage: -1\n";
    yaml += "DumpTextureWidthThreshold: 70000\n";
    yaml += "DumpTextureHeightThreshold: 0\n";
    yaml += "ConvertCopiesToWrites: 2\n";
    yaml += "MaxVRAMWriteSplits: 2\n";
    yaml += "MaxVRAMWriteSplits: x\n";
    yaml += "  MaxVRAMWriteCoalesceWidth: 3\n";
    yaml += "Unknown: 1\n";
    yaml += "no colon here\n";
    yaml += std::string(5000, 'k') + ": 1\n";
    yaml += "Aliases: ignored\n";
    yaml += "  " + alias(1) + ": sub/target.png\n";
    yaml += "  " + alias(2) + ".png: |\n      sub/target.png\n";
    yaml += "\t" + alias(3) + ": >-\n    sub/target.png\n";
    yaml += "  " + alias(4) + ": |-\n   sub/target.png\n";  // indented by three: refused, and consumed
    yaml += "  " + alias(5) + ": ../escape.png\n";
    yaml += "  " + alias(6) + ": /etc/target.png\n";
    yaml += "  " + alias(7) + ": sub/../../x.png\n";
    yaml += "  " + alias(8) + ": sub/target.txt\n";
    yaml += "  " + alias(9) + ": missing.png\n";
    yaml += "  " + alias(10) + ": \"\"\n";
    yaml += "  " + alias(14) + ": sub/.png\n";  // a final component with no extension
    yaml += "  not-a-texture: sub/target.png\n";
    yaml += "  " + real + ": sub/target.png\n";  // the file wins, quietly
    yaml += "  # a comment does not end the block\n";
    yaml += "  " + alias(11) + ": 'sub/target.png'\n";
    yaml += "ReplacementScaleLinearFilter: TRUE\n";
    yaml += "  " + alias(12) + ": sub/target.png\n";
    yaml += "Aliases:\n";
    yaml += "  " + alias(13) + ": >";  // the last line needs no line feed
    text(dir / "config.yaml", yaml);

    DuckTexturePack* p = open(dir);
    ASSERT_NE(p, nullptr);
    DuckTexturePackConfig c;
    duck_texture_pack_get_config(p, &c);
    EXPECT_TRUE(c.dump_texture_pages);
    EXPECT_FALSE(c.dump_c16_textures);
    EXPECT_FALSE(c.reduce_palette_range);
    EXPECT_TRUE(c.dump_full_texture_pages);
    EXPECT_TRUE(c.replacement_scale_linear_filter);
    EXPECT_EQ(duck_texture_pack_linear_filter(p), 1);
    EXPECT_FALSE(c.convert_copies_to_writes);
    EXPECT_EQ(c.max_vram_write_splits, 2);
    EXPECT_EQ(c.max_vram_write_coalesce_width, 0);
    EXPECT_EQ(c.dump_texture_width_threshold, 16);
    EXPECT_EQ(c.dump_texture_height_threshold, 0);
    EXPECT_EQ(c.dump_vram_write_width_threshold, 128);
    EXPECT_TRUE(c.dump_vram_write_force_alpha_channel);
    EXPECT_EQ(p->snapshot_budget, 64u * 1048576);
    EXPECT_EQ(p->hash_cache_limit, 4096u);
    EXPECT_EQ(p->worker.decode_budget, 64u * 1048576);

    EXPECT_EQ(notes_of(p), sorted({
                               "invalid config.yaml boolean: DumpC16Textures",
                               "invalid config.yaml cache limit: MaxReplacementCacheVRAMUsage",
                               "invalid config.yaml integer: DumpTextureWidthThreshold",
                               "invalid config.yaml boolean: ConvertCopiesToWrites",
                               "invalid config.yaml integer: MaxVRAMWriteSplits",
                               "unsupported nested config.yaml option: MaxVRAMWriteCoalesceWidth",
                               "unsupported config.yaml option: Unknown",
                               "unsupported config.yaml syntax",
                               "oversized config.yaml line",
                               "unsupported alias block",
                               "unsupported alias block",
                               "unsupported alias path",
                               "unsupported alias path",
                               "unsupported alias path",
                               "unsupported alias path",
                               "unsupported alias path",
                               "alias target missing",
                               "unsupported alias path",
                               "invalid alias key",
                               "unsupported nested config.yaml option: " + alias(12),
                           }));
    // Entries: the file, then aliases 1, 2, 3 and 11 to the one target.
    EXPECT_EQ(info_of(p).replacement_count, 5u);
    EXPECT_EQ(info_of(p).ambiguous_count, 0u);
    for (int k : {1, 2, 3, 11}) {
        ASSERT_EQ(p->stems.count(alias(k)), 1u) << k;
        EXPECT_EQ(p->entries[p->stems.at(alias(k))].path, (rep / "sub" / "target.png").string());
    }
    EXPECT_EQ(p->entries[p->stems.at(real)].path, (rep / (real + ".png")).string());
    // The last line: a block marker with no next line.
    EXPECT_FALSE(p->stems.count(alias(13)));
}

TEST_F(DuckPackDir, BrokenConfigFiles) {
    // Over 1 MiB: every default stays, no alias is read.
    png(dir / "replacements" / "t.png");
    std::string big = "DumpTexturePages: true\nAliases:\n  " + name_of(p4_key(1)) + ": t.png\n";
    big += std::string(1048577 - big.size(), '#');
    text(dir / "config.yaml", big);
    DuckTexturePack* p = open(dir);
    DuckTexturePackConfig c;
    duck_texture_pack_get_config(p, &c);
    EXPECT_FALSE(c.dump_texture_pages);
    EXPECT_EQ(info_of(p).replacement_count, 0u);
    EXPECT_EQ(notes_of(p), std::vector<std::string>{"config.yaml exceeds 1 MiB"});
    // Exactly 1 MiB is read.
    big.resize(1048576);
    text(dir / "config.yaml", big);
    p = open(dir);
    duck_texture_pack_get_config(p, &c);
    EXPECT_TRUE(c.dump_texture_pages);
    EXPECT_EQ(info_of(p).replacement_count, 1u);

    // A folder, a FIFO or a device under the name is not read, and the note
    // says what is there instead of a size it does not have.
    fs::create_directories(dir / "d" / "config.yaml");
    EXPECT_EQ(notes_of(open(dir / "d")),
              std::vector<std::string>{"config.yaml is a folder, not a regular file"});
    fs::create_directories(dir / "e");
    fs::create_symlink("/dev/zero", dir / "e" / "config.yaml");
    EXPECT_EQ(notes_of(open(dir / "e")),
              std::vector<std::string>{"config.yaml is a device, not a regular file"});
    fs::create_directories(dir / "f");
    ASSERT_EQ(mkfifo((dir / "f" / "config.yaml").c_str(), 0600), 0);
    EXPECT_EQ(notes_of(open(dir / "f")), std::vector<std::string>{"config.yaml is a FIFO, not a regular file"});

    // Binary noise: notes, never a crash, and the defaults stand.
    std::mt19937 gen(7);
    for (int round = 0; round < 20; ++round) {
        std::string noise(4096 + round * 997, '\0');
        for (char& ch : noise) ch = (char)(gen() % 7 == 0 ? (gen() % 3 == 0 ? ':' : '\n') : gen());
        if (round % 2) noise = "Aliases:\n" + noise;
        const fs::path root = dir / ("n" + std::to_string(round));
        text(root / "config.yaml", noise);
        DuckTexturePack* q = open(root);
        ASSERT_NE(q, nullptr);
        EXPECT_GT(info_of(q).ignored_count, 0u);
        DuckTexturePackConfig d;
        duck_texture_pack_get_config(q, &d);
        EXPECT_EQ(d.dump_texture_width_threshold, 16);
    }
    DuckTexturePackConfig none;
    std::memset(&none, 0xFF, sizeof none);
    duck_texture_pack_get_config(nullptr, &none);
    EXPECT_EQ(none.dump_texture_width_threshold, 0);
    duck_texture_pack_get_config(p, nullptr);
}
