/* A library that answers the shard ABI tag SHARD_ABI (30 unless set). Built
   with SHARD_CTOR, loading it creates the file KV_SHARD_CTOR_MARK names. */
#ifndef SHARD_ABI
#define SHARD_ABI 30
#endif
#ifdef SHARD_CTOR
#include <stdio.h>
#include <stdlib.h>
__attribute__((constructor)) static void mark(void)
{
    const char *path = getenv("KV_SHARD_CTOR_MARK");
    FILE *f = path ? fopen(path, "w") : NULL;
    if (f)
        fclose(f);
}
#endif
int overlay_abi(void) { return SHARD_ABI; }
void overlay_flush_cycles(void) {}
