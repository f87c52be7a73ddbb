#!/usr/bin/env python3
"""UDP ports on 127.0.0.1 that misbehave in front of a real snmpd:

  silent     takes requests and never answers
  slow       forwards to snmpd and answers after SLOW_MS (default 1500 ms)
  malformed  answers every request with bytes that are not SNMP
  truncated  forwards to snmpd and answers with its reply cut short
  elsewhere  forwards to snmpd and sends its reply from another port

Usage: snmp_fault_proxy.py SNMPD_PORT PORTFILE (writes "name=port" lines).
"""
import os
import select
import socket
import sys
import threading
import time

SLOW_MS = int(os.environ.get("SLOW_MS", "1500"))


def main():
    snmpd = ("127.0.0.1", int(sys.argv[1]))
    names = ["silent", "slow", "malformed", "truncated", "elsewhere"]
    socks = {}
    for n in names:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 0))
        socks[n] = s
    tmp = sys.argv[2] + ".tmp"
    with open(tmp, "w") as f:
        for n in names:
            f.write("snmp_%s=%d\n" % (n, socks[n].getsockname()[1]))
    os.rename(tmp, sys.argv[2])

    other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    other.bind(("127.0.0.1", 0))

    def forward(data, delay, cut, sock, client):
        up = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        up.settimeout(2)
        try:
            up.sendto(data, snmpd)
            reply = up.recv(65535)
        except OSError:
            return
        finally:
            up.close()
        if delay:
            time.sleep(delay / 1000.0)
        if cut:
            reply = reply[: len(reply) // 2]
        sock.sendto(reply, client)

    while True:
        ready, _, _ = select.select(list(socks.values()), [], [])
        for s in ready:
            data, client = s.recvfrom(65535)
            if s is socks["silent"]:
                continue
            if s is socks["malformed"]:
                s.sendto(b"\x30\x03\x02\x01" + b"garbage", client)
                continue
            slow = s is socks["slow"]
            cut = s is socks["truncated"]
            sender = other if s is socks["elsewhere"] else s
            threading.Thread(target=forward, daemon=True,
                             args=(data, SLOW_MS if slow else 0, cut, sender, client)).start()


if __name__ == "__main__":
    main()
