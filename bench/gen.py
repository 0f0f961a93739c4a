#!/usr/bin/env python3
"""Workload generator for the reljoin benchmarks (Python 3 standard library).

For a workload, a size N and a seed it writes into an output directory:

  input.txt    the reljoin input file (relation list line, then one block
               per relation: header line and comma-separated data lines)
  <Name>.csv   one CSV file per relation, header line first, for the peers
  meta.json    the relations in join order, their columns (declared order)
               and types, row counts and file names

Workloads:
  w1  R(name text, id int) and S(id int, price int), N rows each; the ids of
      both are permutations of 1..N, so the join is 1:1.
  w2  w1 plus T(name text, color text): N/10 distinct names, T holds one row
      per name and R's names are drawn from them; chain R, S, T.
  w3  R(k int, v text) alone: N rows whose k values collide as numbers but
      differ as texts (7, 07, 007, +7, -07, ...) - the exact-order case of
      the sort. The report prints R twice (input and result).
  w4  A(a int) and B(b text) with about sqrt(N) rows each and no shared
      column: a Cartesian product of about N rows.

The data lines of input.txt and of the CSV files are the same text, so the
peers read exactly the values reljoin reads.

Inputs that are small but costly in their shape (reljoin only: no CSV files,
meta.json says "reljoin_only"):
  blocks    R(a int) as N blocks of one row each, the numbers 1..N shuffled.
  blocks07  the same with about two rows per number, written as 7 or as 07:
            rows that tie as numbers, so their order depends on the blocks.
  cluster07 R(k int, v text) as N blocks of two rows each: one row of a
            single tie cluster (k written 7 and 07 in turn, v its own text)
            and one row of its own number (100..N+99 shuffled). The cluster
            gets a row in every block, so each block end sorts it anew.
  copies07  the same with identical rows in the cluster: k is 7 or 07 and v
            one of x0..x3.
  nested07  R(k int, j int, v text): the cluster's rows also tie in j
            (5 or 05) and have one of four texts v, so a cluster stands
            inside each group of the cluster at k.
  mixed07   the same with k also 3 from block N/4 on: in each group the
            cluster at k has rows before any row below it.
  spelled07 R(j int, k int, v text) as N blocks of two rows each: one row
            whose j is one of 100 spellings of 7 (7, 07, 007, ..., +7,
            +07, ...), k 5, 05 or 9, and, from a block of its own in the
            second half on for each spelling, also 3; and one row of its own
            number. In each group of the cluster at j the cluster at k is the
            least value until a row below it comes, each group at its own
            block.
  leaves07  R(c0 int, ..., c12 int, v text) as N blocks of two rows each: one
            row whose c0 ... c12 are each 1 or 01 and whose v is x0 or x1,
            and one row of its own number in c0 (1 in the others). The rows
            of 1 and 01 are one cluster of 8192 leaves (one per spelling of
            the 13 columns), most of them with rows of both texts in v, and
            a block brings rows to one of them.
  chain     N relations R0, R1, ... each with its own int column c0, c1, ...
            and one row: a chain of N products.
  collide   R(k text, a int) and S(k text, b int), N rows each, a 1:1 join
            on k. The keys are 16 bytes (letters, then crafted bytes) whose
            string hashes (libstdc++'s unseeded std::hash on 64 bits) share
            their low 32 bits, so a hash table keyed by them probes one run.

Usage: gen.py WORKLOAD N [--seed S] [--out DIR]
"""

import argparse
import json
import math
import os
import random
import string
import sys

WORKLOADS = ("w1", "w2", "w3", "w4", "blocks", "blocks07", "cluster07",
             "copies07", "nested07", "mixed07", "spelled07", "leaves07",
             "chain", "collide")
SHAPES = ("blocks", "blocks07", "cluster07", "copies07", "nested07", "mixed07",
          "spelled07", "leaves07", "chain", "collide")
COLORS = ("piros", "sarga", "zold", "kek", "lila", "feher", "fekete",
          "narancs", "barna", "szurke", "rozsaszin", "turkiz")
CHUNK = 100_000  # rows per write
# Raised whenever the generated data change, so that cached data sets are
# made again.
GEN_VERSION = 3


def random_words(rng, count, distinct):
    """`count` random lowercase words of 3 to 10 letters; all different when
    `distinct`."""
    letters = string.ascii_lowercase
    words = []
    seen = set()
    while len(words) < count:
        word = "".join(rng.choices(letters, k=rng.randint(3, 10)))
        if distinct:
            if word in seen:
                continue
            seen.add(word)
        words.append(word)
    return words


