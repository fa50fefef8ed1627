#!/usr/bin/env python3
"""`qjv screens --json --displays x11` against the X server named by
QJV_X11_TEST_DISPLAY, compared field by field with what xrandr reports:
output names, the primary output as screen 0, positions, sizes, the current
mode's rate, and every mode of the output with its rate and marks.

  screens_json.py QJV [--display-variable NAME]

Exit status 77 (skipped) without QJV_X11_TEST_DISPLAY (or the variable NAME
when given: the server is named by another).
"""
import json
import os
import re
import subprocess
import sys
import tempfile


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def outputs():
    """Connected, active outputs: name, primary, geometry, modes (name, rates, current)."""
    text = subprocess.run(["xrandr", "--query"], capture_output=True, text=True, check=True).stdout
    found, current = [], None
    for line in text.splitlines():
        head = re.match(r"^(\S+) connected( primary)? (\d+)x(\d+)([+-]\d+)([+-]\d+)", line)
        if head:
            current = {"name": head[1], "primary": bool(head[2]), "width": int(head[3]), "height": int(head[4]),
                       "left": int(head[5]), "top": int(head[6]), "modes": []}
            found.append(current)
            continue
        if not line.startswith(" ") or current is None:
            current = None if not line.startswith(" ") else current
            continue
        cells = line.split()
        size = re.match(r"^(\d+)x(\d+)(i?)", cells[0])
        if not size:
            continue
        for cell in cells[1:]:
            rate = re.match(r"^(\d+\.\d+)", cell)
            if rate:
                current["modes"].append({"width": int(size[1]), "height": int(size[2]), "interlaced": size[3] == "i",
                                         "rate": float(rate[1]), "current": "*" in cell, "name": cells[0]})
    return found


