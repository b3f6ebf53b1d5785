"""Loop devices, mounts and the block recorder, and leaving none of them behind.

Everything the power-cut test makes lives under one scratch directory: the
images, the mount points, the recorder's logs. So whatever is left (after an
interruption, a crash of the harness, a kill) is found again from that
directory alone: `sweep` unmounts what is mounted under it, detaches the loop
devices whose files lie under it and stops the recorders it started.

The device number of a mounted file system is that of its loop device
(major 7, minor the loop's number), btrfs aside, which gives every mount an
anonymous number of its own. A worker keeps the loop numbers it was given
reserved for its whole life, so that it can put a disk back under the very
number of the recorded run, or under another one, without racing the other
workers for them.
"""

import contextlib
import errno
import fcntl
import os
import signal
import struct
import subprocess
import time


class HarnessError(Exception):
    """The harness could not do what it needed of the machine."""


def run(command, check=True, timeout=120, **kwargs):
    """Runs a command, its output captured; raises HarnessError on failure."""
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=timeout, **kwargs)
    if check and done.returncode != 0:
        raise HarnessError("%s: exit %d: %s" % (" ".join(command), done.returncode,
                                                done.stderr.decode(errors="replace").strip()))
    return done


def loop_name(number):
    return "/dev/loop%d" % number


# The loop ioctls (linux/loop.h).
LOOP_CLR_FD = 0x4C01
LOOP_CONFIGURE = 0x4C0A
LOOP_CTL_ADD = 0x4C80
# struct loop_config: the file, the block size, a struct loop_info64, reserved.
LOOP_CONFIG_SIZE = 4 + 4 + 232 + 64


