"""Generated files: the generated-file note and include guard, the layout by
the project's .clang-format, and writing only what changed."""

import os
import subprocess
import sys


def open_output(t, header=None):
    """A new output's lines and writer, opened with the generated-file note
    and, for a header (the guard's suffix given), its include guard."""
    o = []
    o.append("// Generated from %s.types: do not edit." % t.module)
    if header:
        guard = "MHVX_GEN_%s_%s_H" % (t.module.upper(), header)
        o.append("#ifndef " + guard)
        o.append("#define " + guard)
    return o, o.append


def close_output(o, header=False):
    if header:
        o.append("")
        o.append("#endif")
    return "\n".join(o) + "\n"


def layout(name, text, clang_format, style):
    """The text laid out by clang-format with the style file given (the
    file's name tells it the language); without clang-format, as it is."""
    if not clang_format:
        return text
    try:
        done = subprocess.run([clang_format, "--style=file:" + style, "--assume-filename=" + name],
                              input=text, capture_output=True, text=True, check=False)
    except OSError as e:
        sys.stderr.write("bindgen: cannot run %s: %s\n" % (clang_format, e.strerror))
        sys.exit(1)
    if done.returncode != 0:
        sys.stderr.write("bindgen: %s failed on %s: %s" % (clang_format, name, done.stderr))
        sys.exit(1)
    return done.stdout


def write_outputs(outdir, outputs, clang_format=None, style=None):
    """Writes each (name, text) into outdir, laid out; a file whose text is
    unchanged keeps its time stamp, so nothing rebuilds needlessly."""
    laid = [(name, layout(name, text, clang_format, style)) for (name, text) in outputs]
    os.makedirs(outdir, exist_ok=True)
    for name, text in laid:
        path = os.path.join(outdir, name)
        old = None
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                old = f.read()
        if old != text:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
