"""Every output that is a file: its path checked before anything runs, and
its content written whole or not at all, with the mode it should have.

A file is written into a temporary file in the target's directory and
renamed over the target once it is complete. A symbolic link is followed,
and its target replaced, so the link stays a link. What is not a file - a
device, a FIFO, anything under /dev or /proc such as /dev/stdout - is
written to directly, as a shell's redirection would: renaming over it would
put a file in its place.

A file that is replaced keeps its mode (a private 0600 file stays private);
a new one gets the mode the umask gives, as a shell's redirection would
create it."""
import os
import stat
import tempfile

from . import Failure

SYSTEM_TREES = ("/dev", "/proc")  # devices and a process's descriptors: never replaced
MAX_LINKS = 40  # as the kernel's bound on the symbolic links of one path


def output_target(path):
    """(the path to write, whether to write to it directly) for an output
    given as `path`: its symbolic links followed one by one, direct when a
    step lies under /dev or /proc or the end is something other than a
    regular file."""
    current = os.path.abspath(path)
    for _ in range(MAX_LINKS):
        if under_system_tree(current) or under_system_tree(os.path.realpath(current)):
            return current, True
        if not os.path.islink(current):
            try:
                return current, not stat.S_ISREG(os.stat(current).st_mode)
            except OSError:
                return current, False  # a new file, or one whose directory check_file_path names
        current = os.path.join(os.path.dirname(current), os.readlink(current))
    raise Failure(f"{path}: too many levels of symbolic links")


def under_system_tree(path):
    return any(path == tree or path.startswith(tree + "/") for tree in SYSTEM_TREES)


def check_file_path(path, flag):
    """Fails at once, before any program runs, when `path` cannot be written:
    a missing directory, a path under a file, a directory in its place."""
    target, direct = output_target(path)
    if os.path.isdir(target):
        raise Failure(f"{flag} {path}: is a directory")
    if direct:
        if not os.access(target, os.W_OK):
            raise Failure(f"{flag} {path}: cannot be written")
        return
    directory = os.path.dirname(target)
    if not os.path.isdir(directory):
        what = "is not a directory" if os.path.exists(directory) else "does not exist"
        raise Failure(f"{flag} {path}: the directory {directory} {what}")
    probe_directory(directory, f"{flag} {path}")


def check_distinct(outputs):
    """Fails when two of the outputs, [(flag, path)], are one file: the
    second would silently replace the first."""
    seen = {}
    for flag, path in outputs:
        target = os.path.realpath(output_target(path)[0])
        if target in seen:
            raise Failure(f"{seen[target]} and {flag} name the same file, {path}: give each output its own")
        seen[target] = flag


def same_file(one, other):
    """Whether two paths are one file, through links and hard links alike."""
    try:
        first, second = os.stat(one), os.stat(other)
    except OSError:
        return os.path.realpath(one) == os.path.realpath(other)
    return (first.st_dev, first.st_ino) == (second.st_dev, second.st_ino)


def check_not_input(path, flag, inputs):
    """Fails when the output `path` is one of the files read, `inputs`:
    writing it would replace what was read."""
    target = output_target(path)[0]
    if not os.path.lexists(target) and not os.path.lexists(path):
        return
    for given in inputs:
        if same_file(target, given):
            raise Failure(f"{flag} {path} is {given}, a file this command reads: give the output another path")


def check_plot_directory(path):
    """--plot DIR: DIR may be created when its parent exists; anything else
    in its place, a symbolic link that leads to no directory included, fails."""
    if os.path.isdir(path):
        probe_directory(path, f"--plot {path}")
        return
    parent = os.path.dirname(os.path.abspath(path))
    if os.path.lexists(path) or not os.path.isdir(parent):
        raise Failure(f"--plot {path}: not a directory, and it cannot be created there")
    probe_directory(parent, f"--plot {path}")


def probe_directory(directory, what):
    try:
        handle, probe = tempfile.mkstemp(dir=directory, prefix=".compare-probe-")
        os.close(handle)
        os.remove(probe)
    except OSError as error:
        raise Failure(f"{what}: cannot write in {directory}: {error.strerror}")


def write_output(path, data):
    """Writes an output: a file atomically at the end of its links, anything
    else directly."""
    target, direct = output_target(path)
    if not direct:
        write_atomically(target, data, shown=path)
        return
    payload = data.encode("utf-8") if isinstance(data, str) else data
    try:
        with open(target, "wb") as out:
            out.write(payload)
    except OSError as error:
        raise Failure(f"cannot write {path}: {error.strerror}")


def new_mode(path):
    """The mode for `path`'s new content: the old file's, or for a new file
    what the umask leaves of 0666."""
    try:
        return stat.S_IMODE(os.stat(path).st_mode)
    except OSError:
        return 0o666 & ~current_umask()


def current_umask():
    """The process's umask. Reading it means setting it: the two calls are
    back to back, and compare writes its files from one thread."""
    mask = os.umask(0o077)
    os.umask(mask)
    return mask


def write_atomically(path, data, shown=None):
    """Writes `data` (text or bytes) to a temporary file beside `path`, then
    renames it over `path`: a reader sees the old file or the whole new one.
    A failure names the path as the user gave it, `shown`."""
    directory = os.path.dirname(os.path.abspath(path))
    payload = data.encode("utf-8") if isinstance(data, str) else data
    temporary = None
    try:
        handle, temporary = tempfile.mkstemp(dir=directory, prefix=f".{os.path.basename(path)}.")
        with os.fdopen(handle, "wb") as out:
            out.write(payload)
            out.flush()
            os.fsync(out.fileno())
        os.chmod(temporary, new_mode(path))
        os.replace(temporary, path)
        temporary = None
    except OSError as error:
        raise Failure(f"cannot write {shown or path}: {error.strerror}; the file is as it was")
    finally:
        if temporary:
            try:
                os.remove(temporary)
            except OSError:
                pass
