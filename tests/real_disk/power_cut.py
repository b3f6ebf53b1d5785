#!/usr/bin/env python3
"""The power-cut test on real file systems.

For each workload and file system: makes the file system on an image, lays
the workload out, and records the block writes and flushes the file system
issues while the program runs on it (a loop device on the block recorder's
file). Then rebuilds every disk a power cut could have left (crash_states.py),
mounts each under the device number of the recorded run and under another
one (and, there, at another mount point, as a disk moved to another
machine), recovers with a plain run and two drains, and checks what is left
(spool.py). A sample of the states whose recovery had a record to finish or
undo is recovered once more under the recorder, and that recovery is cut in
turn (the second cut).

  power_cut.py --program build/zorvin --recorder build/.../zorvin_block_recorder
               [--pass sampled|full] [--jobs N] [--workloads a,b] [--file-systems x,y]

Needs root, /dev/fuse, loop devices, mkfs.ext4, mkfs.xfs, mkfs.btrfs and, for
the slowed runs, strace: without them it says what is missing and fails.
Exit status 0 only when every state of every workload recovered without a
fault.
"""

import argparse
import dataclasses
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# The harness runs from the source tree: it leaves no compiled modules there.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import crash_states  # noqa: E402
import devices  # noqa: E402
import spool  # noqa: E402


@dataclasses.dataclass
class FileSystem:
    fstype: str
    size_mib: int
    mkfs: list
    options: str
    slow_options: str = ""  # with background commits every second


FILE_SYSTEMS = {
    "ext4-ordered": FileSystem(
        "ext4", 64, ["mkfs.ext4", "-q", "-F", "-b", "4096",
                     "-E", "lazy_itable_init=0,lazy_journal_init=0,nodiscard"],
        "data=ordered", "data=ordered,commit=1"),
    "ext4-writeback": FileSystem(
        "ext4", 64, ["mkfs.ext4", "-q", "-F", "-b", "4096",
                     "-E", "lazy_itable_init=0,lazy_journal_init=0,nodiscard"],
        "data=writeback", "data=writeback,commit=1"),
    "xfs": FileSystem("xfs", 300, ["mkfs.xfs", "-q", "-f", "-K"], ""),
    "btrfs": FileSystem("btrfs", 128, ["mkfs.btrfs", "-q", "-f", "-K"], "nodiscard"),
}

# The slowed runs wait this long before each flush, rename and truncation of
# the program, so that the file system's own commit (every second with
# commit=1) falls between its steps: between a write and its flush, between
# a move and the next. (Removals are not slowed: the work files' would make
# a drain of many requests take minutes, and each removal that matters is
# followed by a flush of the directory, which is.)
SLOWED_CALLS = "fsync,fdatasync,rename,renameat,renameat2,ftruncate"
SLOWED_DELAY_US = 1_200_000

RECOVERY = [[], ["--drain"], ["--drain"]]


@dataclasses.dataclass
class Pass:
    caps: crash_states.Caps
    second_cuts: int      # recoveries recorded and cut again, per setup and device
    second_caps: crash_states.Caps
    setups: list          # (workload, file system, slowed)


def setups_of(workloads, file_systems, slowed_workloads, slowed_file_systems):
    found = [(w, f, False) for w in workloads for f in file_systems]
    found += [(w, f, True) for w in slowed_workloads for f in slowed_file_systems
              if f in file_systems]
    return found


ALL_WORKLOADS = [w.name for w in spool.WORKLOADS]
PASSES = {
    # Every workload on every file system and one slowed run, at most 60
    # states of each recording and one recovery per device cut again, at
    # most 15 states of it: fit for CI. (A slowed drain takes minutes: its
    # batches take one request each, since every flush waits longer than a
    # batch's time.)
    "sampled": Pass(crash_states.Caps(subsets=2, torn=1, states=60), 1,
                    crash_states.Caps(subsets=1, torn=1, states=15),
                    setups_of(ALL_WORKLOADS, list(FILE_SYSTEMS), ["run-append"], ["ext4-ordered"])),
    # Every prefix at each flush, up to 32 subsets and 8 torn writes of each
    # epoch; eight recoveries per device cut again (every prefix, up to 4
    # subsets and a torn write of each epoch); every workload slowed on ext4.
    "full": Pass(crash_states.Caps(subsets=32, torn=8), 8, crash_states.Caps(subsets=4, torn=1),
                 setups_of(ALL_WORKLOADS, list(FILE_SYSTEMS), ALL_WORKLOADS,
                           ["ext4-ordered", "ext4-writeback"])),
}


