"""compare's readings of the host and of how it runs the programs: the CPU's
identity from the bench and /proc/cpuinfo, /proc/stat around each step,
the build's emulator, and the programs dying with compare. A reading that
cannot be trusted is unknown, never a crash, a hang or a share outside
[0, 1]."""
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from unittest import mock

import fakes

HOST_CPU = "Host CPU X9"  # the host's /proc/cpuinfo, where a test must tell it apart from the bench's CPU
NO_BRAND = {"cpu_brand": None, "cpu_vendor": None, "cpu_family": None, "cpu_model": None, "cpu_stepping": None}


def x86_cpuinfo(family="25", before=""):
    return (f"processor\t: 0\n{before}vendor_id\t: AuthenticAMD\ncpu family\t: {family}\nmodel\t\t: 1\n"
            f"model name\t: {HOST_CPU}\nstepping\t: 1\n\n")


def arm_block(number, implementer, part):
    return (f"processor\t: {number}\nBogoMIPS\t: 50.00\nFeatures\t: fp asimd evtstrm aes pmull sha1 sha2 crc32\n"
            f"CPU implementer\t: {implementer}\nCPU architecture: 8\nCPU variant\t: 0x3\nCPU part\t: {part}\n"
            "CPU revision\t: 1\n\n")


def arm_cpuinfo(*cores):
    return "".join(arm_block(number, *core) for number, core in enumerate(cores))


def scratch(test):
    directory = tempfile.mkdtemp(prefix="compare-host-")
    test.addCleanup(lambda: subprocess.run(["rm", "-rf", directory], check=False))
    return directory


def written(test, text, name="file"):
    path = os.path.join(scratch(test), name)
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)
    return path


def fifo(test):
    path = os.path.join(scratch(test), "fifo")
    os.mkfifo(path)  # no writer ever: a plain open() for reading blocks for ever
    return path


def host_module():
    return fakes.compare_package().host


class CpuIdentity(unittest.TestCase):
    """The CPU line and the JSON's cpu after a whole run: a field that cannot
    be read is unknown (None), and the run's results are all there."""

    def test_an_unreadable_identity_is_unknown_and_the_run_completes(self):
        huge = "flags\t: " + "x" * (3 * 2**20) + "\n"  # past the bound: what follows it is not read
        # (what, the host's /proc/cpuinfo, the bench's context, the cpu expected: a subset)
        rows = [
            ("a family of '²' in cpuinfo", lambda t: written(t, x86_cpuinfo("²")), NO_BRAND,
             {"model_name": HOST_CPU, "family": None, "model": 1}),
            ("a family of 5000 digits in cpuinfo", lambda t: written(t, x86_cpuinfo("9" * 5000)), NO_BRAND,
             {"model_name": HOST_CPU, "family": None}),
            ("a negative family in cpuinfo", lambda t: written(t, x86_cpuinfo("-1")), NO_BRAND, {"family": None}),
            ("an empty family in cpuinfo", lambda t: written(t, x86_cpuinfo("")), NO_BRAND, {"family": None}),
            ("a family out of range in cpuinfo", lambda t: written(t, x86_cpuinfo("99999")), NO_BRAND,
             {"family": None}),
            ("cpuinfo a FIFO", fifo, NO_BRAND, {"model_name": None, "vendor": None, "family": None}),
            ("cpuinfo a device", lambda t: "/dev/zero", NO_BRAND, {"model_name": None, "family": None}),
            ("cpuinfo a directory", scratch, NO_BRAND, {"model_name": None, "family": None}),
            ("cpuinfo huge", lambda t: written(t, x86_cpuinfo(before=huge)), NO_BRAND,
             {"model_name": None, "family": None}),
            ("the bench's family '²'", lambda t: written(t, x86_cpuinfo()), {"cpu_family": "²"},
             {"model_name": "AMD EPYC", "family": None, "model": 1, "source": "CPUID"}),
            ("the bench's model of 5000 digits", lambda t: written(t, x86_cpuinfo()), {"cpu_model": "1" * 5000},
             {"model_name": "AMD EPYC", "family": 25, "model": None}),
            ("the bench's stepping negative, family empty", lambda t: written(t, x86_cpuinfo()),
             {"cpu_stepping": "-1", "cpu_family": ""}, {"model_name": "AMD EPYC", "family": None, "stepping": None}),
            ("an Arm Neoverse N1 host", lambda t: written(t, arm_cpuinfo(("0x41", "0xd0c"), ("0x41", "0xd0c"))),
             NO_BRAND, {"model_name": "Arm Neoverse N1", "vendor": "Arm", "family": None, "implementer": "0x41",
                        "part": "0xd0c"}),
        ]
        for what, cpuinfo, context, expected in rows:
            with self.subTest(what):
                build = fakes.FakeBuild(self, contexts=[context])
                proc, result = build.run_json("--rounds", "1", "--quiet", timeout=60,
                                              env={"WEIGHBITS_COMPARE_CPUINFO": cpuinfo(self)})
                self.assertEqual((proc.returncode, proc.stderr), (0, ""), proc.stdout)
                self.assertEqual({key: result["cpu"].get(key) for key in expected}, expected)
                self.assertTrue(fakes.last_line(proc).startswith("verdict: "), proc.stdout)
                if "model_name" in expected and expected["model_name"] is None:
                    self.assertTrue(proc.stdout.startswith("unknown CPU; "), proc.stdout[:200])
                if result["cpu"]["family"] is None and "part" not in expected:
                    # No floor is drawn for an x86 core whose family and model are not known.
                    self.assertIsNone(result["floors"]["core"])
                elif "part" in expected:  # an Arm core, told by its part: Neoverse N1's floors are known
                    self.assertEqual(result["floors"]["core"], "Neoverse N1")


