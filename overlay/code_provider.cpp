// The compile provider table through which capture asks for compilation.
#include "overlay/overlay_backend.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"

namespace {

const CodeProvider s_gcc_provider = {"gcc", autocompile_configured, autocompile_request, autocompile_busy,
                                     autocompile_poll_main};

}  // namespace

void code_provider_init(const char *backend, int gcc_toolchain) { overlay_backend_resolve(backend, gcc_toolchain); }

const CodeProvider *code_provider_active() { return &s_gcc_provider; }
