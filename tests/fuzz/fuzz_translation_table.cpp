// Translation tables: one table file in the translations folder, loaded for
// two languages. A table the parser cannot take is skipped; nothing crashes,
// hangs or exhausts the stack, and the debug reply is produced.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "widescreen/text_xlate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool made = [] {
        std::filesystem::create_directories(fuzz::scratch() / "x" / "translations");
        unsetenv("PSX_LANG");
        unsetenv("PSX_XLATE_CAPTURE");
        return true;
    }();
    (void)made;
    fuzz::put("x/translations/table.toml", data, size);
    // The loader's summary line goes to stderr; keep the fuzzer's log short.
    FILE *saved = stderr;
    static FILE *null_out = std::fopen("/dev/null", "w");
    stderr = null_out ? null_out : saved;
    text_xlate_init((fuzz::scratch() / "x").c_str(), "en");
    text_xlate_set_language("fr");
    stderr = saved;
    static std::vector<char> reply(1 << 16);
    text_xlate_debug_json("xlate_stats", reply.data(), int(reply.size()));
    return 0;
}
