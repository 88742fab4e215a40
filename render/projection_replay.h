// Projection replay: every RTPS/RTPT of a real guest frame is recorded with
// its call site, input vertices and the matrix in force, matched with the
// same projection of the previous frame, and, inside a render pass of phase
// t, run once more with a matrix blended between the two frames. The GTE
// calls the hook before each projection and restores its matrix after a
// replaced one, so the game never sees the change.
#pragma once

#include <cstdint>

struct CPUState;
struct ProjectionHistory;

// The GTE's projection hook: set while a history captures or replays.
// Answers 1 when it replaced RT and TR for this one command.
using PsxProjectionHook = int (*)(CPUState *cpu, uint32_t command);
extern PsxProjectionHook g_psx_projection_command;

struct ProjectionStats {
    uint32_t captured, matched, moving, unmatched, rejected, overflow, replayed;
};

ProjectionHistory *psx_projection_create(uint32_t capacity);
void psx_projection_destroy(ProjectionHistory *h);
void psx_projection_invalidate(ProjectionHistory *h);
void psx_projection_capture_begin(ProjectionHistory *h);
void psx_projection_capture_end(ProjectionHistory *h, int32_t frames, double max_move);
void psx_projection_replay_begin(ProjectionHistory *h, uint32_t phase);
void psx_projection_replay_end(ProjectionHistory *h);
void psx_projection_stats(const ProjectionHistory *h, ProjectionStats *out);
void psx_projection_reset_session();
int psx_projection_command(CPUState *cpu, uint32_t command);
