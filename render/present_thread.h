// Present thread: a queue of 2 to 4 frame slots between a producer (the
// render thread, which draws each finished frame into the current slot)
// and one thread that shows the queued slots in order. The module knows
// nothing of the graphics API; three callbacks given at start do the work.
// Payloads and results are opaque 64-bit values (GPU fences on the OpenGL
// side).
#pragma once

#include <cstdint>

// on = 1: make the present context current on the calling thread (1 ok);
// on = 0: release it.
using PtCtxFn = int (*)(void* ctx, int on);
// Shows one slot; returns its result (handed back with the slot's next use).
using PtPresentFn = uint64_t (*)(void* ctx, int32_t slot, uint64_t payload);
// Frees a result nobody collected.
using PtDisposeFn = void (*)(void* ctx, uint64_t result);

struct PtConfig {
    int32_t slots;  // 2, 3 or 4
    PtCtxFn ctx_cb;
    PtPresentFn present_cb;
    PtDisposeFn dispose_cb;  // optional
    void* ctx;
};

struct PtStats {
    uint64_t submits;
    uint64_t presents;
    uint64_t waits;  // submits that waited for a free slot
    uint64_t wait_ns;
    uint64_t present_ns;
    uint64_t present_ns_max;
    int32_t slots;
    int32_t queued_high;
};

// 1 when the thread runs with its context current; 0 for a bad
// configuration, no thread, or a context that could not be made current.
int pt_start(const PtConfig* config);
// Shows everything queued, then stops the thread.
void pt_stop();
// Queues the current slot with its payload and returns the next slot to
// draw into (waiting while none is free); -1 when not running. The next
// slot's previous result goes to *result (else to the dispose callback);
// *wait_ns gets the time waited.
int32_t pt_submit(uint64_t payload, uint64_t* result, uint64_t* wait_ns);
int32_t pt_current();
void pt_drain();
int pt_running();
void pt_get_stats(PtStats* out);
