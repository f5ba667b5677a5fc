#!/usr/bin/env python3
"""Turns module tables (<module>.types) into their type bindings, all in one
mode: two files per table.

The table language is described in docs/binding-tables.md. Only the standard
library is used; CMake runs this at build time (mhvx_bindgen in
cmake/Mhvx.cmake), once for a folder's tables of a mode, since a process and
its clang-format cost more than generating a table; the outputs are never
committed.

Exit status: 0 written, 1 a fault in a table (nothing written, for any of the
tables), 2 a faulty command line.
"""

import argparse
import sys

import classes
import dispatchers
import model_classes
import platform_classes
import proxies
import wire
from output import write_outputs
from tables import (fail, load, validate, validate_model, validate_platform, validate_register,
                    validate_wire)

# Mode: (option, help, output suffix).
MODES = {
    "classes": ("--classes", "the classes, descriptors, factories and collections "
                "(<module>_i.h, .cpp; the default)", "i"),
    "proxies": ("--proxies", "client proxies, request builders and interface wire "
                "descriptors (<module>_proxy.h, .cpp)", "proxy"),
    "wire": ("--wire", "the wire descriptors, writers and setters of the table's wire "
             "types (<module>_wire.h, .cpp)", "wire"),
    "dispatchers": ("--dispatchers", "the serving side of the remoted interfaces "
                    "(<module>_dispatch.h, .cpp)", "dispatch"),
    "platform": ("--platform", "a platform table's concrete classes (<module>_types.h, .cpp)",
                 "types"),
    "platform-wire": ("--platform-wire", "a platform table's wire descriptors "
                      "(<module>_stdwire.h, .cpp)", "stdwire"),
}


class Parser(argparse.ArgumentParser):
    def error(self, message):
        self.print_usage(sys.stderr)
        sys.stderr.write("bindgen: %s\n" % message)
        sys.exit(2)


def arguments(argv):
    p = Parser(prog="bindgen", allow_abbrev=False,
               description="Turns module tables into their type bindings.")
    p.add_argument("table", nargs="+", help="a module table (<module>.types)")
    p.add_argument("outdir", help="the folder each table's two files are written to")
    p.add_argument("--search", action="append", default=[], metavar="DIR",
                   help="a folder of the tables of used modules (after the table's own)")
    p.add_argument("--clang-format", metavar="PROGRAM",
                   help="lay the files out with this clang-format and --style")
    p.add_argument("--style", metavar="FILE", help="the .clang-format file")
    modes = p.add_mutually_exclusive_group()
    for mode, (option, text, _suffix) in MODES.items():
        modes.add_argument(option, dest="mode", action="store_const", const=mode, help=text)
    p.set_defaults(mode="classes")
    args = p.parse_args(argv)
    if bool(args.clang_format) != bool(args.style):
        p.error("--clang-format and --style go together")
    return args


def generators(mode, model):
    """(header, source) generator functions of a mode."""
    if mode == "classes":
        return ((model_classes.gen_model_header, model_classes.gen_model_source) if model else
                (classes.gen_header, classes.gen_source))
    return {
        "proxies": (proxies.gen_proxy_header, proxies.gen_proxy_source),
        "wire": (wire.gen_wire_header, wire.gen_wire_source),
        "dispatchers": (dispatchers.gen_dispatch_header, dispatchers.gen_dispatch_source),
        "platform": (platform_classes.gen_platform_header, platform_classes.gen_platform_source),
        "platform-wire": (platform_classes.gen_platform_wire_header,
                          platform_classes.gen_platform_wire_source),
    }[mode]


def generate(path, mode, search):
    """The table at path checked and turned into its two (name, text) outputs;
    a fault ends the process with its line."""
    t, types = load(path, search)
    validate(path, t, types)
    validate_register(path, t)
    if mode.startswith("platform"):
        validate_platform(path, t, types)
        if t.split and mode == "platform":
            fail(path, 1, "a split table's classes come from the default output")
    else:
        validate_wire(path, t, types)
    if t.prefix is not None:
        validate_model(path, t, types)
    suffix = MODES[mode][2]
    header, source = generators(mode, t.prefix is not None)
    return [("%s_%s.h" % (t.module, suffix), header(t, types)),
            ("%s_%s.cpp" % (t.module, suffix), source(t, types))]


def main(argv):
    args = arguments(argv)
    # Every table is generated before anything is written, so a fault in any
    # of them leaves the folder as it was.
    outputs = []
    for path in args.table:
        files = generate(path, args.mode, args.search)
        if any(name == files[0][0] for (name, _text) in outputs):
            fail(path, 1, "a second table of the same module")
        outputs.extend(files)
    write_outputs(args.outdir, outputs, args.clang_format, args.style)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