class ArmCores(unittest.TestCase):
    def test_an_aarch64_cpuinfo_names_the_core_or_says_it_is_unknown(self):
        # (what, the (implementer, part) of each processor, the name)
        rows = [
            ("Neoverse N1 (Graviton 2, Ampere Altra)", [("0x41", "0xd0c")], "Arm Neoverse N1"),
            ("Neoverse V1 (Graviton 3)", [("0x41", "0xd40")], "Arm Neoverse V1"),
            ("Neoverse V2 (Graviton 4, NVIDIA Grace)", [("0x41", "0xd4f")], "Arm Neoverse V2"),
            ("Cortex-A72 (Raspberry Pi 4)", [("0x41", "0xd08")], "Arm Cortex-A72"),
            ("A64FX", [("0x46", "0x001")], "Fujitsu A64FX"),
            ("an Apple M1's two kinds of core", [("0x61", "0x022"), ("0x61", "0x022"), ("0x61", "0x023")],
             "Apple M1 Icestorm + Apple M1 Firestorm"),
            ("big.LITTLE", [("0x41", "0xd05"), ("0x41", "0xd0b")], "Arm Cortex-A55 + Arm Cortex-A76"),
            ("an Arm part compare does not know", [("0x41", "0xfff")], "unknown Arm core (implementer 0x41 part 0xfff)"),
            ("an implementer compare does not know", [("0x99", "0x1")], "unknown core (implementer 0x99 part 0x001)"),
            ("a part that is not hexadecimal", [("0x41", "0xzz")],
             "unknown core (its implementer and part are not readable)"),
            ("a part of 5000 digits", [("0x41", "0x" + "1" * 5000)],
             "unknown core (its implementer and part are not readable)"),
            ("four kinds, as some phones have", [("0x41", f"0xd{n:02x}") for n in (0x44, 0x41, 0x0b, 0x05)],
             "Arm Cortex-X1 + Arm Cortex-A78 + Arm Cortex-A76 + Arm Cortex-A55"),
            ("more kinds than the line names", [("0x41", f"0xd{n:02x}") for n in (3, 4, 5, 7, 8, 9, 0xa, 0xb)],
             "Arm Cortex-A53 + Arm Cortex-A35 + Arm Cortex-A55 + Arm Cortex-A57 + Arm Cortex-A72 + Arm Cortex-A73 + "
             "2 other kinds of core"),
        ]
        host = host_module()
        for what, cores, name in rows:
            with self.subTest(what), mock.patch.object(host, "CPUINFO", written(self, arm_cpuinfo(*cores))):
                cpu = host.cpu_from_cpuinfo()
                self.assertEqual(cpu["model_name"], name)
                self.assertEqual((cpu["family"], cpu["model"]), (None, None))


    def test_a_cpu_of_two_kinds_names_the_core_pinned_to(self):
        # Processors 0-7 a Cortex-A55, 8-14 a Cortex-A76.
        cpuinfo = written(self, arm_cpuinfo(*[("0x41", "0xd05")] * 8, *[("0x41", "0xd0b")] * 7))
        host = host_module()
        with mock.patch.object(host, "CPUINFO", cpuinfo):
            for pinned, name, part in ((11, "Arm Cortex-A76", "0xd0b"), (3, "Arm Cortex-A55", "0xd05"),
                                       (None, "Arm Cortex-A55 + Arm Cortex-A76", None),
                                       (99, "Arm Cortex-A55 + Arm Cortex-A76", None)):  # a CPU cpuinfo lacks
                with self.subTest(pinned=pinned):
                    cpu = host.cpu_from_cpuinfo(pinned)
                    self.assertEqual((cpu["model_name"], cpu["part"], cpu["vendor"]), (name, part, "Arm"))
                    self.assertEqual([(kind["part"], kind["processors"]) for kind in cpu["cores"]],
                                     [("0xd05", list(range(8))), ("0xd0b", list(range(8, 15)))])

    def test_a_pinned_run_draws_the_floors_of_its_core(self):
        cpu = min(os.sched_getaffinity(0))
        # The pinned processor a Neoverse N1, the others a Cortex-A55, which no floor is known for.
        cores = [("0x41", "0xd0c") if number == cpu else ("0x41", "0xd05") for number in range(cpu + 2)]
        env = {"WEIGHBITS_COMPARE_CPUINFO": written(self, arm_cpuinfo(*cores))}
        order = ["Arm Neoverse N1", "Arm Cortex-A55"] if cpu == 0 else ["Arm Cortex-A55", "Arm Neoverse N1"]
        where = {"Arm Cortex-A55": f"Arm Cortex-A55 on CPUs {cpu_ranges(cpu)}", "Arm Neoverse N1": f"Arm Neoverse N1 on "
                 f"CPUs {cpu}"}
        cases = [  # compare's flags, the CPU named, the floors' core, and their why
            (["--pin", str(cpu)], "Arm Neoverse N1", "Neoverse N1", None),
            ([], " + ".join(order), None, "the run was not pinned, and this CPU has 2 kinds of core "
             f"({'; '.join(where[name] for name in order)}): pin it to one (--pin CPU) for that core's floors; "
             "compare knows the floors of Arm Neoverse N1 alone"),
        ]
        for flags, name, core, why in cases:
            with self.subTest(flags=flags):
                proc, result = fakes.FakeBuild(self, contexts=[NO_BRAND]).run_json("--rounds", "1", "--quiet", *flags,
                                                                                  env=env)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(result["cpu"]["model_name"], name)
                self.assertTrue(proc.stdout.startswith(f"{name}; "), proc.stdout[:100])
                self.assertEqual((result["floors"]["core"], result["floors"]["why_missing"]), (core, why))


