#!/usr/bin/env python3
"""Generates a benchmark tree: N files under ROOT, the same tree for the same N, seed and shape.

Usage: gen_tree.py ROOT N MATERIAL_DIR [SEED [SHAPE]]

SHAPE "flat" (the default): about 97 % of the files are ordinary files of mixed sizes (text, JSON-ish lines,
binary); the rest are copies of the certificates, keys and containers in MATERIAL_DIR (made once by run_bench.sh
with openssl). Files go 64 to a directory, 64 directories to a group: ROOT/gNNN/dNN/fNNNNNN.ext.

SHAPE "system": shaped like a system directory such as /usr: a deep tree (most files 4 to 10 levels down, a few
down to 16) of many small directories (a median of 3 files each, a long tail up to a few thousand), small files
(median about 2 KiB, 0.7 % empty, a few up to 1 MiB), about 4 % symbolic links (to sibling files, a few dangling)
and few findings (0.6 % of the files are copies of the material).
"""

import math
import os
import random
import sys

FILES_PER_DIR = 64
DIRS_PER_GROUP = 64
CRYPTO_SHARE = 0.03

# (share, smallest size, largest size) -- sizes drawn log-uniformly inside a band.
SIZE_BANDS = [
    (0.02, 0, 0),
    (0.43, 1, 1024),
    (0.35, 1024, 8 * 1024),
    (0.15, 8 * 1024, 64 * 1024),
    (0.045, 64 * 1024, 256 * 1024),
    (0.005, 256 * 1024, 1024 * 1024),
]

TEXT_EXTENSIONS = ["", ".txt", ".log", ".conf", ".md", ".py", ".c", ".h", ".html", ".csv"]
JSON_EXTENSIONS = [".json", ".jsonl", ".log"]
BINARY_EXTENSIONS = ["", ".bin", ".dat", ".so", ".gz", ".png", ".o"]

WORDS = (
    "the of and to in is for on that with as by at from this be are or an it not which have has was were "
    "server client option value path file name user group mode size time date host port address network "
    "config default enable disable error warning info debug trace request response status message version "
    "alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima mike november oscar papa"
).split()


def pick_size(rng):
    r = rng.random()
    for share, low, high in SIZE_BANDS:
        if r < share:
            if high == 0:
                return 0
            low = max(low, 1)
            return int(low * (high / low) ** rng.random())
        r -= share
    return 512


def make_pools(rng):
    binary = rng.randbytes(4 * 1024 * 1024)
    lines = []
    size = 0
    while size < 2 * 1024 * 1024:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(3, 14))) + "\n"
        lines.append(line)
        size += len(line)
    text = "".join(lines).encode()
    records = []
    size = 0
    i = 0
    while size < 2 * 1024 * 1024:
        record = '{"ts": %d.%06d, "id": %d, "%s": "%s", "%s": %d}\n' % (
            1700000000 + i, rng.randint(0, 999999), i, rng.choice(WORDS), rng.choice(WORDS),
            rng.choice(WORDS), rng.randint(0, 65535))
        records.append(record)
        size += len(record)
        i += 1
    json_lines = "".join(records).encode()
    return binary, text, json_lines


