#include "platform/file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <mutex>
#include <set>
#include <new>
#include <stdexcept>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sched.h>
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

bool platform_temp_is_stale(int dir_fd, const char *name, long pid) {
    if (pid <= 0 || pid == long(getpid()) || !name) return false;
    if (kill(pid_t(pid), 0) == 0 || errno != ESRCH) return false;
    struct stat st;
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
    return st.st_mtime <= std::time(nullptr) - 600;
}

namespace {

std::atomic<uint32_t> s_temp_count{0};

// The temporaries this process has open, so that the ones a writer thread
// still works on when the process ends are removed with it (a heartbeat or
// capture thread is not waited for). A name that does not fit, or finds
// every slot taken, goes unlisted: the folder's sweep clears it later.
struct LiveTemp {
    std::atomic<int> used{0};
    char name[1024];
};
LiveTemp s_live[16];
std::atomic<int> s_opening{0};  // creations between listing and the open

LiveTemp *list_temp(const char *name, size_t len) {
    if (len >= sizeof s_live[0].name) return nullptr;
    // A free slot, else one whose temporary its writer renamed or removed
    // by itself (the name then names nothing).
    for (int pass = 0; pass < 2; ++pass)
        for (LiveTemp &t : s_live) {
            int seen = pass == 0 ? 0 : 1;
            if (pass == 1 && access(t.name, F_OK) == 0) continue;
            if (t.used.compare_exchange_strong(seen, 2)) {
                std::memcpy(t.name, name, len + 1);
                t.used.store(1);
                return &t;
            }
        }
    return nullptr;
}

void unlist_temp(LiveTemp *t) {
    if (t) t->used.store(0);
}

// The temporary named `name` is gone (renamed into place or removed).
void temp_done(const char *name) {
    for (LiveTemp &t : s_live)
        if (t.used.load() == 1 && std::strcmp(t.name, name) == 0) {
            t.used.store(0);
            return;
        }
}

// At exit: every temporary still listed is removed. (The names hold this
// process's number, which no other live process has: a name already
// renamed or removed names nothing else.)
void remove_live_temps() {
    for (int spin = 0; spin < 100000 && s_opening.load() > 0; ++spin) sched_yield();
    for (LiveTemp &t : s_live)
        if (t.used.load() == 1) unlink(t.name);
}

const int s_exit_hook = (std::atexit(remove_live_temps), std::at_quick_exit(remove_live_temps), 0);

// Decimal digits of v at p (no terminator); the end.
char *put_decimal(char *p, unsigned long long v) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    while (n) *p++ = digits[--n];
    return p;
}

// Makes the temporary `temp` (`len` bytes) afresh and lists it for removal
// at exit; the descriptor, or -1 with errno set (EEXIST: the name is taken).
int create_listed_temp(const char *temp, size_t len, unsigned mode) {
    s_opening.fetch_add(1);
    LiveTemp *listed = list_temp(temp, len);
    const int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode_t(mode));
    const int open_err = errno;
    s_opening.fetch_sub(1);
    if (fd < 0) {
        unlist_temp(listed);
        errno = open_err;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        unlist_temp(listed);
        errno = EINVAL;
        return -1;
    }
    // Writes to the new file wait for the disk as writes normally do.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// The process that made the temporary `name` ("<file>.<pid>-<n>.kvtmp"),
// or 0 when the name is not of that form (a file of someone else's that
// merely ends in digits and ".tmp" is never taken for one).
long temp_owner(const char *name) {
    const size_t len = std::strlen(name);
    if (len < 11 || std::strcmp(name + len - 6, ".kvtmp") != 0) return 0;
    size_t i = len - 6;
    const size_t count_end = i;
    while (i > 0 && name[i - 1] >= '0' && name[i - 1] <= '9') --i;
    if (i == count_end || i == 0 || name[i - 1] != '-') return 0;
    const size_t pid_end = --i;
    while (i > 0 && name[i - 1] >= '0' && name[i - 1] <= '9') --i;
    if (i == pid_end || pid_end - i > 9 || i < 2 || name[i - 1] != '.') return 0;
    long pid = 0;
    for (size_t k = i; k < pid_end; ++k) pid = pid * 10 + (name[k] - '0');
    return pid;
}

// Removes the temporaries in `folder` that writers which died before
// finishing left there. Once per folder and process.
void sweep_stale_temps(const fs::path &folder) {
    static std::mutex &m = *new std::mutex;
    static std::set<std::string> &swept = *new std::set<std::string>;
    const std::string where = folder.empty() ? std::string(".") : folder.string();
    {
        std::lock_guard<std::mutex> lock(m);
        if (!swept.insert(where).second) return;
    }
    DIR *d = opendir(where.c_str());
    if (!d) return;
    while (const dirent *e = readdir(d)) {
        const long pid = temp_owner(e->d_name);
        if (platform_temp_is_stale(dirfd(d), e->d_name, pid)) unlinkat(dirfd(d), e->d_name, 0);
    }
    closedir(d);
}

}  // namespace

