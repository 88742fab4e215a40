// The generated-code hash that machine-state images carry is made from the
// translated code's generated sources: recomputed here with Python's
// hashlib over the same files, and written into an image's header.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "state/boot_state.h"
#include "tests/support/machine_boot.h"

TEST(GeneratedCodeHash, IsMadeFromTheGeneratedSources)
{
    const std::string cmd = std::string(KV_PYTHON) + " -c \"" +
                            "import hashlib, os, sys\n"
                            "lines = ''\n"
                            "for d in sys.argv[1:]:\n"
                            "    for f in sorted(x for x in os.listdir(d) if x.endswith(('.cpp', '.h'))):\n"
                            "        lines += '%s/%s:%s\\\\n' % (os.path.basename(d), f, hashlib.sha256(open(os.path.join(d, f), 'rb').read()).hexdigest())\n"
                            "print(hashlib.sha256(lines.encode()).hexdigest()[:8])\n" +
                            "\" " + KV_CODEGEN_DIRS;
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    char buf[64] = {};
    ASSERT_TRUE(std::fgets(buf, sizeof buf, p));
    ASSERT_EQ(pclose(p), 0);
    char mine[16];
    std::snprintf(mine, sizeof mine, "%08x\n", boot_state_codegen_hash());
    EXPECT_STREQ(buf, mine);

    CPUState cpu{};
    machine_boot(cpu);
    uint8_t *img = nullptr;
    size_t len = 0;
    ASSERT_EQ(boot_state_save_buffer_raw(&cpu, 1, 0x80010000u, &img, &len), 1);
    BootStateHeader h;
    std::memcpy(&h, img, sizeof h);
    std::free(img);
    EXPECT_EQ(h.codegen_hash, boot_state_codegen_hash());
}
