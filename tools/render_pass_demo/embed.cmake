# Writes the bytes of IN as a C++ array named NAME into OUT.
file(READ ${IN} _hex HEX)
string(REGEX REPLACE "(..)" "0x\\1," _bytes "${_hex}")
file(WRITE ${OUT} "// Generated from ${IN}.\n#pragma once\n#include <cstdint>\ninline constexpr uint8_t ${NAME}[] = {${_bytes}};\n")
