// Shared by the choosing-the-game tests: a temporary tree, files of a
// given size, and stand-in desktop dialog programs that record their
// arguments and answer as told.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/launcher_harness.h"

namespace fs = std::filesystem;

inline void make_file(const fs::path &p, size_t size = 0)
{
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary);
    const std::string block(4096, 'x');
    for (size_t done = 0; done < size; done += block.size())
        f.write(block.data(), (std::streamsize)std::min(block.size(), size - done));
}

// A dialog program `name` in `dir` that writes its arguments (NUL
// separated) to dir/argv, prints dir/answer and exits with dir/exit.
class StandinDialog {
public:
    StandinDialog(const fs::path &dir, const char *name) : dir_(dir)
    {
        fs::create_directories(dir);
        const fs::path prog = dir / name;
        std::ofstream(prog) << "#!/bin/sh\n"
                               "d='" << dir.string() << "'\n"
                               "for a in \"$@\"; do printf '%s\\000' \"$a\"; done > \"$d/argv\"\n"
                               "[ -f \"$d/answer\" ] && /bin/cat \"$d/answer\"\n"
                               "exit $(/bin/cat \"$d/exit\")\n";
        chmod(prog.c_str(), 0755);
        answer("", 1);
    }
    // The next run prints `path` and a newline and exits with `status`.
    void answer(const std::string &path, int status)
    {
        std::ofstream(dir_ / "answer", std::ios::binary) << (path.empty() ? "" : path + "\n");
        std::ofstream(dir_ / "exit") << status << "\n";
        fs::remove(dir_ / "argv");
    }
    std::vector<std::string> argv() const
    {
        std::vector<std::string> out;
        const std::string all = harness_slurp((dir_ / "argv").string());
        size_t start = 0;
        for (size_t z = all.find('\0'); z != std::string::npos; z = all.find('\0', start)) {
            out.push_back(all.substr(start, z - start));
            start = z + 1;
        }
        return out;
    }
    bool ran() const { return fs::exists(dir_ / "argv"); }

private:
    fs::path dir_;
};

inline bool has_arg(const std::vector<std::string> &argv, const std::string &a)
{
    for (const std::string &s : argv)
        if (s == a)
            return true;
    return false;
}

// Whether a dump holds a widget with this label.
inline bool dump_has_label(const std::string &json, const std::string &label)
{
    std::string key = "\"label\":\"";
    for (char c : label) {
        if (c == '"' || c == '\\')
            key += '\\';
        key += c;
    }
    return json.find(key + "\"") != std::string::npos;
}
