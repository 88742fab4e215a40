/* The guest runtime's 64-bit helpers compiled for the host under their own
 * names, so the test can compare them with native 64-bit arithmetic. */
#define __ashldi3 kvt_ashldi3
#define __lshrdi3 kvt_lshrdi3
#define __ashrdi3 kvt_ashrdi3
#define __muldi3 kvt_muldi3
#define __udivmoddi4 kvt_udivmoddi4
#define __udivdi3 kvt_udivdi3
#define __umoddi3 kvt_umoddi3
#define __divdi3 kvt_divdi3
#define __moddi3 kvt_moddi3
#include "../guest/runtime/int64.c"
