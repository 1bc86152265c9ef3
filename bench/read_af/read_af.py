#!/usr/bin/env python3
"""The AF reads three ways against one PI Web API simulator, side by side:

  (a) zovhost through zovaeng + zovafnet, CSV into a file in memory (/dev/shm), its rows
      counted after the run
  (b) the same requests (copied from the simulator's log of run a) fetched with libcurl over one
      connection and not parsed: the limit of the server and the transport
  (c) af_client.py: http.client + json sending the same requests, CSV as (a)

Two workloads:
  values    TSDATA_ATTRIBUTE of one element whose attribute refers to a point of N values (one a
            second); the database holds that element alone
  elements  a database of E root elements: the connect (database look-up, then the element
            index: every element once, 1000 a page) and an ELEMENT search of them all by name
            (count probe, pages of 1000, HasChildren from the pages; and again with
            HIDEOPTVARS=YES), timed apart: connect = a run that only
            assigns the library, search = a run that also prints the table, less the connect

  read_af.py --build out/release [--values 10000,150000,400000,1000000]
             [--elements 1000,10000,100000] [--repeat 1] [--only values|elements]

Each figure is the best of --repeat runs of the whole process (start-up included); peak memory
is the largest of them.
"""
import argparse
import datetime
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "bench", "read_recorded"))
sys.path.insert(0, os.path.join(ROOT, "bench", "reads"))
import read_recorded  # noqa: E402  (Simulator, iso)
import reads  # noqa: E402  (run_child, rows_of, size_text)

DATA_SERVER = "PISRV01"
AF_SERVER = "AFSRV01"
POINT = "BENCH.SINE"
VALUES_DB = "Bench"
ELEMENT = "Line1"
SERIES = "U######"  # root elements of the element databases: U000001, ...
STREAM_PAGE = 150000  # values a stream page holds at most
# The element searches: name, data-set option of the zovhost run, flags of af_client.py.
NOISE_S = 0.05  # seconds: step times below it are start-up noise
SEARCHES = [("search", "", []),
            ("search HIDEOPTVARS", " hideoptvars=yes", ["--default-columns"])]


def elements_db(e):
    return "Elements%d" % e


def scenario(values, element_counts):
    origin = read_recorded.iso(read_recorded.ORIGIN)
    databases = [{"name": VALUES_DB, "elements": [
        {"name": ELEMENT, "attributes": [
            {"name": "Flow", "point": "\\\\%s\\%s" % (DATA_SERVER, POINT)}]}]}]
    databases += [{"name": elements_db(e), "elements": [{"name": SERIES, "count": e}]}
                  for e in element_counts]
    return {"now": "2024-03-01T00:00:00Z",
            "dataServers": [{"name": DATA_SERVER, "points": [
                {"name": POINT, "pointType": "Float64",
                 "values": {"kind": "sinusoid", "origin": origin, "step": "1s",
                            "count": values, "period": 3600, "amplitude": 50, "offset": 50}}]}],
            "assetServers": [{"name": AF_SERVER, "databases": databases}]}


def count_rows(sink):
    """The rows of a CSV written to sink, less the header (as reads.rows_of)."""
    sink.seek(0)
    lines = 0
    while True:
        chunk = sink.read(1 << 22)
        if not chunk:
            break
        lines += chunk.count(b"\n")
    return max(lines - 1, 0)


