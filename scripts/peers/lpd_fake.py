#!/usr/bin/env python3
"""An LPD that misbehaves on purpose, for what a real lpd will not do; its
behaviour is chosen by the queue a connection names:

  record   takes every job, like a good daemon
  cutonce  closes the connection of the first job after 1000 bytes of its
           data file, then takes jobs like "record"
  silent   takes the connection and never answers

A queue-state command ("\\3" or "\\4") gets "no entries" for any queue.
Each job taken is written to DIR/fake-<queue>-<n>.<file name> (its data and
control files), with the client's source port in DIR/fake-<queue>-<n>.port.
Listens on a free port of 127.0.0.1.

Usage: lpd_fake.py DIR PORTFILE (writes "lpd_fake=port").
"""
import os
import socket
import sys
import threading

lock = threading.Lock()
counters = {}
cut_done = set()


class Closed(Exception):
    pass


def read_line(conn, buf):
    while b"\n" not in buf[0]:
        chunk = conn.recv(65536)
        if not chunk:
            raise Closed()
        buf[0] += chunk
    line, rest = buf[0].split(b"\n", 1)
    buf[0] = rest
    return line


def read_bytes(conn, buf, count):
    while len(buf[0]) < count:
        chunk = conn.recv(65536)
        if not chunk:
            raise Closed()
        buf[0] += chunk
    data, buf[0] = buf[0][:count], buf[0][count:]
    return data


def serve(conn, addr, folder):
    buf = [b""]
    with conn:
        try:
            line = read_line(conn, buf)
            if not line:
                return
            command, queue = line[0], line[1:].decode("latin-1")
            if command in (3, 4):
                conn.sendall(b"no entries\n")
                return
            if command != 2:
                return
            if queue == "silent":
                while conn.recv(65536):
                    pass
                return
            conn.sendall(b"\0")
            files = {}
            cut = False
            with lock:
                if queue == "cutonce" and queue not in cut_done:
                    cut = True
            while True:
                try:
                    sub = read_line(conn, buf)
                except (Closed, ConnectionResetError):
                    break
                if sub[:1] == b"\1":
                    files = {}
                    continue
                count, name = sub[1:].split(b" ", 1)
                conn.sendall(b"\0")
                if cut and sub[:1] == b"\3":
                    with lock:
                        cut_done.add(queue)
                    read_bytes(conn, buf, 1000)
                    raise Closed()
                data = read_bytes(conn, buf, int(count) + 1)
                if data[-1:] != b"\0":
                    return
                files[name.decode("latin-1")] = data[:-1]
                conn.sendall(b"\0")
            if not any(n.startswith("cf") for n in files):
                return
            with lock:
                n = counters.get(queue, 0) + 1
                counters[queue] = n
            base = os.path.join(folder, "fake-%s-%d" % (queue, n))
            for name, data in files.items():
                with open(base + "." + name, "wb") as f:
                    f.write(data)
            with open(base + ".port.tmp", "w") as f:
                f.write("%d\n" % addr[1])
            os.rename(base + ".port.tmp", base + ".port")
        except (Closed, ValueError, OSError):
            return


def main():
    folder, portfile = sys.argv[1:3]
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(16)
    with open(portfile + ".tmp", "w") as f:
        f.write("lpd_fake=%d\n" % s.getsockname()[1])
    os.rename(portfile + ".tmp", portfile)
    while True:
        conn, addr = s.accept()
        threading.Thread(target=serve, args=(conn, addr, folder), daemon=True).start()


if __name__ == "__main__":
    main()
