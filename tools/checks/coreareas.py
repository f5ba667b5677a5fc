"""The core's areas as its files declare them, and the edges its includes make.

An area's own files are the ones in its folder (coretools/<area>/, tests
left out); a public file (coretools/include/coretools/) belongs to the area
its opening comment names: "// Area <name>: ..." or "// Core-wide: ...".
An include of a file of another area is an edge from the includer's area to
that area; includes of the base library and the Windows-services stand-in
are edges to "btk", "winshim" and "xobject". Standard headers make none.

coretools/layers.txt holds the edges the core allows: one line each,
"<from> <to>" and, where only some of the includer's files may make the
edge, their names after it. An area's edge to itself and every area's edge
to the core-wide headers need no line.
"""

import os
import re

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CORE = os.path.join(ROOT, "coretools")
PUBLIC = os.path.join(CORE, "include", "coretools")
LAYERS = os.path.join(CORE, "layers.txt")

AREAS = ("runtime", "ctmemmgr", "pfa", "text", "ugc", "math")
CORE_WIDE = "core-wide"
# Libraries below the core, by the first folder of their include paths.
BELOW = ("btk", "winshim", "xobject")
# Public headers the build writes, with their areas.
GENERATED = {"coretools/msgids.h": "text"}

_AREA_LINE = re.compile(r"^//\s*(?:Area\s+([a-z]+)|(Core-wide))\s*:")
_INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
_SOURCE_ENDINGS = (".cpp", ".h", ".def", ".inc")


def area_line(path):
    """The area named by the file's opening comment (its first comment
    line), or None."""
    with open(path, encoding="utf-8") as f:
        for line in f:
            stripped = line.strip()
            if not stripped or stripped.startswith("#pragma"):
                continue
            if not stripped.startswith("//"):
                return None
            m = _AREA_LINE.match(stripped)
            if m is None:
                return None
            return CORE_WIDE if m.group(2) else m.group(1)
    return None


def public_files():
    """Every public file, relative to coretools/include (the way sources
    include it)."""
    found = []
    for folder, dirs, files in os.walk(PUBLIC):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(_SOURCE_ENDINGS):
                full = os.path.join(folder, name)
                found.append(os.path.relpath(full, os.path.dirname(PUBLIC)))
    return found


def public_areas():
    """{include path: area} of the public files; a file without an area
    line maps to None."""
    return {rel: area_line(os.path.join(os.path.dirname(PUBLIC), rel)) for rel in public_files()}


def area_files():
    """(area, path relative to coretools/) of each production file in the
    areas' folders."""
    found = []
    for area in AREAS:
        folder = os.path.join(CORE, area)
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            if name.endswith(_SOURCE_ENDINGS) and os.path.isfile(os.path.join(folder, name)):
                found.append((area, area + "/" + name))
    return found


def includes(path):
    """(line number, delimiter, name) of each include of the file."""
    found = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            m = _INCLUDE.match(line)
            if m:
                found.append((number, m.group(1), m.group(2)))
    return found


def target_area(includer, name, publics):
    """The area an include in the file `includer` (relative to coretools/)
    reaches, or None for a standard header; raises ValueError for a core
    file that names no area."""
    if name in publics:
        if publics[name] is None:
            raise ValueError("%s names no area in its opening comment" % name)
        return publics[name]
    if name in GENERATED:
        return GENERATED[name]
    first = name.split("/", 1)[0]
    if first in BELOW and "/" in name:
        return first
    if name.startswith("coretools/"):
        raise ValueError("%s is not a public file of the core" % name)
    # A name next to the includer, or relative to its folder.
    local = os.path.normpath(os.path.join(os.path.dirname(includer), name))
    if os.path.isfile(os.path.join(CORE, local)):
        top = local.split(os.sep, 1)[0]
        if top in AREAS:
            return top
    return None


def edges():
    """(from area, to area, file of the includer, line, included name) of
    each include that crosses areas; files are relative to coretools/ (public
    ones as "include/coretools/...")."""
    publics = public_areas()
    found = []
    files = [(area, rel) for area, rel in area_files()]
    for rel, area in sorted(publics.items()):
        files.append((area, "include/" + rel))
    for area, rel in files:
        if area is None:
            raise ValueError("%s names no area in its opening comment" % rel)
        for number, _, name in includes(os.path.join(CORE, rel)):
            to = target_area(rel, name, publics)
            if to is None or to == area:
                continue
            found.append((area, to, rel, number, name))
    return found


def read_layers(path=LAYERS):
    """{(from, to): set of file names or None for every file} from the edge
    list."""
    allowed = {}
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            words = line.split()
            if len(words) < 2:
                raise ValueError("%s:%d: <from> <to> [files]" % (path, number))
            key = (words[0], words[1])
            if key in allowed:
                raise ValueError("%s:%d: %s -> %s twice" % (path, number, *key))
            allowed[key] = set(words[2:]) or None
    return allowed


def stray_edges(found, allowed):
    """The edges the list does not hold: (from, to, file, line, name)."""
    stray = []
    for edge in found:
        area, to, rel, _, _ = edge
        if to == CORE_WIDE:
            continue
        files = allowed.get((area, to), set())
        if files is None or os.path.basename(rel) in files:
            continue
        stray.append(edge)
    return stray


def unused_entries(found, allowed):
    """Entries of the list no include makes (an area pair, or one named
    file of it)."""
    made = {}
    for area, to, rel, _, _ in found:
        made.setdefault((area, to), set()).add(os.path.basename(rel))
    unused = []
    for key, files in sorted(allowed.items()):
        if key not in made:
            unused.append("%s %s" % key)
        elif files is not None:
            unused.extend("%s %s %s" % (key[0], key[1], name) for name in sorted(files - made[key]))
    return unused


def headers_by_area():
    """{area: [header, ...]} of the public headers (.h), areas in the
    core's order, core-wide first."""
    by_area = {}
    for rel, area in public_areas().items():
        if rel.endswith(".h"):
            by_area.setdefault(area, []).append(rel[len("coretools/"):])
    order = [CORE_WIDE] + list(AREAS)
    rest = sorted((a for a in by_area if a not in order), key=str)
    return [(a, sorted(by_area[a])) for a in order + rest if a in by_area]
