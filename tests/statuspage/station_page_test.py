#!/usr/bin/python3
"""flashdl-station --http during a run over simulated modems on ptys
(flashdl-modem): the page in headless Chromium, /status against its schema,
/records against the record's schema, and the bounds with 50 idle clients
and a slowloris held open.

    station_page_test.py CASE SCHEMA FLASHDL FLASHDL_MODEM FLASHDL_IMAGE FLASHDL_STATION

CASE is `browser` (the page in Chromium while a line-mode station flashes
modems whose links appear in its folder one after another), `limits` (a
batch) or `line-limits` (the same clients held in line mode). The
screenshot goes into the current folder (the test's own). Every wait is
bounded and names what did not come; every program started here is ended by
its id.
"""
import json
import os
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
import urllib.request

CASE, SCHEMA, FLASHDL, MODEM, IMAGE, STATION = sys.argv[1:7]
# The record's schema ships beside the status page's.
RECORD_SCHEMA = os.path.join(os.path.dirname(SCHEMA), "flashdl-record.schema.json")
VALIDATE_RECORD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "validate_record.py")
TMP = tempfile.mkdtemp(prefix="flashdl-page.")
RUN = os.path.join(TMP, "run")
os.mkdir(RUN)
STARTED = []


def fail(why):
    print("FAIL: " + why, file=sys.stderr)
    for name in sorted(os.listdir(TMP)):
        if name.endswith((".err", ".log")):
            with open(os.path.join(TMP, name), errors="replace") as f:
                print("--- last lines of %s:\n%s" % (name, "".join(f.readlines()[-15:])), file=sys.stderr)
    sys.exit(1)


def until(seconds, what, check, last=lambda: ""):
    """Checks every 50 ms until CHECK gives something true; fails naming WHAT
    and what LAST says of the last check."""
    end = time.monotonic() + seconds
    while True:
        got = check()
        if got:
            return got
        if time.monotonic() > end:
            fail("%s: not within %d s%s" % (what, seconds, last()))
        time.sleep(0.05)


def start(args, name, **kw):
    p = subprocess.Popen(args, stdout=open(os.path.join(TMP, name + ".out"), "w"),
                         stderr=open(os.path.join(TMP, name + ".err"), "w"), **kw)
    STARTED.append(p)
    return p


def end(p, what, sig=signal.SIGTERM, seconds=30):
    if p.poll() is None:
        p.send_signal(sig)
    try:
        return p.wait(seconds)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait(5)
        fail("%s did not end within %d s of %s" % (what, seconds, sig.name))


def cleanup():
    for p in STARTED:
        if p.poll() is None:
            p.kill()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                print("pid %d did not end on SIGKILL" % p.pid, file=sys.stderr)
    shutil.rmtree(TMP, ignore_errors=True)


def image(*args):
    subprocess.run([IMAGE, "--force", *args], cwd=RUN, check=True, stdout=subprocess.DEVNULL)


def modem(link_name, setting):
    link = os.path.join(TMP, link_name)
    p = start([MODEM, "--model", setting, "--link", link], "modem-" + re.sub(r"\W", "_", link_name))
    until(10, "flashdl-modem's pty " + link, lambda: os.path.islink(link))
    return link, p


def station(args):
    env = dict(os.environ, FLASHDL_PROGRAM=os.path.realpath(FLASHDL))
    p = start([STATION, "--http", "127.0.0.1:0", "--results", os.path.join(TMP, "runs.jsonl"), *args],
              "station", cwd=RUN, env=env)

    def address():
        with open(os.path.join(TMP, "station.err"), errors="replace") as f:
            m = re.search(r"the status page is at (http://127\.0\.0\.1:\d+/)", f.read())
        if not m and p.poll() is not None:
            fail("the station ended with %d before it served its page" % p.returncode)
        return m and m.group(1)
    return p, until(20, "the station's page address on stderr", address)


def get(url, seconds=10):
    began = time.monotonic()
    with urllib.request.urlopen(url, timeout=seconds) as r:
        body = r.read()
        return r.status, r.headers.get("Content-Type", ""), body, time.monotonic() - began


def status(base):
    return json.loads(get(base + "status")[2])


def check_schema(doc):
    import jsonschema
    with open(SCHEMA) as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    errors = sorted(jsonschema.Draft202012Validator(schema).iter_errors(doc), key=str)
    if errors:
        fail("/status fails its schema: " + "; ".join(e.message for e in errors[:5]))


