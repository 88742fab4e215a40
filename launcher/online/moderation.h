// The players the user ignores (chat hidden) or blocks (hidden everywhere,
// and the matchmaker is asked not to pair them), keyed by the lobby
// service's opaque account id, kept in memory and in moderation.ini, which
// is rewritten after every change. UI thread only.
#pragma once

#include <cstddef>

constexpr int MODERATION_MAX_ENTRIES = 512;

// Empties the list and reads "<folder>/moderation.ini" ("." when folder is
// missing or empty); a missing file leaves the list empty. Returns 0.
int recomp_moderation_load(const char *folder);
// 0 on success; -1 before any load or when the file cannot be written.
int recomp_moderation_save();
int recomp_moderation_level(const char *id);  // 0 none, 1 ignored, 2 blocked
int recomp_moderation_is_ignored(const char *id);
int recomp_moderation_is_blocked(const char *id);
void recomp_moderation_set(const char *id, const char *label, int level);
int recomp_moderation_count();
int recomp_moderation_get(int index, char *id, size_t id_size, char *label, size_t label_size, int *level);
// Blocked ids joined with ";"; returns the full text's length (size or more
// means the text written was cut at a whole id).
size_t recomp_moderation_blocked_list(char *buffer, size_t size);
// Back to the state before any load (an empty list, nothing loaded): for
// tests that start from a fresh process's list.
void recomp_moderation_reset_for_tests();
