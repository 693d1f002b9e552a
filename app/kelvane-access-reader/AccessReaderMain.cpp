// kelvane-access-reader: reads a Microsoft Access database (.mdb) through libmdb for
// Kelvane's Access importer, which starts it as a child and reads its standard output
// (import/AccessChannel.h: the commands and the messages). A damaged file may crash
// libmdb; then this process ends and Kelvane reports the file as damaged.
//
// Memo and OLE values are read whole, never cut at libmdb's bind size; numbers and dates
// come typed (the process keeps the "C" locale, so libmdb's texts use ".").
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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
// The date form asked of libmdb; strftime writes it the same in every locale.
const char* const kDateFormat = "%Y-%m-%d %H:%M:%S";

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

// An open table and the record libmdb fetched last.
struct TTable {
    MdbHandle* mdb = nullptr;
    MdbTableDef* def = nullptr;
    qint64 pages = 0;
    std::vector<MdbColumn*> cols;
    std::vector<std::vector<char>> buffers;
    std::vector<int> lengths;
    std::vector<bool> nulls;

    // The null bits of the record just fetched (a yes/no value is its bit).
    void ReadNullMask() {
        nulls.assign(cols.size(), false);
        int start = 0;
        size_t len = 0;
        if (def->cur_row == 0 || mdb_find_row(mdb, int(def->cur_row) - 1, &start, &len) != 0) return;
        start &= 0x1fff;
        const bool jet3 = IS_JET3(mdb);
        if (len < 2 || size_t(start) + len > size_t(mdb->fmt->pg_size)) return;
        const unsigned rowCols = jet3 ? mdb->pg_buf[start] : unsigned(mdb->pg_buf[start] | mdb->pg_buf[start + 1] << 8);
        const size_t maskSize = (rowCols + 7) / 8;
        if (maskSize >= len) return;
        const unsigned char* mask = mdb->pg_buf + start + len - maskSize;
        for (size_t i = 0; i < cols.size(); ++i) {
            const unsigned n = unsigned(cols[i]->col_num);
            nulls[i] = n >= rowCols || !(mask[n / 8] & (1u << (n % 8)));
        }
    }

    // A memo or OLE value whole: inline, on one long-value page or over a chain of them.
    QByteArray LongValue(MdbColumn* col, size_t bufferSize) {
        if (col->cur_value_len < kMemoHeader || col->cur_value_start < 0 ||
            col->cur_value_start + col->cur_value_len > int(mdb->fmt->pg_size))
            return QByteArray();
        char header[kMemoHeader];
        std::memcpy(header, mdb->pg_buf + col->cur_value_start, kMemoHeader);
        const quint32 stated = quint32(mdb_get_int32(header, 0)) & 0x3fffffffu;
        QByteArray value;
        size_t n = mdb_ole_read(mdb, col, header, bufferSize);
        value.append(static_cast<const char*>(col->bind_ptr), qsizetype(std::min(n, bufferSize)));
        // A chain that loops would never end: it cannot have more pieces than pages.
        for (qint64 guard = 0; guard < pages && (n = mdb_ole_read_next(mdb, col, header)) > 0; ++guard) {
            value.append(static_cast<const char*>(col->bind_ptr), qsizetype(std::min(n, bufferSize)));
            if (quint32(value.size()) > stated) break;
        }
        if (quint32(value.size()) > stated) value.truncate(qsizetype(stated));
        return value;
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
        const bool inPage = col->cur_value_start >= 0 && col->cur_value_len >= 0 &&
                            col->cur_value_start + col->cur_value_len <= int(mdb->fmt->pg_size);
        switch (col->col_type) {
        case MDB_BYTE: case MDB_INT: case MDB_LONGINT: case MDB_COMPLEX:
            return QVariant(QByteArray(text, qsizetype(strnlen(text, size))).trimmed().toLongLong());
        case MDB_FLOAT:
            // The stored bits, not libmdb's text of them: its digits may not give them back.
            return inPage && col->cur_value_len == 4 ? QVariant(double(mdb_get_single(mdb->pg_buf, col->cur_value_start)))
                                                     : QVariant(QByteArray(text, qsizetype(strnlen(text, size))).toDouble());
        case MDB_DOUBLE:
            return inPage && col->cur_value_len == 8 ? QVariant(mdb_get_double(mdb->pg_buf, col->cur_value_start))
                                                     : QVariant(QByteArray(text, qsizetype(strnlen(text, size))).toDouble());
        case MDB_DATETIME: {
            const QString s = QString::fromLatin1(text, qsizetype(strnlen(text, size)));
            const QDateTime dt = QDateTime::fromString(s, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            return dt.isValid() ? QVariant(dt) : QVariant(s);
        }
        case MDB_BINARY:
            if (!inPage) return QByteArray();
            return QByteArray(reinterpret_cast<const char*>(mdb->pg_buf) + col->cur_value_start, col->cur_value_len);
        case MDB_MEMO: {
            const QByteArray bytes = LongValue(col, size);
            QByteArray utf8(bytes.size() * 3 + 16, '\0');
            const int n = mdb_unicode2ascii(mdb, bytes.constData(), size_t(bytes.size()), utf8.data(), size_t(utf8.size()));
            utf8.truncate(std::clamp(n, 0, int(utf8.size())));
            return QString::fromUtf8(utf8);
        }
        case MDB_OLE:
            return LongValue(col, size);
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

int SendRows(MdbHandle* mdb, qint64 pages, const char* name, qint64 limit) {
    std::string tableName(name);
    MdbTableDef* def = tableName.empty() ? nullptr : mdb_read_table_by_name(mdb, tableName.data(), MDB_TABLE);
    // A table the catalog names whose definition cannot be read is damaged, not missing.
    if (!def) return Refuse(!tableName.empty() && InCatalog(mdb, name) ? TRefusal::Damaged : TRefusal::TableNotFound);
    if (!mdb_read_columns(def)) return Refuse(TRefusal::Damaged);
    TTable t;
    t.mdb = mdb;
    t.def = def;
    t.pages = pages;
    const size_t bind = std::max<size_t>(mdb->bind_size, size_t(mdb->fmt->pg_size)) + 1;
    t.buffers.resize(def->num_cols);
    t.lengths.assign(def->num_cols, 0);
    kvaccess::TWriter w(Pending());
    {
        w.Begin(TMessage::Columns).U32(def->num_cols);
        for (unsigned i = 0; i < def->num_cols; ++i) {
            auto* col = static_cast<MdbColumn*>(g_ptr_array_index(def->columns, i));
            t.cols.push_back(col);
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
        t.ReadNullMask();
        w.Begin(TMessage::Row).U32(quint32(t.cols.size()));
        for (size_t i = 0; i < t.cols.size(); ++i) w.Value(t.Value(i));
        w.End();
        if (Pending().size() >= 65536) Flush();
        ++sent;
    }
    w.Begin(TMessage::End).I64(sent).U8(ended ? 1 : 0);
    w.End();
    Flush();
    return 0;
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
    const qint64 pages = st.st_size / mdb->fmt->pg_size;
    mdb_set_date_fmt(mdb, kDateFormat);
    mdb_set_shortdate_fmt(mdb, kDateFormat);
    mdb_set_boolean_fmt_numbers(mdb);
    GPtrArray* catalog = mdb_read_catalog(mdb, MDB_TABLE);
    if (!catalog) return Refuse(TRefusal::NoCatalog);
    // The process ends here: what libmdb holds goes with it.
    return mode == "tables" ? ListTables(catalog) : SendRows(mdb, pages, argv[3], limit);
}
