#!/usr/bin/python3
"""The damage sweep: every import reader fed damaged copies of a good file.

For each reader a good sample is written (the program's own export of a table of
ROWS rows; for Access the generated Jet 4 file of tests/fixtures/import/make_jet4.py)
and imported through the engine (sweep_import, a process a copy). Then damaged copies
are made of each of its files (the table and its memo or blob file):

  cut      the file cut at many points
  field    every length, count and offset field of the header and of each record kind
           set to 0, 1, 7, one less, one more, huge and all 0xFF
  block    4 KiB of random bytes at many offsets
  token    (text, HTML, XML) structural characters replaced
  insert   32 or 64 zero bytes inserted, or 64 bytes duplicated in place
  delete   32 bytes deleted (in a memo file: inside a memo's block)
  shorten  the file's last bytes cut off (1, 2, 32, 512 or 600 of them)
  zeros    512 bytes set to zero
  bitflip  one bit flipped in each byte of the headers
  swap     two lines (text, HTML, XML) or records (BIFF, 1-2-3, dBase) exchanged
  name     a dBase field descriptor's name emptied
  rename   (XML) an element of a record renamed, start and end tag alike
  drop     (XML) an element of a record left out, start tag, value and end tag

and each is imported the same way. An outcome is sound when the run is refused with a
reason, or when the rows that arrived all stand in the good file (as many times as
there) and a row lost has a reason in the log. Anything else, and a crash or a hang of
the importer, is a fault; the faults are listed by reader, damage and outcome.

With --trigger the target tables have an AFTER INSERT trigger that writes a MyISAM log
(which no rollback reaches), so that rows go one by one through the row writer; the log
must then hold one line for each row the table kept.

usage: sweep.py [--quick] [--readers text,xls,...] [--kinds insert,zeros,...] [--jobs N]
                [--rows N] [--bin DIR] [--keep DIR] [--trigger]
  --bin   the folder of sweep_import and kelvane-access-reader (default: build-sweep/app/kelvane,
          built here when missing)
  --keep  keep the damaged copies of faults in DIR
Writes the summary to stdout and the faults to sweep-faults.txt in the current folder.
"""
import argparse
import collections
import concurrent.futures
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
READERS = ["text", "xls", "xls8", "wk1", "wq1", "dbf", "html", "xml", "paradox", "access"]
EXT = {"text": "txt", "xls": "xls", "xls8": "xls", "wk1": "wk1", "wq1": "wq1", "dbf": "dbf", "html": "html",
       "xml": "xml", "paradox": "db", "access": "mdb"}
TIMEOUT = 60  # seconds an import of a small copy may take before it counts as a hang


# --- The server -------------------------------------------------------------------------