def permutation(rng, n):
    ids = list(range(1, n + 1))
    rng.shuffle(ids)
    return ids


class Relation:
    """A relation being written: its block in input.txt and its CSV file."""

    def __init__(self, name, columns, rows):
        self.name = name
        self.columns = columns  # [(name, type)] in declared order
        self.rows = rows  # callable(start, stop) -> list of data lines
        self.count = 0

    def header(self):
        cols = ", ".join(f"{c} {t}" for c, t in self.columns)
        return f"{self.name}({cols})"


def write_dataset(relations, n_rows, out_dir):
    """Writes input.txt, the CSV files and meta.json. `n_rows[i]` is the row
    count of relation i."""
    os.makedirs(out_dir, exist_ok=True)
    names = [r.name for r in relations]
    with open(os.path.join(out_dir, "input.txt"), "w", newline="\n") as inp:
        inp.write(", ".join(names) + "\n")
        for rel, count in zip(relations, n_rows):
            inp.write("\n" + rel.header() + "\n")
            with open(os.path.join(out_dir, rel.name + ".csv"), "w",
                      newline="\n") as csv:
                csv.write(",".join(c for c, _ in rel.columns) + "\n")
                for start in range(0, count, CHUNK):
                    lines = rel.rows(start, min(count, start + CHUNK))
                    text = "\n".join(lines) + "\n"
                    inp.write(text)
                    csv.write(text)
            rel.count = count
    meta = {
        "relations": [{
            "name": r.name,
            "columns": [[c, t] for c, t in r.columns],
            "rows": r.count,
            "csv": r.name + ".csv",
        } for r in relations],
        "input": "input.txt",
    }
    return meta


