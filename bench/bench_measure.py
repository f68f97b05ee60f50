# Measuring helpers for the benchmarks: timed child processes, /proc samples, medians, tables.
import os
import statistics
import subprocess
import tempfile
import time


class Run:
    """One finished child: wall-clock and CPU seconds, exit status and standard output."""

    def __init__(self, seconds, cpu, status, out):
        self.seconds = seconds
        self.cpu = cpu
        self.status = status
        self.out = out


def run_timed(command, env=None, keep_output=True):
    """Runs a command to its end; times it as a whole process (started to reaped) and takes its
    CPU time from wait4. Output goes to files, so nothing is read inside the measured time."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        child = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                 stdout=out if keep_output else subprocess.DEVNULL, stderr=err)
        _, status, usage = os.wait4(child.pid, 0)
        seconds = time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        if child.returncode != 0:
            raise RuntimeError(f"{' '.join(command[:2])} ended with {child.returncode}: "
                               + err.read().decode(errors="replace"))
        return Run(seconds, usage.ru_utime + usage.ru_stime, child.returncode, out.read())


def interleave(contenders, repetitions, check):
    """Runs every contender once per repetition, rotating the order each time so that none
    always runs first or last; check(name, run) validates each result. Returns name -> runs."""
    names = list(contenders)
    runs = {name: [] for name in names}
    for repetition in range(repetitions):
        shift = repetition % len(names)
        for name in names[shift:] + names[:shift]:
            result = contenders[name]()
            check(name, result)
            runs[name].append(result)
    return runs


def median(values):
    return statistics.median(values)


CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def _status_fields(path):
    fields = {}
    with open(path) as status:
        for line in status:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return fields


def sample_process(pid):
    """Memory, CPU time and context switches of a process; switches summed over its threads."""
    status = _status_fields(f"/proc/{pid}/status")
    rollup = _status_fields(f"/proc/{pid}/smaps_rollup")
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    # After the command name: field 14 (utime) and 15 (stime) are at offsets 11 and 12.
    cpu_seconds = (int(fields[11]) + int(fields[12])) / CLOCK_TICKS
    threads = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            task = _status_fields(f"/proc/{pid}/task/{tid}/status")
        except OSError:
            continue
        threads[tid] = (task["Name"], int(task["voluntary_ctxt_switches"]),
                        int(task["nonvoluntary_ctxt_switches"]))
    kib = lambda text: int(text.split()[0])
    return {
        "time": time.monotonic(),
        "rss_kib": kib(status["VmRSS"]),
        "rss_anon_kib": kib(status["RssAnon"]),
        "rss_file_kib": kib(status["RssFile"]),
        "pss_kib": kib(rollup["Pss"]),
        "cpu_s": cpu_seconds,
        "threads": threads,
    }


def mappings_by_file(pid, build=None):
    """Resident KiB per mapped file of a process, from /proc/PID/smaps. Files are named by their
    path, those under the folder `build` relative to it ("build/pelmora"), so that the figures
    do not depend on where the tree was checked out; anonymous mappings are "[anon]" and the
    kernel's own by their name ("[heap]")."""
    prefix = os.path.join(os.path.abspath(build), "") if build else None
    rss = {}
    name = None
    with open(f"/proc/{pid}/smaps") as smaps:
        for line in smaps:
            first = line.split(None, 1)[0]
            if not first.endswith(":"):  # a mapping's header: range perms offset dev inode path
                fields = line.split(None, 5)
                name = fields[5].strip() if len(fields) > 5 else "[anon]"
                if prefix and name.startswith(prefix):
                    name = "build/" + name[len(prefix):]
            elif first == "Rss:":
                rss[name] = rss.get(name, 0) + int(line.split()[1])
    return rss


def idle_figures(before, after):
    """What a process cost between two samples; wake-ups are voluntary switches per minute."""
    minutes = (after["time"] - before["time"]) / 60
    voluntary = 0
    per_thread = []
    for tid, (name, vol, _) in after["threads"].items():
        start = before["threads"].get(tid, (name, 0, 0))[1]
        voluntary += vol - start
        per_thread.append((name, vol - start))
    return {
        "rss_mib": after["rss_kib"] / 1024,
        "rss_anon_mib": after["rss_anon_kib"] / 1024,
        "rss_file_mib": after["rss_file_kib"] / 1024,
        "pss_mib": after["pss_kib"] / 1024,
        "cpu_ms": (after["cpu_s"] - before["cpu_s"]) * 1000,
        "wakeups_per_min": voluntary / minutes,
        "threads": len(after["threads"]),
        "per_thread": per_thread,
        "seconds": after["time"] - before["time"],
    }


def table(header, rows):
    """A Markdown table; every cell already text."""
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines)
