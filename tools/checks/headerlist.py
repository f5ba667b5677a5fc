#!/usr/bin/env python3
"""The list of the core's public headers by area in docs/coretools.md,
made from each header's area line by the reader the area check uses
(coreareas.py).

  headerlist.py --check   fail when the committed list is stale
  headerlist.py --write   write the list into the document
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import coreareas  # noqa: E402

DOC = os.path.join(coreareas.ROOT, "docs", "coretools.md")
START = "<!-- headers by area: written by tools/checks/headerlist.py from their area lines -->"
END = "<!-- end of headers by area -->"


def listing():
    lines = []
    for area, headers in coreareas.headers_by_area():
        title = "Core-wide" if area == coreareas.CORE_WIDE else area
        if area is None:
            title = "no area line"
        lines.append("- %s: %s" % (title, ", ".join("`%s`" % h for h in headers)))
    return lines


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else "--check"
    if mode not in ("--check", "--write"):
        sys.exit(__doc__)
    with open(DOC, encoding="utf-8") as f:
        lines = f.read().split("\n")
    if START not in lines or END not in lines or lines.index(END) < lines.index(START):
        print("headerlist: docs/coretools.md has no list between %s and %s" % (START, END))
        return 1
    start, end = lines.index(START), lines.index(END)
    fresh = listing()
    if lines[start + 1:end] == fresh:
        if mode == "--check":
            print("headerlist: docs/coretools.md lists the %d public headers by area"
                  % sum(len(h) for _, h in coreareas.headers_by_area()))
        return 0
    if mode == "--write":
        with open(DOC, "w", encoding="utf-8") as f:
            f.write("\n".join(lines[:start + 1] + fresh + lines[end:]))
        print("headerlist: docs/coretools.md rewritten")
        return 0
    old, new = set(lines[start + 1:end]), set(fresh)
    for line in sorted(old - new):
        print("headerlist: stale: " + line)
    for line in sorted(new - old):
        print("headerlist: now:   " + line)
    print("headerlist: docs/coretools.md's headers by area are stale; "
          "run python3 tools/checks/headerlist.py --write")
    return 1


if __name__ == "__main__":
    sys.exit(main())
