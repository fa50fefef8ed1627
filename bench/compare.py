#!/usr/bin/env python3
"""qjv beside the tools a user would compare it with, as one table.

  bench/compare.py [--rounds N] [--only ROW,...] BUILD_DIR...

Each BUILD_DIR is a build of one ABI (build/x86_64, build/i386). Every row
runs a program of ours (once per build) and its peer's on the same task,
all of them in turn within a round, round after round; a row's figure is
the median of the per-round ratios ours / peer, with the quartiles. Wall
rows time the whole process from spawn to exit; processor rows take the
user and system time wait4 reports. The peers (xrandr, lua5.4, brandy,
yabasic) are the Debian packages scripts/setup.sh installs for the benches.

Rows against real screens need an X server: QJV_X11_TEST_DISPLAY names it
(tests/x11/run-xorg.sh --compare BUILD_DIR... starts a dummy Xorg with the
second output the X11 suite uses and runs this). Without it those rows are
left out and say so. The fade rows come from bench_x11 and bench_fade of
each build, which interleave their own rounds.

The load average is printed before and after: figures taken on a busy
machine say so.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
PEERS = os.path.join(HERE, "peers")


def quantile(values, q):
    """The q-quantile of the values, interpolated between neighbours."""
    if not values:
        return 0.0
    v = sorted(values)
    at = q * (len(v) - 1)
    below = int(at)
    above = min(below + 1, len(v) - 1)
    return v[below] + (v[above] - v[below]) * (at - below)


def spread(values, digits=2):
    """'median [first quartile-third quartile]'."""
    if not values:
        return "-"
    return "%.*f [%.*f-%.*f]" % (digits, quantile(values, 0.5), digits, quantile(values, 0.25), digits,
                                 quantile(values, 0.75))


def abi_of(build):
    """The ABI of a build, from the ELF class of its qjv."""
    with open(os.path.join(build, "bin", "qjv"), "rb") as f:
        header = f.read(5)
    return "i386" if header[4] == 1 else "x86_64"


class Run:
    def __init__(self, ok, wall_ms, cpu_ms):
        self.ok = ok
        self.wall_ms = wall_ms
        self.cpu_ms = cpu_ms


def spawn(argv, env, stdin_path=os.devnull):
    """Runs a program with its output thrown away; its wall and processor
    time in milliseconds. posix_spawn and wait4 directly, so that what is
    timed is the program, not this script."""
    actions = [
        (os.POSIX_SPAWN_OPEN, 0, stdin_path, os.O_RDONLY, 0),
        (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
        (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0),
    ]
    path = shutil.which(argv[0]) or argv[0]
    start = time.perf_counter()
    pid = os.posix_spawn(path, argv, env, file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    wall = (time.perf_counter() - start) * 1000
    cpu = (usage.ru_utime + usage.ru_stime) * 1000
    return Run(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, wall, cpu)


class Row:
    """One figure: ours (per build) beside a peer's program.

    `ours(build)` and `peer()` give argument lists; `goal(abi)` is the largest ratio that meets the goal, None for a
    row shown for comparison only."""

    def __init__(self, key, title, metric, ours, peer, goal, x11=False, stdin=os.devnull):
        self.key = key
        self.title = title
        self.metric = metric  # "wall" or "cpu"
        self.ours = ours
        self.peer = peer
        self.goal = goal
        self.x11 = x11
        self.stdin = stdin


class Result:
    def __init__(self, title, build, ours, peer, ratios, goal, unit="ms", failed=False, note=""):
        self.title = title
        self.path = build
        self.build = os.path.basename(build)
        self.abi = abi_of(build)
        self.ours = ours  # text
        self.peer = peer  # text
        self.ratios = ratios  # list of per-round ratios, or (median, low, high)
        self.goal = goal
        self.unit = unit
        self.failed = failed
        self.note = note

    def median(self):
        if isinstance(self.ratios, tuple):
            return self.ratios[0]
        return quantile(self.ratios, 0.5)

    def ratio_text(self):
        if isinstance(self.ratios, tuple):
            return "%.2f [%.2f-%.2f]" % self.ratios
        return spread(self.ratios)

    def met(self):
        if self.failed:
            return "FAILED"
        if self.goal is None:
            return ""
        return "yes" if self.median() <= self.goal + 1e-9 else "no"


def measure(row, builds, rounds, env):
    """Interleaved rounds of one row: every build's program, then the peer's."""
    ours = {b: [] for b in builds}
    peer = []
    failed = False
    for r in range(rounds):
        # Which one goes first alternates, so that neither always follows the other.
        order = list(builds) + [None]
        if r % 2:
            order.reverse()
        for b in order:
            argv = row.peer() if b is None else row.ours(b)
            run = spawn(argv, env, row.stdin if b is not None else os.devnull)
            failed |= not run.ok
            value = run.wall_ms if row.metric == "wall" else run.cpu_ms
            (peer if b is None else ours[b]).append(value)
    results = []
    for b in builds:
        abi = abi_of(b)
        ratios = [o / p for o, p in zip(ours[b], peer) if p > 0]
        results.append(Result(row.title, b, spread(ours[b]), spread(peer), ratios, row.goal(abi) if row.goal else None,
                              failed=failed))
    return results


def parse_spread(text):
    """(median, low, high) from 'M [L-H]'."""
    m = re.search(r"([0-9.]+) \[([0-9.]+)-([0-9.]+)\]", text)
    return (float(m.group(1)), float(m.group(2)), float(m.group(3))) if m else None


def bench_line(argv, env, pattern):
    """Runs a bench program of a build; the line that matches, or None."""
    try:
        out = subprocess.run(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                             timeout=600).stdout
    except (OSError, subprocess.TimeoutExpired) as e:
        return None, str(e)
    for line in out.splitlines():
        if re.search(pattern, line):
            return line, out
    return None, out


def fade_rows(builds, env, x11_env, rounds, only):
    """The two fade figures, from each build's own bench programs."""
    results = []
    for b in builds:
        abi = abi_of(b)
        if x11_env is not None and wanted("fade-x11", only):
            exe = os.path.join(b, "bin", "bench_x11")
            title = "fade step from BASIC / bare XRRSetCrtcGamma+XSync"
            if os.access(exe, os.X_OK):
                line, out = bench_line([exe, str(rounds), "--fade-only"], x11_env, r"fade step / XRRSetCrtcGamma")
                if line:
                    parts = re.findall(r"[0-9.]+ \[[0-9.]+-[0-9.]+\]", line)
                    results.append(Result(title, b, parts[0] + " us", parts[1] + " us", parse_spread(parts[2]), 1.15))
                else:
                    results.append(Result(title, b, "-", "-", (0, 0, 0), 1.15, failed=True, note=out[-300:]))
        if wanted("fade-modes", only):
            exe = os.path.join(b, "bin", "bench_fade")
            title = "bench_fade step at 1000 modes / at 10 modes"
            if os.access(exe, os.X_OK):
                line, out = bench_line([exe, str(rounds)], env, r"step at 1000 modes / step at 10 modes")
                if line:
                    results.append(Result(title, b, "", "", parse_spread(line.split(":", 1)[1]), 1.2))
                else:
                    results.append(Result(title, b, "-", "-", (0, 0, 0), 1.2, failed=True, note=out[-300:]))
    return results


