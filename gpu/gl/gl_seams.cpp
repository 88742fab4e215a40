// Services of OpenGL renderer parts that are not built yet: each answers as
// a renderer without that part (no 24-bit scan-out skip, no coherence log,
// no native-wide surfaces, no PGXP depth, no high-resolution window tiles).
#include "gpu/gl/gl_internal.h"

void depth24_upload_policy() {}
void coh_record(int, int, int, int, int) {}
int bd_prim_gate(const float*, const float*, int, int) { return 0; }
int pgxp_tri_depth_mode(int) { return 0; }
void depth_before_tri() {}
void wide_stencil_ready() {}
void hiw_flush_queue() {}
void hiw_clear_rect(int, int, int, int, float, float, float) {}