def cpu_ranges(pinned):
    """The processors 0..pinned + 1 but `pinned`, as the floors' line gives them."""
    others = [n for n in range(pinned + 2) if n != pinned]
    runs = []
    for n in others:
        if runs and n == runs[-1][1] + 1:
            runs[-1][1] = n
        else:
            runs.append([n, n])
    return ", ".join(str(a) if a == b else f"{a}-{b}" for a, b in runs)


STAT_LINE = "cpu  1000 5 100 5000 7 3 2 40 0 0\n"


class ProcStat(unittest.TestCase):
    def test_a_line_that_is_not_well_formed_is_unknown(self):
        # (what, /proc/stat's text, the ticks of its "cpu" line)
        rows = [
            ("a line of every field", STAT_LINE, {"busy": 1110, "steal": 40, "total": 6157}),
            ("an old kernel's line without steal", "cpu  1000 5 100 5000 7 3 2\n", None),
            ("missing fields", "cpu  1000 5 100\n", None),
            ("a field of 5000 digits", f"cpu  {'9' * 5000} 5 100 5000 7 3 2 40 0 0\n", None),
            ("a field that is not a number", "cpu  1000 5 x 5000 7 3 2 40 0 0\n", None),
            ("a field of '²'", "cpu  1000 5 ² 5000 7 3 2 40 0 0\n", None),
            ("a negative field", "cpu  1000 5 100 -5000 7 3 2 40 0 0\n", None),
            ("no cpu line", "intr 1 2 3\n", None),
        ]
        host = host_module()
        for what, text, ticks in rows:
            with self.subTest(what), mock.patch.object(host, "PROC_STAT", written(self, text)):
                got = host.cpu_ticks()
                self.assertEqual(got and {key: got[key] for key in ("busy", "steal", "total")}, ticks)

    def test_counters_that_go_back_between_two_readings_are_unknown(self):
        host = host_module()
        first = "1000 5 100 5000 7 3 2 40"

        def reading(counters):
            with mock.patch.object(host, "PROC_STAT", written(self, f"cpu  {counters} 0 0\n")):
                return {"clock": 0.0, "ticks": host.cpu_ticks(), "own_seconds": 0.0}
        # (what, the second reading's counters, the step's ticks)
        rows = [
            ("every counter grew", "1100 5 120 5080 7 3 2 50", {"busy": 120, "steal": 10, "total": 210}),
            ("nothing moved", first, {"busy": 0, "steal": 0, "total": 0}),
            ("idle went back, steal on", "1000 5 100 4100 7 3 2 1040", None),
            ("steal went back, idle on", "1000 5 100 8000 7 3 2 0", None),
            ("user went back, system on by more", "900 5 300 5000 7 3 2 40", None),
        ]
        for what, second, ticks in rows:
            with self.subTest(what):
                self.assertEqual(host.step_host(reading(first), reading(second))["ticks"], ticks)

    def test_a_hand_built_step_outside_a_cpus_time_is_unknown(self):
        lost = fakes.compare_package().lost
        # (what, the weighbits step's ticks): none of them is a share of a CPU's time.
        rows = [("steal over the total", {"busy": 0, "steal": 1000, "total": 100}),
                ("steal negative", {"busy": 0, "steal": -2540, "total": 1000}),
                ("busy over the total", {"busy": 5000, "steal": 0, "total": 100})]
        for what, ticks in rows:
            with self.subTest(what):
                measured = {"batches": [], "steps": [{"kind": "program", "run": 1, "wall_seconds": 10.0,
                                                      "ticks": ticks, "tick_hz": 100, "own_seconds": 0.0}]}
                figure, = lost.lost_steps(measured, pinned=True)
                self.assertEqual((figure["lost_fraction"], figure["steal_fraction"],
                                  figure["other_tasks_fraction"]), (None, None, None))

    def test_a_stat_that_cannot_be_trusted_gives_no_figure_outside_0_and_1(self):
        def set_steal(build, steal):
            with open(build.proc_stat, "w", encoding="utf-8") as out:
                out.write(f"cpu 1000 0 100 5000 0 0 0 {steal} 0 0\n")
        # (what, /proc/stat's path given the build, the weighbits step's [busy, steal, idle] advance)
        rows = [
            ("a FIFO", lambda build: fifo(self), None),
            ("a field of 5000 digits", lambda build: written(self, f"cpu {'7' * 5000} 0 100 5000 0 0 0 0 0 0\n"), None),
            ("steal on by 1000 ticks while idle went back by 900", lambda build: build.proc_stat, [0, 1000, -900]),
            ("steal back by 2540 ticks while idle went on by 3540",
             lambda build: set_steal(build, 10000) or build.proc_stat, [0, -2540, 3540]),
        ]
        for what, path, advance in rows:
            with self.subTest(what):
                build = fakes.FakeBuild(self, stat_steps={"program": [advance]} if advance else None)
                proc, result = build.run_json("--rounds", "1", "--quiet", timeout=60,
                                              env={"WEIGHBITS_COMPARE_PROC_STAT": path(build)})
                self.assertEqual((proc.returncode, proc.stderr), (0, ""), proc.stdout)
                figure = next(figure for figure in result["host"]["lost"] if figure["run"] == 1)
                self.assertIsNone(figure["steal_fraction"])
                for figure in result["host"]["lost"]:
                    for key in ("lost_fraction", "steal_fraction", "other_tasks_fraction"):
                        self.assertTrue(figure[key] is None or 0 <= figure[key] <= 1, (key, figure[key]))
                for line in (line for line in proc.stdout.splitlines() if "lost" in line):
                    for share in re.findall(r"(-?\d+(?:\.\d+)?)%", line):
                        self.assertTrue(0 <= float(share) <= 100, line)


