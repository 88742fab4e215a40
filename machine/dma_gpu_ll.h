// Linked-list DMA walker: steps through a chain of nodes in guest memory,
// one header or payload word per guest cycle, through a table of operations.
//
// Node format (little-endian words): header bits 24-31 = payload word count
// n, bits 0-23 = address of the next node (0xFFFFFF ends the chain); the n
// payload words follow the header. DMA channel 2 drives it with the GPU as
// the receiver (the binding lives in machine/dma.cpp).
#pragma once

#include <cstdint>

struct DmaLinkedListWalker {
    uint8_t active;
    uint8_t phase;    // 1 read header, 2 announce node, 3 send payload words
    uint8_t deliver;  // payload words of this node are read and sent
    uint8_t aborted;  // stopped by the node limit or an invalid phase
    uint32_t head_addr;
    uint32_t node_addr;
    uint32_t next_addr;   // next-node field of the current header (24 bits)
    uint32_t node_words;
    uint32_t word_index;
    uint32_t wait_cycles;
    uint32_t nodes_read;
    uint32_t node_limit;
    uint32_t words;       // headers plus payload words stepped in this walk
    int32_t ot_rank;      // -1, then 0 at the first empty node, +1 per further one
};

struct DmaLinkedListOps {
    uint32_t (*resolve_address)(void *ctx, uint32_t address);
    uint32_t (*read_word)(void *ctx, uint32_t address);
    void (*observe_header)(void *ctx, uint32_t address, uint32_t header);
    int (*begin_node)(void *ctx, uint32_t address, uint32_t words);
    void (*emit_word)(void *ctx, uint32_t address, uint32_t word);
    void (*complete)(void *ctx, int aborted);
};

constexpr uint32_t DMA_LL_END = 0xFFFFFFu;
constexpr uint32_t DMA_GPU_LL_NODE_LIMIT = 0x40000u;

void dma_gpu_ll_start(DmaLinkedListWalker *w, uint32_t head, uint32_t limit);
void dma_gpu_ll_cancel(DmaLinkedListWalker *w);
// Cycles until the walker's next step; 0xFFFFFFFF when inactive.
uint32_t dma_gpu_ll_cycles_to_event(const DmaLinkedListWalker *w);
// Lets `cycles` guest cycles pass (0xFFFFFFFF runs a whole chain).
void dma_gpu_ll_advance(DmaLinkedListWalker *w, uint32_t cycles, const DmaLinkedListOps *ops, void *ctx);
