// A launcher for program tests: instead of a window it answers from the
// environment. KV_SCRIPT is the result (0 play, 1 closed, 2 no window,
// 3 relaunch); KV_SCRIPT_WIDTH, when set, is the window width the "user"
// chooses; KV_SCRIPT_CLEAR_BIOS empties the BIOS field; KV_SCRIPT_NETPLAY
// ("bind peer") hands over a settled online match with those addresses
// (slot 0, session 7), as the online pages do. On 3 the relaunched
// program's launcher writes "relaunched <disc.cfg's first line> args=<its
// command line>" into the FIFO KV_SCRIPT_FIFO and ends that process.
// KV_SCRIPT_CHOOSE names the disc the "user" chooses (else the one shown);
// KV_SCRIPT_REPLACE=1 replaces the program's file before a relaunch, as a
// rebuild does (the running program's file is then deleted). Before a
// relaunch the program opens a file as a library might (without
// close-on-exec); the relaunched one says "inherited=yes" when it holds
// that descriptor, and "handover=seen" when the relaunch's hand-over
// variable is still in its environment (else "no" and "unset").
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "launcher/launcher.h"

extern "C" int recomp_launcher_run_window(const char *title, RecompLauncherCSettings *settings,
                                          RecompLauncherCGameInfo *game_info, const char *exe_dir_text,
                                          const char *disc_path_text, char *out_path, size_t out_size)
{
    (void)game_info;
    const char *script = std::getenv("KV_SCRIPT");
    const std::string s = script ? script : "2";
    std::printf("scripted launcher: %s title=%s disc=%s bios=%s\n", s.c_str(), title, disc_path_text,
                settings ? settings->bios_path : "");
    std::fflush(stdout);
    if (s == "relaunched") {
        std::ifstream cfg(std::string(exe_dir_text) + "/disc.cfg");
        std::string line;
        std::getline(cfg, line);
        std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
        std::string args, arg;
        while (std::getline(cmdline, arg, '\0'))
            args += (args.empty() ? "" : " ") + arg;
        bool inherited = false;
        if (const char *fd = std::getenv("KV_SCRIPT_LEAKED_FD")) {
            char link[4096];
            const ssize_t n = readlink(("/proc/self/fd/" + std::string(fd)).c_str(), link, sizeof link - 1);
            inherited = n > 0 && std::string(link, (size_t)n).find("leak.txt") != std::string::npos;
        }
        if (const char *fifo = std::getenv("KV_SCRIPT_FIFO")) {
            std::ofstream f(fifo);
            f << "relaunched " << line << " inherited=" << (inherited ? "yes" : "no")
              << " handover=" << (std::getenv("KORVANTEL_RELAUNCH_READY_FD") ? "seen" : "unset") << " args=" << args
              << "\n";
        }
        std::_Exit(0);  // nothing more for the test to wait for
    }
    if (const char *w = std::getenv("KV_SCRIPT_WIDTH"))
        settings->window_width = std::atoi(w);
    if (std::getenv("KV_SCRIPT_CLEAR_BIOS"))
        settings->bios_path[0] = '\0';
    if (const char *np = std::getenv("KV_SCRIPT_NETPLAY")) {
        const std::string v = np;
        const size_t sp = v.find(' ');
        settings->net_request = 1;
        settings->net_slot = 0;
        settings->net_input_player = 0;
        std::snprintf(settings->net_bind, sizeof settings->net_bind, "%s", v.substr(0, sp).c_str());
        std::snprintf(settings->net_peer, sizeof settings->net_peer, "%s",
                      sp == std::string::npos ? "" : v.substr(sp + 1).c_str());
        settings->net_session_id = 7;
        settings->net_delay = 2;
        settings->net_prediction = 4;
    }
    const int result = std::atoi(s.c_str());
    if (result == 3) {
        setenv("KV_SCRIPT", "relaunched", 1);
        const int leak = open((std::string(exe_dir_text) + "/leak.txt").c_str(), O_WRONLY | O_CREAT, 0600);
        if (leak >= 0)
            setenv("KV_SCRIPT_LEAKED_FD", std::to_string(leak).c_str(), 1);
    }
    if (result == 3 && std::getenv("KV_SCRIPT_REPLACE")) {
        // A new file under the program's name, as a linker writes one.
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n > 0) {
            self[n] = '\0';
            const std::string next = std::string(self) + ".new";
            {
                std::ifstream in(self, std::ios::binary);
                std::ofstream out(next, std::ios::binary);
                out << in.rdbuf();
            }
            chmod(next.c_str(), 0755);
            std::rename(next.c_str(), self);
        }
    }
    const char *choose = std::getenv("KV_SCRIPT_CHOOSE");
    if (result == 0 || result == 3)  // the disc shown is the one chosen, unless one is named
        std::snprintf(out_path, out_size, "%s", choose && choose[0] ? choose : disc_path_text);
    return result;
}

extern "C" void recomp_launcher_set_preserve_sdl(int) {}
