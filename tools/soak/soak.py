#!/usr/bin/env python3
"""Soak run of korterm on an emulated station.

Lays out a station with 8 readers on 3 emulated lines (mcr-sim on pseudo-terminals,
mapped in LOCAL.INI's [Ports]; never a real serial device), starts korterm with the
reader trace switched on, and for the given minutes presents cards at random: persons
allowed and denied, repeats, unknown badges, visitor badges of the automatic ranges,
badges with the top bit set. Meanwhile it sends noise bursts, lets readers go silent
and come back, delivers settings and master data by rename, and lets the log reach its
size limit. At the end korterm is stopped and soak_check.py judges the run.

Every process it starts is ended again by its pid.
"""

import argparse
import json
import os
import random
import signal
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))

# The readers: address (= terminal position), line, type, name.
READERS = [
    (1, 1, "MCR", "Eingang"), (2, 1, "ZMCR", "Tor"), (3, 1, "ZMCR", "Lager"),
    (4, 2, "MCR", "Werkstatt"), (5, 2, "ZMCR", "Labor"), (6, 2, "ZMCR", "Archiv"),
    (7, 3, "MCR", "Kantine"), (8, 3, "ZMCR", "Tiefgarage"),
]
LINES = (1, 2, 3)
PERSONS = 300                   # record numbers 1..PERSONS
SLOTS = 320                     # the mini master data's size
BADGE_BASE = 100000             # person n holds badge BADGE_BASE + n
AUTO_RANGES = [(9000, 9099), (-2147483648, -2147000001)]  # signed, as the settings hold them
LOG_LIMIT = 5242880             # the log's size limit

def allowed_by_plan(term, recnr):
    """The access plans the soak writes: a fixed pattern per reader and person."""
    return (recnr * 7 + term * 3) % 5 < 3


def crlf(text):
    return text.replace("\n", "\r\n")


def write(path, text, encoding="cp1252"):
    with open(path, "w", encoding=encoding, newline="") as f:
        f.write(text)


