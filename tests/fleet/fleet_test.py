#!/usr/bin/python3
"""A fleet on the real engines: simulated machines, each with its own node_exporter reading the
metrics file that dovozir-host writes as the systemd unit runs it, and one Prometheus scraping
them all. Every PromQL question of the README's fleet section is asked through Prometheus' HTTP
API and its answer checked against what the machines hold.

    fleet_test.py HOST SOURCE_DIR

Everything listens on 127.0.0.1 only; every process the test starts is ended by it, and the
whole test gives up after a bounded time.
"""

import copy
import fcntl
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

from prometheus_client.parser import text_string_to_metric_families

DEADLINE_SECONDS = 240
SCRAPE_SECONDS = 1

started = time.monotonic()
processes = []
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message, file=sys.stderr)


def remaining():
    left = DEADLINE_SECONDS - (time.monotonic() - started)
    if left <= 0:
        raise TimeoutError("the fleet test ran out of time")
    return left


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start(args, log):
    # A process group of its own, so that whatever it starts ends with it.
    p = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                         start_new_session=True)
    processes.append(p)
    return p


def stop_all():
    for p in processes:
        if p.poll() is None:
            os.killpg(p.pid, signal.SIGTERM)
    for p in processes:
        try:
            p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()


def http_json(url):
    with urllib.request.urlopen(url, timeout=min(10, remaining())) as r:
        return json.load(r)


class Fleet:
    def __init__(self, host, source, scratch):
        self.host = host
        self.source = source
        self.scratch = scratch
        self.machines = {}  # instance -> Machine

    def add(self, machine):
        self.machines[machine.instance] = machine


class Machine:
    """One simulated machine: its folder (the service's state folder, which holds the bag and
    the metrics), its textfile folder with the link the tmpfiles rule makes, its exporter."""

    def __init__(self, fleet, name, machine_file):
        self.fleet = fleet
        self.name = name
        self.port = free_port()
        self.instance = "127.0.0.1:%d" % self.port
        self.dir = os.path.join(fleet.scratch, name)
        self.state = os.path.join(self.dir, "state")
        self.textfile = os.path.join(self.dir, "textfile")
        os.makedirs(self.state)
        os.makedirs(self.textfile)
        with open(os.path.join(self.dir, "registry.reg"), "w") as f:
            f.write("Windows Registry Editor Version 5.00\n\n"
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\QXR\\PVL\\Parameters]\n"
                    '"DMIPATH"="%s"\n' % self.state)
        os.symlink(os.path.join(self.state, "dovozir.prom"),
                   os.path.join(self.textfile, "dovozir.prom"))
        self.set_machine(machine_file)

    def set_machine(self, document):
        self.document = document
        self.machine_path = os.path.join(self.dir, "machine.json")
        with open(self.machine_path, "w") as f:
            json.dump(document, f)

    def run(self, hold_bag=False):
        """One inventory as dovozir-inventory.service runs it; the exit status."""
        env = dict(os.environ)
        env["DOVOZIR_REGISTRY"] = os.path.join(self.dir, "registry.reg")
        args = [self.fleet.host, "--data-dir", self.state, "--machine", self.machine_path,
                "--prometheus", os.path.join(self.state, "dovozir.prom")]
        holder = None
        if hold_bag:
            # Another program holds the bag for the whole run.
            holder = open(os.path.join(self.state, "KOVRDMI.BAG"), "ab")
            fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
        try:
            r = subprocess.run(args, cwd=self.state, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               timeout=min(60, remaining()))
        finally:
            if holder:
                holder.close()
        self.exit_status = r.returncode
        self.stderr = r.stderr.decode(errors="replace")
        return r.returncode

    def metrics(self):
        """The metrics file as the host wrote it, parsed: family -> [(labels, value)]."""
        with open(os.path.join(self.state, "dovozir.prom")) as f:
            text = f.read()
        out = {}
        for family in text_string_to_metric_families(text):
            for s in family.samples:
                out.setdefault(s.name, []).append((dict(s.labels), s.value))
        return out

    def start_exporter(self, log):
        exporter = shutil.which("prometheus-node-exporter") or shutil.which("node_exporter")
        start([exporter, "--web.listen-address=" + self.instance,
               "--collector.disable-defaults", "--collector.textfile",
               "--collector.textfile.directory=" + self.textfile], log)


