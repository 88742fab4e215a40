// PS-X EXE files: the parser from a buffer and from a file agree, and an
// accepted executable survives validation and the analysis bound.
#include <string>
#include <vector>

#include "config/ps1_exe.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::vector<uint8_t> bytes(data, data + size);
    std::string e1, e2;
    auto a = Korvantel::PS1ExeParser::parse_buffer(bytes, e1);
    auto b = Korvantel::PS1ExeParser::parse_file(fuzz::put("boot.exe", data, size), e2);
    fuzz::require(a.has_value() == b.has_value(), "buffer and file parses agree");
    if (!a)
        return 0;
    fuzz::require(a->payload == b->payload, "buffer and file payloads agree");
    std::string err;
    a->validate(err);
    Korvantel::decode_analysis_guard_bytes(a->header, uint32_t(a->payload.size()));
    const uint32_t text_size = size >= 4 ? uint32_t(data[size - 1]) << 12 | data[size - 2] : 0x1000;
    Korvantel::apply_static_analysis_bound(*a, text_size, err);
    return 0;
}
