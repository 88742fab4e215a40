#include "platform/file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

bool fail(std::string *error, const std::string &what, const fs::path &p, int err) {
    if (error) *error = fmt::format("{} '{}': {}", what, p.string(), std::strerror(err));
    return false;
}

// Makes the rename itself durable. Best effort: some file systems refuse
// fsync on a directory, which does not make the replacement fail.
void sync_folder(const fs::path &path) {
    fs::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

bool fsync_path(const fs::path &p, int *err) {
    // The caller's temporary, which never is anything but a regular file:
    // whatever else took its name is not waited on.
    int fd = open(p.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        *err = errno;
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *err = EINVAL;
        close(fd);
        return false;
    }
    bool ok = fsync(fd) == 0;
    if (!ok) *err = errno;
    close(fd);
    return ok;
}

}  // namespace

int platform_regular_file_error(const fs::path &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return errno;
    if (S_ISREG(st.st_mode)) return 0;
    return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
}

const char *platform_non_regular_kind(const fs::path &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return "";
    if (S_ISDIR(st.st_mode)) return "a folder";
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
    return "not a regular file";
}

namespace {

template <class Buffer>
int read_capped(const fs::path &path, size_t cap, Buffer *out) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const int err = errno;
        close(fd);
        return err;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    }
    if (st.st_size > 0 && uint64_t(st.st_size) > cap) {
        close(fd);
        return EFBIG;
    }
    // The size is a hint only (a file may grow while it is read, and some
    // report 0): the buffer grows as bytes come, up to one past the cap.
    Buffer data;
    int err = 0;
    try {
        data.resize(size_t(st.st_size > 0 ? st.st_size : 0) + 1);
        size_t have = 0;
        for (;;) {
            if (have == data.size()) {
                if (have > cap) {
                    err = EFBIG;
                    break;
                }
                data.resize(std::min(cap + 1, std::max<size_t>(have * 2, 65536)));
            }
            const ssize_t got = read(fd, data.data() + have, data.size() - have);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                err = errno;
                break;
            }
            if (got == 0) break;
            have += size_t(got);
        }
        if (err == 0 && have > cap) err = EFBIG;
        if (err == 0) data.resize(have);
    } catch (const std::bad_alloc &) {
        err = ENOMEM;
    } catch (const std::length_error &) {
        err = ENOMEM;
    }
    close(fd);
    if (err == 0) *out = std::move(data);
    return err;
}

}  // namespace

int platform_read_file(const fs::path &path, size_t cap, std::string *out) { return read_capped(path, cap, out); }

int platform_read_file(const fs::path &path, size_t cap, std::vector<uint8_t> *out) {
    return read_capped(path, cap, out);
}

