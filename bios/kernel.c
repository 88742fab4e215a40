/* Kernel of the built-in BIOS: installs the exception vector, the A0/B0/C0
 * call vectors and tables, the event and thread control blocks; serves the
 * exception entry (interrupt chain, root counters, VBLANK), events, threads
 * and the heap. */
#include "kernel.h"

/* The exit structure to resume at after this exception (asm.S), 0 for a
 * plain return. */
uint32_t *k_exc_hook_go;

static struct evcb s_events[NUM_EVENTS];
static struct tcb s_threads[NUM_THREADS];
static uint32_t s_pcb[4];
static uint32_t s_event_count = 16, s_thread_count = 4;
volatile uint32_t g_vblank_count;

/* SysEnqIntRP chains: four priorities of linked entries
 * { next, second handler, first (verifier), 0 }. */
static uint32_t *s_int_chain[4];
/* Root counters 0..2 and VBLANK (ChangeClearRCnt): 1 = the kernel's own
 * handler acknowledges the line, 0 = it leaves it to a later handler or
 * the program's exit hook. */
static uint32_t s_rcnt_clear[4] = {1, 1, 1, 1};

/* The exit taken once an interrupt has been through the chains: a
 * setjmp-style buffer {ra, sp, fp, s0..s7, gp}. The default one resumes in
 * ReturnFromException on the exception stack, that is, a plain return. */
static uint32_t s_default_exit[12];
static uint32_t *s_exit = s_default_exit;

/* Calls already noted on the TTY: one bit per call number of each table. */
static uint32_t s_unserved_noted[3][8];

int k_unknown_call(uint32_t table, uint32_t fn)
{
    uint32_t *bits = s_unserved_noted[table == 0xA0 ? 0 : table == 0xB0 ? 1 : 2];
    if (!(bits[(fn >> 5) & 7] & (1u << (fn & 31)))) {
        bits[(fn >> 5) & 7] |= 1u << (fn & 31);
        k_printf("openbios: unserved call %02X(%02Xh), returns 0\n", (unsigned)table, (unsigned)fn);
    }
    return 0;
}

/* ---- Events --------------------------------------------------------------- */

static int ev_index(uint32_t h)
{
    if ((h & 0xFFFF0000u) != 0xF1000000u || (h & 0xFFFF) >= s_event_count)
        return -1;
    return (int)(h & 0xFFFF);
}

static uint32_t k_open_event(uint32_t cls, uint32_t spec, uint32_t mode, uint32_t func)
{
    for (uint32_t i = 0; i < s_event_count; ++i)
        if (s_events[i].status == 0) {
            s_events[i].cls = cls;
            s_events[i].spec = spec;
            s_events[i].mode = mode;
            s_events[i].func = func;
            s_events[i].status = 0x1000;
            return 0xF1000000u | (uint32_t)i;
        }
    return 0xFFFFFFFFu;
}

/* Close, Enable and Disable always answer 1, as the console's kernel does;
 * a handle outside the table changes nothing. Enabling a delivered (ready)
 * event makes it plain enabled again: the pending delivery is dropped. */
static int k_close_event(uint32_t h)
{
    int i = ev_index(h);
    if (i >= 0)
        s_events[i].status = 0;
    return 1;
}

static int k_enable_event(uint32_t h)
{
    int i = ev_index(h);
    if (i >= 0 && s_events[i].status != 0)
        s_events[i].status = 0x2000;
    return 1;
}

static int k_disable_event(uint32_t h)
{
    int i = ev_index(h);
    if (i >= 0 && s_events[i].status != 0)
        s_events[i].status = 0x1000;
    return 1;
}

static int k_test_event(uint32_t h)
{
    int i = ev_index(h);
    if (i < 0)
        return 0;
    if (s_events[i].status == 0x4000) {
        s_events[i].status = 0x2000;
        return 1;
    }
    return 0;
}

static int k_wait_event(uint32_t h)
{
    int i = ev_index(h);
    if (i < 0)
        return 0;
    volatile struct evcb *e = &s_events[i];
    if (e->status == 0x4000) {
        e->status = 0x2000;
        return 1;
    }
    if (e->status != 0x2000)
        return 0;
    wait_word(&e->status, 0x4000);
    e->status = 0x2000;
    return 1;
}

