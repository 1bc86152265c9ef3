#!/usr/bin/env python3
"""The longest function bodies of the system folders, with their line counts.

  tools/longest-functions.py                   the top 15 of host frame support rest pieng
                                               piweb afeng afweb
  tools/longest-functions.py -n 30 piweb rest  the top 30 of these folders

A line count runs from the line that names the function to its closing brace. Functions are
found by their braces at namespace or class level, outside comments and literals: a brace
whose head (the text since the last ';', '{' or '}') has a parameter list and is no
initializer. Lambdas count toward the function around them.
"""
import argparse
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SYSTEM_FOLDERS = ("host", "frame", "support", "rest", "pieng", "piweb", "afeng", "afweb")
SOURCE = re.compile(r"\.(cpp|h|inc)$")
SCOPE = re.compile(r"(namespace|struct|class|union|enum)\b")


def blanked(text):
    """The text with comments, string and character literals and preprocessor lines replaced
    by blanks, so that positions and line breaks stay where they were."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            out.append(" " * (end - i))
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif c == "R" and text.startswith('R"', i):
            m = re.match(r'R"([^(]*)\(', text[i:])
            close = text.find(")" + m.group(1) + '"', i) if m else -1
            end = n if close < 0 else close + len(m.group(1)) + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(" " * (min(j + 1, n) - i))
            i = j + 1
        else:
            out.append(c)
            i += 1
    # Preprocessor lines (with their continuations) are no part of any head.
    return re.sub(r"^[ \t]*#(?:[^\n]*\\\n)*[^\n]*", lambda m: re.sub(r"[^\n]", " ", m.group(0)),
                  "".join(out), flags=re.M)


def function_name(head):
    """The name before the parameter list of a function head, or None for no function."""
    head = re.sub(r"\[\[.*?\]\]", " ", head)
    if "(" not in head or re.search(r"=\s*$", head) or re.search(r"\breturn\b", head):
        return None
    m = re.search(r"((?:[A-Za-z_]\w*::)*(?:operator\s*\S+?|~?[A-Za-z_]\w*))\s*\(", head)
    if not m or m.group(1) in ("if", "for", "while", "switch", "catch", "sizeof", "alignof",
                               "decltype", "static_assert"):
        return None
    return m.group(1)


def functions(path):
    """(lines, first line, name) of each function defined in the file."""
    with open(path, encoding="utf-8", errors="replace") as f:
        text = blanked(f.read())
    found, stack, head_start = [], [], 0  # stack: (kind, start offset, first line, name)
    for i, c in enumerate(text):
        if c == ";":
            head_start = i + 1
        elif c == "{":
            inside_function = any(kind == "function" or kind == "data" for kind, *_ in stack)
            head = text[head_start:i]
            if inside_function:
                stack.append(("block", i, 0, None))
            elif SCOPE.match(re.sub(r"^\s*template\s*<[^{]*?>\s*", "", head).lstrip()):
                stack.append(("scope", i, 0, None))
            elif head.strip().startswith("extern") and not function_name(head):
                stack.append(("scope", i, 0, None))
            else:
                name = function_name(head)
                if name:
                    lead = len(head) - len(head.lstrip())
                    name_at = head_start + lead + head[lead:].find(name.split("::")[0])
                    stack.append(("function", i, text.count("\n", 0, name_at) + 1, name))
                else:
                    stack.append(("data", i, 0, None))
            head_start = i + 1
        elif c == "}":
            if stack:
                kind, _, first, name = stack.pop()
                if kind == "function":
                    last = text.count("\n", 0, i) + 1
                    found.append((last - first + 1, first, name))
            head_start = i + 1
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-n", type=int, default=15, help="how many to list (default 15)")
    parser.add_argument("folders", nargs="*", default=SYSTEM_FOLDERS)
    args = parser.parse_args()
    rows = []
    for folder in args.folders:
        base = os.path.join(ROOT, folder)
        if not os.path.isdir(base):
            sys.exit("longest-functions: no folder %s" % folder)
        for directory, _, files in os.walk(base):
            for name in sorted(files):
                if SOURCE.search(name):
                    path = os.path.join(directory, name)
                    rel = os.path.relpath(path, ROOT)
                    rows += [(lines, rel, line, fn) for lines, line, fn in functions(path)]
    rows.sort(key=lambda r: (-r[0], r[1], r[2]))
    for lines, rel, line, fn in rows[:args.n]:
        print("%5d  %-40s %s" % (lines, "%s:%d" % (rel, line), fn))


if __name__ == "__main__":
    main()