def check_records(base, devices_ended):
    code, ctype, body, _ = get(base + "records")
    lines = body.decode().splitlines()
    records = [json.loads(line) for line in lines]
    if sorted(r["device"] for r in records) != sorted(devices_ended):
        fail("/records holds %s, not one record each of %s" % ([r["device"] for r in records], devices_ended))
    with open(os.path.join(TMP, "runs.jsonl")) as f:
        written = f.read().splitlines()
    if written[:len(lines)] != lines:
        fail("/records is not what --results wrote")
    # Each record as the record's own schema has it, by the one validator.
    served = os.path.join(TMP, "records.jsonl")
    with open(served, "wb") as f:
        f.write(body)
    check = subprocess.run([sys.executable, VALIDATE_RECORD, RECORD_SCHEMA, served],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if check.returncode != 0:
        fail("/records fails the record's schema: " + check.stdout.strip())


def images():
    image("BOOT2M01.S37", "3000")
    image("--data", "2048", "VRNR2FW.S37")
    # No VRNT0FW.HEX: a VRN-T0 fails, and says why.


# The page as one snapshot, read by one script in the page: the page draws
# its tiles anew at each poll, and what is read in one go cannot be half of
# one drawing and half of the next, nor an element that has gone since.
READ_PAGE = """
const text = (root, css) => { const e = root.querySelector(css); return e ? e.innerText : null; };
return {
  link: text(document, "#link"),
  totals: Object.fromEntries(["ok", "failed", "done", "not-started", "yield", "busy", "ports"]
                             .map(k => [k, text(document, "#total-" + k)])),
  tiles: Array.from(document.querySelectorAll(".tile"), t => ({
    port: t.getAttribute("data-port"), state: t.getAttribute("data-state"), text: t.innerText,
    markup: t.querySelectorAll("i").length, html: t.innerHTML, seconds: text(t, ".seconds"),
    counts: text(t, ".counts"), reason: text(t, ".reason")})),
  failures: Array.from(document.querySelectorAll("#failures tr.failure"), r => ({
    port: text(r, "td.port"), reason: text(r, "td.reason"), words: text(r, "td.words")})),
};
"""


def open_page(base):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    opts = webdriver.ChromeOptions()
    opts.binary_location = "/usr/bin/chromium"
    for a in ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
              "--disable-component-update", "--disable-sync", "--window-size=1400,1000",
              "--user-data-dir=" + os.path.join(TMP, "chromium-profile")]:
        opts.add_argument(a)
    if os.geteuid() == 0:
        opts.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver", log_path=os.path.join(TMP, "chromedriver.log")),
                              options=opts)
    driver.set_page_load_timeout(20)
    driver.set_script_timeout(10)
    driver.get(base)
    return driver