int k_deliver_event(uint32_t cls, uint32_t spec)
{
    int n = 0;
    for (uint32_t i = 0; i < s_event_count; ++i) {
        struct evcb *e = &s_events[i];
        if (e->status != 0x2000 || e->cls != cls || e->spec != spec)
            continue;
        ++n;
        if (e->mode == 0x2000) {
            e->status = 0x4000;
        } else if (e->mode == 0x1000 && e->func) {
            ((void (*)(void))e->func)();
        }
    }
    return n;
}

static int k_undeliver_event(uint32_t cls, uint32_t spec)
{
    for (uint32_t i = 0; i < s_event_count; ++i) {
        struct evcb *e = &s_events[i];
        if (e->status == 0x4000 && e->cls == cls && e->spec == spec && e->mode == 0x2000)
            e->status = 0x2000;
    }
    return 0;
}

/* ---- Threads -------------------------------------------------------------- */

static uint32_t k_open_thread(uint32_t pc, uint32_t sp, uint32_t gp)
{
    for (uint32_t i = 1; i < s_thread_count; ++i)
        if (s_threads[i].status != 0x4000) {
            struct tcb *t = &s_threads[i];
            k_memset(t, 0, sizeof *t);
            t->status = 0x4000;
            t->epc = pc;
            t->regs[28] = gp;
            t->regs[29] = sp;
            t->regs[30] = sp;
            t->sr = 0x40000404u;
            return 0xFF000000u | (uint32_t)i;
        }
    return 0xFFFFFFFFu;
}

static int k_close_thread(uint32_t h)
{
    uint32_t i = h & 0xFFFF;
    if ((h & 0xFF000000u) != 0xFF000000u || i >= s_thread_count)
        return 0;
    s_threads[i].status = 0x1000;
    return 1;
}

static int k_change_thread(uint32_t h)
{
    uint32_t i = h & 0xFFFF;
    if ((h & 0xFF000000u) != 0xFF000000u || i >= s_thread_count || s_threads[i].status != 0x4000)
        return 0;
    return k_syscall_change_thread((uint32_t)&s_threads[i]);
}

/* ---- Heap ------------------------------------------------------------------- */
/* Blocks: a header word holding size | used bit, then the payload. */

static uint32_t *s_heap, *s_heap_end;

static void k_init_heap(void *base, uint32_t size)
{
    uint32_t a = ((uint32_t)base + 3) & ~3u;
    size = (size - (a - (uint32_t)base)) & ~3u;
    if (size < 8) {
        s_heap = s_heap_end = 0;
        return;
    }
    s_heap = (uint32_t *)a;
    s_heap_end = (uint32_t *)(a + size);
    s_heap[0] = size - 4;
}

static void *k_malloc(uint32_t n)
{
    n = (n + 3) & ~3u;
    if (!s_heap || n == 0 || n > 0x800000u)
        return 0;
    for (uint32_t *b = s_heap; b < s_heap_end; b = (uint32_t *)((uint8_t *)b + 4 + (b[0] & ~1u))) {
        if (b[0] & 1)
            continue;
        /* merge following free blocks */
        for (;;) {
            uint32_t *nx = (uint32_t *)((uint8_t *)b + 4 + b[0]);
            if (nx >= s_heap_end || (nx[0] & 1))
                break;
            b[0] += 4 + nx[0];
        }
        if (b[0] < n)
            continue;
        if (b[0] >= n + 8) {
            uint32_t *rest = (uint32_t *)((uint8_t *)b + 4 + n);
            rest[0] = b[0] - n - 4;
            b[0] = n;
        }
        b[0] |= 1;
        return b + 1;
    }
    return 0;
}

static void k_free(void *p)
{
    if (!p || (uint32_t *)p <= s_heap || (uint32_t *)p >= s_heap_end)
        return;
    ((uint32_t *)p)[-1] &= ~1u;
}