def wanted(key, only):
    return not only or key in only


def main():
    parser = argparse.ArgumentParser(description="qjv beside its peers, as one table")
    parser.add_argument("builds", nargs="+", help="build folders, one per ABI")
    parser.add_argument("--rounds", type=int, default=15, help="rounds of the process rows (default 15)")
    parser.add_argument("--loop-rounds", type=int, default=5, help="rounds of the interpreter loops (default 5)")
    parser.add_argument("--only", default="", help="comma-separated row keys (screens, listing, switch, empty, "
                        "empty-x11, floor, floor-x11, floor-xcb, arith-brandy, strings-brandy, arith-lua, arith-yabasic, strings-yabasic, "
                        "fade-x11, fade-modes)")
    args = parser.parse_args()
    builds = [os.path.abspath(b) for b in args.builds]
    for b in builds:
        if not os.access(os.path.join(b, "bin", "qjv"), os.X_OK):
            sys.exit("compare.py: no bin/qjv in %s" % b)
    only = set(k for k in args.only.split(",") if k)

    # The simulated screens' rows run without any display; the X11 rows on
    # the server named by QJV_X11_TEST_DISPLAY.
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "QJV_DISPLAYS", "QJV_SIM_CONFIG",
                                                              "WAYLAND_DISPLAY")}
    env["SDL_VIDEODRIVER"] = "dummy"  # brandy draws through SDL; its text goes nowhere
    server = os.environ.get("QJV_X11_TEST_DISPLAY")
    x11_env = None
    if server:
        x11_env = dict(env)
        x11_env["DISPLAY"] = server
    missing = [p for p in ("xrandr", "lua5.4", "brandy", "yabasic") if shutil.which(p) is None]

    tmp = tempfile.mkdtemp(prefix="qjv-compare.")
    empty_line = os.path.join(tmp, "empty.bas")
    with open(empty_line, "w") as f:
        f.write("\n")

    def qjv(b):
        return os.path.join(b, "bin", "qjv")

    def peer(name, *argv):
        return lambda: [name] + list(argv)

    list_goal = lambda abi: 1.0 if abi == "i386" else 0.9
    listing = os.path.join(SOURCE, "tests", "x11", "basic", "modes.bas")
    switch_once = os.path.join(HERE, "switch_once.bas")
    # xrandr's names for the two modes of DUMMY1 the switch goes between
    # (switch_once.bas goes to the one DUMMY1 does not show).
    modes = {1024: "1024x768_60", 1280: "1280x720_59.94"}
    state = {"width": 1280}

    def set_mode(width):
        subprocess.run(["xrandr", "--output", "DUMMY1", "--mode", modes[width]], env=x11_env, check=False)
        state["width"] = width

    def other(width):
        return 1024 if width == 1280 else 1280

    rows = [
        Row("screens", "`qjv screens --displays x11` / `xrandr --query`, wall", "wall",
            lambda b: [qjv(b), "screens", "--displays", "x11"], peer("xrandr", "--query"), lambda abi: 0.8, x11=True),
        Row("listing", "BASIC listing program / `xrandr --query`, wall", "wall",
            lambda b: [qjv(b), "run", "--displays", "x11", listing], peer("xrandr", "--query"), list_goal, x11=True),
        Row("empty", "`echo '' | qjv run -` / `lua5.4 -e ''`, wall", "wall", lambda b: [qjv(b), "run", "-"],
            peer("lua5.4", "-e", ""), lambda abi: 2.0, stdin=empty_line),
        Row("empty-x11", "`echo '' | qjv run --displays x11 -` / `lua5.4 -e ''`, wall", "wall",
            lambda b: [qjv(b), "run", "--displays", "x11", "-"], peer("lua5.4", "-e", ""), lambda abi: 2.0,
            x11=True, stdin=empty_line),
        # The floor: an empty main linked with the shared libraries qjv maps
        # (bench_floor, bench_floor_x11, bench_floor_xcb), for the share of a start-up row no
        # work of qjv's can take away. Shown for comparison only.
        Row("floor", "floor: empty main with qjv's libraries / `lua5.4 -e ''`, wall", "wall",
            lambda b: [os.path.join(b, "bin", "bench_floor")], peer("lua5.4", "-e", ""), None),
        # With Xlib's client libraries (libX11, libXrandr, libXfixes,
        # libX11-xcb and XCB's), as an X11 backend on Xlib would map them.
        Row("floor-x11", "floor: empty main with qjv's libraries and Xlib's X client libraries / `xrandr --query`, wall",
            "wall", lambda b: [os.path.join(b, "bin", "bench_floor_x11")], peer("xrandr", "--query"), None, x11=True),
        # With the X11 module's own: libxcb and its RandR and Present
        # libraries, no Xlib.
        Row("floor-xcb", "floor: empty main with qjv's libraries and the X11 module's (XCB alone) / `xrandr --query`, wall",
            "wall", lambda b: [os.path.join(b, "bin", "bench_floor_xcb")], peer("xrandr", "--query"), None, x11=True),
        Row("arith-brandy", "interpreter, arithmetic loop, CPU / brandy (BBC BASIC)", "cpu",
            lambda b: [qjv(b), "run", os.path.join(PEERS, "arith.bas")],
            peer("brandy", "-quit", os.path.join(PEERS, "arith.bbc")), lambda abi: 1.0),
        Row("strings-brandy", "interpreter, string loop, CPU / brandy", "cpu",
            lambda b: [qjv(b), "run", os.path.join(PEERS, "strings.bas")],
            peer("brandy", "-quit", os.path.join(PEERS, "strings.bbc")), lambda abi: 1.0),
        Row("arith-lua", "interpreter, arithmetic loop, CPU / lua5.4", "cpu",
            lambda b: [qjv(b), "run", os.path.join(PEERS, "arith.bas")],
            peer("lua5.4", os.path.join(PEERS, "arith.lua")), lambda abi: 5.0),
        Row("arith-yabasic", "interpreter, arithmetic loop, CPU / yabasic", "cpu",
            lambda b: [qjv(b), "run", os.path.join(PEERS, "arith.bas")],
            peer("yabasic", os.path.join(PEERS, "arith.yab")), None),
        Row("strings-yabasic", "interpreter, string loop, CPU / yabasic", "cpu",
            lambda b: [qjv(b), "run", os.path.join(PEERS, "strings.bas")],
            peer("yabasic", os.path.join(PEERS, "strings.yab")), None),
    ]

    print("compare.py: %s; %d rounds (interpreter loops %d)" % (", ".join("%s (%s)" % (b, abi_of(b)) for b in builds),
                                                               args.rounds, args.loop_rounds))
    print("load average before: %s" % " ".join("%.2f" % x for x in os.getloadavg()))
    if missing:
        print("not installed, their rows left out: %s (scripts/setup.sh installs them)" % ", ".join(missing))
    if not server:
        print("QJV_X11_TEST_DISPLAY is not set: the X11 rows are left out "
              "(tests/x11/run-xorg.sh --compare BUILD_DIR... runs them)")
    sys.stdout.flush()

    results = []
    for row in rows:
        if not wanted(row.key, only):
            continue
        if row.x11 and not server:
            continue
        if row.peer()[0] in missing:
            continue
        # A build from before the floor programs has no floor rows.
        measured = [b for b in builds if os.access(row.ours(b)[0], os.X_OK)] if row.key.startswith("floor") else builds
        if not measured:
            continue
        rounds = args.loop_rounds if row.metric == "cpu" else args.rounds
        results += measure(row, measured, rounds, x11_env if row.x11 else env)

    # The switch: each build's program switches DUMMY1 to the other mode and
    # xrandr switches it back, pair after pair; every other round starts
    # from the other mode, so that both directions are timed for both.
    if server and wanted("switch", only) and "xrandr" not in missing:
        ours = {b: [] for b in builds}
        theirs = {b: [] for b in builds}
        failed = False
        set_mode(1280)
        for r in range(args.rounds):
            for b in builds:
                run = spawn([qjv(b), "run", "--displays", "x11", "--keep-changes", switch_once], x11_env)
                failed |= not run.ok
                ours[b].append(run.wall_ms)
                run = spawn(["xrandr", "--output", "DUMMY1", "--mode", modes[state["width"]]], x11_env)
                failed |= not run.ok
                theirs[b].append(run.wall_ms)
            set_mode(other(state["width"]))
        for b in builds:
            abi = abi_of(b)
            ratios = [o / p for o, p in zip(ours[b], theirs[b]) if p > 0]
            results.append(Result("BASIC switch program (`--keep-changes`) / `xrandr --output --mode`, wall", b,
                                  spread(ours[b]), spread(theirs[b]), ratios, list_goal(abi), failed=failed))
        set_mode(1280)

    results += fade_rows(builds, env, x11_env, max(args.rounds, 9), only)
    shutil.rmtree(tmp, ignore_errors=True)

    # The rows in the order of the figures they stand for.
    order = ["`qjv screens", "BASIC listing", "BASIC switch", "`echo '' | qjv run -`", "`echo '' | qjv run --displays",
             "floor: empty main with qjv's libraries /", "floor: empty main with qjv's libraries and",
             "floor: empty main with qjv's libraries, libxcb",
             "interpreter, arithmetic loop, CPU / brandy", "interpreter, string loop, CPU / brandy",
             "interpreter, arithmetic loop, CPU / lua", "interpreter, arithmetic loop, CPU / yabasic",
             "interpreter, string loop, CPU / yabasic", "fade step", "bench_fade"]
    results.sort(key=lambda r: (next((i for i, o in enumerate(order) if r.title.startswith(o)), len(order)),
                                builds.index(r.path)))
    load_after = " ".join("%.2f" % x for x in os.getloadavg())
    print()
    print("| Figure | build | ours | peer | ratio, median [quartiles] | goal | met |")
    print("|---|---|---|---|---|---|---|")
    for r in results:
        goal = "" if r.goal is None else "<= %.2f" % r.goal
        build = r.build if r.build == r.abi else "%s (%s)" % (r.build, r.abi)
        print("| %s | %s | %s | %s | %s | %s | %s |" % (r.title, build, r.ours, r.peer, r.ratio_text(), goal, r.met()))
    print()
    print("load average after: %s" % load_after)
    for r in results:
        if r.failed and r.note:
            print("\n%s (%s) failed:\n%s" % (r.title, r.build, r.note))
    return 1 if any(r.failed for r in results) else 0


if __name__ == "__main__":
    sys.exit(main())