def setup_name(workload, file_system, slowed):
    return "%s.%s%s" % (workload, file_system, ".slowed" if slowed else "")


# ---- One setup, in a worker process ----------------------------------------------


class Setup:
    """One workload on one file system: its recording and its crash states."""

    def __init__(self, args, workload, file_system, slowed):
        self.args = args
        self.workload = next(w for w in spool.WORKLOADS if w.name == workload)
        self.fs_name = file_system
        self.fs = FILE_SYSTEMS[file_system]
        self.slowed = slowed
        self.name = setup_name(workload, file_system, slowed)
        self.root = os.path.join(args.scratch, self.name)
        self.loops = devices.LoopDevices(args.scratch)
        self.pass_ = PASSES[args.pass_name]
        self.results = []
        self.kept = set()

    @property
    def options(self):
        return self.fs.slow_options if self.slowed and self.fs.slow_options else self.fs.options

    def point(self, where):
        return os.path.join(self.root, where)

    def run(self):
        os.makedirs(self.root)
        # The recorded run's device, another for the first recovery elsewhere,
        # and a third for the second cut of that recovery.
        self.same, self.other, self.third = (self.loops.reserve() for _ in range(3))
        try:
            self.blocks_of = {r: spool.reference_blocks(self.args.program, r)
                              for r in self.workload.requests()}
            self.base = self.make_base()
            log, self.recorded_dev = self.record()
            rng = crash_states.seeded(self.args.seed, self.name)
            states = crash_states.crash_states(log, self.pass_.caps, rng)
            first = {}
            for state in states:
                for placement in self.placements():
                    number, where = placement.number, placement.where
                    image = self.point("state.img")
                    crash_states.materialize(self.base, log, state, image)
                    outcome = self.recover(image, number, where)
                    os.unlink(image)
                    self.note(placement.name, 1, state, log, outcome)
                    self.keep(placement.name, 1, state.name, outcome, self.base, log, state)
                    first[(state, placement.name)] = outcome
            self.second_cuts(log, states, first, rng)
        finally:
            devices.sweep(self.root)
            self.loops.release_all()
            spool.remove_tree(self.root)
        return self.results

    def make_base(self):
        """The file system made and laid out, cleanly unmounted: the disk
        every state starts from."""
        base = self.point("base.img")
        with open(base, "wb") as image:
            image.truncate(self.fs.size_mib << 20)
        devices.run(self.fs.mkfs + [base])
        device = self.loops.attach(self.other, base)
        try:
            with devices.mounted(device, self.point("mnt"), self.fs.fstype, self.options) as point:
                spool.lay_out(self.args.program, point, self.workload)
                self.manifest = spool.outside_manifest(point, self.workload)
        finally:
            self.loops.detach(self.other)
        return base

    def record(self):
        """Runs the workload's commands on the recorder: (log, st_dev)."""
        image = self.point("recorded.img")
        crash_states.copy_image(self.base, image)
        log_path = self.point("run.log")
        fuse = self.point("fuse")
        wrapper = []
        if self.slowed:
            wrapper = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + SLOWED_CALLS,
                       "-e", "inject=%s:delay_enter=%d" % (SLOWED_CALLS, SLOWED_DELAY_US)]
        with devices.recording(self.args.recorder, image, log_path, fuse) as disk:
            device = self.loops.attach(self.same, disk)
            try:
                with devices.mounted(device, self.point("mnt"), self.fs.fstype,
                                     self.options) as point:
                    st_dev = os.stat(os.path.join(point, spool.SPOOL)).st_dev
                    for step in self.workload.steps:
                        mark(fuse, " ".join(["zorvin"] + step))
                        status, errors = spool.run_program(
                            self.args.program, os.path.join(point, spool.SPOOL), step, point,
                            wrapper)
                        if status != 0:
                            raise devices.HarnessError("recorded run of %s: exit %d: %s" % (
                                self.name, status, errors))
                    mark(fuse, "unmount")
            finally:
                self.loops.detach(self.same)
        os.unlink(image)
        return crash_states.read_log(log_path), st_dev

    def recover(self, image, number, where, record_to=None):
        """Mounts the disk under the loop number at root/where, recovers and checks.

        With record_to, the disk is served by the recorder, which logs the
        recovery's writes there.
        """
        if record_to:
            with devices.recording(self.args.recorder, image, record_to,
                                   self.point("fuse")) as disk:
                return self._recover(disk, number, where, self.point("fuse"))
        return self._recover(image, number, where)

    def _recover(self, image, number, where, fuse=None):
        device = self.loops.attach(number, image)
        point = self.point(where)
        try:
            try:
                devices.mount(device, point, self.fs.fstype, self.options)
            except devices.HarnessError as failure:
                return Outcome(["no mount"], str(failure), False, "", 0)
            try:
                return self._recover_mounted(point, fuse)
            finally:
                devices.unmount_file_system(device, point, self.fs.fstype)
        finally:
            self.loops.detach(number)

    def _recover_mounted(self, point, fuse):
        spool_dir = os.path.join(point, spool.SPOOL)
        dev = os.stat(spool_dir).st_dev
        had_work = spool.has_open_record(point)
        before = spool.read_found(point, self.workload, [])
        signature = hashlib.sha256(repr((sorted(before.spool.items()), before.target))
                                   .encode()).hexdigest()
        statuses = []
        for arguments in RECOVERY:
            if fuse:
                mark(fuse, "recovery: " + " ".join(["zorvin"] + arguments))
            status, errors = spool.run_program(self.args.program, spool_dir, arguments, point)
            statuses.append((arguments, status, first_failure_line(errors)))
        if fuse:
            mark(fuse, "unmount")
        found = spool.read_found(point, self.workload, statuses)
        kinds, detail = spool.check(self.workload, self.blocks_of, found, self.manifest)
        return Outcome(kinds, detail, had_work, signature, dev)

    def placements(self):
        """Where the disk comes back: under the recorded run's device number
        and mount point; under another number elsewhere; and, for a
        hand-over, whose target is named by its path, under the same number
        elsewhere."""
        found = [Placement("same", self.same, "mnt", self.same, "mnt"),
                 Placement("other", self.other, "mnt-a", self.third, "mnt-b")]
        if self.workload.target:
            found.append(Placement("moved", self.same, "mnt-a", self.same, "mnt-b"))
        return found

    def second_cuts(self, log, states, first, rng):
        """Cuts the recovery of a sample of the states that left it work."""
        for placement in self.placements():
            number, where = placement.number, placement.where
            then_number, then_where = placement.then_number, placement.then_where
            placement = placement.name
            seen, chosen = set(), []
            for state in states:
                outcome = first[(state, placement)]
                if outcome.had_work and outcome.signature not in seen:
                    seen.add(outcome.signature)
                    chosen.append(state)
            if len(chosen) > self.pass_.second_cuts:
                chosen = rng.sample(chosen, self.pass_.second_cuts)
            for state in chosen:
                self.cut_recovery(log, state, placement, number, where, then_number, then_where,
                                  rng)

    def cut_recovery(self, log, state, placement, number, where, then_number, then_where, rng):
        first_image = self.point("first.img")
        crash_states.materialize(self.base, log, state, first_image)
        recorded = self.point("recorded.img")
        crash_states.copy_image(first_image, recorded)
        log_path = self.point("recovery.log")
        self.recover(recorded, number, where, record_to=log_path)
        os.unlink(recorded)
        recovery_log = crash_states.read_log(log_path)
        for second in crash_states.crash_states(recovery_log, self.pass_.second_caps, rng):
            image = self.point("state.img")
            crash_states.materialize(first_image, recovery_log, second, image)
            outcome = self.recover(image, then_number, then_where)
            os.unlink(image)
            self.note(placement, 2, second, recovery_log, outcome, after=state.name)
            self.keep(placement, 2, state.name + "-" + second.name, outcome, first_image,
                      recovery_log, second)
        os.unlink(first_image)

    def keep(self, placement, cut, name, outcome, base, log, state):
        """With --keep, the disk of the first failing state of each kind of
        failure, before any recovery, so that it can be mounted and looked at."""
        kept = (placement, cut, tuple(outcome.kinds))
        if not self.args.keep or not outcome.kinds or kept in self.kept:
            return
        self.kept.add(kept)
        os.makedirs(self.args.keep, exist_ok=True)
        path = os.path.join(self.args.keep, "%s.%s.cut%d.%s.%s.img" % (
            self.name, placement, cut, "+".join(outcome.kinds).replace(" ", "-"),
            name.replace("@", "-").replace(":", "-").replace(",", "-").replace("/", "-")))
        crash_states.materialize(base, log, state, path)

    def note(self, placement, cut, state, log, outcome, after=""):
        last = max([state.writes] + [i + 1 for i, _ in state.extra])
        self.results.append({
            "setup": self.name, "workload": self.workload.name, "fs": self.fs_name,
            "slowed": self.slowed, "placement": placement, "cut": cut,
            "state": (after + " then " if after else "") + state.name,
            "phase": log.phase(last), "kinds": outcome.kinds, "detail": outcome.detail,
            "same_dev": outcome.dev == self.recorded_dev})


