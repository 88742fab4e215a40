/* jump_bad: prints a line, then calls through a pointer that holds text
 * ("to i"), as a program whose data overran a function pointer does. */
void bios_putchar(int c);

int main(void)
{
    static const char msg[] = "jump_bad: calling 0x69206F74\n";
    for (const char *p = msg; *p; ++p)
        bios_putchar(*p);
    void (*volatile target)(void) = (void (*)(void))0x69206F74u;
    target();
    return 0;
}
