// Shared set-up for the bus tests: a 512 KiB ROM file with a known pattern,
// memory initialised from it, and the clock and devices reset.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "runtime/psx_cpu_state.h"

// Writes a ROM whose word k is 0xB0000000 | k and returns its path.
std::string bus_test_rom_path();
// memory_init with the pattern ROM (RAM 8 MiB when asked), clock reset,
// counters and cache isolation state cleared.
void bus_reset(bool ram_8mb = false);

class BusTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    CPUState ctx{};
};
