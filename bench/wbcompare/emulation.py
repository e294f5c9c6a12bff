"""Whether an emulator runs the build's programs, and which: the emulator
the build names (CMAKE_CROSSCOMPILING_EMULATOR in its CMakeCache.txt), or,
where it names none, the architecture the bench says it is built for set
against the host's, which catches qemu run through binfmt_misc or wrapper
scripts. Wine is no emulator here: it runs a Windows build's x86 code on
this very CPU. Under an emulator every rate is the emulator's, so compare
checks the counts and says nothing more (correctness_run)."""
import os
import platform

from . import Failure

# The host's machine as `uname -m` prints it, for the tests a stand-in.
MACHINE = os.environ.get("WEIGHBITS_COMPARE_MACHINE")
# The architectures as weighbits_bench names them (its context's
# build_arch), from the host machines' names of each.
ARCHITECTURES = {"x86_64": "x86-64", "amd64": "x86-64", "x64": "x86-64", "i386": "x86", "i486": "x86",
                 "i586": "x86", "i686": "x86", "x86": "x86", "aarch64": "aarch64", "arm64": "aarch64"}
# What a host of each architecture runs on its own CPU: x86-64 runs 32-bit
# x86 programs too. A host of another architecture runs none of these.
RUNS_NATIVELY = {"x86-64": ("x86-64", "x86"), "x86": ("x86",), "aarch64": ("aarch64",)}
NAMED = "CMAKE_CROSSCOMPILING_EMULATOR"  # how an emulator was found: the build names it
BY_ARCHITECTURE = "build_arch"  # or the bench's architecture is not the host's


class Found(Exception):
    """An emulator found only once the bench said what it is built for,
    after the rounds had begun: the run starts again as a correctness run."""

    def __init__(self, emulation):
        super().__init__(emulation["emulator"])
        self.emulation = emulation


def host_arch(machine=None):
    """The host's architecture as the bench names architectures, or its
    machine's own name where it is none of them."""
    machine = machine or MACHINE or platform.machine() or "unknown"
    return ARCHITECTURES.get(machine.lower(), machine)


def runs_natively(build_arch, host):
    return build_arch in RUNS_NATIVELY.get(host, ())


def is_qemu(command):
    return bool(command) and os.path.basename(command[0]).lower().startswith("qemu")


def emulated_cpu(command, environ=None):
    """The CPU model qemu emulates, and where that was read: its -cpu
    argument, else QEMU_CPU, which qemu reads when it is given none
    (through binfmt_misc too); (None, None) for qemu's default model, or
    for an emulator that is not qemu."""
    environ = os.environ if environ is None else environ
    arguments = list(command[1:])
    if command and not is_qemu(command):
        return None, None
    if "-cpu" in arguments[:-1]:
        return arguments[arguments.index("-cpu") + 1], "-cpu"
    if environ.get("QEMU_CPU"):
        return environ["QEMU_CPU"], "QEMU_CPU"
    return None, None


def emulation(name, command, found_by, build_arch=None):
    """What a correctness run records of its emulator."""
    cpu, cpu_from = emulated_cpu(command)
    return {"emulator": name, "command": list(command), "qemu": is_qemu(command) if command else None,
            "emulated_cpu": cpu, "emulated_cpu_from": cpu_from, "found_by": found_by, "build_arch": build_arch,
            "host_arch": host_arch()}


def of_build(programs):
    """The emulator the build names, if it is one: anything but Wine."""
    if not programs.emulated:
        return None
    return emulation(programs.emulated, programs.emulator, NAMED)


def build_arch(context):
    """The architecture weighbits_bench says it is built for; a bench that does not say is older than this
    script."""
    arch = context.get("build_arch")
    if not isinstance(arch, str) or not arch.strip():
        raise Failure("weighbits_bench's JSON context has no \"build_arch\"; rebuild weighbits_bench from this tree")
    return arch.strip()


def check_native(context):
    """Raises Found when the bench is built for an architecture this host
    does not run: another program (qemu by binfmt_misc, a wrapper script)
    emulates it, though the build names no emulator."""
    arch = build_arch(context)
    if not runs_natively(arch, host_arch()):
        raise Found(emulation(f"an emulator of {arch} on this {host_arch()} host", [], BY_ARCHITECTURE, arch))
