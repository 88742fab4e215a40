// Environment switches.
//
// Every switch is read from the environment once, on first use, and the
// answer is kept in a cache slot that the calling module owns: a static that
// starts at -1 ("not yet read"). Later calls only look at the slot, so these
// helpers may sit on hot paths; nothing else in the program calls getenv
// there. Switches differ in how their text is read, hence one helper per
// form:
//
//   env_flag          on when set, non-empty and the first character is not
//                     '0' (empty or "0..." means off; unset means off)
//   env_flag_default  unset or empty gives the default; otherwise on unless
//                     the first character is '0'
//   env_flag_one      on only when the first character is '1'
//   env_count         a decimal count read like atol (leading blanks, sign,
//                     digits up to the first other character; no digits
//                     give 0); unset or empty gives the default
//   env_value         an unsigned 32-bit value read like strtoul with base 0
//                     ("0x" hexadecimal, leading-0 octal, else decimal);
//                     unset or empty gives the default
//
// Numbers are bounded to 32 bits the way the C library of a 32-bit `long`
// host bounds them: env_count saturates at the signed 32-bit limits,
// env_value at 0xFFFFFFFF, and a leading minus on env_value negates modulo
// 2^32.
//
// Slots are read and written with relaxed atomic operations, so a switch may
// be queried from several threads; two threads reading it first at the same
// moment both parse the same text and store the same answer.
#pragma once

#include <cstdint>

// Cache slot of a numeric switch. `state` is -1 until the variable was read.
struct EnvNumberCache {
    int state = -1;
    long long value = 0;
};

// Slow paths: read the variable, store the answer in the slot, return it.
int env_flag_read(const char *name, int *cache);
int env_flag_default_read(const char *name, int dflt, int *cache);
int env_flag_one_read(const char *name, int *cache);
long env_count_read(const char *name, long dflt, EnvNumberCache *cache);
uint32_t env_value_read(const char *name, uint32_t dflt, EnvNumberCache *cache);

inline int env_flag(const char *name, int *cache) {
    int v = __atomic_load_n(cache, __ATOMIC_RELAXED);
    return v >= 0 ? v : env_flag_read(name, cache);
}

// `dflt` should be 0 or 1; a negative default is returned but not cached.
inline int env_flag_default(const char *name, int dflt, int *cache) {
    int v = __atomic_load_n(cache, __ATOMIC_RELAXED);
    return v >= 0 ? v : env_flag_default_read(name, dflt, cache);
}

inline int env_flag_one(const char *name, int *cache) {
    int v = __atomic_load_n(cache, __ATOMIC_RELAXED);
    return v >= 0 ? v : env_flag_one_read(name, cache);
}

inline long env_count(const char *name, long dflt, EnvNumberCache *cache) {
    if (__atomic_load_n(&cache->state, __ATOMIC_ACQUIRE) >= 0)
        return static_cast<long>(__atomic_load_n(&cache->value, __ATOMIC_RELAXED));
    return env_count_read(name, dflt, cache);
}

inline uint32_t env_value(const char *name, uint32_t dflt, EnvNumberCache *cache) {
    if (__atomic_load_n(&cache->state, __ATOMIC_ACQUIRE) >= 0)
        return static_cast<uint32_t>(__atomic_load_n(&cache->value, __ATOMIC_RELAXED));
    return env_value_read(name, dflt, cache);
}

// The text parsers behind the helpers, for values that do not come from the
// environment (or switches that must be re-read every time).
long env_parse_count(const char *text);
uint32_t env_parse_value(const char *text);
