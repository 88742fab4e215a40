// A weak reference with a drifted parameter list: never resolved, so the
// call is silently skipped.
#include <cstdint>

__attribute__((weak)) int planted_probe(uint32_t word);

int planted_call(uint32_t word)
{
    return planted_probe ? planted_probe(word) : -1;
}

// Inline functions are weak COMDAT members, not stand-ins.
inline int planted_inline(int v) { return v * 3; }
int planted_use_inline(int v) { return planted_inline(v); }