@dataclasses.dataclass
class Placement:
    """A device number and mount point for the first recovery, and those for
    the recovery after a cut of it."""
    name: str
    number: int
    where: str
    then_number: int
    then_where: str


@dataclasses.dataclass
class Outcome:
    kinds: list
    detail: str
    had_work: bool
    signature: str
    dev: int


def mark(fuse, text):
    with open(os.path.join(fuse, "mark"), "w") as marks:
        marks.write(text + "\n")


def first_failure_line(errors):
    for line in errors.splitlines():
        if not line.startswith("zorvin: info:"):
            return line
    return ""


def worker_main(args):
    """One setup: its results to the file named by --result."""
    def stop(signum, _frame):
        # Once: the clean-up that follows must not be cut short in turn.
        for other in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(other, signal.SIG_IGN)
        raise SystemExit(128 + signum)
    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, stop)
    workload, file_system, slowed = args.worker.split(":")
    started = time.monotonic()
    try:
        results = Setup(args, workload, file_system, slowed == "slowed").run()
        error = ""
    except (devices.HarnessError, RuntimeError, OSError, subprocess.SubprocessError) as failure:
        results, error = [], "%s: %s" % (type(failure).__name__, failure)
    with open(args.result, "w") as out:
        json.dump({"results": results, "error": error,
                   "seconds": time.monotonic() - started}, out)
    return 0