class Bench:
    def __init__(self, args, build, work, sim):
        self.args, self.build, self.work, self.sim = args, build, work, sim
        # Timed output goes to memory, where writing costs what a pipe to a quick reader would.
        self.spool = "/dev/shm" if os.path.isdir("/dev/shm") else work
        self.ca = os.path.join(work, "ca.pem")
        self.env = dict(os.environ, ZOV_PI_WEB_API="YES", SSL_CERT_FILE=self.ca)
        self.env.pop("CURL_CA_BUNDLE", None)

    def zovhost(self, database, script=""):
        text = "libname af PIAF '%s' host='127.0.0.1' port=%s database='%s'; %s" % (
            AF_SERVER, self.sim.port, database, script)
        return [os.path.join(self.build, "zovhost", "zovhost"), "-e", text]

    def client(self, database, *read):
        return [sys.executable, os.path.join(HERE, "af_client.py"), "--ca", self.ca, "--base",
                self.sim.base, "--server", AF_SERVER, "--database", database] + list(read)

    def fetch(self, targets, name):
        path = os.path.join(self.work, name + ".targets")
        with open(path, "w") as f:
            f.write("\n".join(targets) + "\n")
        return [os.path.join(self.build, "bench", "fetch_pages"), "--ca", self.ca,
                self.sim.base, path]

    def run(self, command, env=None, counted=False):
        """(wall s, peak KiB, stdout) of one checked run. A counted run writes its standard
        output to a file in memory and gives the number of rows instead of the bytes: a pipe
        drained by this interpreter would time the interpreter as much as the child."""
        if not counted:
            wall, peak, out, err, code = reads.run_child(command, env)
        else:
            with tempfile.TemporaryFile(dir=self.spool) as sink:
                wall, peak, _, err, code = reads.run_child(command, env, stdout=sink)
                out = count_rows(sink)
        if code != 0:
            sys.exit("read_af: %s failed (%d):\n%s" % (
                " ".join(command[:3]), code, err.decode(errors="replace")[-3000:]))
        return wall, peak, out

    def logged(self, command, env):
        """The rows of one run and the targets it sent, in order."""
        self.sim.new_requests()
        _, _, out = self.run(command, env)
        return reads.rows_of(out), [r["target"] for r in self.sim.new_requests()]

    def best(self, commands, counted=()):
        """{name: (best wall s, largest peak KiB, output of the last run (rows when counted),
        every run's wall s)}, taken in turns so that a busy spell of the machine does not
        fall on one of them alone."""
        runs = {name: [] for name in commands}
        for _ in range(max(self.args.repeat, 1)):
            for name, (command, env) in commands.items():
                runs[name].append(self.run(command, env, name in counted))
        return {name: (min(r[0] for r in v), max(r[1] for r in v), v[-1][2], [r[0] for r in v])
                for name, v in runs.items()}

    # ---- values --------------------------------------------------------------------------

    def values(self, n):
        start = read_recorded.iso(read_recorded.ORIGIN)
        end = read_recorded.iso(read_recorded.ORIGIN + datetime.timedelta(seconds=n - 1))
        path = "\\\\%s\\%s\\%s" % (AF_SERVER, VALUES_DB, ELEMENT)
        a = self.zovhost(VALUES_DB, "print af.TSDATA_ATTRIBUTE(searchby=path path='%s' "
                                    "start='%s' end='%s');" % (path, start, end))
        c = self.client(VALUES_DB, "tsdata", "--path", path, "--start", start, "--end", end)
        rows_a, targets = self.logged(a, self.env)
        b = self.fetch(targets, "values-%d" % n)
        t = self.best({"a": (a, self.env), "b": (b, None), "c": (c, None)}, counted=("a", "c"))
        if t["a"][2] != rows_a:
            sys.exit("read_af: a timed run printed %d rows, the first %d" % (t["a"][2], rows_a))
        transfer = t["b"][2].decode().split()
        return {"n": n, "rows_a": rows_a, "rows_c": t["c"][2],
                "requests": len(targets), "bytes": int(transfer[3]),
                "largest": int(transfer[5]), "a": t["a"], "b": t["b"], "c": t["c"]}

    # ---- elements ------------------------------------------------------------------------

    def elements(self, e):
        db = elements_db(e)
        runs = {"connect": (self.zovhost(db), self.client(db, "connect"))}
        for search, option, flag in SEARCHES:
            runs[search] = (
                self.zovhost(db, "print af.ELEMENT(searchby=name name='U*'%s);" % option),
                self.client(db, "elements", "--name", "U*", *flag))
        commands, result = {}, {"e": e}
        connect_targets = None
        for what, (a, c) in runs.items():
            rows, targets = self.logged(a, self.env)
            if connect_targets is None:
                connect_targets = targets
            elif targets[:len(connect_targets)] != connect_targets:
                sys.exit("read_af: the %s run's connect differs from the connect run's" % what)
            result[what] = {"rows": rows, "requests": len(targets) - (
                0 if what == "connect" else len(connect_targets))}
            commands.update({("a", what): (a, self.env), ("c", what): (c, None),
                             ("b", what): (self.fetch(targets, "%s-%d" % (what, e)), None)})
        timed = self.best(commands, counted=[k for k in commands if k[0] in "ac"])
        for (tool, what), t in timed.items():
            result[what][tool] = t
        for search, _, _ in SEARCHES:
            result[search]["rows c"] = result[search]["c"][2]
        return result


