// Inert stand-ins while the geometry correction cache is not built:
// correction stays off and no lookup finds anything. Each is weak; the real
// definition replaces it at link time and deletes its line here.
#include "machine/gte_precision.h"

#define KV_WEAK __attribute__((weak))

KV_WEAK void gte_geometry_correction_set(int32_t) {}
KV_WEAK int32_t gte_geometry_correction_enabled() { return 0; }
KV_WEAK int32_t gte_geometry_correction_lookup(uint32_t, int32_t *, int32_t *) { return 0; }
KV_WEAK int32_t gte_geometry_correction_lookup_probe(uint32_t, int32_t *, int32_t *) { return 0; }
KV_WEAK void gte_precision_store_word(uint32_t, uint8_t) {}