def functions_of(document):
    return document.get("hardwareAccess", {}).get("pci", {}).get("functions", [])


def ids_of(f):
    """A function's vendor and device ID: its header fields, or the first four of the
    configuration bytes a machine file gives in their place."""
    if "config" in f:
        b = bytes.fromhex(f["config"].replace(" ", ""))
        return b[0] | b[1] << 8, b[2] | b[3] << 8
    return int(str(f.get("vendorId")), 0), int(str(f.get("deviceId")), 0)


def has_function(document, vendor, device):
    for f in functions_of(document):
        if ids_of(f) == (vendor, device):
            return True
    return False


def readme_questions(source):
    """The README's fleet questions: (comment, query) from its promql block."""
    with open(os.path.join(source, "README.md")) as f:
        text = f.read()
    block = re.search(r"```promql\n(.*?)```", text, re.S)
    if not block:
        fail("the README has no promql block")
        return []
    questions = []
    comment, query = [], []
    for line in block.group(1).splitlines() + [""]:
        if line.startswith("#") or not line.strip():
            if comment and query:
                questions.append((" ".join(comment), "\n".join(query)))
                comment = []
            query = []
            if line.startswith("#"):
                comment.append(line.lstrip("# ").strip())
            continue
        query.append(line)
    return questions


def main():
    host, source = sys.argv[1], sys.argv[2]
    for tool in ("prometheus",):
        if not shutil.which(tool):
            print("fleet_test: %s is not installed (scripts/deps.sh all)" % tool, file=sys.stderr)
            return 77
    if not (shutil.which("prometheus-node-exporter") or shutil.which("node_exporter")):
        print("fleet_test: node_exporter is not installed (scripts/deps.sh all)", file=sys.stderr)
        return 77
    scratch = tempfile.mkdtemp(prefix="dovozir-fleet-")
    log = open(os.path.join(scratch, "engines.log"), "wb")
    try:
        return run_fleet(host, source, scratch, log)
    finally:
        stop_all()
        log.close()
        if failures:
            with open(os.path.join(scratch, "engines.log"), errors="replace") as f:
                sys.stderr.write(f.read()[-4000:])
        shutil.rmtree(scratch, ignore_errors=True)


def load(source, name):
    with open(os.path.join(source, "examples", "machines", name)) as f:
        return json.load(f)