def rate(rows, seconds):
    return rows / seconds if seconds > 0 else float("inf")


def table(head, rows):
    widths = [max(len(h), *(len(r[i]) for r in rows)) for i, h in enumerate(head)]
    print("| " + " | ".join(h.ljust(w) for h, w in zip(head, widths)) + " |")
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print("| " + " | ".join(c.rjust(w) for c, w in zip(r, widths)) + " |")


def print_values(results):
    print("TSDATA_ATTRIBUTE of one attribute over N values; rows/s = rows read / wall s of the "
          "whole process (connect included)")
    head = ["N", "rows (a)", "rows (c)", "requests", "MiB", "largest page", "(a) rows/s",
            "(b) rows/s", "(c) rows/s", "a/b", "a/c", "(a) peak", "(c) peak"]
    rows = []
    for r in results:
        ra = rate(r["rows_a"], r["a"][0])
        rb = rate(r["rows_a"], r["b"][0])
        rc = rate(r["rows_c"], r["c"][0])
        rows.append(["%d" % r["n"], "%d" % r["rows_a"], "%d" % r["rows_c"], "%d" % r["requests"],
                     "%.1f" % (r["bytes"] / 2**20), reads.size_text(r["largest"]),
                     "%.0f" % ra, "%.0f" % rb, "%.0f" % rc, "%.2f" % (ra / rb),
                     "%.2f" % (ra / rc), reads.size_text(r["a"][1] * 1024),
                     reads.size_text(r["c"][1] * 1024)])
    table(head, rows)
    short = [r for r in results if r["rows_a"] < r["n"]]
    if short:
        print("rows (a) < N: zovhost read fewer values than the point holds")
    # Run i of (a) against run i of (b) and (c): they ran in one turn, under the same load.
    for r in results:
        ab = [b / a for a, b in zip(r["a"][3], r["b"][3])]
        ac = [c * r["rows_a"] / (a * max(r["rows_c"], 1)) for a, c in zip(r["a"][3], r["c"][3])]
        r["every"] = (min(ab), min(ac))
        print("N=%d, each turn: a/b %s, a/c %s" % (r["n"], " / ".join("%.2f" % x for x in ab),
                                                   " / ".join("%.2f" % x for x in ac)))
    large = [r for r in results if r["n"] >= 10**6]
    met = all(r["every"][0] >= 0.5 and r["every"][1] >= 5 for r in large)
    print("target at N >= 1e6, a/b >= 0.5 and a/c >= 5 in every turn: %s"
          % ("not measured" if not large else "met" if met else "missed"))
    full = [r for r in results if r["n"] >= STREAM_PAGE]
    if full:
        # From one full page on, more values must not cost more memory.
        ref = min(full, key=lambda r: r["n"])
        bounded = all(r["a"][1] <= 1.15 * ref["a"][1] + 4096 for r in full)
        print("target (a) peak bounded by one %d-value page: %s (%s at N=%d, page %s; %s at "
              "N=%d)" % (STREAM_PAGE, "met" if bounded else "missed",
                         reads.size_text(ref["a"][1] * 1024), ref["n"],
                         reads.size_text(ref["largest"]),
                         reads.size_text(full[-1]["a"][1] * 1024), full[-1]["n"]))


