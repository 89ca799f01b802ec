#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets: small logs, small databases with logs, and
journals (undo records) with the database files their commits left."""
import os
import zlib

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


# ---- Journals, by storage/journal_format.h's byte table ----------------------------------------


def crc32c(data, crc=0):
    crc ^= 0xFFFFFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ (0x82F63B78 if crc & 1 else 0)
    return crc ^ 0xFFFFFFFF


def u8(v):
    return bytes([v])


def u32(v):
    return v.to_bytes(4, "little")


def u64(v):
    return v.to_bytes(8, "little")


def identity(n):
    """A file's identity: inode n, generation 7, born at 1,700,000,000 s and n ns."""
    return u64(n) + u32(7) + u64(1700000000) + u32(n)


def file_part(before, after, kind, version, n):
    """The part of one database file: kind 1 saves the bytes of before that after overwrote or
    cut off (one range, and the part cut off); kind 0 holds after, kind 2 before, whole."""
    if kind != 1:
        content = after if kind == 0 else before
        ident = identity(n) if version >= 3 else b""
        ranges = u64(0) + u32(len(content)) + content if content else b""
        return (u8(kind) + ident + u64(len(content)) + u32(crc32c(content)) +
                u32(1 if content else 0) + ranges)
    common = min(len(before), len(after))
    differ = [i for i in range(common) if before[i] != after[i]]
    ranges = []
    if differ:
        ranges.append((differ[0], before[differ[0]:differ[-1] + 1]))
    if len(after) < len(before):
        ranges.append((len(after), before[len(after):]))
    return (u8(1) + u64(len(before)) + u32(crc32c(before)) + u32(len(ranges)) +
            b"".join(u64(at) + u32(len(b)) + b for at, b in ranges))


def journal(befores, afters, kinds=(1, 1, 1), log=None, command=b"quillery-db add brisk slow",
            version=4, flags=0):
    """A complete journal of the given format (1 to 4: its magic's digit). log: (kind, log
    before, bytes appended or cut off); the log after follows from them."""
    body = b""
    if version == 1:  # read by its magic and checksum alone: three files of no saved ranges
        befores = afters = ()
        body = bytes(36)
    if version >= 4:
        after_head = b""
        for a, kind in zip(afters, kinds):
            after_head += u64(0) + u32(0) if kind == 2 else u64(len(a)) + u32(crc32c(a))
        if log is None or log[0] == 3:
            after_head += u64(0) + u64(0) + u32(0)
        else:
            kind, old, change = log
            cut = kind == 2
            new = old[:len(old) - len(change)] if cut else old + change
            first = len(new) if cut else len(old)
            start = max(0, first - 4096)
            after_head += u64(len(new)) + u64(start) + u32(crc32c(new[start:]))
        body += (u64(1700000000) + u32(0) + u8(flags) + after_head + u32(len(command)) +
                 command)
    for n, (b, a, kind) in enumerate(zip(befores, afters, kinds)):
        body += file_part(b, a, kind, version, 12 + n)
    if log is not None:
        kind, old, change = log
        body += u8(kind) + u64(len(old)) + u32(len(change)) + change
    magic = b"MDXJRNL" + str(version).encode()
    head = magic + u64(len(body))
    checksum = zlib.crc32 if version == 1 else crc32c
    return head + body + u32(checksum(head + body))


def undo_input(files, record, seal=1):
    """A journal target's input: the flags (bit 0: seal), the files' lengths, them, the record."""
    head = u8(seal) + b"".join(len(x).to_bytes(2, "little") for x in files)
    return head + b"".join(files) + record


# brisk (A) slow: brisk's entry superseded by a copy at position 31 that lists slow (record 4) too.
brisk = dbs["brisk"]
grown = (brisk[0] + b"brisk\x03\x00\x04\x00\x05\x00",
         (31).to_bytes(3, "little") + bytes([5, 11]) + brisk[1][5:], brisk[2])
gaps = dbs["gaps"]
none = (b"", b"", b"")
log = b"brisk (D) quick\r\n" * 300  # longer than the 4 KiB before the change
line = b"brisk (A) slow\r\n"
add = b"quillery-db add --log brisk slow"
journals = {
    "appended": (grown, journal(brisk, grown, log=(1, log, line), command=add)),
    "cut": (brisk, journal(grown, brisk, log=(2, log + line, line),
                           command=b"quillery-db undo of " + add)),
    "mendex": (grown, journal(brisk, grown, command=b"mendex")),
    "apart": (grown, journal(brisk, grown, command=b"quillery-db add brisk slow", flags=1)),
    "shrunk": (gaps, journal(brisk, gaps, command=b"quillery-db compact")),
    "created": (gaps, journal(none, gaps, kinds=(0, 0, 0), log=(0, b"", b"ale (*)\r\n"),
                              command=b"quillery-db create -")),
    "removed": (none, journal(gaps, none, kinds=(2, 2, 2), log=(3, b"ale (*)\r\n", b"ale (*)\r\n"),
                              command=b"quillery-db undo of quillery-db create -")),
    "earlier-3": (grown, journal(brisk, grown, log=(1, log, line), version=3)),
    "earlier-2": (gaps, journal(none, gaps, kinds=(0, 0, 0), version=2)),
    "earlier-1": (grown, journal(brisk, grown, version=1)),
}
# Past the bounds: an entry file of 2^40 bytes before the commit, its checksum holding.
past = bytearray(journal(brisk, grown, command=b"mendex"))
at = 16 + 73 + len(b"mendex") + 1
past[at:at + 8] = u64(1 << 40)
past[-4:] = u32(crc32c(bytes(past[:-4])))
journals["saved-length-2-40"] = (grown, bytes(past))

os.makedirs(os.path.join(here, "corpus", "journal"), exist_ok=True)
for name, (files, record) in journals.items():
    with open(os.path.join(here, "corpus", "journal", name), "wb") as f:
        f.write(undo_input(files, record))