def emulated_build(test, emulator_name="qemu-aarch64", arguments=";-L;/usr/aarch64-linux-gnu;-cpu;max", **kwargs):
    return fakes.emulated_build(test, scratch(test), emulator_name, arguments, **kwargs)


class Emulators(unittest.TestCase):
    def test_wine_and_other_emulators_are_told_apart(self):
        programs = fakes.compare_package().programs
        # (what, the cache's emulator, the programs are .exe, (windows, emulated))
        rows = [
            ("native", None, False, (False, None)),
            ("Wine", "/usr/bin/wine", True, (True, None)),
            ("Wine 64-bit, Debian's stable name", "/usr/lib/wine/wine64-stable", True, (True, None)),
            ("qemu-aarch64 with CMake's arguments", "/usr/bin/qemu-aarch64;-L;/usr/aarch64-linux-gnu", False,
             (False, "qemu-aarch64")),
            ("qemu-aarch64 with a CPU", "/usr/bin/qemu-aarch64;-cpu;a64fx", False, (False, "qemu-aarch64")),
            ("any emulator of .exe programs", "/usr/bin/env", True, (True, None)),
        ]
        for what, emulator, exe, expected in rows:
            with self.subTest(what):
                root = scratch(self)
                os.makedirs(os.path.join(root, "bench"))
                for path in ("weighbits", os.path.join("bench", "weighbits_bench")):
                    with open(os.path.join(root, path + (".exe" if exe else "")), "w", encoding="utf-8"):
                        pass
                    os.chmod(os.path.join(root, path + (".exe" if exe else "")), 0o755)
                if emulator:
                    with open(os.path.join(root, "CMakeCache.txt"), "w", encoding="utf-8") as cache:
                        cache.write(f"CMAKE_CROSSCOMPILING_EMULATOR:FILEPATH={emulator}\n")
                found = programs.Programs(root)
                self.assertEqual((found.windows, found.emulated), expected)
                self.assertEqual(found.program.endswith(".exe"), exe)

    def test_the_emulator_line_says_only_what_is_known_of_the_emulator(self):
        report = fakes.compare_package().report
        for emulator, says, not_said in (("qemu-aarch64", "runs every instruction in software", "neither"),
                                         ("env", "neither qemu nor Wine", "in software")):
            with self.subTest(emulator):
                text = report.emulator_text(emulator)
                self.assertIn(says, text)
                self.assertNotIn(not_said, text)

    def test_an_aarch64_build_runs_through_qemu_and_names_no_host_cpu(self):
        build = emulated_build(self, contexts=[{**NO_BRAND, "build_arch": "aarch64"}])
        proc, result = build.run_json("--quiet", env={"WEIGHBITS_COMPARE_CPUINFO": written(self, x86_cpuinfo())})
        self.assertEqual((proc.returncode, proc.stderr), (0, ""), proc.stdout)
        with open(build.emulator_log, encoding="utf-8") as log:
            ran = log.read().splitlines()
        # CMake's arguments, then the programs by their own names (no .exe).
        self.assertIn(f"-L /usr/aarch64-linux-gnu -cpu max {os.path.join(build.root, 'weighbits')}", ran)
        self.assertTrue(any(line.startswith(f"-L /usr/aarch64-linux-gnu -cpu max "
                                            f"{os.path.join(build.root, 'bench', 'weighbits_bench')} ")
                            for line in ran), ran)
        cpu = result["cpu"]
        self.assertEqual((cpu["emulator"], cpu["emulated_cpu"]), ("qemu-aarch64", "max"))
        self.assertEqual([cpu.get(key) for key in ("model_name", "vendor", "family", "model")], [None] * 4)
        self.assertNotIn(HOST_CPU, proc.stdout)
        self.assertNotIn(HOST_CPU, json.dumps(result))

    def test_a_windows_build_under_wine_keeps_the_cpu_its_bench_names(self):
        build = emulated_build(self, emulator_name="wine", arguments="")
        for path in (os.path.join(build.root, "weighbits"), os.path.join(build.root, "bench", "weighbits_bench")):
            os.rename(path, path + ".exe")
        proc, result = build.run_json("--rounds", "1", "--quiet")
        self.assertEqual((proc.returncode, proc.stderr), (0, ""), proc.stdout)
        self.assertEqual((result["cpu"]["model_name"], result["cpu"].get("emulator")), ("AMD EPYC", None))


