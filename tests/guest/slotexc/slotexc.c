/* slotexc: installs its own exception handler at the vector and, with
 * interrupts off, runs each case twice, from the program's text and from a
 * copy in RAM, printing what came back: the case's answer, how often the
 * handler ran, the exception code and CAUSE.BD it saw, whether EPC named
 * the case's transfer (the address the code ran at) and whether BadVaddr
 * was the address given. The BIOS vector is put back before it returns. */
void bios_putchar(int c);
/* Takes the new SR; main keeps the answer from its first call and passes it back at the end to
   restore the earlier state. */
unsigned slotexc_sr(unsigned value);
extern const unsigned slotexc_vector[4];
/* Shared between run_case and the handler: 0 runs, 1 CAUSE, 2 EPC, 3 BadVaddr, 4 the retry flag, 5
   the value a retry puts into a1. */
extern volatile unsigned slotexc_rec[6];
extern const char slotexc_cases_begin[], slotexc_cases_end[];
#define CASE(n) extern const char slotexc_c##n[], slotexc_c##n##_at[];
CASE(0) CASE(1) CASE(2) CASE(3) CASE(4) CASE(5) CASE(6) CASE(7) CASE(8) CASE(9)
CASE(10) CASE(11) CASE(12) CASE(13) CASE(14) CASE(15) CASE(16) CASE(17)

typedef unsigned (*CaseFn)(unsigned at, unsigned a1, unsigned a2, unsigned a3);

static volatile unsigned s_word[2] = {0x5EED1234u, 0x600DF00Du};
static unsigned s_copy[1024] __attribute__((aligned(16)));

static void put(const char *s)
{
    for (; *s; ++s)
        bios_putchar(*s);
}

/* Prints the lowest digits nibbles, highest first: v = 0xC with digits 2 shifts by 4 and then 0
   and gives "0C". */
static void put_hex(unsigned v, int digits)
{
    for (int k = 4 * (digits - 1); k >= 0; k -= 4)
        bios_putchar("0123456789ABCDEF"[(v >> k) & 15]);
}

enum { A1_WORD1, A1_WORD2, A1_MAX, A1_MIN, A1_HALFMAX, A1_NONE };

struct Case {
    const char *name;
    const char *start, *at;
    int a1, a2, a3;
    int retry;  /* the handler puts fix into a1 and returns to EPC */
    /* Not used when a1 is A1_WORD1: run_case then hands over the aligned address of s_word[0]
       instead. */
    unsigned fix;
};

/* The word addresses are misaligned on purpose: +1 for halfwords and words, +2 for words only. The
   numbers sit at the edge of signed overflow: 0x7FFFFFFF + 1, 0x80000000 - 1 and 0x40000000
   doubled all leave the 32-bit signed range. */
static unsigned a1_value(int kind)
{
    switch (kind) {
    case A1_WORD1: return (unsigned)&s_word[0] + 1u;
    case A1_WORD2: return (unsigned)&s_word[0] + 2u;
    case A1_MAX: return 0x7FFFFFFFu;
    case A1_MIN: return 0x80000000u;
    case A1_HALFMAX: return 0x40000000u;
    default: return 0;
    }
}

static const struct Case kCases[] = {
    {"syscall in BEQ slot", slotexc_c0, slotexc_c0_at, A1_NONE, 0, 0, 0, 0},
    {"break in J slot", slotexc_c1, slotexc_c1_at, A1_NONE, 0, 0, 0, 0},
    {"lw in JR slot", slotexc_c2, slotexc_c2_at, A1_WORD1, 0, 0, 0, 0},
    {"sw in BNE slot", slotexc_c3, slotexc_c3_at, A1_WORD2, 1, 0, 0, 0},
    {"lh in BLTZ slot, not taken", slotexc_c4, slotexc_c4_at, A1_WORD1, 0, 0, 0, 0},
    {"add in BGEZ slot", slotexc_c5, slotexc_c5_at, A1_MAX, 0, 0, 0, 0},
    {"addi in JAL slot", slotexc_c6, slotexc_c6_at, A1_MAX, 0, 0, 0, 0},
    {"sub in JALR slot", slotexc_c7, slotexc_c7_at, A1_MIN, 0, 1, 0, 0},
    {"lw in BEQ slot, retried", slotexc_c8, slotexc_c8_at, A1_WORD1, 0, 0, 1, 0},
    {"add in BNE slot, retried", slotexc_c9, slotexc_c9_at, A1_MAX, 1, 0, 1, 5},
    {"break", slotexc_c10, slotexc_c10_at, A1_NONE, 0, 0, 0, 0},
    {"add", slotexc_c11, slotexc_c11_at, A1_HALFMAX, 0, 0, 0, 0},
    {"sh", slotexc_c12, slotexc_c12_at, A1_WORD1, 7, 0, 0, 0},
    {"JR in JR slot", slotexc_c13, slotexc_c13_at, A1_NONE, 0, 0, 0, 0},
    {"BEQ in J slot", slotexc_c14, slotexc_c14_at, A1_NONE, 0, 0, 0, 0},
    {"J in BNE slot, not taken", slotexc_c15, slotexc_c15_at, A1_NONE, 0, 0, 0, 0},
    {"JAL in BEQ slot", slotexc_c16, slotexc_c16_at, A1_NONE, 0, 0, 0, 0},
    {"sw in the slot of JR in JR slot", slotexc_c17, slotexc_c17_at, A1_WORD2, 1, 0, 0, 0},
};

