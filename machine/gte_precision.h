// GTE precision: the geometry correction cache (precise screen positions of
// projected vertices, looked up by their packed SXY word) and the precision
// timeline's SWC2 store notice.
#pragma once

#include <cstdint>

void gte_geometry_correction_set(int32_t on);
int32_t gte_geometry_correction_enabled();
// 1 with x and y written when sxy has a usable entry; the lookup counts,
// the probe is the same test without counting.
int32_t gte_geometry_correction_lookup(uint32_t sxy, int32_t *x, int32_t *y);
int32_t gte_geometry_correction_lookup_probe(uint32_t sxy, int32_t *x, int32_t *y);
// A guest SWC2 of GTE data register gte_register to address.
void gte_precision_store_word(uint32_t address, uint8_t gte_register);