class Station:
    def __init__(self, root, bin_dir):
        self.root = root
        self.bin = bin_dir
        self.prog = os.path.join(root, "BIN")
        self.data = os.path.join(root, "DATAMCR")
        self.run = os.path.join(root, "run")
        self.csv = os.path.join(root, "csv")
        self.delivery = os.path.join(root, "delivery")
        for d in (self.prog, self.data, self.run, self.csv, self.delivery):
            os.makedirs(d, exist_ok=True)
        self.log = os.path.join(self.data, "KORTERM1.LOG")
        self.bookings = os.path.join(self.data, "BUCHUNG1.DAT")

    def layout(self):
        ports = "".join(f"COM{n}={self.run}/ttyMCR{n}\n" for n in LINES)
        ranges = "".join(f"AutoZutrV{i}={v}\nAutoZutrB{i}={b}\n"
                         for i, (v, b) in enumerate(AUTO_RANGES, 1))
        write(os.path.join(self.prog, "LOCAL.INI"),
              crlf(f"[Installation]\nStationNumber=1\n{ranges}[Ports]\n{ports}"))
        write(os.path.join(self.data, "TEMPORIX.INI"), self.settings(0))
        self.make_stamm(os.path.join(self.data, "STAMM"), 0)
        self.seed_log()
        config = {
            "readers": [{"address": a, "line": l, "type": t, "name": n} for a, l, t, n in READERS],
            "persons": {str(BADGE_BASE + n): n for n in range(1, PERSONS + 1)},
            "allowed": {str(a): [n for n in range(1, PERSONS + 1) if allowed_by_plan(a, n)]
                        for a, _, t, _ in READERS if t == "ZMCR"},
            "auto_ranges": AUTO_RANGES,
        }
        with open(os.path.join(self.root, "soak.json"), "w") as f:
            json.dump(config, f)

    def settings(self, version):
        year = time.localtime().tm_year
        terms = "".join(
            f"Terminal{a - 1}={t},COM{l},{chr(0x40 + a)},{n}{'2' if version % 2 and a == 2 else ''},,,4\n"
            for a, l, t, n in READERS)
        return crlf(f"[Installation]\nAuswOffset=0\nASCIIFormat=1\nVerwJahreMin={year - 1}\n"
                    f"VerwJahreMax={year + 1}\n[Stations]\nStation_1=1,,0:01,Soak,,2\n"
                    f"[Terminals_1]\n{terms}")

    def make_stamm(self, target, version):
        os.makedirs(target, exist_ok=True)
        persons = os.path.join(self.csv, "persons.csv")
        with open(persons, "w", encoding="utf-8") as f:
            f.write("# recnr;badge;initial;name\n")
            for n in range(1, PERSONS + 1):
                f.write(f"{n};{BADGE_BASE + n};{'AB'[version % 2]};Person {n}\n")
            f.write(f"{SLOTS};0;;;0\n")
        models = os.path.join(self.csv, "models.csv")
        with open(models, "w", encoding="utf-8") as f:
            f.write("0" + ";23:59-00:00" * 8 + "\n1" + ";00:00-23:59" * 8 + "\n")
        self.tool("make-mini", persons, os.path.join(target, "MINI01.DAT"))
        for a, _, t, _ in READERS:
            if t != "ZMCR":
                continue
            plans = os.path.join(self.csv, f"plans{a}.csv")
            with open(plans, "w", encoding="utf-8") as f:
                for n in range(1, PERSONS + 1):
                    f.write(f"{n};01.01.2000;{1 if allowed_by_plan(a, n) else 0};\n")
            self.tool("make-plan", plans, os.path.join(target, f"ZPLN01{a:02d}.DAT"))
            self.tool("make-model", models, os.path.join(target, f"ZMOD01{a:02d}.DAT"))

    def tool(self, *args):
        subprocess.run([os.path.join(self.bin, "korterm-data"), *args], check=True,
                       stdout=subprocess.DEVNULL)

    def seed_log(self):
        """An old log just below the size limit, so the cut comes within the first minute."""
        line = crlf("01.01.2020 00:00:00;old line of an earlier run " + "." * 40 + "\n")
        count = (LOG_LIMIT - 40000) // len(line)
        write(self.log, line * count)

    def deliver_settings(self, version):
        neu = os.path.join(self.data, "TEMPORIX.NEU")
        if os.path.exists(neu):
            return False
        tmp = os.path.join(self.delivery, "TEMPORIX.INI")
        write(tmp, self.settings(version))
        os.rename(tmp, neu)
        return True

    def deliver_stamm(self, version):
        neu = os.path.join(self.data, "STAMM.NEU")
        if os.path.exists(neu):
            return False
        tmp = os.path.join(self.delivery, "STAMM")
        subprocess.run(["rm", "-rf", "--", tmp], check=True)
        self.make_stamm(tmp, version)
        os.rename(tmp, neu)
        return True


def proc_sample(pid):
    """Resident memory (KiB), open descriptors and CPU seconds of a process."""
    with open(f"/proc/{pid}/status") as f:
        rss = next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
    fds = len(os.listdir(f"/proc/{pid}/fd"))
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    cpu = (int(fields[11]) + int(fields[12])) / ticks
    return {"t": time.time(), "rss_kib": rss, "fds": fds, "cpu_s": cpu}


