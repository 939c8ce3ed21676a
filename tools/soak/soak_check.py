#!/usr/bin/env python3
"""Judges a soak run from what the emulators recorded and the files korterm wrote.

  soak_check.py STATION_DIR [--bin DIR]

Checks: every card acknowledged as new is booked exactly once (and nothing else is
booked); every access answer equals the decision the station's data makes; no booked
access read is left without an answer; the booking's allowed flag equals the answer;
the log was cut at its limit and holds whole lines; korterm ended with status 0 and
wrote nothing on standard error; resident memory and open descriptors stayed flat.
Prints the figures and exits 1 on any violation.
"""

import argparse
import collections
import json
import os
import re
import subprocess
import sys

TOP_BIT = 1 << 31
NEW_CARD, REPEAT, ALLOWED = "2482", "0482", "9094"
LOG_LINE = re.compile(rb"^\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d;[^\r\n]*\r$")


def signed(badge):
    return badge - (1 << 32) if badge >= TOP_BIT else badge


class Decisions:
    def __init__(self, config):
        self.types = {r["address"]: r["type"] for r in config["readers"]}
        self.persons = {int(b): n for b, n in config["persons"].items()}
        self.allowed = {int(a): set(ns) for a, ns in config["allowed"].items()}
        self.ranges = config["auto_ranges"]

    def __call__(self, address, badge):
        if any(v <= signed(badge) <= b for v, b in self.ranges):
            return True
        recnr = self.persons.get(badge)
        return recnr is not None and recnr in self.allowed[address]


def read_requests(run_dir, lines):
    """Per address, the requests the emulators received, in order."""
    per_address = collections.defaultdict(list)
    for n in lines:
        with open(os.path.join(run_dir, f"sim{n}.json")) as f:
            for text in f:
                event = json.loads(text)
                if event.get("event") == "request" and event["answer"] != "foreign":
                    per_address[event["addr"]].append(event)
    return per_address