def print_elements(results):
    print("ELEMENT over E root elements. connect: a run that only assigns the library (the "
          "element index reads every element once, 1000 a page); search: a run that also prints "
          "ELEMENT(searchby=name name='U*'), less the connect: count probe and pages of 1000 "
          "(HasChildren from the pages)")
    head = ["E", "step", "rows (a)", "rows (c)", "requests", "(a) s", "(b) s", "(c) s",
            "(a) rows/s", "a/b", "a/c", "(a) peak"]
    rows, met = [], True
    for r in results:
        conn = {k: r["connect"][k][0] for k in "abc"}
        for what in ["connect"] + [search for search, _, _ in SEARCHES]:
            step = r[what]
            if what == "connect":
                wall = conn
                rows_c = r["e"]
            else:
                wall = {k: max(step[k][0] - conn[k], 1e-3) for k in "abc"}
                rows_c = step["rows c"]
            rows_a = step["rows"] if what != "connect" else r["e"]
            step["wall"] = wall
            # A difference of start-up noise says nothing: no ratio for it.
            clear = min(wall.values()) >= NOISE_S
            met = met and (not clear or wall["c"] >= 3 * wall["a"])
            rows.append(["%d" % r["e"], what, "%d" % rows_a, "%d" % rows_c,
                         "%d" % step["requests"], "%.2f" % wall["a"], "%.2f" % wall["b"],
                         "%.2f" % wall["c"], "%.0f" % rate(rows_a, wall["a"]) if clear else "-",
                         "%.2f" % (wall["b"] / wall["a"]) if clear else "-",
                         "%.2f" % (wall["c"] / wall["a"]) if clear else "-",
                         reads.size_text(step["a"][1] * 1024)])
    table(head, rows)
    print("a/b, a/c: (a) rows/s over (b), (c) rows/s; a search's rows/s are its rows over its "
          "time less the connect's; -: a time under %.2f s, start-up noise" % NOISE_S)
    if len(results) > 1:
        first, last = results[0], results[-1]
        span = last["e"] - first["e"]
        for what in ["connect"] + [search for search, _, _ in SEARCHES]:
            grown = (last[what]["a"][1] - first[what]["a"][1]) * 1024
            print("(a) %s: peak memory %.0f bytes per element, time %.1f us per element "
                  "(E %d -> %d)" % (what, grown / span,
                                    1e6 * (last[what]["wall"]["a"] - first[what]["wall"]["a"]) / span,
                                    first["e"], last["e"]))
    print("target a/c >= 3 at every step with a ratio: %s" % ("met" if met else "missed"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "out", "release"))
    parser.add_argument("--values", default="10000,150000,400000,1000000")
    parser.add_argument("--elements", default="1000,10000,100000")
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--only", choices=("values", "elements"))
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    counts = [int(n) for n in args.values.split(",")] if args.only != "elements" else []
    sizes = [int(e) for e in args.elements.split(",")] if args.only != "values" else []

    with tempfile.TemporaryDirectory(prefix="read_af.") as work:
        subprocess.run([os.path.join(ROOT, "tools", "make-test-certs.sh"), work], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        sim = read_recorded.Simulator(build, work, 0,
                                      scenario(max(counts, default=1), sizes))
        bench = Bench(args, build, work, sim)
        try:
            print("piwebsim %s: point %s of %s, one Float64 value a second; asset server %s; "
                  "best of %d run(s)" % (sim.base, POINT, DATA_SERVER, AF_SERVER, args.repeat))
            values, elements = [], []
            for n in counts:
                values.append(bench.values(n))
                print("read_af: values %d done" % n, file=sys.stderr, flush=True)
            for e in sizes:
                elements.append(bench.elements(e))
                print("read_af: elements %d done" % e, file=sys.stderr, flush=True)
        finally:
            sim.stop()
    if values:
        print_values(values)
    if elements:
        print_elements(elements)


if __name__ == "__main__":
    main()
