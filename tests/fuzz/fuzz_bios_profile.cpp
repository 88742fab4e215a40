// BIOS profiles: the reader gives a record or throws its message; it never
// crashes, hangs or exhausts the stack.
#include <exception>

#include "config/bios_profile.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto path = fuzz::put("bios.toml", data, size);
    try {
        KorvantelV4::load_bios_config(path);
    } catch (const std::exception &) {
    }
    return 0;
}
