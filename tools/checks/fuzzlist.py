#!/usr/bin/env python3
"""The fuzz entries the docs name, made from the list `bash mhvx.sh test
--fuzz` runs (fuzz_targets of the fuzz step's script, cmake/fuzz/fuzz_step.sh),
each with the entry source its mhvx_add_fuzz call names. Fails when that
list and the mhvx_add_fuzz calls of the tree differ, or when a document's
list is stale. Also fails when docs/architecture.md does not name, with its
text, each variable the fuzz runs see (the script's fuzz_env, and the
folders its runs set beside it), or an entry the script runs with
-use_cmp=0 (its fuzz_no_cmp).

  fuzzlist.py --check   fail when docs/architecture.md's list is stale
  fuzzlist.py --write   write the lists into the documents
"""

import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
STEP = "cmake/fuzz/fuzz_step.sh"
START = "<!-- fuzz entries: written by tools/checks/fuzzlist.py from %s's list -->" % STEP
END = "<!-- end of fuzz entries -->"


def step_targets():
    """(name, build folder, inputs) of each entry, in the script's order."""
    with open(os.path.join(ROOT, STEP), encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"fuzz_targets=\(([^)]*)\)", text)
    if m is None:
        raise ValueError("%s has no fuzz_targets list" % STEP)
    found = []
    for entry in re.findall(r'"([^"]*)"', m.group(1)):
        words = entry.split()
        if len(words) != 3 or not words[2].isdigit():
            raise ValueError("%s: fuzz entry %r is not \"name folder inputs\"" % (STEP, entry))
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


def fuzz_environment():
    """(the texts "NAME=value" of the script's fuzz_env, the names of the
    other variables its runs set after `env -i`, the entries of fuzz_no_cmp)."""
    with open(os.path.join(ROOT, STEP), encoding="utf-8") as f:
        text = f.read()
    env = re.search(r"^fuzz_env=\(([^)]*)\)", text, re.M)
    no_cmp = re.search(r"^fuzz_no_cmp=\(([^)]*)\)", text, re.M)
    run = re.search(r'env -i "\$\{fuzz_env\[@\]\}"(.*?)"\$fuzz_home/bin', text, re.S)
    if env is None or no_cmp is None or run is None:
        raise ValueError("%s has no fuzz_env, fuzz_no_cmp or env -i run" % STEP)
    return (env.group(1).split(), re.findall(r"\b([A-Z_]+)=", run.group(1)),
            no_cmp.group(1).split())


def environment_problems():
    """What docs/architecture.md leaves out of the fuzz runs' surroundings."""
    with open(os.path.join(ROOT, "docs/architecture.md"), encoding="utf-8") as f:
        doc = f.read()
    fixed, folders, no_cmp = fuzz_environment()
    problems = ["docs/architecture.md does not name the fuzz runs' %s" % v
                for v in fixed if "`%s`" % v not in doc]
    problems += ["docs/architecture.md does not name the fuzz runs' variable %s" % v
                 for v in folders if "`%s`" % v not in doc]
    problems += ["docs/architecture.md does not name %s among the entries run with "
                 "-use_cmp=0" % e for e in no_cmp if "`%s`" % e not in doc]
    return problems


def lists():
    """{document: its lines}, or raises ValueError when the script's list
    and the declared entries differ."""
    targets = step_targets()
    declared = declared_entries()
    names = [t[0] for t in targets]
    problems = ["%s is declared (mhvx_add_fuzz) but %s does not run it" % (n, STEP)
                for n in sorted(set(declared) - set(names))]
    problems += ["%s runs %s, which no mhvx_add_fuzz declares" % (STEP, n)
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
    for problem in environment_problems():
        print("fuzzlist: " + problem)
        status = 1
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
        print("fuzzlist: the docs name the %d fuzz entries %s runs" % (len(step_targets()), STEP))
    return status


if __name__ == "__main__":
    sys.exit(main())
