"""Loopback peers for checks that play sound: a PulseAudio server with the null sinks radio_48k
(the default) and radio_44k, an icecast2 server, and one ffmpeg sine source per MP3 mount.
Everything listens on 127.0.0.1 or a socket of its own, runs under one temporary folder, and is
ended by its own process id. Passwords are random for each run."""

import array
import base64
import ctypes
import grp
import math
import os
import pwd
import secrets
import signal
import socket
import subprocess
import time
import urllib.parse
import urllib.request

ICECAST_XML = """<icecast>
  <location>test</location><admin>test@localhost</admin>
  <limits><clients>32</clients><sources>8</sources><queue-size>524288</queue-size>
    <client-timeout>30</client-timeout><header-timeout>15</header-timeout>
    <source-timeout>10</source-timeout><burst-on-connect>1</burst-on-connect>
    <burst-size>65535</burst-size></limits>
  <authentication><source-password>{source}</source-password><relay-password>{relay}</relay-password>
    <admin-user>admin</admin-user><admin-password>{admin}</admin-password></authentication>
  <hostname>127.0.0.1</hostname>
  <listen-socket><port>{port}</port><bind-address>127.0.0.1</bind-address></listen-socket>
  <fileserve>0</fileserve>
  <paths><basedir>{dir}</basedir><logdir>{dir}/log</logdir><pidfile>{dir}/icecast.pid</pidfile></paths>
  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>2</loglevel></logging>
  <security><chroot>0</chroot><changeowner><user>nobody</user><group>nogroup</group></changeowner></security>
</icecast>
"""


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_until(predicate, what, timeout=20.0):
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.02)


def _die_with_parent():
    # A check killed by its runner's timeout takes its peers along.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def spawn(argv, **kwargs):
    return subprocess.Popen(argv, stdin=subprocess.DEVNULL, preexec_fn=_die_with_parent, **kwargs)


def spawn_with_input(argv, **kwargs):
    """A process whose standard input and output are pipes of ours (text)."""
    return subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                            preexec_fn=_die_with_parent, **kwargs)


def end_process(proc, grace=5.0):
    """SIGTERM, then SIGKILL after the grace period; by the process's own id only."""
    if proc is None or proc.poll() is not None:
        return
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(5)


