#!/usr/bin/env python3
"""Every kind of read through zovhost against one PI Web API simulator, side by side, in one
table: recorded values, interpolated values, PICOMP_SUMMARY, PICOMP over a TAGLIST and PIPOINT.

  reads.py --build out/release [--quick] [--only NAME[,NAME]] [--no-callgrind] [--repeat 1]

For each workload: rows/s and client CPU (user+sys of the zovhost process) per row, peak RSS,
the request count and the largest reply (from the simulator's log, replayed after the timed
run), the simulator's own CPU during the timed run, and callgrind instructions per row split
into the four modules and the stand-in host (everything else in the zovhost process). Recorded
reads add the ratios against the same pages fetched unparsed (fetch_pages) and a plain Python
client (plain_client.py).
"""
import argparse
import datetime
import http.client
import json
import os
import re
import ssl
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "bench", "read_recorded"))
import read_recorded  # noqa: E402  (page_targets, the shared scenario conventions)

SERVER = "PISRV01"
ORIGIN = datetime.datetime(2024, 1, 1, tzinfo=datetime.timezone.utc)
SECOND = "BENCH.SINE"    # one value a second: recorded reads
MINUTE = "BENCH.MINUTE"  # one value a minute: interpolated reads and summaries
LIST_SMALL = "PA####"    # 1,000 points for PIPOINT
LIST_LARGE = "PB#####"   # 10,000 points (one value an hour) for PIPOINT and the TAGLISTs
MODULES = ("zovpeng", "zovpinet", "zovaeng", "zovafnet")
PLAIN_REPLAY_LIMIT = 2000  # above this many requests, a sample of them is replayed for sizes


def iso(t):
    return t.strftime("%Y-%m-%dT%H:%M:%SZ")


def scenario():
    wave = {"origin": iso(ORIGIN), "period": 3600, "amplitude": 50, "offset": 50}
    return {"now": "2024-06-01T00:00:00Z",
            "dataServers": [{"name": SERVER, "points": [
                {"name": SECOND, "pointType": "Float64",
                 "values": dict(wave, kind="sinusoid", step="1s", count=1000000)},
                {"name": MINUTE, "pointType": "Float64",
                 "values": dict(wave, kind="sinusoid", step="1m", count=0)},
                {"name": LIST_SMALL, "count": 1000, "pointType": "Float32",
                 "descriptor": "bench list point",
                 "values": dict(wave, kind="sinusoid", step="1h", count=0)},
                {"name": LIST_LARGE, "count": 10000, "pointType": "Float32",
                 "descriptor": "bench list point",
                 "values": dict(wave, kind="sinusoid", step="1h", count=0)}]}]}


def name_of(series, i):
    digits = series.count("#")
    return series.replace("#" * digits, "%0*d" % (digits, i))


LIB = "libname pi PISYSTEM '%s' host='127.0.0.1' port=%%s; " % SERVER


def at(delta):
    return iso(ORIGIN + delta)


# Each workload: its name, the sizes it runs at (the first is --quick's) and the zovhost script
# of one size. Times and windows are chosen so that the size is the row count.
def recorded(n):
    return "print pi.'%s'n(start='%s' end='%s');" % (
        SECOND, iso(ORIGIN), at(datetime.timedelta(seconds=n - 1)))


def interpolated(n):
    return "print pi.'%s'n(start='%s' end='%s' interval='1m');" % (
        MINUTE, iso(ORIGIN), at(datetime.timedelta(minutes=n - 1)))


def summary(n):
    return ("table work.one from '{work}/tags-1-minute.csv'; "
            "print pi.PICOMP_SUMMARY(taglist=work.one start='%s' end='%s' interval='1m');" % (
                iso(ORIGIN), at(datetime.timedelta(minutes=n))))


PICOMP_HOURS = 10  # values each tag yields


def picomp(n):
    return ("table work.tags from '{work}/tags-%d.csv'; "
            "print pi.PICOMP(taglist=work.tags start='%s' end='%s');" % (
                n, iso(ORIGIN), at(datetime.timedelta(hours=PICOMP_HOURS - 1))))


def pipoint(n):
    return "print pi.PIPOINT(tagfilter='%s*');" % ("PA" if n == 1000 else "PB")


