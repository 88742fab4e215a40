// Opening upload-hash packs: layouts, Hashes.ini, duplicate keys, identity
// and the refusals with their messages.
#include <cstdlib>
#include <sys/stat.h>

#include "pack_fixture.h"

namespace {

// Sets the root variable for one scope, or unsets it when value is null, and puts the former state
// back at the end.
struct EnvGuard {
    explicit EnvGuard(const char* value) {
        // The old value is copied before setenv or unsetenv runs, because those calls may
        // invalidate the pointer that getenv returned.
        if (const char* old = std::getenv("KORVANTEL_HD_TEXTURE_ROOT")) saved = old, had = true;
        if (value)
            setenv("KORVANTEL_HD_TEXTURE_ROOT", value, 1);
        else
            unsetenv("KORVANTEL_HD_TEXTURE_ROOT");
    }
    ~EnvGuard() {
        if (had)
            setenv("KORVANTEL_HD_TEXTURE_ROOT", saved.c_str(), 1);
        else
            unsetenv("KORVANTEL_HD_TEXTURE_ROOT");
    }
    std::string saved;
    // Tells a variable that was set to an empty string from one that was absent, so the destructor
    // restores the right one.
    bool had = false;
};

}  // namespace

using HdTexturePackIndex = PackDir;

TEST_F(HdTexturePackIndex, LayoutAReadsNamesLabelsAndDuplicates) {
    const fs::path root = dir / "pack";
    png(root / "1A2B3C4D-00000000.png");
    png(root / "1a2b3c4d-0.PNG");
    png(root / "1A2B3C4D-0.png");  // a third file of the same key
    png(root / "ABCDEF01-00000000.png");
    png(root / "5-6.Png");
    png(root / "7-8.png");
    // Each name breaks the form of two hex numbers joined by a hyphen and ended by .png: a dot, a
    // second hyphen, nine digits, a missing half, a 0x prefix, a space or a wrong ending.
    for (const char* junk : {"a.b-1.png", "1-2-3.png", "123456789-0.png", "-5.png", "5-.png", "0x5-6.png", "5 -6.png",
                             "5-6.png.txt", "5-6"})
        png(root / junk);
    png(root / "sub" / "9-9.png");         // sub-folders are not searched
    // Both halves are valid hex (0xA and 0xB), so nothing but the file type keeps this one out of
    // png_count.
    fs::create_directories(root / "a-b.png");  // a directory with a numeric name
    // BOM on the first line (skipped), CRLF, comments, a section, padded '=',
    // a label with '=' inside, a key-only line, a later line replacing an
    // earlier label, and a label without a PNG.
    text(root / "Hashes.ini",
         "\xEF\xBB\xBF" "5-6=bom line\r\n"
         "# comment = x\r\n"
         "[section]\r\n"
         "  ABCDEF01-00000000   =   Sky = blue   \r\n"
         "1a2b3c4d-0=\r\n"
         "7-8 = first\r\n"
         "7-8 = second\r\n"
         "no equals here\r\n"
         "0x7-8 = bad key\r\n"
         "DEAD-BEEF = orphan\n");
    HdTexturePack* pack = open(root);
    ASSERT_NE(pack, nullptr);
    HdTexturePackInfo info;
    hd_texture_pack_get_info(pack, &info);
    EXPECT_EQ(std::string(info.root), fs::absolute(root).lexically_normal().string());
    EXPECT_EQ(std::string(info.replacement_dir), info.root);
    // Files are counted here, keys in the next two fields: three files share 1A2B3C4D-0 and make
    // one ambiguous key, and the other three files are one replacement each.
    EXPECT_EQ(info.png_count, 6u);
    EXPECT_EQ(info.replacements, 3u);
    EXPECT_EQ(info.ambiguous, 1u);
    // The BOM spoils the 5-6 key, the empty label of 1a2b3c4d-0 adds no entry and the two 7-8
    // lines share one. The orphan counts although no PNG carries its key.
    EXPECT_EQ(info.hashes_ini_entries, 3u);  // Sky, 7-8, DEAD-BEEF

    HdTextureEntryInfo e;
    // An ambiguous key answers 2 and gives no path, so a caller cannot pick one of the files by
    // accident.
    EXPECT_EQ(hd_texture_pack_lookup(pack, 0x1A2B3C4D, 0, &e), 2);
    EXPECT_EQ(e.path, nullptr);
    // This asks about the upload hash alone, and an ambiguous key still answers yes.
    EXPECT_EQ(hd_texture_pack_has_texture(pack, 0x1A2B3C4D), 1);
    ASSERT_EQ(hd_texture_pack_lookup(pack, 0xABCDEF01, 0, &e), 1);
    EXPECT_EQ(std::string(e.label), "Sky = blue");
    EXPECT_EQ(std::string(e.path), (fs::path(info.root) / "ABCDEF01-00000000.png").string());
    ASSERT_EQ(hd_texture_pack_lookup(pack, 5, 6, &e), 1);
    EXPECT_EQ(std::string(e.label), "");
    EXPECT_EQ(std::string(e.path), (fs::path(info.root) / "5-6.Png").string());
    ASSERT_EQ(hd_texture_pack_lookup(pack, 7, 8, &e), 1);
    EXPECT_EQ(std::string(e.label), "second");
    EXPECT_EQ(hd_texture_pack_lookup(pack, 9, 9, &e), 0);
    EXPECT_EQ(hd_texture_pack_lookup(pack, 0xDEAD, 0xBEEF, &e), 0);
    EXPECT_EQ(hd_texture_pack_has_texture(pack, 9), 0);
    EXPECT_EQ(hd_texture_pack_lookup(nullptr, 5, 6, &e), -1);
    EXPECT_EQ(hd_texture_pack_has_texture(nullptr, 5), 0);
    EXPECT_EQ(hd_texture_pack_identity(nullptr), 0u);
    // info still holds the values of the real pack, so the null root below shows that the call
    // clears it.
    hd_texture_pack_get_info(nullptr, &info);
    EXPECT_EQ(info.root, nullptr);
    EXPECT_EQ(info.png_count, 0u);
}

