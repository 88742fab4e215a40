/*
 * Checks how the environment readers turn a variable's text into flags and numbers, and that a
 * result is read once and then kept in the caller's slot. The tests share one variable name, which
 * put() sets or removes, and unset it when they finish so that no value reaches the next test.
 * Expected values sit in tables, where a null value stands for an unset variable.
 */
#include "platform/env.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

constexpr const char *kVar = "KV_PLATFORM_TEST_SWITCH";

void put(const char *value) {
    if (value)
        setenv(kVar, value, 1);
    else
        unsetenv(kVar);
}

struct FlagRow {
    const char *value;  // null: unset
    int flag;           // env_flag
    int flag_dflt_on;   // env_flag_default(…, 1)
    int flag_dflt_off;  // env_flag_default(…, 0)
    int flag_one;       // env_flag_one
};

TEST(Env, FlagFormsTable) {
    // The first character decides these rows: "01" and "0x1" are off, while " 1" and even "off"
    // are on. Unset and empty both fall back to the default.
    const FlagRow rows[] = {
        {nullptr, 0, 1, 0, 0}, {"", 0, 1, 0, 0},   {"0", 0, 0, 0, 0},     {"1", 1, 1, 1, 1},
        {"01", 0, 0, 0, 0},    {"10", 1, 1, 1, 1}, {"yes", 1, 1, 1, 0},   {"2", 1, 1, 1, 0},
        {" 1", 1, 1, 1, 0},    {"off", 1, 1, 1, 0}, {"0x1", 0, 0, 0, 0},
    };
    for (const FlagRow &r : rows) {
        SCOPED_TRACE(r.value ? r.value : "(unset)");
        put(r.value);
        // Fresh slots for each row: a slot that already holds 0 or 1 would give back the previous
        // row's answer.
        int c1 = -1, c2 = -1, c3 = -1, c4 = -1;
        EXPECT_EQ(env_flag(kVar, &c1), r.flag);
        EXPECT_EQ(env_flag_default(kVar, 1, &c2), r.flag_dflt_on);
        EXPECT_EQ(env_flag_default(kVar, 0, &c3), r.flag_dflt_off);
        EXPECT_EQ(env_flag_one(kVar, &c4), r.flag_one);
        EXPECT_EQ(c1, r.flag);
        EXPECT_EQ(c4, r.flag_one);
    }
    unsetenv(kVar);
}

TEST(Env, NumberFormsTable) {
    struct Row {
        const char *value;
        long count;       // env_count(…, 1024)
        uint32_t number;  // env_value(…, 4096)
    };
    // The two columns part ways on base and range: "010" is 10 as a decimal count but 8 as an
    // octal number, and -7 wraps to 2^32 - 7 = 0xFFFFFFF9. Counts clamp to the int32 limits.
    const Row rows[] = {
        {nullptr, 1024, 4096},
        {"", 1024, 4096},
        {"100", 100, 100},
        {"  42xyz", 42, 42},
        {"-7", -7, 0xFFFFFFF9u},
        {"+5", 5, 5},
        {"abc", 0, 0},
        {"0x10", 0, 16},
        {"0X1f", 0, 31},
        {"010", 10, 8},
        {"08", 8, 0},  // octal stops at the 8
        {"4294967295", INT32_MAX, 0xFFFFFFFFu},
        {"99999999999999999999999", INT32_MAX, 0xFFFFFFFFu},
        {"-99999999999999999999999", INT32_MIN, 0xFFFFFFFFu},
        {"0x1FFFFFFFF", 0, 0xFFFFFFFFu},
        {"- 5", 0, 0},
        {"--5", 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.value ? r.value : "(unset)");
        put(r.value);
        EnvNumberCache a, b;
        EXPECT_EQ(env_count(kVar, 1024, &a), r.count);
        EXPECT_EQ(env_value(kVar, 4096, &b), r.number);
    }
    unsetenv(kVar);
}

TEST(Env, ReadOnceThenCached) {
    put("1");
    static int s_flag = -1;
    static EnvNumberCache s_count;
    static EnvNumberCache s_value;
    EXPECT_EQ(env_flag(kVar, &s_flag), 1);
    EXPECT_EQ(env_count(kVar, 9, &s_count), 1);
    EXPECT_EQ(env_value(kVar, 9, &s_value), 1u);
    // Changing or removing the variable afterwards changes nothing.
    put("0");
    EXPECT_EQ(env_flag(kVar, &s_flag), 1);
    unsetenv(kVar);
    // A fresh read would now give the default 9, so 1 can only come from the slot.
    EXPECT_EQ(env_count(kVar, 9, &s_count), 1);
    EXPECT_EQ(env_value(kVar, 9, &s_value), 1u);
    // A slot holding -1 is not yet read; a count of -1 is still cached.
    put("-1");
    EnvNumberCache neg;
    EXPECT_EQ(env_count(kVar, 0, &neg), -1);
    put("5");
    EXPECT_EQ(env_count(kVar, 0, &neg), -1);
    unsetenv(kVar);
}

}  // namespace
