#!/usr/bin/env python3
"""Every command line of README.md, run as a user would type it.

The lines are taken from the README itself (code blocks and table cells), so
a line added there is run here without a change to this file. Each runs in a
folder of its own holding the inputs the README names, made by edacs-synth,
inside a private mount and network namespace: there `broker.lan` is a real
Mosquitto with TLS and a password, `icecast.lan` and Broadcastify's server a
real icecast2, /etc/edacs/mqtt.auth exists, the ports are
free, and rtl_sdr, rtl_fm, arecord and aplay are stand-ins that play or take
generated signals. A SoapySDR module of the tests' own answers as the RTL-SDR
dongle. Lines without --headless run in a tmux terminal: the ID is typed at
the prompt, a slicer line (none is attached here) must say that no data comes
in, and the run is ended with Ctrl-X. A failure names the README line.

    readme_commands_test.py --follow BIN --synth BIN --soapy DIR --readme README.md
"""
import argparse
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

HEADLESS_DEADLINE_S = 90
TERMINAL_DEADLINE_S = 60

# README lines that are no edacs-follow run, each with the test or script
# that runs it and a text that file must hold.
RUN_ELSEWHERE = [
    (r"^bash scripts/(demo|test)\.sh\b", "scripts/test-fresh-root.sh", "scripts/{0}.sh"),
    (r"^bash scripts/install-deps\.sh\b", "scripts/test.sh", "scripts/install-deps.sh"),
    (r"^bash scripts/build\.sh\b", "scripts/test.sh", "scripts/build.sh"),
    (r"^bash scripts/fuzz\.sh\b", "scripts/fuzz.sh", "libFuzzer"),
    (r"^bash scripts/test-arm64\.sh\b", "scripts/test-arm64.sh", "qemu-aarch64-static"),
    (r"^cmake (-S|--build|--install)\b", "tests/docs/install_test.sh", "cmake"),
    (r"^\(cd build && cpack -G DEB\)", "tests/packaging/deb_test.sh", "cpack -G DEB"),
    (r"^apt-get install \./build/edacs-follow", "tests/packaging/deb_test.sh", "apt-get install"),
    (r"^cp /usr/share/doc/edacs-follow/examples/", "tests/packaging/deb_test.sh", "examples"),
    (r"^systemctl enable --now edacs-follow@", "tests/packaging/deb_test.sh", "systemd-analyze verify edacs-follow@"),
    (r"^journalctl -u edacs-follow@", "tests/packaging/deb_test.sh", "StandardError=journal"),
]

SITE = """site 2B7
duration 12
call id=1A3 lcn=3 start=1 end=4
call id=0F0 lcn=4 start=1.5 end=7
call id=2C1 lcn=6 start=2.5 end=5
call id=1A3 lcn=5 start=7 end=10
call id=10A lcn=8 start=8 end=11
"""

TALKGROUPS = """Decimal,Hex,Alpha Tag,Mode,Description,Tag,Category,Priority
419,1a3,Fire Disp,D,Fire Dispatch,Fire Dispatch,County Fire,1
240,0f0,Road Ops,D,Roads,Public Works,County,2
"""


def table(lcns=10):
    return "".join("%.4f\n" % (851.0125 + 0.025 * k) for k in range(lcns))


# ---------------------------------------------------------------- extraction

def commands(readme):
    """(line number, command) for every command line of the README."""
    lines = open(readme, encoding="utf-8").read().split("\n")
    found = []
    fenced = False
    block = False
    k = 0
    while k < len(lines):
        line = lines[k]
        number = k + 1
        k += 1
        if line.startswith("```"):
            fenced = not fenced
            continue
        indented = line.startswith("    ") and line.strip()
        block = bool(indented) and (block or number == 1 or not lines[number - 2].strip())
        if line.startswith("|") and not fenced:
            # A table cell's `code`; \| stands for a pipe inside the table.
            for span in re.findall(r"`((?:[^`\\]|\\.)+)`", line):
                text = span.replace("\\|", "|")
                if runs_follow(text):
                    found.append((number, text))
            continue
        if fenced or not block:
            continue
        text = line.strip()
        while text.endswith("\\") and k < len(lines):
            text = text[:-1].rstrip() + " " + lines[k].strip()
            k += 1
        text = re.sub(r"\s+#\s.*$", "", text).strip()
        if text.startswith("#") or not re.match(r"^\(?[a-z][a-z0-9_.+-]*(\s|$)", text):
            continue   # sample output, a file's lines or a comment
        found.append((number, text))
    return found


