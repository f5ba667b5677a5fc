#!/usr/bin/env python3
"""Turns one module table (<module>.types) into its type bindings.

The table language is described in docs/binding-tables.md. Only the standard
library is used; CMake runs this at build time (mhvx_bindgen in
cmake/Mhvx.cmake) and the outputs are never committed.

Exit status: 0 written, 1 a fault in a table (nothing written), 2 a faulty
command line.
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
               description="Turns one module table into its type bindings.")
    p.add_argument("table", help="the module table (<module>.types)")
    p.add_argument("outdir", help="the folder the two files are written to")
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


def main(argv):
    args = arguments(argv)
    t, types = load(args.table, args.search)
    validate(args.table, t, types)
    validate_register(args.table, t)
    if args.mode.startswith("platform"):
        validate_platform(args.table, t, types)
        if t.split and args.mode == "platform":
            fail(args.table, 1, "a split table's classes come from the default output")
    else:
        validate_wire(args.table, t, types)
    if t.prefix is not None:
        validate_model(args.table, t, types)
    suffix = MODES[args.mode][2]
    header, source = generators(args.mode, t.prefix is not None)
    outputs = (("%s_%s.h" % (t.module, suffix), header(t, types)),
               ("%s_%s.cpp" % (t.module, suffix), source(t, types)))
    write_outputs(args.outdir, outputs, args.clang_format, args.style)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
