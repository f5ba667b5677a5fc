#!/usr/bin/env python3
"""Checks the core's area edges against coretools/layers.txt.

Fails when a public file names no area, an include makes an edge the list
does not hold, a line of the list (or a file it names) is needed by no
include, or docs/coretools.md's quote of the list differs from the file.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import coreareas  # noqa: E402

DOC = os.path.join(coreareas.ROOT, "docs", "coretools.md")
QUOTE_START = "<!-- quoted from coretools/layers.txt; the coretools_areas test keeps it equal -->"


def quoted_layers(doc):
    """The lines of the fenced block after the quote marker, or None."""
    with open(doc, encoding="utf-8") as f:
        lines = f.read().split("\n")
    if QUOTE_START not in lines:
        return None
    i = lines.index(QUOTE_START) + 1
    if i >= len(lines) or not lines[i].startswith("```"):
        return None
    end = lines.index("```", i + 1) if "```" in lines[i + 1:] else None
    return lines[i + 1:end] if end else None


def main():
    problems = []
    try:
        allowed = coreareas.read_layers()
        found = coreareas.edges()
    except ValueError as e:
        print("areas: " + str(e))
        return 1
    known = set(coreareas.AREAS) | set(coreareas.BELOW)
    for a, b in allowed:
        for name in (a, b):
            if name not in known:
                problems.append("layers.txt names no area %r" % name)
    for area, to, rel, number, name in coreareas.stray_edges(found, allowed):
        problems.append("coretools/%s:%d: %s -> %s (#include %s) is not in coretools/layers.txt"
                        % (rel, number, area, to, name))
    for entry in coreareas.unused_entries(found, allowed):
        problems.append("coretools/layers.txt: no include needs \"%s\" any more" % entry)
    with open(coreareas.LAYERS, encoding="utf-8") as f:
        layers = f.read().rstrip("\n").split("\n")
    quote = quoted_layers(DOC)
    if quote is None:
        problems.append("docs/coretools.md: no quote of coretools/layers.txt after " + QUOTE_START)
    elif quote != layers:
        problems.append("docs/coretools.md: the quote of coretools/layers.txt differs from the file")
    for p in problems:
        print("areas: " + p)
    if not problems:
        print("areas: %d includes across areas, each on an edge coretools/layers.txt holds" % len(found))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
