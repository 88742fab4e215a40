// Answers one file-location call for this program's own folder:
//   probe find NAME            resolve_existing_runtime_path(NAME)
//   probe read SIDECAR         read_cached_path(SIDECAR)
//   probe write SIDECAR PATH   write_cached_path(SIDECAR, PATH)
//   probe dir                  exe_dir_from_argv
// The answer goes to stdout, one line.
#include <cstdio>
#include <cstring>

#include "host/runtime_files.h"

int main(int argc, char **argv)
{
    if (argc >= 3 && !std::strcmp(argv[1], "find"))
        std::printf("%s\n", resolve_existing_runtime_path(argv[2], argv[0]).c_str());
    else if (argc >= 3 && !std::strcmp(argv[1], "read"))
        std::printf("%s\n", read_cached_path(argv[0], argv[2]).c_str());
    else if (argc >= 4 && !std::strcmp(argv[1], "write"))
        write_cached_path(argv[0], argv[2], argv[3]);
    else if (argc >= 2 && !std::strcmp(argv[1], "dir"))
        std::printf("%s\n", exe_dir_from_argv(argv[0]).c_str());
    else
        return 2;
    return 0;
}
