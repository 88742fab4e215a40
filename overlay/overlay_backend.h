// Which compiler tier builds captured overlays: the configured back end,
// the PSX_OVERLAY_BACKEND override and whether a gcc tool chain exists.
#pragma once

// Back-end codes.
constexpr int k_overlay_backend_auto = 0;
constexpr int k_overlay_backend_gcc = 1;
constexpr int k_overlay_backend_tcc = 3;
constexpr int k_overlay_backend_auto_no_gcc = 4;

// The effective tier, k_overlay_backend_gcc or k_overlay_backend_tcc, for
// the configured name (null or empty: no wish) and whether a gcc tool chain
// was found. Reads PSX_OVERLAY_BACKEND at every call.
int overlay_backend_resolve(const char *backend, int gcc_toolchain);
// Name of a code ("auto" for any code not in the table).
const char *overlay_backend_name(int code);
// The effective code of the last resolution (0 before any).
int overlay_backend_active();
// What the last resolution decided, for diagnostics.
const char *overlay_backend_last_msg();