class LoopDevices:
    """The loop devices one worker reserves, attaches and detaches.

    The workers of a sweep share a list of the numbers they have reserved
    (loops.reserved in the scratch directory, read and written under the
    lock beside it), so that a number a worker has detached for a moment is
    never taken by another. The devices are set up with the loop ioctls
    directly: starting losetup for every crash state would cost more than
    the rest of the state's check.
    """

    def __init__(self, scratch_root):
        self.lock_path = os.path.join(scratch_root, "loop.lock")
        self.registry = os.path.join(scratch_root, "loops.reserved")
        self.reserved = []

    @contextlib.contextmanager
    def _locked(self):
        with open(self.lock_path, "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            try:
                yield
            finally:
                fcntl.flock(lock, fcntl.LOCK_UN)

    def _registered(self):
        try:
            with open(self.registry) as registry:
                return {int(line.split()[0]) for line in registry if line.strip()}
        except FileNotFoundError:
            return set()

    def reserve(self):
        """A free loop number of this worker's own (made when there is none)."""
        with self._locked():
            taken = self._registered()
            number = 0
            while number in taken or _attached(number):
                number += 1
            if not os.path.exists(loop_name(number)):
                control = os.open("/dev/loop-control", os.O_RDWR)
                try:
                    fcntl.ioctl(control, LOOP_CTL_ADD, number)
                except OSError as failure:
                    if failure.errno != errno.EEXIST:
                        raise HarnessError("cannot make %s: %s" % (loop_name(number), failure))
                finally:
                    os.close(control)
            with open(self.registry, "a") as registry:
                registry.write("%d %d\n" % (number, os.getpid()))
        self.reserved.append(number)
        return number

    def attach(self, number, image):
        """The loop device of the number, on the image: its path."""
        _wait_detached(number)
        device = os.open(loop_name(number), os.O_RDWR)
        backing = os.open(image, os.O_RDWR)
        try:
            config = bytearray(LOOP_CONFIG_SIZE)
            struct.pack_into("=I", config, 0, backing)
            deadline = time.monotonic() + 60
            while True:
                try:
                    fcntl.ioctl(device, LOOP_CONFIGURE, bytes(config))
                    break
                except OSError as failure:
                    # A device just detached may still be claimed by the file
                    # system that was on it, for a moment.
                    if failure.errno != errno.EBUSY:
                        raise HarnessError("cannot attach %s to %s: %s" % (
                            loop_name(number), image, failure))
                    if time.monotonic() > deadline:
                        raise HarnessError("%s stays busy" % loop_name(number))
                    time.sleep(0.01)
        finally:
            os.close(backing)
            os.close(device)
        return loop_name(number)

    def detach(self, number):
        """Detaches the device, at once or (while the file system just
        unmounted still holds it) as soon as it is let go: attach waits."""
        device = os.open(loop_name(number), os.O_RDWR)
        try:
            fcntl.ioctl(device, LOOP_CLR_FD)
        except OSError as failure:
            if failure.errno != errno.ENXIO:  # not attached
                raise HarnessError("cannot detach %s: %s" % (loop_name(number), failure))
        finally:
            os.close(device)

    def release_all(self):
        for number in self.reserved:
            if _attached(number):
                self.detach(number)
            _wait_detached(number)
        with self._locked():
            kept = []
            if os.path.exists(self.registry):
                with open(self.registry) as registry:
                    kept = [line for line in registry
                            if line.strip() and int(line.split()[0]) not in self.reserved]
            with open(self.registry, "w") as registry:
                registry.writelines(kept)
        self.reserved = []


def _attached(number):
    return os.path.exists("/sys/block/loop%d/loop/backing_file" % number)


def _wait_detached(number):
    # A file system unmounted may let its device go a while later (seconds,
    # on a busy machine); until then the loop device stays on its file.
    deadline = time.monotonic() + 60
    while _attached(number):
        if time.monotonic() > deadline:
            raise HarnessError("%s stays attached" % loop_name(number))
        time.sleep(0.005)


# A refused mount is tried this many times in all. On a loaded machine xfs
# was seen to refuse a disk now and then ("wrong fs type, bad superblock")
# that it mounted at the next try, the same crash state mounting on the
# same disk and the next sweep; a disk a file system really refuses is
# refused every time.
MOUNT_TRIES = 3


def mount(device, point, fstype, options):
    """Mounts the file system on device at point; HarnessError when refused
    every time, with the kernel's last lines on the device."""
    os.makedirs(point, exist_ok=True)
    command = ["mount", "-t", fstype]
    if options:
        command += ["-o", options]
    for attempt in range(MOUNT_TRIES):
        try:
            run(command + [device, point])
            return
        except HarnessError as refused:
            if attempt + 1 == MOUNT_TRIES:
                name = os.path.basename(device)
                kernel = run(["dmesg"], check=False).stdout.decode(errors="replace")
                lines = [line for line in kernel.splitlines() if name + ")" in line
                         or name + ":" in line][-3:]
                raise HarnessError("%s%s" % (refused, "".join("; " + line for line in lines)))
            time.sleep(0.5)


def unmount_file_system(device, point, fstype):
    unmount(point)
    if fstype == "btrfs":
        # btrfs remembers the devices it has seen; forget this one, which is
        # about to hold another image of the same file system.
        run(["btrfs", "device", "scan", "--forget", device], check=False)


@contextlib.contextmanager
def mounted(device, point, fstype, options):
    """The file system on device, mounted at point for the block's length."""
    mount(device, point, fstype, options)
    try:
        yield point
    finally:
        unmount_file_system(device, point, fstype)


def unmount(point):
    for _ in range(50):
        if run(["umount", point], check=False).returncode == 0:
            return
        time.sleep(0.05)
    run(["umount", "--lazy", point])


@contextlib.contextmanager
def recording(recorder, image, log, fuse_point):
    """The recorder serving image as fuse_point/disk, logging to log.

    fuse_point is an absolute path, as the mount table names it.

    Yields the path of the disk. The recorder's process id is kept beside the
    log, so that a sweep after an interruption can stop it.
    """
    os.makedirs(fuse_point, exist_ok=True)
    process = subprocess.Popen([recorder, image, log, fuse_point],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    with open(log + ".pid", "w") as pid_file:
        pid_file.write("%d\n" % process.pid)
    disk = os.path.join(fuse_point, "disk")
    try:
        deadline = time.monotonic() + 10
        while not _fuse_mounted(fuse_point):
            if process.poll() is not None or time.monotonic() > deadline:
                if process.poll() is None:
                    process.kill()
                raise HarnessError("block recorder did not start: %s"
                                   % process.communicate()[1].decode(errors="replace"))
            time.sleep(0.01)
        yield disk
    finally:
        if _fuse_mounted(fuse_point):
            unmount(fuse_point)
        try:
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        os.unlink(log + ".pid")
    if process.returncode != 0:
        raise HarnessError("block recorder exited %d: %s" % (
            process.returncode, process.stderr.read().decode(errors="replace")))


def _mount_points():
    points = []
    with open("/proc/self/mountinfo") as info:
        for line in info:
            fields = line.split()
            separator = fields.index("-")
            point = fields[4].encode().decode("unicode_escape")
            points.append((point, fields[separator + 1]))
    return points


def _fuse_mounted(point):
    return any(p == point and kind.startswith("fuse") for p, kind in _mount_points())


def _under(path, root):
    return path == root or path.startswith(root.rstrip("/") + "/")


def sweep(scratch_root):
    """Unmounts, detaches and stops everything left under scratch_root.

    File systems first (they sit on loop devices), then the loop devices
    (some sit on a recorder's file), then the recorders' mounts and the
    recorders themselves. Returns what it had to clean, for the report.
    """
    root = os.path.realpath(scratch_root)
    cleaned = []
    mounts = [(p, kind) for p, kind in _mount_points() if _under(p, root)]
    for point, kind in sorted(mounts, key=lambda m: -len(m[0])):
        if not kind.startswith("fuse"):
            unmount(point)
            cleaned.append(point)
    done = run(["losetup", "--list", "--noheadings", "--raw", "--output", "NAME,BACK-FILE"],
               check=False)
    for line in done.stdout.decode(errors="replace").splitlines():
        name, _, back = line.partition(" ")
        if _under(back.replace(" (deleted)", ""), root):
            run(["losetup", "--detach", name], check=False)
            cleaned.append(name)
    for point, kind in mounts:
        if kind.startswith("fuse"):
            unmount(point)
            cleaned.append(point)
    for directory, _, files in os.walk(root):
        for name in files:
            if name.endswith(".pid"):
                _stop(os.path.join(directory, name))
    return cleaned


def _stop(pid_path):
    """Stops the recorder named by the file, only while that process is one."""
    try:
        with open(pid_path) as pid_file:
            pid = int(pid_file.read().strip())
        with open("/proc/%d/cmdline" % pid, "rb") as cmdline:
            if b"block_recorder" not in cmdline.read():
                return
        os.kill(pid, signal.SIGTERM)
    except (OSError, ValueError):
        pass
