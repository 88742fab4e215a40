/* sysexc: installs its own exception handler at the vector, raises
 * SYSCALL(0) with interrupts off and prints what came back: the call's
 * answer, how often the handler ran, its cause and whether EPC was the
 * SYSCALL's own address. The BIOS vector is put back before it returns. */
void bios_putchar(int c);
unsigned sysexc_call0(void);
unsigned sysexc_sr(unsigned value);
extern const unsigned sysexc_vector[4];
extern volatile unsigned sysexc_seen[3];
extern const char sysexc_syscall_at[];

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
    volatile unsigned *vec = (volatile unsigned *)0x80000080u;
    unsigned saved[4];
    put("sysexc: start\n");
    const unsigned sr = sysexc_sr(0x40000400u); /* IEc off: only the SYSCALL reaches the handler */
    for (int k = 0; k < 4; ++k) {
        saved[k] = vec[k];
        vec[k] = sysexc_vector[k];
    }
    const unsigned answer = sysexc_call0();
    for (int k = 0; k < 4; ++k)
        vec[k] = saved[k];
    sysexc_sr(sr);
    const unsigned epc = sysexc_seen[2] & 0x1FFFFFFFu;
    const unsigned at = (unsigned)sysexc_syscall_at & 0x1FFFFFFFu;
    put("sysexc: answer ");
    put_hex(answer);
    put(" handler ran ");
    bios_putchar('0' + (int)(sysexc_seen[0] < 9 ? sysexc_seen[0] : 9));
    put(" cause ");
    put_hex(sysexc_seen[1] & 0x7Cu);
    put(epc == at ? " epc at the syscall\n" : " epc elsewhere\n");
    put("sysexc: done\n");
    return 0;
}
