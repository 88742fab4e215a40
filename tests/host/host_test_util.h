// Helpers of the start-up tests: scratch folders below the build tree, whole
// files, and a program folder of the test's own holding the start-up probe.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace hosttest {

namespace fs = std::filesystem;

inline fs::path guest_dir() { return fs::path(KV_BINARY_DIR) / "guest"; }

// A fresh private folder outside the build tree (nothing above it holds a
// bios/ folder), removed again at the end of the test.
class TempDir {
public:
    TempDir()
    {
        std::string tmpl = (fs::temp_directory_path() / "kv-host-XXXXXX").string();
        if (mkdtemp(tmpl.data()))
            path_ = tmpl;
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!path_.empty())
            fs::remove_all(path_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const fs::path &path() const { return path_; }
    fs::path operator/(const std::string &name) const { return path_ / name; }

private:
    fs::path path_;
};

inline void write_file(const fs::path &p, const std::string &bytes)
{
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), (std::streamsize)bytes.size());
}

inline std::string read_file(const fs::path &p)
{
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Places the start-up probe in dir (a hard link when possible), so that dir
// is its program folder.
inline fs::path install_probe_named(const fs::path &dir, const std::string &name)
{
    const fs::path src = fs::path(KV_BINARY_DIR) / "bin" / name;
    const fs::path dst = dir / name;
    std::error_code ec;
    if (fs::exists(dst, ec))
        return dst;
    fs::create_hard_link(src, dst, ec);
    if (ec)
        fs::copy_file(src, dst, fs::copy_options::overwrite_existing);
    return dst;
}

inline fs::path install_probe(const fs::path &dir) { return install_probe_named(dir, "startup_probe"); }

struct RunResult {
    int status = -1;
    std::string out;  // stdout
    std::string err;  // stderr
};

// Runs a test-built command line from the folder cwd.
inline RunResult run_in(const fs::path &cwd, const std::string &cmd)
{
    const fs::path err_file = cwd / ".stderr";
    RunResult r;
    const std::string full = "cd '" + cwd.string() + "' && " + cmd + " 2>'" + err_file.string() + "'";
    FILE *p = popen(full.c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    const int st = pclose(p);
    if (st != -1 && WIFEXITED(st))
        r.status = WEXITSTATUS(st);
    r.err = read_file(err_file);
    fs::remove(err_file);
    return r;
}

// A disc made by the project's disc tool. args are mkdisc arguments.
inline bool mkdisc(const std::string &args)
{
    const std::string cmd = std::string(KV_PYTHON) + " " + KV_SOURCE_DIR + "/tools/mkdisc/mkdisc.py " + args +
                            " 2>/dev/null";
    return std::system(cmd.c_str()) == 0;
}

// A stand-in for the desktop's file dialog: answers each call with the next
// line of `answers` (a missing line is a cancel) and counts the calls.
inline void install_dialog(const fs::path &bin_dir, const std::vector<std::string> &answers)
{
    const fs::path state = bin_dir / "state";
    fs::create_directories(state);
    std::string list;
    for (const std::string &a : answers)
        list += a + "\n";
    hosttest::write_file(state / "answers", list);
    hosttest::write_file(bin_dir / "zenity", "#!/bin/sh\n"
                                             "n=$(cat '" + (state / "count").string() + "' 2>/dev/null || echo 0)\n"
                                             "n=$((n+1)); echo $n > '" + (state / "count").string() + "'\n"
                                             "line=$(sed -n \"${n}p\" '" + (state / "answers").string() + "')\n"
                                             "[ -z \"$line\" ] && exit 1\n"
                                             "echo \"$line\"\n");
    fs::permissions(bin_dir / "zenity", fs::perms::owner_all);
}

inline int dialog_calls(const fs::path &bin_dir) { return std::atoi(hosttest::read_file(bin_dir / "state/count").c_str()); }

}  // namespace hosttest
