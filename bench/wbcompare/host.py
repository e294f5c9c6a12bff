"""The host, and every reading of it: the CPU's identity (from the bench's
context, else /proc/cpuinfo, and none under an emulator), pinning to one
core, and the readings of /proc/stat and of our own processor time taken
around each step, from which lost computes the time a round lost.

Every file read here may be a stand-in that the user points at (the tests'
variables below), or a /proc that is not Linux's: only a regular file is
read, at most READ_LIMIT bytes of it, and a field that is not a plain
decimal in its range is unknown (None), never an error."""
import os
import re
import stat
import time

from . import Failure

CPUINFO = os.environ.get("WEIGHBITS_COMPARE_CPUINFO", "/proc/cpuinfo")
# Linux's account of each CPU's time since boot; the tests hand in their own.
PROC_STAT = os.environ.get("WEIGHBITS_COMPARE_PROC_STAT", "/proc/stat")
TICK_HZ = os.sysconf("SC_CLK_TCK") if hasattr(os, "sysconf") else 100  # /proc/stat's unit, USER_HZ
# Far more than either file holds for the lines read here: /proc/stat's CPU
# lines come first, and /proc/cpuinfo's first processor is a few KiB.
READ_LIMIT = 2**20
NAME_LIMIT = 100  # characters of a CPU's name or vendor kept
DECIMAL = re.compile(r"[0-9]{1,20}")  # ASCII only: str.isdigit() takes "²", which int() refuses
# x86's family is the base (4 bits) plus the extended (8 bits); model and stepping fit a byte.
CPU_FIELDS = {"family": 15 + 255, "model": 255, "stepping": 255}


