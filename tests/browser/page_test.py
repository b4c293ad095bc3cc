"""The live page in a real browser (Debian's chromium, headless), loaded from
the real program running a generated site."""
import argparse
import datetime
import http.server
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

ARGS = None

SITE = """site 2B7
duration 14
call id=1A3 lcn=3 start=1 end=3
call id=0F0 lcn=4 start=1.5 end=9
call id=2C1 lcn=12 start=2.5 end=4
call id=1A3 lcn=5 start=5 end=7
call id=3FF lcn=7 start=6 end=8
"""
EXPECTED_STARTS = [("3", "1A3"), ("4", "0F0"), ("12", "2C1"), ("5", "1A3"), ("7", "3FF")]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def frequency_table(n):
    return "".join("%03d.%04d\n" % divmod(8510125 + k * 250, 10000) for k in range(n))


def browser(user_data_dir, tz=None):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--window-size=1400,1100",
                 "--user-data-dir=" + user_data_dir):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")   # chromium refuses to start as root otherwise
    env = dict(os.environ, TZ=tz) if tz else None   # the browser's zone, as a user elsewhere has it
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver", env=env), options=options)


class Run:
    """edacs-follow on a generated site, serving the page; the events file tailed with arrival times."""

    def __init__(self, scratch, synth_args, speed="1", band=None, port=None, extra=()):
        """band: the IQ options, to hear the site from IQ samples rather than edges."""
        self.scratch = scratch
        self.port = port or free_port()
        freqs = os.path.join(scratch, "Edacs.dat")
        with open(freqs, "w") as f:
            f.write(frequency_table(25))
        if band is None:
            edges = os.path.join(scratch, "edges.bin")
            made, source = ["--edges", edges], ["--replay", "-"]
        else:
            iq = os.path.join(scratch, "site.cu8")
            made, source = ["--freqs", freqs, "--iq", iq, *band], ["--iq", iq, *band]
        subprocess.run([ARGS.synth, *synth_args, *made], check=True)
        self.events = os.path.join(scratch, "events.jsonl")
        self.edges = b""
        if band is None:   # edges are piped in by play(), once the page is open
            with open(edges, "rb") as f:
                self.edges = f.read()
        # The site plays from a pipe once the page is open, however long a loaded machine takes to open it.
        self.proc = subprocess.Popen(
            [ARGS.follow, *source, "--speed", speed, "--headless", "--id", "1A3", "--scanner", "none",
             "--freqs", os.path.join(scratch, "Edacs.dat"), "--log", os.path.join(scratch, "Edacs.txt"),
             "--events", self.events, "--http", "127.0.0.1:%d" % self.port, *extra],
            stdin=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.feeder = None
        self.active_written = []   # time.time() when each "active" line appeared
        self.stop = False
        self.tail = threading.Thread(target=self._tail)
        self.tail.start()
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.2).close()
                return
            except OSError:
                time.sleep(0.02)
        raise RuntimeError("the page never came up")

    def play(self):
        def feed():
            try:
                self.proc.stdin.write(self.edges)
                self.proc.stdin.close()
            except (BrokenPipeError, ValueError):
                pass   # the program ended first; the test says why
        self.feeder = threading.Thread(target=feed)
        self.feeder.start()

    def _tail(self):
        seen = 0
        while not self.stop:
            try:
                with open(self.events) as f:
                    lines = f.read().split("\n")[:-1]
            except FileNotFoundError:
                lines = []
            now = time.time()
            for line in lines[seen:]:
                if '"ev":"active"' in line:
                    self.active_written.append(now)
            seen = len(lines)
            time.sleep(0.002)

    def url(self):
        return "http://127.0.0.1:%d/" % self.port

    def close(self):
        self.stop = True
        self.tail.join()
        if self.proc.poll() is None and self.feeder is None:
            self.proc.stdin.close()
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=10)
        if self.feeder is not None:
            self.feeder.join(timeout=10)


class StandIn503:
    """What a proxy says while the program behind it restarts: 503 to everything, each request's time kept."""

    def __init__(self, port):
        self.asked = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                outer.asked.append((time.time(), self.path))
                body = b"restarting"
                self.send_response(503)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()