def run_fleet(host, source, scratch, log):
    fleet = Fleet(host, source, scratch)
    examples = sorted(n for n in os.listdir(os.path.join(source, "examples", "machines"))
                      if n.endswith(".json"))
    # The example machines, each once, then racks of identical ones.
    for name in examples:
        fleet.add(Machine(fleet, name[:-5], load(source, name)))
    for i in range(6):
        fleet.add(Machine(fleet, "rack-%02d" % i, load(source, "pcie-workstation.json")))
    rack = fleet.machines[next(i for i, m in fleet.machines.items() if m.name == "rack-00")]
    for i in range(3):
        fleet.add(Machine(fleet, "office-%02d" % i, load(source, "z77-desktop.json")))

    # The variants whose change the second round shows.
    workstation = load(source, "pcie-workstation.json")
    removed = Machine(fleet, "card-removed", workstation)
    fleet.add(removed)
    older = load(source, "pci-workstation.json")
    added = Machine(fleet, "card-added", older)
    fleet.add(added)
    held = Machine(fleet, "held-bag", load(source, "pci-workstation.json"))
    fleet.add(held)
    stale = Machine(fleet, "stale", load(source, "z77-desktop.json"))
    fleet.add(stale)
    broken = Machine(fleet, "broken-machine-file", {"hardwareAccess": {"pci": {"functions": 7}}})
    fleet.add(broken)
    if len(fleet.machines) < 20:
        fail("only %d machines in the fleet" % len(fleet.machines))

    # Round one: every machine's inventory.
    for m in fleet.machines.values():
        status = m.run()
        expected_ok = m is not broken
        if (status == 0) != expected_ok:
            fail("%s: the first inventory exited %d: %s" % (m.name, status, m.stderr.strip()))

    for m in fleet.machines.values():
        m.start_exporter(log)
    prom_port = free_port()
    prom_dir = os.path.join(scratch, "prometheus")
    os.makedirs(prom_dir)
    config = os.path.join(prom_dir, "prometheus.yml")
    with open(config, "w") as f:
        f.write("global:\n  scrape_interval: %ds\n  evaluation_interval: %ds\n"
                "scrape_configs:\n  - job_name: node\n    static_configs:\n      - targets:\n"
                % (SCRAPE_SECONDS, SCRAPE_SECONDS))
        for m in fleet.machines.values():
            f.write("          - '%s'\n" % m.instance)
    prometheus = "http://127.0.0.1:%d" % prom_port
    start([shutil.which("prometheus"), "--config.file=" + config,
           "--storage.tsdb.path=" + os.path.join(prom_dir, "data"),
           "--web.listen-address=127.0.0.1:%d" % prom_port], log)

    def query(expr, at=None):
        params = {"query": expr}
        if at is not None:
            params["time"] = "%.3f" % at
        r = http_json(prometheus + "/api/v1/query?" + urllib.parse.urlencode(params))
        if r.get("status") != "success":
            raise RuntimeError("query failed: %s: %s" % (expr, r))
        return r["data"]["result"]

    def wait_for(description, predicate):
        while True:
            try:
                if predicate():
                    return
            except (OSError, RuntimeError, ValueError):
                pass
            if remaining() < 1:
                raise TimeoutError("waited in vain for " + description)
            time.sleep(0.25)

    wait_for("every target up", lambda: len(
        [r for r in query("up == 1")]) == len(fleet.machines))
    wait_for("every machine's inventory metrics", lambda: len(
        query("dovozir_inventory_success")) == len(fleet.machines))
    time.sleep(3 * SCRAPE_SECONDS)
    # The last moment of round one: nothing has changed yet.
    round_one = time.time()

    # Round two: a card pulled, a card put in, a bag held by another program, a machine whose
    # last inventory ended two hours ago (its metrics file is the leftover of that run).
    document = copy.deepcopy(workstation)
    nic = [f for f in functions_of(document)
           if f.get("bus") == 0x3b and f.get("device") == 0 and f.get("function") == 0]
    if not nic:
        fail("pcie-workstation has no function 3b:00.0 to pull")
    pulled = nic[0] if nic else None
    document["hardwareAccess"]["pci"]["functions"] = [
        f for f in functions_of(document) if f is not pulled]
    removed.set_machine(document)
    document = copy.deepcopy(older)
    used = {(f["bus"], f["device"]) for f in functions_of(document)}
    free_device = next(d for d in range(1, 32) if (0, d) not in used)
    document["hardwareAccess"]["pci"]["functions"].append({
        "bus": 0, "device": free_device, "function": 0, "vendorId": "0x10ec",
        "deviceId": "0x8168", "revisionId": "0x06", "baseClass": "0x02", "subClass": "0x00",
        "progIf": "0x00"})
    added.set_machine(document)
    for m in (removed, added):
        if m.run() != 0:
            fail("%s: the second inventory failed: %s" % (m.name, m.stderr.strip()))
    if held.run(hold_bag=True) == 0:
        fail("held-bag: a run on a held bag exited 0")
    prom_file = os.path.join(stale.state, "dovozir.prom")
    with open(prom_file) as f:
        text = f.read()
    text = re.sub(r"^dovozir_inventory_last_run_timestamp_seconds .*$",
                  "dovozir_inventory_last_run_timestamp_seconds %d" % (time.time() - 7200),
                  text, flags=re.M)
    with open(prom_file + ".tmp", "w") as f:
        f.write(text)
    os.rename(prom_file + ".tmp", prom_file)
    wait_for("the second round's metrics", lambda: (
        len(query('dovozir_inventory_success{instance="%s"} == 0' % held.instance)) == 1 and
        len(query('dovozir_pci_function_info{instance="%s", vendor_id="10ec"}'
                  % added.instance)) == 1 and
        len(query('dovozir_pci_function_info{instance="%s", bus="3b", device="00"}'
                  % removed.instance)) == 0 and
        len(query('time() - dovozir_inventory_last_run_timestamp_seconds{instance="%s"} > 3600'
                  % stale.instance)) == 1))
    time.sleep(2 * SCRAPE_SECONDS)
    now = time.time()
    # "A day ago" is, in this fleet's short life, the end of the first round.
    back = int(now - round_one) + 1

    current = {m.instance: m.metrics() for m in fleet.machines.values()
               if os.path.exists(os.path.join(m.state, "dovozir.prom"))}

    def function_rows(instance):
        return [labels for labels, _ in current.get(instance, {}).get(
            "dovozir_pci_function_info", [])]

    def instances(result):
        return sorted({r["metric"].get("instance", "") for r in result})

    answered = set()
    for comment, expr in readme_questions(source):
        asked = expr.replace("offset 1d", "offset %ds" % back)
        example = re.search(r'instance="([^"]+)"', asked)
        if example:
            asked = asked.replace(example.group(0), 'instance="%s"' % rack.instance)
        try:
            result = query(asked)
        except (OSError, RuntimeError) as e:
            fail("%s: %s" % (comment, e))
            continue
        key = comment.lower()
        if key.startswith("machines holding device"):
            ids = re.search(r'vendor_id="([0-9a-f]+)", device_id="([0-9a-f]+)"', expr)
            vendor, device = int(ids.group(1), 16), int(ids.group(2), 16)
            want = sorted(m.instance for m in fleet.machines.values()
                          if m.exit_status == 0 and has_function(m.document, vendor, device))
            if not want:
                fail("%s: no machine of the fleet holds the device" % comment)
            got = instances(result)
            if got != want:
                fail("%s: Prometheus answers %s, the machines holding it are %s"
                     % (comment, got, want))
            answered.add("device")
        elif key.startswith("functions the library's data cannot hold"):
            want = {}
            for inst in current:
                for labels in function_rows(inst):
                    if labels.get("in_library_data") == "false":
                        k = (inst, labels["beyond_format_reason"])
                        want[k] = want.get(k, 0) + 1
            got = {(r["metric"]["instance"], r["metric"]["beyond_format_reason"]):
                   int(float(r["value"][1])) for r in result}
            if not want or got != want:
                fail("%s: Prometheus answers %s, the files hold %s" % (comment, got, want))
            answered.add("beyond")
        elif key.startswith("machines with functions beyond"):
            want = sorted(inst for inst, fams in current.items()
                          if any(v > 0 for _, v in
                                 fams.get("dovozir_pci_functions_beyond_format", [])))
            # The pcie-workstation racks hold functions on buses above 4.
            if rack.instance not in want or instances(result) != want:
                fail("%s: Prometheus answers %s, the files say %s"
                     % (comment, instances(result), want))
            answered.add("beyond machines")
        elif key.startswith("functions per vendor"):
            want = {}
            for inst in current:
                for labels in function_rows(inst):
                    want[labels["vendor_id"]] = want.get(labels["vendor_id"], 0) + 1
            got = {r["metric"]["vendor_id"]: int(float(r["value"][1])) for r in result}
            if got != want:
                fail("%s: Prometheus answers %s, the files hold %s" % (comment, got, want))
            answered.add("vendors")
        elif key.startswith("machines whose slot table shows an empty slot"):
            want = sorted(inst for inst, fams in current.items()
                          if any(l.get("usage") == "empty"
                                 for l, _ in fams.get("dovozir_physical_slot_info", [])))
            if not want:
                fail("%s: no machine of the fleet has an empty slot" % comment)
            if instances(result) != want:
                fail("%s: Prometheus answers %s, the files say %s"
                     % (comment, instances(result), want))
            answered.add("empty slots")
        elif key.startswith("machines whose inventory failed"):
            want = sorted([held.instance, stale.instance, broken.instance])
            if instances(result) != want:
                fail("%s: Prometheus answers %s, the failed and stale machines are %s"
                     % (comment, instances(result), want))
            answered.add("failed or stale")
        elif key.startswith("which slot a device sits in"):
            where = re.search(r'domain="([0-9a-f]+)", bus="([0-9a-f]+)", device="([0-9a-f]+)", '
                              r'function="(\d+)"', expr)
            want = [l for l in function_rows(rack.instance)
                    if (l["domain"], l["bus"], l["device"], l["function"]) == where.groups()]
            got = [r["metric"] for r in result]
            if (len(got) != 1 or len(want) != 1 or not want[0].get("slot") or
                    got[0].get("slot") != want[0].get("slot")):
                fail("%s: Prometheus answers %s, the file says %s" % (comment, got, want))
            answered.add("slot of a device")
        elif key.startswith("functions present a day ago and gone now"):
            got = [(r["metric"]["instance"], r["metric"]["bus"], r["metric"]["device"],
                    r["metric"]["function"]) for r in result]
            want = [(removed.instance, "3b", "00", "0")]
            if got != want:
                then = query('dovozir_pci_function_info{instance="%s", bus="3b"} offset %ds'
                             % (removed.instance, back))
                fail("%s: Prometheus answers %s, the card pulled is %s (asked %s; %d s back "
                     "it held %s)" % (comment, got, want, asked, back,
                                      [r["metric"] for r in then]))
            answered.add("gone")
        elif key.startswith("links narrower than both of their ends"):
            want = {}
            for inst, fams in current.items():
                info = {(l["domain"], l["bus"], l["device"], l["function"]): l
                        for l, _ in fams.get("dovozir_pci_function_info", [])}
                for l, v in fams.get("dovozir_pci_link_downgraded", []):
                    if l.get("kind") == "width" and v == 1:
                        at = (l["domain"], l["bus"], l["device"], l["function"])
                        f = info.get(at, {})
                        want[(inst,) + at] = (f.get("vendor_name"), f.get("device_name"),
                                              f.get("slot"))
            got = {(r["metric"]["instance"], r["metric"]["domain"], r["metric"]["bus"],
                    r["metric"]["device"], r["metric"]["function"]):
                   (r["metric"].get("vendor_name"), r["metric"].get("device_name"),
                    r["metric"].get("slot")) for r in result}
            # The pcie-links example's display adapter trained to x8 of x16.
            if not want or got != want:
                fail("%s: Prometheus answers %s, the files say %s" % (comment, got, want))
            answered.add("narrow links")
        elif key.startswith("machines whose hardware changed in the last day"):
            # The second round's card pulled and card put in; a first inventory, a steady one
            # and a failed one change nothing.
            want = sorted([removed.instance, added.instance])
            if instances(result) != want:
                fail("%s: Prometheus answers %s, the machines changed are %s"
                     % (comment, instances(result), want))
            answered.add("changed")
        elif key.startswith("what the last inventory of each machine found changed"):
            want = {}
            for inst, fams in current.items():
                for labels, v in fams.get("dovozir_inventory_changes", []):
                    if v > 0:
                        want[(inst, labels["kind"])] = int(v)
            got = {(r["metric"]["instance"], r["metric"]["kind"]): int(float(r["value"][1]))
                   for r in result}
            if (got != want or want.get((removed.instance, "removed")) != 1 or
                    want.get((added.instance, "added")) != 1):
                fail("%s: Prometheus answers %s, the files hold %s" % (comment, got, want))
            answered.add("changes by kind")
        else:
            fail("the README asks a question this test cannot check: " + comment)
    for needed in ("device", "beyond", "beyond machines", "vendors", "empty slots",
                   "failed or stale", "slot of a device", "gone", "narrow links", "changed"):
        if needed not in answered:
            fail("the README's fleet section does not ask: " + needed)

    print("fleet_test: %d machines, %d questions asked through Prometheus in %.1f s"
          % (len(fleet.machines), len(answered), time.monotonic() - started))
    return 1 if failures else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except TimeoutError as e:
        print("FAIL: %s" % e, file=sys.stderr)
        sys.exit(1)