// A Hashes.ini that is a FIFO or a device (it would block or never end the
// load) or larger than any pack's reads as one that cannot be opened: the
// pack loads without labels. The parent's file is read whatever its kind.
TEST_F(HdTexturePackIndex, HashesIniThatIsNoTextFileGivesNoLabels) {
    // In these four cases Hashes.ini lies beside the pack folder, so it is found through the
    // parent lookup.
    png(dir / "f" / "pack" / "10-20.png");
    // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the test
    // here.
    ASSERT_EQ(mkfifo((dir / "f" / "Hashes.ini").c_str(), 0600), 0);
    png(dir / "z" / "pack" / "10-20.png");
    fs::create_symlink("/dev/zero", dir / "z" / "Hashes.ini");
    png(dir / "h" / "pack" / "10-20.png");
    // The first line adds 11 bytes to 16 MiB, which puts the file over the limit although its
    // label comes first.
    text(dir / "h" / "Hashes.ini", "10-20=huge\n" + std::string(16u << 20, '\n'));
    png(dir / "k" / "pack" / "10-20.png");
    // The first line is 19 bytes long, so the file is exactly 16 MiB and must still be read.
    text(dir / "k" / "Hashes.ini", "10-20=at the limit\n" + std::string((16u << 20) - 19, '\n'));
    for (const char* name : {"f", "z", "h", "k"}) {
        HdTexturePack* pack = open(dir / name / "pack");
        ASSERT_NE(pack, nullptr) << name;
        HdTextureEntryInfo e;
        // File names are hex without a prefix: 10-20 is the key (0x10, 0x20).
        ASSERT_EQ(hd_texture_pack_lookup(pack, 0x10, 0x20, &e), 1) << name;
        EXPECT_EQ(std::string(e.label), std::string(name) == "k" ? "at the limit" : "") << name;
    }
}

TEST_F(HdTexturePackIndex, LayoutAWithParentHashesIniAndLayoutB) {
    png(dir / "a" / "pack" / "10-20.png");
    text(dir / "a" / "Hashes.ini", "10-20=from parent\n");
    HdTexturePack* a = open(dir / "a" / "pack");
    HdTextureEntryInfo e;
    ASSERT_EQ(hd_texture_pack_lookup(a, 0x10, 0x20, &e), 1);
    EXPECT_EQ(std::string(e.label), "from parent");

    // Layout A wins over a replacement directory beside the PNG.
    png(dir / "mixed" / "1-1.png");
    png(dir / "mixed" / "x-texture-replacements" / "2-2.png");
    text(dir / "mixed" / "Hashes.ini", "");
    HdTexturePack* m = open(dir / "mixed");
    // The numeric PNG in the root decides the layout, so the folder beside it is not indexed and
    // 2-2 stays unknown.
    EXPECT_EQ(hd_texture_pack_lookup(m, 1, 1, &e), 1);
    EXPECT_EQ(hd_texture_pack_lookup(m, 2, 2, &e), 0);

    // Layout B: a Hashes.ini and one (case-insensitive) replacement folder;
    // a regular file with such a name does not count.
    const fs::path b = dir / "b";
    png(b / "Foo-Texture-Replacements" / "30-0.png");
    png(b / "Foo-Texture-Replacements" / "deep" / "31-0.png");
    text(b / "Hashes.ini", "30-0 = thirty\n");
    text(b / "x-texture-replacements", "not a folder");
    HdTexturePack* pb = open(b);
    ASSERT_NE(pb, nullptr);
    HdTexturePackInfo info;
    hd_texture_pack_get_info(pb, &info);
    // The folder is matched without regard to case, but the reported path keeps the spelling found
    // on disk.
    EXPECT_EQ(std::string(info.replacement_dir), (fs::absolute(b) / "Foo-Texture-Replacements").string());
    // The file in deep is not counted: the replacement folder is read one level down, as the root
    // is in the other layout.
    EXPECT_EQ(info.png_count, 1u);
    ASSERT_EQ(hd_texture_pack_lookup(pb, 0x30, 0, &e), 1);
    EXPECT_EQ(std::string(e.label), "thirty");
    EXPECT_EQ(hd_texture_pack_lookup(pb, 0x31, 0, &e), 0);
}

