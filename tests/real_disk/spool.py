"""The workloads the power-cut test records, and what it checks after recovery.

A workload lays out a file system (the spool, a directory for the hand-over's
target, and a file that nothing may touch), serves some requests while it is
laid out (so that MAIL.IN and the journal are there as after earlier runs),
then runs the program's commands that are recorded. Every request has a
sender and a title of its own, so that each of its queue blocks is found
again by its bytes, wherever it ends up.

The checks, after recovery, with each request's blocks known from a run of it
alone:

  lost      a request neither waiting nor held lacks some of its blocks in
            MAIL.IN and the target (blocks that were there before: lack any);
  doubled   a block is there more than once, or a request still waiting has
            blocks there too (its next run would send them again);
  held      hold/ gained a request: only a power cut happened;
  not whole MAIL.IN or the target is not whole as a run or a hand-over sees
            it, or holds bytes that are no request's block;
  outside   something outside the spool changed, other than the target;
  stuck     a command of the recovery exited with a failure, or a request
            still waits after the drains.
"""

import dataclasses
import hashlib
import os
import shutil
import subprocess
import tempfile

SPOOL = "spool"
OUTBOX = "out"
KINDS = ["lost", "doubled", "held", "not whole", "outside", "stuck"]

EOF_MARK = b"\x1a"
BLOCK_END = b"\r\n/EX\r\n"
APPEND_WINDOW = 128
JOURNAL_SLOT = 64 * 1024  # where the journal's second place for a record begins


def crlf(lines):
    return b"".join(line.encode() + b"\r\n" for line in lines)


@dataclasses.dataclass(frozen=True)
class Request:
    """A request of the multi-send service (or, list=True, of the list service).

    A language line of two letters is none the service knows: the sender
    gets the six-language report instead of the message.
    """
    number: int
    recipients: int = 6
    list: bool = False
    language: str = "E"

    @property
    def name(self):
        return "D_SERV%02d.IN" % self.number

    def bytes(self):
        sender = "S%05d" % self.number
        if self.list:
            return crlf(["SP PAXTEL <" + sender, "List news %d" % self.number] +
                        ["Line %d of the list's news %d." % (i, self.number) for i in range(30)])
        lines = ["SP ZORVIN <" + sender, "Title %d" % self.number, self.language]
        lines += ["%s R%02d%03d" % ("ACIH"[i % 4], self.number, i) for i in range(self.recipients)]
        lines += ["-----"] + ["Line %d of message %d." % (i, self.number) for i in range(40)]
        return crlf(lines)


LIST_FILE = ("ZORVIN.TXT", crlf(["E"] + ["M%05d" % i for i in range(8)]))


@dataclasses.dataclass
class Workload:
    name: str
    waiting: list                       # requests in the spool when the recording begins
    steps: list                         # the program's arguments, a list a run
    earlier: list = dataclasses.field(default_factory=list)  # served before, into MAIL.IN
    target: str = ""                    # the hand-over's target, in the outbox
    target_holds: list = dataclasses.field(default_factory=list)  # requests already in it

    def requests(self):
        return self.earlier + self.target_holds + self.waiting

    def target_path(self, mount_point):
        return os.path.join(mount_point, OUTBOX, self.target) if self.target else ""


def _collect(target):
    return ["--collect", "{mount}/%s/%s" % (OUTBOX, target)]


WORKLOADS = [
    Workload("run-new", waiting=[Request(1)], steps=[[]]),
    Workload("run-append", earlier=[Request(1)], waiting=[Request(2)], steps=[[]]),
    # A batch of 40 requests (its record is longer than a block of the disk),
    # one of the list service and one answered with the language report.
    Workload("drain", earlier=[Request(1)],
             waiting=[Request(n) for n in range(2, 40)] + [Request(40, list=True),
                                                          Request(41, language="EN")],
             steps=[["--drain"]]),
    Workload("collect-new", earlier=[Request(1), Request(2)], waiting=[],
             target="NEW.Q", steps=[_collect("NEW.Q")]),
    Workload("collect-existing", earlier=[Request(1), Request(2)], waiting=[],
             target="OLD.Q", target_holds=[Request(7)], steps=[_collect("OLD.Q")]),
    Workload("collect-then-runs", earlier=[Request(1), Request(2)],
             waiting=[Request(3), Request(4)], target="NEW.Q",
             steps=[_collect("NEW.Q"), [], []]),
]


def program_environment():
    return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C"}


