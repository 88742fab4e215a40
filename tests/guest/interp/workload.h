/* The interpreter workload (workload.c), for the console and the host. */
#ifndef INTERP_WORKLOAD_H
#define INTERP_WORKLOAD_H

#include <stdint.h>

#define WORKLOAD_OUT_WORDS 11

#ifdef __cplusplus
extern "C" {
#endif
uint32_t interp_workload(uint32_t *out, uint32_t rounds);
#ifdef __cplusplus
}
#endif

#endif
