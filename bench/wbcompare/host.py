"""The host, and every reading of it: the CPU's identity (from the bench's
context, else /proc/cpuinfo), pinning to one core, and the readings of
/proc/stat and of our own processor time taken around each step, from
which lost computes the time a round lost."""
import os
import time

from . import Failure

CPUINFO = os.environ.get("WEIGHBITS_COMPARE_CPUINFO", "/proc/cpuinfo")
# Linux's account of each CPU's time since boot; the tests hand in their own.
PROC_STAT = os.environ.get("WEIGHBITS_COMPARE_PROC_STAT", "/proc/stat")
TICK_HZ = os.sysconf("SC_CLK_TCK") if hasattr(os, "sysconf") else 100  # /proc/stat's unit, USER_HZ


def cpu_from_context(context):
    """The CPU as weighbits_bench names it from CPUID: the same on every OS."""
    def number(key):
        value = context.get(key)
        return int(value) if isinstance(value, str) and value.isdigit() else None
    brand = context.get("cpu_brand")
    if not isinstance(brand, str) or not brand.strip():
        return None
    vendor = context.get("cpu_vendor")
    return {"model_name": brand.strip(), "vendor": vendor.strip() if isinstance(vendor, str) else None,
            "family": number("cpu_family"), "model": number("cpu_model"), "stepping": number("cpu_stepping"),
            "source": "CPUID"}


def cpu_from_cpuinfo():
    """The CPU as /proc/cpuinfo names it, for a bench that does not say."""
    info = {"model_name": None, "vendor": None, "family": None, "model": None, "stepping": None, "source": CPUINFO}
    keys = {"model name": "model_name", "vendor_id": "vendor", "cpu family": "family", "model": "model",
            "stepping": "stepping"}
    try:
        with open(CPUINFO, encoding="utf-8", errors="replace") as cpuinfo:
            for line in cpuinfo:
                if not line.strip():
                    break  # the first processor tells for all
                key, _, value = line.partition(":")
                key = keys.get(key.strip())
                if key:
                    value = value.strip()
                    info[key] = int(value) if key not in ("model_name", "vendor") and value.isdigit() else value
    except OSError:
        pass
    return info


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


def cpu_ticks(cpu=None):
    """One CPU's line of /proc/stat (every CPU's together when `cpu` is
    None) in clock ticks: {"busy", "steal", "total"}; None where there is no
    such file or line (not Linux). Busy is user, nice, system, irq and
    softirq; guest time is already inside user."""
    label = "cpu" if cpu is None else f"cpu{cpu}"
    try:
        with open(PROC_STAT, encoding="ascii", errors="replace") as stat:
            for line in stat:
                fields = line.split()
                if fields and fields[0] == label and all(field.isdigit() for field in fields[1:]):
                    user, nice, system, idle, iowait, irq, softirq, steal = \
                        ([int(field) for field in fields[1:9]] + [0] * 8)[:8]
                    busy = user + nice + system + irq + softirq
                    return {"busy": busy, "steal": steal, "total": busy + idle + iowait + steal}
    except OSError:
        pass
    return None


def host_reading(cpu):
    """The clock, the CPU's ticks and the processor time of compare and its
    finished children, to be taken before and after a step."""
    times = os.times()
    return {"clock": time.monotonic(), "ticks": cpu_ticks(cpu),
            "own_seconds": times.user + times.system + times.children_user + times.children_system}


def step_host(before, after):
    """What a step's CPU did meanwhile: wall seconds, the ticks of /proc/stat
    (None where it cannot be read) and the seconds our own processes ran."""
    ticks = None
    if before["ticks"] and after["ticks"]:
        ticks = {key: after["ticks"][key] - before["ticks"][key] for key in before["ticks"]}
    return {"wall_seconds": after["clock"] - before["clock"], "ticks": ticks, "tick_hz": TICK_HZ,
            "own_seconds": after["own_seconds"] - before["own_seconds"]}
