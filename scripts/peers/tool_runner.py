#!/usr/bin/env python3
"""Runs net-snmp's command-line tools for Windows tests, which cannot start
Linux programs themselves. Listens on a free TCP port of 127.0.0.1; each
connection sends one line of tab-separated arguments, e.g.
"snmptrap\t-v2c\t-c\tpublic\t127.0.0.1:16200\t...", and receives
"rc=<exit code>\n" and the tool's standard output (and, when it failed, its
errors). Each run has a persistent-state folder of its own, so that tools
running side by side never read each other's half-written state. Only snmptrap, snmpinform and
snmpget are run, only towards 127.0.0.1, for at most 20 s.

Usage: tool_runner.py PORTFILE (writes "runner=port").
"""
import os
import socket
import shutil
import subprocess
import sys
import tempfile
import threading

ALLOWED = {"snmptrap", "snmpinform", "snmpget"}


def serve(conn):
    with conn:
        data = b""
        while not data.endswith(b"\n"):
            chunk = conn.recv(65536)
            if not chunk:
                return
            data += chunk
        args = data.decode("utf-8", "replace").rstrip("\n").split("\t")
        targets = [a for a in args[1:] if ":" in a and a[0].isdigit()]
        if args[0] not in ALLOWED or not targets or \
                any(not t.startswith("127.0.0.1:") for t in targets):
            conn.sendall(b"rc=-1\nrefused\n")
            return
        state = tempfile.mkdtemp(prefix="snmp-tool-")
        env = dict(os.environ, MIBS="", MIBDIRS="/nonexistent", SNMP_PERSISTENT_DIR=state,
                   SNMPCONFPATH=state)
        try:
            p = subprocess.run(args, capture_output=True, timeout=20, env=env)
            out = "rc=%d\n" % p.returncode + p.stdout.decode("utf-8", "replace")
            if p.returncode != 0:
                out += p.stderr.decode("utf-8", "replace")
        except subprocess.TimeoutExpired:
            out = "rc=-2\ntimed out\n"
        finally:
            shutil.rmtree(state, ignore_errors=True)
        conn.sendall(out.encode())


def main():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(16)
    tmp = sys.argv[1] + ".tmp"
    with open(tmp, "w") as f:
        f.write("runner=%d\n" % s.getsockname()[1])
    os.rename(tmp, sys.argv[1])
    while True:
        conn, _ = s.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