def runs_follow(text):
    return re.search(r"(^|\|\s*)edacs-follow(\s|$)", text) is not None


# ------------------------------------------------------------- the namespace

def enter_namespace():
    """Runs this script again in private mount and network namespaces."""
    if os.environ.get("EDACS_DOCS_NAMESPACE"):
        return
    if os.geteuid() != 0:
        sys.exit("The README commands test runs as root: it makes a private /etc and network for broker.lan.")
    env = dict(os.environ, EDACS_DOCS_NAMESPACE="1")
    os.execvpe("unshare", ["unshare", "--mount", "--net", "--propagation", "private", sys.executable] + sys.argv, env)


def sh(command, **kw):
    return subprocess.run(command, shell=True, check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)


class World:
    """The machine a README reader has: a broker, a sound server, the tools."""

    def __init__(self, args, root):
        self.args = args
        self.root = root
        os.chmod(root, 0o755)   # the broker reads its files as its own user
        self.inputs = os.path.join(root, "inputs")
        self.bin = os.path.join(root, "bin")
        os.makedirs(self.inputs)
        os.makedirs(self.bin)
        self.background = []
        sh("ip link set lo up")
        self.private_etc()
        self.make_inputs()
        self.stand_ins()
        self.start_broker()
        self.start_icecast()
        self.start_sound_server()

    def private_etc(self):
        upper, work = os.path.join(self.root, "etc-upper"), os.path.join(self.root, "etc-work")
        os.makedirs(upper)
        os.makedirs(work)
        sh(f"mount -t overlay overlay -o lowerdir=/etc,upperdir={upper},workdir={work} /etc")
        with open("/etc/hosts", "a") as f:
            f.write("\n127.0.0.1 broker.lan\n127.0.0.1 rdio.lan\n127.0.0.1 icecast.lan\n127.0.0.1 audio9.broadcastify.com\n")
        tls = os.path.join(self.root, "tls")
        os.makedirs(tls)
        sh("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=docs-test-ca -keyout ca.key -out ca.pem 2>/dev/null"
           " && openssl req -newkey rsa:2048 -nodes -subj /CN=broker.lan -keyout server.key -out server.csr 2>/dev/null"
           " && printf 'subjectAltName=DNS:broker.lan\\n' > san.ext"
           " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 -extfile san.ext"
           " -out server.pem 2>/dev/null && chmod 644 server.key", cwd=tls)
        ca_hash = sh("openssl x509 -hash -noout -in ca.pem", cwd=tls).stdout.strip()
        shutil.copy(os.path.join(tls, "ca.pem"), "/etc/ssl/certs/docs-test-ca.pem")
        os.symlink("docs-test-ca.pem", f"/etc/ssl/certs/{ca_hash}.0")
        os.makedirs("/etc/edacs", exist_ok=True)
        with open("/etc/edacs/mqtt.auth", "w") as f:
            f.write("north:two words\n")
        # The call server's key; rdio.lan is this namespace's loopback, where no server listens.
        os.makedirs("/etc/edacs-follow", exist_ok=True)
        with open("/etc/edacs-follow/rdio.key", "w") as f:
            f.write("docs-test-key\n")
        for feed in ("icecast.pw", "broadcastify.pw"):
            with open(f"/etc/edacs-follow/{feed}", "w") as f:
                f.write("docs-test-source\n")
        sh(f"mosquitto_passwd -c -b {tls}/passwd north 'two words' && chmod 644 {tls}/passwd")
        self.tls = tls

    def synth(self, outputs, cwd=None):
        sh(f"{self.args.synth} --scenario {self.inputs}/site.scenario --freqs {self.inputs}/Edacs.dat {outputs}",
           cwd=cwd or self.inputs)

    def make_inputs(self):
        for name, text in (("site.scenario", SITE), ("Edacs.dat", table()), ("site.csv", TALKGROUPS)):
            with open(os.path.join(self.inputs, name), "w") as f:
                f.write(text)
        self.synth("--edges capture.edge --audio recording.wav --snr 20")
        self.synth("--audio site.flac --snr 20")
        iq = "--cnr 15 --control 851.0125"
        self.synth(f"--iq site.sigmf-data --iq-rate 240000 --center 851.1 {iq}")
        # The band a live SDR is given for this table: its channels with room for the error.
        self.synth(f"--iq sdr.cu8 --iq-rate 1024000 --center 851.125 {iq}")

    def stand_ins(self):
        os.symlink(self.args.follow, os.path.join(self.bin, "edacs-follow"))
        os.symlink(self.args.synth, os.path.join(self.bin, "edacs-synth"))
        synth = f"{self.args.synth} --scenario {self.inputs}/site.scenario --freqs {self.inputs}/Edacs.dat"
        scripts = {
            # rtl_sdr -f 851.3M -s 2.4M -: cu8 of the site around -f at -s.
            "rtl_sdr": f"""f=; s=
while [ $# -gt 0 ]; do case "$1" in -f) f=${{2%M}}; shift;; -s) s=$2; shift;; esac; shift; done
s=$(awk -v s="$s" 'BEGIN {{ m = s ~ /M$/ ? 1e6 : s ~ /k$/ ? 1e3 : 1; sub(/[Mk]$/, "", s); printf "%d", s * m }}')
out=$(mktemp --suffix .cu8)
{synth} --iq "$out" --iq-rate "$s" --center "$f" --control 851.0125 --cnr 15 >&2
cat "$out"; rm -f "$out"
""",
            # rtl_fm -M fm -f 851.0125M -s 48k -: raw S16_LE discriminator audio at -s.
            "rtl_fm": f"""s=
while [ $# -gt 0 ]; do case "$1" in -s) s=$2; shift;; esac; shift; done
case "$s" in *k) s=$(( ${{s%k}} * 1000 ));; esac
exec {synth} --audio - --rate "$s" --snr 20
""",
            # arecord -f S16_LE -r 48000 -c 1: a WAV on standard output, as arecord writes without -t raw.
            "arecord": f"""r=
while [ $# -gt 0 ]; do case "$1" in -r) r=$2; shift;; esac; shift; done
out=$(mktemp --suffix .wav)
{synth} --audio "$out" --rate "$r" --snr 20 >&2
cat "$out"; rm -f "$out"
""",
            # aplay: what it is given, kept for the check.
            "aplay": "exec cat > aplay.out\n",
        }
        for name, body in scripts.items():
            path = os.path.join(self.bin, name)
            with open(path, "w") as f:
                f.write("#!/bin/sh\nset -e\n" + body)
            os.chmod(path, 0o755)

    def start_broker(self):
        conf = os.path.join(self.tls, "mosquitto.conf")
        with open(conf, "w") as f:
            f.write(f"listener 8883 127.0.0.1\ncafile {self.tls}/ca.pem\ncertfile {self.tls}/server.pem\n"
                    f"keyfile {self.tls}/server.key\nallow_anonymous false\npassword_file {self.tls}/passwd\n"
                    "persistence false\nlog_dest stderr\nlog_type all\n")
        log = open(os.path.join(self.tls, "mosquitto.log"), "w")
        self.background.append(subprocess.Popen(["mosquitto", "-c", conf], stdout=log, stderr=log))
        said = lambda: open(os.path.join(self.tls, "mosquitto.log")).read()
        if not self.wait(lambda: " running" in said(), 10, None):
            raise RuntimeError("mosquitto did not start: " + said())

    def start_icecast(self):
        """icecast2 on icecast.lan:8000 and as Broadcastify's server on port 80, where it is installed."""
        self.icecast = os.path.join(self.root, "icecast")
        os.makedirs(self.icecast)
        os.chmod(self.icecast, 0o777)   # it changes to nobody, who writes its logs
        if not shutil.which("icecast2"):
            return
        conf = os.path.join(self.icecast, "icecast.xml")
        with open(conf, "w") as f:
            f.write(f"""<icecast><limits><sources>16</sources></limits>
<authentication><source-password>docs-test-source</source-password><admin-password>docs-test-admin</admin-password></authentication>
<listen-socket><port>8000</port><bind-address>127.0.0.1</bind-address></listen-socket>
<listen-socket><port>80</port><bind-address>127.0.0.1</bind-address></listen-socket>
<paths><basedir>/usr/share/icecast2</basedir><logdir>{self.icecast}</logdir><webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>
<logging><errorlog>error.log</errorlog><loglevel>3</loglevel></logging>
<security><chroot>0</chroot><changeowner><user>nobody</user><group>nogroup</group></changeowner></security></icecast>
""")
        self.background.append(subprocess.Popen(["icecast2", "-c", conf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        self.wait(lambda: os.path.exists(os.path.join(self.icecast, "error.log")), 10, "icecast2 did not start")

    def icecast_log(self):
        path = os.path.join(self.icecast, "error.log")
        return open(path).read() if os.path.exists(path) else ""

    def start_sound_server(self):
        pulse = os.path.join(self.root, "pulse")
        os.makedirs(os.path.join(pulse, "run"))
        with open(os.path.join(pulse, "default.pa"), "w") as f:
            f.write(f"load-module module-native-protocol-unix auth-anonymous=1 socket={pulse}/native\n"
                    "load-module module-null-sink sink_name=docs rate=16000 channels=1\nset-default-sink docs\n")
        env = dict(os.environ, HOME=pulse, XDG_RUNTIME_DIR=pulse + "/run", PULSE_RUNTIME_PATH=pulse + "/run",
                   PULSE_STATE_PATH=pulse + "/state")
        self.background.append(subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1", "--disable-shm=yes",
             "-F", pulse + "/default.pa", "--log-target=file:" + pulse + "/daemon.log"], env=env))
        self.pulse_server = "unix:" + pulse + "/native"
        self.wait(lambda: subprocess.run(["pactl", "info"], env=dict(os.environ, PULSE_SERVER=self.pulse_server),
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0,
                  10, "pulseaudio did not start")

    def env(self):
        return dict(os.environ, PATH=self.bin + ":" + os.environ["PATH"], PULSE_SERVER=self.pulse_server,
                    SOAPY_SDR_PLUGIN_PATH=self.args.soapy, SOAPY_SDR_ROOT="/nonexistent",
                    EDACS_SOAPY_FILE=os.path.join(self.inputs, "sdr.cu8"), TERM="screen")

    def folder(self, number):
        """A folder for one line, with every input linked in."""
        d = os.path.join(self.root, f"line{number}")
        while os.path.exists(d):
            d += "b"
        self.last_folder = d
        os.makedirs(d)
        for name in os.listdir(self.inputs):
            os.symlink(os.path.join(self.inputs, name), os.path.join(d, name))
        return d

    @staticmethod
    def wait(done, seconds, what):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if done():
                return True
            time.sleep(0.05)
        if what:
            raise RuntimeError(what)
        return False

    def stop(self):
        for p in self.background:
            p.terminate()
            p.wait(5)


# ------------------------------------------------------------------ running

class Tmux:
    def __init__(self, command, cwd, env):
        self.socket = "edacs-docs-" + os.path.basename(cwd)
        self.status = os.path.join(cwd, "status.txt")
        self.env = env
        # Standard error kept apart: a sentence said as the terminal is given back may be drawn over.
        wrapped = f"cd {shlex.quote(cwd)} && exec 2>stderr.txt && {command}; echo $? > status.new && mv status.new status.txt"
        conf = os.path.join(cwd, "tmux.conf")
        with open(conf, "w") as f:
            f.write("set -g status off\nset -g default-terminal screen\nset -g remain-on-exit on\n")
        self.tmux("-f", conf, "new-session", "-d", "-s", "main", "-x", "80", "-y", "25", "sh", "-c", wrapped)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket] + list(args), env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True).stdout

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "main")

    def exit_status(self):
        try:
            return int(open(self.status).read())
        except (OSError, ValueError):
            return None

    def close(self):
        self.tmux("kill-server")


