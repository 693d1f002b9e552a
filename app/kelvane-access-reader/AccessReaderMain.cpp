// kelvane-access-reader: reads a Microsoft Access database (.mdb) through libmdb for
// Kelvane's Access importer, which starts it as a child and reads its standard output
// (import/AccessChannel.h: the commands and the messages). A damaged file may crash
// libmdb; then this process ends and Kelvane reports the file as damaged.
//
// Memo and OLE values are read whole, never cut at libmdb's bind size; numbers and dates
// come typed (the process keeps the "C" locale, so libmdb's texts use ".").
//
// libmdb believes the page numbers, row offsets and lengths it finds: a page of random
// bytes becomes records of random bytes. So every page a table's records come from is
// read again here and checked (a data page of that table, its rows within it), each
// record's values must lie within the record, and long values (memo, OLE) are read here
// from their pages, each checked (a long-value page, the row there, the lengths adding up
// to the length stated). What fails is refused as damage, never sent.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <mdbtools.h>

#include "import/AccessChannel.h"

namespace {

using kvaccess::TMessage;
using kvaccess::TRefusal;

constexpr int kMemoHeader = 12;  // length and flags, page and row of the first piece
constexpr quint32 kLongValueMark = 0x4C41564C;  // "LVAL" where a data page names its table
constexpr unsigned kOffsetMask = 0x1fff;        // a row offset without its flags
constexpr unsigned kDeletedRow = 0x4000;
// The date form asked of libmdb; strftime writes it the same in every locale.
const char* const kDateFormat = "%Y-%m-%d %H:%M:%S";

quint32 U32At(const unsigned char* p) { return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24; }
unsigned U16At(const unsigned char* p) { return unsigned(p[0]) | unsigned(p[1]) << 8; }

// The pages of the file as they are on disk, read apart from libmdb's buffers, and what
// makes one a data page whose rows can be believed.
class TPages {
public:
    TPages(MdbHandle* mdb, int fd, qint64 pages)
        : fd_(fd), pages_(pages), size_(size_t(mdb->fmt->pg_size)), rowCount_(mdb->fmt->row_count_offset) {}
    qint64 Count() const { return pages_; }
    size_t Size() const { return size_; }

