#!/usr/bin/env python3
"""Runs lpq and lpc inside the test LPD's namespace for Windows tests, which
cannot start Linux programs themselves. Listens on a free TCP port of
127.0.0.1; each connection sends one line of tab-separated arguments, e.g.
"lpq\t-P\tzq", and receives "rc=<exit code>\n" and the tool's standard
output (and, when it failed, its errors). Only lpq and lpc are run, for at
most 20 s.

Usage: lpd_runner.py LPDPEER_SH DIR PORTFILE (writes "runner=port").
"""
import socket
import subprocess
import sys
import threading

ALLOWED = {"lpq", "lpc"}


def serve(conn, script, folder):
    with conn:
        data = b""
        while not data.endswith(b"\n"):
            chunk = conn.recv(65536)
            if not chunk:
                return
            data += chunk
        args = data.decode("utf-8", "replace").rstrip("\n").split("\t")
        if args[0] not in ALLOWED:
            conn.sendall(b"rc=-1\nrefused\n")
            return
        try:
            p = subprocess.run(["bash", script, "run", folder] + args, capture_output=True,
                               timeout=20)
            out = "rc=%d\n" % p.returncode + p.stdout.decode("utf-8", "replace")
            if p.returncode != 0:
                out += p.stderr.decode("utf-8", "replace")
        except subprocess.TimeoutExpired:
            out = "rc=-2\ntimed out\n"
        conn.sendall(out.encode())


def main():
    script, folder, portfile = sys.argv[1:4]
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(16)
    with open(portfile + ".tmp", "w") as f:
        f.write("runner=%d\n" % s.getsockname()[1])
    import os
    os.rename(portfile + ".tmp", portfile)
    while True:
        conn, _ = s.accept()
        threading.Thread(target=serve, args=(conn, script, folder), daemon=True).start()


if __name__ == "__main__":
    main()
