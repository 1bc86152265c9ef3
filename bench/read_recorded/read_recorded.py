#!/usr/bin/env python3
"""Reads N recorded values of one point three ways against one PI Web API simulator and prints
rows/s, their ratios and the peak memory of the zovhost read; or, with --callgrind, the
instructions per row of the zovhost read.

  (a) zovhost print of the point table through zovpeng + zovpinet, CSV to /dev/null
  (b) the same recorded pages (copied from the simulator's log of run a) fetched with libcurl
      over one connection and not parsed: the limit of the server and the transport
  (c) plain_client.py: urllib + json paging the same route, CSV to /dev/null

  read_recorded.py --build out/release [--counts 100000,1000000] [--repeat 3] [--callgrind]

Each timed figure is the best of --repeat runs of the whole process (start-up included).
"""
import argparse
import datetime
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SERVER = "PISRV01"
POINT = "BENCH.SINE"
ORIGIN = datetime.datetime(2024, 1, 1, tzinfo=datetime.timezone.utc)


def iso(t):
    return t.strftime("%Y-%m-%dT%H:%M:%SZ")


def scenario(values):
    # One value a second from ORIGIN; the clock lies after the last one.
    return {"now": "2024-03-01T00:00:00Z",
            "dataServers": [{"name": SERVER, "points": [
                {"name": POINT, "pointType": "Float64",
                 "values": {"kind": "sinusoid", "origin": iso(ORIGIN), "step": "1s",
                            "count": values, "period": 3600, "amplitude": 50, "offset": 50}}]}]}


GNU_TIME = "/usr/bin/time"


def timed(command, env=None, stdout=subprocess.DEVNULL):
    """(wall seconds, peak resident KiB, standard output or None) of one child.

    The peak comes from GNU time when present: a child forked from this interpreter would
    otherwise count the interpreter's own pages as its peak.
    """
    rss_file = None
    if os.access(GNU_TIME, os.X_OK):
        handle, rss_file = tempfile.mkstemp(prefix="read_recorded.rss.")
        os.close(handle)
        command = [GNU_TIME, "-f", "%M", "-o", rss_file] + command
    began = time.perf_counter()
    child = subprocess.Popen(command, env=env, stdout=stdout, stderr=subprocess.PIPE)
    output = child.stdout.read() if stdout == subprocess.PIPE else None
    errors = child.stderr.read()
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - began
    peak = usage.ru_maxrss
    if rss_file:
        with open(rss_file) as f:
            text = f.read().split()
        os.unlink(rss_file)
        peak = int(text[-1]) if text and text[-1].isdigit() else peak
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit("read_recorded: %s failed (%d):\n%s" %
                 (" ".join(command[:8]), code, errors.decode(errors="replace")))
    return wall, peak, output


