// Shared set-up of the interpreter tests: the real memory bus over a ROM
// file, a CPU state wired to it, no BIOS backend, fatal stops thrown.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/psx_cpu_state.h"
#include "tests/support/read_file.h"

namespace interp_test {

// A 512 KiB ROM whose word k is 0xB0000000 | k.
std::string rom_path();

class Interp : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Copies bytes to RAM (host side, no store observer) and marks the
    // pages as code written at run time.
    void load(uint32_t addr, const std::vector<uint8_t> &bytes, bool mark_dirty = true);
    void poke(uint32_t addr, uint32_t word);
    uint32_t peek(uint32_t addr);
    // Runs the dispatcher from addr until the guest flow ends (pc 0).
    void run(uint32_t addr);
    CPUState ctx{};
};

}  // namespace interp_test
