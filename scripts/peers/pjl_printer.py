#!/usr/bin/env python3
"""A TCP peer that plays a printer's raw port (9100) on 127.0.0.1:

  echo     keeps every byte it receives (DIR/echo-<n>.bin for the n-th
           connection) and sends each chunk straight back
  pjl      a PJL printer: answers "@PJL INFO STATUS" with its status; after
           "@PJL USTATUS DEVICE=ON" sends unsolicited USTATUS DEVICE
           messages: paper jam, offline (ONLINE=FALSE), then ready again
  silent   accepts and never reads or answers
  reset    accepts, reads what comes for 200 ms, then resets the connection
  full     never accepts, and its backlog is full: a connect goes unanswered

Usage: pjl_printer.py DIR (writes DIR/pjl.port with "name=port" lines).
"""
import os
import select
import socket
import struct
import sys
import threading
import time

FF = b"\x0c"
STATUS_READY = b"@PJL INFO STATUS\r\nCODE=10001\r\nDISPLAY=\"00 READY\"\r\nONLINE=TRUE\r\n" + FF
USTATUS = [
    b"@PJL USTATUS DEVICE\r\nCODE=42202\r\nDISPLAY=\"13.2 PAPER JAM\"\r\nONLINE=TRUE\r\n" + FF,
    b"@PJL USTATUS DEVICE\r\nCODE=40079\r\nDISPLAY=\"OFFLINE\"\r\nONLINE=FALSE\r\n" + FF,
    b"@PJL USTATUS DEVICE\r\nCODE=10001\r\nDISPLAY=\"00 READY\"\r\nONLINE=TRUE\r\n" + FF,
]
counter = [0]
lock = threading.Lock()


def echo(conn, out_dir):
    with lock:
        counter[0] += 1
        n = counter[0]
    path = os.path.join(out_dir, "echo-%d.bin" % n)
    with conn, open(path, "wb") as f:
        while True:
            data = conn.recv(65536)
            if not data:
                return
            f.write(data)
            f.flush()
            conn.sendall(data)


def pjl(conn, out_dir):
    buf = b""
    with conn:
        while True:
            data = conn.recv(65536)
            if not data:
                return
            buf += data
            while b"\n" in buf:
                line, buf = buf.split(b"\n", 1)
                line = line.strip().upper()
                # The universal exit language may come before the command.
                at = line.find(b"@PJL")
                line = line[at:] if at >= 0 else line
                if line.startswith(b"@PJL INFO STATUS"):
                    conn.sendall(b"some job output\r\n" + STATUS_READY)
                elif line.startswith(b"@PJL USTATUS DEVICE=ON"):
                    for m in USTATUS:
                        time.sleep(0.2)
                        conn.sendall(m)


def silent(conn, out_dir):
    time.sleep(120)
    conn.close()


def reset(conn, out_dir):
    conn.settimeout(0.2)
    try:
        while conn.recv(65536):
            pass
    except OSError:
        pass
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    conn.close()


def main():
    out_dir = sys.argv[1]
    modes = {"echo": echo, "pjl": pjl, "silent": silent, "reset": reset}
    socks = {}
    for name in modes:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", 0))
        s.listen(64)
        socks[s] = name
    # A listener whose backlog its own connections fill: the kernel drops
    # further SYNs, so a connect neither succeeds nor is refused.
    full = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    full.bind(("127.0.0.1", 0))
    full.listen(0)
    fillers = []
    for _ in range(4):
        c = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        c.setblocking(False)
        c.connect_ex(full.getsockname())
        fillers.append(c)
    time.sleep(0.2)
    path = os.path.join(out_dir, "pjl.port")
    with open(path + ".tmp", "w") as f:
        for s, name in socks.items():
            f.write("tcp_%s=%d\n" % (name, s.getsockname()[1]))
        f.write("tcp_full=%d\n" % full.getsockname()[1])
    os.rename(path + ".tmp", path)
    while True:
        ready, _, _ = select.select(list(socks), [], [])
        for s in ready:
            conn, _ = s.accept()
            threading.Thread(target=modes[socks[s]], args=(conn, out_dir), daemon=True).start()


if __name__ == "__main__":
    main()
