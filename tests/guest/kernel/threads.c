/* Two guest threads that hand over to each other through ChangeThread
 * without end: the main thread opens a second one, says it is ready and
 * then switches to it over and over; the second thread counts its turns
 * and switches back. */
#include "calls.h"

extern char _gp[];

static volatile uint32_t s_turns;
static uint32_t s_stack[256];

static void second(void)
{
    for (;;) {
        ++s_turns;
        change_thread(0xFF000000u);
    }
}

int main(void)
{
    const uint32_t th = open_thread((uint32_t)second, (uint32_t)&s_stack[252], (uint32_t)_gp);
    bios_printf("kthreads: ready %08x\n", th);
    for (;;)
        change_thread(th);
}
