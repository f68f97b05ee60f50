# Runs Pelmora's benchmarks beside their floors and peers, prints the tables, writes RESULTS.md.
"""Run inside tests/with-desktop (scripts/bench does): it needs the session's keyring, an X
display and Dovecot. Every comparison is measured side by side in one run, repetitions
interleaved in a rotating order, and medians compared, because the machines are shared."""

import argparse
import datetime
import json
import os
import platform
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_dovecot import Dovecot  # noqa: E402
from bench_measure import (idle_figures, interleave, mappings_by_file, median,  # noqa: E402
                           run_timed, sample_process, table)

PASSWORD = "bench-secret"
MARKER_HEADER = b"Content-Type: application/x-postpet; name=\"pet.pmf\"\n"
TEXT_LINE = b"The quick brown fox jumps over the lazy dog while the mail waits on the server.\n"

SCAN_TARGET = 1.2
NEW_SCAN_TIME_TARGET = 1.25
NEW_SCAN_BYTES_TARGET = 100
LATENCY_TARGET = 1.25
IMAP_TARGET = 1.25
RSS_TARGET = 1.25
# Three mailboxes in one notifier against one, idle.
MAILBOXES_TARGET = 1.1
SWEEP_LIMIT_MS = 53 * 50 + 100
PUSH_LATENCY_TARGET_MS = 1000
RESUME_TARGET_MS = 5000
KEPT_HEADING = "## Partial runs"
BENCHMARKS = ("scan", "latency", "imap", "idle", "sweep", "push", "resume", "newscan",
              "mailboxes")
DEFAULT_BENCHMARKS = BENCHMARKS
# What brings each mapping into the idle notifier, by the mapped file's name; the first match
# counts. The keyring stack's GLib is the part above the floor's own (Qt's event loop uses it).
CAUSES = [
    ("GLib above the floor; a keyring stack (libsecret, GIO, GObject...), if any",
     r"libqt6keychain|libsecret|libgio-|libgobject|libgmodule|libglib|libgcrypt|libgpg-error"
     r"|libmount|libblkid|libselinux|libffi|libpcre2-8"),
    ("network: Qt Network, Kerberos/GSSAPI, libproxy, OpenSSL, if any",
     r"libQt6Network|libgssapi|libkrb5|libk5crypto|libcom_err|libkeyutils|libresolv|libproxy"
     r"|libssl|libcrypto\."),
    ("text: fontconfig and its caches, FreeType, HarfBuzz, fonts",
     r"libfontconfig|libfreetype|libharfbuzz|libgraphite2|libexpat|libpng|libbrotli|libbz2"
     r"|fontconfig/|/fonts/"),
    ("sound: libcanberra, Vorbis, Ogg, ltdl, tdb",
     r"libcanberra|libvorbis|libogg|libltdl|libtdb|libpulse"),
    ("image-format plugins, libjpeg", r"imageformats/|libjpeg"),
    ("zstd (compressed resources)", r"libzstd"),
    ("heap, stacks and anonymous memory", r"^\[(heap|anon|stack)"),
    ("the program itself", r"/pelmora|/floor_widget"),
    ("Qt Core, Gui, Widgets, xcb platform", r"libQt6"),
    ("C and C++ run-time", r"libc\.so|libstdc\+\+|libm\.so|libgcc_s|ld-linux|libpthread"),
]


