#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets: small logs, and small databases with logs."""
import os

here = os.path.dirname(os.path.abspath(__file__))


def database(words):
    """words: [(headword, [synonym, ...])] -> (dat, ndx, srt) by the file formats."""
    rec = {w: i + 1 for i, (w, _) in enumerate(words)}
    dat = b""
    ndx = b""
    for w, syns in words:
        entry = w + b"".join((rec[s] + 1).to_bytes(2, "little") if s else b"\0\0" for s in syns)
        pos = len(dat) + 1
        ndx += pos.to_bytes(3, "little") + bytes([len(w), len(entry)])
        dat += entry
    srt = b"".join(rec[w].to_bytes(2, "little") for w in sorted(rec))
    return dat, ndx, srt


logs = {
    "adds": b"brisk (A) lively\r\nbrisk (A) zippy\r\nzestful (*)\r\n",
    "deletes": b"brisk (D) quick\r\nbrisk (D) lively\r\nbrisk (D) nope\r\n",
    "mixed": b"brisk (D) quick\r\nbrisk (A) quick [again]\r\n (*)\r\nbrisk (A) \r\nx\n\rq (*)\x1a",
    "lf": b"brisk (A) slow\nslow (A) brisk\n",
    "ctrlz": b"a (*)\x1ab (*)\x1a",
    "long": b"w" * 300 + b" (*)\r\nbrisk (A) " + b"t" * 260 + b"\r\n",
}
dbs = {
    "empty": database([]),
    "brisk": database([(b"brisk", [b"lively", b"quick"]), (b"lively", [b"brisk"]),
                       (b"quick", [b"brisk", b""]), (b"slow", [])]),
    "gaps": database([(b"ale", [b"bee", b"", b"cat"]), (b"bee", []), (b"cat", [b"ale"])]),
}

for name, log in logs.items():
    with open(os.path.join(here, "corpus", "mod_log", name), "wb") as f:
        f.write(log)
for dname, (dat, ndx, srt) in dbs.items():
    for lname, log in logs.items():
        head = b"".join(len(x).to_bytes(2, "little") for x in (dat, ndx, srt))
        with open(os.path.join(here, "corpus", "replay", dname + "-" + lname), "wb") as f:
            f.write(head + dat + ndx + srt + log)
# Damaged: records pointing past the files, an odd sort file, a short index record.
dat, ndx, srt = dbs["brisk"]
for name, (d, n, s) in {
    "far-record": (dat, ndx[:5] + b"\xff\xff\xff\x05\xff" + ndx[10:], srt),
    "odd-sort": (dat, ndx, srt + b"\x07"),
    "short-index": (dat, ndx[:-2], srt),
    "zero-slot": (dat, ndx, b"\0\0" + srt[2:]),
}.items():
    head = b"".join(len(x).to_bytes(2, "little") for x in (d, n, s))
    with open(os.path.join(here, "corpus", "replay", name), "wb") as f:
        f.write(head + d + n + s + logs["mixed"])
