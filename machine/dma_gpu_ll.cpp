// Linked-list DMA walker engine. A chain of k nodes holding P payload words
// in all costs k + P guest cycles; announcing a node is free.
#include "machine/dma_gpu_ll.h"

#include <cstring>

// Only prepares state: the first header is read once one cycle has passed in dma_gpu_ll_advance.
// ot_rank begins at -1 so that the first empty node gets rank 0.
void dma_gpu_ll_start(DmaLinkedListWalker *w, uint32_t head, uint32_t limit) {
    std::memset(w, 0, sizeof *w);
    w->active = 1;
    w->phase = 1;
    w->head_addr = w->node_addr = head;
    w->wait_cycles = 1;
    w->node_limit = limit;
    w->ot_rank = -1;
}

void dma_gpu_ll_cancel(DmaLinkedListWalker *w) { std::memset(w, 0, sizeof *w); }

uint32_t dma_gpu_ll_cycles_to_event(const DmaLinkedListWalker *w) {
    if (!w->active) return 0xFFFFFFFFu;
    return w->wait_cycles ? w->wait_cycles : 1;
}

static inline uint32_t resolve(const DmaLinkedListOps *ops, void *ctx, uint32_t a) {
    return ops->resolve_address ? ops->resolve_address(ctx, a) : a;
}

// State is cleared before the callback and advance returns right after it, so a walk started from
// inside complete is not overwritten. finish keeps the same order.
static void stop_aborted(DmaLinkedListWalker *w, const DmaLinkedListOps *ops, void *ctx) {
    w->aborted = 1;
    w->active = 0;
    w->phase = 0;
    if (ops->complete) ops->complete(ctx, 1);
}

static void finish(DmaLinkedListWalker *w, const DmaLinkedListOps *ops, void *ctx) {
    w->wait_cycles = 0;
    w->active = 0;
    w->phase = 0;
    if (ops->complete) ops->complete(ctx, w->aborted != 0);
}

void dma_gpu_ll_advance(DmaLinkedListWalker *w, uint32_t cycles, const DmaLinkedListOps *ops, void *ctx) {
    if (!w->active || cycles == 0 || !ops || !ops->read_word) return;
    if (cycles < w->wait_cycles) {
        w->wait_cycles -= cycles;
        return;
    }
    // cost is the price of the step about to run, charged after it. One node with two payload
    // words takes its header on cycle 1, the free announcement in the same cycle, and its words on
    // cycles 2 and 3.
    uint32_t cost = w->wait_cycles;
    uint32_t remaining = cycles;
    for (;;) {
        w->wait_cycles = 0;
        switch (w->phase) {
        case 1: {
            // Tested before the read, so at most node_limit headers are fetched and a chain that
            // loops back on itself still ends.
            if (w->nodes_read >= w->node_limit) {
                stop_aborted(w, ops, ctx);
                return;
            }
            w->node_addr = resolve(ops, ctx, w->node_addr);
            const uint32_t header = ops->read_word(ctx, w->node_addr);
            if (ops->observe_header) ops->observe_header(ctx, w->node_addr, header);
            w->nodes_read += 1;
            w->words += 1;
            w->node_words = header >> 24;
            w->word_index = 0;
            w->next_addr = header & DMA_LL_END;
            if (w->node_words > 0) {
                w->phase = 2;
                w->deliver = 1;
                remaining -= cost;
                cost = 0;
                // A callback may have cancelled the walk, which zeroes the walker; going on would
                // step a dead one.
                if (!w->active) return;
                continue;  // the announcement costs nothing
            }
            w->ot_rank = w->ot_rank == -1 ? 0 : w->ot_rank + 1;
            w->deliver = (!ops->begin_node || ops->begin_node(ctx, w->node_addr, 0) != 0) ? 1 : 0;
            // The end marker is compared before the address is resolved, because resolving could
            // change the marker's bits.
            if (w->next_addr == DMA_LL_END) {
                finish(w, ops, ctx);
                return;
            }
            w->node_addr = resolve(ops, ctx, w->next_addr);
            break;
        }
        case 2:
            w->deliver = (!ops->begin_node || ops->begin_node(ctx, w->node_addr, w->node_words) != 0) ? 1 : 0;
            w->phase = 3;
            break;
        case 3: {
            // The payload starts 4 bytes after the header: word 0 of a node at 0x1000 is at
            // 0x1004.
            const uint32_t address = resolve(ops, ctx, w->node_addr + 4 * w->word_index + 4);
            // A node refused by begin_node still uses one cycle per payload word; its words are
            // just not read or sent.
            if (w->deliver) {
                const uint32_t word = ops->read_word(ctx, address);
                if (ops->emit_word) ops->emit_word(ctx, address, word);
            }
            w->word_index += 1;
            w->words += 1;
            if (w->word_index >= w->node_words) {
                if (w->next_addr == DMA_LL_END) {
                    finish(w, ops, ctx);
                    return;
                }
                w->phase = 1;
                w->node_addr = resolve(ops, ctx, w->next_addr);
            }
            break;
        }
        default:
            stop_aborted(w, ops, ctx);
            return;
        }
        w->wait_cycles = 1;
        if (!w->active) return;
        remaining -= cost;
        if (remaining == 0) return;
        cost = 1;
    }
}
