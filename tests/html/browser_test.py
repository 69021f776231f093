#!/usr/bin/env python3
"""Each example machine's page opened in a real browser (Debian's chromium in its headless
shell build, which starts none of the browser's own update or sign-in requests; a fresh profile
in a temporary folder, every host name unresolvable so nothing can be fetched): the page
loads with nothing said on the console and no request beyond its own file, its accessible
text names every slot of the host's JSON document with its card or "empty" or "unknown",
a screenshot is written, and the drawn PCI Express connectors are as long as their lanes
are many. The index page of all the machines' documents lists each machine. Every browser
process started ends before the test does.

DOVOZIR_PAGE_PNG=FILE keeps the screenshot of pcie-links.json's page there (the README's
picture).
"""
import argparse
import glob
import html.parser
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

BROWSER_SECONDS = 60
FAILURES = []


def fail(what):
    FAILURES.append(what)
    print("FAIL: " + what, file=sys.stderr)


def processes_naming(marker):
    """The processes whose command line names `marker` (the test's own profile folder)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                if marker.encode() in f.read():
                    found.append(int(entry))
        except OSError:
            pass
    return found


class Browser:
    """Runs chromium once per call, each time with the same fresh profile, and ends every
    process it started: the process group it leads, and any process naming its profile."""

    def __init__(self, chromium, scratch):
        self.chromium = chromium
        self.profile = tempfile.mkdtemp(prefix="profile-", dir=scratch)
        self.scratch = scratch
        self.runs = 0

    def run(self, url, *extra):
        self.runs += 1
        netlog = os.path.join(self.scratch, "net-%d.json" % self.runs)
        args = [self.chromium, "--headless", "--no-sandbox", "--disable-gpu",
                "--user-data-dir=" + self.profile, "--no-first-run", "--no-default-browser-check",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--disable-extensions", "--disable-default-apps",
                "--host-resolver-rules=MAP * ~NOTFOUND", "--proxy-server=127.0.0.1:9",
                "--enable-logging=stderr", "--v=0", "--log-net-log=" + netlog,
                "--window-size=1700,1300"] + list(extra) + [url]
        child = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 start_new_session=True)
        try:
            out, err = child.communicate(timeout=BROWSER_SECONDS)
        except subprocess.TimeoutExpired:
            out, err = b"", b""
            fail("chromium did not finish within %d s on %s" % (BROWSER_SECONDS, url))
        finally:
            self.end(child)
        return child.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace"), netlog

    def end(self, child):
        try:
            os.killpg(child.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        child.wait()
        for pid in processes_naming(self.profile):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + 10
        while processes_naming(self.profile) and time.monotonic() < deadline:
            time.sleep(0.1)
        left = processes_naming(self.profile)
        if left:
            fail("chromium processes still running: %s" % left)


def console_lines(stderr):
    return [line for line in stderr.splitlines() if ":CONSOLE" in line]


def requested_urls(netlog):
    """Every URL a request of the browser asked for, from its network log."""
    try:
        with open(netlog, encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError:
        return None
    # A log cut off by the kill lacks its closing brackets.
    for tail in ("", "]}", "\n]}"):
        try:
            log = json.loads(text + tail)
            break
        except ValueError:
            log = None
    if log is None:
        return None
    urls = set()
    for event in log.get("events", []):
        params = event.get("params") or {}
        for key in ("url", "original_url"):
            if isinstance(params.get(key), str):
                urls.add(params[key])
    return urls


class Dom(html.parser.HTMLParser):
    """The slot elements of the drawing (label, title), its connectors and the index's links."""

    def __init__(self):
        super().__init__()
        self.slots = []        # [aria-label, title text]
        self.connectors = []   # (kind, lanes, width, has title)
        self.links = []
        self.stack = []
        self.title_of = None
        self.text = []

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        self.stack.append((tag, a))
        cls = (a.get("class") or "").split()
        if tag == "g" and "slot" in cls:
            self.slots.append([a.get("aria-label"), None, a.get("role")])
        elif tag == "rect" and "connector" in cls:
            self.connectors.append([a.get("data-kind"), int(a.get("data-lanes", "0")),
                                    float(a.get("width", "0")), False])
        elif tag == "title" and len(self.stack) >= 2:
            self.title_of = self.stack[-2]
            self.text = []
        elif tag == "a":
            self.links.append(a.get("href"))

    def handle_endtag(self, tag):
        if tag == "title" and self.title_of is not None:
            parent_tag, parent = self.title_of
            words = "".join(self.text).strip()
            if parent_tag == "g" and self.slots:
                self.slots[-1][1] = words
            elif parent_tag == "rect" and self.connectors and words:
                self.connectors[-1][3] = True
            self.title_of = None
        while self.stack:
            if self.stack.pop()[0] == tag:
                break

    def handle_data(self, data):
        if self.title_of is not None:
            self.text.append(data)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if len(head) < 24 or head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", head[16:24])


