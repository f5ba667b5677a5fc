#!/usr/bin/env python3
"""The fuzz entries the docs name, made from the list `bash mhvx.sh test
--fuzz` runs (its fuzz_targets), each with the entry source its
mhvx_add_fuzz call names. Fails when that list and the mhvx_add_fuzz calls
of the tree differ, or when a document's list is stale.

  fuzzlist.py --check   fail when docs/architecture.md's list is stale
  fuzzlist.py --write   write the lists into the documents
"""

import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
START = "<!-- fuzz entries: written by tools/checks/fuzzlist.py from mhvx.sh's list -->"
END = "<!-- end of fuzz entries -->"


def mhvx_targets():
    """(name, build folder, inputs) of each entry, in mhvx.sh's order."""
    with open(os.path.join(ROOT, "mhvx.sh"), encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"fuzz_targets=\(([^)]*)\)", text)
    if m is None:
        raise ValueError("mhvx.sh has no fuzz_targets list")
    found = []
    for entry in re.findall(r'"([^"]*)"', m.group(1)):
        words = entry.split()
        if len(words) != 3 or not words[2].isdigit():
            raise ValueError("mhvx.sh: fuzz entry %r is not \"name folder inputs\"" % entry)
        found.append((words[0], words[1], int(words[2])))
    return found


def declared_entries():
    """{name: entry source relative to the root} of every mhvx_add_fuzz
    call in the components' cmake/ folders."""
    found = {}
    call = re.compile(r"mhvx_add_fuzz\(\s*(\w+)(.*?)\)", re.S)
    for folder, dirs, files in os.walk(ROOT):
        dirs[:] = sorted(d for d in dirs if not d.startswith(".") and not d.startswith("build"))
        if os.path.basename(folder) != "cmake" or folder == os.path.join(ROOT, "cmake"):
            continue
        for name in sorted(files):
            if not name.endswith(".cmake"):
                continue
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                text = f.read()
            for m in call.finditer(text):
                entry = re.search(r"\bENTRY\s+(\S+)", m.group(2))
                component = os.path.relpath(os.path.dirname(folder), ROOT)
                found[m.group(1)] = os.path.join(component, entry.group(1)) if entry else None
    return found


def lists():
    """{document: its lines}, or raises ValueError when mhvx.sh's list and
    the declared entries differ."""
    targets = mhvx_targets()
    declared = declared_entries()
    names = [t[0] for t in targets]
    problems = ["%s is declared (mhvx_add_fuzz) but mhvx.sh does not run it" % n
                for n in sorted(set(declared) - set(names))]
    problems += ["mhvx.sh runs %s, which no mhvx_add_fuzz declares" % n
                 for n in names if n not in declared]
    if problems:
        raise ValueError("; ".join(problems))
    table = ["| entry | its source | inputs in CI |", "| --- | --- | --- |"]
    table += ["| `%s` | `%s` | %d |" % (n, declared[n], s) for n, _, s in targets]
    return {"docs/architecture.md": table}


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else "--check"
    if mode not in ("--check", "--write"):
        sys.exit(__doc__)
    try:
        fresh_lists = lists()
    except ValueError as e:
        print("fuzzlist: " + str(e))
        return 1
    status = 0
    for doc, fresh in fresh_lists.items():
        path = os.path.join(ROOT, doc)
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
        if START not in lines or END not in lines or lines.index(END) < lines.index(START):
            print("fuzzlist: %s has no list between %s and %s" % (doc, START, END))
            status = 1
            continue
        start, end = lines.index(START), lines.index(END)
        if lines[start + 1:end] == fresh:
            continue
        if mode == "--write":
            with open(path, "w", encoding="utf-8") as f:
                f.write("\n".join(lines[:start + 1] + fresh + lines[end:]))
            print("fuzzlist: %s rewritten" % doc)
            continue
        print("fuzzlist: %s's fuzz entries are stale; run python3 tools/checks/fuzzlist.py "
              "--write" % doc)
        status = 1
    if status == 0 and mode == "--check":
        print("fuzzlist: the docs name the %d fuzz entries mhvx.sh runs" % len(mhvx_targets()))
    return status


if __name__ == "__main__":
    sys.exit(main())
