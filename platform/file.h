// Crash-safe file replacement.
//
// A file that must survive a crash is written under a temporary name beside
// it, flushed to the disk and then renamed over the old file, so that at
// every moment the name holds either the complete old contents or the
// complete new ones. Every writer has a temporary of its own
// ("<name>.<pid>-<n>.kvtmp", made exclusively), so that processes writing the
// same file at once never touch each other's temporaries: each rename
// publishes a whole file, the last one stays. Any failure leaves the old
// file untouched and removes the temporary; temporaries that writer threads
// still hold when the process exits are removed with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

// Whether `path` names a regular file, following symbolic links, checked
// without opening it: opening a FIFO for reading blocks until a writer
// comes. Returns 0 when it does, else an errno value: ENOENT when nothing is
// there, EISDIR for a folder, EINVAL for any other kind (FIFO, socket,
// device), or the error stat gave.
int platform_regular_file_error(const std::filesystem::path &path);

// What `path` names when that is something other than a regular file
// (following symbolic links): "a folder", "a FIFO", "a socket", "a device";
// empty for a regular file or when nothing (reachable) is there.
const char *platform_non_regular_kind(const std::filesystem::path &path);

// Reads the whole of `path` into `out` when it names a regular file
// (following symbolic links) of at most `cap` bytes. The open never blocks
// (a FIFO is refused, not waited on), the kind is checked on the opened file
// and no more than cap + 1 bytes are ever read, so a device, a growing file
// or a large sparse file costs nothing. Returns 0, or an errno value:
// ENOENT when nothing is there, EISDIR for a folder, EINVAL for any other
// kind, EFBIG when the file holds more than `cap` bytes, ENOMEM when the
// buffer cannot be had, or the error open or read gave. `out` holds the
// contents only on success.
int platform_read_file(const std::filesystem::path &path, size_t cap, std::string *out);
int platform_read_file(const std::filesystem::path &path, size_t cap, std::vector<uint8_t> *out);

// Opens `path` for reading as a stdio stream ("rb") when it names a regular
// file (following symbolic links) of at most `cap` bytes, for readers that
// stream a large file instead of taking it whole. The open never blocks and
// the kind is checked on the opened file. Null with errno set otherwise:
// EISDIR for a folder, EINVAL for any other kind, EFBIG when larger than
// the cap, or the error open gave.
FILE *platform_fopen_regular(const char *path, uint64_t cap = UINT64_MAX);

// platform_fopen_regular as a bare descriptor (read-only, close-on-exec,
// blocking reads once opened), for readers that read at offsets: -1 with
// errno set as above.
int platform_open_regular(const char *path, uint64_t cap = UINT64_MAX);

// Reads exactly `len` bytes at `offset` of the descriptor (pread, resumed
// after a signal or a short read); false on an error or when the file ends
// first.
bool platform_read_at(int fd, uint64_t offset, void *out, size_t len);

// Opens `path` for writing from its start ("wb"), creating or emptying it,
// only when it is (or becomes) a regular file: for outputs written in
// place. A FIFO or device at the name is not waited on or written, and a
// symbolic link is not followed. Null with errno set.
FILE *platform_fopen_output(const char *path, unsigned mode = 0666);

// Opens `path` for appending ("ab"), creating it when missing, only when it
// is (or becomes) a regular file: a FIFO or device at the name is not
// waited on and a symbolic link is not followed. Null with errno set.
FILE *platform_fopen_append(const char *path, unsigned mode = 0666);

// A file read whole with platform_read_file and offered as a read-only stdio
// stream, for readers that take their lines with fgets: their line rules
// stay exactly as they are, their input is bounded like every other.
class PlatformReadStream {
public:
    PlatformReadStream(const std::filesystem::path &path, size_t cap);
    ~PlatformReadStream();
    PlatformReadStream(const PlatformReadStream &) = delete;
    PlatformReadStream &operator=(const PlatformReadStream &) = delete;
    // The stream, or null when the file could not be read (error() says why).
    FILE *file() const { return file_; }
    int error() const { return error_; }

private:
    std::string text_;
    FILE *file_ = nullptr;
    int error_ = 0;
};

// Creates a temporary of this writer's own for a new version of `path`,
// beside it: "<path>.<pid>-<n>.kvtmp", n counting the temporaries this
// process made. The file is made afresh (O_CREAT | O_EXCL | O_NOFOLLOW,
// opened without waiting), so the write can neither block nor land
// anywhere but in a new regular file; a name already taken (whatever and
// whoever's it is) is left alone and the next n tried. Its name goes to
// `temp` (`cap` bytes, ENAMETOOLONG when it does not fit). Returns the
// descriptor (write-only, close-on-exec), or -1 with errno set. Only
// async-signal-safe calls are made: crash handlers may use it.
int platform_create_temp(const char *path, unsigned mode, char *temp, size_t cap);