def build(workload, n, seed):
    """The relations of a workload and their row counts."""
    rng = random.Random(seed)
    if workload in ("w1", "w2"):
        if workload == "w1":
            pool = random_words(rng, min(n, 100_000), distinct=False)
        else:
            pool = random_words(rng, max(1, n // 10), distinct=True)
        names = rng.choices(pool, k=n)
        r_ids = permutation(rng, n)
        s_ids = permutation(rng, n)
        prices = [rng.randint(1, 100_000) for _ in range(n)]
        rels = [
            Relation("R", [("name", "text"), ("id", "int")],
                     lambda a, b: [f"{names[i]},{r_ids[i]}" for i in range(a, b)]),
            Relation("S", [("id", "int"), ("price", "int")],
                     lambda a, b: [f"{s_ids[i]},{prices[i]}" for i in range(a, b)]),
        ]
        counts = [n, n]
        if workload == "w2":
            t_names = pool[:]
            rng.shuffle(t_names)
            colors = rng.choices(COLORS, k=len(t_names))
            rels.append(
                Relation("T", [("name", "text"), ("color", "text")],
                         lambda a, b: [f"{t_names[i]},{colors[i]}"
                                       for i in range(a, b)]))
            counts.append(len(t_names))
        return rels, counts
    if workload == "w3":
        # About 8 rows per number, written in one of several texts.
        top = max(1, n // 8)
        forms = ("{}", "0{}", "00{}", "+{}", "+0{}", "-{}", "-0{}")
        keys = [rng.choice(forms).format(rng.randint(1, top)) for _ in range(n)]
        pool = random_words(rng, 1000, distinct=False)
        values = rng.choices(pool, k=n)
        rels = [
            Relation("R", [("k", "int"), ("v", "text")],
                     lambda a, b: [f"{keys[i]},{values[i]}" for i in range(a, b)]),
        ]
        return rels, [n]
    if workload == "w4":
        na = max(1, math.isqrt(n))
        nb = max(1, -(-n // na))
        a_vals = permutation(rng, na)
        b_vals = random_words(rng, nb, distinct=False)
        rels = [
            Relation("A", [("a", "int")],
                     lambda a, b: [str(a_vals[i]) for i in range(a, b)]),
            Relation("B", [("b", "text")], lambda a, b: b_vals[a:b]),
        ]
        return rels, [na, nb]
    raise ValueError(f"unknown workload {workload!r}")


# --- Inputs whose shape is what costs ---------------------------------------

MASK64 = (1 << 64) - 1
HASH_MUL = 0xC6A4A7935BD1E995
HASH_MUL_INVERSE = pow(HASH_MUL, -1, 1 << 64)
HASH_SEED = 0xC70F6907


def shift_mix(v):
    return v ^ (v >> 47)  # its own inverse on 64 bits


def string_hash(data):
    """libstdc++'s std::hash of a string on 64 bits (_Hash_bytes), for
    lengths that are multiples of 8."""
    assert len(data) % 8 == 0
    h = HASH_SEED ^ ((len(data) * HASH_MUL) & MASK64)
    for i in range(0, len(data), 8):
        k = int.from_bytes(data[i:i + 8], "little")
        h ^= (shift_mix((k * HASH_MUL) & MASK64) * HASH_MUL) & MASK64
        h = (h * HASH_MUL) & MASK64
    h = (shift_mix(h) * HASH_MUL) & MASK64
    return shift_mix(h)


# Bytes a crafted key may not hold: line ends, the separator, the end of
# text mode, parentheses and spaces (trimmed at the ends).
BAD_KEY_BYTES = frozenset(b"\x00\n\r\x1a ,()")


def colliding_key(rng, target):
    """16 bytes whose string_hash is `target`: 8 random letters, then the 8
    bytes that lead there, drawn again until they are all usable."""
    letters = string.ascii_letters.encode()
    while True:
        first = bytes(rng.choice(letters) for _ in range(8))
        h = HASH_SEED ^ ((16 * HASH_MUL) & MASK64)
        k = int.from_bytes(first, "little")
        h ^= (shift_mix((k * HASH_MUL) & MASK64) * HASH_MUL) & MASK64
        h = (h * HASH_MUL) & MASK64
        # Undo the last steps from the target back to the second block.
        last = shift_mix((shift_mix(target) * HASH_MUL_INVERSE) & MASK64)
        mixed = ((last * HASH_MUL_INVERSE) & MASK64) ^ h
        k2 = (shift_mix((mixed * HASH_MUL_INVERSE) & MASK64) *
              HASH_MUL_INVERSE) & MASK64
        second = k2.to_bytes(8, "little")
        if not any(b in BAD_KEY_BYTES for b in second):
            key = first + second
            assert string_hash(key) == target
            return key


def shape_input(workload, n, rng):
    """input.txt of a shape workload as latin-1 text pieces, and the
    relations' meta data."""
    if workload in ("blocks", "blocks07"):
        if workload == "blocks":
            values = [str(v) for v in permutation(rng, n)]
        else:
            top = max(1, n // 2)
            values = [rng.choice(("{}", "0{}")).format(rng.randint(1, top))
                      for _ in range(n)]
        pieces = ["R\n"] + [f"\nR(a int)\n{v}\n" for v in values]
        return pieces, [{"name": "R", "columns": [["a", "int"]], "rows": n}]
    if workload == "cluster07":
        numbers = list(range(100, 100 + n))
        rng.shuffle(numbers)
        pieces = ["R\n"] + [
            f"\nR(k int, v text)\n{'7' if i % 2 else '07'},{i}\n"
            f"{numbers[i]},x{i}\n" for i in range(n)]
        return pieces, [{"name": "R", "columns": [["k", "int"], ["v", "text"]],
                         "rows": 2 * n}]
    if workload == "copies07":
        numbers = list(range(100, 100 + n))
        rng.shuffle(numbers)
        pieces = ["R\n"] + [
            f"\nR(k int, v text)\n{rng.choice(('7', '07'))},"
            f"x{rng.randrange(4)}\n"
            f"{numbers[i]},y{i}\n" for i in range(n)]
        return pieces, [{"name": "R", "columns": [["k", "int"], ["v", "text"]],
                         "rows": 2 * n}]
    if workload in ("nested07", "mixed07"):
        numbers = list(range(100, 100 + n))
        rng.shuffle(numbers)

        def k_of(i):
            if workload == "nested07" or i < n // 4:
                return rng.choice(("7", "07"))
            return rng.choice(("7", "07", "3"))
        pieces = ["R\n"] + [
            f"\nR(k int, j int, v text)\n{k_of(i)},"
            f"{rng.choice(('5', '05'))},x{rng.randrange(4)}\n"
            f"{numbers[i]},1,y{i}\n" for i in range(n)]
        return pieces, [{"name": "R", "columns": [["k", "int"], ["j", "int"],
                                                  ["v", "text"]],
                         "rows": 2 * n}]
    if workload == "spelled07":
        numbers = list(range(100, 100 + n))
        rng.shuffle(numbers)
        spellings = (["0" * z + "7" for z in range(50)] +
                     ["+" + "0" * z + "7" for z in range(50)])
        below_from = [rng.randrange(n // 2, n) for _ in spellings]

        def row_of(i):
            g = rng.randrange(len(spellings))
            ks = ("5", "05", "9")
            if i >= below_from[g]:
                ks += ("3",)
            return f"{spellings[g]},{rng.choice(ks)},x{rng.randrange(2)}"
        pieces = ["R\n"] + [
            f"\nR(j int, k int, v text)\n{row_of(i)}\n"
            f"{numbers[i]},1,y{i}\n" for i in range(n)]
        return pieces, [{"name": "R", "columns": [["j", "int"], ["k", "int"],
                                                  ["v", "text"]],
                         "rows": 2 * n}]
    if workload == "leaves07":
        columns = [[f"c{i}", "int"] for i in range(13)] + [["v", "text"]]
        header = "R(" + ", ".join(f"{c} {t}" for c, t in columns) + ")"
        pieces = ["R\n"] + [
            f"\n{header}\n"
            + ",".join(rng.choice(("1", "01")) for _ in range(13))
            + f",x{rng.randrange(2)}\n{100 + i}" + ",1" * 12 + f",y{i}\n"
            for i in range(n)]
        return pieces, [{"name": "R", "columns": columns, "rows": 2 * n}]
    if workload == "chain":
        names = [f"R{i}" for i in range(n)]
        pieces = [", ".join(names) + "\n"]
        pieces += [f"\nR{i}(c{i} int)\n{i}\n" for i in range(n)]
        return pieces, [{"name": name, "columns": [[f"c{i}", "int"]], "rows": 1}
                        for i, name in enumerate(names)]
    if workload == "collide":
        low = rng.getrandbits(32)
        highs = rng.sample(range(1 << 32), n)
        keys = [colliding_key(rng, (high << 32) | low).decode("latin-1")
                for high in highs]
        order = permutation(rng, n)
        pieces = ["R, S\n", "\nR(k text, a int)\n"]
        pieces += [f"{keys[i]},{i}\n" for i in range(n)]
        pieces.append("\nS(k text, b int)\n")
        pieces += [f"{keys[j - 1]},{j}\n" for j in order]
        return pieces, [
            {"name": "R", "columns": [["k", "text"], ["a", "int"]], "rows": n},
            {"name": "S", "columns": [["k", "text"], ["b", "int"]], "rows": n}]
    raise ValueError(f"unknown workload {workload!r}")


def generate(workload, n, seed, out_dir):
    """Writes the dataset and returns its meta data (also in meta.json)."""
    if workload in SHAPES:
        pieces, relations = shape_input(workload, n, random.Random(seed))
        os.makedirs(out_dir, exist_ok=True)
        with open(os.path.join(out_dir, "input.txt"), "w", newline="\n",
                  encoding="latin-1") as inp:
            inp.writelines(pieces)
        meta = {"relations": relations, "input": "input.txt",
                "reljoin_only": True, "workload": workload, "n": n,
                "seed": seed, "gen_version": GEN_VERSION}
        with open(os.path.join(out_dir, "meta.json"), "w") as f:
            json.dump(meta, f, indent=1)
        return meta
    relations, counts = build(workload, n, seed)
    meta = write_dataset(relations, counts, out_dir)
    meta.update({"workload": workload, "n": n, "seed": seed,
                 "gen_version": GEN_VERSION})
    with open(os.path.join(out_dir, "meta.json"), "w") as f:
        json.dump(meta, f, indent=1)
    return meta


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("workload", choices=WORKLOADS)
    parser.add_argument("n", type=int)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--out", default=None,
                        help="output directory (default: ./WORKLOAD-nN-sSEED)")
    args = parser.parse_args(argv)
    if args.n < 1:
        parser.error("N must be at least 1")
    out = args.out or f"{args.workload}-n{args.n}-s{args.seed}"
    meta = generate(args.workload, args.n, args.seed, out)
    rows = ", ".join(f"{r['name']}: {r['rows']}" for r in meta["relations"][:5])
    if len(meta["relations"]) > 5:
        rows += f", ... ({len(meta['relations'])} relations)"
    print(f"{out}: {rows}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
