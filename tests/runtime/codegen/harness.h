// Runs a guest PS-X EXE from its physical entry through the dispatcher,
// once with its translated code installed and once interpreted, on the
// real memory bus. The run ends when the guest returns to address 0.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runtime/psx_cpu_state.h"
#include "runtime/psx_dispatch.h"

namespace cgtest {

struct Exe {
    uint32_t pc0 = 0;
    uint32_t t_addr = 0;
    std::vector<uint8_t> text;
};

// Reads a PS-X EXE from the build directory; fails the test when missing.
Exe load_exe(const std::string &path);

struct RunResult {
    CPUState ctx{};
    std::vector<uint8_t> ram;  // the first 2 MiB after the run
    uint64_t cycles = 0;
    std::string fatal;         // non-empty when the run stopped fatally
    std::string tty;           // characters printed through the BIOS vectors
};

// tables: the generated game tables, or null to interpret everything (the
// text window is still declared so the interpreter takes the program).
// max_ram_compare: bytes of RAM copied into the result.
// setup runs with everything installed, right before the program starts;
// with run_program false the program itself is not run.
RunResult run_exe(const Exe &exe, const PsxGameTables *tables, const std::function<void(CPUState &)> &setup = {},
                  bool run_program = true);

// The generated tables of each translated test program.
const PsxGameTables *tables_shape();
const PsxGameTables *tables_suite();
const PsxGameTables *tables_dslot();
const PsxGameTables *tables_smc();
const PsxGameTables *tables_alias();
const PsxGameTables *tables_hello();
const PsxGameTables *tables_slice();
const PsxGameTables *tables_hotloop();
const PsxGameTables *tables_cu2();

std::string read_file(const std::string &path);

// Address of a symbol in a linker map below the guest build folder, or 0.
uint32_t symbol_addr(const char *map, const char *sym);

}  // namespace cgtest
