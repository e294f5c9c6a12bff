"""The two programs as the sampler's instrument: each batch one run of
weighbits_bench, each weighbits run whole, every output parsed and the host
read around each, into plain data for the sampler and the analysis."""
import os
import time

from .emulation import check_native
from .host import host_reading, step_host
from .parse import parse_bench, parse_report
from .plan import bench_args, timeout_for
from .programs import clean_environment, run
from .decide import split_size

PROGRAM_SECONDS = 30.0  # weighbits: sixteen routines, each the best of three trials of at least half a second


class Instrument:
    """Runs weighbits and weighbits_bench of `programs` (programs.Programs)
    in a clean environment, with the flags after -- (`extra`) on every
    batch, and reads the pinned CPU (or every CPU) around each run."""

    def __init__(self, programs, extra=(), pinned_cpu=None, clock=time.monotonic):
        self.programs, self.extra, self.pinned_cpu, self.clock = programs, list(extra), pinned_cpu, clock
        self.env, self.cleared = clean_environment()
        self.start = clock()
        self.stderr = []  # every distinct line the programs wrote on standard error
        self.program_seconds = PROGRAM_SECONDS

    def timed(self, command, name, planned):
        before, started = host_reading(self.pinned_cpu), self.clock()
        stdout, stderr = run(command, name, timeout_for(planned), self.env)
        seconds = self.clock() - started
        for line in stderr.splitlines():
            line = line.strip()
            if line and line not in self.stderr:
                self.stderr.append(line)
        return stdout, {"started": started - self.start, "seconds": seconds,
                        "step": step_host(before, host_reading(self.pinned_cpu))}

    def batch(self, kind, names, repetitions, min_time, filter_regex, core_clock=True, planned=60.0):
        """One run of weighbits_bench over `names` (as it lists them), which
        `filter_regex` selects: {"benchmarks", "context", "started",
        "seconds", "step"}."""
        sizes = sorted({split_size(name)[1] for name in names}) if kind == "sizes" else []
        placed = kind == "placements"
        args = bench_args(min_time, repetitions, sizes, self.extra, filter_regex, placed, core_clock)
        name = os.path.basename(self.programs.bench)
        stdout, timing = self.timed(self.programs.command(self.programs.bench, args), name, planned)
        batch = {**parse_bench(name, stdout), **timing}
        check_native(batch["context"])  # an emulator the build does not name, found here
        return batch

    def program(self):
        """One whole run of weighbits: {"report", "started", "seconds", "step"}."""
        name = os.path.basename(self.programs.program)
        stdout, timing = self.timed(self.programs.command(self.programs.program), name, self.program_seconds)
        self.program_seconds = timing["seconds"]
        return {"report": parse_report(name, stdout), **timing}
