#!/usr/bin/env python3
"""Generates the benchmark tree: N files under ROOT, the same tree for the same N and seed.

Usage: gen_tree.py ROOT N MATERIAL_DIR [SEED]

About 97 % of the files are ordinary files of mixed sizes (text, JSON-ish lines, binary); the rest are copies of
the certificates, keys and containers in MATERIAL_DIR (made once by run_bench.sh with openssl). Files go 64 to a
directory, 64 directories to a group: ROOT/gNNN/dNN/fNNNNNN.ext.
"""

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


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    root, count, material_dir = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    seed = int(sys.argv[4]) if len(sys.argv) == 5 else 20261216
    rng = random.Random(seed)
    binary, text, json_lines = make_pools(rng)

    material = []
    for name in sorted(os.listdir(material_dir)):
        with open(os.path.join(material_dir, name), "rb") as f:
            material.append((os.path.splitext(name)[1], f.read()))
    if not material:
        sys.exit(f"no material in {material_dir}")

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
            kind = rng.random()
            size = pick_size(rng)
            if kind < 0.55:
                extension, data = rng.choice(TEXT_EXTENSIONS), slice_of(text, rng, size)
            elif kind < 0.65:
                extension, data = rng.choice(JSON_EXTENSIONS), slice_of(json_lines, rng, size)
            else:
                extension, data = rng.choice(BINARY_EXTENSIONS), slice_of(binary, rng, size)
        with open(os.path.join(directory, "f%06d%s" % (i, extension)), "wb") as f:
            f.write(data)
        total_bytes += len(data)
    print(f"files={count} crypto_files={crypto_files} directories={len(made_dirs)} bytes={total_bytes}")


if __name__ == "__main__":
    main()
