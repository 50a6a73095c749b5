#!/usr/bin/python3
"""flashdl-station --http during a run over simulated modems on ptys
(flashdl-modem): the page in headless Chromium, /status against its schema,
/records against the record's schema, and the bounds with 50 idle clients
and a slowloris held open.

    station_page_test.py CASE SCHEMA FLASHDL FLASHDL_MODEM FLASHDL_IMAGE FLASHDL_STATION

CASE is `browser`, `limits` or `line-limits` (the same clients held while a
line-mode station flashes modems whose links appear in its folder). The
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


def until(seconds, what, check):
    """Checks every 50 ms until CHECK gives something true; fails naming WHAT."""
    end = time.monotonic() + seconds
    while True:
        got = check()
        if got:
            return got
        if time.monotonic() > end:
            fail("%s: not within %d s" % (what, seconds))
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


def browser():
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
    from selenium.common.exceptions import StaleElementReferenceException

    images()
    good, _ = modem("tty1", "VRNR2")
    bad, _ = modem("tty2", "VRNT0")
    # A device name with markup in it, on a modem that programs for long:
    # the run goes on while the page is read, and the name stays text.
    odd, _ = modem("tty<i>3", "VRNR2,flash-ms=600000")
    st, base = station([good, bad, odd])

    code, ctype, page, _ = get(base)
    if code != 200 or not ctype.startswith("text/html"):
        fail("/ is %d %s" % (code, ctype))

    opts = webdriver.ChromeOptions()
    opts.binary_location = "/usr/bin/chromium"
    for a in ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
              "--disable-component-update", "--disable-sync", "--window-size=1100,800",
              "--user-data-dir=" + os.path.join(TMP, "chromium-profile")]:
        opts.add_argument(a)
    if os.geteuid() == 0:
        opts.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver", log_path=os.path.join(TMP, "chromedriver.log")),
                              options=opts)
    try:
        driver.set_page_load_timeout(20)
        driver.get(base)
        # The page draws its tiles anew at each poll: an element read a moment
        # after it was found may be gone, and is found again.
        wait = WebDriverWait(driver, 60, poll_frequency=0.1, ignored_exceptions=(StaleElementReferenceException,))
        def first_of(css, *reads):
            # Found and read in one go, again if the page drew it anew meanwhile.
            def read(d):
                found = d.find_elements(By.CSS_SELECTOR, css)
                return found and tuple(r(found[0]) for r in reads)
            return wait.until(read)

        port_of = lambda e: e.get_attribute("data-port")
        text_of = lambda e: e.text
        ok_port, ok_text = first_of('.tile[data-state="ok"]', port_of, text_of)
        if ok_port != good or "done/ok" not in ok_text:
            fail("the ok tile is %r: %r" % (ok_port, ok_text))
        bad_port, bad_text = first_of('.tile[data-state="FAILED"]', port_of, text_of)
        if bad_port != bad or "FAILED" not in bad_text:
            fail("the failed tile is %r: %r" % (bad_port, bad_text))
        (reason,) = first_of("tr.failure td.reason", text_of)
        # The model's firmware is absent: found before anything is sent.
        why = "VRNT0FW.HEX: no such file: nothing sent"
        if why not in reason:
            fail("the failure's reason on the page is %r" % reason)
        if why not in bad_text:
            fail("the failed tile does not say why: %r" % bad_text)
        counts = wait.until(lambda d: {k: d.find_element(By.ID, "total-" + k).text
                                       for k in ("ok", "failed", "done", "yield")})
        want = {"ok": "1", "failed": "1", "done": "2", "yield": "50.0 %"}
        if counts != want:
            fail("the page's totals are %s, not %s" % (counts, want))
        tile_of_odd = '.tile[data-port="%s"]' % odd.replace('"', '\\"')

        def read_odd(d):
            t = d.find_element(By.CSS_SELECTOR, tile_of_odd)
            return (bool(t.find_elements(By.TAG_NAME, "i")), t.text, t.get_attribute("innerHTML"),
                    t.get_attribute("data-state"), t.find_element(By.CSS_SELECTOR, ".seconds").text)

        markup, text, inner, state, first = wait.until(read_odd)
        if markup or odd not in text:
            fail("the device name with markup was not shown as text: %r" % inner)
        if state not in ("detecting", "running"):
            fail("the long modem's tile is %s" % state)
        # The page follows without a reload: the seconds of the running tile go on.
        wait.until(lambda d: d.find_element(By.CSS_SELECTOR, '.tile[data-port="%s"] .seconds' % odd).text != first)
        driver.save_screenshot(os.path.join(os.getcwd(), "statuspage.png"))
        print("screenshot:", os.path.join(os.getcwd(), "statuspage.png"))
    finally:
        driver.quit()

    s = status(base)
    check_schema(s)
    if (s["totals"]["ok"], s["totals"]["failed"], s["totals"]["busy"]) != (1, 1, 1):
        fail("/status totals: %s" % s["totals"])
    check_records(base, [good, bad])
    rc = end(st, "the station")
    if rc != 128 + signal.SIGTERM:
        fail("the station ended with %d on SIGTERM, not 143" % rc)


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
