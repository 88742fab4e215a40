/* Reset and disc boot: installs the kernel, runs the shell, reads the
 * disc's SYSTEM.CNF (BOOT, TCB, EVENT, STACK), loads the PS-X EXE it names,
 * clears its BSS and starts it. */
#include "kernel.h"

static char s_cnf[2048];
static uint8_t s_head[2048] __attribute__((aligned(4)));

struct boot_cfg {
    char path[64];
    uint32_t tcb, event, stack;
};
static struct boot_cfg s_cfg;
static uint32_t s_exe_lba, s_exe_size;

static int head_ok(void);
static uint32_t le32(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24); }

static uint32_t parse_hex(const char *s)
{
    uint32_t v = 0;
    for (;; ++s) {
        int c = k_toupper(*s);
        if (c >= '0' && c <= '9')
            v = v * 16 + (uint32_t)(c - '0');
        else if (c >= 'A' && c <= 'F')
            v = v * 16 + (uint32_t)(c - 'A' + 10);
        else
            return v;
    }
}

/* The value after "KEY =" on a line of the configuration, or null. */
static const char *cnf_value(const char *key)
{
    size_t kl = k_strlen(key);
    for (const char *p = s_cnf; *p;) {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
            ++p;
        if (!k_strncmp(p, key, kl)) {
            const char *q = p + kl;
            while (*q == ' ' || *q == '\t')
                ++q;
            if (*q == '=') {
                ++q;
                while (*q == ' ' || *q == '\t')
                    ++q;
                return q;
            }
        }
        while (*p && *p != '\n')
            ++p;
    }
    return 0;
}

/* SYSTEM.CNF as this console's BIOS reads it: its first 2,047 bytes up to
 * the first NUL; the first line whose key is BOOT; a value on "cdrom:"
 * (either letter case) whose file name runs to the first blank, tab or
 * line end, at most 63 characters, with an optional version (';' and
 * digits). The host's readers of the disc
 * (disc/boot_exe.cpp) follow the same rules. */
static int read_config(void)
{
    uint32_t lba, size;
    if (!iso_find("SYSTEM.CNF", &lba, &size))
        return 0;
    if (size > 2047)
        size = 2047;
    if (size && !cd_read_sectors(lba, 1, s_cnf))
        return 0;
    s_cnf[size] = 0;
    const char *b = cnf_value("BOOT");
    if (!b)
        return 0;
    static const char dev[] = "cdrom:";
    for (int i = 0; i < 6; ++i)
        if (k_tolower(b[i]) != dev[i])
            return 0;
    b += 6;
    int n = 0;
    while (*b && *b != '\r' && *b != '\n' && *b != ' ' && *b != '\t') {
        if (n == 63)
            return 0;
        s_cfg.path[n++] = *b++;
    }
    s_cfg.path[n] = 0;
    int name = n;
    for (int i = 0; i < n; ++i)
        if (s_cfg.path[i] == ';') {
            for (int k = i + 1; k < n; ++k)
                if (s_cfg.path[k] < '0' || s_cfg.path[k] > '9')
                    return 0;
            name = i;
            break;
        }
    const char *v;
    s_cfg.tcb = (v = cnf_value("TCB")) ? parse_hex(v) : 4;
    s_cfg.event = (v = cnf_value("EVENT")) ? parse_hex(v) : 16;
    s_cfg.stack = (v = cnf_value("STACK")) ? parse_hex(v) : 0x801FFF00u;
    return name > 0;
}

static int ram_range_ok(uint32_t addr, uint32_t size)
{
    uint32_t phys = addr & 0x1FFFFFFFu;
    return phys >= 0x10000u && phys < 0x200000u && size <= 0x200000u - phys;
}

/* The disc in the initialised drive can be booted: SYSTEM.CNF names a
 * file and that file starts with a PS-X EXE header whose text is not empty,
 * fits in RAM above the kernel and is held by the file. */
static int boot_disc_found(void)
{
    if (!read_config())
        return 0;
    if (!iso_find(s_cfg.path, &s_exe_lba, &s_exe_size) || s_exe_size < 2048)
        return 0;
    if (!cd_read_sectors(s_exe_lba, 1, s_head))
        return 0;
    return head_ok() && le32(s_head + 0x1C) != 0 && le32(s_head + 0x1C) <= s_exe_size - 2048;
}

/* A disc can be booted: the drive answers and the disc is found bootable
 * (the shell's test). */
int boot_disc_ready(void) { return cd_init() && boot_disc_found(); }

/* Exec(rec, 1, 0) for the boot program, entered with s1..s7 clear (s0
 * holds the record, as Exec leaves it): nothing the shell's wait for the
 * drive and the disc reads left in the callee-saved registers reaches the
 * program, which starts with the registers a side-loaded one gets (a
 * program that reads such a register it never set sees the same value
 * either way). A boot program that returns ends the run (address 0). */
__attribute__((noreturn)) void boot_exec(uint32_t *rec);
__asm__(".text\n"
        ".globl boot_exec\n"
        ".ent boot_exec\n"
        ".type boot_exec, @function\n"
        ".set push\n"
        ".set noreorder\n"
        "boot_exec:\n"
        "    move $17, $0\n"
        "    move $18, $0\n"
        "    move $19, $0\n"
        "    move $20, $0\n"
        "    move $21, $0\n"
        "    move $22, $0\n"
        "    move $23, $0\n"
        "    li $5, 1\n"
        "    move $6, $0\n"
        "    la $25, k_exec\n"
        "    jalr $25\n"
        "    move $16, $0\n"
        "    jalr $0\n"
        "    nop\n"
        ".set pop\n"
        ".end boot_exec\n"
        ".size boot_exec, . - boot_exec\n");