def read_bookings(bin_dir, path):
    if not os.path.exists(path):
        return []
    out = subprocess.run([os.path.join(bin_dir, "korterm-data"), "show", "--csv", path],
                         check=True, capture_output=True, text=True).stdout
    rows = []
    for line in out.splitlines():
        if line.startswith("#") or not line.strip():
            continue
        f = [x.strip() for x in line.split(";")]
        rows.append({"kind": int(f[0]), "badge": int(f[1]) & 0xFFFFFFFF, "termno": int(f[3]),
                     "station": int(f[4]), "granted": int(f[7])})
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("station")
    ap.add_argument("--bin", required=True)
    args = ap.parse_args()
    root = args.station
    with open(os.path.join(root, "soak.json")) as f:
        config = json.load(f)
    with open(os.path.join(root, "run", "soak-run.json")) as f:
        run = json.load(f)
    decide = Decisions(config)
    lines = sorted({r["line"] for r in config["readers"]})
    violations = []

    def violation(text):
        if len(violations) < 30:
            print("VIOLATION: " + text)
        violations.append(text)

    # What the readers saw: new-card acknowledgements and access answers.
    acked = collections.Counter()
    stats = collections.Counter()
    answered = {}  # (address, badge) -> answers in order, for the booking's flag
    for address, requests in sorted(read_requests(os.path.join(root, "run"), lines).items()):
        access = decide.types[address] == "ZMCR"
        last_card = None
        pending = None  # an access read acknowledged as new and not yet answered
        for q in requests:
            cmd, data = q["cmd"], q["data"].upper()
            if q["answer"] == "silent":
                stats["requests while silent"] += 1
            if q["answer"] == "card":
                last_card = q["badge"] & 0xFFFFFFFF
                stats["card responses"] += 1
            elif cmd == "T" and data in (NEW_CARD, REPEAT):
                if pending is not None:
                    violation(f"reader {address}: badge {pending} got no access answer")
                    pending = None
                if last_card is None:
                    violation(f"reader {address}: acknowledgement without a card")
                    continue
                if data == REPEAT:
                    stats["repeats acknowledged"] += 1
                    continue
                acked[(address, last_card)] += 1
                stats["new cards acknowledged"] += 1
                if last_card >= TOP_BIT:
                    stats["top-bit badges acknowledged"] += 1
                if access:
                    pending = last_card
            elif cmd in ("T", "Q") and (data == ALLOWED or cmd == "Q"):
                if pending is None:
                    violation(f"reader {address}: access answer without a read")
                    continue
                granted = cmd == "T"
                expected = decide(address, pending)
                stats["access answers"] += 1
                stats["allowed" if granted else "denied"] += 1
                if granted != expected:
                    violation(f"reader {address}: badge {pending} answered "
                              f"{'allowed' if granted else 'denied'}, the data says "
                              f"{'allowed' if expected else 'denied'}")
                answered.setdefault((address, pending), []).append(granted)
                pending = None
        if pending is not None:
            violation(f"reader {address}: badge {pending} got no access answer")

    # What was booked.
    bookings = read_bookings(args.bin, os.path.join(root, "DATAMCR", "BUCHUNG1.DAT"))
    booked = collections.Counter()
    for b in bookings:
        key = (b["termno"], b["badge"])
        booked[key] += 1
        want_kind = 5 if decide.types.get(b["termno"]) == "ZMCR" else 1
        if b["kind"] != want_kind or b["station"] != 1:
            violation(f"booking {key}: kind {b['kind']} station {b['station']}")
        if b["kind"] == 5:
            answers = answered.get(key)
            if not answers:
                violation(f"booking {key}: an access read left unanswered")
            elif bool(b["granted"]) != answers.pop(0):
                violation(f"booking {key}: allowed flag differs from the answer")
    for key in sorted(set(acked) | set(booked)):
        if acked[key] != booked[key]:
            what = "top-bit badge " if key[1] >= TOP_BIT else ""
            violation(f"{what}reader {key[0]} badge {key[1]}: acknowledged as new "
                      f"{acked[key]} times, booked {booked[key]} times")
    stats["bookings"] = len(bookings)
    stats["top-bit bookings"] = sum(1 for b in bookings if b["badge"] >= TOP_BIT)

    # The log: cut at its limit, whole lines only.
    with open(os.path.join(root, "DATAMCR", "KORTERM1.LOG"), "rb") as f:
        log = f.read()
    bad_lines = [l for l in log.split(b"\n")[:-1] if not LOG_LINE.match(l)]
    if not log.endswith(b"\r\n") or bad_lines:
        violation(f"log: {len(bad_lines)} lines not whole; first: {bad_lines[:1]!r}")
    if run["log_cuts"] < 1:
        violation("log: the size limit was never reached")

    # The process: ended in order, silent on standard error, flat resources.
    if run["korterm_status"] != 0:
        violation(f"korterm ended with status {run['korterm_status']}")
    with open(os.path.join(root, "run", "korterm.err"), "rb") as f:
        err = f.read()
    if err:
        violation(f"korterm wrote on standard error: {err[:200]!r}")
    samples = run["samples"]
    if len(samples) < 2:
        violation("fewer than two resource samples")
    else:
        first, last = samples[0], samples[-1]
        if last["fds"] > first["fds"] + 2:
            violation(f"open descriptors grew from {first['fds']} to {last['fds']}")
        if last["rss_kib"] > first["rss_kib"] * 1.5 + 8192:
            violation(f"resident memory grew from {first['rss_kib']} to {last['rss_kib']} KiB")

    print(f"soak: {run['minutes']} minutes, seed {run['seed']}, station {root}")
    print("  driven:  " + ", ".join(f"{k} {v}" for k, v in run["events"].items()))
    print("  seen:    " + ", ".join(f"{k} {v}" for k, v in sorted(stats.items())))
    print(f"  log:     cut {run['log_cuts']} times, largest {run['log_max']} bytes, "
          f"now {len(log)} bytes")
    if len(samples) >= 2:
        first, last = samples[0], samples[-1]
        span = max(last["t"] - first["t"], 1e-9)
        cpu = 100 * (last["cpu_s"] - first["cpu_s"]) / span
        print(f"  korterm: RSS {first['rss_kib']} -> {last['rss_kib']} KiB, "
              f"descriptors {first['fds']} -> {last['fds']}, CPU {first['cpu_s']:.1f} -> "
              f"{last['cpu_s']:.1f} s ({cpu:.1f} % of a core), "
              f"RSS max {max(s['rss_kib'] for s in samples)} KiB over {len(samples)} samples")
    print(f"  result:  {len(violations)} violations")
    sys.exit(1 if violations else 0)


if __name__ == "__main__":
    main()
