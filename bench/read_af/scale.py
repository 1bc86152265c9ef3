#!/usr/bin/env python3
"""The AF reads at the scale of a plant's asset database: zovhost through zovaeng + zovafnet
against one PI Web API simulator whose database holds E elements, flat (E root elements) or as
a hierarchy (one site, areas x units beneath it), each step a run of the whole process:

  libname    the LIBNAME alone: the database look-up and the element index
  name=*     ELEMENT(searchby=name name='*' hideoptvars=yes): every element, from the index
  element    the same with every column, HasChildren among them
  attribute  ELEMENT(searchby=attribute attribute='Level' hideoptvars=yes): the areas hold it
  leaves     ELEMENT(searchby=path path='<the site>' children=leaves hideoptvars=yes) (hierarchy)
  client     the element step's read by af_client.py (a plain Python client: the same rows from
             the same index, HasChildren from the replies); a/c below the table is its wall
             time over the element step's

Each step's figures: rows, requests (from the simulator's log, the LIBNAME's own included),
wall and CPU seconds (user + system of zovhost), the simulator's CPU seconds over the run (what
the server side cost, in clock ticks), peak RSS, and the growth exponent of wall time against E
from the log-log slope between the two largest E. --latency MS makes
the simulator wait that long before each reply (a network's round trip).

  scale.py --build out/release [--elements 10000,100000,1000000] [--shapes flat,tree]
           [--steps libname,name=*,element,attribute,leaves,client] [--latency 0]
           [--per-row-max E] [--repeat 1]
  scale.py --table run.err        the table again from the JSON a run wrote to standard error

--per-row-max skips the steps other than libname and name=* above that E (a build that asks
once per element would take hours there). --repeat N runs each step N times in a row and
keeps the median wall time (CPU and peak of that run). --against BUILD also runs each zovhost
step with that build's zovhost, in turns with --build's against the same simulator (one run of
each a round, --repeat rounds), and prints each round's wall times and their ratio below the
table: the steadier way to compare two builds on a machine whose speed drifts.
"""
import argparse
import json
import math
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

AF_SERVER = "AFSRV01"
DATABASE = "Scale"
SITE = "Site"
STEPS = ["libname", "name=*", "element", "attribute", "leaves", "client"]


