#pragma once
// Test helper: runs an outside program (an oracle: zip, unzip, python3) from
// an argument vector, never through a shell, and answers its exit status
// (128 + n when ended by signal n, -1 when it could not start) and,
// optionally, its standard output.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

inline int runChild(const std::vector<std::string>& args, const std::string& cwd = "",
                    std::string* out = nullptr) {
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return -1;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        if (out)
            out->append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// python3 -c `script` with `args` (sys.argv[1:]).
inline int runPython(const std::string& script, std::vector<std::string> args,
                     std::string* out = nullptr) {
    args.insert(args.begin(), {"python3", "-c", script});
    return runChild(args, "", out);
}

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
