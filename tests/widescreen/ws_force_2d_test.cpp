// PSX_WS_FORCE_2D = "1" keeps every frame widened without tags, GTE activity
// or full_2d; a gameplay gate still decides first. The variable is read once
// per process, so it is set before the first frame test of this program.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ws_test_util.h"

namespace {

const int kForced = [] { return setenv("PSX_WS_FORCE_2D", "1", 1); }();

TEST(WsForce2d, ForcedWideningYieldsOnlyToTheGameplayGate)
{
    ASSERT_EQ(kForced, 0);
    ws_test::reset_layer();
    gpu_reset_state(0);
    gpu_write_gp1(0x08000001u);
    gpu_write_gp1(0x03000000u);
    gpu_ws_configure(16, 9, 0, 0, 1);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    EXPECT_EQ(psx_ws_x_margin(), 53);
    // A gate that reads a non-matching word gives 4:3 (guest RAM reads 0).
    const uint32_t value = 7;
    gpu_ws_set_gameplay_state_gate(0x80100000u, &value, 1);
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    EXPECT_EQ(psx_ws_x_margin(), 0);
    ws_test::reset_layer();
}

}  // namespace