# ---- The sweep: the setups in parallel, then the table --------------------------------


def missing_tools(need_strace):
    missing = []
    if os.geteuid() != 0:
        missing.append("root (loop devices and mounts)")
    for path, what in (("/dev/fuse", "FUSE (/dev/fuse)"),
                       ("/dev/loop-control", "loop devices (/dev/loop-control)")):
        if not os.path.exists(path):
            missing.append(what)
    tools = ["losetup", "mount", "umount", "mkfs.ext4", "mkfs.xfs", "mkfs.btrfs", "btrfs", "cp"]
    missing += [tool for tool in tools + (["strace"] if need_strace else [])
                if shutil.which(tool) is None]
    for fstype in sorted({fs.fstype for fs in FILE_SYSTEMS.values()} | {"fuse"}):
        if not kernel_knows(fstype):
            missing.append("the kernel's %s" % fstype)
    return missing


def kernel_knows(fstype):
    """Whether the kernel mounts the type, once its module is loaded if need be."""
    def listed():
        with open("/proc/filesystems") as types:
            return any(line.split()[-1] == fstype for line in types if line.strip())
    if not listed() and shutil.which("modprobe"):
        subprocess.run(["modprobe", "-q", fstype], check=False)
    return listed()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--recorder", required=True)
    parser.add_argument("--pass", dest="pass_name", choices=sorted(PASSES), default="sampled")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--workloads", default="")
    parser.add_argument("--file-systems", default="")
    parser.add_argument("--seed", default="zorvin")
    parser.add_argument("--scratch", default="")
    parser.add_argument("--report", default="", help="every failing state, a line each")
    parser.add_argument("--keep", default="",
                        help="a directory for the disk of the first failing state of each kind")
    parser.add_argument("--worker", default="", help=argparse.SUPPRESS)
    parser.add_argument("--result", default="", help=argparse.SUPPRESS)
    args = parser.parse_args()
    # Absolute paths: the mount table names mount points so.
    args.program = os.path.abspath(args.program)
    args.recorder = os.path.abspath(args.recorder)
    args.scratch = os.path.abspath(args.scratch) if args.scratch else ""
    args.keep = os.path.abspath(args.keep) if args.keep else ""
    if args.worker:
        return worker_main(args)

    setups = [s for s in PASSES[args.pass_name].setups
              if (not args.workloads or s[0] in args.workloads.split(","))
              and (not args.file_systems or s[1] in args.file_systems.split(","))]
    missing = missing_tools(any(s[2] for s in setups))
    for path in (args.program, args.recorder):
        if not os.access(path, os.X_OK):
            missing.append(path)
    if missing:
        print("power-cut test: cannot run here, missing: " + ", ".join(missing))
        print("power-cut test: FAILED (nothing was tested)")
        return 1
    parent = args.scratch or None
    if parent:
        os.makedirs(parent, exist_ok=True)
    args.scratch = tempfile.mkdtemp(prefix="zorvin-power-cut-", dir=parent)
    started = time.monotonic()
    try:
        # The images live in memory: every flush of a loop device is an fsync
        # of its file, which on a real disk would cost more than the rest.
        devices.run(["mount", "-t", "tmpfs", "-o", "size=8g,mode=0700", "tmpfs", args.scratch])
        outcomes = run_workers(args, setups)
    except KeyboardInterrupt:
        outcomes = None
    finally:
        left = [p for p in devices.sweep(args.scratch) if p != args.scratch]  # its tmpfs
        shutil.rmtree(args.scratch, ignore_errors=True)
    if left:
        print("power-cut test: cleaned up what a worker left: " + " ".join(left))
    if outcomes is None:
        print("power-cut test: interrupted, everything unmounted and detached: FAILED")
        return 130
    return report(args, outcomes, time.monotonic() - started)