    // Page pg whole; false for the header page, a page past the end, or a failed read.
    bool Read(qint64 pg, std::vector<unsigned char>& buf) const {
        if (pg < 1 || pg >= pages_) return false;
        buf.resize(size_);
        size_t done = 0;
        while (done < size_) {
            const ssize_t n = ::pread(fd_, buf.data() + done, size_ - done, off_t(pg) * off_t(size_) + off_t(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    }

    // Whether page is a data page of owner (a table definition's page, or the long-value
    // mark) whose row offsets all lie after the offset table and before the page's end,
    // each row ending where the one before it starts.
    bool IsDataPage(const unsigned char* page, quint32 owner) const {
        if (page[0] != 0x01 || U32At(page + 4) != owner) return false;
        const unsigned rows = U16At(page + rowCount_);
        const size_t tableEnd = size_t(rowCount_) + 2 + 2 * size_t(rows);
        if (tableEnd > size_) return false;
        size_t end = size_;
        for (unsigned i = 0; i < rows; ++i) {
            const size_t start = U16At(page + rowCount_ + 2 + 2 * i) & kOffsetMask;
            if (start < tableEnd || start > end) return false;
            end = start;
        }
        return true;
    }

    // Row row of a page IsDataPage accepted: its start and length; false past its rows or
    // for a deleted row.
    bool Row(const unsigned char* page, unsigned row, size_t& start, size_t& len) const {
        if (row >= U16At(page + rowCount_)) return false;
        const unsigned entry = U16At(page + rowCount_ + 2 + 2 * row);
        if (entry & kDeletedRow) return false;
        start = entry & kOffsetMask;
        const size_t end = row == 0 ? size_ : U16At(page + rowCount_ + 2 * row) & kOffsetMask;
        len = end - start;
        return true;
    }

private:
    int fd_;
    qint64 pages_;
    size_t size_;
    unsigned rowCount_;
};

// Every byte goes out, or the program ends: a parent that stopped reading (a preview has
// its rows) needs nothing more.
void WriteAll(const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(STDOUT_FILENO, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            std::_Exit(3);
        }
        p += w;
        n -= size_t(w);
    }
}

// Messages go out in writes of about 64 KiB: a write a record would cost more than the
// record. Records wait for a full buffer; every other message goes out at once, as the
// parent waits for it.
QByteArray& Pending() {
    static QByteArray pending = [] {
        QByteArray b;
        b.reserve(1 << 17);
        return b;
    }();
    return pending;
}

void Flush() {
    WriteAll(Pending().constData(), size_t(Pending().size()));
    Pending().truncate(0);  // keeps its memory
}

int Refuse(TRefusal why) {
    kvaccess::TWriter w(Pending());
    w.Begin(TMessage::Refused).U8(quint8(why));
    w.End();
    Flush();
    return 1;
}

// The bytes of a value libmdb cannot give whole, or found where they cannot be.
struct TDamaged {
    TRefusal why;
};

// An open table and the record libmdb fetched last.
struct TTable {
    MdbHandle* mdb = nullptr;
    MdbTableDef* def = nullptr;
    const TPages* pages = nullptr;
    std::vector<MdbColumn*> cols;
    std::vector<std::vector<char>> buffers;
    std::vector<int> lengths;
    std::vector<bool> nulls;
    std::vector<bool> checked;  // by page number: found a sound data page of this table
    size_t rowStart = 0, rowLen = 0;  // the record within libmdb's page
    unsigned maxCols = 256;           // the columns the table ever had (Jet 4)

    quint32 Owner() const { return quint32(def->entry->table_pg); }

    // Whether page pg is a data page of this table.
    bool CheckPage(qint64 pg) {
        if (pg < 1 || pg >= pages->Count()) return false;
        if (checked.empty()) checked.assign(size_t(pages->Count()), false);
        if (checked[size_t(pg)]) return true;
        if (!pages->Read(pg, page) || !pages->IsDataPage(page.data(), Owner())) return false;
        checked[size_t(pg)] = true;
        return true;
    }
    std::vector<unsigned char> page;  // CheckPage's

    // Every page the table's usage map names, before a record is sent. A page past the end
    // of a cut file is left to the count of records at the end.
    void CheckPages() {
        if (!def->usage_map) return;
        gint32 pg = 0;
        for (qint64 guard = 0; guard <= pages->Count(); ++guard) {
            pg = mdb_map_find_next(mdb, def->usage_map, unsigned(def->map_sz), guint32(pg));
            if (pg <= 0 || pg >= pages->Count()) return;
            if (!CheckPage(pg)) throw TDamaged{TRefusal::DamagedPage};
        }
    }

    // The table's definition: known types, each fixed or variable as its type is, no two
    // columns at one number, variable index or fixed place, and names of printable
    // characters, none twice. libmdb gives its own sizes for fixed types and reads a
    // column's number as one byte, so for Jet 4 the column entries and name lengths are
    // read from the definition's page too: fixed values of their type's size, text and
    // binary of 1 to 510 bytes, numbers below the count of columns the table ever had
    // (deleted ones keep theirs), names of whole characters.
    bool DefinitionIsSound() {
        std::vector<int> numbers, varIndexes;
        QStringList names;
        for (MdbColumn* col : cols) {
            const int type = col->col_type;
            const bool variable = IsVariable(type);
            if (!variable && type != MDB_BOOL && FixedSize(type) == 0) return false;
            if (bool(col->is_fixed) == variable) return false;
            if (col->col_num < 0 || col->col_num > 255) return false;
            numbers.push_back(col->col_num);
            if (variable) {
                if (col->var_col_num > 255) return false;
                varIndexes.push_back(int(col->var_col_num));
            }
            const QString name = QString::fromUtf8(col->name, qsizetype(strnlen(col->name, sizeof col->name)));
            if (name.isEmpty() || names.contains(name, Qt::CaseInsensitive)) return false;
            for (const QChar c : name)
                if (!c.isPrint()) return false;
            names.push_back(name);
        }
        for (auto* list : {&numbers, &varIndexes}) {
            std::sort(list->begin(), list->end());
            if (std::adjacent_find(list->begin(), list->end()) != list->end()) return false;
        }
        return IS_JET3(mdb) || Jet4EntriesAreSound();
    }

    static bool IsVariable(int type) {
        return type == MDB_TEXT || type == MDB_BINARY || type == MDB_MEMO || type == MDB_OLE;
    }

    // The Jet 4 definition page: the count of columns ever (41), the column entries of 25
    // bytes after the real indexes' of 12 (from 63), then each name's length and name. A
    // definition longer than its first page is checked as far as that page goes.
    bool Jet4EntriesAreSound() {
        std::vector<unsigned char> page;
        if (!pages->Read(qint64(Owner()), page) || page[0] != 0x02) return false;
        maxCols = U16At(page.data() + 41);
        if (maxCols < def->num_cols || maxCols > 256) return false;
        std::vector<std::pair<unsigned, unsigned>> fixedSpans;
        size_t at = 63 + 12 * size_t(def->num_real_idxs);
        for (unsigned i = 0; i < def->num_cols; ++i, at += 25) {
            if (at + 25 > page.size()) return true;
            const unsigned char* e = page.data() + at;
            const int type = e[0];
            const unsigned size = U16At(e + 23);
            if (U16At(e + 5) >= maxCols) return false;
            if (type == MDB_TEXT || type == MDB_BINARY) {
                if (size < 1 || size > 510) return false;
            } else if (type == MDB_BOOL) {
                if (size > 1) return false;  // a yes/no value is its null bit
            } else if (!IsVariable(type)) {
                if (int(size) != FixedSize(type)) return false;
                fixedSpans.emplace_back(U16At(e + 21), U16At(e + 21) + size);
            }
        }
        std::sort(fixedSpans.begin(), fixedSpans.end());
        for (size_t i = 1; i < fixedSpans.size(); ++i)
            if (fixedSpans[i].first < fixedSpans[i - 1].second) return false;
        for (unsigned i = 0; i < def->num_cols; ++i) {
            if (at + 2 > page.size()) return true;
            const unsigned n = U16At(page.data() + at);
            if (n == 0 || n % 2 != 0 || n > 2 * MDB_MAX_OBJ_NAME) return false;
            at += 2 + n;
        }
        return true;
    }

    // The record just fetched: on a page of this table, within it, with its null bits (a
    // yes/no value is its bit) and each value within the record. A Jet 4 record is its
    // column count, the fixed values, the variable ones, their end, their offsets
    // (last first), their count and the null bits: the offsets rise from the end of the
    // fixed values to the end, fixed values lie before the first, and text is whole
    // characters (two bytes each, unless compressed).
    void CheckRecord() {
        if (!CheckPage(def->cur_phys_pg)) throw TDamaged{TRefusal::DamagedPage};
        nulls.assign(cols.size(), false);
        int start = 0;
        size_t len = 0;
        if (def->cur_row == 0 || mdb_find_row(mdb, int(def->cur_row) - 1, &start, &len) != 0)
            throw TDamaged{TRefusal::DamagedRecord};
        rowStart = size_t(start) & kOffsetMask;
        rowLen = len;
        const bool jet3 = IS_JET3(mdb);
        if (len < 2 || rowStart + len > pages->Size()) throw TDamaged{TRefusal::DamagedRecord};
        const unsigned char* row = mdb->pg_buf + rowStart;
        const unsigned rowCols = jet3 ? row[0] : U16At(row);
        const size_t maskSize = (rowCols + 7) / 8;
        if (maskSize >= len || rowCols > maxCols) throw TDamaged{TRefusal::DamagedRecord};
        const unsigned char* mask = row + len - maskSize;
        size_t fixedEnd = len;  // where the fixed values must end, within the record
        if (!jet3) {
            size_t fixedData = 2;
            for (MdbColumn* col : cols)
                if (col->is_fixed && col->col_type != MDB_BOOL && unsigned(col->col_num) < rowCols)
                    fixedData = std::max(fixedData, size_t(2 + col->fixed_offset + col->col_size));
            if (len < maskSize + 2) throw TDamaged{TRefusal::DamagedRecord};
            const size_t countAt = len - maskSize - 2;
            const size_t varCount = U16At(row + countAt);
            // Each variable value is one of the record's columns.
            if (varCount > rowCols || countAt < 2 * (varCount + 1) + fixedData) throw TDamaged{TRefusal::DamagedRecord};
            const size_t endAt = countAt - 2 * (varCount + 1);
            size_t previous = fixedData;
            for (size_t v = 0; v <= varCount; ++v) {
                const size_t offset = U16At(row + (v == varCount ? endAt : countAt - 2 * (v + 1)));
                if (offset < previous || offset > endAt) throw TDamaged{TRefusal::DamagedRecord};
                if (v == 0) fixedEnd = offset;
                previous = offset;
            }
        }
        for (size_t i = 0; i < cols.size(); ++i) {
            MdbColumn* col = cols[i];
            const unsigned n = unsigned(col->col_num);
            nulls[i] = n >= rowCols || !(mask[n / 8] & (1u << (n % 8)));
            if (nulls[i] || col->col_type == MDB_BOOL) continue;
            if (col->cur_value_start < 0 || col->cur_value_len < 0 || size_t(col->cur_value_start) < rowStart ||
                size_t(col->cur_value_start) + size_t(col->cur_value_len) > rowStart + rowLen)
                throw TDamaged{TRefusal::DamagedRecord};
            const int fixed = FixedSize(col->col_type);
            if (fixed > 0 && (col->cur_value_len != fixed ||
                              size_t(col->cur_value_start) + size_t(fixed) > rowStart + fixedEnd))
                throw TDamaged{TRefusal::DamagedRecord};
            if ((col->col_type == MDB_MEMO || col->col_type == MDB_OLE) && col->cur_value_len < kMemoHeader)
                throw TDamaged{TRefusal::DamagedRecord};
            if (col->col_type == MDB_TEXT && !jet3 && col->cur_value_len % 2 != 0 &&
                !(col->cur_value_len >= 2 && mdb->pg_buf[col->cur_value_start] == 0xFF &&
                  mdb->pg_buf[col->cur_value_start + 1] == 0xFE))
                throw TDamaged{TRefusal::DamagedRecord};
        }
    }

    static int FixedSize(int type) {
        switch (type) {
        case MDB_BYTE: return 1;
        case MDB_INT: return 2;
        case MDB_LONGINT: case MDB_FLOAT: case MDB_COMPLEX: return 4;
        case MDB_MONEY: case MDB_DOUBLE: case MDB_DATETIME: return 8;
        case MDB_REPID: return 16;
        case MDB_NUMERIC: return 17;
        default: return 0;
        }
    }

    // A memo or OLE value whole: inline, on one long-value page or over a chain of them,
    // each piece checked and the pieces together exactly the length the value states.
    QByteArray LongValue(MdbColumn* col) {
        const unsigned char* header = mdb->pg_buf + col->cur_value_start;
        const quint32 word = U32At(header);
        const quint32 stated = word & 0x3fffffffu;
        const quint32 flags = word >> 30;
        if (flags == 2) {  // inline
            if (quint32(col->cur_value_len - kMemoHeader) != stated) throw TDamaged{TRefusal::DamagedLongValue};
            return QByteArray(reinterpret_cast<const char*>(header + kMemoHeader), qsizetype(stated));
        }
        if (flags == 3 || quint64(stated) > quint64(pages->Count()) * pages->Size())
            throw TDamaged{TRefusal::DamagedLongValue};
        const bool onePage = flags == 1;
        quint32 pgRow = U32At(header + 4);
        QByteArray value;
        value.reserve(qsizetype(stated));
        std::vector<unsigned char> buf;
        // A chain that loops would never end: it cannot have more pieces than pages.
        for (qint64 guard = 0; guard < pages->Count(); ++guard) {
            size_t start = 0, len = 0;
            if (!pages->Read(qint64(pgRow >> 8), buf) || !pages->IsDataPage(buf.data(), kLongValueMark) ||
                !pages->Row(buf.data(), pgRow & 0xff, start, len))
                throw TDamaged{TRefusal::DamagedLongValue};
            const unsigned char* piece = buf.data() + start;
            if (!onePage) {
                if (len < 4) throw TDamaged{TRefusal::DamagedLongValue};
                pgRow = U32At(piece);
                piece += 4;
                len -= 4;
            }
            // A piece longer than what is left of the value is no piece of it.
            const size_t left = size_t(stated) - size_t(value.size());
            if (len > left || (onePage && len != left)) throw TDamaged{TRefusal::DamagedLongValue};
            value.append(reinterpret_cast<const char*>(piece), qsizetype(len));
            if (quint32(value.size()) == stated) return value;
            if (onePage || pgRow == 0) break;
        }
        throw TDamaged{TRefusal::DamagedLongValue};
    }

    // Column i of the current record: Null; bool; qlonglong; double; QDateTime; QString
    // for text and memo, decimal text for currency; QByteArray for OLE and binary.
    QVariant Value(size_t i) {
        MdbColumn* col = cols[i];
        const bool null = nulls[i];
        if (col->col_type == MDB_BOOL) return QVariant(!null);
        if (null) return QVariant();
        const size_t size = buffers[i].size() - 1;
        const char* text = buffers[i].data();
        switch (col->col_type) {
        case MDB_BYTE: case MDB_INT: case MDB_LONGINT: case MDB_COMPLEX:
            return QVariant(QByteArray(text, qsizetype(strnlen(text, size))).trimmed().toLongLong());
        case MDB_FLOAT:
            // The stored bits, not libmdb's text of them: its digits may not give them back.
            return QVariant(double(mdb_get_single(mdb->pg_buf, col->cur_value_start)));
        case MDB_DOUBLE:
            return QVariant(mdb_get_double(mdb->pg_buf, col->cur_value_start));
        case MDB_DATETIME: {
            const QString s = QString::fromLatin1(text, qsizetype(strnlen(text, size)));
            const QDateTime dt = QDateTime::fromString(s, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            return dt.isValid() ? QVariant(dt) : QVariant(s);
        }
        case MDB_BINARY:
            return QByteArray(reinterpret_cast<const char*>(mdb->pg_buf) + col->cur_value_start, col->cur_value_len);
        case MDB_MEMO: {
            const QByteArray bytes = LongValue(col);
            QByteArray utf8(bytes.size() * 3 + 16, '\0');
            const int n = mdb_unicode2ascii(mdb, bytes.constData(), size_t(bytes.size()), utf8.data(), size_t(utf8.size()));
            utf8.truncate(std::clamp(n, 0, int(utf8.size())));
            return QString::fromUtf8(utf8);
        }
        case MDB_OLE:
            return LongValue(col);
        default:
            // Text, currency, decimal, replication id: libmdb's text.
            return QString::fromUtf8(text, qsizetype(strnlen(text, size)));
        }
    }
};

int ListTables(GPtrArray* catalog) {
    QStringList names;
    for (guint i = 0; i < catalog->len; ++i) {
        auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(catalog, i));
        if (entry && entry->object_type == MDB_TABLE && !mdb_is_system_table(entry))
            names.push_back(QString::fromUtf8(entry->object_name, qsizetype(strnlen(entry->object_name, sizeof entry->object_name))));
    }
    kvaccess::TWriter w(Pending());
    w.Begin(TMessage::Tables).U32(quint32(names.size()));
    for (const QString& n : names) w.Text(n);
    w.End();
    Flush();
    return 0;
}

// Whether the catalog names a table so (in any letter case, as libmdb finds it). The
// catalog as libmdb holds it now: finding a table reads it anew.
bool InCatalog(MdbHandle* mdb, const char* name) {
    GPtrArray* catalog = mdb->catalog;
    for (guint i = 0; catalog && i < catalog->len; ++i) {
        auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(catalog, i));
        if (!entry || entry->object_type != MDB_TABLE) continue;
        const size_t n = strnlen(entry->object_name, sizeof entry->object_name);
        if (n == std::strlen(name) && g_ascii_strncasecmp(entry->object_name, name, n) == 0) return true;
    }
    return false;
}

int SendRows(MdbHandle* mdb, const TPages& pages, const char* name, qint64 limit) {
    std::string tableName(name);
    MdbTableDef* def = tableName.empty() ? nullptr : mdb_read_table_by_name(mdb, tableName.data(), MDB_TABLE);
    // A table the catalog names whose definition cannot be read is damaged, not missing.
    if (!def) return Refuse(!tableName.empty() && InCatalog(mdb, name) ? TRefusal::Damaged : TRefusal::TableNotFound);
    if (!def->entry || !mdb_read_columns(def)) return Refuse(TRefusal::Damaged);
    TTable t;
    t.mdb = mdb;
    t.def = def;
    t.pages = &pages;
    for (unsigned i = 0; i < def->num_cols; ++i) t.cols.push_back(static_cast<MdbColumn*>(g_ptr_array_index(def->columns, i)));
    if (!t.DefinitionIsSound()) return Refuse(TRefusal::DamagedDefinition);
    try {
        t.CheckPages();
    } catch (const TDamaged& d) {
        return Refuse(d.why);
    }
    const size_t bind = std::max<size_t>(mdb->bind_size, size_t(mdb->fmt->pg_size)) + 1;
    t.buffers.resize(def->num_cols);
    t.lengths.assign(def->num_cols, 0);
    kvaccess::TWriter w(Pending());
    {
        w.Begin(TMessage::Columns).U32(def->num_cols);
        for (unsigned i = 0; i < def->num_cols; ++i) {
            MdbColumn* col = t.cols[i];
            t.buffers[i].assign(bind, '\0');
            mdb_bind_column(def, int(i) + 1, t.buffers[i].data(), &t.lengths[i]);
            int size = col->col_size;
            // Jet 4 keeps text as two bytes a character; the size libmdb reports is bytes.
            if (col->col_type == MDB_TEXT && !IS_JET3(mdb)) size /= 2;
            w.Text(QString::fromUtf8(col->name, qsizetype(strnlen(col->name, sizeof col->name))))
                .I32(col->col_type)
                .I32(size);
        }
        w.I64(def->num_rows);
        w.End();
    }
    Flush();
    mdb_rewind_table(def);
    qint64 sent = 0;
    bool ended = false;
    while (limit < 0 || sent < limit) {
        if (!mdb_fetch_row(def)) {
            ended = true;
            break;
        }
        const qsizetype before = Pending().size();
        try {
            t.CheckRecord();
            w.Begin(TMessage::Row).U32(quint32(t.cols.size()));
            for (size_t i = 0; i < t.cols.size(); ++i) w.Value(t.Value(i));
            w.End();
        } catch (const TDamaged& d) {
            // The records before go out whole; this one not at all.
            Pending().truncate(before);
            return Refuse(d.why);
        }
        if (Pending().size() >= 65536) Flush();
        ++sent;
    }
    w.Begin(TMessage::End).I64(sent).U8(ended ? 1 : 0);
    w.End();
    Flush();
    return 0;
}

// libmdb keeps of its catalog what it could read, so a damaged catalog page would make
// tables "not found". Its pages and records are checked as a table's are.
bool CatalogIsSound(MdbHandle* mdb, const TPages& pages) {
    MdbCatalogEntry entry{};
    entry.mdb = mdb;
    entry.object_type = MDB_TABLE;
    entry.table_pg = 2;  // where the catalog's definition lies in every database
    std::strcpy(entry.object_name, "MSysObjects");
    MdbTableDef* def = mdb_read_table(&entry);
    if (!def || !mdb_read_columns(def)) return false;
    TTable t;
    t.mdb = mdb;
    t.def = def;
    t.pages = &pages;
    for (unsigned i = 0; i < def->num_cols; ++i) t.cols.push_back(static_cast<MdbColumn*>(g_ptr_array_index(def->columns, i)));
    try {
        t.CheckPages();
        mdb_rewind_table(def);
        while (mdb_fetch_row(def)) t.CheckRecord();
    } catch (const TDamaged&) {
        return false;
    }
    return true;
}

int Usage() {
    std::fprintf(stderr, "usage: kelvane-access-reader tables FILE | rows FILE TABLE LIMIT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    const std::string mode = argv[1];
    const char* file = argv[2];
    qint64 limit = -1;
    if (mode == "rows" && argc == 5) {
        char* end = nullptr;
        limit = std::strtoll(argv[4], &end, 10);
        if (!end || *end) return Usage();
    } else if (mode != "tables" || argc != 3) {
        return Usage();
    }
    struct stat st {};
    if (::stat(file, &st) != 0 || !S_ISREG(st.st_mode)) return Refuse(TRefusal::NotADatabase);
    MdbHandle* mdb = mdb_open(file, MDB_NOFLAGS);
    if (!mdb) return Refuse(TRefusal::NotADatabase);
    // A database is whole pages: a file that is not was cut short.
    if (mdb->fmt->pg_size <= 0 || st.st_size % mdb->fmt->pg_size != 0) return Refuse(TRefusal::CutShort);
    const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Refuse(TRefusal::NotADatabase);
    const TPages pages(mdb, fd, st.st_size / mdb->fmt->pg_size);
    mdb_set_date_fmt(mdb, kDateFormat);
    mdb_set_shortdate_fmt(mdb, kDateFormat);
    mdb_set_boolean_fmt_numbers(mdb);
    GPtrArray* catalog = mdb_read_catalog(mdb, MDB_TABLE);
    if (!catalog || !CatalogIsSound(mdb, pages)) return Refuse(TRefusal::NoCatalog);
    // The process ends here: what libmdb holds goes with it.
    return mode == "tables" ? ListTables(catalog) : SendRows(mdb, pages, argv[3], limit);
}
