/* A program whose main returns 42 to the kernel that started it. */
#include "sdk.h"

int main(void)
{
    bios_printf("kret: returning 42\n");
    return 42;
}