/* Starts the program whose PS-X EXE header is in s_head and whose text is
 * already at its load address as the console's kernel starts its boot
 * file: the kernel tables are sized, and Exec clears its BSS and enters it
 * on its stack (or the configured one) with the parameters 1 and 0, those
 * LoadExec passes. A boot program that returns ends the run (address 0). */
static void boot_start(uint32_t tcb, uint32_t event, uint32_t stack)
{
    uint32_t *rec = (uint32_t *)(s_head + 0x10);
    const uint32_t pc = rec[0];
    if (!rec[8]) {
        rec[8] = stack;
        rec[9] = 0;
    }
    kernel_configure(tcb, event);
    k_printf("openbios: starting %08X\n", (unsigned)pc);
    /* COP2 usable, IM2 and IEc set; the program chooses its I_MASK lines. */
    __asm__ volatile("mtc0 %0, $12" : : "r"(0x40000401u));
    /* Entered through the KUSEG mirror of its entry (the same RAM on this
     * console, which has no address translation): the executable then runs
     * at physical code addresses, the form its ahead-of-time translation is
     * keyed by, so a translated program runs translated from its first
     * instruction. */
    rec[0] = pc & 0x1FFFFFFFu;
    boot_exec(rec);
}

static int head_ok(void)
{
    if (k_strncmp((const char *)s_head, "PS-X EXE", 8))
        return 0;
    return ram_range_ok(le32(s_head + 0x18), le32(s_head + 0x1C));
}

/* Boots the disc the shell has just found bootable: the drive is set up
 * already (it is initialised only when it is not), so the files are looked
 * up and read again without a second Init. */
int boot_disc(void)
{
    if (!(cd_fs_ready() || cd_init()) || !boot_disc_found())
        return 0;
    const uint32_t t_addr = le32(s_head + 0x18), t_size = le32(s_head + 0x1C);
    k_printf("openbios: BOOT = %s (TCB %u, EVENT %u, STACK %08X)\n", s_cfg.path, (unsigned)s_cfg.tcb,
             (unsigned)s_cfg.event, (unsigned)s_cfg.stack);
    uint32_t whole = t_size / 2048, rest = t_size % 2048;
    uint8_t *dst = (uint8_t *)((t_addr & 0x1FFFFFFFu) | 0x80000000u);
    if (whole && !cd_read_sectors(s_exe_lba + 1, whole, dst))
        return 0;
    if (rest) {
        /* the last part through a sector buffer; the header is kept */
        static uint8_t tail[2048];
        if (!cd_read_sectors(s_exe_lba + 1 + whole, 1, tail))
            return 0;
        k_memcpy(dst + whole * 2048, tail, rest);
    }
    boot_start(s_cfg.tcb, s_cfg.event, s_cfg.stack);
    return 1;
}

/* A program side-loaded by the host at the shell (shell.c): its header is
 * in s_head and its text in place. It starts with the kernel's default
 * tables and stack, as a disc without TCB, EVENT and STACK lines would. */
static int boot_sideloaded(void)
{
    if (!head_ok()) {
        k_printf("openbios: the side-loaded program has no valid PS-X EXE header\n");
        return 0;
    }
    k_printf("openbios: BOOT = side-loaded program (TCB 4, EVENT 16, STACK 801FFF00)\n");
    boot_start(4, 16, 0x801FFF00u);
    return 1;
}

/* The kernel image: linked to run in low RAM, stored in the ROM after the
 * ROM code (openbios.ld). */
extern uint32_t __kernel_load[], __kernel_start[], __kernel_end[];

/* Copies the kernel from ROM to low RAM word by word. It runs before the
 * kernel exists, so it uses nothing of it. */
static void copy_kernel(void)
{
    const volatile uint32_t *src = __kernel_load;
    volatile uint32_t *dst = (volatile uint32_t *)((uint32_t)__kernel_start | 0x80000000u);
    const uint32_t words = (uint32_t)(__kernel_end - __kernel_start);
    for (uint32_t i = 0; i < words; ++i)
        dst[i] = src[i];
}

int main(void)
{
    /* Leave the boot exception vectors (BEV) for the kernel's, COP2 on,
     * interrupts off while the kernel is installed. */
    __asm__ volatile("mtc0 %0, $12" : : "r"(0x40000400u));
    I_MASK = 0;
    I_STAT = 0;
    copy_kernel();
    kernel_install();
    /* Interrupts on (no line unmasked yet): the drive's answers during the
     * boot come through the CD-ROM interrupt (cdrom.c). */
    __asm__ volatile("mtc0 %0, $12" : : "r"(0x40000401u));
    k_printf("openbios: korvantel built-in BIOS\n");
    gpu_init_display();
    for (;;) {
        if (shell_entry(s_head) == SHELL_SIDELOADED) {
            boot_sideloaded();
            continue;
        }
        if (!boot_disc())
            k_printf("openbios: boot failed\n");
    }
}