def make_message(number, size, pet):
    head = (f"From: Bench <bench@example.org>\nTo: user@example.org\n"
            f"Subject: benchmark message {number}\n"
            f"Message-ID: <{number}.bench@example.org>\n"
            f"Date: Tue, 14 Nov 2023 22:13:20 +0000\nMIME-Version: 1.0\n").encode()
    head += MARKER_HEADER if pet else b"Content-Type: text/plain; charset=us-ascii\n"
    head += b"\n"
    body = TEXT_LINE * ((size - len(head)) // len(TEXT_LINE) + 1)
    return head + body[:size - len(head) - 1] + b"\n"


def fill_mailbox(server, user, count, size):
    server.add_user(user, PASSWORD)
    for number in range(1, count + 1):
        # The last message is the PostPet one: every client has to read them all to find it.
        server.add_message(user, make_message(number, size, number == count))


class CountingProxy:
    """Passes TCP connections on to a port of 127.0.0.1 and counts the bytes the server sends;
    freeze() makes the open ones dead links."""

    def __init__(self, target_port):
        self.target_port = target_port
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.received = 0
        self.lock = threading.Lock()
        self.generation = 0
        self.frozen = []
        threading.Thread(target=self._accept, daemon=True).start()

    def take(self):
        with self.lock:
            count, self.received = self.received, 0
        return count

    def freeze(self):
        """The connections open now pass nothing more either way and are never closed, as when
        a laptop sleeps or its network changes; new connections pass as before."""
        with self.lock:
            self.generation += 1

    def _accept(self):
        while True:
            client, _ = self.listener.accept()
            try:
                server = socket.create_connection(("127.0.0.1", self.target_port))
            except OSError:  # the server is down: refused, as it would be without the proxy
                client.close()
                continue
            threading.Thread(target=self._relay, args=(client, server), daemon=True).start()

    def _relay(self, client, server):
        with self.lock:
            generation = self.generation
        open_ends = {client: server, server: client}
        while open_ends:
            readable, _, _ = select.select(list(open_ends), [], [], 0.05)
            with self.lock:
                if generation != self.generation:
                    self.frozen += [client, server]  # held open, never read again
                    return
            for end in readable:
                try:
                    data = end.recv(65536)
                except OSError:  # the client closes without reading QUIT's answer
                    data = b""
                if not data:
                    try:
                        open_ends[end].shutdown(socket.SHUT_WR)
                    except OSError:
                        pass
                    del open_ends[end]
                    continue
                if end is server:
                    with self.lock:
                        self.received += len(data)
                try:
                    open_ends[end].sendall(data)
                except OSError:
                    pass
        client.close()
        server.close()


class PrivateSystemBus:
    """A dbus-daemon of the bench's own, given to the notifier as its system bus, with the tests'
    stand-ins for logind and NetworkManager (connected) on it; say() sends them a command."""

    def __init__(self, services):
        self.folder = tempfile.mkdtemp(prefix="pelmora-bench-bus.")
        self.daemon = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
             "--address=unix:path=" + os.path.join(self.folder, "system_bus_socket")],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.daemon.stdout.readline().strip()
        self.services = subprocess.Popen(
            [services, "--logind", "--network-manager", "70"], stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, text=True,
            env=dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.address))
        self._expect("ready")

    def _expect(self, word):
        for line in self.services.stdout:
            if line.strip() == word:
                return
        raise RuntimeError(f"the stand-ins for logind and NetworkManager ended before {word}")

    def say(self, command):
        self.services.stdin.write(command + "\n")
        self.services.stdin.flush()
        self._expect("done")

    def stop(self):
        for process in (self.services, self.daemon):
            process.terminate()
            process.wait(30)
        subprocess.run(["rm", "-rf", self.folder], check=False)


def keepalive_timers(port):
    """The kernel's timers of the established connections to `port`, as ss shows them."""
    out = subprocess.run(["ss", "-tnoH", "state", "established", f"( dport = :{port} )"],
                         capture_output=True, text=True).stdout
    return re.findall(r"timer:\((\w+)", out)


