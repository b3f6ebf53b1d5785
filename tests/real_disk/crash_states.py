"""The disks a power cut could leave, rebuilt from the block recorder's log.

A disk holds for certain every write that came before a flush it finished;
of the writes since the last flush it may hold any (it may have reordered
them), and a write of several sectors may have reached it in part. So the
crash states of a log are:

  flush   every write before a flush (at each flush, and at the log's end);
  subset  every write before a flush, and some of the writes after it that
          come before the next flush (an epoch): all subsets of an epoch of
          at most four writes, otherwise the in-order prefixes, each write
          left out alone, and as many subsets drawn at random, of which at
          most `subsets` per epoch are kept (drawn with the sweep's seed);
  torn    every write before a flush, the epoch's writes in order up to one
          of them, and only its first 4 KiB pieces (how many is drawn at
          random): at most `torn` such writes per epoch. A piece is the
          block of these file systems and the sector of today's disks, which
          the file systems take to be written whole: a torn piece would only
          show what a file system does with a block it cannot read.

A state is (writes, extra): the first `writes` writes whole, then the extra
ones, each whole (None) or cut to its first so many pieces.

A pass may keep only so many states of a log (`Caps.states`), drawn at
random, so that it fits in the time it has.
"""

import dataclasses
import itertools
import mmap
import os
import random
import subprocess

PIECE = 4096


@dataclasses.dataclass
class Write:
    offset: int
    length: int
    data_at: int


@dataclasses.dataclass
class Log:
    """A recorder's log: writes, flush points and marks, in order."""
    path: str
    writes: list
    flushes: list  # the number of writes before each flush
    marks: list    # (number of writes before the mark, its text)

    def phase(self, writes):
        """The last mark before the first `writes` writes: what was running."""
        text = "before the first mark"
        for at, mark in self.marks:
            if at <= writes:
                text = mark
        return text


def read_log(path):
    writes, flushes, marks = [], [], []
    with open(path) as log:
        for line in log:
            kind, _, rest = line.rstrip("\n").partition(" ")
            if kind == "W":
                offset, length, data_at = (int(f) for f in rest.split())
                writes.append(Write(offset, length, data_at))
            elif kind == "F":
                flushes.append(len(writes))
            elif kind == "M":
                marks.append((len(writes), rest))
    return Log(path, writes, flushes, marks)


@dataclasses.dataclass(frozen=True)
class State:
    kind: str       # flush, subset or torn
    writes: int     # the first so many writes whole
    extra: tuple    # (index, sectors or None) applied after them
    name: str


@dataclasses.dataclass
class Caps:
    subsets: int    # subsets kept per epoch
    torn: int       # torn writes per epoch
    states: int = 0  # states kept of the whole log; 0: all


def epochs(log):
    """(first, end) write indices of the runs of writes between flushes."""
    bounds = sorted(set([0] + log.flushes + [len(log.writes)]))
    return [(a, b) for a, b in zip(bounds, bounds[1:]) if b > a]


def crash_states(log, caps, rng):
    states = [State("flush", at, (), "flush@%d" % at)
              for at in sorted(set(log.flushes + [len(log.writes)]))]
    for first, end in epochs(log):
        for subset in _subsets(end - first, caps.subsets, rng):
            extra = tuple((first + i, None) for i in subset)
            states.append(State("subset", first, extra, "subset@%d:%s" % (
                first, ",".join(str(first + i) for i in subset))))
        states.extend(_torn(log, first, end, caps.torn, rng))
    if caps.states and len(states) > caps.states:
        kept = set(rng.sample(range(len(states)), caps.states))
        states = [state for i, state in enumerate(states) if i in kept]
    return states


def _subsets(count, cap, rng):
    """Proper, non-empty subsets of range(count), as sorted tuples."""
    if count < 2 or cap == 0:
        return []
    if count <= 4:
        found = [s for size in range(1, count)
                 for s in itertools.combinations(range(count), size)]
    else:
        found = [tuple(range(k)) for k in range(1, count)]
        found += [tuple(i for i in range(count) if i != left) for left in range(count)]
        for _ in range(count):
            drawn = tuple(i for i in range(count) if rng.random() < 0.5)
            if 0 < len(drawn) < count:
                found.append(drawn)
    found = sorted(set(found))
    if len(found) > cap:
        found = sorted(rng.sample(found, cap))
    return found


def _torn(log, first, end, cap, rng):
    candidates = [i for i in range(first, end) if log.writes[i].length > PIECE]
    if len(candidates) > cap:
        candidates = sorted(rng.sample(candidates, cap))
    states = []
    for i in candidates:
        pieces = (log.writes[i].length + PIECE - 1) // PIECE
        keep = rng.randint(1, pieces - 1)
        extra = tuple((j, None) for j in range(first, i)) + ((i, keep),)
        states.append(State("torn", first, extra, "torn@%d:%d/%d" % (i, keep, pieces)))
    return states


def copy_image(base, out):
    """A copy of the image that keeps its holes, so that it costs little."""
    subprocess.run(["cp", "--sparse=always", base, out], check=True)


def materialize(base, log, state, out):
    """Writes the disk of the state to out: base with the state's writes."""
    copy_image(base, out)
    with open(log.path + ".data", "rb") as data_file, open(out, "r+b") as disk:
        size = os.fstat(data_file.fileno()).st_size
        data = mmap.mmap(data_file.fileno(), size, prot=mmap.PROT_READ) if size else b""
        try:
            for write in log.writes[:state.writes]:
                os.pwrite(disk.fileno(), data[write.data_at:write.data_at + write.length],
                          write.offset)
            for index, pieces in state.extra:
                write = log.writes[index]
                length = write.length if pieces is None else pieces * PIECE
                os.pwrite(disk.fileno(), data[write.data_at:write.data_at + length],
                          write.offset)
        finally:
            if size:
                data.close()


def seeded(seed, *names):
    """A random source of its own for each log, the same from run to run."""
    return random.Random("%s/%s" % (seed, "/".join(names)))