def browser():
    """A line-mode station (one modem at a time) watching a folder where
    modems appear one after another: one that is flashed, one whose firmware
    is absent, one that programs for long under a name with markup in it,
    and one that waits its turn behind it. The page, open from before the
    first, follows them without a reload; what it shows is held to the
    station's records, and SIGINT ends the day with its totals."""
    images()
    watched = os.path.join(TMP, "by-id")
    os.mkdir(watched)
    st, base = station(["--line", "--jobs", "1", watched])
    code, ctype, _, _ = get(base)
    if code != 200 or not ctype.startswith("text/html"):
        fail("/ is %d %s" % (code, ctype))

    driver = open_page(base)
    try:
        def page():
            return driver.execute_script(READ_PAGE)

        def page_until(seconds, what, check):
            """The page read every 50 ms until CHECK holds for one reading;
            that reading. Fails naming WHAT and the page's last state."""
            last = [None]

            def read():
                last[0] = page()
                return check(last[0]) and last[0]
            return until(seconds, "the page: " + what, read, lambda: "; it showed " + json.dumps(last[0]))

        def tile(p, port):
            return next((t for t in p["tiles"] if t["port"] == port), None)

        def tile_in(port, *states):
            return lambda p: (tile(p, port) or {}).get("state") in states

        # Live before any modem: no tile, no yield.
        p = page_until(20, "live with no port", lambda p: p["link"].startswith("live") and p["totals"]["done"] == "0")
        if p["tiles"] or p["totals"]["yield"] != "-":
            fail("the page before any modem: %s" % json.dumps(p))

        # One after another, each as its tile ends: flashed; refused when
        # identified, as its firmware is absent; answered ERROR in its loader,
        # so that the modem's last words are a failure's too.
        ended = []
        for name, setting, state in (("usb-a", "VRNR2", "ok"), ("usb-b", "VRNT0", "FAILED"),
                                     ("usb-c", "VRNR2,error=AT**0", "FAILED")):
            link, _ = modem("by-id/" + name, setting)
            p = page_until(60, "the tile of %s %s" % (link, state), tile_in(link, state))
            t = tile(p, link)
            word = "done/ok" if state == "ok" else "FAILED"
            counts = "ok 1, failed 0" if state == "ok" else "ok 0, failed 1"
            if word not in t["text"] or t["counts"] != counts:
                fail("the %s tile of %s: %r" % (state, link, t["text"]))
            ended.append(link)
        good, bad, erred = ended

        # A device name with markup in it, on a modem that programs for long:
        # the run goes on while the page is read, and the name stays text.
        odd, _ = modem("by-id/usb<i>d", "VRNR2,flash-ms=600000")
        p = page_until(60, "the tile of %s running, the first three still shown" % odd,
                       lambda p: tile_in(odd, "running")(p) and p["totals"]["done"] == "3")
        t = tile(p, odd)
        if t["markup"] or odd not in t["text"]:
            fail("the device name with markup was not shown as text: %r" % t["html"])
        # The page follows without a reload: the seconds of the running tile go on.
        page_until(10, "the seconds of %s going on from %s" % (odd, t["seconds"]),
                   lambda q: (tile(q, odd) or {}).get("seconds") not in (None, t["seconds"]))
        # One more while it programs: its turn has not come, which its tile
        # says, unlike a port with no modem.
        waits, _ = modem("by-id/usb-e", "VRNR2")
        p = page_until(60, "the tile of %s waiting its turn" % waits,
                       lambda p: "waiting its turn (--jobs)" in (tile(p, waits) or {}).get("text", ""))
        if tile(p, waits)["state"] != "waiting":
            fail("the tile of %s waiting its turn: %r" % (waits, tile(p, waits)))
        shot = os.path.join(os.getcwd(), "statuspage.png")
        if not driver.save_screenshot(shot):
            fail("no screenshot saved to " + shot)
        print("screenshot:", shot)
        # Read last, so that it holds whatever came since the first readings.
        p = page_until(10, "five tiles", lambda p: len(p["tiles"]) == 5)
    finally:
        driver.quit()

    # What the page showed, held to what the station's records say: the
    # three modems that ended, each with its outcome.
    check_records(base, ended)
    records = [json.loads(line) for line in get(base + "records")[2].decode().splitlines()]
    ok = sum(r["success"] for r in records)
    failed = len(records) - ok
    want = {"ok": str(ok), "failed": str(failed), "done": str(len(records)), "not-started": "0",
            "yield": "%.1f %%" % (100.0 * ok / len(records)), "busy": "1", "ports": "5"}
    if p["totals"] != want:
        fail("the page's totals are %s, the records' %s" % (p["totals"], want))
    if (ok, failed) != (1, 2):
        fail("not one ok and two failed: %s" % records)
    for r in records:
        t = tile(p, r["device"])
        counts = "ok %d, failed %d" % (r["success"], not r["success"])
        if t["counts"] != counts or t["state"] != ("ok" if r["success"] else "FAILED"):
            fail("the tile of %s is %s, %r; its record says %s" % (r["device"], t["state"], t["counts"], counts))
        if not r["success"] and t["reason"] != r["outcome"]:
            fail("the failed tile of %s says %r; its record %r" % (r["device"], t["reason"], r["outcome"]))
    # The last failures, the latest first, each as its record has it.
    failures = [(r["device"], r["outcome"], r.get("modem_said") or "-") for r in reversed(records) if not r["success"]]
    if [(f["port"], f["reason"], f["words"]) for f in p["failures"]] != failures:
        fail("the page's last failures are %s; the records' %s" % (p["failures"], failures))
    by_device = {r["device"]: r for r in records}
    # The absent firmware is said when the modem is identified, and nothing
    # of its script is sent; the refused command's last words are the modem's.
    if not re.search(r"VRNT0FW\.HEX: no such file: nothing sent", by_device[bad]["outcome"]):
        fail("the refused modem's record: %s" % by_device[bad]["outcome"])
    if "ERROR" not in (by_device[erred].get("modem_said") or ""):
        fail("the modem that answered ERROR has no last words in its record: %s" % by_device[erred])

    s = status(base)
    check_schema(s)
    if (s["totals"]["ok"], s["totals"]["failed"], s["totals"]["busy"]) != (1, 2, 1):
        fail("/status totals: %s" % s["totals"])
    if [t["port"] for t in s["tiles"] if t["queued"]] != [waits]:
        fail("/status: the tiles waiting their turn are not just %s: %s" % (waits, s["tiles"]))

    # SIGINT ends the day: the running download presses its STOP and writes
    # its record, and the totals printed are the records'.
    rc = end(st, "the line-mode station", sig=signal.SIGINT, seconds=60)
    if rc != 1:
        fail("the line-mode station ended with %d on SIGINT after a failure, not 1" % rc)
    with open(os.path.join(TMP, "runs.jsonl")) as f:
        records = [json.loads(line) for line in f]
    # The one waiting its turn is not started, and said so at once.
    if [r["device"] for r in records] != ended + [waits, odd]:
        fail("the records after SIGINT are of %s" % [r["device"] for r in records])
    never = records.pop(-2)
    if never["outcome"] != "not started: the station was stopped by SIGINT while this modem waited its turn":
        fail("the record of the modem waiting its turn: %s" % never)
    if records[-1]["success"] or records[-1]["outcome"] != "stopped by signal SIGINT":
        fail("the long modem's record: %s" % records[-1])
    with open(os.path.join(TMP, "station.out"), errors="replace") as f:
        out = f.read()
    ok = sum(r["success"] for r in records)
    totals = "totals: %d modems: %d ok, %d FAILED, 1 not started; yield %.1f %%" % (
        len(records), ok, len(records) - ok, 100.0 * ok / len(records))
    if totals not in out.splitlines():
        fail("the station did not print %r: %r" % (totals, out))