class Bench:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build)
        self.pelmora = os.path.join(self.build, "pelmora")
        self.floor_pop3 = os.path.join(self.build, "bench", "floor_pop3")
        self.floor_imap = os.path.join(self.build, "bench", "floor_imap")
        self.floor_widget = os.path.join(self.build, "bench", "floor_widget")
        self.sweep = os.path.join(self.build, "bench", "bench_sweep")
        self.store_secret = os.path.join(self.build, "bench", "bench_store_secret")
        self.arrival = os.path.join(self.build, "bench", "bench_arrival")
        self.services = os.path.join(self.build, "bench", "fake_system_services")
        self.settings_dir = tempfile.mkdtemp(prefix="pelmora-bench-settings.")
        self.server = Dovecot()
        self.floor_env = dict(os.environ, FLOOR_PASSWORD=PASSWORD)
        self.results = {}

    def settings(self, name, user, extra="", port=None):
        """A settings file whose password lives in the session's keyring, not in the file."""
        folder = os.path.join(self.settings_dir, name)
        os.makedirs(folder)
        path = os.path.join(folder, "Pelmora.ini")
        with open(path, "w") as ini:
            ini.write(f"[POP3]\npop3 server=127.0.0.1\nport number={port or self.server.port}\n"
                      f"user name={user}\n{extra}")
        subprocess.run([self.store_secret, path], input=(PASSWORD + "\n").encode(), check=True)
        return path

    def url(self, user):
        return f"pop3://{user}:{PASSWORD}@127.0.0.1:{self.server.port}/"

    def contenders_scan(self, user, count, ini):
        pelmora = [self.pelmora, "--config", ini, "--check", "--json"]
        floor = [self.floor_pop3, "127.0.0.1", str(self.server.port), user]
        curl = ["curl", "-s", self.url(user) + f"[1-{count}]"]
        return {
            "pelmora --check (pet check=1)": lambda: run_timed(pelmora),
            "floor_pop3 (C, RETR 1..n)": lambda: run_timed(floor, self.floor_env),
            "curl pop3://.../[1-n]": lambda: run_timed(curl, keep_output=False),
        }

    def check_scan(self, count):
        def check(name, run):
            if name.startswith("pelmora"):
                reply = json.loads(run.out)
                assert reply["messages"] == count and reply["state"] == "pet", run.out
            elif name.startswith("floor"):
                assert run.out == f"{count} pet\n".encode(), run.out
        return check

    def bench_scan(self):
        mailboxes = [("small", self.args.small_count, 20 * 1024),
                     ("large", self.args.large_count, 500 * 1024)]
        for user, count, size in mailboxes:
            ini = self.settings("scan-" + user, user, "[OTHER]\npet check=1\n")
            contenders = self.contenders_scan(user, count, ini)
            for run in contenders.values():  # warm the server's index and the page cache
                run()
            runs = interleave(contenders, self.args.reps, self.check_scan(count))
            self.results[f"scan {count} x {size // 1024} KB"] = runs

    def bench_latency(self):
        user = "small"
        ini = self.settings("stat", user)
        pelmora = [self.pelmora, "--config", ini, "--check"]
        floor = [self.floor_pop3, "127.0.0.1", str(self.server.port), user, "--stat"]
        curl = ["curl", "-s", "-I", "-X", "STAT", self.url(user)]
        contenders = {
            "pelmora --check (STAT, keyring)": lambda: run_timed(pelmora),
            "floor_pop3 --stat (C)": lambda: run_timed(floor, self.floor_env),
            "curl -X STAT": lambda: run_timed(curl),
        }
        count = self.args.small_count

        def check(name, run):
            if name.startswith("pelmora"):
                assert run.out == f"{count} messages\n".encode(), run.out
            elif name.startswith("floor"):
                assert run.out == f"{count}\n".encode(), run.out

        for run in contenders.values():
            run()
        self.results["check latency"] = interleave(contenders, self.args.latency_reps, check)

    def bench_imap(self):
        user = "small"
        ini = self.settings("imap", user, "protocol=imap\n", self.server.imap_port)
        pelmora = [self.pelmora, "--config", ini, "--check"]
        floor = [self.floor_imap, "127.0.0.1", str(self.server.imap_port), user]
        contenders = {
            "pelmora --check (IMAP, keyring)": lambda: run_timed(pelmora),
            "floor_imap (C, same commands)": lambda: run_timed(floor, self.floor_env),
        }
        count = self.args.small_count

        def check(name, run):
            if name.startswith("pelmora"):
                assert run.out == f"{count} messages\n".encode(), run.out
            elif name.startswith("floor"):
                assert run.out == f"{count}\n".encode(), run.out

        for run in contenders.values():
            run()
        self.results["imap check latency"] = interleave(contenders, self.args.latency_reps,
                                                        check)

    def wait_for_first_check(self, user, deadline_s=60, protocol="pop3"):
        deadline = time.monotonic() + deadline_s
        while time.monotonic() < deadline:
            if any(f"{protocol}({user})" in line and ("Disconnected" in line or
                                                     "Logged out" in line)
                   for line in self.server.log().splitlines()):
                return
            time.sleep(0.1)
        raise RuntimeError("the notifier never checked the mailbox:\n" + self.server.log())

    def bench_idle(self):
        self.server.add_user("idle", PASSWORD)
        for number in range(1, 4):
            self.server.add_message("idle", make_message(number, 2048, False))
        ini = self.settings("idle", "idle", "update=10\n[POSITION]\nX=200\nY=200\n")
        logs = open(os.path.join(self.settings_dir, "idle.log"), "wb")
        programs = {
            "pelmora (notifier)": subprocess.Popen([self.pelmora, "--config", ini],
                                                   stdout=logs, stderr=logs),
            "floor_widget (Qt 6)": subprocess.Popen([self.floor_widget], stdout=logs,
                                                    stderr=logs),
        }
        try:
            self.wait_for_first_check("idle")
            # The sweep (2.7 s) and the count popup (1 s) end before the idle time starts.
            time.sleep(self.args.settle)
            before = {name: sample_process(p.pid) for name, p in programs.items()}
            time.sleep(self.args.idle_seconds)
            for name, process in programs.items():
                if process.poll() is not None:
                    logs.flush()
                    with open(logs.name, errors="replace") as log:
                        raise RuntimeError(f"{name} ended with {process.returncode} while idle:"
                                           f"\n{log.read()}")
            after = {name: sample_process(p.pid) for name, p in programs.items()}
            self.results["idle"] = {name: idle_figures(before[name], after[name])
                                    for name in programs}
            if self.args.mappings is not None:
                self.results["mappings"] = {name: mappings_by_file(p.pid, self.build)
                                            for name, p in programs.items()}
        finally:
            for process in programs.values():
                process.send_signal(signal.SIGTERM)
            for process in programs.values():
                try:
                    process.wait(30)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
            logs.close()

    def write_settings(self, path, user, extra=""):
        """A settings file at `path` whose password lives in the session's keyring."""
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as ini:
            ini.write(f"[POP3]\npop3 server=127.0.0.1\nport number={self.server.port}\n"
                      f"user name={user}\n{extra}")
        subprocess.run([self.store_secret, path], input=(PASSWORD + "\n").encode(), check=True)
        return path

    def idle_notifier(self, command, users, env=None):
        """Idle figures of one notifier process, once it has checked every one of `users`."""
        logs = open(os.path.join(self.settings_dir, "mailboxes.log"), "ab")
        process = subprocess.Popen(command, stdout=logs, stderr=logs, env=env)
        try:
            for user in users:
                self.wait_for_first_check(user)
            # Each envelope's sweep and popup end before the idle time starts.
            time.sleep(self.args.settle * len(users))
            before = sample_process(process.pid)
            time.sleep(self.args.idle_seconds)
            if process.poll() is not None:
                raise RuntimeError(f"{command} ended with {process.returncode} while idle")
            return idle_figures(before, sample_process(process.pid))
        finally:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(30)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
            logs.close()

    def bench_mailboxes(self):
        """One notifier watching three mailboxes against one watching one, each idle after its
        first checks. They run one after the other: a second notifier on the display would hand
        its mailboxes to the first."""
        users = ["box1", "box2", "box3"]
        for user in users:
            self.server.add_user(user, PASSWORD)
            for number in range(1, 4):
                self.server.add_message(user, make_message(number, 2048, False))
        one = self.write_settings(os.path.join(self.settings_dir, "one", "Pelmora.ini"), "box1",
                                  "update=10\n[POSITION]\nX=100\nY=300\n")
        # Three: a copy of the program whose default settings file is beside it, and two more
        # mailboxes in the configuration folder.
        home = os.path.join(self.settings_dir, "three")
        program = os.path.join(home, "bin", "pelmora")
        os.makedirs(os.path.dirname(program))
        shutil.copy2(self.pelmora, program)
        shutil.copy2(os.path.join(self.build, "pelmora-notifier.so"),
                     os.path.join(home, "bin", "pelmora-notifier.so"))
        for index, user in enumerate(users):
            path = (os.path.join(home, "bin", "Pelmora.ini") if index == 0 else
                    os.path.join(home, "config", "pelmora", "mailboxes", f"{user}.ini"))
            self.write_settings(path, user,
                                f"update=10\n[POSITION]\nX={100 + 120 * index}\nY=300\n")
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_STATE_HOME=os.path.join(home, "state"))
        figures = {"pelmora, one mailbox": self.idle_notifier([self.pelmora, "--config", one],
                                                              users[:1])}
        figures["pelmora, three mailboxes"] = self.idle_notifier([program], users, env)
        self.results["mailboxes"] = figures

    def bench_push(self):
        """Arrival to envelope with IMAP IDLE: a message is renamed into the maildir while the
        notifier waits on its push connection, and bench_arrival watches the envelope's pixel
        where the sweep's band first shows. Then the idle cost while the push connection
        waits, beside the Qt floor."""
        user = "push"
        self.server.add_user(user, PASSWORD)
        ini = self.settings("push", user, "protocol=imap\nupdate=10\n[POSITION]\nX=300\nY=200\n",
                            port=self.server.imap_port)
        # The frame's corner, the view inside it at (2, 2), the band's core column at step one.
        pixel = (300 + 2 + 11, 200 + 2 + 20)
        logs = open(os.path.join(self.settings_dir, "push.log"), "wb")
        programs = {
            "pelmora (notifier, IMAP push)": subprocess.Popen(
                [self.pelmora, "--config", ini], stdout=logs, stderr=logs),
            "floor_widget (Qt 6)": subprocess.Popen([self.floor_widget], stdout=logs,
                                                    stderr=logs),
        }
        try:
            self.wait_for_first_check(user, protocol="imap")
            time.sleep(self.args.settle)
            before = {name: sample_process(p.pid) for name, p in programs.items()}
            time.sleep(self.args.idle_seconds)
            after = {name: sample_process(p.pid) for name, p in programs.items()}
            self.results["push idle"] = {name: idle_figures(before[name], after[name])
                                         for name in programs}
            self.results["push timers"] = keepalive_timers(self.server.imap_port)
            latencies = []
            for number in range(1, self.args.reps * 2 + 2):
                temporary, final = self.server.prepare_message(
                    user, make_message(number, 2048, False))
                out = subprocess.run([self.arrival, temporary, final, str(pixel[0]),
                                      str(pixel[1]), "30000"], check=True,
                                     capture_output=True).stdout
                latencies.append(json.loads(out)["ms"])
                # The sweep (2.7 s) and the popup (1 s) end before the next message.
                time.sleep(self.args.settle)
            self.results["push latency"] = latencies[1:]  # the first one warms up
        finally:
            for process in programs.values():
                process.send_signal(signal.SIGTERM)
            for process in programs.values():
                try:
                    process.wait(30)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
            logs.close()

    def time_to_envelope(self, pixel, before, event, timeout_ms=30000):
        """Runs `before`, then starts the clock and runs `event`: milliseconds until the
        envelope's pixel changes (the sweep of the check that follows)."""
        watcher = subprocess.Popen([self.arrival, "--on-line", str(pixel[0]), str(pixel[1]),
                                    str(timeout_ms)], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, text=True)
        if watcher.stdout.readline().strip() != "ready":
            raise RuntimeError("bench_arrival did not start")
        before()
        watcher.stdin.write("go\n")
        watcher.stdin.flush()
        event()
        out, _ = watcher.communicate(timeout=timeout_ms / 1000 + 30)
        if watcher.returncode != 0:
            raise RuntimeError("the envelope did not change:\n" + self.server.log()[-3000:])
        return json.loads(out)["ms"]

    def bench_resume(self):
        """A push notifier through a proxy whose open connections can be made dead links, with
        logind and NetworkManager on a private system bus. Resume: the laptop "sleeps"
        (PrepareForSleep true, its connection dead), a message arrives, it wakes: time from the
        resume signal to the envelope's sweep. Restart: Dovecot stops, a message arrives, it
        starts again: time from its answering again to the sweep."""
        user = "resume"
        self.server.add_user(user, PASSWORD)
        proxy = CountingProxy(self.server.imap_port)
        ini = self.settings("resume", user, "protocol=imap\nupdate=10\n[POSITION]\nX=300\n"
                            "Y=200\n", port=proxy.port)
        pixel = (300 + 2 + 11, 200 + 2 + 20)
        bus = PrivateSystemBus(self.services)
        logs = open(os.path.join(self.settings_dir, "resume.log"), "wb")
        notifier = subprocess.Popen([self.pelmora, "--config", ini], stdout=logs, stderr=logs,
                                    env=dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=bus.address))
        delivered = [0]

        def deliver():
            delivered[0] += 1
            self.server.add_message(user, make_message(delivered[0], 2048, False))

        def sleep_and_deliver():
            bus.say("sleep")
            proxy.freeze()
            deliver()
            time.sleep(1)  # the dead link keeps the message from the push

        try:
            self.wait_for_first_check(user, protocol="imap")
            time.sleep(self.args.settle)
            resume, restart = [], []
            for _ in range(self.args.reps * 2 + 2):
                resume.append(self.time_to_envelope(pixel, sleep_and_deliver,
                                                    lambda: bus.say("wake")))
                time.sleep(self.args.settle)
                restart.append(self.time_to_envelope(
                    pixel, lambda: self.server.restart(deliver), lambda: None))
                time.sleep(self.args.settle)
            if notifier.poll() is not None:
                raise RuntimeError(f"the notifier ended with {notifier.returncode}")
            # The first of each warms up.
            self.results["resume"] = {"resume": resume[1:], "restart": restart[1:]}
        finally:
            notifier.send_signal(signal.SIGTERM)
            try:
                notifier.wait(30)
            except subprocess.TimeoutExpired:
                notifier.kill()
                notifier.wait()
            bus.stop()
            logs.close()

    def bench_newscan(self):
        """The PostPet scan with a memory of what earlier checks read: 1000 messages of 20 KB,
        one new before every check, against the full scan and a STAT-only check of the same
        mailbox. Times side by side; the bytes the server sends, through a counting proxy."""
        user = "newscan"
        count = self.args.small_count
        fill_mailbox(self.server, user, count, 20 * 1024)
        pet = "[OTHER]\npet check=1\n"
        commands = {}
        for kind, extra, arguments in [("remembered", pet, ["--check", "--json", "--remember"]),
                                       ("full", pet, ["--check", "--json"]),
                                       ("stat", "", ["--check"])]:
            ini = self.settings("newscan-" + kind, user, extra)
            commands[kind] = [self.pelmora, "--config", ini] + arguments
        delivered = [count]

        def deliver():
            delivered[0] += 1
            self.server.add_message(user, make_message(delivered[0], 20 * 1024, False))

        def remembered():
            deliver()  # before the clock starts
            return run_timed(commands["remembered"])

        contenders = {
            "pelmora --check --remember (pet check=1, one new)": remembered,
            "pelmora --check (pet check=1, full scan)": lambda: run_timed(commands["full"]),
            "pelmora --check (STAT only)": lambda: run_timed(commands["stat"]),
        }

        def check(name, run):
            if name.startswith("pelmora --check --remember"):
                reply = json.loads(run.out)
                assert reply["new"] == 1 and reply["state"] == "pet", run.out
            elif "full scan" in name:
                reply = json.loads(run.out)
                assert reply["messages"] == delivered[0] and reply["state"] == "pet", run.out

        for run in contenders.values():  # the first remembered check scans everything once
            run()
        runs = interleave(contenders, self.args.latency_reps, check)

        # The bytes of one check of each kind, through the proxy (its own settings files, so
        # its own memory: the remembered one reads everything once first).
        proxy = CountingProxy(self.server.port)
        received = {}
        for kind, extra in [("remembered", pet), ("full", pet), ("stat", "")]:
            ini = self.settings("newscan-bytes-" + kind, user, extra, port=proxy.port)
            command = [self.pelmora, "--config", ini] + commands[kind][3:]
            if kind == "remembered":
                run_timed(command)
                deliver()
            proxy.take()
            run_timed(command)
            time.sleep(0.2)  # the relay's last bytes
            received[kind] = proxy.take()
        self.results["newscan"] = {"runs": runs, "bytes": received, "count": count}

    def bench_sweep(self):
        out = subprocess.run([self.sweep, str(self.args.reps)], check=True,
                             capture_output=True).stdout
        self.results["sweep"] = json.loads(out)

    def run(self):
        only = self.args.only
        self.server.start()
        try:
            if "scan" in only or "latency" in only or "imap" in only:
                fill_mailbox(self.server, "small", self.args.small_count, 20 * 1024)
            if "scan" in only:
                fill_mailbox(self.server, "large", self.args.large_count, 500 * 1024)
                self.bench_scan()
            if "latency" in only:
                self.bench_latency()
            if "imap" in only:
                self.bench_imap()
            if "idle" in only:
                self.bench_idle()
            if "sweep" in only:
                self.bench_sweep()
            if "push" in only:
                self.bench_push()
            if "resume" in only:
                self.bench_resume()
            if "newscan" in only:
                self.bench_newscan()
            if "mailboxes" in only:
                self.bench_mailboxes()
        finally:
            self.server.stop()
            subprocess.run(["rm", "-rf", self.settings_dir], check=False)


