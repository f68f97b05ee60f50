#!/usr/bin/env python3
"""An IMAP server that answers a notifier's check plainly and misbehaves once IDLE runs.

Usage: hostile_server.py MODE PORT_FILE LOG_FILE
Listens on 127.0.0.1 at a free port (written to PORT_FILE), serves every connection, and logs
one line per event to LOG_FILE ("idle N" when the Nth IDLE got its go-ahead). Modes, after the
go-ahead:
  literal_cut    a FETCH with a 100-byte body of which 30 bytes come, then a hang-up a second later
  long_line_cut  5,000 bytes of a line without its end, then a hang-up a second later
  flood          "* OK flood" lines, as fast as the client takes them, until it hangs up
Ends by itself after 300 s.
"""
import os
import socket
import sys
import threading
import time

mode, port_file, log_file = sys.argv[1:4]
lock = threading.Lock()
idles = 0


def log(text):
    with lock, open(log_file, "a") as f:
        f.write(text + "\n")


def misbehave(conn):
    if mode == "literal_cut":
        conn.sendall(b"* 1 FETCH (FLAGS (\\Seen) BODY[] {100}\r\n" + b"b" * 30)
        time.sleep(1)
    elif mode == "long_line_cut":
        conn.sendall(b"* OK " + b"x" * 5000)
        time.sleep(1)
    elif mode == "flood":
        block = b"* OK flood\r\n" * 5000
        log("flood")
        try:
            while True:
                conn.sendall(block)
        except OSError:
            pass


def serve(conn):
    global idles
    try:
        conn.sendall(b"* OK [CAPABILITY IMAP4rev1 IDLE] ready\r\n")
        pending = b""
        while True:
            data = conn.recv(65536)
            if not data:
                return
            pending += data
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                words = line.rstrip(b"\r").split(b" ")
                tag, command = words[0], b" ".join(words[1:3]).upper()
                if command.startswith(b"LOGIN"):
                    conn.sendall(tag + b" OK logged in\r\n")
                elif command.startswith(b"CAPABILITY"):
                    conn.sendall(b"* CAPABILITY IMAP4rev1 IDLE\r\n" + tag + b" OK done\r\n")
                elif command.startswith(b"EXAMINE"):
                    conn.sendall(b"* 1 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n" + tag +
                                 b" OK [READ-ONLY] selected\r\n")
                elif b"SEARCH" in command:
                    conn.sendall(b"* SEARCH 1\r\n" + tag + b" OK done\r\n")
                elif command.startswith(b"LOGOUT"):
                    conn.sendall(b"* BYE bye\r\n" + tag + b" OK done\r\n")
                    return
                elif command.startswith(b"IDLE"):
                    conn.sendall(b"+ idling\r\n")
                    with lock:
                        idles += 1
                        count = idles
                    log("idle %d" % count)
                    misbehave(conn)
                    return
                else:
                    conn.sendall(tag + b" OK done\r\n")
    except OSError:
        pass
    finally:
        conn.close()


def main():
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.rename(port_file + ".tmp", port_file)
    listener.settimeout(1)
    end = time.time() + 300
    while time.time() < end:
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            continue
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


main()
