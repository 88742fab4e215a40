/* reenter: enters its own entry point a second time.
 *
 * First pass: prints the four words at RAM 0..15 (cleared when the game
 * started), stores a mark into them, keeps the loader's return address,
 * stack and gp and the pass in words outside the program (the start code
 * clears .bss on every entry), and ends its line through the BIOS putchar
 * call with _start as the return address: the BIOS returns into the entry
 * point. Second pass: prints the words again and returns to the loader,
 * which ends the run. Lines:
 *   "reenter: pass 1 low 00000000 00000000 00000000 00000000"
 *   "reenter: pass 2 low ...", then "reenter: done". */

#include <stdint.h>

void bios_putchar(int c);
void reenter_via_putchar(void (*entry)(void), int c);
void reenter_exit(uint32_t ra, uint32_t sp, uint32_t gp);
void _start(void);
extern char __psx_stack_top[];

#define KEEP ((volatile uint32_t *)0x80180000)
#define PASS_MAGIC 0x52454E54u /* 'RENT' */
#define LOW ((volatile uint32_t *)0x80000000)

static void put_str(const char *s)
{
    while (*s)
        bios_putchar(*s++);
}

static void put_hex(uint32_t v)
{
    static const char hex[] = "0123456789ABCDEF";
    for (int i = 7; i >= 0; --i)
        bios_putchar(hex[(v >> (i * 4)) & 15]);
}

static void report(int pass)
{
    put_str("reenter: pass ");
    bios_putchar('0' + pass);
    put_str(" low");
    for (int i = 0; i < 4; ++i) {
        bios_putchar(' ');
        put_hex(LOW[i]);
    }
}

int main(void)
{
    if (KEEP[0] != PASS_MAGIC) {
        report(1);
        for (int i = 1; i < 4; ++i)
            LOW[i] = 0xA5A50000u | (uint32_t)i;
        /* The start code's frame, 32 bytes below the stack top, holds the
         * loader's ra, sp and gp 16, 20 and 24 bytes in. */
        const volatile uint32_t *frame = (const volatile uint32_t *)((uintptr_t)__psx_stack_top - 32);
        KEEP[1] = frame[4];
        KEEP[2] = frame[5];
        KEEP[3] = frame[6];
        KEEP[0] = PASS_MAGIC;
        reenter_via_putchar(_start, '\n');
    }
    report(2);
    bios_putchar('\n');
    KEEP[0] = 0;
    put_str("reenter: done\n");
    reenter_exit(KEEP[1], KEEP[2], KEEP[3]);
    return 0;
}
