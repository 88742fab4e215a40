#include "platform/env.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int store_flag(int *cache, int value) {
    __atomic_store_n(cache, value, __ATOMIC_RELAXED);
    return value;
}

void store_number(EnvNumberCache *cache, long long value) {
    __atomic_store_n(&cache->value, value, __ATOMIC_RELAXED);
    __atomic_store_n(&cache->state, 1, __ATOMIC_RELEASE);
}

}  // namespace

long env_parse_count(const char *text) {
    if (!text) return 0;
    while (is_blank(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = (*text++ == '-');
    // Accumulate with saturation so that long digit strings cannot overflow.
    long long v = 0;
    const long long limit = negative ? -static_cast<long long>(INT32_MIN) : INT32_MAX;
    for (; *text >= '0' && *text <= '9'; ++text) {
        v = v * 10 + (*text - '0');
        if (v > limit) v = limit;
    }
    return static_cast<long>(negative ? -v : v);
}

uint32_t env_parse_value(const char *text) {
    if (!text) return 0;
    while (is_blank(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = (*text++ == '-');
    // Only digits may follow the sign (no second sign, no blanks).
    if (*text < '0' || *text > '9') return 0;
    errno = 0;
    char *end = nullptr;
    unsigned long long v = std::strtoull(text, &end, 0);
    if (end == text) return 0;
    if (errno == ERANGE || v > 0xFFFFFFFFull) return 0xFFFFFFFFu;
    uint32_t r = static_cast<uint32_t>(v);
    return negative ? static_cast<uint32_t>(0u - r) : r;
}

int env_flag_read(const char *name, int *cache) {
    const char *v = std::getenv(name);
    return store_flag(cache, (v && v[0] != '\0' && v[0] != '0') ? 1 : 0);
}

int env_flag_default_read(const char *name, int dflt, int *cache) {
    const char *v = std::getenv(name);
    if (!v || v[0] == '\0') {
        if (dflt < 0) return dflt;
        return store_flag(cache, dflt);
    }
    return store_flag(cache, v[0] != '0' ? 1 : 0);
}

int env_flag_one_read(const char *name, int *cache) {
    const char *v = std::getenv(name);
    return store_flag(cache, (v && v[0] == '1') ? 1 : 0);
}

long env_count_read(const char *name, long dflt, EnvNumberCache *cache) {
    const char *v = std::getenv(name);
    long r = (v && v[0] != '\0') ? env_parse_count(v) : dflt;
    store_number(cache, r);
    return r;
}

uint32_t env_value_read(const char *name, uint32_t dflt, EnvNumberCache *cache) {
    const char *v = std::getenv(name);
    uint32_t r = (v && v[0] != '\0') ? env_parse_value(v) : dflt;
    store_number(cache, r);
    return r;
}
