#pragma once
// Paradox tables written by pxlib's own writer for the reader's tests: NAME alpha(20) in
// code page 1252, ID autoincrement, OK logical, AMOUNT number, BORN date, NOTE memo
// (10 bytes in the record, the rest in the .MB).
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// pxlib's header declares C functions without saying so.
extern "C" {
#include <paradox.h>
}

namespace kvparadox {

// The memo of record r (from 1): 300 characters for record 1, 5000 for record 2 (a
// blob of whole blocks), short ones that fit the record for every fifth, else 20..399.
inline std::string Memo(int r) {
    int n = r == 1 ? 300 : r == 2 ? 5000 : r % 5 == 0 ? 1 + r % 9 : 20 + (r * 37) % 380;
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('a' + (i + r) % 26);
    return s;
}

// Writes <base>.db (and <base>.mb) with records rows; returns false when pxlib failed.
inline bool WriteTable(const std::string& base, int rows) {
    pxdoc_t* d = PX_new();
    const char* names[] = {"NAME", "ID", "OK", "AMOUNT", "BORN", "NOTE"};
    const char types[] = {pxfAlpha, pxfAutoInc, pxfLogical, pxfNumber, pxfDate, pxfMemoBLOb};
    const int lens[] = {20, 4, 1, 8, 4, 20};
    // pxlib keeps the field array and frees it on close.
    auto* f = static_cast<pxfield_t*>(std::malloc(sizeof(pxfield_t) * 6));
    for (int i = 0; i < 6; ++i) {
        f[i].px_fname = strdup(names[i]);
        f[i].px_ftype = types[i];
        f[i].px_flen = lens[i];
        f[i].px_fdc = 0;
    }
    if (PX_create_file(d, f, 6, (base + ".db").c_str(), pxfFileTypNonIndexDB) < 0) return false;
    PX_set_parameter(d, "tablename", "t");
    if (PX_set_blob_file(d, (base + ".mb").c_str()) < 0) return false;
    bool ok = true;
    for (int r = 1; r <= rows; ++r) {
        pxval_t* v[6];
        for (int i = 0; i < 6; ++i) {
            MAKE_PXVAL(d, v[i]);
            v[i]->type = types[i];
        }
        // "café N" in code page 1252.
        std::string name = "caf\xE9 " + std::to_string(r);
        std::string memo = Memo(r);
        v[0]->value.str.val = name.data();
        v[0]->value.str.len = int(name.size());
        v[1]->value.lval = r;
        v[2]->value.lval = r % 2;
        v[3]->value.dval = r + 0.25;
        v[4]->value.lval = PX_GregorianToSdn(2020, 1, 1 + (r - 1) % 28) - 1721425;
        v[5]->value.str.val = memo.data();
        v[5]->value.str.len = int(memo.size());
        if (PX_insert_record(d, v) < 0) ok = false;
        for (int i = 0; i < 6; ++i) FREE_PXVAL(d, v[i]);
    }
    PX_close(d);
    PX_delete(d);
    return ok;
}

}  // namespace kvparadox
