#!/usr/bin/python3
"""A small read-only FUSE file system whose calls can hang or be slow, for the watchdog tests.

usage: hang_fs.py MOUNTPOINT SPEC...
  file:NAME:SOURCE            a regular file NAME with the bytes of SOURCE
  slow:NAME:SECONDS:SOURCE    the same, but its first read waits SECONDS
  hang-getattr:NAME           an entry whose status query never answers
  hang-readdir:NAME           a directory whose listing never answers
A NAME is bytes (any but NUL): one that holds '/' is made in the directories it names. Entries are
listed without their type, so a walker has to ask for it. Runs in the foreground until killed; a
request that hangs ends (with ENOTCONN for the caller) when the process dies.
"""
import errno
import os
import stat
import sys
import threading
import time

import fusepy

FOREVER = threading.Event()


class HangFs(fusepy.Operations):
    def __init__(self, specs):
        self.files = {}      # name -> (bytes, delay)
        self.hung_attr = set()
        self.hung_dirs = set()
        for spec in specs:
            # Names are kept as bytes: latin-1 maps each byte to one character and back.
            kind, _, rest = os.fsencode(spec).decode('latin-1').partition(':')
            if kind == 'file':
                name, source = rest.split(':', 1)
                self.files[name] = (open(source.encode('latin-1'), 'rb').read(), 0.0)
            elif kind == 'slow':
                name, seconds, source = rest.split(':', 2)
                self.files[name] = (open(source.encode('latin-1'), 'rb').read(), float(seconds))
            elif kind == 'hang-getattr':
                self.hung_attr.add(rest)
            elif kind == 'hang-readdir':
                self.hung_dirs.add(rest)
            else:
                raise SystemExit('unknown spec ' + spec)
        self.dirs = {''}
        for name in list(self.files) + list(self.hung_attr) + list(self.hung_dirs):
            while name:
                name = os.path.dirname(name)
                self.dirs.add(name)
        self.now = time.time()

    def _attr(self, mode, size):
        return {'st_mode': mode, 'st_nlink': 1, 'st_size': size, 'st_uid': os.getuid(), 'st_gid': os.getgid(),
                'st_atime': self.now, 'st_mtime': self.now, 'st_ctime': self.now}

    def getattr(self, path, fh=None):
        name = path.lstrip('/')
        if name in self.dirs or name in self.hung_dirs:
            return self._attr(stat.S_IFDIR | 0o755, 0)
        if name in self.hung_attr:
            FOREVER.wait()
        if name in self.files:
            return self._attr(stat.S_IFREG | 0o644, len(self.files[name][0]))
        raise fusepy.FuseOSError(errno.ENOENT)

    def readdir(self, path, fh):
        name = path.lstrip('/')
        if name in self.hung_dirs:
            FOREVER.wait()
        entries = set(self.files) | self.hung_attr | self.hung_dirs | (self.dirs - {''})
        return ['.', '..'] + sorted(os.path.basename(e) for e in entries if os.path.dirname(e) == name)

    def open(self, path, flags):
        if path.lstrip('/') not in self.files:
            raise fusepy.FuseOSError(errno.ENOENT)
        return 0

    def read(self, path, size, offset, fh):
        name = path.lstrip('/')
        data, delay = self.files[name]
        if delay:
            self.files[name] = (data, 0.0)
            time.sleep(delay)
        return data[offset:offset + size]


if __name__ == '__main__':
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    fusepy.FUSE(HangFs(sys.argv[2:]), sys.argv[1], foreground=True, ro=True, nothreads=False, direct_io=True,
                encoding='latin-1')