def main():
    variable = "QJV_X11_TEST_DISPLAY"
    if len(sys.argv) == 4 and sys.argv[2] == "--display-variable":
        variable = sys.argv[3]
    display = os.environ.get(variable)
    if not display:
        print(f"skipped: {variable} is not set")
        sys.exit(77)
    # xrandr reads the same server.
    os.environ["DISPLAY"] = display
    env = dict(os.environ, DISPLAY=display)
    env.pop("QJV_SIM_CONFIG", None)
    result = subprocess.run([sys.argv[1], "screens", "--json", "--displays", "x11"], env=env, capture_output=True,
                            text=True, timeout=120)
    if result.returncode != 0:
        fail(f"qjv screens exited {result.returncode}: {result.stderr}")
    doc = json.loads(result.stdout)
    if doc["displayServer"] != "x11":
        fail(f"display server {doc['displayServer']}")
    seen = sorted(outputs(), key=lambda o: not o["primary"])
    screens = doc["screens"]
    if [s["name"] for s in screens] != [o["name"] for o in seen]:
        fail(f"names {[s['name'] for s in screens]} against xrandr's {[o['name'] for o in seen]}")
    for screen, output in zip(screens, seen):
        where = f"screen {screen['number']} ({output['name']})"
        if screen["main"] != (screen["number"] == 0) or (screen["number"] == 0) != output["primary"]:
            fail(f"{where}: main {screen['main']}, primary {output['primary']}")
        for key in ("left", "top", "width", "height"):
            if screen[key] != output[key]:
                fail(f"{where}: {key} {screen[key]}, xrandr {output[key]}")
        current = [m for m in output["modes"] if m["current"]]
        if len(current) != 1 or abs(screen["current"]["refreshRate"] - current[0]["rate"]) > 0.011:
            fail(f"{where}: current rate {screen['current']['refreshRate']}, xrandr {current}")
        if screen["current"]["resolution"] is None or screen["depth"] != 32:
            fail(f"{where}: the current mode is not listed at 32 bits")
        # One resolution per distinct size, rate and flags: xrandr lists a
        # copy of a mode with the same timing twice, the mode list once.
        listed = sorted({(r["width"], r["height"], r["refreshRate"], r["interlaced"]) for r in screen["resolutions"]})
        expected = sorted({(m["width"], m["height"], m["rate"], m["interlaced"]) for m in output["modes"]})
        # xrandr rounds to two decimals as qjv does; compare rates within 0.01 Hz.
        if len(listed) != len(expected) or any(a[:2] != b[:2] or a[3] != b[3] or abs(a[2] - b[2]) > 0.011
                                                for a, b in zip(listed, expected)):
            fail(f"{where}: modes\n  qjv    {listed}\n  xrandr {expected}")
        numbers = [r["number"] for r in screen["resolutions"]]
        if numbers != list(range(len(numbers))):
            fail(f"{where}: resolution numbers {numbers}")
    if not any(r["interlaced"] for s in screens for r in s["resolutions"]):
        fail("no interlaced mode listed (the suite adds 1920x1080i)")
    if not any(abs(r["refreshRate"] - 59.94) < 0.001 for s in screens for r in s["resolutions"]):
        fail("no 59.94 Hz mode listed")
    # --verbose: the server's own names of the modes, as xrandr shows them,
    # with their ids and pixel clocks.
    verbose = subprocess.run([sys.argv[1], "screens", "--json", "--verbose", "--displays", "x11"], env=env,
                             capture_output=True, text=True, timeout=120)
    named, double = set(), set()
    for screen, output in zip(json.loads(verbose.stdout)["screens"], seen):
        servers = [r["server"] for r in screen["resolutions"]]
        if any(s is None or not s["id"].startswith("0x") or not s["pixelClock"] for s in servers):
            fail(f"{output['name']}: resolutions without the server's id or pixel clock: {servers}")
        # A mode of the same timing under a second name ("1024x768_60") is
        # one resolution, shown with the first name.
        names = {s["name"] for s in servers}
        if not names <= {m["name"] for m in output["modes"]}:
            fail(f"{output['name']}: server names {sorted(names)}, xrandr {sorted(m['name'] for m in output['modes'])}")
        named.update(names)
        double.update(s["name"] for s in servers if s["doubleScan"])
    if "1280x720_59.94" not in named:
        fail(f"the mode the suite adds as 1280x720_59.94 is not named so: {sorted(named)}")
    text = subprocess.run([sys.argv[1], "screens", "--verbose", "--displays", "x11"], env=env, capture_output=True,
                          text=True, timeout=120).stdout
    if double and "DoubleScan" not in text:
        fail(f"double-scan modes {sorted(double)} are not marked in the text")
    if "59.94 in the rate column" not in text or " MHz" not in text:
        fail("qjv screens --verbose shows no legend or no pixel clock:\n" + text)
    # The same layout as simulated screens: qjv screens lists the copy as it
    # lists the server, apart from the display server's name.
    with tempfile.TemporaryDirectory(prefix="qjv-copy-") as folder:
        copy = os.path.join(folder, "copy.json")
        made = subprocess.run([sys.argv[1], "screens", "--displays", "x11", "--as-sim-config", copy], env=env,
                              capture_output=True, text=True, timeout=120)
        if made.returncode != 0:
            fail(f"--as-sim-config exited {made.returncode}: {made.stderr}")
        real = subprocess.run([sys.argv[1], "screens", "--displays", "x11"], env=env, capture_output=True, text=True,
                              timeout=120).stdout.splitlines()
        sim_env = dict(env, QJV_SIM_CONFIG=copy)
        simulated = subprocess.run([sys.argv[1], "screens", "--displays", "sim"], env=sim_env, capture_output=True,
                                   text=True, timeout=120)
        if simulated.returncode != 0:
            fail(f"the copy does not load: {simulated.stderr}")
        copied = simulated.stdout.splitlines()
        if real[1:] != copied[1:] or not real[0].startswith("Display server x11") \
                or not copied[0].startswith("Display server sim"):
            fail("the copy lists differently:\n" + "\n".join(real) + "\n----\n" + "\n".join(copied))
    print(f"ok: {len(screens)} screens match xrandr")


if __name__ == "__main__":
    main()