def read_text(path):
    """The start of a regular file as text, at most READ_LIMIT bytes, with
    a line cut by the limit left out; None for anything else (a FIFO, a
    device, a directory, a file that cannot be read). Opened without
    blocking, so a FIFO with no writer is seen for what it is and never waited on."""
    try:
        descriptor = os.open(path, os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_CLOEXEC", 0))
    except OSError:
        return None
    try:
        if not stat.S_ISREG(os.fstat(descriptor).st_mode):
            return None
        chunks, size = [], 0
        while size <= READ_LIMIT:
            chunk = os.read(descriptor, READ_LIMIT + 1 - size)
            if not chunk:
                break
            chunks.append(chunk)
            size += len(chunk)
    except OSError:
        return None
    finally:
        os.close(descriptor)
    data = b"".join(chunks)
    if size > READ_LIMIT:
        data = data[:data.rfind(b"\n", 0, READ_LIMIT) + 1]
    return data.decode("utf-8", errors="replace")


def plain_number(value, highest):
    """A plain decimal from 0 to `highest` as an int; None for anything else."""
    if not isinstance(value, str) or not DECIMAL.fullmatch(value.strip()):
        return None
    number = int(value.strip())
    return number if number <= highest else None


def plain_text(value):
    """A name as text, stripped and bounded; None for nothing or not text."""
    if not isinstance(value, str) or not value.strip():
        return None
    return value.strip()[:NAME_LIMIT]


def cpu_from_context(context):
    """The CPU as weighbits_bench names it from CPUID: the same on every OS;
    None when the bench names none (not x86)."""
    brand = plain_text(context.get("cpu_brand"))
    if brand is None:
        return None
    return {"model_name": brand, "vendor": plain_text(context.get("cpu_vendor")),
            **{key: plain_number(context.get(f"cpu_{key}"), highest) for key, highest in CPU_FIELDS.items()},
            "source": "CPUID"}


# AArch64's /proc/cpuinfo names no model: a core is its MIDR's implementer
# and part, as Arm and each licensee assign them.
IMPLEMENTERS = {0x41: "Arm", 0x42: "Broadcom", 0x43: "Cavium", 0x46: "Fujitsu", 0x48: "HiSilicon",
                0x4E: "NVIDIA", 0x51: "Qualcomm", 0x61: "Apple", 0xC0: "Ampere"}
ARM_PARTS = {
    (0x41, 0xD03): "Arm Cortex-A53", (0x41, 0xD04): "Arm Cortex-A35", (0x41, 0xD05): "Arm Cortex-A55",
    (0x41, 0xD07): "Arm Cortex-A57", (0x41, 0xD08): "Arm Cortex-A72", (0x41, 0xD09): "Arm Cortex-A73",
    (0x41, 0xD0A): "Arm Cortex-A75", (0x41, 0xD0B): "Arm Cortex-A76", (0x41, 0xD0C): "Arm Neoverse N1",
    (0x41, 0xD0D): "Arm Cortex-A77", (0x41, 0xD40): "Arm Neoverse V1", (0x41, 0xD41): "Arm Cortex-A78",
    (0x41, 0xD44): "Arm Cortex-X1", (0x41, 0xD46): "Arm Cortex-A510", (0x41, 0xD47): "Arm Cortex-A710",
    (0x41, 0xD48): "Arm Cortex-X2", (0x41, 0xD49): "Arm Neoverse N2",
    (0x41, 0xD4F): "Arm Neoverse V2",  # also NVIDIA Grace's core
    (0x46, 0x001): "Fujitsu A64FX",
    (0x61, 0x022): "Apple M1 Icestorm", (0x61, 0x023): "Apple M1 Firestorm",
    (0x61, 0x032): "Apple M2 Blizzard", (0x61, 0x033): "Apple M2 Avalanche",
    (0xC0, 0xAC3): "Ampere AmpereOne",
}
HEX = re.compile(r"0x[0-9a-fA-F]{1,4}")
# Kinds of core named on the CPU line: a phone has up to four (Cortex-X,
# two middle ones, the little); past this many the line says how many more.
MAX_CORE_KINDS = 6


def arm_core(implementer, part):
    """The core's name from its implementer and part (both text, "0x41"),
    or a name that says it is unknown and gives both."""
    if not readable_core(implementer, part):
        return "unknown core (its implementer and part are not readable)"
    codes = (int(implementer, 16), int(part, 16))
    if codes in ARM_PARTS:
        return ARM_PARTS[codes]
    who = IMPLEMENTERS.get(codes[0])
    return f"unknown {who + ' ' if who else ''}core (implementer 0x{codes[0]:02x} part 0x{codes[1]:03x})"


def readable_core(implementer, part):
    return isinstance(implementer, str) and bool(HEX.fullmatch(implementer)) and isinstance(part, str) \
        and bool(HEX.fullmatch(part))


CPUINFO_KEYS = {"processor": "processor", "model name": "model_name", "vendor_id": "vendor", "cpu family": "family",
                "model": "model", "stepping": "stepping", "CPU implementer": "implementer", "CPU part": "part"}
PROCESSOR_LIMIT = 2**16  # processor numbers above this are not Linux's


def cpuinfo_blocks():
    """Each processor's fields of /proc/cpuinfo that compare reads, as text."""
    blocks, current = [], {}
    for line in (read_text(CPUINFO) or "").splitlines() + [""]:
        if not line.strip():
            if current:
                blocks.append(current)
            current = {}
            continue
        key, _, value = line.partition(":")
        key = CPUINFO_KEYS.get(key.strip())
        if key:
            current[key] = value.strip()
    return blocks


def core_kinds(blocks):
    """The kinds of core, in the order first seen: [{"name", "implementer",
    "part", "processors"}], implementer and part as read (None where they
    cannot be), processors their numbers."""
    kinds = {}
    for index, block in enumerate(blocks):
        implementer, part = block.get("implementer"), block.get("part")
        readable = readable_core(implementer, part)
        key = (int(implementer, 16), int(part, 16)) if readable else None
        kind = kinds.setdefault(key, {"name": arm_core(implementer, part), "implementer": implementer if readable
                                      else None, "part": part if readable else None, "processors": []})
        number = plain_number(block.get("processor"), PROCESSOR_LIMIT)
        kind["processors"].append(index if number is None else number)
    return list(kinds.values())


def kinds_text(kinds):
    """"Arm Cortex-A55 + Arm Cortex-A76", every kind up to MAX_CORE_KINDS and then how many more."""
    names = [kind["name"] for kind in kinds[:MAX_CORE_KINDS]]
    more = len(kinds) - MAX_CORE_KINDS
    return " + ".join(names) + (f" + {more} other kind{'s' if more > 1 else ''} of core" if more > 0 else "")


def cpu_from_cpuinfo(pinned_cpu=None):
    """The CPU as /proc/cpuinfo names it, for a bench that does not say:
    x86's first processor tells for all; on AArch64 each processor's
    implementer and part name its core. A CPU of several kinds of core
    (big.LITTLE) is named by the core of the processor the run was pinned
    to, or, unpinned, by every kind, with "cores" listing which processors
    are of which kind."""
    info = {"model_name": None, "vendor": None, "family": None, "model": None, "stepping": None, "source": CPUINFO}
    blocks = cpuinfo_blocks()
    first = blocks[0] if blocks else {}
    info.update(model_name=plain_text(first.get("model_name")), vendor=plain_text(first.get("vendor")),
                **{key: plain_number(first.get(key), highest) for key, highest in CPU_FIELDS.items()})
    arm = [block for block in blocks if "implementer" in block or "part" in block]
    if not arm:
        return info
    kinds = core_kinds(arm)
    pinned = next((kind for kind in kinds if pinned_cpu in kind["processors"]), None) if pinned_cpu is not None \
        else None
    named = pinned or (kinds[0] if len(kinds) == 1 else None)
    implementers = {kind["implementer"] for kind in ([named] if named else kinds)}
    implementer = implementers.pop() if len(implementers) == 1 else None
    info.update(model_name=named["name"] if named else kinds_text(kinds), family=None, model=None, stepping=None,
                vendor=IMPLEMENTERS.get(int(implementer, 16)) if implementer else None,
                implementer=named["implementer"] if named else None, part=named["part"] if named else None,
                cores=kinds, pinned_cpu=pinned_cpu if pinned else None)
    return info


def measured_cpu(measured, pinned_cpu=None):
    """The CPU that the rates of `measured` are a measure of, for analyse:
    none under an emulator, whose rates are its own and whose host's
    /proc/cpuinfo names the wrong CPU, so only the emulator is named
    ({"emulator": "qemu-aarch64", every other field None}); else the
    bench's CPUID, else /proc/cpuinfo, the core of `pinned_cpu` where the
    CPU has several kinds."""
    emulator = measured.get("emulator")
    if emulator:
        return {"model_name": None, "vendor": None, "family": None, "model": None, "stepping": None,
                "emulator": emulator, "source": "emulator"}
    contexts = [batch["context"] for batch in measured.get("batches", [])]
    return (cpu_from_context(contexts[0]) if contexts else None) or cpu_from_cpuinfo(pinned_cpu)


def pin(cpu):
    """Runs this process, and so both programs, on one core."""
    if not hasattr(os, "sched_setaffinity"):
        raise Failure("--pin needs os.sched_setaffinity, which this OS does not have; pin with the OS's own tool")
    allowed = os.sched_getaffinity(0)
    if cpu not in allowed:
        raise Failure(f"--pin {cpu}: this process may run only on CPUs {format_cpus(allowed)}")
    os.sched_setaffinity(0, {cpu})


def format_cpus(cpus):
    return ",".join(str(cpu) for cpu in sorted(cpus))


STAT_FIELDS = 8  # user nice system idle iowait irq softirq steal: every Linux since 2.6.11 has them


def cpu_ticks(cpu=None):
    """One CPU's line of /proc/stat (every CPU's together when `cpu` is
    None) in clock ticks: {"busy", "steal", "total", "counters"}; None where
    there is no such file or line (not Linux), or the line is not well
    formed: fewer than its eight counters, or one that is not a plain
    decimal. Busy is user, nice, system, irq and softirq; guest time is
    already inside user."""
    label = "cpu" if cpu is None else f"cpu{cpu}"
    for line in (read_text(PROC_STAT) or "").splitlines():
        fields = line.split()
        if not fields or fields[0] != label:
            continue
        if len(fields) < 1 + STAT_FIELDS or not all(DECIMAL.fullmatch(field) for field in fields[1:]):
            return None
        counters = [int(field) for field in fields[1:1 + STAT_FIELDS]]
        user, nice, system, idle, iowait, irq, softirq, steal = counters
        busy = user + nice + system + irq + softirq
        return {"busy": busy, "steal": steal, "total": busy + idle + iowait + steal, "counters": counters}
    return None


def host_reading(cpu):
    """The clock, the CPU's ticks and the processor time of compare and its
    finished children, to be taken before and after a step."""
    times = os.times()
    return {"clock": time.monotonic(), "ticks": cpu_ticks(cpu),
            "own_seconds": times.user + times.system + times.children_user + times.children_system}


def ticks_between(before, after):
    """The ticks of /proc/stat from one reading to the next; None unless
    both were read and every counter stayed or grew, as counters since boot
    do: one that went back is not Linux's account (or not the same CPU's)."""
    if not before or not after:
        return None
    if any(late < early for early, late in zip(before["counters"], after["counters"])):
        return None
    return {key: after[key] - before[key] for key in ("busy", "steal", "total")}


def step_host(before, after):
    """What a step's CPU did meanwhile: wall seconds, the ticks of /proc/stat
    (None where they cannot be read) and the seconds our own processes ran."""
    return {"wall_seconds": after["clock"] - before["clock"], "ticks": ticks_between(before["ticks"], after["ticks"]),
            "tick_hz": TICK_HZ, "own_seconds": after["own_seconds"] - before["own_seconds"]}