def options_of(command):
    words = shlex.split(command)
    at = max(k for k, w in enumerate(words) if w == "edacs-follow")
    return words[at + 1:words.index("|", at) if "|" in words[at:] else len(words)]


def value(opts, name):
    return opts[opts.index(name) + 1] if name in opts and opts.index(name) + 1 < len(opts) else None


def outputs_hold(opts, cwd):
    """What the line's outputs must hold after the run; an empty list when they do."""
    wrong = []
    calls = value(opts, "--calls")
    if calls and len(open(os.path.join(cwd, calls)).read().splitlines()) < 2:
        wrong.append(f"the call log {calls} holds no call")
    record = value(opts, "--record-calls")
    wavs = [os.path.join(d, n) for d, _, names in os.walk(os.path.join(cwd, record)) for n in names
            if n.endswith(".wav")] if record else []
    if record and not wavs:
        wrong.append(f"--record-calls {record} recorded no call")
    if "--record-json" in opts and [w for w in wavs if not os.path.exists(w[:-4] + ".json")]:
        wrong.append("--record-json left a recording without its JSON file")
    if os.path.exists(os.path.join(cwd, "aplay.out")) and os.path.getsize(os.path.join(cwd, "aplay.out")) == 0:
        wrong.append("aplay was given no audio")
    return wrong


