/* Event probe booted from a disc by the built-in BIOS: opens, enables,
 * delivers, tests, disables and closes kernel events through the B0 table,
 * with one event in "mark ready" mode and one that calls a handler, then
 * fills the event table. Each result is one "ev:" TTY line. */
#include <stdint.h>

int k_printf(const char *fmt, ...);
int k_deliver_event(uint32_t cls, uint32_t spec);
uint32_t k_open_event(uint32_t cls, uint32_t spec, uint32_t mode, void (*handler)(void));
int k_close_event(uint32_t ev);
int k_test_event(uint32_t ev);
int k_enable_event(uint32_t ev);
int k_disable_event(uint32_t ev);

#define CLS 0xF0000011u

static volatile int s_calls;
static volatile uint32_t s_seen_spec;

static void on_event(void)
{
    ++s_calls;
    s_seen_spec = 0x20;
}

int main(void)
{
    const uint32_t ready = k_open_event(CLS, 0x20, 0x2000, 0);
    const uint32_t call = k_open_event(CLS, 0x20, 0x1000, on_event);
    const uint32_t other = k_open_event(CLS, 0x40, 0x2000, 0);
    k_printf("ev: open %08x %08x %08x\n", ready, call, other);

    /* Opened events start disabled: a delivery does nothing. */
    const int d0 = k_deliver_event(CLS, 0x20);
    k_printf("ev: disabled test %d calls %d\n", k_test_event(ready), s_calls);

    k_printf("ev: enable %d %d %d\n", k_enable_event(ready), k_enable_event(call), k_enable_event(other));
    const int d1 = k_deliver_event(CLS, 0x20);
    const int t1 = k_test_event(ready), t2 = k_test_event(ready);
    k_printf("ev: delivered test %d %d other %d calls %d spec %x\n", t1, t2, k_test_event(other), s_calls,
             s_seen_spec);

    /* A disabled handler event is skipped; the ready one still fires. */
    k_printf("ev: disable %d\n", k_disable_event(call));
    const int d2 = k_deliver_event(CLS, 0x20);
    k_printf("ev: after disable test %d calls %d\n", k_test_event(ready), s_calls);

    /* A closed block is free again: the next open takes it. */
    k_printf("ev: close %d\n", k_close_event(ready));
    const int d3 = k_deliver_event(CLS, 0x20);
    k_printf("ev: closed test %d\n", k_test_event(ready));
    k_printf("ev: reopen %08x\n", k_open_event(CLS, 0x60, 0x2000, 0));

    /* Enabling a delivered event drops the delivery; a handle outside the
     * table is answered with 1 and changes nothing. */
    k_deliver_event(CLS, 0x40);
    k_enable_event(other);
    const uint32_t bad = 0xF100FFFFu;
    k_printf("ev: re-enabled test %d bad %d %d %d\n", k_test_event(other), k_enable_event(bad),
             k_disable_event(bad), k_close_event(bad));

    /* Fill the table: the first refusal is 0xFFFFFFFF. */
    int opened = 0;
    uint32_t h;
    while ((h = k_open_event(CLS, 0x80, 0x2000, 0)) != 0xFFFFFFFFu && opened < 1000)
        ++opened;
    k_printf("ev: full after %d more, refusal %08x\n", opened, h);
    /* What DeliverEvent itself returns: the kernel's routine counts the
     * blocks it matched, the answered call returns 0. */
    k_printf("ev: deliver results %d %d %d %d\n", d0, d1, d2, d3);
    k_printf("ev: done\n");
    for (;;) {
    }
    return 0;
}