class Simulator:
    """piwebsim on a free port of 127.0.0.1, serving scenario(values) or the given document."""

    def __init__(self, build, work, values, document=None):
        with open(os.path.join(work, "scenario.json"), "w") as f:
            json.dump(document if document is not None else scenario(values), f)
        self.log = os.path.join(work, "requests.jsonl")
        self.process = subprocess.Popen(
            [os.path.join(build, "piwebsim", "piwebsim"), "--listen", "127.0.0.1:0",
             "--cert", os.path.join(work, "server.pem"), "--key", os.path.join(work, "server.key"),
             "--scenario", os.path.join(work, "scenario.json"), "--log", self.log,
             "--exit-on-stdin-eof"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        line = self.process.stdout.readline().decode()
        if not line.startswith("listening on "):
            sys.exit("read_recorded: the simulator did not start: " +
                     self.process.stderr.read().decode(errors="replace"))
        self.base = line.split()[-1]
        self.port = self.base.rsplit(":", 1)[1]
        self.seen = 0

    def new_requests(self):
        with open(self.log) as f:
            lines = f.readlines()
        fresh, self.seen = lines[self.seen:], len(lines)
        return [json.loads(line) for line in fresh]

    def stop(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)


def page_targets(requests):
    """The targets of the value pages among logged requests (not the one-value probes)."""
    return [r["target"] for r in requests
            if r["path"].endswith("/recorded") and ["maxCount", "3000"] in r["query"]]


def zovhost_command(build, sim, end):
    script = ("libname pi PISYSTEM '%s' host='127.0.0.1' port=%s; "
              "print pi.'%s'n(start='%s' end='%s');" % (SERVER, sim.port, POINT, iso(ORIGIN), end))
    return [os.path.join(build, "zovhost", "zovhost"), "-e", script]


def rows_of(output):
    return output.count(b"\n") - 1  # less the header


def measure(args, build, work, sim, env, n):
    end = iso(ORIGIN + datetime.timedelta(seconds=n - 1))
    ca = os.path.join(work, "ca.pem")
    a_cmd = zovhost_command(build, sim, end)
    c_cmd = [sys.executable, os.path.join(HERE, "plain_client.py"), "--ca", ca, "--base",
             sim.base, "--server", SERVER, "--point", POINT, "--start", iso(ORIGIN), "--end", end]

    # One checked run of each: every value arrives, and (a)'s pages are copied for (b).
    sim.new_requests()
    _, _, out = timed(a_cmd, env, subprocess.PIPE)
    if rows_of(out) != n:
        sys.exit("read_recorded: zovhost printed %d rows, not %d" % (rows_of(out), n))
    targets = page_targets(sim.new_requests())
    target_file = os.path.join(work, "targets-%d.txt" % n)
    with open(target_file, "w") as f:
        f.write("\n".join(targets) + "\n")
    _, _, out = timed(c_cmd, None, subprocess.PIPE)
    if rows_of(out) != n:
        sys.exit("read_recorded: plain_client.py wrote %d rows, not %d" % (rows_of(out), n))
    b_cmd = [os.path.join(build, "bench", "fetch_pages"), "--ca", ca, sim.base, target_file]
    _, _, out = timed(b_cmd, None, subprocess.PIPE)
    transfer = out.decode().split()

    # Taken in turns, so that a busy spell of the machine does not fall on one of them alone.
    runs = {"a": [], "b": [], "c": []}
    for _ in range(args.repeat):
        for name, command, environment in (("a", a_cmd, env), ("b", b_cmd, None),
                                           ("c", c_cmd, None)):
            runs[name].append(timed(command, environment))
    best = {k: (min(r[0] for r in v), max(r[1] for r in v)) for k, v in runs.items()}
    return {"n": n, "pages": len(targets), "bytes": int(transfer[3]),
            "a": best["a"], "b": best["b"], "c": best["c"]}


def callgrind(args, build, work, sim, env, n):
    end = iso(ORIGIN + datetime.timedelta(seconds=n - 1))
    out_file = os.path.join(work, "callgrind-%d.out" % n)
    command = ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out_file,
               "--dump-instr=no"] + zovhost_command(build, sim, end)
    # Slowed down this much on a loaded machine, the read can stall past the server's
    # timeouts: as root it runs ahead of the other processes.
    if os.geteuid() == 0:
        command = ["nice", "-n", "-10"] + command
    timed(command, env)
    with open(out_file) as f:
        for line in f:
            if line.startswith("totals:") or line.startswith("summary:"):
                return int(line.split()[1]), out_file
    sys.exit("read_recorded: no totals in " + out_file)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "out", "release"))
    parser.add_argument("--counts", default="100000,1000000")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--callgrind", action="store_true")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    counts = [int(c) for c in args.counts.split(",")]

    with tempfile.TemporaryDirectory(prefix="read_recorded.") as work:
        subprocess.run([os.path.join(ROOT, "tools", "make-test-certs.sh"), work], check=True)
        sim = Simulator(build, work, max(counts))
        env = dict(os.environ, ZOV_PI_WEB_API="YES", SSL_CERT_FILE=os.path.join(work, "ca.pem"))
        env.pop("CURL_CA_BUNDLE", None)
        try:
            print("point %s of %s: one Float64 value a second; simulator %s" %
                  (POINT, SERVER, sim.base))
            if args.callgrind:
                report_callgrind(args, build, work, sim, env, counts)
            else:
                report_times(args, build, work, sim, env, counts)
        finally:
            sim.stop()


def report_times(args, build, work, sim, env, counts):
    results = [measure(args, build, work, sim, env, n) for n in counts]
    print("best of %d runs of each whole process; rows/s = N / wall time" % args.repeat)
    print("%10s %6s %9s | %12s %12s %12s | %6s %6s | %10s" %
          ("N", "pages", "page MiB", "(a) rows/s", "(b) rows/s", "(c) rows/s", "a/b", "a/c",
           "(a) peak"))
    for r in results:
        n = r["n"]
        rate = {k: n / r[k][0] for k in "abc"}
        print("%10d %6d %9.1f | %12.0f %12.0f %12.0f | %6.2f %6.2f | %7.1f MiB" %
              (n, r["pages"], r["bytes"] / 2**20, rate["a"], rate["b"], rate["c"],
               rate["a"] / rate["b"], rate["a"] / rate["c"], r["a"][1] / 1024))
    for r in results:
        print("N=%d wall s: (a) %.3f  (b) %.3f  (c) %.3f   peak MiB (b) %.1f (c) %.1f" %
              (r["n"], r["a"][0], r["b"][0], r["c"][0], r["b"][1] / 1024, r["c"][1] / 1024))
    last, first = results[-1], results[0]
    print("targets: a/b >= 0.6: %s; a/c >= 3: %s; (a) peak memory %.1f -> %.1f MiB: %s" % (
        "met" if all(r["b"][0] / r["a"][0] >= 0.6 for r in results) else "missed",
        "met" if all(r["c"][0] / r["a"][0] >= 3 for r in results) else "missed",
        first["a"][1] / 1024, last["a"][1] / 1024,
        "flat" if last["a"][1] <= first["a"][1] * 1.1 + 2048 else "grows"))


def report_callgrind(args, build, work, sim, env, counts):
    print("callgrind instructions of the whole zovhost process (simulator not counted)")
    totals = []
    for n in counts:
        total, out_file = callgrind(args, build, work, sim, env, n)
        totals.append((n, total))
        kept = os.path.join(build, os.path.basename(out_file))  # beside the build, not in the tree
        os.replace(out_file, kept)
        print("N=%d: %d instructions, %.0f per row  (%s)" % (n, total, total / n, kept))
    if len(totals) > 1:
        (n0, i0), (n1, i1) = totals[0], totals[-1]
        print("per additional row (N=%d -> %d): %.0f instructions" % (n0, n1, (i1 - i0) / (n1 - n0)))
    print("read a profile with: callgrind_annotate --inclusive=yes FILE")


if __name__ == "__main__":
    main()
