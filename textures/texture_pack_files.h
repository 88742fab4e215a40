// File-system and thread helpers shared by the two texture-pack formats:
// UTF-8 paths, the pack's sort order of paths, whole-file reads of
// replacement images, and the worker threads' lowered priority.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Largest replacement image file either pack reads (64 MiB).
inline constexpr uint64_t TEXTURE_PACK_MAX_FILE_BYTES = 67108864;

// Path of UTF-8 text, and UTF-8 text of a path.
std::filesystem::path texture_pack_path_of(const std::string& utf8);
std::string texture_pack_utf8_of(const std::filesystem::path& p);

// Ascending path order: component by component from the root, each
// component compared by its UTF-16 code units. The names are read as bytes,
// never converted: a byte that is not part of valid UTF-8 sorts after every
// character, so a pack with such a name still loads.
bool texture_pack_path_less(const std::filesystem::path& a, const std::filesystem::path& b);

// ASCII letters lower-cased; other bytes unchanged.
std::string texture_pack_lower_ascii(std::string s);

// Reads a whole file named by UTF-8 text. False when it cannot be opened or
// read, or holds 0 bytes or more than TEXTURE_PACK_MAX_FILE_BYTES.
bool texture_pack_read_file(const std::string& utf8_path, std::vector<uint8_t>* out);

// Lowers the calling thread's scheduling priority by one step.
void texture_pack_lower_thread_priority();

// Copies msg into a caller's buffer through "%s", cut to its size; nothing
// when the buffer is null or its size 0.
void texture_pack_write_error(char* buf, size_t size, const char* msg);