def slice_of(pool, rng, size):
    if size <= 0:
        return b""
    if size >= len(pool):
        return (pool * (size // len(pool) + 1))[:size]
    start = rng.randrange(0, len(pool) - size + 1)
    return pool[start:start + size]


def read_material(material_dir):
    material = []
    for name in sorted(os.listdir(material_dir)):
        with open(os.path.join(material_dir, name), "rb") as f:
            material.append((os.path.splitext(name)[1], f.read()))
    if not material:
        sys.exit(f"no material in {material_dir}")
    return material


def ordinary_file(rng, pools, size):
    """The extension and contents of an ordinary file of `size` bytes."""
    binary, text, json_lines = pools
    kind = rng.random()
    if kind < 0.55:
        return rng.choice(TEXT_EXTENSIONS), slice_of(text, rng, size)
    if kind < 0.65:
        return rng.choice(JSON_EXTENSIONS), slice_of(json_lines, rng, size)
    return rng.choice(BINARY_EXTENSIONS), slice_of(binary, rng, size)


def main():
    if len(sys.argv) not in (4, 5, 6):
        sys.exit(__doc__)
    root, count, material_dir = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    seed = int(sys.argv[4]) if len(sys.argv) >= 5 else 20261216
    shape = sys.argv[5] if len(sys.argv) == 6 else "flat"
    if shape == "system":
        return make_system_tree(root, count, read_material(material_dir), seed)
    if shape != "flat":
        sys.exit(f"unknown shape {shape!r} (flat or system)")
    rng = random.Random(seed)
    pools = make_pools(rng)
    material = read_material(material_dir)

    crypto_files = 0
    total_bytes = 0
    made_dirs = set()
    for i in range(count):
        directory = os.path.join(root, "g%03d" % (i // (FILES_PER_DIR * DIRS_PER_GROUP)),
                                 "d%02d" % ((i // FILES_PER_DIR) % DIRS_PER_GROUP))
        if directory not in made_dirs:
            os.makedirs(directory, exist_ok=True)
            made_dirs.add(directory)
        if rng.random() < CRYPTO_SHARE:
            extension, data = material[rng.randrange(len(material))]
            crypto_files += 1
        else:
            extension, data = ordinary_file(rng, pools, pick_size(rng))
        with open(os.path.join(directory, "f%06d%s" % (i, extension)), "wb") as f:
            f.write(data)
        total_bytes += len(data)
    print(f"files={count} crypto_files={crypto_files} directories={len(made_dirs)} bytes={total_bytes}")


SYSTEM_CRYPTO_SHARE = 0.006
SYSTEM_EMPTY_SHARE = 0.007
SYSTEM_LINK_SHARE = 0.04
SYSTEM_MAX_DEPTH = 16
NAME_PARTS = (
    "lib core util base net http ssl tls crypto python perl gnu x11 gtk qt data share doc man locale include "
    "bin sbin etc conf module plugin driver firmware font icon theme cache tools test examples extra common"
).split()


def system_name(rng, used):
    while True:
        name = "-".join(rng.choice(NAME_PARTS) for _ in range(rng.randint(1, 3)))
        if rng.random() < 0.4:
            name += "%d" % rng.randint(0, 99)
        if name not in used:
            used.add(name)
            return name


def system_files_in_dir(rng):
    """Files in one directory: median 3, p90 about 12, p99 about 100, a rare directory of thousands."""
    if rng.random() < 0.002:
        return rng.randint(1000, 4000)
    return max(0, int(math.exp(rng.gauss(math.log(3.0), 1.1))))


def system_size(rng):
    """Log-normal sizes, median about 2.3 KiB, p90 about 28 KiB, capped at 1 MiB; 0.7 % empty."""
    if rng.random() < SYSTEM_EMPTY_SHARE:
        return 0
    return min(1 << 20, max(1, int(math.exp(rng.gauss(math.log(2300.0), 1.95)))))


def make_system_tree(root, count, material, seed):
    rng = random.Random(seed)
    pools = make_pools(rng)
    # Directories grow mostly below the one made last (deep chains), sometimes below a random earlier one.
    dirs = [(root, 0)]
    names = {root: set()}
    os.makedirs(root, exist_ok=True)
    made = files = crypto_files = links = total_bytes = 0
    while files < count:
        parent, depth = dirs[-1] if rng.random() < 0.6 else rng.choice(dirs)
        if depth >= SYSTEM_MAX_DEPTH or (depth >= 3 and rng.random() < 0.12 * (depth - 2)):
            parent, depth = rng.choice(dirs[: max(1, len(dirs) // 2)])
        path = os.path.join(parent, system_name(rng, names[parent]))
        os.mkdir(path)
        names[path] = set()
        dirs.append((path, depth + 1))
        made += 1
        in_dir = []
        for _ in range(min(system_files_in_dir(rng), count - files)):
            if in_dir and rng.random() < SYSTEM_LINK_SHARE:
                name = system_name(rng, names[path]) + ".so"
                target = rng.choice(in_dir) if rng.random() < 0.97 else "missing-" + name
                os.symlink(target, os.path.join(path, name))
                links += 1
            else:
                if rng.random() < SYSTEM_CRYPTO_SHARE:
                    extension, data = material[rng.randrange(len(material))]
                    crypto_files += 1
                else:
                    extension, data = ordinary_file(rng, pools, system_size(rng))
                name = system_name(rng, names[path]) + extension
                with open(os.path.join(path, name), "wb") as f:
                    f.write(data)
                total_bytes += len(data)
                in_dir.append(name)
            files += 1
    print(f"files={files} crypto_files={crypto_files} links={links} directories={made} bytes={total_bytes}")


if __name__ == "__main__":
    main()
