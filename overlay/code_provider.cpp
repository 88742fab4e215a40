// The compile provider table through which capture asks for compilation.
#include "overlay/overlay_backend.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"

namespace {

const CodeProvider s_gcc_provider = {"gcc", autocompile_configured, autocompile_request, autocompile_busy,
                                     autocompile_poll_main};
const CodeProvider *s_override = nullptr;

}  // namespace

// The resolved code is not returned here; overlay_backend_active gives it to later readers.
void code_provider_init(const char *backend, int gcc_toolchain) { overlay_backend_resolve(backend, gcc_toolchain); }

// Never null: without an override the gcc table is returned.
const CodeProvider *code_provider_active() { return s_override ? s_override : &s_gcc_provider; }

// Only the pointer is kept, so the table must outlive its use.
void code_provider_set_for_test(const CodeProvider *provider) { s_override = provider; }