def state_of_page(address):
    host, port = address.rsplit(":", 1) if ":" in address else ("127.0.0.1", address)
    host = "127.0.0.1" if host in ("0.0.0.0", "") else host
    try:
        with urllib.request.urlopen(f"http://{host}:{port}/api/state", timeout=2) as r:
            return json.loads(r.read())
    except (OSError, ValueError):
        return None


def run_headless(world, command, cwd, opts):
    """A run that ends by itself, or (no file source) is ended by SIGTERM once it shows it works."""
    env = world.env()
    with open(os.path.join(cwd, "stdout.txt"), "w") as out, open(os.path.join(cwd, "stderr.txt"), "w") as err:
        # A run ended by a signal is the program's own, not its shell's.
        p = subprocess.Popen(command if "|" in command else "exec " + command, shell=True, cwd=cwd, env=env, stdout=out, stderr=err, start_new_session=True)
        ends_itself = not ("--mqtt-subscribe" in opts or "--sdr" in opts)
        if not ends_itself:
            page = value(opts, "--http")
            ready = (lambda: state_of_page(page) is not None) if page else (lambda: p.poll() is not None)
            world.wait(lambda: ready() or p.poll() is not None, 15, None)
            if p.poll() is None:
                os.killpg(p.pid, signal.SIGTERM)
        try:
            status = p.wait(HEADLESS_DEADLINE_S)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            return [f"still running after {HEADLESS_DEADLINE_S} s"]
    if status != 0:
        return [f"ended with status {status}"]
    return outputs_hold(opts, cwd)


