// BIOS backend registry: seeding, the eight slots, lookup and activation.
#include "runtime/psx_bios_backend.h"
#include "runtime/psx_dispatch.h"
#include "fixture.h"

namespace {

int g_calls = 0;
void count_dispatch(CPUState *, uint32_t) { ++g_calls; }

// Each case starts from the registry as at load and leaves it so.
class Registry : public ::testing::Test {
protected:
    void SetUp() override
    {
        psx_bios_registry_reset_for_tests();
        g_calls = 0;
    }
    void TearDown() override { psx_bios_registry_reset_for_tests(); }
};

TEST_F(Registry, SlotsLookupAndActivation)
{
    // No backend active: both entry points leave the state untouched.
    CPUState ctx{};
    ASSERT_EQ(psx_bios_active, nullptr);
    {
        ctx.pc = 0x1234;
        const CPUState before = ctx;
        psx_dispatch(&ctx, 0xBFC00000);
        psx_dispatch_call(&ctx, 0xBFC00000, 0x80010000);
        EXPECT_EQ(std::memcmp(&ctx, &before, sizeof ctx), 0);
    }

    // The generated built-in list is empty in this build.
    EXPECT_EQ(psx_bios_registry_seeded_count(), psx_bios_builtin_registry_count);
    const uint32_t base = psx_bios_registry_seeded_count();
    EXPECT_EQ(psx_bios_find(nullptr), nullptr);
    EXPECT_EQ(psx_bios_find("OPENBIOS"), base ? psx_bios_registry[0] : nullptr);

    static const PsxBiosImage builtin_img = {0x500, 0x4BA0, 0x1E4D4, 0x30000, 0, 0x80000, 1, "d", "OPENBIOS", 1};
    static const PsxBiosImage retail_img = {0x500, 0x4BA0, 0x1E4D4, 0, 0, 0x80000, 2, "d", "SCPH1001", 0};
    static const PsxKernelBody bodies[2] = {{0x540, 0x540, 0x600}, {0x600, 0x600, 0x700}};
    static const PsxKernelPatchRange ranges[1] = {{0x1000, 0x1010}};
    static const PsxBiosBackend builtin = {&builtin_img, count_dispatch, nullptr, bodies, 2, ranges, 1};
    static const PsxBiosBackend no_image = {nullptr, count_dispatch, nullptr, nullptr, 0, nullptr, 0};
    static PsxBiosBackend retail[8];

    EXPECT_EQ(psx_bios_register(nullptr), 0);
    EXPECT_EQ(psx_bios_register(&no_image), 0);
    EXPECT_EQ(psx_bios_register(&builtin), 1);
    EXPECT_EQ(psx_bios_register(&builtin), 1);  // already there: no new slot
    EXPECT_EQ(psx_bios_registry_seeded_count(), base + 1);
    EXPECT_EQ(psx_bios_find("OPENBIOS"), base ? psx_bios_registry[0] : &builtin);
    EXPECT_EQ(psx_bios_find("openbios"), nullptr);  // byte-exact
    EXPECT_EQ(psx_bios_find("SCPH1001"), nullptr);
    EXPECT_EQ(psx_bios_bundled(), base ? psx_bios_registry[0] : &builtin);
    EXPECT_EQ(psx_bios_has_selectable(), 0);

    uint32_t accepted = 0;
    for (PsxBiosBackend &r : retail) {
        r = {&retail_img, count_dispatch, nullptr, nullptr, 0, nullptr, 0};
        accepted += (uint32_t)psx_bios_register(&r);
    }
    EXPECT_EQ(accepted, 8 - (base + 1));  // the ninth distinct backend is refused
    EXPECT_EQ(psx_bios_registry_seeded_count(), 8u);
    EXPECT_EQ(psx_bios_has_selectable(), 1);
    EXPECT_EQ(psx_bios_find("SCPH1001"), &retail[0]);

    // Activation copies the image and the kernel tables and turns HLE off.
    g_psx_bios_hle_hook = [](CPUState *, uint32_t) { return 0; };
    const PsxBiosBackend *was_active = psx_bios_active;
    EXPECT_EQ(psx_bios_activate(nullptr), 0);
    EXPECT_EQ(psx_bios_activate(&no_image), 0);
    EXPECT_EQ(psx_bios_active, was_active);
    EXPECT_EQ(psx_bios_activate(&builtin), 1);
    EXPECT_EQ(psx_bios_active, &builtin);
    EXPECT_EQ(std::memcmp(&psx_bios_image, &builtin_img, sizeof builtin_img), 0);
    EXPECT_EQ(psx_bios_kernel_bodies, bodies);
    EXPECT_EQ(psx_bios_kernel_body_count, 2u);
    EXPECT_EQ(psx_bios_kernel_patch_ranges, ranges);
    EXPECT_EQ(psx_bios_kernel_patch_range_count, 1u);
    EXPECT_EQ(g_psx_bios_hle_hook, nullptr);

    // Dispatch forwards to the active backend; a null call entry does nothing.
    psx_dispatch(&ctx, 0xBFC00000);
    psx_dispatch_call(&ctx, 0xBFC00000, 0x80010000);
    EXPECT_EQ(g_calls, 1);
}

}  // namespace
