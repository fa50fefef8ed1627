#!/usr/bin/env python3
"""`qjv screens` and `qjv gamma` on a configured set of simulated screens:
the JSON compared field by field, the text listing's marks, and the SVG
pictures rendered with rsvg-convert and sampled where the rectangles and
curves must be.

    screens_test.py QJV [unittest options]
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
import zlib

QJV = None

SAFE, INTERLACED, PANNING = 0x2, 0x40, 0x20


def mode(number, width, height, rate, bits, flags=SAFE):
    return {"Mode": number, "Width": width, "Height": height, "RefreshRate": rate, "BitsPerPixel": bits,
            "IOFlags": flags}


# Three screens; the main one is second in the device list, one lies left
# of it and one above right; rates with fractions, an unsafe and an
# interlaced mode, a current mode that is not listed, and ramps that differ
# per channel.
CONFIG = {"screens": [
    {"id": 7, "origin": [-640, 0],
     "modes": [mode(1, 640, 480, 59.94, 8), mode(2, 640, 480, 59.94, 32), mode(3, 640, 480, 75, 16)],
     "current": 2},
    {"id": 3, "origin": [0, 0], "main": True,
     "modes": [mode(10, 800, 600, 60, 16), mode(11, 800, 600, 60, 32), mode(12, 1024, 768, 60, 32, 0),
               mode(13, 1920, 1080, 60, 32, SAFE | INTERLACED)],
     "current": 11,
     "gamma": {"red": [(k / 255) ** 0.5 for k in range(256)],
               "green": [(k / 255) ** 2 for k in range(256)],
               "blue": [1 - k / 255 for k in range(256)]}},
    {"id": 12, "origin": [800, -300],
     "modes": [mode(20, 1280, 720, 50, 32)],
     "current": {"Mode": 99, "Width": 1280, "Height": 720, "RefreshRate": 30, "BitsPerPixel": 32, "IOFlags": SAFE}},
]}


def run(args, config=None, env_extra=None, unset=()):
    env = dict(os.environ)
    env["QJV_DISPLAYS"] = "sim"
    for name in ("QJV_FRAMEWORKS_DIR", *unset):
        env.pop(name, None)
    if config is not None:
        env["QJV_SIM_CONFIG"] = config
    else:
        env.pop("QJV_SIM_CONFIG", None)
    env.update(env_extra or {})
    return subprocess.run([QJV, *args], env=env, capture_output=True, text=True, timeout=60)


def read_png(path):
    """The pixels of an 8-bit RGB or RGBA PNG as rows of (r, g, b) tuples."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour in (2, 6) and interlace == 0
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    channels = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return rows


def render(svg, png, width=None):
    args = ["rsvg-convert", "-b", "white", "-o", png]
    if width:
        args += ["-w", str(width)]
    subprocess.run(args + [svg], check=True, timeout=60)
    return read_png(png)


class ScreensTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="qjv-screens-")
        cls.config = os.path.join(cls.dir, "screens.json")
        with open(cls.config, "w") as f:
            json.dump(CONFIG, f)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def screens_json(self, *extra):
        result = run(["screens", "--json", *extra], self.config)
        self.assertEqual(result.returncode, 0, result.stderr)
        return json.loads(result.stdout)

    def test_json_field_by_field(self):
        doc = self.screens_json()
        self.assertEqual((doc["schema"], doc["version"], doc["displayServer"]), ("qjv.screens", 1, "sim"))
        screens = doc["screens"]
        self.assertEqual([s["number"] for s in screens], [0, 1, 2])
        # BASIC's numbering: the main screen first, then the others in list order.
        self.assertEqual([s["displayId"] for s in screens], [3, 7, 12])
        self.assertEqual([s["name"] for s in screens], ["3", "7", "12"])
        self.assertEqual([s["main"] for s in screens], [True, False, False])
        self.assertEqual([(s["left"], s["top"], s["width"], s["height"]) for s in screens],
                         [(0, 0, 800, 600), (-640, 0, 640, 480), (800, -300, 1280, 720)])
        self.assertEqual([s["depth"] for s in screens], [32, 32, -1])

        main = screens[0]
        self.assertEqual(main["current"], {"width": 800, "height": 600, "refreshRate": 60.0,
                                           "refreshRateFixed": 60 * 65536, "depth": 32, "modeId": 11,
                                           "resolution": 1})
        rows = [(r["number"], r["width"], r["height"], r["refreshRate"], r["depth"], r["safe"], r["interlaced"],
                 r["current"], r["modeId"], r["entry"]) for r in main["resolutions"]]
        self.assertEqual(rows, [
            (0, 800, 600, 60.0, 16, True, False, False, 10, 0),
            (1, 800, 600, 60.0, 32, True, False, True, 11, 0),
            (2, 1024, 768, 60.0, 32, False, False, False, 12, 1),
            (3, 1920, 1080, 60.0, 32, True, True, False, 13, 2),
        ])

        left = screens[1]
        self.assertEqual(left["current"]["resolution"], 1)
        self.assertEqual(left["current"]["refreshRate"], 59.94)
        self.assertEqual([(r["number"], r["refreshRate"], r["depth"]) for r in left["resolutions"]],
                         [(0, 59.94, 8), (1, 59.94, 32), (2, 75.0, 16)])
        # The fixed-point rate keeps what two decimals round away.
        self.assertEqual(left["resolutions"][0]["refreshRateFixed"], int(59.94 * 65536))

        # A current mode that is not listed: no resolution number, Depth -1.
        unlisted = screens[2]
        self.assertEqual(unlisted["current"]["resolution"], None)
        self.assertEqual(unlisted["current"]["refreshRate"], 30.0)
        self.assertFalse(any(r["current"] for r in unlisted["resolutions"]))
        self.assertNotIn("gamma", main)

    def test_mode_id_is_the_mode_a_switch_sends(self):
        # Each resolution switched to from a program: the trace's mode is
        # the JSON's modeId, and so is the state file's current mode after.
        doc = self.screens_json()
        for screen in doc["screens"]:
            for row in screen["resolutions"]:
                with self.subTest(screen=screen["number"], resolution=row["number"]):
                    trace = os.path.join(self.dir, "trace.jsonl")
                    state = os.path.join(self.dir, "state.json")
                    program = os.path.join(self.dir, "switch.bas")
                    with open(program, "w") as f:
                        f.write("Dim r As ResolutionQJV = GetDisplayQJV(%d).GetResolution(%d)\n"
                                "Print r.Switch\n" % (screen["number"], row["number"]))
                    result = run(["run", "--keep-changes", program], self.config,
                                 {"QJV_SIM_TRACE": trace, "QJV_SIM_STATE_OUT": state})
                    self.assertEqual(result.returncode, 0, result.stderr)
                    with open(trace) as f:
                        switches = [json.loads(line) for line in f if '"switch"' in line]
                    if switches:
                        self.assertEqual(switches[0]["mode"], row["modeId"])
                    with open(state) as f:
                        shown = [s for s in json.load(f)["screens"] if s["id"] == screen["displayId"]][0]
                    self.assertEqual(shown["current"], row["modeId"])
        self.assertEqual(doc["screens"][0]["current"]["modeId"], 11)

    def test_verbose_json_adds_names_periods_and_gamma(self):
        doc = self.screens_json("--verbose")
        main = doc["screens"][0]
        self.assertAlmostEqual(main["resolutions"][0]["framePeriodMs"], 1000 / 60, places=6)
        self.assertIsInstance(main["resolutions"][0]["name"], str)
        gamma = main["gamma"]
        self.assertFalse(gamma["identity"])
        self.assertAlmostEqual(gamma["red"]["middle"], (128 / 255) ** 0.5, places=5)
        self.assertAlmostEqual(gamma["blue"]["min"], 0.0, places=6)
        self.assertTrue(doc["screens"][1]["gamma"]["identity"])

    def test_text_listing(self):
        result = run(["screens"], self.config)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        self.assertEqual(lines[0], "Display server sim: 3 screens")
        self.assertEqual(lines[1], 'Screen 0 "3" (main): 800x600+0+0, 32 bits, 60.00 Hz, resolution 1')
        self.assertEqual(lines[2].split(), ["0", "800x600", "60.00", "16", "bits"])
        self.assertEqual(lines[3].split(), ["1", "800x600", "60.00", "32", "bits", "*"])
        self.assertEqual(lines[4].split(), ["2", "1024x768", "60.00", "32", "bits", "unsafe"])
        self.assertEqual(lines[5].split(), ["3", "1920x1080", "60.00", "32", "bits", "interlaced"])
        self.assertEqual(lines[6], 'Screen 1 "7": 640x480-640+0, 32 bits, 59.94 Hz, resolution 1')
        self.assertIn('Screen 2 "12": 1280x720+800-300, depth not listed, 30.00 Hz', result.stdout)
        verbose = run(["screens", "--verbose"], self.config).stdout
        self.assertIn("frame period 16.667 ms", verbose)
        # The columns after the marks line up whether a row is marked or not.
        main_rows = verbose.split("Screen 1")[0].splitlines()
        columns = {line.index("  mode ") for line in main_rows if line.startswith("  ") and "  mode " in line
                   and "timing" not in line}
        self.assertEqual(len(columns), 1, verbose)
        self.assertIn("; the identity", verbose)

    def test_of_two_equal_rows_the_first_is_current(self):
        # The current mode is the interlaced one; its row and the row before
        # it show the same size, rate, depth and safety, and the current
        # resolution is the first such row.
        config = os.path.join(self.dir, "equal.json")
        with open(config, "w") as f:
            json.dump({"screens": [{"id": 5, "origin": [0, 0], "main": True,
                                    "modes": [mode(1, 640, 480, 60, 32), mode(2, 800, 600, 60, 32),
                                              mode(3, 800, 600, 60, 32, SAFE | INTERLACED)],
                                    "current": 3}]}, f)
        result = run(["screens", "--json"], config)
        self.assertEqual(result.returncode, 0, result.stderr)
        screen = json.loads(result.stdout)["screens"][0]
        self.assertEqual([(r["number"], r["width"], r["interlaced"], r["current"]) for r in screen["resolutions"]],
                         [(0, 640, False, False), (1, 800, False, True), (2, 800, True, False)])
        self.assertEqual(screen["current"]["resolution"], 1)
        text = run(["screens"], config).stdout.splitlines()
        self.assertEqual(text[1], 'Screen 0 "5" (main): 800x600+0+0, 32 bits, 60.00 Hz, resolution 1')
        self.assertEqual([line.split()[-1] == "*" for line in text[2:5]], [False, True, False], text)

    def test_gamma_json_and_text(self):
        result = run(["gamma", "--json"], self.config)
        self.assertEqual(result.returncode, 0, result.stderr)
        doc = json.loads(result.stdout)
        self.assertEqual((doc["schema"], doc["version"], doc["screen"], doc["name"], doc["entries"]),
                         ("qjv.gamma", 1, 0, "3", 256))
        for k in (0, 64, 200, 255):
            self.assertAlmostEqual(doc["red"][k], (k / 255) ** 0.5, places=5)
            self.assertAlmostEqual(doc["green"][k], (k / 255) ** 2, places=5)
            self.assertAlmostEqual(doc["blue"][k], 1 - k / 255, places=5)
        other = json.loads(run(["gamma", "--json", "--screen", "2"], self.config).stdout)
        self.assertEqual(other["name"], "12")
        text = run(["gamma", "--screen", "1"], self.config).stdout
        self.assertIn("red: 0.0000 to 1.0000, the identity", text)

    def test_errors(self):
        unknown = {"QJV_DISPLAYS": "bogus"}
        no_x = {"QJV_DISPLAYS": "x11", "DISPLAY": ""}
        for args, env, status, message in [
            (["gamma", "--screen", "3"], None, 2, "no screen 3 (there are 3 screens"),
            (["gamma", "--screen", "-1"], None, 2, "no screen -1"),
            (["screens", "--plot", os.path.join(self.dir, "missing", "x.svg")], None, 1, "cannot write"),
            (["screens", "--displays", "vga"], None, 2, "vga"),
            (["screens"], unknown, 2, "QJV_DISPLAYS=bogus names no display server compiled in (sim"),
            (["gamma"], unknown, 2, "QJV_DISPLAYS=bogus names no display server compiled in (sim"),
            # No server to reach is not the same as a server with no screens:
            # the command stops before it lists anything.
            (["screens"], no_x, 2, 'qjv screens: display server "x11" cannot be used'),
            (["screens", "--json"], no_x, 2, 'display server "x11" cannot be used'),
            (["gamma"], no_x, 2, 'qjv gamma: display server "x11" cannot be used'),
        ]:
            with self.subTest(args=args, env=env):
                result = run(args, self.config, env_extra=env)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)
        unreached = run(["screens", "--json", "--displays", "x11"], self.config, unset=("DISPLAY",))
        self.assertEqual((unreached.returncode, unreached.stdout), (2, ""), unreached.stderr)
        self.assertIn("qjv: to fix it: set DISPLAY", unreached.stderr)
        bad = os.path.join(self.dir, "bad.json")
        with open(bad, "w") as f:
            f.write('{"screens": 5}')
        result = run(["screens"], bad)
        self.assertEqual(result.returncode, 2)
        self.assertIn("bad.json", result.stderr)

    def test_layout_picture(self):
        svg = os.path.join(self.dir, "layout.svg")
        result = run(["screens", "--plot", svg], self.config)
        self.assertEqual(result.returncode, 0, result.stderr)
        x0, y0, w, h = (float(v) for v in ET.parse(svg).getroot().get("viewBox").split())
        pixels = render(svg, os.path.join(self.dir, "layout.png"), width=1000)
        scale = len(pixels[0]) / w

        def at(gx, gy):
            return pixels[int((gy - y0) * scale)][int((gx - x0) * scale)]

        def near(colour, expected):
            return all(abs(a - b) <= 12 for a, b in zip(colour, expected))

        main_fill, other_fill, white = (0x3B, 0x7D, 0xD8), (0xC9, 0xD3, 0xDF), (255, 255, 255)
        # Inside each rectangle, towards its bottom left, away from the labels.
        for left, top, width, height, fill in [(0, 0, 800, 600, main_fill), (-640, 0, 640, 480, other_fill),
                                               (800, -300, 1280, 720, other_fill)]:
            with self.subTest(screen=(left, top)):
                self.assertTrue(near(at(left + width * 0.1, top + height * 0.9), fill))
                self.assertTrue(near(at(left + width * 0.9, top + height * 0.85), fill))
        # Outside every screen: the background.
        self.assertTrue(near(at(-320, -150), white))
        self.assertTrue(near(at(400, 650), white))
        self.assertTrue(near(at(1500, 500), white))
        with open(svg) as f:
            text = f.read()
        self.assertIn("(main)", text)
        self.assertIn("depth not listed, 1 resolution<", text)
        self.assertIn("32 bits, 3 resolutions<", text)

    def test_a_long_title_stays_inside_its_rectangle(self):
        # A narrow main screen: at the size its height gives the title, the
        # title would run on past the right border. The picture is drawn
        # again with black ink on white rectangles, so that any ink in the gap
        # between the screens is text that left its rectangle.
        config = os.path.join(self.dir, "narrow.json")
        with open(config, "w") as f:
            json.dump({"screens": [{"origin": [0, 0], "main": True, "modes": [mode(1, 240, 1000, 60, 32)]},
                                   {"origin": [600, 0], "modes": [mode(2, 2000, 1000, 60, 32)]}]}, f)
        svg = os.path.join(self.dir, "narrow.svg")
        result = run(["screens", "--plot", svg], config)
        self.assertEqual(result.returncode, 0, result.stderr)
        tree = ET.parse(svg)
        for element in tree.iter():
            if element.tag.endswith("}text"):
                element.set("fill", "#000000")
            elif element.tag.endswith("}rect"):
                element.set("fill", "#ffffff")
                element.set("stroke-width", "0")
        inked = os.path.join(self.dir, "inked.svg")
        tree.write(inked)
        x0, y0, w, h = (float(v) for v in tree.getroot().get("viewBox").split())
        pixels = render(inked, os.path.join(self.dir, "inked.png"), width=2000)
        scale = len(pixels[0]) / w
        ink = [gx for gx in range(240, 600, 2) for gy in range(0, 300, 2)
               if min(pixels[int((gy - y0) * scale)][int((gx - x0) * scale)]) < 160]
        self.assertEqual(ink, [])

    def test_gamma_picture(self):
        svg = os.path.join(self.dir, "gamma.svg")
        result = run(["gamma", "--plot", svg], self.config)
        self.assertEqual(result.returncode, 0, result.stderr)
        ns = {"s": "http://www.w3.org/2000/svg"}
        plot = ET.parse(svg).getroot().find(".//s:rect[@id='plot']", ns)
        px, py, pw, ph = (float(plot.get(k)) for k in ("x", "y", "width", "height"))
        pixels = render(svg, os.path.join(self.dir, "gamma.png"))

        def look(index, value, test):
            # The curve passes within two pixels of its point.
            cx, cy = px + index / 255 * pw, py + (1 - value) * ph
            return any(test(pixels[int(cy) + dy][int(cx) + dx]) for dy in range(-2, 3) for dx in range(-2, 3))

        red = lambda c: c[0] > 180 and c[1] < 90 and c[2] < 90
        green = lambda c: c[1] > 140 and c[0] < 90 and c[2] < 90
        blue = lambda c: c[2] > 180 and c[0] < 90 and c[1] < 90
        grey = lambda c: 120 < c[0] < 200 and abs(c[0] - c[1]) < 10 and abs(c[1] - c[2]) < 10
        for index in (40, 100, 160, 220):
            v = index / 255
            with self.subTest(index=index):
                self.assertTrue(look(index, v ** 0.5, red))
                self.assertTrue(look(index, v ** 2, green))
                self.assertTrue(look(index, 1 - v, blue))
                self.assertFalse(look(index, (v + v ** 0.5) / 2, red), "red drawn off its curve")
        # The identity, dashed: some of its points show grey.
        self.assertTrue(sum(look(i, i / 255, grey) for i in range(30, 110, 8)) >= 3)

    def test_labels_are_legible_whatever_the_sizes(self):
        # A very large main screen beside a small one, and one switched off.
        config = os.path.join(self.dir, "sizes.json")
        with open(config, "w") as f:
            json.dump({"screens": [
                {"origin": [0, 0], "main": True, "modes": [mode(1, 7680, 4320, 60, 32)]},
                {"origin": [7680, 0], "modes": [mode(2, 320, 240, 59.94, 32)]},
                {"origin": [0, 4320], "active": False, "modes": [mode(3, 1920, 1080, 60, 32)]}]}, f)
        svg = os.path.join(self.dir, "sizes.svg")
        result = run(["screens", "--plot", svg], config)
        self.assertEqual(result.returncode, 0, result.stderr)
        root = ET.parse(svg).getroot()
        _, _, w, _ = (float(v) for v in root.get("viewBox").split())
        pixel = w / 800  # the picture is 800 pixels wide
        texts = [e for e in root.iter() if e.tag.endswith("}text")]
        sizes = [float(e.get("font-size") or e.get("{}font-size") or 0) for e in texts]
        groups = [e for e in root.iter() if e.tag.endswith("}g")]
        for e in groups:
            for t in e:
                if t.tag.endswith("}text") and not t.get("font-size"):
                    sizes.append(float(e.get("font-size")))
        self.assertTrue(sizes)
        self.assertGreaterEqual(min(s for s in sizes if s) / pixel, 11 - 1e-6)
        words = " ".join(t.text or "" for t in texts)
        for where in ("7680x4320+0+0", "320x240+7680+0", "1920x1080+0+4320"):
            self.assertIn(where, words)
        self.assertIn("(off)", words)
        dashed = [e for e in root.iter() if e.tag.endswith("}rect") and e.get("stroke-dasharray")]
        self.assertEqual([(e.get("x"), e.get("y")) for e in dashed], [("0", "4320")], "the inactive screen, dashed")
        render(svg, os.path.join(self.dir, "sizes.png"), width=800)

    def test_equal_curves_all_show(self):
        svg = os.path.join(self.dir, "equal.svg")
        config = os.path.join(self.dir, "equal.json")
        with open(config, "w") as f:
            json.dump({"screens": [{"modes": [mode(1, 800, 600, 60, 32)], "gamma": {"count": 1024}}]}, f)
        result = run(["gamma", "--plot", svg], config)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(svg) as f:
            text = f.read()
        self.assertIn("1024 entries per channel", text)
        self.assertIn("identity (this ramp is it)", text)
        ns = {"s": "http://www.w3.org/2000/svg"}
        plot = ET.parse(svg).getroot().find(".//s:rect[@id='plot']", ns)
        px, py, pw, ph = (float(plot.get(k)) for k in ("x", "y", "width", "height"))
        pixels = render(svg, os.path.join(self.dir, "equal.png"))
        red = lambda c: c[0] > 180 and c[1] < 90 and c[2] < 90
        green = lambda c: c[1] > 140 and c[0] < 90 and c[2] < 90
        blue = lambda c: c[2] > 180 and c[0] < 90 and c[1] < 90
        for index in (60, 128, 200):
            cx, cy = px + index / 255 * pw, py + (1 - index / 255) * ph
            near = [pixels[int(cy) + dy][int(cx) + dx] for dy in range(-5, 6) for dx in range(-1, 2)]
            with self.subTest(index=index):
                for colour in (red, green, blue):
                    self.assertTrue(any(colour(c) for c in near))

    def test_a_plot_that_cannot_be_written_is_said_before_the_listing(self):
        for command in (["screens"], ["gamma"]):
            with self.subTest(command=command):
                result = run([*command, "--plot", os.path.join(self.dir, "missing", "x.svg")], self.config)
                self.assertEqual((result.returncode, result.stdout), (1, ""))
                self.assertIn("x.svg: No such file or directory", result.stderr)

    def test_the_servers_default_ramp_is_the_identity(self):
        config = os.path.join(self.dir, "k256.json")
        ramp = [k * 256 / 65535 for k in range(256)]
        with open(config, "w") as f:
            json.dump({"screens": [{"modes": [mode(1, 800, 600, 60, 32)],
                                    "gamma": {"red": ramp, "green": ramp, "blue": ramp}},
                                   {"origin": [800, 0], "modes": [mode(2, 800, 600, 60, 32)],
                                    "gamma": {"red": [k * 256 / 65535 + 2 / 65535 for k in range(256)],
                                              "green": ramp, "blue": ramp}}]}, f)
        text = run(["screens", "--verbose"], config).stdout
        lines = [l for l in text.splitlines() if "gamma:" in l]
        self.assertTrue(lines[0].endswith("; the identity"), lines[0])
        self.assertFalse(lines[1].endswith("; the identity"), lines[1])
        self.assertIn("red: 0.0000 to 0.9961, the identity", run(["gamma"], config).stdout)

    def test_verbose_explains_the_names_rate(self):
        text = run(["screens", "--verbose"], self.config).stdout
        self.assertIn("59.94 in the rate column", text)
        self.assertIn("Stretched modes are never used and never listed", text)
        doc = self.screens_json()
        row = doc["screens"][1]["resolutions"][0]
        self.assertIn("server", row)
        self.assertEqual(row["server"]["refreshRate"], 59.94)
        self.assertIsNone(row["server"]["pixelClock"], "the simulated screens give no timing")

    def test_as_sim_config_gives_the_same_listing(self):
        copy = os.path.join(self.dir, "copy.json")
        result = run(["screens", "--as-sim-config", copy], self.config)
        self.assertEqual(result.returncode, 0, result.stderr)
        for args in (["screens", "--verbose"], ["gamma", "--screen", "0"], ["gamma", "--screen", "1"]):
            with self.subTest(args=args):
                self.assertEqual(run(args, copy).stdout, run(args, self.config).stdout)
        bad = run(["screens", "--as-sim-config", os.path.join(self.dir, "missing", "c.json")], self.config)
        self.assertEqual((bad.returncode, bad.stdout), (1, ""))


if __name__ == "__main__":
    QJV = sys.argv.pop(1)
    unittest.main()