static void *k_calloc(uint32_t a, uint32_t b)
{
    if (b && a > 0x800000u / b)
        return 0;
    void *p = k_malloc(a * b);
    if (p)
        k_memset(p, 0, a * b);
    return p;
}

static void *k_realloc(void *p, uint32_t n)
{
    if (!p)
        return k_malloc(n);
    uint32_t old = ((uint32_t *)p)[-1] & ~1u;
    if (n <= old)
        return p;
    void *q = k_malloc(n);
    if (q) {
        k_memcpy(q, p, old);
        k_free(p);
    }
    return q;
}

/* ---- Interrupt chain ---------------------------------------------------------- */

static int k_sys_enq_int_rp(uint32_t prio, uint32_t *entry)
{
    if (prio > 3 || !entry)
        return 0;
    entry[0] = (uint32_t)s_int_chain[prio];
    s_int_chain[prio] = entry;
    return 0;
}

static int k_sys_deq_int_rp(uint32_t prio, uint32_t *entry)
{
    if (prio > 3)
        return 0;
    uint32_t **pp = &s_int_chain[prio];
    while (*pp) {
        if (*pp == entry) {
            *pp = (uint32_t *)entry[0];
            return 0;
        }
        pp = (uint32_t **)&(*pp)[0];
    }
    return 0;
}

int k_change_clear_rcnt(uint32_t n, uint32_t flag)
{
    if (n > 3)
        return 0;
    uint32_t old = s_rcnt_clear[n];
    s_rcnt_clear[n] = flag ? 1 : 0;
    return (int)old;
}

/* B0 18h ResetEntryInt: back to the default exit; answers its address. */
static uint32_t *k_reset_entry_int(void)
{
    s_exit = s_default_exit;
    return s_default_exit;
}

/* B0 19h HookEntryInt: the exit after each interrupt becomes buf. */
static void k_hook_entry_int(uint32_t *buf)
{
    s_exit = buf ? buf : s_default_exit;
}

/* The programs' entries of one priority chain: first function, and the
 * second with its result when that is non-zero. */
static void run_chain(int p)
{
    int guard = 0;
    for (uint32_t *e = s_int_chain[p]; e && guard < 64; e = (uint32_t *)e[0], ++guard) {
        if (!e[2])
            continue;
        int r = ((int (*)(void))e[2])();
        if (r && e[1])
            ((void (*)(int))e[1])(r);
    }
}

/* The kernel's root-counter and VBLANK handlers (priority 1), for the
 * lines of lines that are pending: each delivers its event (class
 * 0xF2000000 + n, spec 2; VBLANK is counter 3) and, with its
 * ChangeClearRCnt flag set, acknowledges the line. */
static void rcnt_irq(uint32_t lines)
{
    static const uint8_t order[4] = {3, 2, 1, 0};
    for (int k = 0; k < 4; ++k) {
        const int n = order[k];
        const uint32_t bit = n == 3 ? 1u : 1u << (4 + n);
        if (!(lines & I_STAT & I_MASK & bit))
            continue;
        if (n == 3)
            ++g_vblank_count;
        k_deliver_event(0xF2000000u + (uint32_t)n, 2);
        if (s_rcnt_clear[n])
            I_STAT = ~bit;
    }
}

static void k_unresolved_exception(void);

/* Returns the address to resume at; tcb is the control block that holds
 * the saved context. */
