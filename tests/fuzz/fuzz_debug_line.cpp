// One debug-server request line against a booted machine, through the
// handler table as the poll runs it (no socket): every line gets a reply
// or none, never a crash. Runs in the scratch folder, where commands that
// write files put them.
#include <string>
#include <unistd.h>

#include "diag/debug_commands.h"
#include "diag/debug_server.h"
#include "diag/debug_stores.h"
#include "fuzz_support.h"
#include "tests/support/machine_boot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static CPUState cpu;
    static const bool ready = [] {
        machine_boot(cpu);
        debug_stores_init();
        debug_server_set_cpu(&cpu);
        return chdir(fuzz::scratch().c_str()) == 0;
    }();
    fuzz::require(ready, "the scratch folder is the working folder");
    // A request is one line of text: cut at the first line end or NUL.
    std::string line(reinterpret_cast<const char *>(data), size);
    line = line.substr(0, line.find_first_of(std::string("\n\0", 2)));
    size_t n = 0;
    debug_server_run_line(line.c_str(), &n);
    return 0;
}