SOURCES = ("--replay", "--audio", "--iq", "--sdr", "--mqtt-subscribe")


def run_on_terminal(world, command, cwd, opts):
    term = Tmux(command, cwd, world.env())
    try:
        on_screen = lambda text: text in term.screen()
        if not any(o in opts for o in SOURCES):
            world.wait(lambda: on_screen("press any key") or term.exit_status() is not None, TERMINAL_DEADLINE_S, None)
            # A slicer: none is attached here, so no data comes in, or its port is not there.
            term.tmux("send-keys", "-t", "main", "q")
            world.wait(lambda: term.exit_status() is not None, 10, None)
            said = term.screen() + open(os.path.join(cwd, "stderr.txt")).read()
            if (term.exit_status() == 1 and "HEY - no data seems to be coming in" in said) or \
                    (term.exit_status() == 2 and "Cannot open /dev/tty" in said):
                return []
            return [f"a slicer line without a slicer ended with status {term.exit_status()}:\n{term.screen()}"]
        world.wait(lambda: on_screen("Enter an id") or on_screen("Exit:") or term.exit_status() is not None,
                   TERMINAL_DEADLINE_S, None)
        if on_screen("Enter an id"):
            # Keys typed before the prompt reads the keyboard may be flushed: typed again until they
            # show (the entry keeps the first three digits).
            for _ in range(4):
                term.tmux("send-keys", "-t", "main", "-l", "1A3")
                if world.wait(lambda: on_screen("Enter an id : 1A3"), 3, None):
                    break
            term.tmux("send-keys", "-t", "main", "Enter")
        if not world.wait(lambda: "SYS ID: 2B7" in term.screen(), TERMINAL_DEADLINE_S, None):
            return [f"the site's system ID was never shown (status {term.exit_status()}):\n{term.screen()}"]
        # Outputs that wait for a call to end: given the time the signal takes.
        world.wait(lambda: "Hits:         0" not in term.screen() and not outputs_hold(opts, cwd), 20, None)
        term.tmux("send-keys", "-t", "main", "C-x")
        if not world.wait(lambda: term.exit_status() is not None, 30, None):
            return [f"Ctrl-X did not end it:\n{term.screen()}"]
        if term.exit_status() != 0:
            return [f"ended with status {term.exit_status()}:\n{term.screen()}"]
        return outputs_hold(opts, cwd)
    finally:
        term.close()


