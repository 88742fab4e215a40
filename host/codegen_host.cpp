#include "host/codegen_host.h"

static const CodegenHostConfig *s_config = nullptr;

void korvantel_codegen_host_apply(RecompLauncherCGameInfo *record, const CodegenHostConfig *config)
{
    (void)record;
    s_config = config;
}

void korvantel_codegen_host_relaunch_or_exit(const char *disc_path) { (void)disc_path; }

int korvantel_codegen_host_forward_if_built(const CodegenHostConfig *config, int argc, char **argv)
{
    (void)config;
    (void)argc;
    (void)argv;
    return 0;
}

const CodegenHostConfig *korvantel_codegen_host_config() { return s_config; }
