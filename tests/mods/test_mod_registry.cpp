// The plug-in, resolver and preparer registries and the plug-in audit.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mod_test_util.h"
#include "mods/mod_registry.h"

using namespace KorvantelV4;
namespace fs = std::filesystem;

namespace {

// One total shows which function ran and how often, because first adds 1 and second adds 100. A
// value of 101 means each ran once.
int g_calls = 0;
void first() { g_calls += 1; }
void second() { g_calls += 100; }
// hook and filter exist only to be non-null function pointers. The tests store them and look at
// the recorded addresses, and never call them.
void hook(CPUState *, uint32_t) {}
int filter(CPUState *, uint32_t) { return 1; }

// The registries outlive a single test, so they are emptied on both sides: before, so that an id
// taken elsewhere cannot refuse a registration here, and after, so that nothing registered here
// reaches the next test.
struct Clean : ::testing::Test {
    void SetUp() override
    {
        mod_clear_plugins_for_tests();
        mod_clear_builtin_resolvers_for_tests();
        mod_clear_media_preparers_for_tests();
        g_calls = 0;
    }
    void TearDown() override
    {
        mod_clear_plugins_for_tests();
        mod_clear_builtin_resolvers_for_tests();
        mod_clear_media_preparers_for_tests();
    }
};

} // namespace

