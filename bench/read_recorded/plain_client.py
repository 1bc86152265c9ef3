#!/usr/bin/env python3
"""What a user might write instead of the engine: the recorded values of one point read with
the Python standard library (urllib + json), page by page, written as CSV to standard output.

  plain_client.py --ca ca.pem --base https://127.0.0.1:PORT --server PISRV01 --point NAME \
                  --start 2024-01-01T00:00:00Z --end 2024-01-02T00:00:00Z
"""
import argparse
import csv
import json
import ssl
import sys
import urllib.parse
import urllib.request

PAGE = 3000  # values per page, as the bridge asks


def get(context, url):
    with urllib.request.urlopen(url, context=context) as reply:
        return json.load(reply)


def main():
    parser = argparse.ArgumentParser()
    for name in ("--ca", "--base", "--server", "--point", "--start", "--end"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    context = ssl.create_default_context(cafile=args.ca)
    path = "\\\\" + args.server + "\\" + args.point
    point = get(context, args.base + "/piwebapi/points?" + urllib.parse.urlencode({"path": path}))
    recorded = args.base + "/piwebapi/streams/" + point["WebId"] + "/recorded?"

    out = csv.writer(sys.stdout, lineterminator="\n")
    out.writerow(["Tag", "Timestamp", "Value", "Good", "Questionable", "Substituted", "Annotated"])
    start, last = args.start, None
    while True:
        query = {"startTime": start, "endTime": args.end, "maxCount": PAGE}
        items = get(context, recorded + urllib.parse.urlencode(query))["Items"]
        for item in items:
            if item["Timestamp"] == last:
                continue  # the page starts where the last one ended
            value = item["Value"]
            if isinstance(value, dict):
                value = value.get("Name")
            out.writerow([args.point, item["Timestamp"], value, item["Good"],
                          item["Questionable"], item["Substituted"], item.get("Annotated")])
        if len(items) < PAGE:
            return 0
        start = last = items[-1]["Timestamp"]


if __name__ == "__main__":
    sys.exit(main())
