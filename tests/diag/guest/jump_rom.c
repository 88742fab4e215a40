/* jump_rom: prints a line, then calls a ROM address that has no code, so
 * the runtime meets an unknown dispatch target. */
void bios_putchar(int c);

int main(void)
{
    static const char msg[] = "jump_rom: calling 0xBFC0F000\n";
    for (const char *p = msg; *p; ++p)
        bios_putchar(*p);
    ((void (*)(void))0xBFC0F000u)();
    return 0;
}