class Broker:
    """A real Mosquitto broker on a free loopback port."""

    def __init__(self, scratch):
        self.port = free_port()
        conf = os.path.join(scratch, "mosquitto.conf")
        with open(conf, "w") as f:
            f.write("listener %d 127.0.0.1\nallow_anonymous true\n" % self.port)
        self.proc = subprocess.Popen(["mosquitto", "-c", conf], stderr=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.2).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("the broker never came up")

    def url(self):
        return "mqtt://127.0.0.1:%d" % self.port

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


class BrowserCase(unittest.TestCase):
    TZ = None

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="edacs-browser-")
        self.driver = browser(os.path.join(self.scratch, "profile"), self.TZ)

    def tearDown(self):
        self.driver.quit()
        shutil.rmtree(self.scratch, ignore_errors=True)

    def js(self, script):
        return self.driver.execute_script(script)

    # A table's cells as text, read at one moment (the page redraws rows as updates come).
    def rows(self, table):
        return self.js("return [...document.querySelectorAll('#%s tbody tr')].map(r => [...r.cells].map(c => c.textContent))" % table)

    def wait(self, what, seconds=10):
        return WebDriverWait(self.driver, seconds, poll_frequency=0.05).until(lambda d: what())


class PageTest(BrowserCase):
    def test_page_shows_the_site_live_and_refuses_control(self):
        scenario = os.path.join(self.scratch, "site.scenario")
        with open(scenario, "w") as f:
            f.write(SITE)
        run = Run(self.scratch, ["--scenario", scenario])
        try:
            self.driver.get(run.url())
            self.wait(lambda: self.driver.find_element(By.ID, "link").text == "live")
            run.play()
            self.wait(lambda: self.driver.find_element(By.ID, "sysid").text == "2B7")
            self.assertEqual(self.driver.find_element(By.ID, "link").text, "live")

            # The channel table while calls are on the air.
            def busy_lcns():
                return {row[0]: row[1] for row in self.rows("channels")}
            self.wait(lambda: busy_lcns().get("4") == "0F0" and busy_lcns().get("12") == "2C1")
            self.wait(lambda: self.driver.find_element(By.ID, "followed").text.startswith("1A3 on LCN"), 12)

            # Every call, in the table and within 100 ms of its event.
            self.wait(lambda: len(self.js("return Object.keys(window.edacsSeen).filter(k => !k.endsWith('/end'))")) == 5, 15)
            run_seen = self.js("return window.edacsSeen")
            self.assertEqual(len(run.active_written), 5)
            late = [run_seen["local/%d" % (k + 1)] - written * 1000 for k, written in enumerate(run.active_written)]
            print("calls on the page after their events: %s ms" % ", ".join("%.0f" % ms for ms in late), file=sys.stderr)
            for k, late_ms in enumerate(late):
                self.assertLess(late_ms, 100, "call %d arrived %.0f ms after its event" % (k + 1, late_ms))

            self.wait(lambda: len(self.rows("calls")) == 5 and all(r[6] != "…" for r in self.rows("calls")), 10)
            shown = [(r[2], r[3]) for r in self.rows("calls")]
            self.assertEqual([r[7] for r in self.rows("calls")].count("F"), 2)   # 1A3's two calls
            self.assertEqual(list(reversed(shown)), EXPECTED_STARTS)   # newest first
            search = self.driver.find_element(By.ID, "search")
            search.send_keys("2C1")
            self.assertEqual(len(self.rows("calls")), 1)
            search.clear()
            search.send_keys("03-043")   # 1A3 by its AFS
            self.assertEqual(len(self.rows("calls")), 2)

            # The plots: drawn from what the generator sent, and not blank.
            self.wait(lambda: {t["id"]: t["calls"] for t in self.js("return window.edacsPlots.talkgroups")}
                      == {"1A3": 2, "0F0": 1, "2C1": 1, "3FF": 1}, 10)
            self.wait(lambda: sorted(self.js("return Object.keys(window.edacsPlots.occupancy)"), key=int) == ["3", "4", "5", "7", "12"], 5)
            for canvas in ("plot-talkgroups", "plot-occupancy"):
                painted = self.js("""const c = document.getElementById('%s'), d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
                                     let n = 0; for (let i = 3; i < d.length; i += 4) if (d[i]) n++; return n;""" % canvas)
                self.assertGreater(painted, 200, canvas)

            # Control without a token is refused, and the page says so.
            self.driver.find_element(By.ID, "control-id").send_keys("2C1")
            self.driver.find_element(By.ID, "follow-btn").click()
            self.wait(lambda: "Control is off" in self.driver.find_element(By.ID, "control-answer").text)
            status = self.js("""return fetch('/api/follow', {method: 'POST', body: '{"id":"2C1"}'}).then(r => r.status)""")
            self.assertEqual(status, 403)
            self.assertEqual(self.js("return fetch('/api/state').then(r => r.json())")["sites"]["local"]["followed"], "1A3")
        finally:
            run.close()

    def test_page_pages_and_searches_through_the_history(self):
        scenario = os.path.join(self.scratch, "site.scenario")
        with open(scenario, "w") as f:
            f.write(SITE)
        db = os.path.join(self.scratch, "calls.db")
        edges = os.path.join(self.scratch, "earlier.edge")
        freqs = os.path.join(self.scratch, "Edacs.dat")
        with open(freqs, "w") as f:
            f.write(frequency_table(25))
        # An earlier run's calls, as the history keeps them: a file keeps its own times.
        subprocess.run([ARGS.synth, "--scenario", scenario, "--edges", edges], check=True)
        subprocess.run([ARGS.follow, "--replay", edges, "--headless", "--id", "1A3", "--scanner", "none", "--freqs", freqs,
                        "--log", os.path.join(self.scratch, "Edacs.txt"), "--db", db], check=True, timeout=30)
        run = Run(self.scratch, ["--scenario", scenario], extra=["--db", db])
        try:
            self.driver.get(run.url())
            self.wait(lambda: self.driver.find_element(By.ID, "history").is_displayed())
            self.wait(lambda: len(self.rows("hcalls")) == 5)
            self.assertEqual([(r[2], r[3]) for r in reversed(self.rows("hcalls"))], EXPECTED_STARTS)
            self.assertEqual(self.rows("hcalls")[-1][4], "419")   # the talkgroup in decimal beside its hex
            # Every column shows at a common laptop's width, none scrolled out of the panel.
            self.driver.set_window_size(1280, 1100)
            self.wait(lambda: self.js("return window.innerWidth") <= 1280)
            fits = """const s = document.querySelector('#history .scroll'), t = document.getElementById('hcalls');
                      const box = document.getElementById('history').getBoundingClientRect();
                      return s.scrollWidth <= s.clientWidth && t.getBoundingClientRect().right <= box.right &&
                             box.right <= window.innerWidth;"""
            if ARGS.screenshot_dir:
                self.driver.save_screenshot(os.path.join(ARGS.screenshot_dir, "history-1280.png"))
            self.assertTrue(self.js(fits), "the History table is cut off at 1280 px")
            search = self.driver.find_element(By.ID, "hsearch")
            search.send_keys("2C1")
            self.wait(lambda: len(self.rows("hcalls")) == 1)
            search.clear()
            search.send_keys("1A3")
            self.wait(lambda: len(self.rows("hcalls")) == 2)
        finally:
            run.close()

    def test_page_plays_the_followed_call_from_the_band(self):
        scenario = os.path.join(self.scratch, "site.scenario")
        with open(scenario, "w") as f:
            f.write("site 2B7\nduration 8\ncall id=1A3 lcn=3 start=2 end=7\n")
        run = Run(self.scratch, ["--scenario", scenario],
                  band=["--iq-rate", "240000", "--center", "851.1", "--control", "851.0125"])
        try:
            self.driver.get(run.url())
            player = self.driver.find_element(By.ID, "voice")
            self.wait(lambda: player.is_displayed())   # the figures say there is call audio
            self.wait(lambda: self.driver.find_element(By.ID, "ppm-box").is_displayed())   # measured from the band
            self.driver.find_element(By.ID, "voice-btn").click()
            self.wait(lambda: player.get_attribute("data-state") == "listening")
            self.assertEqual(self.js("return voice.ctx.state"), "running")
            # Half a second of the call scheduled to play.
            self.wait(lambda: int(player.get_attribute("data-played") or 0) > 8000, 12)
            self.driver.find_element(By.ID, "voice-btn").click()
            self.assertEqual(player.get_attribute("data-state"), "stopped")
            self.assertEqual(self.driver.find_element(By.ID, "voice-btn").text, "Listen")
        finally:
            run.close()

    def test_screenshot_of_a_busy_site(self):
        if not ARGS.screenshot:
            self.skipTest("no --screenshot path")
        run = Run(self.scratch, ["--busy", "10", "--minutes", "1", "--seed", "7"])
        try:
            self.driver.set_window_size(1400, 1500)
            self.driver.get(run.url())
            run.play()
            self.wait(lambda: len(self.rows("calls")) >= 20, 40)
            time.sleep(3)   # the talkgroup plot is fetched a moment after the calls
            self.driver.save_screenshot(ARGS.screenshot)
        finally:
            run.close()


    def test_page_comes_back_after_503_with_backoff(self):
        scenario = os.path.join(self.scratch, "site.scenario")
        with open(scenario, "w") as f:
            f.write(SITE)
        run = Run(self.scratch, ["--scenario", scenario])
        port = run.port
        stand_in = None
        try:
            self.driver.get(run.url())
            self.wait(lambda: self.driver.find_element(By.ID, "link").text == "live")
            # The program goes; while it restarts a proxy answers 503.
            run.close()
            stand_in = StandIn503(port)
            link = self.driver.find_element(By.ID, "link")
            self.wait(lambda: link.text.startswith("reconnecting in"), 10)
            self.wait(lambda: len([a for a in stand_in.asked if a[1] == "/api/events"]) >= 3, 15)
            asked = [t for t, path in stand_in.asked if path == "/api/events"]
            gaps = [b - a for a, b in zip(asked, asked[1:])]
            print("retries after 503: %s s apart" % ", ".join("%.1f" % g for g in gaps), file=sys.stderr)
            self.assertGreater(gaps[1], 1.5 * gaps[0], "no backoff")
            stand_in.close()
            stand_in = None
            # The program is back on the same port: the page says so, and shows it.
            run = Run(self.scratch, ["--scenario", scenario], port=port)
            run.play()
            self.wait(lambda: link.text.startswith("live again since"), 20)
            self.wait(lambda: self.driver.find_element(By.ID, "sysid").text == "2B7", 10)
            self.wait(lambda: len(self.rows("calls")) >= 1, 15)
        finally:
            if stand_in:
                stand_in.close()
            run.close()

    def test_occupancy_rows_of_a_25_channel_site_do_not_overlap(self):
        run = Run(self.scratch, ["--busy", "24", "--minutes", "0.5", "--seed", "3"])
        try:
            self.driver.get(run.url())
            run.play()
            self.wait(lambda: len(self.js("return Object.keys(window.edacsPlots.occupancy)")) >= 20, 40)
            canvas = self.driver.find_element(By.ID, "plot-occupancy")
            rows = len(self.js("return Object.keys(window.edacsPlots.occupancy)"))
            row_height = int(canvas.get_attribute("data-row-height"))
            self.assertGreaterEqual(row_height, 14, "11 px labels in rows this high overlap")
            self.assertGreaterEqual(canvas.size["height"], rows * row_height)
            # Column labels a label's width apart at this width and at a phone's.
            for width in (1400, 500):
                self.driver.set_window_size(width, 1100)
                self.wait(lambda: self.js("return document.getElementById('plot-occupancy').clientWidth") < width)
                step = int(canvas.get_attribute("data-label-step"))
                room = self.js("""const g = document.createElement('canvas').getContext('2d'); g.font = '11px system-ui';
                                  return g.measureText('-59 min').width;""")
                column = (canvas.size["width"] - 60) / 60
                self.assertGreater(step * column, room, "at %d px" % width)
            if ARGS.screenshot_dir:
                self.driver.set_window_size(1400, 1500)
                time.sleep(0.5)
                self.driver.save_screenshot(os.path.join(ARGS.screenshot_dir, "occupancy-25.png"))
        finally:
            run.close()

    def test_many_site_page_marks_an_offline_site(self):
        broker = Broker(self.scratch)
        viewer = north = None
        http_port = free_port()
        try:
            viewer = subprocess.Popen([ARGS.follow, "--http", "127.0.0.1:%d" % http_port, "--mqtt-subscribe", broker.url()],
                                      stderr=subprocess.DEVNULL)
            scenario = os.path.join(self.scratch, "site.scenario")
            with open(scenario, "w") as f:
                f.write(SITE)
            edges = os.path.join(self.scratch, "edges.bin")
            subprocess.run([ARGS.synth, "--scenario", scenario, "--edges", edges], check=True)
            freqs = os.path.join(self.scratch, "Edacs.dat")
            with open(freqs, "w") as f:
                f.write(frequency_table(25))
            common = ["--headless", "--id", "1A3", "--scanner", "none", "--freqs", freqs, "--mqtt", broker.url()]
            time.sleep(1)   # the viewer subscribes
            # South ran and ended: offline. North keeps running on an input that stays open.
            subprocess.run([ARGS.follow, "--replay", edges, "--speed", "0", "--site", "south", *common,
                            "--log", os.path.join(self.scratch, "south.txt")], check=True, stderr=subprocess.DEVNULL)
            north = subprocess.Popen([ARGS.follow, "--replay", "-", "--speed", "0", "--site", "north", *common,
                                      "--log", os.path.join(self.scratch, "north.txt")],
                                     stdin=subprocess.PIPE, stderr=subprocess.DEVNULL)
            with open(edges, "rb") as f:
                north.stdin.write(f.read())
            north.stdin.flush()
            self.driver.get("http://127.0.0.1:%d/" % http_port)

            # The buttons are drawn again at each update: read and pressed in one go each.
            def buttons():
                return self.js("return Object.fromEntries([...document.querySelectorAll('#sites button')]"
                               ".map(b => [b.dataset.key, [...b.classList]]))")

            def press(key):
                self.js("document.querySelector('#sites button[data-key=\"%s\"]').click()" % key)
            self.wait(lambda: set(buttons()) == {"north", "south"}, 20)
            self.wait(lambda: "offline" in buttons()["south"], 10)
            self.assertNotIn("offline", buttons()["north"])
            after = self.js("return getComputedStyle(document.querySelector('#sites button.offline'), '::after').content")
            self.assertIn("offline", after)
            press("south")
            self.wait(lambda: self.driver.find_element(By.ID, "site").text == "south")
            self.assertTrue(self.driver.find_element(By.ID, "offline").is_displayed())
            if ARGS.screenshot_dir:
                self.driver.save_screenshot(os.path.join(ARGS.screenshot_dir, "sites-offline.png"))
            press("north")
            self.wait(lambda: self.driver.find_element(By.ID, "site").text == "north")
            self.assertFalse(self.driver.find_element(By.ID, "offline").is_displayed())
        finally:
            for p in (north, viewer):
                if p and p.poll() is None:
                    p.terminate()
                    p.wait(timeout=10)
            broker.close()