def verdict(ok):
    return "met" if ok else "**missed**"


def timing_section(title, runs, floor_key, target, reps):
    floor = median([r.seconds for r in runs[floor_key]])
    rows = []
    for name, results in runs.items():
        wall = median([r.seconds for r in results])
        cpu = median([r.cpu for r in results])
        rows.append([name, f"{wall * 1000:.1f}", f"{min(r.seconds for r in results) * 1000:.1f}",
                     f"{max(r.seconds for r in results) * 1000:.1f}", f"{cpu * 1000:.1f}",
                     f"{wall / floor:.2f}x"])
    pelmora_key = next(name for name in runs if name.startswith("pelmora"))
    ratio = median([r.seconds for r in runs[pelmora_key]]) / floor
    text = f"### {title}\n\n" + table(
        ["program", "median ms", "min ms", "max ms", "median CPU ms", "vs floor"], rows)
    text += (f"\n\nPelmora / floor = {ratio:.2f}x (target at most {target}x): "
             f"{verdict(ratio <= target)}. {reps} interleaved repetitions.\n")
    return text


def idle_section(idle, seconds):
    names = list(idle)
    rows = []
    for name in names:
        f = idle[name]
        rows.append([name, f"{f['rss_mib']:.1f}", f"{f['pss_mib']:.1f}",
                     f"{f['rss_anon_mib']:.1f} / {f['rss_file_mib']:.1f}", f"{f['cpu_ms']:.0f}",
                     f"{f['wakeups_per_min']:.1f}", str(f["threads"])])
    pel, floor = idle[names[0]], idle[names[1]]
    rss_ratio = pel["rss_mib"] / floor["rss_mib"]
    text = "### Idle cost under Xvfb, after the first check\n\n" + table(
        ["program", "RSS MiB", "PSS MiB", "anon / file MiB", f"CPU ms in {seconds:.0f} s",
         "wake-ups / min", "threads"], rows)
    text += (f"\n\nRSS: Pelmora / floor = {rss_ratio:.2f}x (target at most {RSS_TARGET}x): "
             f"{verdict(rss_ratio <= RSS_TARGET)}. Wake-ups: {pel['wakeups_per_min']:.1f} vs "
             f"{floor['wakeups_per_min']:.1f} per minute (target: no more than the floor): "
             f"{verdict(pel['wakeups_per_min'] <= floor['wakeups_per_min'])}.\n\n")
    for name in names:
        busy = ", ".join(f"{thread} {count}" for thread, count in
                         sorted(idle[name]["per_thread"], key=lambda t: -t[1]))
        text += f"- voluntary switches per thread, {name}: {busy}\n"
    return text


