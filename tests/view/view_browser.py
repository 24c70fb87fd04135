#!/usr/bin/python3
"""The live view in headless Chromium, driven through the DevTools protocol over a pipe.

    view_browser.py test OSTREL          checks the page against the running view
    view_browser.py screenshot OSTREL OUT.png [SECONDS]
                                        the page of the view as started by default (options
                                        from VIEW_ARGS) after SECONDS (default 8), as a PNG

The test starts `ostrel view` on a free loopback port with the default phantom (wires and a
cyst in speckle; one plane wave, extra options from VIEW_ARGS), opens the page, and checks from the page itself: the B-mode image on the
screenshot shows the cyst dark and the wires bright where the page's axes put them, the health
panel lists 24 rails, frames keep being drawn (their rate is printed), a new depth typed into the
page reaches the acquisition (the server reports it in force, and frames of that depth arrive),
and the last frames saved from the page make a recording. Exits 77 (skipped) when Chromium is
not installed.
"""

import base64
import fcntl
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request
import zlib

import numpy as np

SKIPPED = 77
WINDOW = (1400, 1000)
# The default phantom, mm: wires at (x, z) and the anechoic cyst (centre, radius).
WIRES = [(-8, 8), (-8, 16), (-8, 24), (-8, 32), (4, 32), (12, 32)]
CYST = (6, 16, 5)


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def wait_for(what, check, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = check()
        if value:
            return value
        time.sleep(0.2)
    fail(f"{what}: not within {seconds} s")


class View:
    """`ostrel view` on a free loopback port, in a folder of its own."""

    def __init__(self, ostrel, folder, arguments=()):
        env = dict(os.environ, OSTREL_SIM="medium=default")
        self.process = subprocess.Popen(
            [ostrel, "view", "--port", "0", "--output", folder, *arguments],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env)
        line = self.process.stdout.readline()
        if not line.startswith("Live view: "):
            self.process.kill()
            fail(f"the view did not start: {line}{self.process.stdout.read()}")
        self.url = line.split()[2]

    def status(self):
        with urllib.request.urlopen(self.url + "status", timeout=10) as response:
            return json.load(response)

    def stop(self):
        self.process.send_signal(signal.SIGINT)
        output, _ = self.process.communicate(timeout=30)
        return self.process.returncode, output


class Chromium:
    """Headless Chromium with the DevTools protocol on file descriptors 3 (in) and 4 (out)."""

    def __init__(self, binary, profile):
        to_browser, self._out = os.pipe()
        self._in, from_browser = os.pipe()

        def give_pipes():
            # Out of the way first: either end may itself be descriptor 3 or 4.
            reading = fcntl.fcntl(to_browser, fcntl.F_DUPFD, 10)
            writing = fcntl.fcntl(from_browser, fcntl.F_DUPFD, 10)
            os.dup2(reading, 3)
            os.dup2(writing, 4)

        self.process = subprocess.Popen(
            [binary, "--headless", "--remote-debugging-pipe", "--no-sandbox", "--disable-gpu",
             "--no-first-run", "--no-default-browser-check", "--hide-scrollbars",
             f"--user-data-dir={profile}", f"--window-size={WINDOW[0]},{WINDOW[1]}",
             "about:blank"],
            pass_fds=(3, 4), preexec_fn=give_pipes,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser)
        os.close(from_browser)
        self._buffer = b""
        self._next = 0
        targets = self.send("Target.getTargets")["targetInfos"]
        page = next(t for t in targets if t["type"] == "page")
        self.session = self.send("Target.attachToTarget",
                                 {"targetId": page["targetId"], "flatten": True})["sessionId"]
        self.send("Page.enable", session=self.session)
        self.send("Emulation.setDeviceMetricsOverride",
                  {"width": WINDOW[0], "height": WINDOW[1], "deviceScaleFactor": 1,
                   "mobile": False}, session=self.session)

    def send(self, method, params=None, session=None):
        self._next += 1
        message = {"id": self._next, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self._out, json.dumps(message).encode() + b"\0")
        while True:
            reply = self._receive()
            if reply.get("id") == self._next:
                if "error" in reply:
                    fail(f"{method}: {reply['error']}")
                return reply["result"]

    def _receive(self):
        while b"\0" not in self._buffer:
            chunk = os.read(self._in, 1 << 20)
            if not chunk:
                fail("Chromium closed the DevTools pipe")
            self._buffer += chunk
        message, self._buffer = self._buffer.split(b"\0", 1)
        return json.loads(message)

    def evaluate(self, expression):
        result = self.send("Runtime.evaluate",
                           {"expression": expression, "returnByValue": True, "awaitPromise": True},
                           session=self.session)
        if "exceptionDetails" in result:
            fail(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def open(self, url):
        self.send("Page.navigate", {"url": url}, session=self.session)

    def data(self, name):
        return self.evaluate(f"document.body?.dataset.{name} ?? null")

    def screenshot(self):
        shot = self.send("Page.captureScreenshot", {"format": "png"}, session=self.session)
        return base64.b64decode(shot["data"])

    def close(self):
        try:
            self.send("Browser.close")
        except SystemExit:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()


def decode_png(png):
    """8-bit RGB or RGBA, not interlaced, as Chromium writes its screenshots: rows x columns x 3."""
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    position, chunks = 8, {}
    data = b""
    while position < len(png):
        length = int.from_bytes(png[position:position + 4], "big")
        kind = png[position + 4:position + 8]
        body = png[position + 8:position + 8 + length]
        if kind == b"IDAT":
            data += body
        else:
            chunks.setdefault(kind, body)
        position += 12 + length
    header = chunks[b"IHDR"]
    width, height = int.from_bytes(header[0:4], "big"), int.from_bytes(header[4:8], "big")
    depth, colour, interlace = header[8], header[9], header[12]
    if depth != 8 or colour not in (2, 6) or interlace:
        fail(f"screenshot PNG of depth {depth}, colour type {colour}, interlace {interlace}")
    channels = 3 if colour == 2 else 4
    raw = np.frombuffer(zlib.decompress(data), np.uint8).reshape(height, 1 + width * channels)
    rows = np.zeros((height, width * channels), np.int32)
    previous = np.zeros(width * channels, np.int32)
    for y in range(height):
        kind, line = raw[y, 0], raw[y, 1:].astype(np.int32)
        if kind == 0:
            row = line
        elif kind == 2:
            row = (line + previous) & 255
        else:
            row = np.zeros_like(line)
            for x in range(len(line)):
                left = row[x - channels] if x >= channels else 0
                up = previous[x]
                corner = previous[x - channels] if x >= channels else 0
                if kind == 1:
                    predicted = left
                elif kind == 3:
                    predicted = (left + up) // 2
                else:
                    p = left + up - corner
                    pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                    predicted = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                row[x] = (line[x] + predicted) & 255
        rows[y] = row
        previous = row
    return rows.reshape(height, width, channels)[:, :, :3].astype(np.uint8)


def grey_at(picture, page, x_mm, z_mm, half_mm):
    """The screenshot's grey levels within half_mm of (x, z) mm, where the page put the image."""
    left, top = float(page["imageLeft"]), float(page["imageTop"])
    scale = float(page["pxPerMm"])
    mm_left, mm_top = float(page["mmLeft"]), float(page["mmTop"])
    x0 = int(round(left + (x_mm - half_mm - mm_left) * scale))
    x1 = int(round(left + (x_mm + half_mm - mm_left) * scale))
    z0 = int(round(top + (z_mm - half_mm - mm_top) * scale))
    z1 = int(round(top + (z_mm + half_mm - mm_top) * scale))
    return picture[z0:z1 + 1, x0:x1 + 1].mean(axis=2)


def page_state(browser):
    return browser.evaluate("Object.assign({}, document.body.dataset)")


def check_image(browser):
    page = page_state(browser)
    picture = decode_png(browser.screenshot())
    cyst = grey_at(picture, page, CYST[0], CYST[1], 2.5).mean()
    # Speckle at the cyst's depth, to its left and beyond the wire column's reach.
    speckle = np.concatenate([grey_at(picture, page, x, CYST[1], 1.5).ravel()
                              for x in (-14, -3, 14)]).mean()
    wires = [grey_at(picture, page, x, z, 0.6).max() for x, z in WIRES]
    print(f"screenshot: cyst mean grey {cyst:.0f}, speckle {speckle:.0f}, "
          f"wire peaks {[int(w) for w in wires]}", flush=True)
    if not cyst < 0.5 * speckle:
        fail(f"the cyst is not dark: mean grey {cyst:.0f} against speckle {speckle:.0f}")
    if not min(wires) > max(200, speckle + 60):
        fail(f"the wires are not bright: peaks {wires} against speckle {speckle:.0f}")


def check_rails(browser):
    rails = browser.evaluate(
        "Array.from(document.querySelectorAll('#rails tbody tr.rail'), "
        "r => [r.cells[0].textContent, r.cells[1].textContent, r.cells[3].textContent])")
    if len(rails) != 24:
        fail(f"the health panel lists {len(rails)} rails, not 24")
    if [int(r[0]) for r in rails] != list(range(24)) or any(r[2] != "ok" for r in rails):
        fail(f"the rails listed: {rails}")
    print(f"health panel: 24 rails, rail 0 at {rails[0][1]} V", flush=True)


def display_rate(browser, seconds=5.0):
    first, start = int(browser.data("framesDrawn")), time.monotonic()
    time.sleep(seconds)
    drawn, elapsed = int(browser.data("framesDrawn")) - first, time.monotonic() - start
    return drawn / elapsed


def check_depth(browser, view):
    browser.evaluate("document.getElementById('depth').value = 30; "
                     "document.getElementById('apply-sequence').click(); true")
    wait_for("the page showing depth 30 in force", lambda: browser.data("depth") == "30", 300)
    if view.status()["settings"]["depth"] != 30:
        fail("the server does not report depth 30 in force")
    wait_for("frames 30 mm deep drawn",
             lambda: abs(float(browser.data("imageDepth") or 0) - 30) < 0.5, 300)
    print("depth: 30 mm in force and drawn", flush=True)


def check_save(browser, folder):
    browser.evaluate("document.getElementById('save-frames').value = 3; "
                     "document.querySelector('#save button').click(); true")
    saved = wait_for("a saved recording", lambda: browser.data("saved"), 60)
    if os.path.dirname(saved) != folder or not saved.endswith(".uff"):
        fail(f"saved as {saved}, not in {folder}")
    try:
        import h5py
    except ImportError:
        print(f"saved {saved} (h5py missing: not read back)")
        return
    with h5py.File(saved, "r") as recording:
        frames = recording["channel_data/data"].shape[0]
    if frames != 3:
        fail(f"{saved} holds {frames} frames, not 3")
    print(f"saved: {os.path.basename(saved)} with 3 frames", flush=True)


def run(ostrel, action, out=None, seconds=8.0):
    binary = os.environ.get("CHROMIUM") or shutil.which("chromium")
    if binary is None:
        print("SKIP: Debian's chromium is not installed (scripts/setup installs it)")
        return SKIPPED
    with tempfile.TemporaryDirectory() as folder:
        # The test takes one plane wave, so that it also runs in time under the sanitizers (the
        # board synthesises the echoes of every receive again after the depth changes).
        arguments = [] if action == "screenshot" else ["--angles", "1"]
        view = View(ostrel, folder, arguments + os.environ.get("VIEW_ARGS", "").split())
        browser = None
        try:
            wait_for("the first frame and every rail's health",
                     lambda: view.status()["frames"] > 0 and view.status()["health"]["complete"],
                     300)
            browser = Chromium(binary, os.path.join(folder, "profile"))
            browser.open(view.url)
            wait_for("frames drawn on the page",
                     lambda: int(browser.data("framesDrawn") or 0) >= 5, 120)
            if action == "screenshot":
                time.sleep(seconds)
                with open(out, "wb") as file:
                    file.write(browser.screenshot())
                print(f"{out}: {display_rate(browser):.1f} frames/s shown")
                return 0
            check_rails(browser)
            rate = display_rate(browser)
            print(f"display: {rate:.1f} frames/s drawn by the page "
                  f"(acquisition {view.status()['acquisitionFps']:.0f} frames/s)", flush=True)
            if rate <= 0:
                fail("the page draws no frames")
            check_image(browser)
            check_depth(browser, view)
            check_save(browser, folder)
        finally:
            if browser:
                browser.close()
            status, output = view.stop()
        if status != 0 or "frames acquired" not in output:
            fail(f"the view ended with {status}: {output}")
    print("PASS")
    return 0


if __name__ == "__main__":
    if len(sys.argv) < 3 or sys.argv[1] not in ("test", "screenshot"):
        print(__doc__)
        sys.exit(2)
    if sys.argv[1] == "screenshot":
        sys.exit(run(sys.argv[2], "screenshot", sys.argv[3],
                     float(sys.argv[4]) if len(sys.argv) > 4 else 8.0))
    sys.exit(run(sys.argv[2], "test"))