# name, sizes, script, the unit a row stands for, the largest size callgrind runs at (the
# per-row figure is taken there; None: every size)
WORKLOADS = [
    ("recorded", [100000, 1000000], recorded, "value", 100000),
    ("interpolated", [10000, 150000], interpolated, "value", 10000),
    ("summary", [720, 43200], summary, "interval", 720),
    ("picomp", [10, 100, 1000, 10000], picomp, "tag", None),
    ("pipoint", [1000, 10000], pipoint, "point", None),
]


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def run_child(command, env, stdout=subprocess.PIPE):
    """(wall s, peak KiB, stdout bytes, stderr bytes, exit code) of one child; the peak from
    GNU time, as a child forked from this interpreter would count the interpreter's pages.
    stdout may be an open file, which then takes the child's output (no bytes returned)."""
    handle, rss_file = tempfile.mkstemp(prefix="reads.rss.")
    os.close(handle)
    command = ["/usr/bin/time", "-f", "%M", "-o", rss_file] + command
    began = time.perf_counter()
    child = subprocess.Popen(command, env=env, stdout=stdout, stderr=subprocess.PIPE)
    out, err = child.communicate()
    out = out or b""
    wall = time.perf_counter() - began
    with open(rss_file) as f:
        text = f.read().split()
    os.unlink(rss_file)
    peak = int(text[-1]) if text and text[-1].isdigit() else 0
    return wall, peak, out, err, child.returncode


class Simulator(read_recorded.Simulator):
    """read_recorded's simulator, serving this benchmark's scenario."""

    def __init__(self, build, work):
        super().__init__(build, work, 0, scenario())


def replay_sizes(requests, base, ca):
    """The largest reply body (bytes) among the logged requests, sent again; and whether all
    of them were sent (above PLAIN_REPLAY_LIMIT: every POST and the first 50 of each route)."""
    chosen, seen, whole = [], {}, len(requests) <= PLAIN_REPLAY_LIMIT
    for r in requests:
        route = r["method"] + " " + re.sub(r"/(streams|points|dataservers)/[^/]+",
                                           r"/\1/{id}", r["path"])
        seen[route] = seen.get(route, 0) + 1
        if whole or r["method"] == "POST" or seen[route] <= 50:
            chosen.append(r)
    host, port = base.split("//", 1)[1].rsplit(":", 1)
    context = ssl.create_default_context(cafile=ca)
    connection = http.client.HTTPSConnection(host, int(port), context=context)
    largest = 0
    for r in chosen:
        headers = {"Content-Type": "application/json", "X-Requested-With": "XMLHttpRequest"}
        body = r.get("body") or None
        connection.request(r["method"], r["target"], body=body.encode() if body else None,
                           headers=headers)
        reply = connection.getresponse()
        largest = max(largest, len(reply.read()))
    connection.close()
    return largest, whole


def parse_callgrind(path):
    """Self instructions per object file (its base name) of a callgrind profile."""
    names, per_object, current = {}, {}, None
    skip_next = False
    with open(path) as f:
        for line in f:
            if skip_next:  # the inclusive cost line of a call, counted in the callee
                skip_next = False
                continue
            if line.startswith(("ob=", "cob=")):
                # "(id) name" defines a compressed name, "(id)" alone refers to it; a called
                # object's name may first appear in a cob= line.
                m = re.match(r"c?ob=(?:\((\d+)\))?\s*(.*)", line.rstrip("\n"))
                key, name = m.group(1), m.group(2)
                if key and name:
                    names[key] = name
                if line.startswith("ob="):
                    current = names.get(key, name) if key else name
            elif line.startswith("calls="):
                skip_next = True
            elif line[:1].isdigit() or line[:1] in "+-*":
                parts = line.split()
                if len(parts) >= 2 and current is not None:
                    base = os.path.basename(current)
                    per_object[base] = per_object.get(base, 0) + int(parts[1])
    split = {m: 0 for m in MODULES}
    split["host"] = 0
    for obj, cost in per_object.items():
        module = next((m for m in MODULES if obj.startswith("lib" + m) or obj.startswith(m)), None)
        split[module or "host"] += cost
    return split