class Soak:
    def __init__(self, station, minutes, seed):
        self.st = station
        self.minutes = minutes
        self.rng = random.Random(seed)
        self.sims = {}
        self.korterm = None
        self.stop_watch = threading.Event()
        self.seeded = os.path.getsize(station.log)
        self.log_cuts = 0
        self.log_max = 0
        self.events = {"cards": 0, "repeats": 0, "noise": 0, "silent": 0, "badsum": 0,
                       "settings": 0, "stamm": 0}

    # ------------------------------------------------------------ processes
    def start(self):
        for n in LINES:
            addrs = ",".join(str(a) for a, l, _, _ in READERS if l == n)
            out = open(os.path.join(self.st.run, f"sim{n}.json"), "w")
            err = open(os.path.join(self.st.run, f"sim{n}.err"), "w")
            self.sims[n] = subprocess.Popen(
                [os.path.join(self.st.bin, "mcr-sim"), "--link", f"{self.st.run}/ttyMCR{n}",
                 "--address", addrs, "--json", "--keep-running"],
                stdin=subprocess.PIPE, stdout=out, stderr=err, text=True)
            out.close()
            err.close()
        self.wait_for(lambda: all(os.path.islink(f"{self.st.run}/ttyMCR{n}") for n in LINES),
                      "the reader emulators did not start")
        start_size = os.path.getsize(self.st.log)
        self.korterm = subprocess.Popen(
            [os.path.join(self.st.bin, "korterm"), "--program-dir", self.st.prog,
             "--lock-file", os.path.join(self.st.run, "KORTERM.lock"), "-DEBUG"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.st.run, "korterm.err"), "w"))
        self.wait_for(lambda: self.log_has_since(start_size, "MCR-Server gestartet"),
                      "korterm did not start")

    def wait_for(self, cond, what, seconds=30):
        deadline = time.time() + seconds
        while time.time() < deadline:
            if cond():
                return
            if self.korterm is not None and self.korterm.poll() is not None:
                break
            time.sleep(0.1)
        raise RuntimeError(what)

    def log_has_since(self, offset, text):
        with open(self.st.log, "rb") as f:
            f.seek(offset)
            return text.encode("cp1252") in f.read()

    def stop(self):
        status = None
        if self.korterm is not None and self.korterm.poll() is None:
            self.korterm.send_signal(signal.SIGTERM)
            try:
                status = self.korterm.wait(30)
            except subprocess.TimeoutExpired:
                self.korterm.kill()
                self.korterm.wait()
        elif self.korterm is not None:
            status = self.korterm.returncode
        for p in self.sims.values():
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        for p in self.sims.values():
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        return status

    def sim(self, address, command):
        line = next(l for a, l, _, _ in READERS if a == address)
        self.send(line, command)

    def send(self, line, command):
        p = self.sims[line]
        p.stdin.write(command + "\n")
        p.stdin.flush()

    # ------------------------------------------------------------ watching
    def watch(self, samples):
        """Follows the log's size (a drop is a cut) and samples korterm every 30 s."""
        last = self.seeded  # a cut during the start counts too
        next_sample = time.time() + 30
        while not self.stop_watch.wait(0.5):
            try:
                size = os.path.getsize(self.st.log)
            except OSError:
                continue
            self.log_max = max(self.log_max, size)
            if size < last:
                self.log_cuts += 1
            last = size
            if time.time() >= next_sample and self.korterm.poll() is None:
                samples.append(proc_sample(self.korterm.pid))
                next_sample += 30

    # ------------------------------------------------------------ the cards
    def badge(self):
        r = self.rng.random()
        if r < 0.60:
            return BADGE_BASE + self.rng.randint(1, PERSONS)           # a person
        if r < 0.72:
            return self.rng.randint(BADGE_BASE + SLOTS + 1, 999999999)  # unknown
        if r < 0.80:
            return self.rng.randint(9000, 9099)                         # visitor range
        if r < 0.90:
            return self.rng.randint(1 << 31, (1 << 31) + 483646)        # top bit, in a range
        return self.rng.randint(3000000000, 0xFFFFFFFF)                 # top bit, unknown

    def drive(self):
        end = time.time() + self.minutes * 60
        period = min(180.0, self.minutes * 60 / 3)  # deliveries: at least twice per run
        next_settings = time.time() + period / 2
        next_stamm = time.time() + period
        next_silent = time.time() + 15
        settings_version = stamm_version = 0
        busy = {a: 0.0 for a, _, _, _ in READERS}   # no new card before this time
        repeat_end = {}
        silent_end = {}
        badsum_end = {}
        while time.time() < end:
            now = time.time()
            for table, verb in ((repeat_end, "remove {a}"), (silent_end, "silent {a} off"),
                                (badsum_end, "badsum {a} off")):
                for a, t in list(table.items()):
                    if now >= t:
                        self.sim(a, verb.format(a=a))
                        del table[a]
            a = self.rng.choice(READERS)[0]
            if now >= busy[a] and a not in repeat_end:
                b = self.badge()
                if self.rng.random() < 0.08:
                    self.sim(a, f"repeat {a} {b}")
                    repeat_end[a] = now + self.rng.uniform(0.5, 3.0)
                    self.events["repeats"] += 1
                else:
                    self.sim(a, f"card {a} {b}")
                    self.events["cards"] += 1
                busy[a] = now + 1.5
            r = self.rng.random()
            if r < 0.012:
                self.noise()
            elif r < 0.015 and not badsum_end:
                s = self.rng.choice(READERS)[0]
                self.sim(s, f"badsum {s} on")
                badsum_end[s] = now + self.rng.uniform(0.3, 1.5)
                self.events["badsum"] += 1
            if now >= next_silent and not silent_end:  # a reader goes silent, comes back
                s = self.rng.choice(READERS)[0]
                self.sim(s, f"silent {s} on")
                silent_end[s] = now + self.rng.uniform(2.0, 8.0)
                self.events["silent"] += 1
                next_silent += self.rng.uniform(30, 60)
            if now >= next_settings:
                settings_version += 1
                self.events["settings"] += self.st.deliver_settings(settings_version)
                next_settings += period
            if now >= next_stamm:
                stamm_version += 1
                self.events["stamm"] += self.st.deliver_stamm(stamm_version)
                next_stamm += period
            if self.korterm.poll() is not None:
                raise RuntimeError(f"korterm ended with status {self.korterm.returncode}")
            time.sleep(self.rng.uniform(0.1, 0.3))
        # Quiet down: nothing presented, everyone answering, time for the last answers.
        for a, _, _, _ in READERS:
            self.sim(a, f"remove {a}")
            self.sim(a, f"silent {a} off")
            self.sim(a, f"badsum {a} off")
        time.sleep(5)

    def noise(self):
        data = [self.rng.randrange(256) for _ in range(self.rng.randint(3, 40))]
        if self.rng.random() < 0.3:
            data[:2] = [0x1B, 0x00]   # a header that never completes
        self.send(self.rng.choice(LINES), "noise " + " ".join(f"{b:02x}" for b in data))
        self.events["noise"] += 1


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--bin", default=os.path.join(HERE, "..", "..", "build", "bin"))
    ap.add_argument("--dir", required=True, help="a new or empty directory for the station")
    ap.add_argument("--minutes", type=float, default=2)
    ap.add_argument("--seed", type=int, default=None)
    args = ap.parse_args()
    seed = args.seed if args.seed is not None else int(time.time())
    if os.path.exists(args.dir) and os.listdir(args.dir):
        sys.exit(f"soak: {args.dir} is not empty")
    st = Station(os.path.abspath(args.dir), os.path.abspath(args.bin))
    st.layout()
    soak = Soak(st, args.minutes, seed)
    samples = []
    watcher = None
    status = None
    try:
        soak.start()
        time.sleep(10)
        samples.append(proc_sample(soak.korterm.pid))
        watcher = threading.Thread(target=soak.watch, args=(samples,))
        watcher.start()
        soak.drive()
        samples.append(proc_sample(soak.korterm.pid))
    finally:
        soak.stop_watch.set()
        if watcher is not None:
            watcher.join()
        status = soak.stop()
        report = {"seed": seed, "minutes": args.minutes, "korterm_status": status,
                  "events": soak.events, "log_cuts": soak.log_cuts, "log_max": soak.log_max,
                  "samples": samples}
        with open(os.path.join(st.root, "run", "soak-run.json"), "w") as f:
            json.dump(report, f)
    check = [sys.executable, os.path.join(HERE, "soak_check.py"), st.root, "--bin", st.bin]
    sys.exit(subprocess.run(check).returncode)


if __name__ == "__main__":
    main()