def run_workers(args, setups):
    """Runs a worker per setup, at most --jobs at once; their outcomes."""
    waiting = list(setups)
    running = {}
    outcomes = {}

    def interrupted(signum, _frame):
        for other in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(other, signal.SIG_IGN)
        raise KeyboardInterrupt
    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, interrupted)
    try:
        while waiting or running:
            while waiting and len(running) < args.jobs:
                workload, file_system, slowed = waiting.pop(0)
                name = setup_name(workload, file_system, slowed)
                result = os.path.join(args.scratch, name + ".json")
                command = [sys.executable, os.path.abspath(__file__), "--worker",
                           "%s:%s:%s" % (workload, file_system, "slowed" if slowed else "plain"),
                           "--result", result, "--program", args.program, "--recorder",
                           args.recorder, "--pass", args.pass_name, "--seed", args.seed,
                           "--scratch", args.scratch, "--keep", args.keep]
                running[name] = (subprocess.Popen(command), result)
            time.sleep(0.2)
            for name, (process, result) in list(running.items()):
                if process.poll() is not None:
                    del running[name]
                    outcomes[name] = read_result(result, process.returncode)
                    print("power-cut test: %-36s %s" % (name, summary_line(outcomes[name])),
                          flush=True)
    except KeyboardInterrupt:
        print("power-cut test: interrupted, cleaning up", flush=True)
        for process, _ in running.values():
            process.send_signal(signal.SIGTERM)
        for process, _ in running.values():
            process.wait()
        raise
    return outcomes