uint32_t k_exception_main(uint32_t cause, uint32_t epc, uint32_t *tcb)
{
    const uint32_t code = (cause >> 2) & 31;
    if (code == 0) {
        /* The priority chains: 0 the CD-ROM, 1 root counters and VBLANK,
         * 2 pads and cards, 3 the rest; the programs' entries run first in
         * their chain. A line that comes up while they run goes through
         * them too, so that each interrupt meets the kernel's handlers
         * once. What the kernel's handlers acknowledged is done with; a
         * line still pending goes to the exit hook when a program set one
         * (otherwise the exception is taken again for it). */
        uint32_t seen = 0, fresh = I_STAT & I_MASK;
        for (int pass = 0; pass < 4 && (pass == 0 || fresh); ++pass, fresh = I_STAT & I_MASK & ~seen) {
            seen |= fresh;
            run_chain(0);
            cd_irq();
            run_chain(1);
            rcnt_irq(fresh);
            run_chain(2);
            pad_irq(fresh);
            run_chain(3);
        }
        if ((I_STAT & I_MASK) && s_exit != s_default_exit)
            k_exc_hook_go = s_exit;
        return epc;
    }
    if (code == 8) {
        /* SYSCALL: 1 and 2 are the critical sections (the SR pushed at
         * the exception is SR.IEp; the runtime also serves them). */
        return epc + 4;
    }
    /* Everything else goes to the A0h 40h entry, as on the console: a
     * program that patched it reads and edits the context saved in the
     * current thread's block, and the exception resumes at the block's EPC
     * word. The kernel's own entry notes the exception and skips the word. */
    ((void (*)(void))REG32(K_A0_TABLE + 4u * 0x40))();
    return tcb[0x88 / 4];
}

/* A0h 40h as the kernel installs it: the note on the TTY, and the
 * exception resumes after the word that raised it. */
static void k_unresolved_exception(void)
{
    uint32_t *tcb = (uint32_t *)REG32(REG32(K_PCB_PTR));
    k_printf("openbios: exception %u at %08X\n", (unsigned)((tcb[0x98 / 4] >> 2) & 31), (unsigned)tcb[0x88 / 4]);
    tcb[0x88 / 4] += 4;
}

/* ---- B0 and C0 table access ---------------------------------------------------- */

static uint32_t k_get_b0_table(void) { return K_B0_TABLE; }
static uint32_t k_get_c0_table(void) { return K_C0_TABLE; }
static int k_return_zero(void) { return 0; }
static int k_return_one(void) { return 1; }

/* The thread and event calls plus A0 memory helpers some libraries use. */
static uint32_t k_alloc_kernel_memory(uint32_t n) { return (uint32_t)k_malloc(n); }

/* ---- Installation -------------------------------------------------------------- */

static void put_stub(uint32_t at, uint32_t target, uint32_t reg)
{
    /* lui reg,hi ; addiu reg,reg,lo ; jr reg ; nop */
    uint32_t hi = (target + 0x8000u) >> 16, lo = target & 0xFFFFu;
    REG32(at) = 0x3C000000u | (reg << 16) | hi;
    REG32(at + 4) = 0x24000000u | (reg << 21) | (reg << 16) | lo;
    REG32(at + 8) = (reg << 21) | 8u;
    REG32(at + 12) = 0;
}

struct call_row {
    uint16_t table, fn;
    void *func;
};

extern int k_strcmp(const char *, const char *);
extern char *k_strcpy(char *, const char *);
extern char *k_strncpy(char *, const char *, size_t);
extern char *k_strcat(char *, const char *);
extern char *k_strncat(char *, const char *, size_t);
extern char *k_strchr(const char *, int);
extern char *k_strrchr(const char *, int);
extern void *k_memmove(void *, const void *, size_t);
extern int k_memcmp(const void *, const void *, size_t);
extern void *k_memchr(const void *, int, size_t);
extern void k_bzero(void *, size_t);
extern int k_tolower(int);
extern int k_rand(void);
extern void k_srand(uint32_t);
extern int k_atoi(const char *);
extern int k_abs(int);