// The same for a path, with the temporary's name in `*temp`. The first
// temporary a process makes in a folder also clears it of temporaries that
// writers which died before finishing left there: names of this form whose
// process is gone and which nobody wrote for ten minutes.
int platform_create_temp(const std::filesystem::path &path, unsigned mode, std::filesystem::path *temp);

// For a writer that numbers its temporaries itself: creates exactly `temp`,
// a name of the form above with this process's id ("<path>.<pid>-<n>.kvtmp"),
// afresh and without waiting, as platform_create_temp does, and lists it
// with the temporaries removed when the process exits. The descriptor, or
// -1 with errno set (EEXIST: the name is taken, by whatever and whoever).
int platform_create_named_temp(const char *temp, unsigned mode);

// The writer's temporary `temp` is gone (renamed into place or removed):
// it leaves the exit list.
void platform_temp_finished(const char *temp);

// Clears `folder` of the temporaries that writers which died before
// finishing left there, now (the first temporary a process makes in a
// folder does this too; either way once per folder and process).
void platform_sweep_stale_temps(const std::filesystem::path &folder);

// Whether the file `name` in the folder open as `dir_fd`, a temporary made
// by process `pid`, is a dead writer's leftover to remove: its process is
// gone, it is a regular file, and nobody wrote it for ten minutes (a
// process of another PID namespace sharing the folder may still be writing
// one whose number names nobody here). Never for this process's own.
bool platform_temp_is_stale(int dir_fd, const char *name, long pid);

// platform_create_temp offered as a stdio stream opened "wb"; null with
// errno set on failure.
FILE *platform_fopen_temp(const std::filesystem::path &path, std::filesystem::path *temp, unsigned mode = 0666);

// Writes `size` bytes to `path` through a temporary of its own. A new file
// gets the permission bits of the file it replaces (0666 less the umask
// when there is none). Returns true on success; on failure returns false and, when
// `error` is given, sets it to a one-line reason naming the file.
bool platform_write_file_atomic(const std::filesystem::path &path, const void *data, size_t size,
                                std::string *error = nullptr);

// An output file written through a temporary of its own and renamed over
// `path` once complete (commit()). A FIFO, socket, device or folder at the name is
// refused before anything is opened: writing to it would wait for a reader
// or land in the device. A name that is a symbolic or a hard link is
// replaced by the new file, and whatever the link leads to keeps its
// contents. A new file takes the permission bits of the regular file it
// replaces (`mode` less the umask when there is none). Destroyed without a
// commit, the writer removes its temporary and leaves the old file as it was.
class PlatformOutputFile {
public:
    explicit PlatformOutputFile(const std::filesystem::path &path, unsigned mode = 0666);
    ~PlatformOutputFile();
    PlatformOutputFile(const PlatformOutputFile &) = delete;
    PlatformOutputFile &operator=(const PlatformOutputFile &) = delete;
    // The stream on the temporary ("wb"), or null when it could not be made
    // (error() gives the errno value: EISDIR for a folder at the name, EINVAL
    // for any other kind that is not a regular file or a link).
    FILE *file() const { return file_; }
    int error() const { return error_; }
    // Closes the stream and, when every write succeeded, puts the file in
    // place. False (with a one-line reason when `error` is given) on any
    // failure, and then the name holds what it held before.
    bool commit(std::string *error = nullptr);
    // The temporary's name (empty when none was made).
    const std::filesystem::path &temp() const { return temp_; }

private:
    std::filesystem::path path_, temp_;
    FILE *file_ = nullptr;
    int error_ = 0;
};

// `size` bytes written whole through a PlatformOutputFile: true once they
// are in place; false (the name untouched, a reason in `error` when given)
// otherwise, also when a FIFO, device or folder is at the name.
bool platform_write_output(const std::filesystem::path &path, const void *data, size_t size,
                           std::string *error = nullptr);

// For callers that wrote the temporary themselves (with their own stream):
// flushes `temp` to the disk, renames it over `path` and flushes the folder.
// On failure `temp` is removed, `path` is untouched and false is returned.
bool platform_commit_file(const std::filesystem::path &temp, const std::filesystem::path &path,
                          std::string *error = nullptr);
