// A stand-in whose parameter list drifted from the real service's, and one
// left behind beside its real definition.
#include <cstdint>

__attribute__((weak)) int planted_lookup(uint32_t) { return 0; }
__attribute__((weak)) int planted_matching(uint32_t, int32_t *) { return 0; }
