/* Kernel calls of the service probes (services_calls.S). */
#include <stdint.h>

/* Record passed to firstfile and nextfile in the kernel's own layout: with 32-bit pointers it is
   20 + 5 * 4 = 40 bytes, so the order and widths of the fields must stay. */
struct direntry {
    char name[20];
    uint32_t attr;
    uint32_t size;
    struct direntry *next;
    uint32_t head;
    char system[4];
};

int bios_printf(const char *fmt, ...);
int bios_open(const char *name, int mode);
int bios_lseek(int fd, int off, int whence);
int bios_read(int fd, void *buf, int n);
int bios_write(int fd, const void *buf, int n);
int bios_close(int fd);
int cd_async_seek(const uint8_t *msf);
int cd_async_get_status(uint8_t *st);
int cd_async_read(int count, void *dst, int mode);
int cd_async_set_mode(int mode);
int cd_get_lbn(const char *name);
int cd_read_sector(int count, int lba, void *buf);
int cd_get_status(void);
int set_rcnt(uint32_t cls, uint32_t target, uint32_t flags);
int get_rcnt(uint32_t cls);
int start_rcnt(uint32_t cls);
int stop_rcnt(uint32_t cls);
int reset_rcnt(uint32_t cls);
/* Mode 0x1000 has func called when the event fires; mode 0x2000 takes 0 for func and leaves the
   event to be picked up by wait_event or test_event. Follow with enable_event, as a newly opened
   event is not yet active. */
uint32_t open_event(uint32_t cls, uint32_t spec, uint32_t mode, void (*func)(void));
int close_event(uint32_t ev);
int wait_event(uint32_t ev);
int test_event(uint32_t ev);
int enable_event(uint32_t ev);
int init_pad(void *b1, int s1, void *b2, int s2);
int start_pad(void);
int stop_pad(void);
int old_pad_init(uint32_t type, volatile uint32_t *dest);
uint32_t old_pad_buttons(void);
int bu_format(const char *dev);
struct direntry *firstfile(const char *pattern, struct direntry *d);
struct direntry *nextfile(struct direntry *d);
int bu_rename(const char *from, const char *to);
int bu_erase(const char *name);
int init_card(int pad);
int start_card(void);
int card_info(int port);

/* VBLANK waits through the root-counter-3 event. */
static inline uint32_t vblank_event(void)
{
    *(volatile uint32_t *)0xBF801074 |= 1;
    /* Each call opens another event and nothing here closes it, so the handle belongs to the
       caller. */
    uint32_t ev = open_event(0xF2000003u, 2, 0x2000, 0);
    enable_event(ev);
    return ev;
}

/* Does not return, so statements after it in a probe's main are not reached. */
static inline void idle_forever(void)
{
    uint32_t ev = vblank_event();
    for (;;)
        wait_event(ev);
}
