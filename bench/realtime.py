#!/usr/bin/python3
"""edacs-follow at real-time pace: what it costs to keep up, and how fast it tunes.

Six runs side by side for the same window (default 60 s, after 5 s of start-up),
headless and on the terminal (tmux, 80 x 25) each:
  replay --speed 1 of a busy site;
  raw 48 kHz audio written into a pipe at the real rate, in 10 ms blocks;
  the live serial slicer on /dev/ttyS0 waiting for edges that never come.
Prints each one's CPU (user + system, all threads, from /proc/PID/stat) as a
share of one core. The headless audio pipe follows an ID that moves to a new
channel every 0.8 s; the time from writing the last sample of the frame
that names it into the pipe to reading the tune frame from the scanner FIFO
is printed as percentiles, as measured and beyond the lag of the design: a
frame's messages come out at the next frame's sync, so the clock starts again
at the write of the block that completes that sync.

    /usr/bin/python3 bench/realtime.py [path/to/build] [seconds, default 60]
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

RATE = 48000
BLOCK = RATE // 100          # 10 ms of samples, as arecord's period
FRAME_S = 288 / 9600         # one control-channel frame
SYNC_SAMPLES = 48 * RATE // 9600
WARMUP_S = 5.0
FOLLOWED = 0x1A3

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build"))
window = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
binary = os.path.join(build, "bin", "edacs-follow")
synth = os.path.join(build, "bin", "edacs-synth")
work = tempfile.mkdtemp(prefix="edacs-realtime-")
tmux = ["tmux", "-L", "edacs-realtime-%d" % os.getpid(), "-f", "/dev/null"]
length_s = WARMUP_S + window + 5


def run(cmd, **kw):
    subprocess.run(cmd, check=True, **kw)


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])   # utime, stime


def scenario():
    """The followed ID on a new channel every 0.8 s, with other talkers around it."""
    lines = ["site 123", "duration %d" % (length_s + 1), "sysid-every 10"]
    t, k = 1.0, 0
    while t + 0.3 < length_s:
        lines.append("call id=1A3 lcn=%d start=%.2f end=%.2f cmd=EE stat=1" % (1 + k % 10, t, t + 0.2))
        lines.append("call id=%03X lcn=%d start=%.2f end=%.2f cmd=EE stat=2" % (0x200 + k % 50, 11 + k % 10, t, t + 2))
        t += 0.8
        k += 1
    return "\n".join(lines) + "\n"


def naming_frames(messages_path):
    """End, in samples, of every frame that names the followed ID."""
    import json
    out = []
    with open(messages_path) as f:
        for line in f:
            m = json.loads(line)
            if m["id"] == FOLLOWED and m["cmd"] == 0xEE:
                out.append(round((m["t"] + FRAME_S) * RATE))
    return sorted(set(out))


class Pacer(threading.Thread):
    """Writes raw audio into a pipe at the real rate; keeps when each block went in."""

    def __init__(self, audio, open_pipe):
        super().__init__(daemon=True)
        self.audio, self.open_pipe = audio, open_pipe
        self.written = []   # monotonic time after each block was written

    def run(self):
        fd = self.open_pipe()
        start = time.monotonic()
        step = BLOCK * 2
        try:
            for k in range(len(self.audio) // step):
                delay = start + k * BLOCK / RATE - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
                os.write(fd, self.audio[k * step:(k + 1) * step])
                self.written.append(time.monotonic())
        except OSError:
            pass   # the program ended first
        os.close(fd)


class ScannerReader(threading.Thread):
    """Reads the scanner FIFO; keeps (time, frequency in Hz) of each frequency-set frame."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)   # before the program opens it
        self.keep = os.open(path, os.O_WRONLY)   # so a read waits for bytes instead of seeing no writer
        os.set_blocking(self.fd, True)
        self.tunes = []

    def run(self):
        pending = b""
        while True:
            chunk = os.read(self.fd, 4096)
            if not chunk:
                return
            now = time.monotonic()
            pending += chunk
            while b"\xfd" in pending:
                frame, pending = pending.split(b"\xfd", 1)
                if len(frame) == 10 and frame[4] == 0x05:
                    digits = "".join("%02x" % b for b in reversed(frame[5:10]))
                    self.tunes.append((now, int(digits)))


def lcn_of_frequency(table):
    out = {}
    with open(table) as f:
        for lcn, line in enumerate(f, 1):
            if line.strip():
                out[round(float(line) * 1e6)] = lcn
    return out


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(p / 100 * len(values)))]


