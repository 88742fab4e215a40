// Inert stand-ins while the widescreen layer is not built: its linked-list
// passes do nothing and nodes are not tracked. Each is weak; the real
// definition replaces it at link time and deletes its line here.
#include "gpu/gpu.h"
#include "gpu/ws_state.h"

#define KV_WEAK __attribute__((weak))

KV_WEAK void gpu_ws_begin_linked_list() {}
KV_WEAK void gpu_ws_end_linked_list() {}
KV_WEAK void gpu_ws_prepass_linked_list(uint32_t) {}
KV_WEAK void gpu_ws_validate_linked_list_header(uint32_t, uint32_t) {}
KV_WEAK void gpu_ws_validate_linked_list_node(uint32_t, uint32_t) {}
KV_WEAK void gpu_ws_restore_linked_list_rank(int32_t) {}
KV_WEAK void gpu_set_gp0_linked_list_node(uint32_t, uint32_t) {}
