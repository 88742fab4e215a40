// Inert stand-ins for services of modules that are not part of this build
// yet and belong with the runtime or its start-up: the asynchronous RFE
// resume point. Every definition is weak: the real module's
// definition replaces it at link time (and deletes its line here). Each
// answers as the system does with that service absent or idle.
#include "runtime/psx_runtime_deps.h"

#define KV_WEAK __attribute__((weak))

// No asynchronous RFE pending.
KV_WEAK uint32_t g_async_rfe_resume_pc = 0;