def rows_of(output):
    return max(output.count(b"\n") - 1, 0)  # less the header


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "out", "release"))
    parser.add_argument("--quick", action="store_true", help="the smallest size of each")
    parser.add_argument("--only", default="", help="workload names, comma-separated")
    parser.add_argument("--no-callgrind", action="store_true")
    parser.add_argument("--repeat", type=int, default=1, help="timed runs; the best is shown")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    only = set(filter(None, args.only.split(",")))
    unknown = only - {w[0] for w in WORKLOADS}
    if unknown:
        sys.exit("reads: no workload %s (%s)" % (", ".join(sorted(unknown)),
                                                 ", ".join(w[0] for w in WORKLOADS)))
    chosen = [w for w in WORKLOADS if not only or w[0] in only]

    with tempfile.TemporaryDirectory(prefix="reads.") as work:
        subprocess.run([os.path.join(ROOT, "tools", "make-test-certs.sh"), work], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(os.path.join(work, "tags-1-minute.csv"), "w") as f:
            f.write("tag$\n%s\n" % MINUTE)
        for n in (10, 100, 1000, 10000):
            with open(os.path.join(work, "tags-%d.csv" % n), "w") as f:
                f.write("tag$\n" + "".join(name_of(LIST_LARGE, i) + "\n" for i in range(1, n + 1)))
        sim = Simulator(build, work)
        ca = os.path.join(work, "ca.pem")
        env = dict(os.environ, ZOV_PI_WEB_API="YES", SSL_CERT_FILE=ca)
        env.pop("CURL_CA_BUNDLE", None)
        results = []
        try:
            baseline = None
            if not args.no_callgrind:
                # Start-up and connect alone, taken off every profile before it is split per row.
                baseline = callgrind(build, work, sim, env, "connect", 0,
                                     zovhost(build, sim, work, ""), None)["total"]
            for name, sizes, script, unit, cg_size in chosen:
                for n in sizes[:1] if args.quick else sizes:
                    r = measure(args, build, work, sim, env, name, n, script, unit, cg_size,
                                baseline)
                    results.append(r)
                    print_progress(r)
        finally:
            sim.stop()
    print_table(args, results)


def zovhost(build, sim, work, script_text):
    text = LIB % sim.port + script_text.replace("{work}", work)
    return [os.path.join(build, "zovhost", "zovhost"), "-e", text]


def measure(args, build, work, sim, env, name, n, script, unit, cg_size, baseline):
    command = zovhost(build, sim, work, script(n))
    r = {"name": name, "n": n, "unit": unit}
    best = None
    for attempt in range(max(args.repeat, 1)):
        sim.new_requests()
        sim_before = cpu_seconds(sim.process.pid)
        began = os.times()
        wall, peak, out, err, code = run_child(command, env)
        ended = os.times()
        sim_cpu = cpu_seconds(sim.process.pid) - sim_before
        if code != 0:
            sys.exit("reads: %s %d failed (%d):\n%s" % (name, n, code,
                                                        err.decode(errors="replace")[-3000:]))
        requests = sim.new_requests()
        cpu = (ended.children_user - began.children_user) + (ended.children_system -
                                                             began.children_system)
        if best is None or wall < best["wall"]:
            best = {"wall": wall, "cpu": cpu, "peak": peak, "sim_cpu": sim_cpu,
                    "rows": rows_of(out), "requests": requests}
    r.update(best)
    r["request_count"] = len(r["requests"])
    r["largest"], r["replayed_all"] = replay_sizes(r.pop("requests"), sim.base,
                                                   os.path.join(work, "ca.pem"))
    if name == "recorded":
        compare_recorded(build, work, sim, n, r)
    if not args.no_callgrind and (cg_size is None or n <= cg_size):
        r["callgrind"] = callgrind(build, work, sim, env, name, n, command, baseline)
    return r


def compare_recorded(build, work, sim, n, r):
    """Rows/s of the raw fetch of the same pages and of the plain Python client."""
    end = iso(ORIGIN + datetime.timedelta(seconds=n - 1))
    ca = os.path.join(work, "ca.pem")
    sim.new_requests()
    # The page targets of this size, from a run of the same read.
    command = zovhost(build, sim, work, recorded(n))
    run_child(command, dict(os.environ, ZOV_PI_WEB_API="YES", SSL_CERT_FILE=ca))
    targets = read_recorded.page_targets(sim.new_requests())
    target_file = os.path.join(work, "targets-%d.txt" % n)
    with open(target_file, "w") as f:
        f.write("\n".join(targets) + "\n")
    wall, _, out, err, code = run_child(
        [os.path.join(build, "bench", "fetch_pages"), "--ca", ca, sim.base, target_file], None)
    if code != 0:
        sys.exit("reads: fetch_pages failed:\n" + err.decode(errors="replace"))
    r["fetch_rate"] = n / wall
    wall, _, out, err, code = run_child(
        [sys.executable, os.path.join(ROOT, "bench", "read_recorded", "plain_client.py"),
         "--ca", ca, "--base", sim.base, "--server", SERVER, "--point", SECOND,
         "--start", iso(ORIGIN), "--end", end], None)
    if code != 0 or rows_of(out) != n:
        sys.exit("reads: plain_client.py failed or wrote %d rows:\n%s" %
                 (rows_of(out), err.decode(errors="replace")))
    r["python_rate"] = n / wall
    sim.new_requests()


def callgrind(build, work, sim, env, name, n, command, baseline):
    out_file = os.path.join(build, "callgrind-%s-%d.out" % (name, n))  # beside the build
    cg = ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out_file,
          "--dump-instr=no"] + command
    # Slowed down this much on a loaded machine, a read can stall past the server's
    # timeouts: as root it runs ahead of the other processes.
    if os.geteuid() == 0:
        cg = ["nice", "-n", "-10"] + cg
    sim.new_requests()
    _, _, out, err, code = run_child(cg, env)
    sim.new_requests()
    if code != 0:
        sys.exit("reads: callgrind of %s %d failed:\n%s" % (name, n,
                                                            err.decode(errors="replace")[-3000:]))
    split = parse_callgrind(out_file)
    if baseline:
        split = {k: max(v - baseline[k], 0) for k, v in split.items()}
    rows = max(rows_of(out), 1)
    return {"n": n, "rows": rows, "per_row": {k: v / rows for k, v in split.items()},
            "total": split, "file": out_file}


