#!/usr/bin/env python3
"""The house checks' own test: runs house_rules.py's rules over the fixtures.

Each fixture names the path it is checked as (`// checked as: <path>`, which
decides the rules that hold there) and marks every line a rule must refuse
with `refuse: <rule>[, <rule>]` in a comment. The marks are blanked before the
check reads the fixture. The test fails when a marked line passes, when an
unmarked line is refused, when the clean fixture (clean.cpp) is refused or
carries a mark, or when a rule is marked in no fixture.

  python3 tools/checks/tests/house_rules_test.py [--root DIR]
"""

import argparse
import importlib.util
import pathlib
import re
import sys

HERE = pathlib.Path(__file__).resolve().parent
CHECKED_AS = re.compile(r"^// checked as: (\S+)$", re.M)
MARK = re.compile(r"refuse:\s*([\w-]+(?:\s*,\s*[\w-]+)*)")


def load_checker(path):
    spec = importlib.util.spec_from_file_location("house_rules", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def expectations(text):
    """{(line, rule)} the fixture marks, and its text with the marks blanked."""
    expected, lines = set(), []
    for number, line in enumerate(text.split("\n"), 1):
        m = MARK.search(line)
        if m:
            for rule in re.split(r"\s*,\s*", m.group(1)):
                expected.add((number, rule))
            line = line[:m.start()] + " " * (len(line) - m.start())
        lines.append(line)
    return expected, "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", type=pathlib.Path, default=HERE.parents[2],
                        help="the repository whose call table and statuses are read")
    parser.add_argument("--checker", type=pathlib.Path, default=HERE.parent / "house_rules.py")
    args = parser.parse_args()
    checker = load_checker(args.checker)
    names = checker.load_tables(args.root.resolve())
    failures, marked = [], set()
    fixtures = sorted((HERE / "fixtures").glob("*.cpp"))
    for fixture in fixtures:
        text = fixture.read_text()
        where = CHECKED_AS.search(text)
        if not where:
            failures.append("%s: no '// checked as: <path>' line" % fixture.name)
            continue
        rel = where.group(1)
        expected, checked = expectations(text)
        if fixture.name == "clean.cpp" and expected:
            failures.append("%s: the clean fixture marks lines to refuse" % fixture.name)
        status_functions = checker.status_functions_of(
            [checker.blank(checked)] if rel.startswith("coretools/") else [])
        found = checker.check_source(rel, checked, names, status_functions)
        got = {(line, rule) for line, rule, _ in found}
        for line, rule in sorted(expected - got):
            failures.append("%s:%d: %s passes, but the line is marked to be refused"
                            % (fixture.name, line, rule))
        for line, rule, what in found:
            if (line, rule) not in expected:
                failures.append("%s:%d: %s refuses an unmarked line: %s"
                                % (fixture.name, line, rule, what))
        marked |= {rule for _, rule in expected}
    for rule in checker.RULES:
        if rule not in marked:
            failures.append("no fixture marks a line for %s" % rule)
    for failure in failures:
        print(failure)
    if failures:
        print("house rules test: %d failure(s)" % len(failures))
        return 1
    print("house rules test: %d fixtures, every marked line refused by its rule and nothing else"
          % len(fixtures))
    return 0


if __name__ == "__main__":
    sys.exit(main())