TEST_F(Clean, RegistrationTable)
{
    // Plain functions: one per slot and id.
    EXPECT_TRUE(mod_register_activation_plugin("p.one", first));
    // A taken id is refused and the first function keeps the slot. The invoke below proves it: the
    // total becomes 1, where a replaced slot would give 100.
    EXPECT_FALSE(mod_register_activation_plugin("p.one", second));
    mod_invoke_activation_plugin("p.one");
    EXPECT_EQ(g_calls, 1);
    mod_invoke_activation_plugin("p.none");  // unknown: nothing
    mod_invoke_vblank_plugin("p.one");       // empty slot: nothing
    EXPECT_EQ(g_calls, 1);
    // The C entry points answer 1 or 0. A null id, a null function and an id with a capital letter
    // are all refused.
    EXPECT_EQ(psx_mod_register_activation_plugin(nullptr, first), 0);
    EXPECT_EQ(psx_mod_register_activation_plugin("p.two", nullptr), 0);
    EXPECT_EQ(psx_mod_register_activation_plugin("P.two", first), 0);
    // The refused activation call above leaves nothing behind under "p.two", and its vblank slot
    // is free. Invoking it adds 100 to the earlier 1.
    EXPECT_EQ(psx_mod_register_vblank_plugin("p.two", second), 1);
    mod_invoke_vblank_plugin("p.two");
    EXPECT_EQ(g_calls, 101);
    EXPECT_EQ(psx_mod_register_savestate_plugin("p.save", first), 1);
    // Even the very same function is refused a second time.
    EXPECT_EQ(psx_mod_register_savestate_plugin("p.save", first), 0);

    struct Case {
        const char *what;
        bool got, want;
    };
    // The initialisers run from top to bottom, so a row sees what the rows above it registered and
    // the order matters. Row two fails only because row one holds the word: 0x80010000 and
    // 0xA0010000 both reduce to 0x00010000 once the segment bits are dropped.
    const Case cases[] = {
        {"instruction at 0x80010000", mod_register_instruction_plugin("p.i", 0x80010000u, 1, hook), true},
        {"same word through KSEG1", mod_register_instruction_plugin("p.i", 0xA0010000u, 1, hook), false},
        {"same word, other id", mod_register_instruction_plugin("p.j", 0xA0010000u, 1, hook), true},
        {"instruction at 8 MiB", mod_register_instruction_plugin("p.i", 0x00800000u, 1, hook), false},
        {"instruction not aligned", mod_register_instruction_plugin("p.i", 0x80010002u, 1, hook), false},
        {"instruction in KSEG2", mod_register_instruction_plugin("p.i", 0xC0000000u, 1, hook), false},
        {"instruction without hook", mod_register_instruction_plugin("p.i", 0x80010004u, 1, nullptr), false},
        {"guest function at 0x8F000000", mod_register_guest_function_plugin("p.g", 0x8F000000u, hook), true},
        {"same guest function, other id", mod_register_guest_function_plugin("p.h", 0x0F000000u, hook), false},
        {"guest function at 0x10000000", mod_register_guest_function_plugin("p.g", 0x10000000u, hook), false},
        {"guest function below the range", mod_register_guest_function_plugin("p.g", 0x0EFFFFFCu, hook), false},
        {"guest function not aligned", mod_register_guest_function_plugin("p.g", 0x0F000002u, hook), false},
        {"entry hook at 0", mod_register_function_entry_plugin("p.e", 0, hook), false},
        {"entry hook", mod_register_function_entry_plugin("p.e", 0x80020000u, hook), true},
        {"filter at the hook's address", mod_register_function_filter_plugin("p.e", 0x00020000u, filter), false},
        {"filter elsewhere", mod_register_function_filter_plugin("p.e", 0x80020010u, filter), true},
        {"filter under another id", mod_register_function_filter_plugin("p.f", 0x80020000u, filter), true},
        {"entry hook with a bad id", mod_register_function_entry_plugin("P", 0x80020000u, hook), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
    // Of the rows for "p.i" only the first was accepted, and its address is stored without the
    // segment bits. Guest functions are stored the same way, 0x8F000000 becoming 0x0F000000.
    EXPECT_EQ(mod_instruction_hooks("p.i").size(), 1u);
    EXPECT_EQ(mod_instruction_hooks("p.i")[0].address, 0x00010000u);
    EXPECT_EQ(mod_guest_functions("p.g")[0].address, 0x0F000000u);
    // Entry hooks and filters share one list per id, which is why a filter at the hook's address
    // was refused. Addresses are compared without segment bits there, although the original value
    // is stored.
    ASSERT_EQ(mod_function_entry_hooks("p.e").size(), 2u);
    EXPECT_EQ(mod_function_entry_hooks("p.e")[0].address, 0x80020000u);  // kept as given
    EXPECT_TRUE(mod_function_entry_hooks("none").empty());

    // Only a save-state function or only instruction hooks: registered,
    // but not listed.
    EXPECT_TRUE(mod_plugin_registered("p.save"));
    EXPECT_TRUE(mod_plugin_registered("p.j"));
    EXPECT_FALSE(mod_plugin_registered("p.none"));
    // The list comes back sorted. "p.two" is in it for its vblank function alone, while "p.i" and
    // "p.j", with nothing but instruction hooks, are left out.
    EXPECT_EQ(mod_registered_plugin_ids(), (std::vector<std::string>{"p.e", "p.f", "p.g", "p.one", "p.two"}));

    // Resolvers and preparers.
    const ModBuiltinResolver r = [](const ModPackage &, const ModSelection &, const ModBuiltinResolverContext &,
                                    std::vector<ModResolutionWrite> &, std::vector<std::string> &) { return true; };
    EXPECT_TRUE(mod_register_builtin_resolver("r.a", r));
    EXPECT_FALSE(mod_register_builtin_resolver("r.a", r));
    EXPECT_FALSE(mod_register_builtin_resolver("r.b", nullptr));
    EXPECT_NE(find_builtin_resolver("r.a"), nullptr);
    EXPECT_EQ(find_builtin_resolver("r.b"), nullptr);
    const ModPrepareFn prep = [](const ModPrepareContext &, std::map<std::string, fs::path> &, std::string &) {
        return true;
    };
    EXPECT_TRUE(mod_register_media_preparer("m.a", prep, nullptr));
    // The first function is required and the second, the alternate, is optional.
    EXPECT_FALSE(mod_register_media_preparer("m.b", nullptr, prep));
    EXPECT_FALSE(mod_register_media_preparer("m.a", prep, prep));
    ASSERT_NE(find_media_preparer("m.a"), nullptr);
    // The refused second registration of "m.a" carried an alternate, and the stored entry must not
    // have picked it up.
    EXPECT_FALSE(find_media_preparer("m.a")->alternate);
}

TEST_F(Clean, AuditOverFolders)
{
    modtest::TempDir dir;
    // The manifest declares one id that is registered below, "p.one", and one that is not,
    // "p.dev".
    const std::string m = "format_version = 5\nid = \"mod.a\"\nversion = \"1.0.0\"\nname = \"A\"\n"
                          "[[target]]\ngame_id = \"G\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n"
                          "[[plugin]]\nfeature = \"f\"\nid = \"p.one\"\n[[plugin]]\nfeature = \"f\"\nid = \"p.dev\"\n";
    modtest::write_text(dir / "mods" / "a" / "1.0.0" / "manifest.toml", m);
    // This one cannot be parsed, so it yields an error and is not counted among the manifests.
    modtest::write_text(dir / "mods" / "b" / "manifest.toml", "broken = ");
    modtest::write_text(dir / "mods" / "c" / "MANIFEST.toml", "ignored");
    fs::create_directories(dir / "mods" / "d" / "manifest.toml");  // a folder of that name
    fs::create_directories(dir / "empty");
    fs::create_directory_symlink(dir / "mods", dir / "linked");
    fs::create_directory_symlink(dir / "mods", dir / "mods" / "loop");  // never followed

    ASSERT_TRUE(mod_register_activation_plugin("p.one", first));
    ASSERT_TRUE(mod_register_activation_plugin("p.two", first));
    ASSERT_TRUE(mod_register_savestate_plugin("p.three", first));

    ModPluginAudit a = mod_audit_registered_plugins({(dir / "missing").string()});
    ASSERT_EQ(a.errors.size(), 1u);
    EXPECT_EQ(a.errors[0], (dir / "missing").string() + ": not a directory");
    a = mod_audit_registered_plugins({(dir / "linked").string()});  // the folder itself may be a link
    EXPECT_EQ(a.manifests, 1u);
    // Declared ids come from the manifests alone, so "p.dev" appears although no code registered
    // it.
    EXPECT_EQ(a.declared, (std::vector<std::string>{"p.dev", "p.one"}));
    ASSERT_EQ(a.errors.size(), 1u);
    const std::string broken = (dir / "linked" / "b" / "manifest.toml").string();
    // The path stands twice at the start of the message. Only that prefix is compared, which
    // leaves the parser's wording after it free to change.
    EXPECT_EQ(a.errors[0].rfind(broken + ": " + broken + ": ", 0), 0u) << a.errors[0];
    EXPECT_EQ(a.undeclared, (std::vector<std::string>{"p.two"}));  // p.three has only a save-state function
    a = mod_audit_registered_plugins({(dir / "empty").string()});
    EXPECT_EQ(a.manifests, 0u);
    EXPECT_TRUE(a.errors.empty());
    // With no manifest found, each id that the registry lists counts as undeclared.
    EXPECT_EQ(a.undeclared, (std::vector<std::string>{"p.one", "p.two"}));
}