namespace {

// The descriptor itself once it is known to be a regular file within the
// cap, switched back to blocking reads; closes it and sets errno otherwise.
int fd_if_regular(int fd, uint64_t cap) {
    if (fd < 0) return -1;
    struct stat st;
    int err = 0;
    if (fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    else if (st.st_size > 0 && uint64_t(st.st_size) > cap)
        err = EFBIG;
    if (err != 0) {
        close(fd);
        errno = err;
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// The descriptor as a stdio stream once it is known to be a regular file
// within the cap; closes it and sets errno otherwise.
FILE *stream_if_regular(int fd, uint64_t cap, const char *mode) {
    fd = fd_if_regular(fd, cap);
    if (fd < 0) return nullptr;
    FILE *f = fdopen(fd, mode);
    if (!f) {
        const int err = errno;
        close(fd);
        errno = err;
    }
    return f;
}

}  // namespace

int platform_open_regular(const char *path, uint64_t cap) {
    return fd_if_regular(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC), cap);
}

bool platform_read_at(int fd, uint64_t offset, void *out, size_t len) {
    if (fd < 0 || offset > uint64_t(INT64_MAX) || len > uint64_t(INT64_MAX) - offset) return false;
    size_t done = 0;
    while (done < len) {
        const ssize_t got = pread(fd, static_cast<uint8_t *>(out) + done, len - done, off_t(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += size_t(got);
    }
    return true;
}

FILE *platform_fopen_regular(const char *path, uint64_t cap) {
    return stream_if_regular(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC), cap, "rb");
}

FILE *platform_fopen_output(const char *path, unsigned mode) {
    // Emptied only once known to be a regular file: O_TRUNC on the open
    // would act on a device too.
    FILE *f = stream_if_regular(open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, mode_t(mode)),
                                UINT64_MAX, "wb");
    if (f && ftruncate(fileno(f), 0) != 0) {
        const int err = errno;
        std::fclose(f);
        errno = err;
        return nullptr;
    }
    return f;
}

FILE *platform_fopen_append(const char *path, unsigned mode) {
    return stream_if_regular(open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, mode_t(mode)),
                             UINT64_MAX, "ab");
}

PlatformReadStream::PlatformReadStream(const fs::path &path, size_t cap) {
    error_ = platform_read_file(path, cap, &text_);
    if (error_ != 0) return;
    // (an empty file still gets a stream: the string's buffer is never null)
    file_ = fmemopen(text_.data(), text_.size(), "r");
    if (!file_) error_ = errno ? errno : ENOMEM;
}

PlatformReadStream::~PlatformReadStream() {
    if (file_) std::fclose(file_);
}

int platform_create_temp(const char *temp, unsigned mode) {
    // (a folder makes the unlink fail with EISDIR and the open with EEXIST)
    if (unlink(temp) != 0 && errno != ENOENT && errno != EISDIR && errno != EPERM) return -1;
    const int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode_t(mode));
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    // Writes to the new file wait for the disk as writes normally do.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

FILE *platform_fopen_temp(const char *temp, unsigned mode) {
    const int fd = platform_create_temp(temp, mode);
    if (fd < 0) return nullptr;
    FILE *f = fdopen(fd, "wb");
    if (!f) {
        const int err = errno;
        close(fd);
        unlink(temp);
        errno = err;
    }
    return f;
}

fs::path platform_temp_path_for(const fs::path &path) {
    fs::path t = path;
    t += ".tmp";
    return t;
}

bool platform_commit_file(const fs::path &temp, const fs::path &path, std::string *error) {
    int err = 0;
    if (!fsync_path(temp, &err)) {
        unlink(temp.c_str());
        return fail(error, "cannot flush", temp, err);
    }
    if (rename(temp.c_str(), path.c_str()) != 0) {
        err = errno;
        unlink(temp.c_str());
        return fail(error, "cannot replace", path, err);
    }
    sync_folder(path);
    return true;
}

PlatformOutputFile::PlatformOutputFile(const fs::path &path, unsigned mode) : path_(path) {
    if (path.filename().empty()) {
        error_ = EISDIR;
        return;
    }
    struct stat st;
    bool keep_mode = false;
    if (lstat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) error_ = EISDIR;
        else if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) error_ = EINVAL;
        keep_mode = S_ISREG(st.st_mode);
    } else if (errno != ENOENT) {
        error_ = errno;
    }
    if (error_ != 0) return;
    if (keep_mode) mode = st.st_mode & 07777;
    temp_ = platform_temp_path_for(path);
    file_ = platform_fopen_temp(temp_.c_str(), mode);
    if (!file_) {
        error_ = errno ? errno : EIO;
        return;
    }
    if (keep_mode) fchmod(fileno(file_), mode_t(mode));
}

PlatformOutputFile::~PlatformOutputFile() {
    if (!file_) return;
    std::fclose(file_);
    unlink(temp_.c_str());
}

bool PlatformOutputFile::commit(std::string *error) {
    if (!file_) return fail(error, error_ == EINVAL ? "not a regular file" : "cannot create", path_, error_ ? error_ : EIO);
    FILE *f = file_;
    file_ = nullptr;
    errno = 0;
    bool written = std::ferror(f) == 0 && std::fflush(f) == 0;
    int err = written ? 0 : errno;
    if (std::fclose(f) != 0 && written) {
        written = false;
        err = errno;
    }
    if (!written) {
        unlink(temp_.c_str());
        return fail(error, "cannot write", temp_, err ? err : EIO);
    }
    return platform_commit_file(temp_, path_, error);
}

bool platform_write_output(const fs::path &path, const void *data, size_t size, std::string *error) {
    PlatformOutputFile out(path);
    if (out.file() && size > 0 && std::fwrite(data, 1, size, out.file()) != size)
        return fail(error, "cannot write", platform_temp_path_for(path), errno ? errno : EIO);
    return out.commit(error);
}

bool platform_write_file_atomic(const fs::path &path, const void *data, size_t size, std::string *error) {
    if (path.filename().empty()) return fail(error, "cannot write", path, EISDIR);
    const fs::path temp = platform_temp_path_for(path);

    mode_t mode = 0666;
    struct stat st;
    bool keep_mode = stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (keep_mode) mode = st.st_mode & 07777;

    // A temporary left behind by a crash is ours to replace; anything else
    // at the name (a FIFO would block the open for ever) is removed too.
    int fd = platform_create_temp(temp.c_str(), mode);
    if (fd < 0) return fail(error, "cannot create", temp, errno);
    if (keep_mode) fchmod(fd, mode);

    const char *p = static_cast<const char *>(data);
    size_t left = size;
    int err = 0;
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        if (n == 0) {
            err = EIO;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (err == 0 && fsync(fd) != 0) err = errno;
    if (close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
        unlink(temp.c_str());
        return fail(error, "cannot write", temp, err);
    }
    if (rename(temp.c_str(), path.c_str()) != 0) {
        err = errno;
        unlink(temp.c_str());
        return fail(error, "cannot replace", path, err);
    }
    sync_folder(path);
    return true;
}
