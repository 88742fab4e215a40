// ISO 9660 records as the disc image reader returns them. The file-system
// operations themselves are members of PS1::ISOReader (iso9660.cpp): one
// primary volume descriptor at sector 16, the root directory and the
// directories directly below it.
#pragma once

#include <cstdint>
#include <string>

namespace PS1 {

struct ISOFileEntry {
    std::string name;  // identifier without its ";version"; "." and ".." for self/parent
    uint32_t lba = 0;
    uint32_t size = 0;
    bool is_directory = false;
};

}  // namespace PS1