def run_program(program, spool, arguments, mount_point, wrapper=(), timeout=600):
    """Runs the program in the spool as the mail system would: (status, stderr)."""
    command = list(wrapper) + [program] + [a.replace("{mount}", mount_point) for a in arguments]
    done = subprocess.run(command, cwd=spool, env=program_environment(), stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    return done.returncode, done.stderr.decode(errors="replace")


def reference_blocks(program, request):
    """The blocks a run of the request alone appends to an empty MAIL.IN."""
    with tempfile.TemporaryDirectory(prefix="zorvin-reference-") as spool:
        with open(os.path.join(spool, LIST_FILE[0]), "wb") as list_file:
            list_file.write(LIST_FILE[1])
        with open(os.path.join(spool, request.name), "wb") as request_file:
            request_file.write(request.bytes())
        status, errors = run_program(program, spool, [], spool)
        with open(os.path.join(spool, "MAIL.IN"), "rb") as queue:
            blocks = split_blocks(queue.read())[0]
    if status != 0 or not blocks:
        raise RuntimeError("reference run of %s: exit %d, %s" % (request.name, status, errors))
    return blocks


def lay_out(program, mount_point, workload):
    """Lays out a freshly made file system for the workload."""
    spool = os.path.join(mount_point, SPOOL)
    os.makedirs(spool)
    os.makedirs(os.path.join(mount_point, OUTBOX))
    os.makedirs(os.path.join(mount_point, "other"))
    with open(os.path.join(mount_point, "other", "NOTES.TXT"), "wb") as notes:
        notes.write(crlf(["Nothing the program does may change this file."] * 50))
    with open(os.path.join(spool, LIST_FILE[0]), "wb") as list_file:
        list_file.write(LIST_FILE[1])
    if workload.target_holds:
        with open(workload.target_path(mount_point), "wb") as target:
            for request in workload.target_holds:
                target.write(b"".join(reference_blocks(program, request)))
    for request in workload.earlier:
        _put(spool, request)
        status, errors = run_program(program, spool, [], mount_point)
        if status != 0:
            raise RuntimeError("laying out %s: %s" % (workload.name, errors))
    for request in workload.waiting:
        _put(spool, request)


def _put(spool, request):
    with open(os.path.join(spool, request.name), "wb") as request_file:
        request_file.write(request.bytes())


# ---- What the file system holds ----------------------------------------------


def outside_manifest(mount_point, workload):
    """Everything outside the spool but the target: path -> what it is and holds."""
    manifest = {}
    target = workload.target_path(mount_point)
    for directory, subdirectories, files in os.walk(mount_point):
        if directory == mount_point:
            subdirectories[:] = [d for d in subdirectories if d != SPOOL]
        for name in subdirectories + files:
            path = os.path.join(directory, name)
            if path == target:
                continue
            st = os.lstat(path)
            content = ""
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    content = hashlib.sha256(f.read()).hexdigest()
            manifest[os.path.relpath(path, mount_point)] = (st.st_mode, st.st_nlink
                                                            if not os.path.isdir(path) else 0,
                                                            content)
    return manifest


@dataclasses.dataclass
class Found:
    """What recovery left: the spool's files, hold/, the target, the rest."""
    spool: dict       # name -> bytes, plain files only
    held: list        # names in hold/
    target: bytes     # None when there is none
    outside: dict
    statuses: list    # (arguments, status, first line of standard error)
    one_file: bool = False  # MAIL.IN and the target are links of one file
    why_held: str = ""      # the note of the first request in hold/


def read_found(mount_point, workload, statuses):
    spool = os.path.join(mount_point, SPOOL)
    files = {}
    for name in os.listdir(spool):
        path = os.path.join(spool, name)
        if os.path.isfile(path) and not os.path.islink(path):
            with open(path, "rb") as f:
                files[name] = f.read()
    hold = os.path.join(spool, "hold")
    held = sorted(n for n in os.listdir(hold) if not n.startswith(".")) if os.path.isdir(hold) else []
    why = ""
    if held:
        # The note beside a held request says why it was held.
        try:
            with open(os.path.join(hold, "." + held[0] + ".why"), "rb") as note:
                why = _note_words(note.read())
        except OSError:
            why = "no note"
    target = None
    one_file = False
    if workload.target and os.path.isfile(workload.target_path(mount_point)):
        with open(workload.target_path(mount_point), "rb") as f:
            target = f.read()
        queue = os.path.join(spool, "MAIL.IN")
        one_file = os.path.isfile(queue) and os.path.samefile(queue,
                                                              workload.target_path(mount_point))
    return Found(files, held, target, outside_manifest(mount_point, workload), statuses, one_file,
                 why)


def has_open_record(mount_point):
    """Whether recovery has something to finish or undo in this spool."""
    spool = os.path.join(mount_point, SPOOL)
    if os.path.exists(os.path.join(spool, ".zorvin.collect")):
        return True
    try:
        with open(os.path.join(spool, ".zorvin.journal"), "rb") as journal:
            journal_bytes = journal.read()
    except FileNotFoundError:
        return False
    # The journal's two places (src/commit/journal_record.h): the record of
    # the highest batch that reaches its state line is the current one.
    current = None
    for place in (journal_bytes[:JOURNAL_SLOT], journal_bytes[JOURNAL_SLOT:]):
        lines = place.split(b"\n")
        if len(lines) < 2 or not lines[0].startswith(b"zorvin journal ") or \
                not lines[1].startswith(b"batch "):
            continue
        state = next((line for line in lines if line.startswith(b"state ")), None)
        try:
            batch = int(lines[1].split()[1])
        except (IndexError, ValueError):
            continue
        if state is not None and (current is None or batch > current[0]):
            current = (batch, state)
    if current is None:
        return bool(journal_bytes.strip(b"\0"))
    return current[1] != b"state done"


# ---- The checks ----------------------------------------------------------------


def split_blocks(queue):
    """(whole blocks, why it is not whole or ""), as a run reads MAIL.IN.

    A block ends with a terminator line "/EX" (the file's start counts as a
    line start); the reader stops at the first 0x1A; a run appends at a 0x1A
    within the last 128 bytes, else at the end. Whole: nothing but blocks
    before the reader's end, and the next append follows them directly.
    """
    mark = queue.find(EOF_MARK)
    content_end = len(queue) if mark < 0 else mark
    text = b"\r\n" + queue[:content_end]
    blocks, start = [], 0
    at = text.find(BLOCK_END)
    while at >= 0:
        end = at + len(BLOCK_END) - 2  # in queue's offsets
        blocks.append(queue[start:end])
        start = end
        at = text.find(BLOCK_END, at + 1)
    last = queue[max(0, len(queue) - APPEND_WINDOW):]
    tail_mark = last.find(EOF_MARK)
    append_at = len(queue) if tail_mark < 0 else len(queue) - len(last) + tail_mark
    if start != content_end:
        return blocks, "part of a block after %d bytes" % start
    if content_end != append_at:
        return blocks, "a 0x1A %d bytes before its end" % (len(queue) - content_end)
    return blocks, ""


def check(workload, blocks_of, found, manifest_before):
    """The kinds of fault found (empty: ok) and a line saying what they are."""
    faults = {}

    def fault(kind, text):
        faults.setdefault(kind, []).append(text)

    queued, places = [], {}
    for label, data in (("MAIL.IN", found.spool.get("MAIL.IN")), ("target", found.target)):
        if data is None:
            continue
        blocks, why = split_blocks(data)
        if why:
            fault("not whole", "%s: %s" % (label, why))
        queued += blocks
        places[label] = blocks
    counts = {}
    for block in queued:
        counts[block] = counts.get(block, 0) + 1
    known = set()

    def where(blocks):
        # How many times each of the request's blocks is in each file.
        return " ".join("%s %s" % (label, _counts([held.count(b) for b in blocks]))
                        for label, held in places.items()) or "no MAIL.IN, no target"

    for request in workload.requests():
        blocks = blocks_of[request]
        known.update(blocks)
        present = [counts.get(b, 0) for b in blocks]
        waiting = found.spool.get(request.name) == request.bytes()
        held = any(name.startswith(request.name + ".") for name in found.held)
        before = request in workload.earlier or request in workload.target_holds
        if max(present) > 1 or (waiting and max(present) > 0):
            fault("doubled", "%s: %s%s" % (request.name, where(blocks),
                                           " and still waiting" if waiting else ""))
        elif min(present) == 0 and (before or not (waiting or held)):
            fault("lost", "%s: %s" % (request.name, where(blocks)))
        if waiting and request not in workload.earlier:
            fault("stuck", "%s still waiting" % request.name)
    strangers = [b for b in queued if b not in known]
    if strangers:
        fault("not whole", "%d blocks of no request (first %r)" % (len(strangers),
                                                                     strangers[0][:60]))
    if found.one_file:
        fault("doubled", "MAIL.IN and the target are two links of one file")
    if found.held:  # the workloads start with nothing held
        fault("held", "hold/ gained %d (%s ...), the first's note: %s" % (
            len(found.held), found.held[0], found.why_held[:200]))
    if found.outside != manifest_before:
        changed = sorted(set(found.outside.items()) ^ set(manifest_before.items()))
        fault("outside", "changed: " + " ".join(sorted({c[0] for c in changed})))
    for arguments, status, first_error in found.statuses:
        if status != 0:
            fault("stuck", "%s exited %d: %s" % (" ".join(["zorvin"] + arguments), status,
                                                 first_error))
    return sorted(faults), "; ".join(_first(texts) for texts in faults.values())


def _note_words(note):
    """A hold note's reason and words ("reason HEX", "words HEX"), as text."""
    said = []
    for line in note.split(b"\n"):
        field, _, value = line.partition(b" ")
        if field in (b"reason", b"words"):
            try:
                said.append(bytes.fromhex(value.decode()).decode(errors="replace"))
            except ValueError:
                said.append(value.decode(errors="replace"))
    return ": ".join(said) or note.decode(errors="replace")


def _counts(counts):
    """[2, 2, 2] as "[2]*3"; a list that differs as it stands."""
    return "[%d]*%d" % (counts[0], len(counts)) if len(set(counts)) == 1 else str(counts)


def _first(texts, shown=3):
    more = len(texts) - shown
    return "; ".join(texts[:shown]) + ("; and %d more like it" % more if more > 0 else "")


def remove_tree(path):
    shutil.rmtree(path, ignore_errors=True)
