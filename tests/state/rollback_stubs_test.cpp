// The rollback engine and tick scheduler without an engine.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/psx_cpu_state.h"
#include "state/rollback.h"

// Calls the rollback and scheduler functions directly and pins the neutral value each gives while
// no session runs.
TEST(RollbackStubs, AnswerThatNoSessionExists)
{
    // The OR is zero only if all five flags are zero, so a failure does not tell which one was
    // set.
    EXPECT_EQ(psx_netplay_rb_active() | psx_netplay_rb_is_resimulating() | psx_netplay_rb_tip_holding() |
                  psx_netplay_rb_fmv_media_active() | psx_netplay_rb_media_kf_busy(),
              0);
    EXPECT_EQ(psx_netplay_rb_sticky_bb_pc(), 0u);
    uint32_t pc = 0x1234;
    EXPECT_EQ(psx_netplay_rb_recover_null_pc(nullptr, &pc), 0);
    EXPECT_EQ(pc, 0x1234u);
    EXPECT_EQ(np_sched_real_delay_enabled(), 1);
    EXPECT_EQ(np_sched_wire_for_sim(77), 77u);
    EXPECT_STREQ(np_sched_admit_stall_tag(), "");

    const char *tag = nullptr;
    EXPECT_EQ(np_sched_on_remote_miss(1, 2, 3, 4, 5, &tag), 1);
    EXPECT_STREQ(tag, "stub");
    EXPECT_EQ(np_sched_on_remote_miss(1, 2, 3, 4, 5, nullptr), 1);

    CPUState src{}, dst{};
    src.gpr[4] = 9;
    src.pc = 0x80010000u;
    // The 0xAB fill makes a stray write visible: a null source must leave dst as it was.
    std::memset(&dst, 0xAB, sizeof dst);
    const CPUState untouched = dst;
    psx_netplay_rb_cpu_for_present_digest(&dst, nullptr);
    EXPECT_EQ(std::memcmp(&dst, &untouched, sizeof dst), 0);
    psx_netplay_rb_cpu_for_present_digest(&dst, &src);
    EXPECT_EQ(dst.gpr[4], 9u);
    // src.pc is 0x80010000 and dst.pc held the fill pattern, so zero here means the pc is cleared
    // and not copied.
    EXPECT_EQ(dst.pc, 0u);
}
