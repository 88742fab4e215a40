// The widescreen census ring and its CSV dump.
#include "widescreen/ws_census.h"

#include <cstdio>
#include <cstdlib>

#include "gpu/gpu_ws_regs.h"
#include "gpu/ws_state.h"
#include "host/frontend_state.h"
#include "machine/memory.h"
#include "widescreen/ws_tags.h"

namespace {

// Logs one fixed-size record per append so that drawn positions can be examined frame by frame.
// ws_census_append creates the ring when it is first needed. ws_census_seq keeps counting past the
// ring size and gives both the write slot and the oldest record still held, from which
// gpu_ws_census_dump walks forward and filters by frame.
constexpr uint64_t kRecords = 2097152;

struct CensusRecord {
    uint32_t frame;
    uint32_t src_addr;
    int16_t cam_x, cam_y;
    int16_t x, y;
    int16_t xmin, xmax;
    int16_t base_x;
    uint8_t opcode;
    uint8_t tagged;
};
static_assert(sizeof(CensusRecord) == 24, "census records are 24 bytes");

CensusRecord *ws_census = nullptr;
uint64_t ws_census_seq = 0;

}  // namespace

int ws_census_on = 1;

int gpu_ws_census_set(int flag) { return ws_census_on = flag; }

uint64_t gpu_ws_census_seq() { return ws_census_seq; }

void ws_census_reset_for_tests()
{
    std::free(ws_census);
    ws_census = nullptr;
    ws_census_seq = 0;
    ws_census_on = 1;
}

void ws_census_append(int32_t x, int32_t y, int32_t xmin, int32_t xmax, int32_t base_x, uint32_t op)
{
    if (!ws_census) {
        ws_census = static_cast<CensusRecord *>(std::calloc(kRecords, sizeof(CensusRecord)));
        if (!ws_census) {
            // A failed allocation switches recording off, so the large request isn't repeated for
            // each packet.
            ws_census_on = 0;
            return;
        }
    }
    const uint32_t src = gp0_cmd_source_addr;
    CensusRecord &r = ws_census[ws_census_seq % kRecords];
    r.frame = (uint32_t)s_frame_count;
    r.src_addr = src;
    r.cam_x = (int16_t)psx_read_half(0x1F800176u);
    r.cam_y = (int16_t)psx_read_half(0x1F800186u);
    // Coordinates keep only their low 16 bits.
    r.x = (int16_t)x;
    r.y = (int16_t)y;
    r.xmin = (int16_t)xmin;
    r.xmax = (int16_t)xmax;
    r.base_x = (int16_t)base_x;
    r.opcode = (uint8_t)op;
    r.tagged = (ws_mode != 0 && src != 0xFFFFFFFFu && psx_ws_prim_is_tagged()) ? 1 : 0;
    ++ws_census_seq;
}

int gpu_ws_census_dump(uint32_t first_frame, uint32_t last_frame, const char *path)
{
    if (!ws_census)
        return 0;
    FILE *f = path ? std::fopen(path, "w") : nullptr;
    // A null path counts as a file that can't be opened.
    if (!f)
        return -1;
    std::fputs("frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n", f);
    const uint64_t n = ws_census_seq < kRecords ? ws_census_seq : kRecords;
    int rows = 0;
    // Before the first wrap n equals seq and the walk starts at 0; after 2097160 appends it starts
    // at 8, the oldest record not yet overwritten.
    for (uint64_t i = ws_census_seq - n; i < ws_census_seq; ++i) {
        const CensusRecord &r = ws_census[i % kRecords];
        if (r.frame < first_frame || r.frame > last_frame)
            continue;
        std::fprintf(f, "%u,0x%08X,%d,%d,%d,%d,%d,%d,%d,0x%02X,%u\n", r.frame, r.src_addr, r.cam_x, r.cam_y, r.x,
                     r.y, r.xmin, r.xmax, r.base_x, r.opcode, r.tagged);
        ++rows;
    }
    std::fclose(f);
    return rows;
}
