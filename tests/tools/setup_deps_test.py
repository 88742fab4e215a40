#!/usr/bin/env python3
"""scripts/setup-deps without root and without sudo: it says at once all
that needs root, before it says it installs anything, and the commands it
prints for a root shell run there as they are printed: the apt-get lines
when only packages are missing, the script itself (which does it all) when
the Dear ImGui sources are missing too. A sudo that asks for a password
(or refuses the user) takes the same path, saying so; scripts/run then
says to run it again once that is done.

The script runs as the unprivileged user "nobody" (through setpriv when the
test runs as root) with a PATH that holds no sudo, from a copy in a folder
whose name has a space and an apostrophe. A stand-in dpkg-query reports
every package missing, or every one present; the printed lines are then run
by bash with a stand-in apt-get that records its arguments.

usage: setup_deps_test.py SOURCE_DIR
"""
import os
import shlex
import shutil
import stat
import subprocess
import sys
import tempfile

TOOLS = ("bash", "sh", "id", "grep", "dirname", "basename", "tee", "mkdir", "cat", "env")


def write_exe(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)


def main():
    source = os.path.abspath(sys.argv[1])
    failures = []
    with tempfile.TemporaryDirectory(prefix="setup_deps_test_") as work:
        os.chmod(work, 0o755)
        home = os.path.join(work, "it's a checkout")
        os.makedirs(os.path.join(home, "scripts"))
        script = os.path.join(home, "scripts", "setup-deps")
        shutil.copy(os.path.join(source, "scripts", "setup-deps"), script)
        os.chmod(script, 0o755)
        run_script_path = os.path.join(home, "scripts", "run")
        shutil.copy(os.path.join(source, "scripts", "run"), run_script_path)
        os.chmod(run_script_path, 0o755)
        fake = os.path.join(work, "bin")
        os.makedirs(fake)
        for tool in TOOLS:
            found = shutil.which(tool)
            if not found:
                raise SystemExit(f"setup_deps_test: no {tool} on this machine")
            os.symlink(found, os.path.join(fake, tool))
        log = os.path.join(work, "apt.log")
        write_exe(os.path.join(fake, "apt-get"), f'#!/bin/bash\nprintf "%s\\n" "$*" >> {shlex.quote(log)}\n')
        for d in (work, fake):
            os.chmod(d, os.stat(d).st_mode | stat.S_IRWXU | stat.S_IRGRP | stat.S_IXGRP | stat.S_IROTH | stat.S_IXOTH)

        as_user = []
        if os.geteuid() == 0:
            as_user = [shutil.which("setpriv"), "--reuid=65534", "--regid=65534", "--clear-groups"]

        def run_script(installed, extra_env, program=script):
            status = '' if not installed else 'printf "install ok installed"'
            write_exe(os.path.join(fake, "dpkg-query"), f"#!/bin/bash\n{status}\n")
            env = {"PATH": fake, "HOME": work, "LANG": "C"}
            env.update(extra_env)
            return subprocess.run(as_user + [program], cwd=work, env=env, stdin=subprocess.DEVNULL,
                                  capture_output=True, text=True, timeout=60)

        NO_SUDO = "setup-deps: not root and no sudo here; "
        SUDO_ASKS = "setup-deps: not root, and sudo here asks for a password or is not allowed (run sudo -v first to use it); "

        def printed(r, head=NO_SUDO):
            """The lines after 'As root, run:', without their indent."""
            lines = r.stderr.splitlines()
            heads = [i for i, l in enumerate(lines) if l.startswith(head)]
            if len(heads) != 1 or not lines[heads[0]].endswith(" As root, run:"):
                failures.append(f"no single 'As root, run:' line:\n{r.stderr}")
                return []
            return [l[2:] for l in lines[heads[0] + 1:] if l.startswith("  ")]

        def nothing_done(r, what):
            """Nothing is said to be under way before the refusal."""
            for word in ("installing", "fetching"):
                if word in r.stdout or word in r.stderr:
                    failures.append(f"{what}: says '{word}' though it cannot\n{r.stdout}{r.stderr}")

        # Missing packages (the Dear ImGui sources are there): the index is
        # refreshed first, then they are installed.
        have_imgui = os.path.join(work, "imgui here")
        os.makedirs(have_imgui)
        open(os.path.join(have_imgui, "imgui.h"), "w").close()
        r = run_script(False, {"KORVANTEL_IMGUI_SOURCE_DIR": have_imgui})
        nothing_done(r, "missing packages")
        if r.returncode != 1:
            failures.append(f"missing packages: exit {r.returncode}, not 1\n{r.stderr}")
        cmds = printed(r)
        if len(cmds) != 2 or cmds[0] != "apt-get update" or not cmds[1].startswith("apt-get install "):
            failures.append(f"missing packages: printed {cmds}")
        else:
            if os.path.exists(log):
                os.remove(log)
            for cmd in cmds:
                done = subprocess.run(["bash", "-euc", cmd], env={"PATH": fake}, capture_output=True, text=True)
                if done.returncode != 0:
                    failures.append(f"'{cmd}' does not run in a shell: {done.stderr}")
            ran = open(log).read().splitlines() if os.path.exists(log) else []
            if len(ran) != 2 or ran[0] != "update" or not ran[1].startswith("install -y --no-install-recommends "):
                failures.append(f"apt-get ran as {ran}")
            elif "build-essential" not in ran[1].split() or "xdelta3" not in ran[1].split():
                failures.append(f"the install line lacks packages: {ran[1]}")

        # Everything installed but the Dear ImGui sources: the script itself,
        # by its absolute path, with the directory it was asked for.
        imgui = os.path.join(work, "no imgui here")
        r = run_script(True, {"KORVANTEL_IMGUI_SOURCE_DIR": imgui})
        nothing_done(r, "imgui")
        if r.returncode != 1:
            failures.append(f"imgui: exit {r.returncode}, not 1\n{r.stderr}")
        if f"Dear ImGui 1.86+ds-1 source package into {imgui}." not in r.stderr:
            failures.append(f"imgui: the reason is not given\n{r.stderr}")
        cmds = printed(r)
        if len(cmds) != 1:
            failures.append(f"imgui: printed {cmds}")
        else:
            words = shlex.split(cmds[0])
            if words != [f"KORVANTEL_IMGUI_SOURCE_DIR={imgui}", script]:
                failures.append(f"imgui: '{cmds[0]}' is {words} in a shell, not the script by its path")
            check = subprocess.run(["bash", "-nc", cmds[0]], capture_output=True, text=True)
            if check.returncode != 0:
                failures.append(f"imgui: '{cmds[0]}' is not shell syntax: {check.stderr}")
        if os.path.exists(imgui):
            failures.append("imgui: the script made the directory without root")

        # Both missing: one trip. Both reasons in the one line, and the one
        # command that installs the packages and fetches the sources.
        r = run_script(False, {"KORVANTEL_IMGUI_SOURCE_DIR": imgui})
        nothing_done(r, "both")
        if r.returncode != 1:
            failures.append(f"both: exit {r.returncode}, not 1\n{r.stderr}")
        if "Debian package(s) are missing" not in r.stderr or f"source package into {imgui}." not in r.stderr:
            failures.append(f"both: the reasons are not both given\n{r.stderr}")
        cmds = printed(r)
        if len(cmds) != 1 or shlex.split(cmds[0]) != [f"KORVANTEL_IMGUI_SOURCE_DIR={imgui}", script]:
            failures.append(f"both: printed {cmds}, not the one command that does it all")

        # A sudo that cannot run without a password: the same one message
        # (nothing said to be under way, sudo never asked to install), and
        # scripts/run, which ran it, says to run it again afterwards.
        sudo_log = os.path.join(work, "sudo.log")
        open(sudo_log, "w").close()
        os.chmod(sudo_log, 0o666)  # written by the unprivileged user
        write_exe(os.path.join(fake, "sudo"),
                  f'#!/bin/bash\nprintf "%s\\n" "$*" >> {shlex.quote(sudo_log)}\n'
                  'echo "sudo: a password is required" >&2\nexit 1\n')
        for program, what in ((script, "sudo asks"), (run_script_path, "scripts/run, sudo asks")):
            r = run_script(False, {"KORVANTEL_IMGUI_SOURCE_DIR": have_imgui}, program)
            nothing_done(r, what)
            if r.returncode != 1:
                failures.append(f"{what}: exit {r.returncode}, not 1\n{r.stderr}")
            cmds = printed(r, SUDO_ASKS)
            if len(cmds) != 2 or cmds[0] != "apt-get update" or not cmds[1].startswith("apt-get install "):
                failures.append(f"{what}: printed {cmds}")
            asked = open(sudo_log).read().splitlines() if os.path.exists(sudo_log) else []
            if any(a != "-n true" for a in asked):
                failures.append(f"{what}: sudo was asked {asked}, not only whether it runs (-n true)")
            again = "scripts/run: stopped before the build; once the setup above is done, run scripts/run again"
            if (program == run_script_path) != (again in r.stderr.splitlines()):
                failures.append(f"{what}: the line to run scripts/run again is {'missing' if program == run_script_path else 'there'}\n{r.stderr}")
        os.remove(os.path.join(fake, "sudo"))

    for f in failures:
        print("FAIL:", f)
    print(f"{0 if failures else 1} passed, {1 if failures else 0} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
