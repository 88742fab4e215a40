// Shared pieces of the debug command handlers: argument readers, a bounded
// reply text and the failure reply.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// The failure reply {"id":N,"ok":false,"error":"msg"}, and {"id":N,"ok":true}.
void dbg_reply_error(int id, const char *msg);
void dbg_reply_ok(int id);

// The renderer in use as the replies name it: "opengl", "vulkan" or "software".
const char *dbg_backend_name();

// A guest word or byte without device side effects where memory allows it
// (a word reads 0 elsewhere; a byte is then read through the bus).
uint32_t dbg_peek_word(uint32_t addr);
uint32_t dbg_peek_byte(uint32_t addr);

// A hex address or word ("0x" optional; a bare decimal number keeps its
// value): false when the key is absent or its value empty.
bool dbg_arg_hex(const char *line, const char *key, uint32_t *out);
// The same with the low 29 bits kept.
bool dbg_arg_phys(const char *line, const char *key, uint32_t *out);
// A base-0 text (decimal, "0x" hex, leading-0 octal) as unsigned 64 bits.
bool dbg_arg_u64(const char *line, const char *key, uint64_t *out);
// An integer clamped to [lo, hi].
int dbg_arg_int_clamped(const char *line, const char *key, int fallback, int lo, int hi);

// The most text one reply carries (the server drops a larger reply whole),
// and the budget of n entries of about per bytes each kept below it.
constexpr size_t kDbgReplyMax = ((size_t)64 << 20) - 4096;
inline size_t dbg_reply_budget(size_t n, size_t per) { return n * per < kDbgReplyMax ? n * per : kDbgReplyMax; }

inline uint32_t dbg_phys(uint32_t a) { return a & 0x1FFFFFFFu; }
inline uint64_t dbg_min(uint64_t a, uint64_t b) { return a < b ? a : b; }

// The visiting order of a ring written at a head index: the available
// records oldest first, or with newest_first from head - 1 downward.
struct DbgHeadWalk {
    uint64_t available;
    uint32_t start, cap;
    bool newest;
    DbgHeadWalk(uint64_t total, int head, uint32_t capacity, bool newest_first) : cap(capacity), newest(newest_first)
    {
        available = total < capacity ? total : capacity;
        const uint32_t h = (uint32_t)head % capacity;
        start = newest_first ? (h + capacity - 1) % capacity : (total < capacity ? 0 : h);
    }
    uint32_t index(uint64_t i) const
    {
        const uint32_t k = (uint32_t)(i % cap);
        return newest ? (start + cap - k) % cap : (start + k) % cap;
    }
};

// A reply built in a heap buffer of a fixed capacity. add() appends a piece
// only when it fits whole (keeping a small reserve for the closing pieces
// that fin() appends), so a cut reply stays valid JSON once closed.
class DbgText {
public:
    explicit DbgText(size_t capacity);
    ~DbgText();
    DbgText(const DbgText &) = delete;
    DbgText &operator=(const DbgText &) = delete;

    bool ok() const { return buf_ != nullptr; }
    size_t size() const { return len_; }
    const char *c_str() const { return buf_ ? buf_ : ""; }
    bool add(const char *format, ...) __attribute__((format(printf, 2, 3)));
    // Appends without the reserve (closing brackets and totals).
    bool fin(const char *format, ...) __attribute__((format(printf, 2, 3)));
    // Cuts the text back to n bytes (n <= size()).
    void truncate(size_t n)
    {
        if (buf_ && n <= len_) {
            len_ = n;
            buf_[n] = '\0';
        }
    }
    // Hands the text to the reply as one line.
    void send() const;

private:
    bool vappend(size_t limit, const char *format, va_list ap);
    char *buf_ = nullptr;
    size_t cap_ = 0;
    size_t len_ = 0;
};

// One JSON object field list (after "{"): "0x%08X" word strings.
#define DBG_HEX "\"0x%08X\""