class Hostile(threading.Thread):
    """50 connections that never send a byte and one that sends its request
    a byte at a time, each opened again as soon as the server drops it, as
    a client that means it would."""

    def __init__(self, port):
        super().__init__()
        self.port = port
        self.stop = threading.Event()
        self.reopened = 0
        self.error = None  # why a connection could not be opened again
        self.idle = [self.connect() for _ in range(50)]
        self.slow = self.slowloris()

    def connect(self):
        return socket.create_connection(("127.0.0.1", self.port), timeout=5)

    def slowloris(self):
        s = self.connect()
        s.sendall(b"GET /status HTTP/1.1\r\n")
        return s

    def run(self):
        try:
            self.hold()
        except OSError as e:
            self.error = e

    def hold(self):
        while not self.stop.is_set():
            ready, _, _ = select.select(self.idle + [self.slow], [], [], 0.1)
            for s in ready:
                try:
                    gone = not s.recv(4096)
                except OSError:
                    gone = True
                if gone:
                    self.replace(s)
            try:
                self.slow.sendall(b"X")
            except OSError:
                self.replace(self.slow)

    def replace(self, s):
        s.close()
        self.reopened += 1
        if s is self.slow:
            self.slow = self.slowloris()
        else:
            self.idle[self.idle.index(s)] = self.connect()

    def end(self):
        self.stop.set()
        self.join(10)
        for s in self.idle + [self.slow]:
            s.close()


def ask_page_and_status(base):
    """/ and /status once each: both answered, /status as its schema has it;
    the slower answer's seconds."""
    slowest = 0.0
    for path in ("", "status"):
        code, _, body, took = get(base + path, seconds=5)
        if code != 200:
            fail("/%s answered %d" % (path, code))
        if path == "status":
            check_schema(json.loads(body))
        slowest = max(slowest, took)
    return slowest


