// settings.toml: the reader never throws; a file it cannot use gives the
// defaults with toml_error set.
#include "config/user_settings.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto path = fuzz::put("settings.toml", data, size);
    const KorvantelV4::UserSettings u = KorvantelV4::load_user_settings(path);
    if (u.toml_error) {
        KorvantelV4::UserSettings plain = u;
        plain.toml_error = false;
        plain.toml_error_line = plain.toml_error_column = 0;
        plain.toml_error_text.clear();
        fuzz::require(plain == KorvantelV4::UserSettings{}, "nothing of a broken settings file is used");
    }
    return 0;
}