int platform_create_temp(const char *path, unsigned mode, char *temp, size_t cap) {
    const size_t len = path ? std::strlen(path) : 0;
    if (len == 0 || path[len - 1] == '/') {
        errno = EISDIR;
        return -1;
    }
    const unsigned long long pid = (unsigned long long)getpid();
    for (int attempt = 0; attempt < 256; ++attempt) {
        char suffix[64];
        char *p = suffix;
        *p++ = '.';
        p = put_decimal(p, pid);
        *p++ = '-';
        p = put_decimal(p, s_temp_count.fetch_add(1, std::memory_order_relaxed));
        std::memcpy(p, ".kvtmp", 7);
        const size_t suffix_len = size_t(p - suffix) + 6;
        if (!temp || len + suffix_len + 1 > cap) {
            errno = ENAMETOOLONG;
            return -1;
        }
        std::memcpy(temp, path, len);
        std::memcpy(temp + len, suffix, suffix_len + 1);
        const int fd = create_listed_temp(temp, len + suffix_len, mode);
        // (a name another process left, of an earlier process with this
        // number: never ours to take)
        if (fd < 0 && errno == EEXIST) continue;
        return fd;
    }
    errno = EEXIST;
    return -1;
}

int platform_create_named_temp(const char *temp, unsigned mode) {
    if (!temp || !*temp) {
        errno = EINVAL;
        return -1;
    }
    return create_listed_temp(temp, std::strlen(temp), mode);
}

void platform_temp_finished(const char *temp) {
    if (temp) temp_done(temp);
}

void platform_sweep_stale_temps(const fs::path &folder) { sweep_stale_temps(folder); }

int platform_create_temp(const fs::path &path, unsigned mode, fs::path *temp) {
    sweep_stale_temps(path.parent_path());
    std::string name(path.native().size() + 64, '\0');
    const int fd = platform_create_temp(path.c_str(), mode, name.data(), name.size());
    if (fd >= 0 && temp) *temp = fs::path(name.c_str());
    return fd;
}

FILE *platform_fopen_temp(const fs::path &path, fs::path *temp, unsigned mode) {
    fs::path made;
    const int fd = platform_create_temp(path, mode, &made);
    if (fd < 0) return nullptr;
    FILE *f = fdopen(fd, "wb");
    if (!f) {
        const int err = errno;
        close(fd);
        unlink(made.c_str());
        temp_done(made.c_str());
        errno = err;
        return nullptr;
    }
    if (temp) *temp = made;
    return f;
}

bool platform_commit_file(const fs::path &temp, const fs::path &path, std::string *error) {
    int err = 0;
    if (!fsync_path(temp, &err)) {
        unlink(temp.c_str());
        temp_done(temp.c_str());
        return fail(error, "cannot flush", temp, err);
    }
    if (rename(temp.c_str(), path.c_str()) != 0) {
        err = errno;
        unlink(temp.c_str());
        temp_done(temp.c_str());
        return fail(error, "cannot replace", path, err);
    }
    temp_done(temp.c_str());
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
    file_ = platform_fopen_temp(path, &temp_, mode);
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
    temp_done(temp_.c_str());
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
        temp_done(temp_.c_str());
        return fail(error, "cannot write", temp_, err ? err : EIO);
    }
    return platform_commit_file(temp_, path_, error);
}

bool platform_write_output(const fs::path &path, const void *data, size_t size, std::string *error) {
    PlatformOutputFile out(path);
    if (out.file() && size > 0 && std::fwrite(data, 1, size, out.file()) != size)
        return fail(error, "cannot write", out.temp(), errno ? errno : EIO);
    return out.commit(error);
}

bool platform_write_file_atomic(const fs::path &path, const void *data, size_t size, std::string *error) {
    if (path.filename().empty()) return fail(error, "cannot write", path, EISDIR);

    mode_t mode = 0666;
    struct stat st;
    bool keep_mode = stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (keep_mode) mode = st.st_mode & 07777;

    fs::path temp;
    int fd = platform_create_temp(path, mode, &temp);
    if (fd < 0) return fail(error, "cannot create a temporary for", path, errno);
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
        temp_done(temp.c_str());
        return fail(error, "cannot write", temp, err);
    }
    if (rename(temp.c_str(), path.c_str()) != 0) {
        err = errno;
        unlink(temp.c_str());
        temp_done(temp.c_str());
        return fail(error, "cannot replace", path, err);
    }
    temp_done(temp.c_str());
    sync_folder(path);
    return true;
}