def print_progress(r):
    print("reads: %s %d: %d rows in %.2f s" % (r["name"], r["n"], r["rows"], r["wall"]),
          file=sys.stderr, flush=True)


def size_text(n):
    for div, suffix in ((2**30, "GiB"), (2**20, "MiB"), (2**10, "KiB")):
        if n >= div:
            return "%.1f %s" % (n / div, suffix)
    return "%d B" % n


def print_table(args, results):
    cg_sizes = sorted({(r["name"], r["callgrind"]["n"]) for r in results if "callgrind" in r})
    print("zovhost reads against piwebsim; one run each%s; rows/s and CPU of the whole process "
          "(start-up included)" % ("" if args.repeat <= 1 else ", best of %d" % args.repeat))
    if cg_sizes:
        print("callgrind instructions per row, self cost by object, less those of a run that only "
              "assigns the library (start-up, connect); taken at the sizes where it ran (a larger "
              "size shows, marked ~, the figure of the largest run below it):")
        print("  " + ", ".join("%s %d" % s for s in cg_sizes))
    head = ["read", "size", "rows", "rows/s", "CPU us/row", "sim CPU s", "peak RSS",
            "largest reply", "requests"] + ["Ir/row " + m[3:] for m in MODULES] + \
           ["Ir/row host", "Ir/row all", "vs fetch", "vs python"]
    table = []
    last_cg = {}
    for r in results:
        cg = r.get("callgrind") or last_cg.get(r["name"])
        if r.get("callgrind"):
            last_cg[r["name"]] = r["callgrind"]
        row = [r["name"], "%d" % r["n"], "%d" % r["rows"],
               "%.0f" % (r["rows"] / r["wall"]) if r["wall"] else "-",
               "%.1f" % (1e6 * r["cpu"] / r["rows"]) if r["rows"] else "-",
               "%.2f" % r["sim_cpu"], size_text(r["peak"] * 1024),
               size_text(r["largest"]) + ("" if r["replayed_all"] else "*"),
               "%d" % r["request_count"]]
        if cg:
            mark = "" if cg["n"] == r["n"] else "~"
            per = cg["per_row"]
            row += ["%s%.0f" % (mark, per[m]) for m in MODULES]
            row += ["%s%.0f" % (mark, per["host"]), "%s%.0f" % (mark, sum(per.values()))]
        else:
            row += ["-"] * (len(MODULES) + 2)
        if "fetch_rate" in r:
            rate = r["rows"] / r["wall"]
            row += ["%.2f" % (rate / r["fetch_rate"]), "%.2f" % (rate / r["python_rate"])]
        else:
            row += ["-", "-"]
        table.append(row)
    widths = [max(len(h), *(len(t[i]) for t in table)) if table else len(h)
              for i, h in enumerate(head)]
    print("rows: values (recorded, interpolated, picomp: %d a tag), intervals (summary), points "
          "(pipoint); sim CPU: user+sys of the simulator during the timed run" % PICOMP_HOURS)
    print("| " + " | ".join(h.ljust(w) for h, w in zip(head, widths)) + " |")
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for t in table:
        print("| " + " | ".join(c.rjust(w) if i else c.ljust(w)
                               for i, (c, w) in enumerate(zip(t, widths))) + " |")
    print("~: per-row instructions taken at the smaller size; *: largest of every POST and the "
          "first 50 requests of each route, replayed (more than %d requests)" % PLAIN_REPLAY_LIMIT)
    print("vs fetch / vs python: zovhost rows/s over the same pages fetched unparsed "
          "(fetch_pages) / over plain_client.py")


if __name__ == "__main__":
    main()
