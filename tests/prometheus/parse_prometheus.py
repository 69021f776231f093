#!/usr/bin/python3
"""Reads a Prometheus text exposition with prometheus_client's own parser and prints it as one
JSON document: {"families": [{"name", "type", "help", "samples": [{"name", "labels",
"value"}]}]}. Exits 1, with the reason on standard error, when the parser refuses the text or
when a family lacks its # HELP or # TYPE line.

    parse_prometheus.py FILE            parse FILE once
    parse_prometheus.py --poll FILE STOP
        read FILE over and over until the file STOP exists; print {"reads", "parsed",
        "failures": [first few], "timestamps": [distinct values of
        dovozir_inventory_last_run_timestamp_seconds], "shapes": [distinct sets of
        sample identities]}
"""
import json
import os
import sys
import time

from prometheus_client.parser import text_string_to_metric_families


def parse(text):
    helped, typed = set(), set()
    for line in text.splitlines():
        parts = line.split(None, 3)
        if len(parts) >= 3 and parts[0] == "#" and parts[1] == "HELP":
            helped.add(parts[2])
        elif len(parts) >= 3 and parts[0] == "#" and parts[1] == "TYPE":
            typed.add(parts[2])
    families = []
    for family in text_string_to_metric_families(text):
        if family.name not in helped:
            raise ValueError("no # HELP line for " + family.name)
        if family.name not in typed:
            raise ValueError("no # TYPE line for " + family.name)
        families.append({
            "name": family.name,
            "type": family.type,
            "help": family.documentation,
            "samples": [{"name": s.name, "labels": dict(s.labels), "value": s.value}
                        for s in family.samples],
        })
    return {"families": families}


def shape(doc):
    keys = []
    for f in doc["families"]:
        for s in f["samples"]:
            if s["name"].startswith("dovozir_inventory_"):
                keys.append(s["name"])
            else:
                keys.append(s["name"] + json.dumps(s["labels"], sort_keys=True))
    return "\n".join(sorted(keys))


def poll(path, stop):
    reads, parsed, failures = 0, 0, []
    timestamps, shapes = set(), set()
    while True:
        done = os.path.exists(stop)
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read()
        except FileNotFoundError:
            text = None
        if text is not None:
            reads += 1
            try:
                doc = parse(text)
                parsed += 1
                shapes.add(shape(doc))
                for f in doc["families"]:
                    if f["name"] == "dovozir_inventory_last_run_timestamp_seconds":
                        timestamps.add(f["samples"][0]["value"])
            except Exception as e:  # noqa: BLE001 - every refusal is a finding
                if len(failures) < 5:
                    failures.append("%s: %r" % (e, text[:200]))
        if done:
            break
        time.sleep(0.002)  # often enough to fall into every run, without taking a core
    print(json.dumps({"reads": reads, "parsed": parsed, "failures": failures,
                      "timestamps": sorted(timestamps), "shapes": sorted(shapes)}))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--poll":
        poll(sys.argv[2], sys.argv[3])
        return 0
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        with open(sys.argv[1], encoding="utf-8") as f:
            doc = parse(f.read())
    except Exception as e:  # noqa: BLE001
        print("%s: %s" % (sys.argv[1], e), file=sys.stderr)
        return 1
    print(json.dumps(doc))
    return 0


if __name__ == "__main__":
    sys.exit(main())
