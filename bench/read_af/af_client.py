#!/usr/bin/env python3
r"""What a user might write instead of the engine: the AF reads of bench/read_af with the Python
standard library (http.client over one kept-alive connection, json, csv), written as CSV to
standard output. It sends the requests the AF bridge sends, in the same order.

  af_client.py --ca ca.pem --base https://127.0.0.1:PORT --server AFSRV01 --database D connect
      the database look-up and the element index (every element once, 1000 a page)
  ... elements --name 'U*' [--default-columns]
      then the element search: count probe and pages of 1000 ('*': the index itself), sorted
      by path; HasChildren from each element's own member, and one children probe (one item,
      its WebId) only for an element whose reply lacks it (no column with --default-columns:
      ElementID, ElementName, Type and Path only)
  ... tsdata --path '\\AFSRV01\D\Line1' --start T --end T
      then the element and its descendants, and the recorded values of their PI point
      attributes, 150,000 a page; a full page goes on from its last time, less the values at
      that time already written
"""
import argparse
import csv
import http.client
import json
import ssl
import sys
import urllib.parse

ELEMENT_PAGE = 1000
STREAM_PAGE = 150000


class Client:
    def __init__(self, base, ca):
        parsed = urllib.parse.urlsplit(base)
        self.connection = http.client.HTTPSConnection(
            parsed.hostname, parsed.port, context=ssl.create_default_context(cafile=ca))

    def get(self, target, query=None):
        """The JSON of one GET; target is a path or an absolute link of the server."""
        if target.startswith("https://"):
            parts = urllib.parse.urlsplit(target)
            target = parts.path + ("?" + parts.query if parts.query else "")
        if query:
            target += ("&" if "?" in target else "?") + urllib.parse.urlencode(query)
        try:
            self.connection.request("GET", target, headers={"Accept-Encoding": "identity"})
            reply = self.connection.getresponse()
        except (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError):
            # The server closed a connection left idle while a long page was written out.
            self.connection.close()
            self.connection.request("GET", target, headers={"Accept-Encoding": "identity"})
            reply = self.connection.getresponse()
        body = reply.read()
        if reply.status != 200:
            sys.exit("af_client: %s: HTTP %d %s" % (target, reply.status, body[:200]))
        return json.loads(body)

    def pages(self, target, query):
        """Every item of a paged list, following its Next links."""
        page = self.get(target, query)
        while True:
            yield from page.get("Items", [])
            following = page.get("Links", {}).get("Next")
            if not following or not page.get("Items"):
                return
            page = self.get(following)


def connect(client, server, database):
    client.get("/piwebapi")  # the authentication probe
    client.get("/piwebapi/assetservers", {"name": server})
    db = client.get("/piwebapi/assetdatabases", {"path": "\\\\%s\\%s" % (server, database)})
    elements = "/piwebapi/assetdatabases/%s/elements" % db["WebId"]
    query = {"searchFullHierarchy": "true", "nameFilter": "*"}
    client.get(elements, dict(query, maxCount=1))  # the count probe: room for all at once
    index = list(client.pages(elements, dict(query, maxCount=ELEMENT_PAGE)))
    return db, index


def parent_of(path):
    parts = path.split("\\")  # "", "", server, database, element...
    return parts[-2] if len(parts) > 5 else ""


def elements(client, db, index, name, default_columns, out):
    if name == "*":
        found = index
    else:
        url = "/piwebapi/assetdatabases/%s/elements" % db["WebId"]
        query = {"searchFullHierarchy": "true", "nameFilter": name}
        client.get(url, dict(query, maxCount=1))
        found = list(client.pages(url, dict(query, maxCount=ELEMENT_PAGE)))
    found = sorted(found, key=lambda e: e["Path"].casefold())
    if default_columns:
        out.writerow(["ElementID", "ElementName", "Type", "Path"])
        for e in found:
            out.writerow([e["Id"], e["Name"], "None", e["Path"]])
        return len(found)
    out.writerow(["ElementID", "ElementName", "Type", "Path", "HasChildren", "IsRoot",
                  "Description", "Categories", "Template", "Parent"])
    for e in found:
        has = e.get("HasChildren")
        if not isinstance(has, bool):
            has = client.get("/piwebapi/elements/%s/elements" % e["WebId"],
                             {"searchFullHierarchy": "false", "maxCount": 1,
                              "selectedFields": "Items.WebId"}).get("Items")
        has = 1 if has else 0
        out.writerow([e["Id"], e["Name"], "None", e["Path"], has,
                      1 if e["Path"].count("\\") <= 4 else 0, e.get("Description") or "",
                      "".join(c + ";" for c in e.get("CategoryNames") or []),
                      e.get("TemplateName") or "", parent_of(e["Path"])])
    return len(found)


