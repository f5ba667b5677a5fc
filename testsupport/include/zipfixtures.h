#pragma once
// Test helper: the archives the UnZip stand-in's and the workspace layer's
// tests share, made by Python's zipfile (runPython of childrun.h).

#include "childrun.h"

// Writes the test archives into `folder`: names.zip (awkward names),
// good.zip, crc.zip (a flipped data byte), trunc.zip, notzip.zip, empty.zip,
// trav.zip ("../" and absolute names), link.zip (a link "a" to `outside`,
// then "a/x.txt"), three.zip (two of three entries damaged).
inline const char* kFixtureScript = R"PY(
import os, stat, sys, zipfile
d, outside = sys.argv[1], sys.argv[2]
def make(name, entries):
    with zipfile.ZipFile(os.path.join(d, name), 'w', zipfile.ZIP_DEFLATED) as z:
        for n, data in entries:
            z.writestr(n, data)
def flip(src, dst, names):
    data = bytearray(open(os.path.join(d, src), 'rb').read())
    with zipfile.ZipFile(os.path.join(d, src)) as z:
        for i in z.infolist():
            if i.filename in names:
                at = i.header_offset + 30 + len(i.filename.encode()) + len(i.extra) + 3
                data[at] ^= 0xff
    open(os.path.join(d, dst), 'wb').write(data)
make('names.zip', [(n, n) for n in ['a*b', 'a?b', 'a[1]b', 'aXb', '-T', 'back\\slash', 'a b  c']])
make('good.zip', [('one.txt', 'hello world ' * 50), ('dir/two.txt', 'second'),
                  ('a b  c.txt', 'blanks')])
flip('good.zip', 'crc.zip', ['one.txt'])
good = open(os.path.join(d, 'good.zip'), 'rb').read()
open(os.path.join(d, 'trunc.zip'), 'wb').write(good[:len(good) // 2])
open(os.path.join(d, 'notzip.zip'), 'wb').write(b'not a zip archive\n' * 20)
zipfile.ZipFile(os.path.join(d, 'empty.zip'), 'w').close()
make('trav.zip', [('../evil.txt', 'x'), ('/abs/evil2.txt', 'y'), ('ok.txt', 'ok')])
with zipfile.ZipFile(os.path.join(d, 'link.zip'), 'w') as z:
    i = zipfile.ZipInfo('a')
    i.create_system = 3
    i.external_attr = (stat.S_IFLNK | 0o777) << 16
    z.writestr(i, outside)
    z.writestr('a/x.txt', 'through the link')
make('three.zip', [('p.txt', 'first ' * 40), ('q.txt', 'second ' * 40), ('r.txt', 'third ' * 40)])
flip('three.zip', 'three_bad.zip', ['p.txt', 'r.txt'])
)PY";

// "size name" lines of an archive's entries, in order, as Python reads them.
inline const char* kListScript = R"PY(
import sys, zipfile
for i in zipfile.ZipFile(sys.argv[1]).infolist():
    print(i.file_size, i.filename)
)PY";
