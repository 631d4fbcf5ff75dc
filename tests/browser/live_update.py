#!/usr/bin/env python3
"""The default card page in headless Chromium follows the counters without reloading.

    live_update.py SELVARO_CLI TEMPLATE_PACK ARTIFACT_DIR SHARED_DIR

A running selvaro-cli serves the card; the browser is driven over the DevTools protocol (on a
pipe). An ARAM replay is counted while the page is open: the card must show the ARAM row (hidden
before, as no ARAM game was played) with the new numbers, in place (the page is not reloaded), and
without asking the server again and again while the event stream is up. Then the same page from
another address of this machine (as a browser on the local network sees it with --listen-all):
the event stream is refused there, and the page asks every 3 seconds instead.
Exit 77 (skipped) without Chromium, the template pack or the shared replays.
"""
import json
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77


class Browser:
    """Headless Chromium driven over --remote-debugging-pipe (JSON messages ended by NUL)."""

    def __init__(self, executable, profile):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()

        def pipes():
            os.dup2(to_browser_r, 3)
            os.dup2(from_browser_w, 4)

        self.process = subprocess.Popen(
            [executable, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--remote-debugging-pipe", f"--user-data-dir={profile}", "--window-size=560,440", "about:blank"],
            preexec_fn=pipes, close_fds=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buffer = b""
        self.last = 0
        self.session = None

    def call(self, method, params=None, session=True, timeout=30):
        self.last += 1
        message = {"id": self.last, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        until = time.monotonic() + timeout
        while True:
            while b"\0" not in self.buffer:
                left = until - time.monotonic()
                if left <= 0 or not select.select([self.from_browser], [], [], left)[0]:
                    raise TimeoutError(method)
                chunk = os.read(self.from_browser, 1 << 16)
                if not chunk:
                    raise EOFError("the browser ended")
                self.buffer += chunk
            text, _, self.buffer = self.buffer.partition(b"\0")
            answer = json.loads(text)
            if answer.get("id") == self.last:
                if "error" in answer:
                    raise RuntimeError(f"{method}: {answer['error']}")
                return answer.get("result", {})

    def open(self, url):
        target = self.call("Target.createTarget", {"url": url}, session=False)["targetId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True},
                                 session=False)["sessionId"]

    def eval(self, expression):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                "awaitPromise": True})
        return result.get("result", {}).get("value")

    def wait_for(self, expression, seconds):
        until = time.monotonic() + seconds
        while time.monotonic() < until:
            try:
                if self.eval(expression):
                    return True
            except RuntimeError:
                pass  # between documents
            time.sleep(0.1)
        return False

    def screenshot(self, path):
        import base64
        data = self.call("Page.captureScreenshot", {"format": "png"})["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def close(self):
        self.process.kill()
        self.process.wait()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def lan_address():
    """An address of this machine other than loopback (no packet is sent), or None."""
    try:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.connect(("10.255.255.255", 1))
            address = s.getsockname()[0]
        return None if address.startswith("127.") else address
    except OSError:
        return None


def start(cli, work, port, *extra):
    out = open(f"{work}/out-{port}.txt", "w")
    process = subprocess.Popen([cli, "watch", "--accounts", f"{work}/Accounts", "--settings", f"{work}/Selvaro",
                                "--port", str(port), *extra], stdout=out, stderr=subprocess.STDOUT)
    for _ in range(100):
        if "Ctrl-C" in open(f"{work}/out-{port}.txt").read():
            break
        time.sleep(0.1)
    return process


def stop(process):
    process.terminate()
    process.wait(timeout=20)


def fail(message, work):
    print(f"FAIL: {message}")
    for name in sorted(os.listdir(work)):
        if name.startswith("out-"):
            print(f"--- {name}\n" + open(f"{work}/{name}").read())
    return 1


# The card's state as the page shows it: ARAM row shown?, its wins, the total wins, a marker that
# a reload would lose, and how often the page fetched itself.
STATE = """(() => {
  const aram = document.querySelector('tr.aram');
  return JSON.stringify({
    aramShown: !!aram && getComputedStyle(aram).display !== 'none',
    aramWins: aram ? aram.querySelector('td.w').textContent : null,
    aramMeter: aram ? aram.querySelector('.meter i').style.width : null,
    total: document.querySelector('tr.all td.w').textContent,
    marked: window.liveTestMark === 1,
    fetches: performance.getEntriesByType('resource')
      .filter(e => e.initiatorType === 'fetch' && new URL(e.name).pathname === location.pathname).length,
  });
})()"""


def main():
    cli, pack, artifacts, shared = sys.argv[1:5]
    browser_exe = shutil.which("chromium") or shutil.which("chromium-browser")
    replay = os.path.join(shared, "replays", "SilverCity1_85267.StormReplay")  # ARAM, its first player won
    if not browser_exe:
        print("SKIP: Chromium is not installed")
        return SKIP
    if not os.path.isfile(pack) or not os.path.isfile(replay):
        print("SKIP: no template pack was built, or the shared replays are absent")
        return SKIP
    os.makedirs(artifacts, exist_ok=True)
    work = tempfile.mkdtemp(prefix="selvaro-live-")
    os.makedirs(f"{work}/Accounts")
    os.makedirs(f"{work}/Selvaro")
    try:
        first = subprocess.run([cli, "update", "--settings", f"{work}/Selvaro"], capture_output=True, text=True)
        if "Page templates installed" not in first.stdout + first.stderr:
            return fail("no templates installed: " + first.stdout + first.stderr, work)
        with open(f"{work}/Selvaro/Settings.ini", "w") as f:
            f.write("[main]\nbatletag=thePatriarch#1281\nEnableWebServer=1\nevents.count=1\n[EventOptions1]\n"
                    "event.type=0\nevent.action=0\nevent.enabled=1\nevent.name=card\nWeb.IsSimple=0\n"
                    "Web.name=/card\nTemplate.Name=selvaro-card\n")
        with open(f"{work}/Selvaro/Stats.ini", "w") as f:
            f.write("[gmQuickMatch]\nDeath=14\nWins=12\nLoses=8\n")

        port = free_port()
        server = start(cli, work, port)
        browser = Browser(browser_exe, f"{work}/profile")
        try:
            browser.open(f"http://127.0.0.1:{port}/card/")
            if not browser.wait_for("document.querySelector('tr.all td.w')?.textContent === '12'", 20):
                return fail("the card did not show the stored counters", work)
            browser.eval("window.liveTestMark = 1")
            time.sleep(1.5)  # the stream is up (its first message makes one fetch)
            before = json.loads(browser.eval(STATE))
            if before["aramShown"]:
                return fail(f"the ARAM row shows before any ARAM game: {before}", work)
            shutil.copy(replay, f"{work}/Accounts/g.StormReplay")
            if not browser.wait_for("document.querySelector('tr.aram td.w').textContent === '1'", 20):
                return fail(f"the card did not follow the count: {browser.eval(STATE)}", work)
            time.sleep(4)  # long enough for a poll, were the page polling
            after = json.loads(browser.eval(STATE))
            print(f"loopback: before {before}, after {after}")
            if not after["marked"]:
                return fail("the page was reloaded instead of changed in place", work)
            if not after["aramShown"] or after["aramMeter"] != "100%" or after["total"] != "13":
                return fail(f"wrong card after the count: {after}", work)
            if after["fetches"] - before["fetches"] > 2:
                return fail(f"the page polled although the event stream was up: {before} -> {after}", work)
            browser.screenshot(f"{artifacts}/template-card-live.png")
        finally:
            browser.close()
            stop(server)

        address = lan_address()
        if not address:
            print("PASS (loopback only: this machine has no other address)")
            return 0
        port = free_port()
        server = start(cli, work, port, "--listen-all")
        browser = Browser(browser_exe, f"{work}/profile2")
        try:
            browser.open(f"http://{address}:{port}/card/")
            if not browser.wait_for("document.querySelector('tr.all td.w')?.textContent === '13'", 20):
                return fail(f"the card did not load from {address}", work)
            browser.eval("window.liveTestMark = 1")
            start_state = json.loads(browser.eval(STATE))
            time.sleep(7.5)
            later = json.loads(browser.eval(STATE))
            print(f"network address {address}: {start_state} -> {later}")
            if not later["marked"]:
                return fail("the page was reloaded while polling", work)
            if later["fetches"] - start_state["fetches"] < 2:
                return fail("without the event stream the page did not ask every 3 seconds", work)
        finally:
            browser.close()
            stop(server)
        print("PASS: the card follows the counters in place (event stream on this machine, polling from the network)")
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