def subtree(client, element):
    """The element and its descendants, a parent before its children."""
    found = [element]
    children = "/piwebapi/elements/%s/elements" % element["WebId"]
    for child in client.pages(children, {"searchFullHierarchy": "false",
                                         "maxCount": ELEMENT_PAGE}):
        found += subtree(client, child)
    return found


def tsdata(client, path, start, end, out):
    elements = subtree(client, client.get("/piwebapi/elements",
                                          {"path": path, "maxCount": ELEMENT_PAGE}))
    out.writerow(["AttributeID", "AttributeName", "Timestamp", "Type", "Value", "Status",
                  "Questionable", "Annotated", "Substituted", "DataReference", "PIPointID",
                  "PIPointPath", "ElementID", "ElementPath"])
    rows = 0
    for element in sorted(elements, key=lambda e: e["Path"].casefold()):
        rows += attribute_values(client, element, start, end, out)
    return rows


def attribute_values(client, element, start, end, out):
    rows = 0
    attributes = "/piwebapi/elements/%s/attributes" % element["WebId"]
    for a in client.pages(attributes, {"searchFullHierarchy": "true", "maxCount": ELEMENT_PAGE}):
        if (a.get("DataReferencePlugIn") or "").casefold() != "pi point" or \
                "Point" not in a.get("Links", {}):
            continue
        point = client.get(a["Links"]["Point"])
        server = client.get(point["Links"]["DataServer"])["Name"].split(".")[0]
        point_path = "\\\\%s\\%s" % (server, point["Name"])
        kind = a.get("TypeQualifier") or a.get("Type") or ""
        recorded = "/piwebapi/streams/%s/recorded" % a["WebId"]
        first, last = start, None
        while True:
            items = client.get(recorded, {"startTime": first, "endTime": end,
                                          "boundaryType": "Inside", "maxCount": STREAM_PAGE})["Items"]
            for v in items:
                stamp = v["Timestamp"]
                if stamp == last or stamp[:4] == "9999":
                    continue  # the page starts where the last one ended
                value = v["Value"]
                if isinstance(value, dict):
                    value = value.get("Name")
                out.writerow([a["Id"], a["Name"], stamp, kind, value,
                              "Good" if v["Good"] else "Bad", int(v.get("Questionable", 0)), "",
                              int(v.get("Substituted", 0)), a["DataReferencePlugIn"], point["Id"],
                              point_path, element["Id"], element["Path"]])
                rows += 1
            if len(items) < STREAM_PAGE:
                break
            first = last = items[-1]["Timestamp"]
    return rows


def main():
    parser = argparse.ArgumentParser()
    for name in ("--ca", "--base", "--server", "--database"):
        parser.add_argument(name, required=True)
    parser.add_argument("read", choices=("connect", "elements", "tsdata"))
    parser.add_argument("--name", default="*")
    parser.add_argument("--default-columns", action="store_true")
    parser.add_argument("--path")
    parser.add_argument("--start")
    parser.add_argument("--end")
    args = parser.parse_args()
    client = Client(args.base, args.ca)
    db, index = connect(client, args.server, args.database)
    out = csv.writer(sys.stdout, lineterminator="\n")
    if args.read == "elements":
        elements(client, db, index, args.name, args.default_columns, out)
    elif args.read == "tsdata":
        tsdata(client, args.path, args.start, args.end, out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
