# A private Dovecot POP3 and IMAP server for the benchmarks: its own folder, users, mailboxes and port.
"""Dovecot run from one generated configuration in a temporary folder (base_dir, state_dir and
log inside it), POP3 and IMAP on 127.0.0.1 at free ports, users from passwd-files with {PLAIN}
passwords, a static userdb and maildir:~/Maildir. As root the mail processes run as
nobody/nogroup (65534) and the mail files are given to them. Stopped with SIGTERM and waited
for, never killed: its children would keep the port."""

import os
import socket
import subprocess
import tempfile
import time
import pwd

NOBODY = 65534


def _free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def _user_exists(name):
    try:
        pwd.getpwnam(name)
        return True
    except KeyError:
        return False


class Dovecot:
    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="pelmora-bench-dovecot.")
        os.chmod(self.folder, 0o755)
        self.port = 0
        self.imap_port = 0
        self.process = None
        self.root = os.geteuid() == 0
        self.mail_uid = NOBODY if self.root else os.getuid()
        self.mail_gid = NOBODY if self.root else os.getgid()
        self.delivered = 0

    def path(self, relative):
        return os.path.join(self.folder, relative)

    def _configuration(self):
        if self.root:
            internal = "dovecot" if _user_exists("dovecot") else "nobody"
            login = "dovenull" if _user_exists("dovenull") else "nobody"
        else:
            internal = login = pwd.getpwuid(os.getuid()).pw_name
        root = self.folder
        return f"""base_dir = {root}/run
state_dir = {root}/state
log_path = {root}/dovecot.log
info_log_path = {root}/dovecot.log
protocols = pop3 imap
listen = 127.0.0.1
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain
auth_failure_delay = 0
default_internal_user = {internal}
default_login_user = {login}
first_valid_uid = 1
first_valid_gid = 1
passdb {{
  driver = passwd-file
  args = scheme=PLAIN {root}/passwd.d/%u
}}
userdb {{
  driver = static
  args = uid={self.mail_uid} gid={self.mail_gid} home={root}/home/%u
}}
mail_location = maildir:~/Maildir
pop3_uidl_format = %08Xu%08Xv
# The POP3 benchmarks read every message; they must not mark them seen for the IMAP ones.
pop3_no_flag_updates = yes
service pop3-login {{
  chroot =
  inet_listener pop3 {{
    address = 127.0.0.1
    port = {self.port}
  }}
}}
service imap-login {{
  chroot =
  inet_listener imap {{
    address = 127.0.0.1
    port = {self.imap_port}
  }}
  inet_listener imaps {{
    port = 0
  }}
}}
"""

    def _give_to_mail_user(self, path):
        if self.root:
            os.chown(path, self.mail_uid, self.mail_gid)

    def start(self, same_ports=False):
        if not same_ports:
            self.port = _free_port()
            self.imap_port = _free_port()
            while self.imap_port == self.port:
                self.imap_port = _free_port()
        for folder in ("run", "state", "home", "passwd.d"):
            os.makedirs(self.path(folder), exist_ok=True)
        with open(self.path("dovecot.conf"), "w") as config:
            config.write(self._configuration())
        self.process = subprocess.Popen(
            ["dovecot", "-F", "-c", self.path("dovecot.conf")],
            stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("dovecot ended:\n" + self.log())
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1) as probe:
                    if probe.recv(64).startswith(b"+OK"):
                        return
            except OSError:
                time.sleep(0.02)
        raise RuntimeError("dovecot does not answer:\n" + self.log())

    def add_user(self, user, password):
        with open(self.path("passwd.d/" + user), "w") as entry:
            entry.write(f"{user}:{{PLAIN}}{password}\n")
        home = self.path("home/" + user)
        for folder in ("", "/Maildir", "/Maildir/cur", "/Maildir/new", "/Maildir/tmp"):
            os.makedirs(home + folder, exist_ok=True)
            self._give_to_mail_user(home + folder)

    def add_message(self, user, message):
        """Writes the message to Maildir/tmp and renames it into new/; names sort in order."""
        staged, final = self.prepare_message(user, message)
        os.rename(staged, final)

    def prepare_message(self, user, message):
        """Writes the message to Maildir/tmp; returns it and its place in new/, for the caller
        to deliver by renaming it there."""
        self.delivered += 1
        name = f"1700000000.M{self.delivered:06d}P{os.getpid()}.bench"
        maildir = self.path(f"home/{user}/Maildir/")
        with open(maildir + "tmp/" + name, "wb") as staged:
            staged.write(message)
        self._give_to_mail_user(maildir + "tmp/" + name)
        return maildir + "tmp/" + name, maildir + "new/" + name

    def log(self):
        try:
            with open(self.path("dovecot.log"), errors="replace") as log:
                return log.read()
        except OSError:
            return ""

    def restart(self, meanwhile=None):
        """Stops the server (its processes say BYE to their clients), runs `meanwhile` while it
        is down, and starts it again on the same ports; returns once it answers."""
        self.process.terminate()
        self.process.wait(60)
        if meanwhile:
            meanwhile()
        self.start(same_ports=True)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(60)
        self.process = None
        subprocess.run(["rm", "-rf", self.folder], check=False)
