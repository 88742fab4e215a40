/* sregs: prints the callee-saved registers s0..s7 as its loader handed them
 * over (handover_entry keeps them before the start code runs), one line,
 * then returns. */
void bios_putchar(int c);

unsigned handover_sregs[8] = {1, 1, 1, 1, 1, 1, 1, 1};

static void put(const char *s)
{
    for (; *s; ++s)
        bios_putchar(*s);
}

static void put_hex(unsigned v)
{
    for (int k = 28; k >= 0; k -= 4)
        bios_putchar("0123456789ABCDEF"[(v >> k) & 15]);
}

int main(void)
{
    put("sregs:");
    for (int k = 0; k < 8; ++k) {
        put(" s");
        bios_putchar('0' + k);
        bios_putchar('=');
        put_hex(handover_sregs[k]);
    }
    put("\n");
    return 0;
}
