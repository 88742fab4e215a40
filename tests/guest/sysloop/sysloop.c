/* sysloop: raises SYSCALL(0) thousands of times in a row under its own
 * exception handler and under the BIOS's, each with interrupts off and on,
 * prints for each how many calls came back (and what its own handler saw),
 * then returns 0. */
void bios_putchar(int c);
unsigned sysloop_calls(unsigned n);
unsigned sysloop_sr(unsigned value);
extern const unsigned sysloop_vector[4];
extern volatile unsigned sysloop_seen[2];

static void put(const char *s)
{
    for (; *s; ++s)
        bios_putchar(*s);
}

static void put_dec(unsigned v)
{
    char b[12];
    int n = 0;
    do {
        b[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    while (n)
        bios_putchar(b[--n]);
}

#define CALLS 3000u
#define BATCHES_ON 4u      /* with interrupts on: VBlanks come in between */
#define SR_OFF 0x40000400u /* IM2 set, IEc clear */
#define SR_ON 0x40000401u  /* IM2 and IEc set */
#define I_MASK (*(volatile unsigned *)0x1F801074u)

int main(void)
{
    static const struct {
        const char *name;
        int own, on;
    } cases[] = {
        {"own handler, interrupts off", 1, 0},
        {"own handler, interrupts on", 1, 1},
        {"BIOS handler, interrupts off", 0, 0},
        {"BIOS handler, interrupts on", 0, 1},
    };
    volatile unsigned *vec = (volatile unsigned *)0x80000080u;
    unsigned saved[4];
    put("sysloop: start\n");
    const unsigned sr = sysloop_sr(SR_OFF);
    const unsigned mask = I_MASK;
    for (unsigned c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
        sysloop_seen[0] = sysloop_seen[1] = 0;
        if (cases[c].own)
            for (int k = 0; k < 4; ++k) {
                saved[k] = vec[k];
                vec[k] = sysloop_vector[k];
            }
        const unsigned batches = cases[c].on ? BATCHES_ON : 1u;
        if (cases[c].on)
            I_MASK = mask | 1u; /* VBlank */
        sysloop_sr(cases[c].on ? SR_ON : SR_OFF);
        unsigned back = 0;
        for (unsigned b = 0; b < batches; ++b)
            back += sysloop_calls(CALLS);
        sysloop_sr(SR_OFF);
        I_MASK = mask;
        if (cases[c].own)
            for (int k = 0; k < 4; ++k)
                vec[k] = saved[k];
        put("sysloop: ");
        put(cases[c].name);
        put(": ");
        put_dec(batches * CALLS);
        put(" SYSCALLs, ");
        if (back == batches * CALLS) {
            put("all back");
        } else {
            put_dec(back);
            put(" back");
        }
        if (cases[c].own) {
            put(sysloop_seen[0] == batches * CALLS ? ", the handler saw each" : ", the handler missed some");
            put(sysloop_seen[1] ? " and interrupts" : " and no interrupt");
        }
        put("\n");
    }
    sysloop_sr(sr);
    put("sysloop: done\n");
    return 0;
}
