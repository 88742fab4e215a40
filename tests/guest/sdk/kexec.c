/* A parent that starts a child program from its disc: LoadTest, Load and
 * Exec with three arguments (the child prints them and returns to the
 * parent), then LoadExec. The parent first prints the parameters it was
 * entered with itself. */
#include "sdk.h"

static const char kChild[] = "cdrom:\\KCHILD.EXE;1";

int main(int argc, char **argv)
{
    bios_printf("kexec: entered with %d %x\n", argc, (uint32_t)argv);
    struct exec_rec rec;
    const uint32_t pc0 = load_test(kChild, &rec);
    bios_printf("kexec: loadtest text %x\n", rec.t_addr);
    bios_printf("kexec: loadtest of a missing file %x\n", load_test("cdrom:\\NOFILE.EXE;1", &rec));
    const int ok = load(kChild, &rec);
    bios_printf("kexec: load %d, entry as loadtest said %d\n", ok, rec.pc0 == pc0 && pc0 != 0);
    rec.s_addr = 0x801C0000u;
    rec.s_size = 0x100u;
    static char *args[3] = {"one", "two", "three"};
    const uint32_t sp = read_sp();
    const int r = exec(&rec, 3, (uint32_t)args);
    bios_printf("kexec: exec returned %d, sp kept %d, saved ra %x\n", r, read_sp() == sp, rec.ret != 0);
    const int le = load_exec(kChild, 0x801C0000u, 0);
    bios_printf("kexec: loadexec returned %d\n", le);
    bios_printf("kexec: done\n");
    return 0;
}
