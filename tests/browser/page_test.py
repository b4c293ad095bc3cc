"""The live page in a real browser (Debian's chromium, headless), loaded from
the real program running a generated site."""
import argparse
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
# The history keeps each call as it ends.
EXPECTED_ENDS = [("3", "1A3"), ("12", "2C1"), ("5", "1A3"), ("7", "3FF"), ("4", "0F0")]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def frequency_table(n):
    return "".join("%03d.%04d\n" % divmod(8510125 + k * 250, 10000) for k in range(n))


def browser(user_data_dir):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--window-size=1400,1100",
                 "--user-data-dir=" + user_data_dir):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")   # chromium refuses to start as root otherwise
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


class Run:
    """edacs-follow on a generated site, serving the page; the events file tailed with arrival times."""

    def __init__(self, scratch, synth_args, speed="1", band=None, extra=()):
        """band: the IQ options, to hear the site from IQ samples rather than edges."""
        self.scratch = scratch
        self.port = free_port()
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


class PageTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="edacs-browser-")
        self.driver = browser(os.path.join(self.scratch, "profile"))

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
        run = Run(self.scratch, ["--scenario", scenario], speed="0", extra=["--db", db])
        try:
            run.play()   # an earlier run's calls, as the history keeps them
            run.proc.wait(timeout=20)
        finally:
            run.close()
        run = Run(self.scratch, ["--scenario", scenario], extra=["--db", db])
        try:
            self.driver.get(run.url())
            self.wait(lambda: self.driver.find_element(By.ID, "history").is_displayed())
            self.wait(lambda: len(self.rows("hcalls")) == 5)
            self.assertEqual([(r[2], r[3]) for r in reversed(self.rows("hcalls"))], EXPECTED_ENDS)
            self.assertEqual(self.rows("hcalls")[-1][4], "419")   # the talkgroup in decimal beside its hex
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


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--follow", required=True)
    parser.add_argument("--synth", required=True)
    parser.add_argument("--screenshot")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])