static const struct call_row s_calls[] = {
    {0xA0, 0x0E, k_abs}, {0xA0, 0x0F, k_abs}, {0xA0, 0x10, k_atoi},
    {0xA0, 0x15, k_strcat}, {0xA0, 0x16, k_strncat}, {0xA0, 0x17, k_strcmp},
    {0xA0, 0x18, k_strncmp}, {0xA0, 0x19, k_strcpy}, {0xA0, 0x1A, k_strncpy},
    {0xA0, 0x1B, k_strlen}, {0xA0, 0x1C, k_strchr}, {0xA0, 0x1D, k_strrchr},
    {0xA0, 0x1E, k_strchr}, {0xA0, 0x1F, k_strrchr}, {0xA0, 0x25, k_toupper},
    {0xA0, 0x26, k_tolower}, {0xA0, 0x28, k_bzero}, {0xA0, 0x2A, k_memcpy},
    {0xA0, 0x2B, k_memset}, {0xA0, 0x2C, k_memmove}, {0xA0, 0x2D, k_memcmp},
    {0xA0, 0x2E, k_memchr}, {0xA0, 0x2F, k_rand}, {0xA0, 0x30, k_srand},
    {0xA0, 0x33, k_malloc}, {0xA0, 0x34, k_free}, {0xA0, 0x37, k_calloc},
    {0xA0, 0x38, k_realloc}, {0xA0, 0x39, k_init_heap}, {0xA0, 0x3C, k_putchar},
    {0xA0, 0x3E, k_puts}, {0xA0, 0x3B, k_getchar}, {0xA0, 0x3D, k_gets}, {0xA0, 0x05, k_ioctl},
    {0xA0, 0x40, k_unresolved_exception}, {0xA0, 0x41, k_load_test}, {0xA0, 0x42, k_load},
    {0xA0, 0x43, k_exec}, {0xA0, 0x51, k_load_exec}, {0xA0, 0x3F, k_printf}, {0xA0, 0x44, k_flush_cache},
    {0xA0, 0x00, k_open}, {0xA0, 0x01, k_lseek}, {0xA0, 0x02, k_read},
    {0xA0, 0x03, k_write}, {0xA0, 0x04, k_close}, {0xA0, 0x71, cd_init},
    {0xA0, 0x72, k_return_one}, {0xA0, 0x96, cd_init}, {0xA0, 0x95, cd_init},
    {0xA0, 0x78, k_cd_async_seek}, {0xA0, 0x7C, k_cd_async_get_status},
    {0xA0, 0x7E, k_cd_async_read}, {0xA0, 0x81, k_cd_async_set_mode},
    {0xA0, 0xA4, k_cd_get_lbn}, {0xA0, 0xA5, k_cd_read_sector}, {0xA0, 0xA6, k_cd_get_status},
    {0xA0, 0x56, k_return_zero}, {0xA0, 0x9F, k_return_zero},
    {0xA0, 0xAB, k_card_info}, {0xA0, 0xAC, k_return_one},
    {0xB0, 0x00, k_alloc_kernel_memory}, {0xB0, 0x01, k_free},
    {0xB0, 0x02, k_set_rcnt}, {0xB0, 0x03, k_get_rcnt}, {0xB0, 0x04, k_start_rcnt},
    {0xB0, 0x05, k_stop_rcnt}, {0xB0, 0x06, k_reset_rcnt},
    {0xB0, 0x07, k_deliver_event}, {0xB0, 0x08, k_open_event}, {0xB0, 0x09, k_close_event},
    {0xB0, 0x0A, k_wait_event}, {0xB0, 0x0B, k_test_event}, {0xB0, 0x0C, k_enable_event},
    {0xB0, 0x0D, k_disable_event}, {0xB0, 0x0E, k_open_thread}, {0xB0, 0x0F, k_close_thread},
    {0xB0, 0x10, k_change_thread}, {0xB0, 0x12, k_init_pad}, {0xB0, 0x13, k_start_pad},
    {0xB0, 0x14, k_stop_pad}, {0xB0, 0x15, k_old_pad_init}, {0xB0, 0x16, k_old_pad_buttons}, {0xB0, 0x17, k_return_from_exception},
    {0xB0, 0x18, k_reset_entry_int}, {0xB0, 0x19, k_hook_entry_int},
    {0xB0, 0x20, k_undeliver_event}, {0xB0, 0x32, k_open}, {0xB0, 0x33, k_lseek},
    {0xB0, 0x34, k_read}, {0xB0, 0x35, k_write}, {0xB0, 0x36, k_close},
    {0xB0, 0x3D, k_putchar}, {0xB0, 0x3F, k_puts}, {0xB0, 0x41, k_format},
    {0xB0, 0x42, k_firstfile}, {0xB0, 0x43, k_nextfile}, {0xB0, 0x44, k_rename},
    {0xB0, 0x45, k_erase}, {0xB0, 0x4A, k_init_card},
    {0xB0, 0x4B, k_start_card}, {0xB0, 0x4C, k_stop_card}, {0xB0, 0x4D, k_card_info},
    {0xB0, 0x4E, k_write_card_sector}, {0xB0, 0x4F, k_read_card_sector}, {0xB0, 0x50, k_new_card},
    {0xB0, 0x5C, k_card_status}, {0xB0, 0x5D, k_card_wait}, {0xB0, 0x56, k_get_c0_table}, {0xB0, 0x57, k_get_b0_table},
    {0xB0, 0x5B, k_change_clear_pad},
    {0xC0, 0x02, k_sys_enq_int_rp}, {0xC0, 0x03, k_sys_deq_int_rp},
    {0xC0, 0x0A, k_change_clear_rcnt},
};