def mailboxes_section(figures):
    names = list(figures)
    rows = [[name, f"{f['rss_mib']:.1f}", f"{f['pss_mib']:.1f}", f"{f['cpu_ms']:.0f}",
             f"{f['wakeups_per_min']:.1f}", str(f["threads"])] for name, f in figures.items()]
    one, three = figures[names[0]], figures[names[1]]
    ratio = three["rss_mib"] / one["rss_mib"]
    seconds = one["seconds"]
    text = "### Several mailboxes in one notifier, idle after the first checks\n\n" + table(
        ["program", "RSS MiB", "PSS MiB", f"CPU ms in {seconds:.0f} s", "wake-ups / min",
         "threads"], rows)
    text += (f"\n\nRSS: three mailboxes / one = {ratio:.2f}x (target at most "
             f"{MAILBOXES_TARGET}x): {verdict(ratio <= MAILBOXES_TARGET)}. Wake-ups with three: "
             f"{three['wakeups_per_min']:.1f} per minute (target 0): "
             f"{verdict(three['wakeups_per_min'] == 0)}. Threads: {three['threads']} with three, "
             f"{one['threads']} with one (target: no thread per mailbox while idle): "
             f"{verdict(three['threads'] == one['threads'])}.\n")
    return text


def mappings_section(mappings, limit_kib=64):
    """Resident memory per mapped file (heap, stack and anonymous mappings by their kind) of the
    two idle programs, largest difference first; rows under limit_kib on both sides are summed."""
    names = list(mappings)
    pel, floor = mappings[names[0]], mappings[names[1]]
    keys = sorted(set(pel) | set(floor), key=lambda k: (-(pel.get(k, 0) - floor.get(k, 0)), k))
    rows, rest = [], [0, 0]
    for key in keys:
        a, b = pel.get(key, 0), floor.get(key, 0)
        if a < limit_kib and b < limit_kib:
            rest[0] += a
            rest[1] += b
            continue
        rows.append([key, str(a), str(b), f"{a - b:+d}"])
    rows.append([f"(the rest, each under {limit_kib} KiB)", str(rest[0]), str(rest[1]),
                 f"{rest[0] - rest[1]:+d}"])
    total = [sum(pel.values()), sum(floor.values())]
    rows.append(["total", str(total[0]), str(total[1]), f"{total[0] - total[1]:+d}"])
    causes = {label: [0, 0] for label, _ in CAUSES + [("everything else", "")]}
    for key in keys:
        label = next((label for label, pattern in CAUSES if re.search(pattern, key)),
                     "everything else")
        causes[label][0] += pel.get(key, 0)
        causes[label][1] += floor.get(key, 0)
    mib = lambda kib: f"{kib / 1024:.2f}"
    cause_rows = [[label, mib(a), mib(b), f"{(a - b) / 1024:+.2f}"]
                  for label, (a, b) in causes.items()]
    cause_rows.append(["total", mib(total[0]), mib(total[1]),
                       f"{(total[0] - total[1]) / 1024:+.2f}"])
    return ("### Idle resident memory by cause (MiB)\n\n" +
            table(["cause", names[0], names[1], "difference"], cause_rows) +
            "\n\n### Idle resident memory per mapping (KiB)\n\n" +
            table(["mapping", names[0], names[1], "difference"], rows) + "\n")


