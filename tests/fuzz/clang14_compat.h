// Forced into every source of the program fuzz build (clang 14 only): GCC
// and newer clang take a pointer to const for __atomic_store's value,
// clang 14 does not. The macro hands the builtin the same pointer without
// const (a macro does not expand again inside itself).
#pragma once
#define __atomic_store(p, v, o) __atomic_store((p), (__typeof__(*(p)) *)(v), (o))
