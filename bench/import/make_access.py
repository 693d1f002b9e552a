#!/usr/bin/python3
"""Writes a Jet 4 database of one user table "Big" for the Access read benchmark:
Id long, Label text(50), Amount double, Note memo (inline), ROWS records, built with
the test sample's generator (tests/fixtures/import/make_jet4.py).

usage: make_access.py OUTPUT.mdb ROWS
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "fixtures", "import"))
from make_jet4 import DOUBLE, LONG, MEMO, PAGE, TEXT, Database, Table, usage_map  # noqa: E402


def build(path, rows):
    db = Database()
    catalog = Table("MSysObjects", [("Id", LONG, 0), ("ParentId", LONG, 0), ("Name", TEXT, 128),
                                    ("Type", 3, 0), ("Flags", LONG, 0), ("LvProp", 0x0B, 0)], system=True)
    big = Table("Big", [("Id", LONG, 0), ("Label", TEXT, 50), ("Amount", DOUBLE, 0), ("Note", MEMO, 0)])
    big.rows = [[i, "Label %d" % i, i * 0.25, "note %d" % (i % 97)] for i in range(1, rows + 1)]
    tables = [catalog, big]
    tdef = {t.name: db.new_page() for t in tables}
    catalog.rows = [[tdef[t.name], 0x0F000000 if t is catalog else 0x0F000001, t.name, 1,
                     -2147483646 if t.system else 0, None] for t in tables]
    data = {}
    for t in tables:
        pages, chunk, used = [], [], 14
        for r in (t.row_bytes(db, v) for v in t.rows):
            if used + len(r) + 2 > PAGE:
                pages.append(db.data_page(tdef[t.name], chunk))
                chunk, used = [], 14
            chunk.append(r)
            used += len(r) + 2
        if chunk:
            pages.append(db.data_page(tdef[t.name], chunk))
        data[t.name] = pages
    maps = []
    for i, t in enumerate(tables):
        maps.append(usage_map(data[t.name]))
        maps.append(usage_map([]))
        db.pages[tdef[t.name]] = t.tdef(len(t.rows), (1 << 8) | (2 * i), (1 << 8) | (2 * i + 1))
    mp = db.pages[1]
    mp[0:2] = b"\x01\x01"
    mp[12:14] = len(maps).to_bytes(2, "little")
    end = PAGE
    for i, m in enumerate(maps):
        start = end - len(m)
        assert start > 14 + 2 * len(maps), "the usage maps do not fit page 1"
        mp[start:end] = m
        mp[14 + 2 * i:16 + 2 * i] = start.to_bytes(2, "little")
        end = start
    db.write(path)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    build(sys.argv[1], int(sys.argv[2]))