def push_section(latencies, idle, seconds):
    middle = median(latencies)
    text = "### Arrival to envelope with IMAP IDLE (delivery to the sweep's first pixel)\n\n"
    text += table(["messages", "median ms", "min ms", "max ms", "target ms"],
                  [[str(len(latencies)), f"{middle:.1f}", f"{min(latencies):.1f}",
                    f"{max(latencies):.1f}", str(PUSH_LATENCY_TARGET_MS)]])
    text += (f"\n\nMedian {middle:.1f} ms (target at most {PUSH_LATENCY_TARGET_MS} ms): "
             f"{verdict(middle <= PUSH_LATENCY_TARGET_MS)}. Polling POP3 waits half the update "
             f"interval on average (5 minutes at the default 10).\n\n")
    return text + idle_section(idle, seconds).replace(
        "### Idle cost under Xvfb, after the first check",
        "### Idle cost while the push connection waits (IDLE running)")


def resume_section(resume):
    text = ("### Resume and server restart to a current envelope (IMAP push)\n\n" + table(
        ["event", "runs", "median ms", "min ms", "max ms", "target ms"],
        [[name, str(len(runs)), f"{median(runs):.1f}", f"{min(runs):.1f}", f"{max(runs):.1f}",
          str(RESUME_TARGET_MS)] for name, runs in
         [("resume (logind's PrepareForSleep false) to the sweep", resume["resume"]),
          ("Dovecot answering again to the sweep", resume["restart"])]]))
    met = all(median(runs) <= RESUME_TARGET_MS for runs in resume.values())
    return text + (f"\n\nMedians at most {RESUME_TARGET_MS} ms: {verdict(met)}. A message "
                   "arrived while the push connection was dead (resume) or the server down "
                   "(restart) each time.\n")