def shape_of(shape, e):
    """(the database's element array, the elements it holds)."""
    if shape == "flat":
        return [{"name": "U#######", "count": e}], e
    areas = max(1, round(math.sqrt(e)))
    units = max(1, e // areas - 1)
    level = [{"name": "Level", "value": 1}]
    return ([{"name": SITE, "elements": [
        {"name": "A####", "count": areas, "attributes": level,
         "elements": [{"name": "U####", "count": units}]}]}], 1 + areas * (1 + units))


def scenario(elements):
    return {"now": "2024-03-01T00:00:00Z",
            "assetServers": [{"name": AF_SERVER, "databases": [
                {"name": DATABASE, "elements": elements}]}]}


def script(step, port):
    text = "libname af PIAF '%s' host='127.0.0.1' port=%s database='%s';" % (
        AF_SERVER, port, DATABASE)
    reads = {"libname": "",
             "name=*": " print af.ELEMENT(searchby=name name='*' hideoptvars=yes);",
             "element": " print af.ELEMENT(searchby=name name='*');",
             "attribute": " print af.ELEMENT(searchby=attribute attribute='Level' hideoptvars=yes);",
             "leaves": " print af.ELEMENT(searchby=path path='\\\\%s\\%s\\%s' children=leaves "
                       "hideoptvars=yes);" % (AF_SERVER, DATABASE, SITE)}
    return text + reads[step]


def client_command(sim, work):
    return [sys.executable, os.path.join(HERE, "af_client.py"), "--ca",
            os.path.join(work, "ca.pem"), "--base", "https://127.0.0.1:%s" % sim.port,
            "--server", AF_SERVER, "--database", DATABASE, "elements", "--name", "*"]


def log_lines(path):
    with open(path, "rb") as f:
        return sum(1 for _ in f)


def run(command, env):
    """(wall s, CPU s, peak KiB, rows) of one zovhost run; its CSV counted, not kept."""
    handle, rss_file = tempfile.mkstemp(prefix="scale.rss.")
    os.close(handle)
    timed = ["/usr/bin/time", "-f", "%M %U %S", "-o", rss_file] + command
    began = time.perf_counter()
    child = subprocess.Popen(timed, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    rows = -1  # the header line
    for _ in child.stdout:
        rows += 1
    err = child.stderr.read()
    code = child.wait()
    wall = time.perf_counter() - began
    with open(rss_file) as f:
        fields = f.read().split()
    os.unlink(rss_file)
    if code != 0:
        sys.exit("scale: %s failed (%d):\n%s" % (" ".join(command[-1:])[:200], code,
                                                 err.decode(errors="replace")[-3000:]))
    peak, user, system = int(fields[-3]), float(fields[-2]), float(fields[-1])
    return wall, user + system, peak, max(rows, 0)


class Simulator:
    """piwebsim on a free port of 127.0.0.1 serving the scenario, each reply after latency ms."""

    def __init__(self, build, work, document, latency):
        path = os.path.join(work, "scenario.json")
        with open(path, "w") as f:
            json.dump(document, f)
        self.log = os.path.join(work, "requests.jsonl")
        if os.path.exists(self.log):
            os.unlink(self.log)
        self.process = subprocess.Popen(
            [os.path.join(build, "piwebsim", "piwebsim"), "--listen", "127.0.0.1:0",
             "--cert", os.path.join(work, "server.pem"), "--key", os.path.join(work, "server.key"),
             "--scenario", path, "--log", self.log, "--exit-on-stdin-eof"] +
            (["--latency", str(latency)] if latency else []),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        line = self.process.stdout.readline().decode()
        if not line.startswith("listening on "):
            sys.exit("scale: the simulator did not start: " +
                     self.process.stderr.read().decode(errors="replace"))
        self.port = line.split()[-1].rsplit(":", 1)[1]

    def cpu(self):
        """User + system seconds the simulator has used so far."""
        with open("/proc/%d/stat" % self.process.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def stop(self):
        self.process.stdin.close()
        self.process.wait(timeout=60)


def size_text(kib):
    return "%.0f MiB" % (kib / 1024) if kib >= 10240 else "%.1f MiB" % (kib / 1024)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "out", "release"))
    parser.add_argument("--elements", default="10000,100000,1000000")
    parser.add_argument("--shapes", default="flat,tree")
    parser.add_argument("--steps", default=",".join(STEPS))
    parser.add_argument("--latency", type=int, default=0)
    parser.add_argument("--per-row-max", type=int, default=0)
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--simulator-build", help="the build whose piwebsim serves (default "
                        "--build): an older build measured against a simulator with --latency")
    parser.add_argument("--against", help="an earlier build whose zovhost runs each step in "
                        "turns with --build's, against the same simulator")
    parser.add_argument("--table", help="print the table of a run's JSON (its standard error)")
    args = parser.parse_args()
    if args.table:
        with open(args.table) as f:
            print_table(json.loads([l for l in f if l.startswith("[")][-1]), args.latency)
        return
    build = os.path.abspath(args.build)
    against = os.path.abspath(args.against) if args.against else None
    steps = [s for s in args.steps.split(",") if s]
    results = []
    rounds = []  # with --against: (shape, e, step, [(earlier wall s, this wall s)])
    with tempfile.TemporaryDirectory(prefix="scale.") as work:
        subprocess.run([os.path.join(ROOT, "tools", "make-test-certs.sh"), work], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        env = dict(os.environ, ZOV_PI_WEB_API="YES",
                   SSL_CERT_FILE=os.path.join(work, "ca.pem"))
        env.pop("CURL_CA_BUNDLE", None)
        for shape in args.shapes.split(","):
            for e in [int(x) for x in args.elements.split(",")]:
                elements, count = shape_of(shape, e)
                sim = Simulator(os.path.abspath(args.simulator_build or build), work,
                                scenario(elements), args.latency)
                try:
                    for step in steps:
                        if step == "leaves" and shape == "flat":
                            continue
                        if args.per_row_max and e > args.per_row_max and step not in (
                                "libname", "name=*"):
                            continue
                        command = ([os.path.join(build, "zovhost", "zovhost"), "-e",
                                    script(step, sim.port)] if step != "client"
                                   else client_command(sim, work))
                        runs, turns = [], []
                        for _ in range(max(1, args.repeat)):
                            if against and step != "client":
                                earlier = run([os.path.join(against, "zovhost", "zovhost")] +
                                              command[1:], env)[0]
                            before, served = log_lines(sim.log), sim.cpu()
                            timed = run(command, env)
                            runs.append(timed + (log_lines(sim.log) - before,
                                                 sim.cpu() - served))
                            if against and step != "client":
                                turns.append((earlier, timed[0]))
                        if turns:
                            rounds.append((shape, count, step, turns))
                        wall, cpu, peak, rows, requests, server = sorted(runs)[len(runs) // 2]
                        results.append({"shape": shape, "e": count, "step": step, "rows": rows,
                                        "requests": requests, "wall": wall, "cpu": cpu,
                                        "sim": server, "peak": peak})
                        print("scale: %s %d %s %.2f s" % (shape, count, step, wall),
                              file=sys.stderr, flush=True)
                finally:
                    sim.stop()
    json.dump(results, sys.stderr)
    print(file=sys.stderr)
    print_table(results, args.latency, args.repeat)
    for shape, e, step, turns in rounds:
        print("against %s, %s %d %s, each round (earlier / this build, wall s): %s" % (
            against, shape, e, step, ", ".join(
                "%.2f / %.2f = %.2f" % (a, b, b / a if a > 0 else float("nan"))
                for a, b in turns)))


def print_table(results, latency, repeat=1):
    print("AF at scale: piwebsim --latency %d; E elements flat and in a hierarchy (site, areas x "
          "units); %s" % (latency, "one run each" if repeat <= 1 else
                          "median of %d runs each" % repeat))
    head = ["shape", "E", "step", "rows", "requests", "wall s", "CPU s", "sim CPU s", "peak",
            "exponent"]
    table = []
    for r in results:
        same = [x for x in results if x["shape"] == r["shape"] and x["step"] == r["step"]]
        exponent = "-"
        if r is same[-1] and len(same) > 1:
            prior = same[-2]
            if prior["wall"] > 0 and r["e"] > prior["e"]:
                exponent = "%.2f" % (math.log(r["wall"] / prior["wall"]) /
                                     math.log(r["e"] / prior["e"]))
        table.append([r["shape"], "%d" % r["e"], r["step"], "%d" % r["rows"],
                      "%d" % r["requests"], "%.2f" % r["wall"], "%.2f" % r["cpu"],
                      "%.2f" % r["sim"] if "sim" in r else "-", size_text(r["peak"]), exponent])
    widths = [max(len(h), *(len(t[i]) for t in table)) for i, h in enumerate(head)]
    print("| " + " | ".join(h.ljust(w) for h, w in zip(head, widths)) + " |")
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for t in table:
        print("| " + " | ".join(c.rjust(w) for c, w in zip(t, widths)) + " |")
    print("exponent: log-log slope of wall time between the two largest E of the row's shape "
          "and step")
    for r in results:
        if r["step"] != "client":
            continue
        same = [x for x in results if x["shape"] == r["shape"] and x["e"] == r["e"] and
                x["step"] == "element"]
        if same and same[0]["wall"] > 0:
            print("a/c %s %d: %.2f (the Python client's wall time over zovhost's)" % (
                r["shape"], r["e"], r["wall"] / same[0]["wall"]))

if __name__ == "__main__":
    main()