// The name 1-2 is the key (1, 2). Its second half goes into the hash first, as the bytes of the
// 64-bit number 0x0000000100000002 lie in little-endian order.
TEST_F(HdTexturePackIndex, IdentityOfAOneFilePack) {
    png(dir / "1-2.png");
    HdTexturePack* p = open(dir);
    // FNV-1a 32 over the key bytes 02 00 00 00 01 00 00 00 (checked in Python).
    EXPECT_EQ(hd_texture_pack_identity(p), 0x0677F096u);
    png(dir / "3-4.png");
    HdTexturePack* q = open(dir);
    EXPECT_NE(hd_texture_pack_identity(q), 0x0677F096u);
    // Zero is the answer for a null pack, so a real pack must give something else.
    EXPECT_NE(hd_texture_pack_identity(q), 0u);
}

TEST_F(HdTexturePackIndex, RefusalsWithTheirMessages) {
    // The cases with an empty or null root fall back on the variable, so a value from the shell
    // running the tests would change their result.
    EnvGuard env(nullptr);
    char err[256] = "x";
    EXPECT_EQ(hd_texture_pack_create("a", nullptr, err, sizeof err), 0);
    EXPECT_STREQ(err, "out_pack is null");

    png(dir / "file-root" / "1-1.png");
    fs::create_directories(dir / "empty");
    // The two names differ in case and prefix, yet both match the suffix, which makes two
    // candidates.
    png(dir / "two" / "a-texture-replacements" / "1-1.png");
    png(dir / "two" / "B-TEXTURE-REPLACEMENTS" / "1-1.png");
    text(dir / "two" / "Hashes.ini", "");
    text(dir / "none" / "Hashes.ini", "");
    // This folder has a numeric PNG but lacks the suffix, so it does not count as a replacement
    // directory.
    png(dir / "none" / "textures" / "1-1.png");
    text(dir / "nopng" / "Hashes.ini", "");
    // An empty prefix is enough for a match: this root gets past the directory check and fails on
    // its missing PNGs.
    text(dir / "nopng" / "-texture-replacements" / "readme.txt", "x");
    // A replacement folder without a Hashes.ini beside it is not accepted as a layout.
    png(dir / "nohashes" / "z-texture-replacements" / "1-1.png");
    struct Case {
        std::string root;
        const char* message;
    };
    const Case cases[] = {
        {"", "HD asset root is unset (KORVANTEL_HD_TEXTURE_ROOT)"},
        {(dir / "file-root" / "1-1.png").string(), "HD asset root is not a directory"},
        {(dir / "missing").string(), "HD asset root is not a directory"},
        {(dir / "empty").string(), "no numeric PNGs or Hashes.ini + replacement directory found"},
        {(dir / "nohashes").string(), "no numeric PNGs or Hashes.ini + replacement directory found"},
        {(dir / "two").string(), "pack root must contain exactly one *-texture-replacements directory"},
        {(dir / "none").string(), "pack root must contain exactly one *-texture-replacements directory"},
        {(dir / "nopng").string(), "replacement directory has no numeric PNGs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root);
        EXPECT_EQ(refusal(c.root.c_str()), c.message);
    }
    // A null root behaves as an empty one; the message is cut to the buffer.
    HdTexturePack* pack = nullptr;
    // Eight bytes hold seven characters and the terminator, hence "HD asse".
    char small[8];
    EXPECT_EQ(hd_texture_pack_create(nullptr, &pack, small, sizeof small), 0);
    EXPECT_STREQ(small, "HD asse");
    // The message is optional: a null buffer of size 0 still gives a plain refusal.
    EXPECT_EQ(hd_texture_pack_create(nullptr, &pack, nullptr, 0), 0);
}

TEST_F(HdTexturePackIndex, RootArgumentAndTheEnvironment) {
    png(dir / "env" / "1-1.png");
    png(dir / "arg" / "2-2.png");
    {
        // The variable names another valid pack, so finding key 2 below proves that the argument
        // wins.
        EnvGuard env((dir / "env").string().c_str());
        HdTexturePack* p = open(dir / "arg");
        EXPECT_EQ(hd_texture_pack_has_texture(p, 2), 1);
        HdTexturePack* q = nullptr;
        ASSERT_EQ(hd_texture_pack_create("", &q, nullptr, 0), 1);
        // This pack comes from a direct create call instead of the open helper, so the test adds
        // it to the list itself.
        opened.push_back(q);
        EXPECT_EQ(hd_texture_pack_has_texture(q, 1), 1);
    }
    // The variable is read again at every creation.
    EnvGuard env2((dir / "arg").string().c_str());
    // The inner guard has ended by now, and env2 points at the other folder. Key 2 exists only
    // there, so a root remembered from the earlier call would fail the check.
    HdTexturePack* r = nullptr;
    ASSERT_EQ(hd_texture_pack_create(nullptr, &r, nullptr, 0), 1);
    opened.push_back(r);
    EXPECT_EQ(hd_texture_pack_has_texture(r, 2), 1);
    hd_texture_pack_destroy(nullptr);
}