def newscan_section(newscan, reps):
    runs = newscan["runs"]
    text = timing_section(f"PostPet scan with remembered messages: {newscan['count']} x 20 KB, "
                          "one new, against the full scan and a STAT-only check",
                          runs, "pelmora --check (STAT only)", NEW_SCAN_TIME_TARGET, reps)
    received = newscan["bytes"]
    ratio = received["full"] / received["remembered"]
    text += "\n" + table(["one check", "bytes from the server"],
                         [["remembered scan, one new", str(received["remembered"])],
                          ["full scan", str(received["full"])],
                          ["STAT only", str(received["stat"])]])
    text += (f"\n\nFull scan / remembered scan = {ratio:.0f}x fewer bytes (target at least "
             f"{NEW_SCAN_BYTES_TARGET}x): {verdict(ratio >= NEW_SCAN_BYTES_TARGET)}.\n")
    return text


def sweep_section(sweep):
    total = sweep["median_ms"]
    text = "### Arrival sweep on Xvfb (repaint() per step, BlockingPause between steps)\n\n"
    text += table(["sweeps", "median ms", "max ms", "limit ms", "repaints alone ms",
                   "pauses alone ms"],
                  [[str(len(sweep["sweeps_ms"])), f"{total:.1f}", f"{sweep['max_ms']:.1f}",
                    str(SWEEP_LIMIT_MS), f"{sweep['present_only_median_ms']:.1f}",
                    f"{sweep['pause_only_median_ms']:.1f}"]])
    text += (f"\n\n{sweep['steps']} steps of {sweep['step_ms']} ms: median {total:.1f} ms, "
             f"slowest {sweep['max_ms']:.1f} ms (limit {SWEEP_LIMIT_MS} ms): "
             f"{verdict(sweep['max_ms'] <= SWEEP_LIMIT_MS)}.\n")
    return text