def limits():
    images()
    links = [modem("tty%d" % n, "VRNR2,flash-ms=8000")[0] for n in (1, 2)]
    st, base = station(links)
    port = int(re.search(r":(\d+)/$", base).group(1))
    # A second station on the same port is refused before it touches a modem.
    second = subprocess.run([STATION, "--http", "127.0.0.1:%d" % port, os.path.join(TMP, "tty-none")],
                            cwd=RUN, capture_output=True, text=True, timeout=30)
    if second.returncode != 2 or "cannot listen" not in second.stderr or os.path.exists(os.path.join(TMP, "tty-none")):
        fail("a second station on port %d: %d, %r" % (port, second.returncode, second.stderr))
    # Any address is allowed, and one open to other machines is said.
    env = dict(os.environ, FLASHDL_PROGRAM=os.path.realpath(FLASHDL))
    wide = subprocess.run([STATION, "--http", "0.0.0.0:0", os.path.join(TMP, "tty-none")],
                          cwd=RUN, env=env, capture_output=True, text=True, timeout=60)
    if "--http 0.0.0.0:0 is open to other machines" not in wide.stderr:
        fail("a station on 0.0.0.0 does not say so: %r" % wide.stderr)
    hostile = Hostile(port)
    hostile.start()
    worst = 0.0
    rounds = 0
    # While the modems run and the clients are held: every answer within a
    # second, and the station's loop goes on (both modems end).
    try:
        while st.poll() is None and rounds < 400:
            try:
                worst = max(worst, ask_page_and_status(base))
            except OSError as e:
                # The station closes its page as it ends, a moment before
                # its process is gone.
                try:
                    st.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    fail("/ or /status: %s" % e)
                break
            rounds += 1
            time.sleep(0.2)
    finally:
        hostile.end()
    print("%d rounds of / and /status with 50 idle clients and a slowloris (opened again %d times); "
          "the slowest answer %.3f s" % (rounds, hostile.reopened, worst))
    if worst >= 1.0:
        fail("an answer took %.3f s" % worst)
    if rounds < 3:
        fail("only %d rounds before the station ended" % rounds)
    if hostile.reopened == 0:
        fail("the server never dropped an idle client or the slowloris")
    rc = end(st, "the station with its clients held", seconds=60)
    if rc != 0:
        fail("the station ended with %d" % rc)
    with open(os.path.join(TMP, "runs.jsonl")) as f:
        records = [json.loads(line) for line in f]
    if len(records) != 2 or not all(r["success"] for r in records):
        fail("the records: %s" % records)


def line_limits():
    """Line mode with the clients held from the start: each modem whose link
    appears in the watched folder is detected within a few seconds and
    flashed, and the page and /status answer within a second all along."""
    images()
    watched = os.path.join(TMP, "by-id")
    os.mkdir(watched)
    st, base = station(["--line", watched])
    hostile = Hostile(int(re.search(r":(\d+)/$", base).group(1)))
    hostile.start()
    worst = [0.0]
    rounds = [0]

    def answered_and(check):
        """One round of / and /status with every client held, then CHECK."""
        if hostile.error:
            fail("the clients were not all held: %s" % hostile.error)
        try:
            worst[0] = max(worst[0], ask_page_and_status(base))
        except OSError as e:
            fail("/ or /status with the clients held: %s" % e)
        rounds[0] += 1
        return check()

    def records():
        path = os.path.join(TMP, "runs.jsonl")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [json.loads(line) for line in f if line.endswith("\n")]

    links = []
    try:
        for n, name in enumerate(("usb-a", "usb-b"), 1):
            link, _ = modem("by-id/" + name, "VRNR2")
            appeared = time.monotonic()
            links.append(link)

            # The station's own tile, not the modem's log: a loop that
            # started the modem's child and then stalled is caught too.
            def detected():
                return any(link in (t["port"], t["device"]) and t["state"] != "waiting"
                           for t in status(base)["tiles"])
            until(10, "the detection of %s after its link appeared, with the clients held" % link,
                  lambda: answered_and(detected))
            print("%s: detected %.2f s after its link appeared" % (link, time.monotonic() - appeared))
            until(60, "the record of %s" % link, lambda: answered_and(lambda: len(records()) >= n))
    finally:
        hostile.end()
    print("%d rounds of / and /status in line mode with 50 idle clients and a slowloris (opened again %d times); "
          "the slowest answer %.3f s" % (rounds[0], hostile.reopened, worst[0]))
    if worst[0] >= 1.0:
        fail("an answer took %.3f s" % worst[0])
    if hostile.reopened == 0:
        fail("the server never dropped an idle client or the slowloris")
    rc = end(st, "the line-mode station with its clients held", seconds=60)
    if rc != 0:
        fail("the line-mode station ended with %d on SIGTERM after two good modems" % rc)
    got = records()
    if [r["device"] for r in got] != links or not all(r["success"] for r in got):
        fail("the records: %s" % got)


try:
    if CASE == "browser":
        for module, package in (("selenium", "python3-selenium"), ("jsonschema", "python3-jsonschema")):
            try:
                __import__(module)
            except ImportError:
                fail("%s is not installed (Debian: %s)" % (module, package))
        for program, package in (("/usr/bin/chromium", "chromium"), ("/usr/bin/chromedriver", "chromium-driver")):
            if not os.access(program, os.X_OK):
                fail("%s is not installed (Debian: %s)" % (program, package))
        browser()
    elif CASE == "limits":
        limits()
    elif CASE == "line-limits":
        line_limits()
    else:
        fail("no case " + CASE)
finally:
    cleanup()
print("PASS")
