// Path routines of the shard cache: comparison, component tests, the final
// path of an open file, and whether a path lies under the cache root.
#pragma once

#include <cstddef>

// Cache paths compare byte for byte on this host.
int cache_path_equal(const char *a, const char *b);
// 1 when one component of `path` ('/'-separated) equals `name`, ignoring
// ASCII case.
int path_component_eq(const char *path, const char *name);
// The final path (links resolved) of an existing file or folder: 1 and the
// path in `dst` when it has 1 to 1023 characters and fits `size`, else 0.
int overlay_path_canonicalize(const char *path, char *dst, size_t size);
// The same for an open descriptor, read through /proc/self/fd.
int overlay_path_canonicalize_handle(int fd, char *dst, size_t size);
// 1 when the canonical `path` lies strictly under the canonical `root`
// (the root's trailing separators ignored; a separator must follow it).
int overlay_path_under_root(const char *path, const char *root);
