// korvantel: program entry. Start-up proper arrives with the start-up
// subsystem; until then the program reports its version.
#include <cstdio>

int main(int argc, char **argv) {
    (void)argc;
    (void)argv;
    std::printf("korvantel: korvantel-v4 (start-up not built yet)\n");
    return 0;
}
