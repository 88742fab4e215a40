/* rows: runs rows_run (66,000 one-instruction functions, each a dispatch-table row)
 * and prints the count. */
void bios_putchar(int c);
unsigned rows_run(void);

static void put(const char *s)
{
    for (; *s; ++s)
        bios_putchar(*s);
}

int main(void)
{
    const unsigned n = rows_run();
    put("rows: ");
    for (int k = 28; k >= 0; k -= 4)
        bios_putchar("0123456789ABCDEF"[(n >> k) & 15]);
    put(" steps\n");
    return 0;
}