class PageInAnotherZoneTest(BrowserCase):
    """A browser in India (UTC+5:30, no summer time): call times in its zone, UTC on hover."""
    TZ = "Asia/Kolkata"

    def test_call_times_are_local_with_utc_on_hover(self):
        scenario = os.path.join(self.scratch, "site.scenario")
        with open(scenario, "w") as f:
            f.write(SITE)
        run = Run(self.scratch, ["--scenario", scenario])
        try:
            self.driver.get(run.url())
            run.play()
            self.wait(lambda: len(self.rows("calls")) == 5, 20)
            with urllib.request.urlopen(run.url() + "api/calls") as r:
                starts = {c["seq"]: c["start"] for c in json.load(r)}
            zone = datetime.timezone(datetime.timedelta(hours=5, minutes=30))
            for row in self.driver.find_elements(By.CSS_SELECTOR, "#calls tbody tr"):
                start = starts[int(row.get_attribute("data-seq"))]
                utc = datetime.datetime.fromisoformat(start.replace("Z", "+00:00"))
                cell = row.find_elements(By.TAG_NAME, "td")[0]
                self.assertEqual(cell.text, utc.astimezone(zone).strftime("%H:%M:%S"), start)
                self.assertEqual(cell.get_attribute("title"), utc.strftime("%Y-%m-%d %H:%M:%S UTC"))
            headers = {th.text: th.get_attribute("title") for th in self.driver.find_elements(By.CSS_SELECTOR, "#calls th")}
            self.assertIn("seconds", headers["Length s"])
            self.assertIn("scanner", headers["Followed"])
        finally:
            run.close()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--follow", required=True)
    parser.add_argument("--synth", required=True)
    parser.add_argument("--screenshot")
    parser.add_argument("--screenshot-dir", help="where the tests of the page's details leave their screenshots")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])