def main():
    table = os.path.join(build, "samples", "Edacs.dat")
    edges = os.path.join(work, "site.edge")
    run([synth, "--busy", "25", "--minutes", "%.1f" % (length_s / 60 + 0.1), "--seed", "1", "--edges", edges])
    with open(os.path.join(work, "follow.scenario"), "w") as f:
        f.write(scenario())
    raw = os.path.join(work, "follow.raw")
    messages = os.path.join(work, "follow.messages.jsonl")
    run([synth, "--scenario", os.path.join(work, "follow.scenario"), "--seed", "1", "--ppm", "40", "--audio", raw,
         "--audio-format", "raw", "--rate", str(RATE), "--snr", "20", "--messages", messages])
    with open(raw, "rb") as f:
        audio = f.read()
    frames = naming_frames(messages)

    def common(name):
        return [binary, "--id", "1A3", "--freqs", table, "--log", os.path.join(work, name + ".txt")]

    sources = {
        "replay --speed 1": ["--replay", edges, "--speed", "1"],
        "audio pipe, real rate": ["--audio", "-", "--rate", str(RATE)],
        "live serial, waiting": ["--serial", "/dev/ttyS0"],
    }
    runs = {}     # label -> pid
    pacers = []
    procs = []
    for source, args in sources.items():
        audio_in = args[1] == "-"
        # headless
        label = source + ", headless"
        scanner = "none"
        reader = None
        if audio_in:
            scanner = os.path.join(work, "scanner.fifo")
            os.mkfifo(scanner)
            reader = ScannerReader(scanner)
            reader.start()
        events = os.path.join(work, "headless%d.jsonl" % len(procs))
        p = subprocess.Popen(common("headless" + str(len(procs))) + args + ["--headless", "--scanner", scanner,
                             "--events", events], stdin=subprocess.PIPE if audio_in else subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        procs.append(p)
        runs[label] = p.pid
        if audio_in:
            latency_pacer = Pacer(audio, lambda p=p: os.dup(p.stdin.fileno()))
            pacers.append(latency_pacer)
            latency_reader, latency_events = reader, events
        # on the terminal
        label = source + ", terminal"
        pidfile = os.path.join(work, "pid%d" % len(runs))
        command = " ".join(common("terminal" + str(len(runs))) + args + ["--scanner", "none"])
        if audio_in:
            fifo = os.path.join(work, "audio.fifo")
            os.mkfifo(fifo)
            command += " <" + fifo
            pacers.append(Pacer(audio, lambda fifo=fifo: os.open(fifo, os.O_WRONLY)))
        session = "s%d" % len(runs)
        run(tmux + ["new-session", "-d", "-s", session, "-x", "80", "-y", "25",
                    "sh -c 'echo $$ >%s; exec %s'" % (pidfile, command)])
        run(tmux + ["set", "-t", session, "status", "off"])
        runs[label] = pidfile
    for pacer in pacers:
        pacer.start()
    for label, pid in list(runs.items()):
        if isinstance(pid, str):
            while not os.path.exists(pid) or not open(pid).read().strip():
                time.sleep(0.01)
            runs[label] = int(open(pid).read())

    time.sleep(WARMUP_S)
    before = {label: cpu_ticks(pid) for label, pid in runs.items()}
    t0 = time.monotonic()
    time.sleep(window)
    used = {label: cpu_ticks(pid) - before[label] for label, pid in runs.items()}
    elapsed = time.monotonic() - t0
    hz = os.sysconf("SC_CLK_TCK")
    print("CPU over %.0f s at real-time pace, share of one core:" % elapsed)
    for label, ticks in used.items():
        print("  %-36s %6.2f %%" % (label, 100.0 * ticks / hz / elapsed))

    # The i-th tune event is the i-th tune frame on the FIFO; its stream time
    # is the sample that let the decoder out with it (the end of the next
    # sync), the frame before that the one that named the ID.
    import json
    written = latency_pacer.written
    subprocess.run(tmux + ["kill-server"], stderr=subprocess.DEVNULL)
    for p in procs:
        p.send_signal(signal.SIGTERM)
        p.wait()
    os.close(latency_reader.keep)
    latency_reader.join(5)
    with open(latency_events) as f:
        causes = [round(e["t"] * RATE) for e in map(json.loads, f) if e["ev"] == "tune"]
    latencies = []
    lcns = lcn_of_frequency(table)
    tunes = [when for when, hz in latency_reader.tunes if hz in lcns]   # not the park frames
    for when, cause in zip(tunes, causes):
        frame_end = max((end for end in frames if end <= cause), default=None)
        if frame_end is None or (cause - 1) // BLOCK >= len(written):
            continue
        latencies.append((when - written[(frame_end - 1) // BLOCK], when - written[(cause - 1) // BLOCK]))
    if latencies:
        ms = [1000 * x for x, _ in latencies]
        beyond = [1000 * x for _, x in latencies]
        print("tune latency, audio pipe -> scanner FIFO, %d tunes (ms):" % len(ms))
        print("  as measured:          p50 %6.2f  p99 %6.2f  max %6.2f" % (percentile(ms, 50), percentile(ms, 99), max(ms)))
        print("  after the next sync:  p50 %6.2f  p99 %6.2f  max %6.2f" %
              (percentile(beyond, 50), percentile(beyond, 99), max(beyond)))
    else:
        print("tune latency: no tune was matched with a frame (%d tunes read)" % len(latency_reader.tunes))


try:
    main()
finally:
    subprocess.run(tmux + ["kill-server"], stderr=subprocess.DEVNULL)
    shutil.rmtree(work, ignore_errors=True)