/* The cases copied into s_copy, J and JAL targets inside them moved along. */
static unsigned copy_cases(void)
{
    const unsigned begin = (unsigned)slotexc_cases_begin;
    const unsigned n = ((unsigned)slotexc_cases_end - begin) / 4u;
    const unsigned *src = (const unsigned *)slotexc_cases_begin;
    const unsigned to = (unsigned)s_copy;
    /* A 0 answer means the cases do not fit into s_copy; main then runs them from the text only. */
    if (n > sizeof s_copy / sizeof s_copy[0])
        return 0;
    for (unsigned k = 0; k < n; ++k) {
        unsigned w = src[k];
        const unsigned op = w >> 26;
        /* J and JAL hold bits 2 to 27 of an absolute target, so they must be moved. Branches are
           relative to their own address and stay right unchanged. With begin 0x80010000 and the
           copy at 0x80020000, a J to 0x80010040 has its field changed from 0x4010 to 0x8010.
           Targets outside the cases are kept. */
        if (op == 2 || op == 3) {
            const unsigned pc = begin + 4u * k;
            const unsigned t = ((w & 0x3FFFFFFu) << 2) | ((pc + 4u) & 0xF0000000u);
            if (t >= begin && t < begin + 4u * n)
                w = (w & 0xFC000000u) | (((t - begin + to) >> 2) & 0x3FFFFFFu);
        }
        s_copy[k] = w;
    }
    return to;
}

static void run_case(const struct Case *c, unsigned base, const char *where)
{
    /* The labels are link addresses; delta moves them to the place being run and is 0 for the
       text. Unsigned wrap makes a copy at a lower address work too. */
    const unsigned delta = base - (unsigned)slotexc_cases_begin;
    const unsigned start = (unsigned)c->start + delta, at = (unsigned)c->at + delta;
    const unsigned a1 = a1_value(c->a1);
    /* The record and the word are set afresh before the call, so a result cannot come from the
       case before. */
    s_word[0] = 0x5EED1234u;
    slotexc_rec[0] = slotexc_rec[1] = slotexc_rec[2] = slotexc_rec[3] = 0;
    slotexc_rec[4] = (unsigned)c->retry;
    slotexc_rec[5] = c->a1 == A1_WORD1 ? (unsigned)&s_word[0] : c->fix;
    /* The case gets its own running address as first argument, ahead of a1 to a3. */
    const unsigned answer = ((CaseFn)start)(start, a1, (unsigned)c->a2, (unsigned)c->a3);
    const unsigned ran = slotexc_rec[0], cause = slotexc_rec[1], epc = slotexc_rec[2], bad = slotexc_rec[3];
    put("slotexc: ");
    put(c->name);
    put(" (");
    put(where);
    put("): answer ");
    put_hex(answer, 8);
    put(" handler ran ");
    /* One digit only, so 9 stands for nine or more. */
    bios_putchar('0' + (int)(ran < 9 ? ran : 9));
    if (ran) {
        put(" code ");
        put_hex((cause >> 2) & 31u, 2);
        put(" bd ");
        bios_putchar(cause >> 31 ? '1' : '0');
        /* The whole address is compared, segment bits included. With BD set, EPC names the branch
           or jump, not the instruction in its slot. */
        if (epc == at) {
            put(" epc at the transfer");
        } else {
            put(" epc ");
            put_hex(epc, 8);
            put(" not ");
            put_hex(at, 8);
        }
        const unsigned code = (cause >> 2) & 31u;
        /* Codes 4 and 5 are the address errors on load and store, the ones here that set BadVaddr. */
        if (code == 4 || code == 5)
            put(bad == a1 ? " badvaddr the address" : " badvaddr elsewhere");
    }
    /* A misaligned store must trap before it writes, so this text appears only if memory changed. */
    if (s_word[0] != 0x5EED1234u)
        put(" word overwritten");
    put("\n");
}

int main(void)
{
    volatile unsigned *vec = (volatile unsigned *)0x80000080u;
    unsigned saved[4];
    put("slotexc: start\n");
    const unsigned copy = copy_cases();
    const unsigned sr = slotexc_sr(0x40000400u); /* IEc off: only the cases' exceptions reach the handler */
    /* The four words are swapped with interrupts already off, since an interrupt in between would
       enter a half-written vector. */
    for (int k = 0; k < 4; ++k) {
        saved[k] = vec[k];
        vec[k] = slotexc_vector[k];
    }
    for (unsigned k = 0; k < sizeof kCases / sizeof kCases[0]; ++k) {
        run_case(&kCases[k], (unsigned)slotexc_cases_begin, "text");
        if (copy)
            run_case(&kCases[k], copy, "copy");
    }
    /* The old vector must be back before SR is restored, as that may let interrupts in again. */
    for (int k = 0; k < 4; ++k)
        vec[k] = saved[k];
    slotexc_sr(sr);
    put("slotexc: done\n");
    return 0;
}