def run_line(world, number, command):
    cwd = world.folder(number)
    broker_log = os.path.join(world.tls, "mosquitto.log")
    connections = lambda: open(broker_log).read().count("New client connected")
    before = connections()
    wrong = run_follow_line(world, command, cwd)
    if ("--mqtt" in command.split() or "--mqtt-subscribe" in command.split()) and connections() == before:
        wrong.append("the broker saw no client connect")
    if "--homeassistant" in command.split() and "'homeassistant/event/" not in open(broker_log).read():
        wrong.append("Home Assistant's discovery was never published")
    if "--icecast" in command.split() and shutil.which("icecast2"):
        mount = "/" + command.split("--icecast ")[1].split()[0].split("/", 3)[3]
        if f'Source logging in at mountpoint "{mount}"' not in world.icecast_log():
            wrong.append(f"icecast2 saw no source on {mount}")
    return wrong


def run_follow_line(world, command, cwd):
    if command.startswith("jq "):
        # On the events of a run of the bundled inputs.
        subprocess.run(f"edacs-follow --replay capture.edge --headless --id 1A3 --scanner none --events events.jsonl",
                       shell=True, cwd=cwd, env=world.env(), check=True)
        r = subprocess.run(command, shell=True, cwd=cwd, env=world.env(), stdout=subprocess.PIPE, text=True)
        return [] if r.returncode == 0 and r.stdout.strip() else [f"gave status {r.returncode} and {len(r.stdout)} bytes"]
    opts = options_of(command)
    if value(opts, "--sdr") == "list":
        # The tests' module answers as an RTL-SDR: it is listed with its serial.
        r = subprocess.run(command, shell=True, cwd=cwd, env=world.env(), stdout=subprocess.PIPE, text=True)
        return [] if r.returncode == 0 and "rtlsdr  00000001" in r.stdout else [f"gave status {r.returncode} and {r.stdout!r}"]
    for folder in ("--record-calls",):
        if value(opts, folder):
            os.makedirs(os.path.join(cwd, value(opts, folder)), exist_ok=True)
    if "--headless" in opts or "--mqtt-subscribe" in opts:
        return run_headless(world, command, cwd, opts)
    return run_on_terminal(world, command, cwd, opts)


def run_elsewhere(source, command):
    for pattern, where, holds in RUN_ELSEWHERE:
        m = re.match(pattern, command)
        if m:
            path = os.path.join(source, where)
            if os.path.exists(path) and holds.format(*m.groups()) in open(path).read():
                return []
            return [f"{where} should run it, but does not hold \"{holds.format(*m.groups())}\""]
    return ["no test runs it: make it an edacs-follow line this test can run, or name its test in RUN_ELSEWHERE"]


def main():
    parser = argparse.ArgumentParser()
    for name in ("--follow", "--synth", "--soapy", "--readme"):
        parser.add_argument(name, required=True)
    parser.add_argument("--only", help="run the README lines holding this text")
    args = parser.parse_args()
    enter_namespace()
    source = os.path.dirname(os.path.abspath(args.readme))
    lines = [(n, c) for n, c in commands(args.readme) if not args.only or args.only in c]
    if not args.only and len([c for _, c in lines if runs_follow(c)]) < 10:
        sys.exit(f"Only {len(lines)} command lines found in {args.readme}: the extraction is broken.")
    failures = []
    with tempfile.TemporaryDirectory(prefix="edacs-docs-") as root:
        world = World(args, root)
        try:
            for number, command in lines:
                started = time.monotonic()
                try:
                    wrong = run_line(world, number, command) if runs_follow(command) or command.startswith("jq ") \
                        else run_elsewhere(source, command)
                except Exception as e:   # a broken line must not hide the others
                    wrong = [f"{type(e).__name__}: {e}"]
                took = time.monotonic() - started
                print(f"{'FAIL' if wrong else 'ok  '} README.md:{number} ({took:.1f} s): {command}", flush=True)
                for why in wrong:
                    err = os.path.join(getattr(world, "last_folder", root), "stderr.txt")
                    tail = open(err).read()[-2000:] if os.path.exists(err) else ""
                    failures.append(f"README.md:{number}: `{command}`: {why}" + (f"\n  stderr: {tail}" if tail else ""))
        finally:
            world.stop()
    for f in failures:
        print(f, file=sys.stderr)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