class Server:
    def __init__(self, folder):
        self.folder = folder
        subprocess.run([os.path.join(ROOT, "scripts", "test-server.sh"), "start", folder], check=True,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(folder, "port")) as f:
            self.port = f.read().strip()
        self.db = "sweep"
        self.sql("create database sweep character set utf8mb4", db=None)

    def stop(self):
        subprocess.run([os.path.join(ROOT, "scripts", "test-server.sh"), "stop", self.folder],
                       stdout=subprocess.DEVNULL)

    def sql(self, text, db="sweep"):
        cmd = ["mariadb", "--no-defaults", "--protocol=tcp", "-h127.0.0.1", "-P" + self.port, "-uroot",
               "-N", "-B", "--default-character-set=utf8mb4"]
        if db:
            cmd.append(db)
        out = subprocess.run(cmd, input=text.encode(), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if out.returncode != 0:
            raise RuntimeError("sql failed: %s\n%s" % (text[:200], out.stderr.decode(errors="replace")))
        return out.stdout


def make_source(server, rows):
    server.sql("create table src (id int primary key, name varchar(60), amount double, day date, note text)")
    rng = random.Random(7)
    values = []
    for i in range(1, rows + 1):
        name = "caf\u00e9 %d %s" % (i, "x" * (i % 13))
        amount = round(rng.uniform(-1e6, 1e6), 2)
        day = "%04d-%02d-%02d" % (1990 + i % 40, 1 + i % 12, 1 + i % 28)
        note = "NULL" if i % 7 == 0 else "'%s'" % ("note %d " % i + "abcdefghij" * (i % 40))
        values.append("(%d, '%s', %r, '%s', %s)" % (i, name, amount, day, note))
    server.sql("insert into src values " + ",".join(values))


TARGET = {
    "access": "(name varchar(50), id int, amount double, born datetime, active tinyint, note longtext, photo longblob)",
}


def target_ddl(reader):
    return TARGET.get(reader, "(id int, name varchar(60), amount double, day date, note text)")


# --- One import -------------------------------------------------------------------------

class Outcome:
    def __init__(self, kind, detail=""):
        self.kind = kind      # refused, same, lost-with-reasons, and the faults
        self.detail = detail


SOUND = {"refused", "same rows", "rows lost with reasons"}


def run_import(args, server, reader, path, table):
    server.sql("truncate table %s" % table)
    if args.trigger:
        server.sql("truncate table log_%s" % table)
    cmd = [os.path.join(args.bin, "sweep_import"), "import", "127.0.0.1", server.port, server.db, reader, path, table]
    try:
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return None, "hang (no end in %d s)" % TIMEOUT, []
    out = p.stdout.decode("utf-8", errors="replace")
    first, _, rest = out.partition("\n")
    if p.returncode != 0 or not first.startswith("result="):
        sig = -p.returncode if p.returncode < 0 else 0
        return None, "crash (%s)" % ("signal %d" % sig if sig else "exit %d" % p.returncode), []
    info = dict(kv.split("=", 1) for kv in first.split())
    info["log"] = rest
    rows = server.sql("select * from %s" % table).split(b"\n")
    if args.trigger:
        info["logged"] = int(server.sql("select count(*) from log_%s" % table))
    return info, None, [r for r in rows if r]


def classify(info, crash, rows, good):
    if crash:
        return Outcome(crash)
    got = collections.Counter(rows)
    extra = got - good
    lost = sum((good - got).values())
    # The log's first line is its title; every other line is a reason.
    reasons = [l for l in info["log"].split("\n")[1:] if l.strip()]
    if extra:
        sample = next(iter(extra))[:120].decode("utf-8", errors="replace")
        return Outcome("rows not in the good file",
                       "%d such rows (run %s, %d of %d good rows missing), e.g. %r"
                       % (sum(extra.values()), info["result"], lost, sum(good.values()), sample))
    # The trigger's log (no rollback reaches it) holds a line for each row the table
    # kept: more, and the run wrote for rows it did not keep.
    if "logged" in info and info["logged"] != len(rows):
        return Outcome("trigger log unlike the rows", "%d lines for %d rows (run %s)"
                       % (info["logged"], len(rows), info["result"]))
    if info["result"] in ("failed", "raised"):
        if reasons or info["result"] == "raised":
            return Outcome("refused", (reasons[-1] if reasons else info["log"].split("\n")[0])[:200])
        return Outcome("refused without a reason")
    if info["result"] != "executed":
        return Outcome("run ended %s" % info["result"])
    if lost == 0:
        return Outcome("same rows")
    if not reasons:
        return Outcome("rows lost silently", "%d of %d rows missing, the run finished successfully"
                       % (lost, sum(good.values())))
    return Outcome("rows lost with reasons", "%d rows, %d reasons" % (lost, len(reasons)))


# --- Damage -----------------------------------------------------------------------------

def values_for(width, old):
    top = (1 << (8 * width)) - 1
    vals = {0, 1, 7, top >> 1, top, (old - 1) & top, (old + 1) & top}
    if width >= 2:
        vals |= {0x7FFF, 0xFFFF}
    vals.discard(old)
    return sorted(vals)


def u(data, off, width):
    return int.from_bytes(data[off:off + width], "little")


def field_copies(name, data, fields):
    """fields: (offset, width, what); each set to the values of values_for."""
    seen = set()
    for off, width, what in fields:
        if off < 0 or off + width > len(data) or (off, width) in seen:
            continue
        seen.add((off, width))
        old = u(data, off, width)
        for v in values_for(width, old):
            b = bytearray(data)
            b[off:off + width] = v.to_bytes(width, "little")
            yield "field %s %s@%d=%#x" % (name, what, off, v), bytes(b)


def cut_copies(name, data, points):
    n = len(data)
    cuts = set(range(0, min(n, 64), 1 if points > 40 else 8))
    cuts |= {n * i // points for i in range(1, points)}
    cuts |= {n - 1, n - 2}
    for c in sorted(cuts):
        if 0 <= c < n:
            yield "cut %s at %d of %d" % (name, c, n), data[:c]


def block_copies(name, data, count, rng):
    n = len(data)
    offsets = sorted({n * i // count for i in range(count)})
    for off in offsets:
        size = min(4096, n - off)
        if size <= 0:
            continue
        b = bytearray(data)
        b[off:off + size] = bytes(rng.getrandbits(8) for _ in range(size))
        yield "block %s at %d (%d random bytes)" % (name, off, size), bytes(b)


def token_copies(name, data, count, rng):
    chars = b"\"';\r\n<>/&="
    where = [i for i, c in enumerate(data) if c in chars]
    picks = sorted(rng.sample(where, min(count, len(where))))
    for i in picks:
        for repl in (b"x", b"\x00"):
            b = bytearray(data)
            b[i:i + 1] = repl
            yield "token %s %r@%d -> %r" % (name, bytes([data[i]]), i, repl), bytes(b)
    yield "token %s all NUL" % name, bytes(len(data))


def insert_copies(name, data, count):
    """Bytes inserted at evenly spread offsets: 32 or 64 zero bytes, or the 64 bytes that
    follow the offset written twice (duplicated in place)."""
    n = len(data)
    for i in range(1, count + 1):
        off = n * i // (count + 1)
        for size in (32, 64):
            yield "insert %s %d zero bytes at %d" % (name, size, off), data[:off] + bytes(size) + data[off:]
        yield "insert %s 64 bytes duplicated at %d" % (name, off), data[:off] + data[off:off + 64] + data[off:]


def delete_copies(name, data, count, block=0):
    """32 bytes deleted at evenly spread offsets; with block, 16 bytes into the block the
    offset falls in (inside a memo's block, past a dBase IV or FoxPro block head)."""
    n = len(data)
    offs = set()
    for i in range(1, count + 1):
        off = n * i // (count + 1)
        if block:
            off = max(off // block, 1) * block + 16
        if off + 32 <= n:
            offs.add(off)
    for off in sorted(offs):
        yield "delete %s 32 bytes at %d" % (name, off), data[:off] + data[off + 32:]


def shorten_copies(name, data):
    for size in (1, 2, 32, 512, 600):
        if size < len(data):
            yield "shorten %s by %d bytes" % (name, size), data[:len(data) - size]


def rename_copies(name, data, count):
    """An element of a record renamed (start and end tag), in evenly spread records: the
    first element of the record, or its second."""
    starts = [i for i in range(len(data)) if data.startswith(b"<RECORD>", i)]
    picks = sorted({starts[len(starts) * i // (count + 1)] for i in range(1, count + 1)}) if starts else []
    for k, at in enumerate(picks):
        end = data.find(b"</RECORD>", at)
        record = data[at:end]
        tags = []
        pos = len(b"<RECORD>")
        while True:
            lt = record.find(b"<", pos)
            if lt < 0:
                break
            gt = record.find(b">", lt)
            tag = record[lt + 1:gt]
            if tag and not tag.startswith(b"/") and not tag.startswith(b"!"):
                tags.append(tag)
            pos = gt + 1
        if len(tags) <= k % 2:
            continue
        tag = tags[k % 2]
        new = tag[:-1] + (b"x" if tag[-1:] != b"x" else b"y")
        changed = record.replace(b"<" + tag + b">", b"<" + new + b">", 1).replace(b"</" + tag + b">", b"</" + new + b">", 1)
        yield "rename %s <%s> as <%s> in the record at %d" % (name, tag.decode(), new.decode(), at), \
            data[:at] + changed + data[end:]


def drop_copies(name, data, count):
    """An element of a record left out (the element's line: the export writes one a
    line), in evenly spread records: the record's first element, then its second, ..."""
    starts = [i for i in range(len(data)) if data.startswith(b"<RECORD>", i)]
    picks = sorted({starts[len(starts) * i // (count + 1)] for i in range(1, count + 1)}) if starts else []
    for k, at in enumerate(picks):
        end = data.find(b"</RECORD>", at)
        lines = line_spans(data[at:end])[1:]  # past the line of <RECORD>
        if not lines:
            continue
        a, b = lines[k % len(lines)]
        element = data[at + a:at + b].strip()[:24]
        yield "drop %s %s from the record at %d" % (name, element.decode(errors="replace"), at), \
            data[:at + a] + data[at + b:]


def zero_run_copies(name, data, count):
    n = len(data)
    for off in sorted({n * i // count for i in range(count)}):
        b = bytearray(data)
        b[off:off + 512] = bytes(len(b[off:off + 512]))
        yield "zeros %s 512 at %d" % (name, off), bytes(b)


def bitflip_copies(name, data, places, rng):
    """One bit flipped in each byte of places (offsets of the file's headers)."""
    for off in places:
        if 0 <= off < len(data):
            bit = rng.randrange(8)
            b = bytearray(data)
            b[off] ^= 1 << bit
            yield "bitflip %s byte %d bit %d" % (name, off, bit), bytes(b)


def swap_copies(name, data, spans, count, rng, unit):
    """Two of the spans (start, end) exchanged: neighbours and pairs further apart."""
    if len(spans) < 2:
        return
    pairs = set()
    for _ in range(count):
        i = rng.randrange(len(spans) - 1)
        pairs.add((i, i + 1))
        j, k = sorted(rng.sample(range(len(spans)), 2))
        pairs.add((j, k))
    for i, j in sorted(pairs):
        (a0, a1), (b0, b1) = spans[i], spans[j]
        b = data[:a0] + data[b0:b1] + data[a1:b0] + data[a0:a1] + data[b1:]
        yield "swap %s %ss %d and %d" % (name, unit, i, j), b


def line_spans(data):
    spans, start = [], 0
    while start < len(data):
        end = data.find(b"\n", start)
        end = len(data) if end < 0 else end + 1
        spans.append((start, end))
        start = end
    return spans


def record_spans(data, start, header=4, limit=0):
    spans, pos = [], start
    while pos + header <= len(data):
        rlen = u(data, pos + 2, 2)
        if pos + header + rlen > len(data):
            break
        spans.append((pos, pos + header + rlen))
        pos += header + rlen
    return spans


def xls_stream(data):
    """The BIFF stream of an .xls and a function that puts a changed stream (of the same
    length) back into the file: the compound file's Workbook or Book, else the file."""
    for sname in ("Workbook", "Book"):
        offs, _ = cfb_stream_map(data, sname) if data[:4] == b"\xd0\xcf\x11\xe0" else ([], None)
        if offs:
            stream = bytes(data[o] for o in offs)

            def put(changed, offs=offs):
                b = bytearray(data)
                for o, c in zip(offs, changed):
                    b[o] = c
                return bytes(b)
            return stream, offs, put
    return data, None, lambda changed: changed


def header_places(reader, name, data, main, quick):
    """Offsets of the header bytes of a sample's file, for the bit flips."""
    step = 8 if quick else 1
    if reader == "dbf" and main:
        places = range(0, min(u(data, 8, 2), len(data)))
    elif reader == "dbf":
        places = list(range(0, 24)) + list(range(512, 520))
    elif reader in ("text", "html", "xml"):
        places = range(0, min(data.find(b"\n") + 1 or 64, 160))
    elif reader in ("xls", "xls8"):
        stream, offs, _ = xls_stream(data)
        places = [offs[i] for i in range(min(256, len(offs)))] if offs else range(0, min(256, len(data)))
        if offs:
            places = list(range(0, 0x50)) + places
    elif reader in ("wk1", "wq1"):
        places = range(0, min(96, len(data)))
    elif reader == "paradox":
        places = range(0, min(0x78 + 64, len(data)))
    else:
        places = []
    return list(places)[::step]


# The length, count and offset fields of each format.

def record_fields(data, start, header, kinds_seen_limit=2, body_words=6, id_width=2, len_width=2):
    """Records of (id, length) headers from start: for the first occurrences of each kind
    the length field and the first words of the body."""
    fields = []
    seen = collections.Counter()
    pos = start
    while pos + header <= len(data):
        rid = u(data, pos, id_width)
        rlen = u(data, pos + id_width, len_width)
        seen[rid] += 1
        if seen[rid] <= kinds_seen_limit:
            fields.append((pos + id_width, len_width, "record %#x length" % rid))
            for w in range(min(body_words, rlen // 2)):
                fields.append((pos + header + 2 * w, 2, "record %#x word %d" % (rid, w)))
            if rlen >= 4:
                fields.append((pos + header, 4, "record %#x dword 0" % rid))
        pos += header + rlen
    return fields


def cfb_stream_map(data, stream_name):
    """File offsets of the bytes of a stream of an OLE compound file (regular sectors)."""
    shift = u(data, 0x1E, 2)
    size = 1 << shift
    difat = [u(data, 0x4C + 4 * i, 4) for i in range(109)]
    fat = []
    for s in difat:
        if s >= 0xFFFFFFFA:
            break
        sec = data[512 + s * size:512 + (s + 1) * size]
        fat += [u(sec, 4 * i, 4) for i in range(size // 4)]

    def chain(s):
        out = []
        while s < 0xFFFFFFFA and s < len(fat) and len(out) < 100000:
            out.append(s)
            s = fat[s]
        return out

    dir_bytes = b"".join(data[512 + s * size:512 + (s + 1) * size] for s in chain(u(data, 0x30, 4)))
    for e in range(len(dir_bytes) // 128):
        ent = dir_bytes[e * 128:(e + 1) * 128]
        nlen = u(ent, 0x40, 2)
        name = ent[:max(0, nlen - 2)].decode("utf-16-le", errors="replace")
        if name == stream_name:
            start, ssize = u(ent, 0x74, 4), u(ent, 0x78, 4)
            offs = []
            for s in chain(start):
                offs += range(512 + s * size, 512 + (s + 1) * size)
            return offs[:ssize], (512 + (e // (size // 128)) * size, e)
    return [], None


def xls_fields(data):
    fields = [(0x1E, 2, "sector shift"), (0x20, 2, "mini sector shift"), (0x2C, 4, "FAT sectors"),
              (0x30, 4, "directory start"), (0x38, 4, "mini stream cutoff"), (0x3C, 4, "mini FAT start"),
              (0x40, 4, "mini FAT sectors"), (0x44, 4, "DIFAT start"), (0x48, 4, "DIFAT sectors"),
              (0x4C, 4, "DIFAT[0]")]
    for sname in ("Workbook", "Book"):
        offs, _ = cfb_stream_map(data, sname)
        if offs:
            stream = bytes(data[o] for o in offs)
            for off, width, what in record_fields(stream, 0, 4):
                if off + width <= len(offs) and offs[off + width - 1] == offs[off] + width - 1:
                    fields.append((offs[off], width, what))
            break
    return fields


def lotus_fields(data):
    return record_fields(data, 0, 4)


def dbf_fields(data, memo_name):
    fields = [(4, 4, "record count"), (8, 2, "header length"), (10, 2, "record length")]
    pos = 32
    memo_fields = []
    offset = 1
    while pos + 32 <= len(data) and data[pos] != 0x0D:
        fields += [(pos + 11, 1, "field type"), (pos + 12, 4, "field offset"), (pos + 16, 1, "field length"),
                   (pos + 17, 1, "field decimals")]
        if chr(data[pos + 11]) in "MGBP":
            memo_fields.append((offset, data[pos + 16]))
        offset += data[pos + 16]
        pos += 32
    header = u(data, 8, 2)
    reclen = u(data, 10, 2)
    text = []
    for r in (0, 1, 5):
        for off, length in memo_fields:
            at = header + r * reclen + off
            if at + length <= len(data):
                text.append((at, length))
    return fields, text


def memo_pointer_copies(name, data, places):
    for at, length in places:
        for val in (b"0", b"1", b"9" * length, b"\xff" * length, b"-1"):
            b = bytearray(data)
            b[at:at + length] = val.rjust(length)[:length]
            yield "field %s memo pointer@%d=%r" % (name, at, val), bytes(b)


def dbt_fields(data):
    fields = [(0, 4, "next free block"), (4, 4, "block size (FoxPro at 6)"), (6, 2, "FoxPro block size"),
              (20, 2, "dBase IV block length")]
    for blk in (1, 2, 8):
        for bs in (512, 64):
            at = blk * bs
            if at + 8 <= len(data):
                fields += [(at, 4, "block %d word 0" % blk), (at + 4, 4, "block %d length" % blk)]
    return fields


def paradox_fields(data):
    fields = [(0, 2, "record size"), (2, 2, "header size"), (4, 1, "file type"), (5, 1, "block size"),
              (6, 4, "record count"), (0x0A, 2, "blocks used"), (0x0C, 2, "file blocks"), (0x0E, 2, "first block"),
              (0x10, 2, "last block"), (0x21, 2, "field count"), (0x23, 2, "primary key fields"),
              (0x39, 1, "version"), (0x6A, 2, "code page")]
    nfields = u(data, 0x21, 2)
    for i in range(min(nfields, 16)):
        fields += [(0x78 + 2 * i, 1, "field %d type" % i), (0x78 + 2 * i + 1, 1, "field %d size" % i)]
    header = u(data, 2, 2)
    block = data[5] * 1024 if data[5] else 2048
    if header and block:
        for i in range(min(8, max(0, (len(data) - header) // block))):
            at = header + i * block
            fields += [(at, 2, "block %d next" % i), (at + 2, 2, "block %d previous" % i),
                       (at + 4, 2, "block %d data size" % i)]
    return fields


def paradox_memo_fields(data):
    """The blob pointers of the first records: the last 10 bytes of the memo field."""
    header = u(data, 2, 2)
    recsize = u(data, 0, 2)
    nfields = u(data, 0x21, 2)
    sizes = [(data[0x78 + 2 * i], data[0x78 + 2 * i + 1]) for i in range(nfields)]
    fields = []
    offset = 0
    for t, s in sizes:
        if t in (0x0C, 0x0D, 0x0E, 0x0F, 0x10):  # memo, blob, formatted memo, OLE, graphic
            for r in (0, 1, 4):
                at = header + 6 + r * recsize + offset + s - 10
                fields += [(at, 4, "record %d blob offset" % r), (at + 4, 4, "record %d blob length" % r),
                           (at + 8, 2, "record %d blob modification" % r)]
        offset += s
    return fields


def mb_fields(data):
    fields = []
    for blk in range(min(len(data) // 4096, 6)):
        at = blk * 4096
        fields += [(at, 1, "block %d type" % blk), (at + 1, 2, "block %d chunks" % blk),
                   (at + 3, 2, "block %d word" % blk), (at + 12, 1, "block %d slot 0 chunk" % blk),
                   (at + 13, 1, "block %d slot 0 modified" % blk), (at + 14, 1, "block %d slot 0 length" % blk),
                   (at + 15, 2, "block %d slot 0 offset" % blk)]
    return fields


def jet_fields(data):
    page = 4096
    fields = []
    for n in range(1, len(data) // page):
        at = n * page
        kind = data[at]
        fields += [(at, 1, "page %d type" % n)]
        if kind == 0x01:
            owner = u(data, at + 4, 4)
            rows = u(data, at + 12, 2)
            fields += [(at + 4, 4, "page %d owner" % n), (at + 12, 2, "page %d row count" % n),
                       (at + 2, 2, "page %d free space" % n)]
            for r in range(min(rows, 3)):
                fields.append((at + 14 + 2 * r, 2, "page %d row %d offset" % (n, r)))
            for r in range(min(rows, 3)):
                start = u(data, at + 14 + 2 * r, 2) & 0x1FFF
                end = page if r == 0 else u(data, at + 12 + 2 * r, 2) & 0x1FFF
                if not (14 <= start < end <= page):
                    continue
                row = data[at + start:at + end]
                if owner == 0x4C41564C:
                    # A chain's piece begins with the next one's page and row; a value on
                    # one page begins with its bytes, left alone here.
                    nxt = u(row, 0, 4)
                    npg = nxt >> 8
                    if nxt == 0 or (0 < npg < len(data) // page and u(data, npg * page + 4, 4) == 0x4C41564C):
                        fields.append((at + start, 4, "page %d long value %d next" % (n, r)))
                    continue
                ncols = u(row, 0, 2)
                mask = (ncols + 7) // 8
                vend = len(row) - mask
                if vend < 4:
                    continue
                nvar = u(row, vend - 2, 2)
                fields += [(at + start, 2, "page %d row %d columns" % (n, r)),
                           (at + start + vend - 2, 2, "page %d row %d variable count" % (n, r))]
                offs = []
                for v in range(min(nvar, 8)):
                    p = vend - 4 - 2 * v
                    if p >= 2:
                        fields.append((at + start + p, 2, "page %d row %d variable offset %d" % (n, r, v)))
                        offs.append(u(row, p, 2))
                eod_at = vend - 4 - 2 * nvar
                if eod_at >= 2:
                    fields.append((at + start + eod_at, 2, "page %d row %d end of data" % (n, r)))
                    offs.append(u(row, eod_at, 2))
                # Long-value headers: 12 bytes of length and flags, page and row.
                for a, b in zip(offs, offs[1:]):
                    if b - a >= 12 and a + 12 <= len(row):
                        word = u(row, a, 4)
                        if word >> 30 in (0, 1, 2) and (word & 0x3FFFFFFF) < len(data):
                            fields += [(at + start + a, 4, "page %d row %d long value length" % (n, r)),
                                       (at + start + a + 4, 4, "page %d row %d long value page and row" % (n, r))]
        elif kind == 0x02:
            fields += [(at + 8, 4, "definition %d length" % n), (at + 16, 4, "definition %d records" % n),
                       (at + 41, 2, "definition %d columns" % n), (at + 43, 2, "definition %d variable columns" % n),
                       (at + 45, 2, "definition %d columns (2)" % n), (at + 47, 4, "definition %d indexes" % n),
                       (at + 51, 4, "definition %d real indexes" % n), (at + 55, 4, "definition %d usage map" % n),
                       (at + 59, 4, "definition %d free map" % n)]
            ncols = u(data, at + 45, 2)
            for c in range(min(ncols, 8)):
                e = at + 63 + 25 * c
                fields += [(e, 1, "definition %d column %d type" % (n, c)),
                           (e + 5, 2, "definition %d column %d number" % (n, c)),
                           (e + 7, 2, "definition %d column %d variable index" % (n, c)),
                           (e + 9, 2, "definition %d column %d row number" % (n, c)),
                           (e + 15, 1, "definition %d column %d flags" % (n, c)),
                           (e + 21, 2, "definition %d column %d fixed offset" % (n, c)),
                           (e + 23, 2, "definition %d column %d size" % (n, c))]
            pos = at + 63 + 25 * ncols
            for c in range(min(ncols, 8)):
                if pos + 2 > at + page:
                    break
                fields.append((pos, 2, "definition %d column %d name length" % (n, c)))
                pos += 2 + u(data, pos, 2)
    # The usage maps on page 1: each map's kind and first page.
    at = page
    for r in range(min(u(data, at + 12, 2), 8)):
        start = u(data, at + 14 + 2 * r, 2) & 0x1FFF
        fields += [(at + start, 1, "usage map %d kind" % r), (at + start + 1, 4, "usage map %d first page" % r)]
    return fields


def damaged_copies(reader, files, quick, rng):
    """(file damaged, what, bytes) for the sample's files."""
    points = 24 if quick else 96
    blocks = 8 if quick else 32
    tokens = 10 if quick else 40
    for name, data in files.items():
        main = name == next(iter(files))
        for what, b in cut_copies(name, data, points):
            yield name, what, b
        for what, b in block_copies(name, data, blocks, rng):
            yield name, what, b
        fields = []
        ext = name.rsplit(".", 1)[-1].lower()
        if reader in ("text", "html", "xml"):
            for what, b in token_copies(name, data, tokens, rng):
                yield name, what, b
        elif reader in ("xls", "xls8"):
            fields = xls_fields(data)
        elif reader in ("wk1", "wq1"):
            fields = lotus_fields(data)
        elif reader == "dbf" and main:
            fields, memo = dbf_fields(data, None)
            for what, b in memo_pointer_copies(name, data, memo):
                yield name, what, b
        elif reader == "dbf":
            fields = dbt_fields(data)
        elif reader == "paradox" and ext == "db":
            fields = paradox_fields(data) + paradox_memo_fields(data)
        elif reader == "paradox":
            fields = mb_fields(data)
        elif reader == "access":
            fields = jet_fields(data)
        if quick:
            fields = fields[::3]
        for what, b in field_copies(name, data, fields):
            yield name, what, b
        if reader == "access":
            continue
        # Bytes inserted or deleted and 512-byte runs of zeros, in the table and its memo
        # file alike; the file shortened at its end.
        for what, b in insert_copies(name, data, 4 if quick else 12):
            yield name, what, b
        memo_block = 0
        if reader == "dbf" and not main:
            memo_block = (int.from_bytes(data[6:8], "big") if ext == "fpt" else u(data, 20, 2)) or 512
        for what, b in delete_copies(name, data, 4 if quick else 12, memo_block):
            yield name, what, b
        for what, b in shorten_copies(name, data):
            yield name, what, b
        if reader == "xml":
            for what, b in rename_copies(name, data, 4 if quick else 12):
                yield name, what, b
            for what, b in drop_copies(name, data, 10 if quick else 30):
                yield name, what, b
        for what, b in zero_run_copies(name, data, 6 if quick else 20):
            yield name, what, b
        for what, b in bitflip_copies(name, data, header_places(reader, name, data, main, quick), rng):
            yield name, what, b
        # Two lines or records exchanged (a memo file's blocks name no memo: two of them
        # exchanged are other memos the file cannot show).
        swaps = 4 if quick else 12
        if reader in ("text", "html", "xml"):
            for what, b in swap_copies(name, data, line_spans(data), swaps, rng, "line"):
                yield name, what, b
        elif reader in ("xls", "xls8"):
            stream, offs, put = xls_stream(data)
            for what, changed in swap_copies(name, stream, record_spans(stream, 0), swaps, rng, "record"):
                yield name, what, put(changed)
        elif reader in ("wk1", "wq1"):
            for what, b in swap_copies(name, data, record_spans(data, 0), swaps, rng, "record"):
                yield name, what, b
        elif reader == "dbf" and main:
            header, reclen, count = u(data, 8, 2), u(data, 10, 2), u(data, 4, 4)
            spans = [(header + k * reclen, header + (k + 1) * reclen) for k in range(count)]
            for what, b in swap_copies(name, data, spans, swaps, rng, "record"):
                yield name, what, b
        if reader == "dbf" and main:
            # A field name emptied: the whole name, or its first byte.
            pos = 32
            while pos + 32 <= len(data) and data[pos] != 0x0D:
                for width in (11, 1):
                    b = bytearray(data)
                    b[pos:pos + width] = bytes(width)
                    yield name, "name %s descriptor@%d zeroed (%d bytes)" % (name, pos, width), bytes(b)
                pos += 32


# --- The run ----------------------------------------------------------------------------

XLWT = r"""
import datetime, sys, xlwt
book = xlwt.Workbook(encoding="utf-8")
sheet = book.add_sheet("src")
day = xlwt.easyxf(num_format_str="yyyy-mm-dd")
for c, t in enumerate(["id", "name", "amount", "day", "note"]):
    sheet.write(0, c, t)
for r, line in enumerate(sys.stdin.buffer.read().decode("utf-8").splitlines(), start=1):
    i, name, amount, d, note = line.split("\t")
    sheet.write(r, 0, int(i))
    sheet.write(r, 1, name)
    sheet.write(r, 2, float(amount))
    sheet.write(r, 3, datetime.date(*map(int, d.split("-"))), day)
    if note != "NULL":
        sheet.write(r, 4, note)
book.save(sys.argv[1])
"""


def write_xlwt(server, path):
    """An Excel 97 workbook of table src written by xlwt (shared strings, CONTINUE records)."""
    rows = server.sql("select id, name, amount, day, ifnull(note, 'NULL') from src order by id")
    subprocess.run(["/usr/bin/python3", "-c", XLWT, path], input=rows, check=True)

def sample(args, server, reader, folder):
    base = os.path.join(folder, "good")
    os.makedirs(base, exist_ok=True)
    path = os.path.join(base, "sample." + EXT[reader])
    if reader == "access":
        subprocess.run([sys.executable, os.path.join(ROOT, "tests", "fixtures", "import", "make_jet4.py"), path],
                       check=True)
    elif reader == "xls8":
        write_xlwt(server, path)
    else:
        p = subprocess.run([os.path.join(args.bin, "sweep_import"), "export", "127.0.0.1", server.port, server.db,
                            reader, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if p.returncode != 0:
            raise RuntimeError("export to %s failed: %s %s" % (reader, p.stdout.decode(), p.stderr.decode()))
    files = collections.OrderedDict()
    files[os.path.basename(path)] = open(path, "rb").read()
    stem = os.path.splitext(os.path.basename(path))[0]
    for other in sorted(os.listdir(base)):
        if other.startswith(stem + ".") and other not in files and not other.endswith("_kelvanelog.txt"):
            files[other] = open(os.path.join(base, other), "rb").read()
    return path, files


def sweep_reader(args, server, reader, folder, faults):
    path, files = sample(args, server, reader, folder)
    tables = ["t_%s_%d" % (reader, j) for j in range(args.jobs)]
    server.sql("create table good_%s %s; " % (reader, target_ddl(reader)) +
               "".join("create table %s like good_%s; " % (t, reader) for t in tables))
    if args.trigger:
        for t in tables + ["good_%s" % reader]:
            server.sql("create table log_%s (n int) engine=MyISAM; "
                       "create trigger logged_%s after insert on %s for each row insert into log_%s values (1)"
                       % (t, t, t, t))
    info, crash, rows = run_import(args, server, reader, path, "good_%s" % reader)
    if crash or info["result"] != "executed" or not rows or info["errors"] != "0":
        raise RuntimeError("the good %s sample does not import: %s %s" % (reader, crash, info and info["log"]))
    good = collections.Counter(rows)
    rng = random.Random(reader)
    copies = list(damaged_copies(reader, files, args.quick, rng))
    if args.kinds:
        copies = [c for c in copies if c[1].split()[0] in args.kinds.split(",")]
    counts = collections.Counter()
    start = time.time()

    def one(job, item):
        k, (damaged, what, data) = item
        d = os.path.join(folder, "copy%d" % job)
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        for n, b in files.items():
            with open(os.path.join(d, n), "wb") as f:
                f.write(data if n == damaged else b)
        info, crash, rows = run_import(args, server, reader, os.path.join(d, os.path.basename(path)), tables[job])
        o = classify(info, crash, rows, good)
        if o.kind not in SOUND and args.keep:
            keep = os.path.join(args.keep, "%s-%d" % (reader, k))
            shutil.copytree(d, keep)
        return what, o

    # Each worker takes every jobs-th copy, into a table of its own.
    def worker(job):
        return [one(job, item) for item in list(enumerate(copies))[job::args.jobs]]

    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        results = [r for part in pool.map(worker, range(args.jobs)) for r in part]
    for what, o in results:
        counts[o.kind] += 1
        if o.kind not in SOUND:
            faults.append((reader, what, o.kind, o.detail))
    return len(copies), counts, time.time() - start, len(rows)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--quick", action="store_true", help="fewer cuts, blocks and fields")
    ap.add_argument("--readers", default=",".join(READERS))
    ap.add_argument("--kinds", default="", help="only these damages (cut,field,block,token,insert,delete,shorten,zeros,bitflip,swap,name,rename,drop)")
    ap.add_argument("--trigger", action="store_true", help="targets with a trigger that logs each row (rows one by one)")
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--rows", type=int, default=0, help="rows of the sample (default 200, quick 60)")
    ap.add_argument("--bin", default=os.path.join(ROOT, "build-sweep", "app", "kelvane"))
    ap.add_argument("--keep", default="")
    args = ap.parse_args()
    rows = args.rows or (60 if args.quick else 200)
    if not os.path.exists(os.path.join(args.bin, "sweep_import")):
        subprocess.run(["cmake", "-S", os.path.join(ROOT, "bench", "import"), "-B", os.path.join(ROOT, "build-sweep"),
                        "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo"], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", os.path.join(ROOT, "build-sweep"), "--target", "sweep_import"], check=True)
    if args.keep:
        os.makedirs(args.keep, exist_ok=True)
    work = tempfile.mkdtemp(prefix="kv-sweep-")
    server = Server(os.path.join(work, "server"))
    faults = []
    try:
        make_source(server, rows)
        print("%-8s %7s %7s  %s" % ("reader", "copies", "seconds", "outcomes"))
        for reader in args.readers.split(","):
            n, counts, secs, good_rows = sweep_reader(args, server, reader, os.path.join(work, reader), faults)
            print("%-8s %7d %7.0f  %s  (good file: %d rows)" % (
                reader, n, secs, ", ".join("%s %d" % kv for kv in sorted(counts.items())), good_rows))
            sys.stdout.flush()
    finally:
        server.stop()
        shutil.rmtree(work, ignore_errors=True)
    with open("sweep-faults.txt", "w") as f:
        for reader, what, kind, detail in faults:
            f.write("%s\t%s\t%s\t%s\n" % (reader, what, kind, detail))
    print("%d faults, listed in sweep-faults.txt" % len(faults))


if __name__ == "__main__":
    main()