/* Sizes the event and thread tables as SYSTEM.CNF asks (bounded by the
 * room the kernel has); every block starts free except thread 0. */
void kernel_configure(uint32_t tcbs, uint32_t events)
{
    s_thread_count = tcbs < 1 ? 1 : tcbs > NUM_THREADS ? NUM_THREADS : tcbs;
    s_event_count = events < 1 ? 1 : events > NUM_EVENTS ? NUM_EVENTS : events;
    k_memset(s_events, 0, sizeof s_events);
    for (uint32_t i = 1; i < NUM_THREADS; ++i)
        k_memset(&s_threads[i], 0, sizeof s_threads[i]);
    for (uint32_t i = 1; i < s_thread_count; ++i)
        s_threads[i].status = 0x1000;
    REG32(K_TCB_SIZE) = s_thread_count * sizeof(struct tcb);
    REG32(K_EVCB_SIZE) = s_event_count * sizeof(struct evcb);
}

void kernel_install(void)
{
    /* Vectors: exception (k0), A0/B0/C0 (t0). */
    put_stub(0x80000080u, (uint32_t)k_exception_entry, 26);
    put_stub(0x800000A0u, (uint32_t)k_a0_entry, 8);
    put_stub(0x800000B0u, (uint32_t)k_b0_entry, 8);
    put_stub(0x800000C0u, (uint32_t)k_c0_entry, 8);

    for (uint32_t i = 0; i < A0_COUNT; ++i)
        REG32(K_A0_TABLE + 4 * i) = (uint32_t)k_unknown_a0;
    for (uint32_t i = 0; i < B0_COUNT; ++i)
        REG32(K_B0_TABLE + 4 * i) = (uint32_t)k_unknown_b0;
    for (uint32_t i = 0; i < C0_COUNT; ++i)
        REG32(K_C0_TABLE + 4 * i) = (uint32_t)k_unknown_c0;
    for (uint32_t i = 0; i < sizeof s_calls / sizeof s_calls[0]; ++i) {
        const struct call_row *r = &s_calls[i];
        uint32_t base = r->table == 0xA0 ? K_A0_TABLE : r->table == 0xB0 ? K_B0_TABLE : K_C0_TABLE;
        REG32(base + 4u * r->fn) = (uint32_t)r->func;
    }

    k_memset(s_events, 0, sizeof s_events);
    k_memset(s_threads, 0, sizeof s_threads);
    s_threads[0].status = 0x4000;
    s_pcb[0] = (uint32_t)&s_threads[0];
    REG32(K_PCB_PTR) = (uint32_t)s_pcb;
    REG32(K_TCB_ARRAY) = (uint32_t)s_threads;
    REG32(K_EVCB_ARRAY) = (uint32_t)s_events;
    kernel_configure(4, 16);
    for (int p = 0; p < 4; ++p)
        s_int_chain[p] = 0;
    for (int i = 0; i < 12; ++i)
        s_default_exit[i] = 0;
    s_default_exit[0] = (uint32_t)k_return_from_exception;
    s_default_exit[1] = (uint32_t)k_exc_stack_top - 4;
    s_exit = s_default_exit;
    k_exc_hook_go = 0;
    for (int n = 0; n < 4; ++n)
        s_rcnt_clear[n] = 1;
}
