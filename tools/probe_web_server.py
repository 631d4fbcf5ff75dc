#!/usr/bin/env python3
"""Probes the overlay server of a running selvaro-cli the way a hostile or unlucky client would,
and prints what the server did and what it cost.

    tools/probe_web_server.py SELVARO_CLI [--slow N] [--seconds S]

Starts `selvaro-cli watch` on a temporary settings folder and a free port, then:
  1. slow clients: N connections (130 by default) that send a request head one byte every 3 s,
     while a normal client asks for the page twice a second: how many normal requests were
     answered, how long they took, and how each slow client ended;
  2. a request with 2,000,000 header lines: the answer, and the server's memory before and after;
  3. 1,000 idle connections from this machine: how many the server keeps, and whether a normal
     request is still answered.
"""
import argparse
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time


def rss_kib(pid, field="VmRSS"):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def request(port, path="/", timeout=10.0):
    """One GET on a new connection: (status line, seconds) or (error, seconds)."""
    start = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n".encode())
            data = b""
            while b"\r\n" not in data:
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
            return data.split(b"\r\n")[0].decode(errors="replace") or "closed", time.monotonic() - start
    except OSError as e:
        return type(e).__name__, time.monotonic() - start


def slow_clients(port, count, seconds):
    socks, ends = [], {}
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Slow: ".encode())
        s.setblocking(False)
        socks.append(s)
    opened = time.monotonic()
    stop = threading.Event()

    def drip():
        while not stop.wait(3.0):
            for i, s in enumerate(socks):
                if i in ends:
                    continue
                try:
                    s.send(b"a")
                except OSError:
                    pass

    def watch():
        while not stop.wait(0.05):
            for i, s in enumerate(socks):
                if i in ends:
                    continue
                try:
                    data = s.recv(4096)
                except BlockingIOError:
                    continue
                except OSError as e:
                    ends[i] = (type(e).__name__, time.monotonic() - opened)
                    continue
                ends[i] = ((data.split(b"\r\n")[0].decode(errors="replace") or "closed"), time.monotonic() - opened)

    threads = [threading.Thread(target=drip), threading.Thread(target=watch)]
    for t in threads:
        t.start()
    answered, times, failures = 0, [], {}
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        status, took = request(port)
        if status.startswith("HTTP/1.1 200"):
            answered += 1
            times.append(took)
        else:
            failures[status] = failures.get(status, 0) + 1
        time.sleep(0.5)
    stop.set()
    for t in threads:
        t.join()
    for s in socks:
        s.close()
    total = answered + sum(failures.values())
    print(f"slow clients: {count}, dripping one byte every 3 s for {seconds} s")
    times.sort()
    if times:
        print(f"  normal requests answered: {answered} of {total}; median {times[len(times) // 2] * 1000:.1f} ms,"
              f" slowest {times[-1] * 1000:.1f} ms; failures: {failures or 'none'}")
    else:
        print(f"  normal requests answered: 0 of {total}; failures: {failures}")
    kinds = {}
    for status, at in ends.values():
        kinds.setdefault(status, []).append(at)
    for status, ats in sorted(kinds.items()):
        print(f"  slow clients ended with {status!r}: {len(ats)}, after {min(ats):.1f}-{max(ats):.1f} s")
    if len(ends) < count:
        print(f"  slow clients still connected at the end: {count - len(ends)}")


def header_bomb(port, pid, lines):
    before = rss_kib(pid)
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n".encode())
    sent, answer = 0, b""
    block = b"X-A: b\r\n" * 10000
    s.settimeout(10)
    start = time.monotonic()
    try:
        for _ in range(lines // 10000):
            s.sendall(block)
            sent += len(block)
    except OSError as e:
        print(f"  sending stopped after {sent / 1e6:.2f} MB: {type(e).__name__}")
    try:
        s.sendall(b"\r\n")
    except OSError:
        pass
    try:
        while True:
            chunk = s.recv(4096)
            if not chunk:
                break
            answer += chunk
    except OSError:
        pass
    s.close()
    time.sleep(0.5)
    after, peak = rss_kib(pid), rss_kib(pid, "VmHWM")
    print(f"request with {lines:,} header lines ({lines * 8 / 1e6:.0f} MB):")
    status = answer.split(b"\r\n")[0].decode(errors="replace") or "none"
    print(f"  answer: {status}, in {time.monotonic() - start:.2f} s")
    print(f"  server memory: {before / 1024:.1f} MiB before, {after / 1024:.1f} MiB after (peak {peak / 1024:.1f} MiB)")


def flood(port, count):
    socks = []
    for _ in range(count):
        try:
            socks.append(socket.create_connection(("127.0.0.1", port), timeout=5))
            socks[-1].sendall(b"G")  # a head begun, so the idle limit does not close it first
        except OSError:
            break
    time.sleep(1.0)
    alive = 0
    for s in socks:
        s.setblocking(False)
        try:
            s.recv(1)  # an answer or the end: the server let it go
        except BlockingIOError:
            alive += 1
        except OSError:
            pass
    status, took = request(port)
    print(f"{len(socks)} connections opened from this machine: {alive} kept by the server;"
          f" a normal request then: {status} in {took * 1000:.1f} ms")
    for s in socks:
        s.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("cli")
    parser.add_argument("--slow", type=int, default=130)
    parser.add_argument("--seconds", type=float, default=20)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="selvaro-probe-")
    os.makedirs(f"{work}/acc")
    os.makedirs(f"{work}/set")
    with open(f"{work}/set/Settings.ini", "w") as f:
        f.write("[main]\nEnableWebServer=1\nevents.count=1\n[EventOptions1]\nevent.type=0\nevent.action=0\n"
                "event.enabled=1\nevent.name=page\nWeb.IsSimple=1\nWeb.name=/\nTemplate.Text={ALLWIN}\n")
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    out = open(f"{work}/out.txt", "w")
    server = subprocess.Popen([args.cli, "watch", "--accounts", f"{work}/acc", "--settings", f"{work}/set",
                               "--port", str(port)], stdout=out, stderr=subprocess.STDOUT)
    try:
        for _ in range(100):
            if request(port)[0].startswith("HTTP/1.1 200"):
                break
            time.sleep(0.1)
        print(f"server pid {server.pid}, port {port}, memory {rss_kib(server.pid) / 1024:.1f} MiB")
        slow_clients(port, args.slow, args.seconds)
        header_bomb(port, server.pid, 2_000_000)
        flood(port, 1000)
    finally:
        server.terminate()
        server.wait(timeout=20)
    return 0


if __name__ == "__main__":
    sys.exit(main())