def gone(pid):
    """True once `pid` has ended: no such process, or a zombie not yet reaped by whoever adopted it."""
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii", errors="replace") as file:
            return file.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except (FileNotFoundError, ProcessLookupError):
        return True


@unittest.skipUnless(sys.platform.startswith("linux"), "the programs die with compare on Linux alone")
class KilledCompare(unittest.TestCase):
    def test_sigkill_of_compare_takes_the_running_program_with_it(self):
        build = fakes.FakeBuild(self)
        build.flag("program.hang", "60")
        started = os.path.join(build.state, "program.started")
        proc = subprocess.Popen([sys.executable, fakes.COMPARE, "--build", build.root, "--rounds", "1", "--quiet"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                env=dict(os.environ, WEIGHBITS_COMPARE_PROC_STAT=build.proc_stat))
        self.addCleanup(proc.wait)
        self.addCleanup(proc.kill)
        deadline = time.monotonic() + 60
        while not (os.path.exists(started) and os.path.getsize(started)) and time.monotonic() < deadline:
            time.sleep(0.05)
        with open(started, encoding="utf-8") as file:
            child = int(file.read())
        self.addCleanup(lambda: gone(child) or os.kill(child, signal.SIGKILL))
        proc.kill()  # SIGKILL: compare can clean up nothing itself
        proc.wait()
        deadline = time.monotonic() + 5
        while not gone(child) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(gone(child), "weighbits was left running after compare was killed")


if __name__ == "__main__":
    unittest.main()
