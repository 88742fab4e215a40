// Shared set-up of the precise-geometry tests: memory with a blank ROM, a
// CPU state wired to it, PGXP on with default switches.
#pragma once

#include <cstdint>

#include <gtest/gtest.h>

#include "machine/pgxp.h"
#include "runtime/psx_cpu_state.h"

// Restores every PGXP switch to its load-time value (the RAM shadow stays).
void pgxp_reset_switches();

class PgxpTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    CPUState ctx{};
};

// Instruction encoders.
constexpr uint32_t mips_i(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm)
{
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFFu);
}
constexpr uint32_t mips_r(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t fn)
{
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | fn;
}

// A shadow with the given precise halves (16.16), current generation.
PGXPValue pgxp_shadow(uint32_t raw, int32_t x, int32_t y, uint16_t flags, uint16_t z = 0);