class Peers:
    """Starts the peers under `root` (which must exist); stop() ends them in reverse order."""

    def __init__(self, root, mounts):
        """mounts: {"/low.mp3": 500, ...}, each an MP3 sine of that frequency."""
        self.root = root
        self.procs = []
        self.mounts = dict(mounts)
        os.chmod(root, 0o755)  # icecast runs as nobody and must get through
        try:
            self._start_pulse()
            self._start_icecast()
            for mount, hz in self.mounts.items():
                self._start_source(mount, hz)
            self._wait_for_mounts()
        except BaseException:
            self.stop()
            raise

    # PulseAudio ---------------------------------------------------------------------------

    def _start_pulse(self):
        pulse = os.path.join(self.root, "pulse")
        for sub in ("run", "state", "home"):
            os.makedirs(os.path.join(pulse, sub), exist_ok=True)
        self.pulse_socket = os.path.join(pulse, "native")
        self.pulse_env = {
            "HOME": os.path.join(pulse, "home"),
            "PULSE_RUNTIME_PATH": os.path.join(pulse, "run"),
            "PULSE_STATE_PATH": os.path.join(pulse, "state"),
            "PULSE_SERVER": "unix:" + self.pulse_socket,
        }
        env = dict(os.environ, **self.pulse_env)
        proc = spawn(
            ["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit=yes", "-n",
             "--use-pid-file=no", "--realtime=no", "--high-priority=no", "--log-target=stderr",
             "--log-level=error",
             "--load=module-native-protocol-unix socket=%s auth-anonymous=1" % self.pulse_socket,
             "--load=module-null-sink sink_name=radio_48k rate=48000 "
             "sink_properties=device.description=radio_48k",
             "--load=module-null-sink sink_name=radio_44k rate=44100 "
             "sink_properties=device.description=radio_44k"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(proc)

        def ready():
            out = subprocess.run(["pactl", "list", "short", "sinks"], env=env, capture_output=True, text=True)
            return out.returncode == 0 and "radio_44k" in out.stdout
        wait_until(ready, "PulseAudio's null sinks")

    # icecast2 and its sources -------------------------------------------------------------

    def _start_icecast(self):
        ice = os.path.join(self.root, "icecast")
        os.makedirs(os.path.join(ice, "log"))
        os.chmod(ice, 0o755)
        os.chown(os.path.join(ice, "log"), *self._nobody())
        self.source_pass = secrets.token_hex(12)
        self.admin_pass = secrets.token_hex(12)
        for _ in range(5):
            self.port = free_port()
            config = os.path.join(ice, "icecast.xml")
            with open(config, "w") as f:
                f.write(ICECAST_XML.format(source=self.source_pass, relay=secrets.token_hex(12),
                                           admin=self.admin_pass, port=self.port, dir=ice))
            proc = spawn(["icecast2", "-c", config], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                wait_until(lambda: proc.poll() is not None or self._admin("stats") is not None, "icecast2")
            except AssertionError:
                end_process(proc)
                raise
            if proc.poll() is None:
                self.procs.append(proc)
                # icecast drops the parent-death signal with its user: a watcher ends it by its
                # id should this process die without stop().
                self.procs.append(subprocess.Popen(
                    ["/bin/sh", "-c", 'while kill -0 "$0" 2>/dev/null; do sleep 1; done; kill "$1"',
                     str(os.getpid()), str(proc.pid)], stdin=subprocess.DEVNULL))
                return
            # Another process took the port meanwhile: pick a new one.
        raise AssertionError("icecast2 did not start")

    @staticmethod
    def _nobody():
        return pwd.getpwnam("nobody").pw_uid, grp.getgrnam("nogroup").gr_gid

    def _admin(self, what):
        request = urllib.request.Request("http://127.0.0.1:%d/admin/%s" % (self.port, what))
        request.add_header("Authorization",
                           "Basic " + base64.b64encode(("admin:" + self.admin_pass).encode()).decode())
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        try:
            with opener.open(request, timeout=2) as answer:
                return answer.read().decode("utf-8", "replace")
        except OSError:
            return None

    def _start_source(self, mount, hz):
        log = open(os.path.join(self.root, "icecast", "source%s.log" % mount.replace("/", "_")), "w")
        proc = spawn(
            ["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "warning", "-re", "-f", "lavfi",
             "-i", "sine=frequency=%d:sample_rate=48000" % hz, "-ac", "2", "-ar", "44100",
             "-c:a", "libmp3lame", "-b:a", "128k", "-f", "mp3", "-content_type", "audio/mpeg",
             "icecast://source:%s@127.0.0.1:%d%s" % (self.source_pass, self.port, mount)],
            stdout=log, stderr=log)
        log.close()
        self.procs.append(proc)

    def _wait_for_mounts(self):
        def listed():
            answer = self._admin("listmounts") or ""
            return all('mount="%s"' % m in answer for m in self.mounts)
        # ffmpeg's start and its first frames take a while on a loaded machine.
        wait_until(listed, "the mounts %s" % sorted(self.mounts), timeout=60.0)

    def url(self, mount):
        return "http://127.0.0.1:%d%s" % (self.port, mount)

    def set_title(self, mount, title):
        quote = urllib.parse.quote
        return self._admin("metadata?mount=%s&mode=updinfo&song=%s" % (quote(mount), quote(title)))

    def stop(self):
        for proc in reversed(self.procs):
            end_process(proc)
        self.procs = []

    # Listening ----------------------------------------------------------------------------

    def tone(self, sink="radio_48k", seconds=1.0):
        """The strongest of the mounts' frequencies on the sink over `seconds`, with its level
        (0 to 1); (None, level) when none stands out of silence."""
        rate = 48000
        env = dict(os.environ, **self.pulse_env)
        rec = spawn(["parec", "-d", sink + ".monitor", "--raw", "--latency-msec=20",
                                "--format=s16le", "--rate=%d" % rate, "--channels=1"],
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            # parec streams without end: a short read means it failed.
            data = rec.stdout.read(int(rate * seconds) * 2)
        finally:
            end_process(rec)
        samples = array.array("h")
        samples.frombytes(data[:len(data) // 2 * 2])
        if not samples:
            return None, 0.0
        best, level = None, 0.0
        for hz in set(self.mounts.values()):
            a = goertzel(samples, hz, rate)
            if a > level:
                best, level = hz, a
        return (best if level > 0.01 else None), level


def goertzel(samples, hz, rate):
    """The amplitude (0 to 1) of one frequency in s16 samples."""
    k = 2.0 * math.cos(2.0 * math.pi * hz / rate)
    s1 = s2 = 0.0
    for v in samples:
        s0 = v / 32768.0 + k * s1 - s2
        s2, s1 = s1, s0
    power = s1 * s1 + s2 * s2 - k * s1 * s2
    return 2.0 * math.sqrt(max(power, 0.0)) / len(samples)


class PulseOnly(Peers):
    """PulseAudio alone, for checks that need an audio output but no stream."""

    def __init__(self, root):
        os.makedirs(root, exist_ok=True)
        self.root = root
        self.procs = []
        self.mounts = {}
        try:
            self._start_pulse()
        except BaseException:
            self.stop()
            raise
