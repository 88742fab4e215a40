// Textured batch classes. Opaque primitives of every texture share one
// batch; semi-transparent modes 0, 1 and 3 share the mixed class 4 (blended
// per vertex through the second fragment output) when the mask check is off.
#include <cstdint>

#include "gpu/gl/gl_renderer.h"

static uint64_t pack_class(int cls, int lone) { return (uint64_t)(uint32_t)cls | (uint64_t)(lone ? 1 : 0) << 32; }

uint64_t gl_batch_policy_lle(int blend, int mask_check, int bank_batchable) {
    if (blend < 0) return pack_class(-1, 0);
    const int cls = (mask_check || blend == 2) ? blend : 4;
    return pack_class(cls, bank_batchable ? 0 : 1);
}

uint64_t gl_batch_policy_hle(int blend, int mask_check, int bank_batchable) {
    if (mask_check || blend == 2) return gl_batch_policy_lle(blend, mask_check, bank_batchable);
    return pack_class(4, 0);
}

uint64_t gl_batch_classify(int blend, int mask_check, int bank_batchable) {
    return gl_batch_policy_lle(blend, mask_check, bank_batchable);
}

const char* gl_batch_policy_name() { return "LLE"; }