def machine():
    model = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo")
                  if line.startswith("model name")), "unknown")
    memory = next(int(line.split()[1]) for line in open("/proc/meminfo")
                  if line.startswith("MemTotal"))
    version = lambda command: subprocess.run(command, capture_output=True, text=True,
                                             check=False).stdout.splitlines()[0:1]
    qt = version(["dpkg-query", "-W", "-f", "${Version}", "libqt6core6"])
    dovecot = version(["dovecot", "--version"])
    curl = version(["curl", "--version"])
    commit = version(["git", "-C", os.path.dirname(os.path.abspath(__file__)), "describe",
                      "--always", "--dirty"])
    return (f"- date: {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC, "
            f"commit {''.join(commit)}\n"
            f"- CPU: {model}, {os.cpu_count()} logical CPUs (`nproc`: "
            f"{subprocess.run(['nproc'], capture_output=True, text=True).stdout.strip()})\n"
            f"- memory: {memory / 1024 / 1024:.1f} GiB; kernel {platform.release()}\n"
            f"- Qt {''.join(qt)}, Dovecot {''.join(dovecot)}, "
            f"{''.join(curl).split(' (')[0]}\n")


def report(bench, args):
    r = bench.results
    scans = [key for key in r if key.startswith("scan")]
    parts = [timing_section(f"Scan throughput: {key[5:]} messages, PostPet scan", r[key],
                            "floor_pop3 (C, RETR 1..n)", SCAN_TARGET, args.reps)
             for key in scans]
    if "check latency" in r:
        parts.append(timing_section("Check latency: one STAT check as a whole process",
                                    r["check latency"], "floor_pop3 --stat (C)", LATENCY_TARGET,
                                    args.latency_reps))
    if "imap check latency" in r:
        parts.append(timing_section("IMAP check latency: one check (AUTHENTICATE, EXAMINE, "
                                    "SEARCH UNSEEN) as a whole process",
                                    r["imap check latency"], "floor_imap (C, same commands)",
                                    IMAP_TARGET, args.latency_reps))
    if "idle" in r:
        parts.append(idle_section(r["idle"], r["idle"][next(iter(r["idle"]))]["seconds"]))
    if "mappings" in r:
        parts.append(mappings_section(r["mappings"], args.mappings))
    if "sweep" in r:
        parts.append(sweep_section(r["sweep"]))
    if "newscan" in r:
        parts.append(newscan_section(r["newscan"], args.latency_reps))
    if "push latency" in r:
        idle = r["push idle"]
        parts.append(push_section(r["push latency"], idle, idle[next(iter(idle))]["seconds"]))
        timers = r["push timers"]
        parts.append(f"The push connection's kernel timer while idle: "
                     f"{', '.join(timers) or 'none'} (TCP keepalive "
                     f"{'on' if timers == ['keepalive'] else '**not seen**'}).\n")
    if "resume" in r:
        parts.append(resume_section(r["resume"]))
    if "mailboxes" in r:
        parts.append(mailboxes_section(r["mailboxes"]))
    return "\n".join(parts)


def benchmark_names(text):
    names = [name.strip() for name in text.split(",") if name.strip()]
    unknown = [name for name in names if name not in BENCHMARKS]
    if unknown or not names:
        raise argparse.ArgumentTypeError(
            f"unknown benchmark {', '.join(unknown) or '(none)'}; choose from "
            + ", ".join(BENCHMARKS))
    return set(names)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default="build-bench")
    parser.add_argument("--out", help="write the figures to this Markdown file")
    parser.add_argument("--reps", type=int, default=5)
    parser.add_argument("--latency-reps", type=int, default=15)
    parser.add_argument("--small-count", type=int, default=1000)
    parser.add_argument("--large-count", type=int, default=200)
    parser.add_argument("--idle-seconds", type=float, default=60)
    parser.add_argument("--settle", type=float, default=5)
    parser.add_argument("--only", type=benchmark_names, default=set(DEFAULT_BENCHMARKS),
                        metavar="NAME[,NAME]",
                        help="run only these benchmarks (" + ", ".join(BENCHMARKS) + "); a "
                        "partial run prints its tables but writes no --out file")
    parser.add_argument("--mappings", type=int, nargs="?", const=64, metavar="KIB",
                        help="also print the idle programs' resident memory per mapped file, "
                        "summing the files under KIB (default 64) on both sides")
    args = parser.parse_args()

    bench = Bench(args)
    bench.run()
    body = report(bench, args)
    print(body)
    if args.out and args.only == set(DEFAULT_BENCHMARKS):
        header = ("# Pelmora benchmark results\n\nWritten by `scripts/bench`; how each figure is "
                  "measured is in [README.md](README.md).\n\n## Machine\n\n" + machine() +
                  "\n## Figures\n\n")
        # Figures copied in by hand from partial runs, under their own heading, stay.
        kept = ""
        if os.path.exists(args.out):
            with open(args.out) as previous:
                text = previous.read()
            if KEPT_HEADING in text:
                kept = "\n" + text[text.index(KEPT_HEADING):]
        with open(args.out, "w") as out:
            out.write(header + body + kept)


if __name__ == "__main__":
    main()
