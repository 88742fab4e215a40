// Runs one launcher callback from its own program folder (a test places it
// in a folder of its own): "prepare SOURCE" converts a dump with
// tools/prepare_disc.py found above the folder.
#include <cstdio>
#include <cstring>

#include "host/launcher_callbacks.h"

int main(int argc, char **argv)
{
    g_lnch_argv0 = argc > 0 ? argv[0] : "";
    if (argc >= 3 && std::strcmp(argv[1], "prepare") == 0) {
        char out[512] = "x", err[160] = "x";
        const int rc = ae_prepare_disc(argv[2], out, sizeof out, err, sizeof err);
        std::printf("rc=%d\nout=%s\nerr=%s\n", rc, out, err);
        return 0;
    }
    return 2;
}