def check_slots(name, document, dom):
    slots = (document.get("overview") or {}).get("slots") or []
    if len(dom.slots) != len(slots):
        fail("%s: %d slots drawn, the document has %d" % (name, len(dom.slots), len(slots)))
        return
    for drawn, slot in zip(dom.slots, slots):
        label, title, role = drawn
        where = "%s slot %s" % (name, slot["slot"])
        if not label or label != title or role != "img":
            fail("%s: the accessible text is missing or differs from the title: %r %r" % (where, label, title))
            continue
        if not label.startswith("Slot %d" % slot["slot"]):
            fail("%s: labelled %r" % (where, label))
        designation = (slot.get("firmware") or {}).get("designation")
        if designation and designation not in label:
            fail("%s: the designation %r is not in %r" % (where, designation, label))
        verdict = slot["verdictName"]
        if verdict in ("empty", "unknown"):
            if ": " + verdict not in label:
                fail("%s: %s, but labelled %r" % (where, verdict, label))
            if verdict == "unknown" and slot.get("reason") and slot["reason"] not in label:
                fail("%s: the reason is not in %r" % (where, label))
        else:
            cards = slot.get("contents") or []
            if not cards:
                fail("%s: %s without a card in the document" % (where, verdict))
            for card in cards:
                address = card["id"].split(" ")[0] if card["bus"] == "PCI" else card["id"]
                if address not in label:
                    fail("%s: the card %s is not in %r" % (where, address, label))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    ap.add_argument("--chromium", required=True)
    ap.add_argument("--machines", required=True)
    opts = ap.parse_args()

    scratch = tempfile.mkdtemp(prefix="dovozir-pages-")
    try:
        browser = Browser(opts.chromium, scratch)
        env = dict(os.environ, DOVOZIR_REGISTRY=os.path.join(scratch, "registry.reg"))

        # The checks themselves: a page that writes to the console is caught.
        planted = os.path.join(scratch, "planted.html")
        with open(planted, "w") as f:
            # The host name resolves to nothing here, so the request leaves no trace
            # outside the browser; the log shows it was made.
            f.write("<!DOCTYPE html><p>x</p><img src='http://planted.invalid/x.png'>"
                    "<script>console.error('planted')</script>")
        _, _, err, netlog = browser.run("file://" + planted, "--dump-dom")
        if not any("planted" in line for line in console_lines(err)):
            fail("a console message of a planted page was not seen")
        if "http://planted.invalid/x.png" not in (requested_urls(netlog) or ()):
            fail("a planted page's request was not seen in the network log")

        docs = os.path.join(scratch, "docs")
        os.mkdir(docs)
        lanes_seen = set()
        machines = sorted(glob.glob(os.path.join(opts.machines, "*.json")))
        for path in machines:
            name = os.path.splitext(os.path.basename(path))[0]
            data = tempfile.mkdtemp(prefix="data-", dir=scratch)
            page = os.path.join(scratch, name + ".html")
            run = subprocess.run([opts.host, "--machine", path, "--data-dir", data, "--json",
                                  "--html", page], capture_output=True, env=env, timeout=120)
            if run.returncode != 0:
                fail("%s: the host ended with %d: %s" % (name, run.returncode, run.stderr.decode()))
                continue
            document = json.loads(run.stdout)
            with open(os.path.join(docs, name + ".json"), "wb") as f:
                f.write(run.stdout)

            shot = os.path.join(scratch, name + ".png")
            rc, dom_text, err, netlog = browser.run("file://" + page, "--dump-dom")
            if rc != 0 or "</html>" not in dom_text:
                fail("%s: chromium ended with %s without the document" % (name, rc))
            for line in console_lines(err):
                fail("%s: console: %s" % (name, line))
            urls = requested_urls(netlog)
            if urls is None:
                fail("%s: no network log" % name)
            else:
                for url in urls - {"file://" + page}:
                    fail("%s: a request beyond the page: %s" % (name, url))
            dom = Dom()
            dom.feed(dom_text)
            check_slots(name, document, dom)
            for kind, lanes, width, titled in dom.connectors:
                if not titled:
                    fail("%s: a %s connector without its accessible title" % (name, kind))
            pcie = sorted((lanes, width) for kind, lanes, width, _ in dom.connectors if kind == "pcie")
            for (l1, w1), (l2, w2) in zip(pcie, pcie[1:]):
                if (l1 < l2 and not w1 < w2) or (l1 == l2 and w1 != w2):
                    fail("%s: an x%d connector %.1f wide beside an x%d %.1f wide" % (name, l1, w1, l2, w2))
            lanes_seen.update(lanes for lanes, _ in pcie)

            rc, _, err, _ = browser.run("file://" + page, "--screenshot=" + shot)
            size = png_size(shot) if os.path.exists(shot) else None
            if not size or size[0] < 600 or size[1] < 600:
                fail("%s: no screenshot (%s)" % (name, size))
            # And as a phone shows it: the drawing keeps its size beside the screen's edge.
            phone = os.path.join(scratch, name + "-phone.png")
            browser.run("file://" + page, "--screenshot=" + phone, "--window-size=390,844")
            if (png_size(phone) if os.path.exists(phone) else None) != (390, 844):
                fail("%s: no phone-sized screenshot" % name)
            if name == "pcie-links" and os.environ.get("DOVOZIR_PAGE_PNG") and size:
                shutil.copyfile(shot, os.environ["DOVOZIR_PAGE_PNG"])
            print("%s: %d slots, %d connectors, screenshot %sx%s" %
                  (name, len(dom.slots), len(dom.connectors), *(size or ("?", "?"))))

        for needed in (1, 4, 8, 16):
            if needed not in lanes_seen:
                fail("no x%d connector was drawn on any example machine's page" % needed)

        # The pages in print, and the index of all the machines.
        pdf = os.path.join(scratch, "print.pdf")
        browser.run("file://" + os.path.join(scratch, "pcie-workstation.html"), "--print-to-pdf=" + pdf)
        if not os.path.exists(pdf) or open(pdf, "rb").read(5) != b"%PDF-":
            fail("the page was not printed")
        out = os.path.join(scratch, "fleet")
        run = subprocess.run([opts.host, "html", docs, "-o", out], capture_output=True, timeout=120)
        if run.returncode != 0:
            fail("html %s ended with %d: %s" % (docs, run.returncode, run.stderr.decode()))
        rc, dom_text, err, _ = browser.run("file://" + os.path.join(out, "index.html"), "--dump-dom")
        for line in console_lines(err):
            fail("index: console: %s" % line)
        dom = Dom()
        dom.feed(dom_text)
        expected = sorted(os.path.basename(m)[:-5] + ".html" for m in machines)
        if sorted(dom.links) != expected:
            fail("the index links %s, not %s" % (sorted(dom.links), expected))
        for link in dom.links:
            if not os.path.exists(os.path.join(out, link)):
                fail("the index links %s, which was not written" % link)
        print("%d machines, %d browser runs" % (len(machines), browser.runs))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if FAILURES:
        print("%d failures" % len(FAILURES), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
