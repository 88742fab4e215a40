#!/usr/bin/env python3
"""Runs README.md's examples against a built tree, so the README cannot drift.

Fenced blocks are read in document order:
  ```sh setup          the lines a reader pastes once to say where the build
                       is (BIN, DEMO, PATH): the one block, before the first
                       example, its first line "BUILD=..."; each example runs
                       after it, with BUILD set to BUILD_DIR instead;
  ```<lang> file=PATH   written to PATH in a scratch folder;
  ```sh example        run there with bash (-e -u), after the setup block;
  ```sh                shown only; its lines may run nothing but scripts/.
Any other fenced block fails the test. Each Tools entry's command line must be
the tool's own usage text, and the README names no document section or
tracker number.

usage: readme_examples_test.py README BUILD_DIR
"""
import os
import re
import shlex
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^```(.*)$")


def blocks(text):
    """(info string, body, first line number) of every fenced block."""
    out, info, body, start = [], None, [], 0
    for number, line in enumerate(text.splitlines(), 1):
        m = FENCE.match(line)
        if m and info is None:
            info, body, start = m.group(1).strip(), [], number
        elif m:
            out.append((info, "\n".join(body) + "\n", start))
            info = None
        elif info is not None:
            body.append(line)
    if info is not None:
        raise SystemExit(f"README: block at line {start} is not closed")
    return out


def usage_lines(tool):
    """The synopsis lines a tool prints on a usage error."""
    lines = []
    for args in ([], ["--no-such-option"]):
        r = subprocess.run([tool] + args, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30)
        for line in (r.stdout + r.stderr).splitlines():
            if line.startswith("usage: "):
                lines.append(line[len("usage: "):].strip())
            elif lines and line.startswith("       "):
                lines.append(line.strip())
        if lines:
            return lines
    return lines


def main():
    readme, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    text = open(readme, encoding="utf-8").read()
    failures = []

    for pattern, what in ((r"\bParts?\s+\d", "a document section"), (r"(?<![\w&])#\d+\b", "a tracker number"),
                          (r"\b[Ii]ssues?\s+\d", "a tracker number")):
        for m in re.finditer(pattern, text):
            failures.append(f"README names {what}: {m.group(0)!r}")

    bin_dir = os.path.join(build, "bin")
    # The environment is the README's own setup block: nothing of the build
    # is on PATH or in BIN or DEMO but what that block says.
    env = dict(os.environ)
    for name in ("PSX_LANG", "PSX_LOAD_SLOT", "KORVANTEL_HD_TEXTURE_ROOT", "DISPLAY", "WAYLAND_DISPLAY", "BIN", "DEMO",
                 "BUILD"):
        env.pop(name, None)
    every = blocks(text)
    setups = [(body, line) for info, body, line in every if info.split() == ["sh", "setup"]]
    first_example = next((line for info, body, line in every if info.split() == ["sh", "example"]), None)
    setup = ""
    if len(setups) != 1:
        failures.append(f"README has {len(setups)} 'sh setup' blocks, not one")
    else:
        body, line = setups[0]
        lines = body.splitlines()
        if not lines or not re.match(r"^BUILD=\S+$", lines[0]):
            failures.append(f"line {line}: the setup block does not begin with BUILD=...")
        elif first_example is not None and line > first_example:
            failures.append(f"line {line}: the setup block comes after the first example (line {first_example})")
        else:
            setup = "\n".join(["BUILD=" + shlex.quote(build)] + lines[1:]) + "\n"
    # The sanitizer build's leak check as the test programs have it: what
    # SDL, X11 and Mesa keep until exit in an example that opens a window on
    # a private X server is not the program's, and Mesa stays loaded so
    # that the check can name it. A build without sanitizers ignores these.
    env["LSAN_OPTIONS"] = "suppressions=" + os.path.join(os.path.dirname(readme), "tests", "support", "lsan.supp") + \
        ":intercept_tls_get_addr=0"
    env["LD_PRELOAD"] = "libGLX_mesa.so.0 /usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"
    env["ASAN_OPTIONS"] = ":".join(filter(None, (os.environ.get("ASAN_OPTIONS"), "verify_asan_link_order=0")))

    ran = 0
    with tempfile.TemporaryDirectory(prefix="readme_examples_") as work:
        for info, body, line in every:
            words = info.split()
            file_arg = [w[len("file="):] for w in words if w.startswith("file=")]
            if file_arg:
                path = os.path.normpath(os.path.join(work, file_arg[0]))
                if not path.startswith(work + os.sep):
                    failures.append(f"line {line}: file= leaves the scratch folder")
                    continue
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(body)
            elif words == ["sh", "setup"]:
                continue
            elif words == ["sh", "example"]:
                ran += 1
                try:
                    r = subprocess.run(["bash", "-eu", "-c", setup + body], cwd=work, env=env, stdin=subprocess.DEVNULL,
                                       capture_output=True, text=True, timeout=60)
                except subprocess.TimeoutExpired:
                    failures.append(f"line {line}: example still running after 60 s\n{body}")
                    continue
                if r.returncode != 0:
                    failures.append(f"line {line}: example exited {r.returncode}\n{body}--- stdout\n{r.stdout}"
                                    f"--- stderr\n{r.stderr[-4000:]}")
            elif words == ["sh"]:
                for cmd in body.splitlines():
                    cmd = cmd.split("#", 1)[0].strip()
                    if cmd and not cmd.startswith("scripts/"):
                        failures.append(f"line {line}: shown-only block runs {cmd!r}; mark it 'sh example'")
            else:
                failures.append(f"line {line}: fenced block '{info}' is neither 'sh setup', 'sh example', 'sh' nor "
                                "file=")

        # The Tools list: each built tool's command line is its usage text.
        section = text.split("\n## Tools\n", 1)[-1].split("\n## ", 1)[0]
        listed = 0
        for m in re.finditer(r"^- `([a-z_]+)([^`]*)`", section, re.M):
            tool, synopsis = m.group(1), (m.group(1) + m.group(2)).strip()
            exe = os.path.join(bin_dir, tool)
            if not os.path.exists(exe):
                continue
            listed += 1
            usage = usage_lines(exe)
            if synopsis not in usage:
                failures.append(f"Tools: '{synopsis}' is not {tool}'s usage text {usage}")
            for extra in re.findall(r"`(" + tool + r" [^`]*)`", m.string[m.end():].split("\n", 1)[0]):
                if extra not in usage:
                    failures.append(f"Tools: '{extra}' is not {tool}'s usage text {usage}")
        if listed < 12:
            failures.append(f"Tools: only {listed} built tools listed")

    if ran == 0:
        failures.append("README has no 'sh example' block")
    for f in failures:
        print("FAIL:", f)
    print(f"{ran} example blocks run, {len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