def read_result(path, status):
    try:
        with open(path) as result:
            return json.load(result)
    except (OSError, ValueError):
        return {"results": [], "error": "worker exited %d without a result" % status,
                "seconds": 0}


def summary_line(outcome):
    if outcome["error"]:
        return "ERROR " + outcome["error"]
    results = outcome["results"]
    bad = sum(1 for r in results if r["kinds"])
    first, second = crash_state_counts(results)
    return "%5d crash states, %5d of recoveries cut; %6d checks, %5d faulty, %4.0f s" % (
        first, second, len(results), bad, outcome["seconds"])


def crash_state_counts(results):
    """The disks rebuilt: of the recorded runs, and of the recoveries cut."""
    return tuple(len({(r["setup"], r["state"]) for r in results if r["cut"] == cut})
                 for cut in (1, 2))


# "no mount": the file system refused the disk, so the program was never run
# on it; "st_dev kept": states whose spool came back under the recorded run's
# device number (btrfs gives each mount a number of its own).
COLUMNS = ["ok"] + spool.KINDS + ["no mount"]


def report(args, outcomes, seconds):
    rows = {}
    examples = {}
    errors = [(name, o["error"]) for name, o in sorted(outcomes.items()) if o["error"]]
    for outcome in outcomes.values():
        for r in outcome["results"]:
            key = (r["workload"], r["fs"] + (" slowed" if r["slowed"] else ""),
                   r["placement"], r["cut"])
            row = rows.setdefault(key, dict.fromkeys(["states", "st_dev kept"] + COLUMNS, 0))
            row["states"] += 1
            row["st_dev kept"] += 1 if r["same_dev"] else 0
            for kind in r["kinds"] or ["ok"]:
                row[kind] += 1
            if r["kinds"]:
                examples.setdefault(key, []).append(r)
    header = ("%-18s %-22s %-5s %3s %6s" % ("workload", "file system", "dev", "cut", "states") +
              "".join(" %8s" % c for c in COLUMNS) + " st_dev kept")
    print()
    print(header)
    print("-" * len(header))
    for key in sorted(rows):
        row = rows[key]
        print("%-18s %-22s %-5s %3d %6d" % (key + (row["states"],)) +
              "".join(" %8d" % row[c] for c in COLUMNS) + " %11d" % row["st_dev kept"])
    print()
    for key in sorted(examples):
        for r in examples[key][:2]:
            print("  %s %s %s cut %d: %s (%s): %s: %s" % (
                r["workload"], key[1], r["placement"], r["cut"], r["state"], r["phase"],
                ",".join(r["kinds"]), r["detail"][:300]))
    if args.report:
        with open(args.report, "w") as out:
            for outcome in outcomes.values():
                for r in outcome["results"]:
                    if r["kinds"]:
                        out.write(json.dumps(r) + "\n")
    total = sum(row["states"] for row in rows.values())
    faulty = sum(len(v) for v in examples.values())
    for name, error in errors:
        print("power-cut test: %s: %s" % (name, error))
    first, second = crash_state_counts([r for o in outcomes.values() for r in o["results"]])
    print("power-cut test: %d crash states of the recorded runs and %d of recoveries cut short, "
          "%d checks in %.0f s, %d with faults, %d setups failed" % (
              first, second, total, seconds, faulty, len(errors)))
    ok = total > 0 and faulty == 0 and not errors
    print("power-cut test: " + ("passed" if ok else "FAILED"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
