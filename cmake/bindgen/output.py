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


def layout(paths, names, clang_format, style):
    """Lays the files out in place, all in one clang-format process, by the
    style file given (each file's name tells it the language); names are the
    outputs they become, for the message of a failure."""
    try:
        done = subprocess.run([clang_format, "-i", "--style=file:" + style] + paths,
                              capture_output=True, text=True, check=False)
    except OSError as e:
        sys.stderr.write("bindgen: cannot run %s: %s\n" % (clang_format, e.strerror))
        sys.exit(1)
    if done.returncode != 0:
        sys.stderr.write("bindgen: %s failed on %s: %s" %
                         (clang_format, " ".join(names), done.stderr))
        sys.exit(1)


def write_outputs(outdir, outputs, clang_format=None, style=None):
    """Writes each (name, text) into outdir, laid out by clang-format when one
    is given; a file whose text is unchanged keeps its time stamp, so nothing
    rebuilds needlessly. The texts go to temporary files beside their outputs
    (named so that clang-format tells their language as the output's), which
    replace an output only when laid out and changed; on a failure none is
    left behind."""
    os.makedirs(outdir, exist_ok=True)
    temps = []
    try:
        for name, text in outputs:
            temp = os.path.join(outdir, ".bindgen%d.%s" % (os.getpid(), name))
            temps.append((temp, os.path.join(outdir, name)))
            with open(temp, "w", encoding="utf-8") as f:
                f.write(text)
        if clang_format:
            layout([temp for (temp, _path) in temps], [name for (name, _text) in outputs],
                   clang_format, style)
        for temp, path in temps:
            with open(temp, encoding="utf-8") as f:
                text = f.read()
            old = None
            if os.path.exists(path):
                with open(path, encoding="utf-8") as f:
                    old = f.read()
            if old != text:
                os.replace(temp, path)
    finally:
        for temp, _path in temps:
            if os.path.exists(temp):
                os.remove(temp)
