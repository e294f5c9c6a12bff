"""Every output that is a file: its path checked before anything runs, and
its content written whole or not at all, with the mode and owner it should
have.

A path is resolved as the kernel resolves it: each symbolic link where it
stands, so that "link/../x" is the x beside the link's target, not the one
beside the link. A file is written into a temporary file in the target's
directory and renamed over the target once it is complete; the temporary
name is cut to fit wherever the target's name fits. A symbolic link is
followed, and its target replaced, so the link stays a link. What is not a
file - a device, a FIFO, anything under /proc such as /dev/stdout - is
written to directly, as a shell's redirection would: renaming over it would
put a file in its place. /dev/shm and any other directory under /dev is a
directory like any other.

A file that is replaced keeps its mode (a private 0600 file stays private)
and, where the process may give them, its owner and group; a new one gets
the mode the umask gives, as a shell's redirection would create it. A file
without write permission for this user is refused, as the shell's > refuses
it, and so is the file that standard output or standard error writes to:
the report or the failure line would be written over it."""
import errno
import os
import stat
import tempfile

from . import Failure

SYSTEM_TREE = "/proc"  # a process's descriptors (/dev/stdout leads here): never replaced
MAX_LINKS = 40  # as the kernel's bound on the symbolic links of one path
NAME_MAX = 255  # a name's bytes where the file system does not say (pathconf)
RANDOM_LETTERS = 8  # what mkstemp adds to a temporary file's prefix


def resolved(path):
    """`path` with its directory resolved link by link, as the kernel walks
    it, and its last name kept: a link there is the caller's to follow."""
    head, tail = os.path.split(path)
    if tail in ("", os.curdir, os.pardir):
        return os.path.realpath(path)
    return os.path.join(os.path.realpath(head or os.curdir), tail)


def output_target(path):
    """(the path to write, whether to write to it directly) for an output
    given as `path`: its symbolic links followed one by one, direct when a
    step lies under /proc or the end is something other than a regular
    file."""
    current = resolved(path)
    for _ in range(MAX_LINKS):
        if current == SYSTEM_TREE or current.startswith(SYSTEM_TREE + "/"):
            return current, True
        if not os.path.islink(current):
            try:
                return current, not stat.S_ISREG(os.stat(current).st_mode)
            except OSError:
                return current, False  # a new file, or one whose directory check_file_path names
        current = resolved(os.path.join(os.path.dirname(current), os.readlink(current)))
    raise Failure(f"{path}: too many levels of symbolic links")


def check_file_path(path, flag):
    """Fails at once, before any program runs, when `path` cannot be written:
    a missing directory, a path under a file, a directory in its place, a
    name too long, a file without write permission, standard output's file."""
    target, direct = output_target(path)
    if os.path.isdir(target):
        raise Failure(f"{flag} {path}: is a directory")
    found = existing(target, f"{flag} {path}")
    if found and stat.S_ISREG(found.st_mode):
        check_not_standard_stream(found, f"{flag} {path}")
    if (direct or found) and not os.access(target, os.W_OK):
        raise Failure(f"{flag} {path}: cannot be written" + (" (no write permission for this user)" if found else ""))
    if direct:
        return
    directory = os.path.dirname(target)
    if not os.path.isdir(directory):
        what = "is not a directory" if os.path.exists(directory) else "does not exist"
        raise Failure(f"{flag} {path}: the directory {directory} {what}")
    probe_directory(directory, f"{flag} {path}", os.path.basename(target))


def existing(target, what):
    """The target's status, None when it does not exist yet; a name the
    kernel refuses (too long) fails here, as the final write would."""
    try:
        return os.stat(target)
    except OSError as error:
        if error.errno in (errno.ENOENT, errno.ENOTDIR):
            return None  # the directory check names what is missing
        raise Failure(f"{what}: {error.strerror}")


def check_not_standard_stream(found, what):
    """Fails when the regular file `found` is where standard output or
    standard error writes: the output and the report would overwrite each
    other. A terminal or a pipe is written to as the shell would."""
    for number, stream in ((1, "standard output"), (2, "standard error")):
        try:
            other = os.fstat(number)
        except OSError:
            continue
        if (other.st_dev, other.st_ino) == (found.st_dev, found.st_ino):
            raise Failure(f"{what} is the file that {stream} writes to: give the output its own path")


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
    parent = os.path.dirname(resolved(path.rstrip("/") or "/"))
    if os.path.lexists(path) or not os.path.isdir(parent):
        raise Failure(f"--plot {path}: not a directory, and it cannot be created there")
    probe_directory(parent, f"--plot {path}")


def probe_directory(directory, what, name="compare-probe"):
    """Makes and removes the temporary file that writing `name` there will make."""
    try:
        handle, probe = temporary_file(directory, name)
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


def temporary_file(directory, name):
    """mkstemp's (handle, path) for `name` in `directory`: ".NAME.XXXXXXXX",
    the name cut so that the whole fits the file system's bound on a name,
    which the name itself fits."""
    try:
        limit = os.pathconf(directory, "PC_NAME_MAX")
    except (OSError, ValueError):
        limit = NAME_MAX
    stem = os.fsencode(name)[:max(1, limit - len(b"..") - RANDOM_LETTERS)]
    handle, temporary = tempfile.mkstemp(dir=os.fsencode(directory), prefix=b"." + stem + b".")
    return handle, os.fsdecode(temporary)


def keep_owner(handle, path):
    """Gives the new content the old file's owner and group, or its group
    alone, as far as the process may (root may; a user may give a group it
    is in); a new file, or one that is the process's own, stays as it is."""
    try:
        old = os.stat(path)
    except OSError:
        return
    if (old.st_uid, old.st_gid) == (os.geteuid(), os.getegid()):
        return
    for owner in ((old.st_uid, old.st_gid), (-1, old.st_gid)):
        try:
            os.fchown(handle, *owner)
            return
        except OSError:
            pass


def write_atomically(path, data, shown=None):
    """Writes `data` (text or bytes) to a temporary file beside `path`, then
    renames it over `path`: a reader sees the old file or the whole new one.
    A failure names the path as the user gave it, `shown`."""
    directory = os.path.dirname(os.path.abspath(path))
    payload = data.encode("utf-8") if isinstance(data, str) else data
    temporary = None
    try:
        handle, temporary = temporary_file(directory, os.path.basename(path))
        with os.fdopen(handle, "wb") as out:
            keep_owner(out.fileno(), path)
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
