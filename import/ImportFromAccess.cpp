#include "import/ImportFromAccess.h"

#include <cstring>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <mdbtools.h>

#include "import/ImportMessages.h"
#include "import/NumericCLocale.h"

namespace {

constexpr int kPreviewRecords = 20;  // rows 1..19
constexpr int kMemoHeader = 12;      // length and flags, page and row of the first piece

// The date form asked of libmdb; strftime writes it the same in every locale.
const char* const kDateFormat = "%Y-%m-%d %H:%M:%S";

QString NotFound(const QString& name, const QString& file) {
    return QStringLiteral("Table '%1' not found in '%2'").arg(name, file);
}

}  // namespace

// --- Database ----------------------------------------------------------------------------

struct TAccessDatabase::Impl {
    MdbHandle* mdb = nullptr;
    qint64 pages = 0;
    ~Impl() {
        if (mdb) mdb_close(mdb);
    }
};

TAccessDatabase::TAccessDatabase(const QString& fileName) : fileName_(fileName), d_(std::make_unique<Impl>()) {
    auto fail = [&](const QString& why) {
        return EDatabaseError(QStringLiteral("Cannot open Access database '%1': %2").arg(fileName, why));
    };
    const QFileInfo info(fileName);
    if (!info.isFile()) throw fail(QStringLiteral("the file does not exist"));
    if (info.size() < 3 * 2048) throw fail(QStringLiteral("the file is too short to be a database"));
    {
        TNumericCLocale cLocale;
        d_->mdb = mdb_open(QFile::encodeName(fileName).constData(), MDB_NOFLAGS);
    }
    if (!d_->mdb) throw fail(QStringLiteral("it is no Access database libmdb can read"));
    d_->pages = info.size() / d_->mdb->fmt->pg_size + 1;
    mdb_set_date_fmt(d_->mdb, kDateFormat);
    mdb_set_shortdate_fmt(d_->mdb, kDateFormat);
    mdb_set_boolean_fmt_numbers(d_->mdb);
    TNumericCLocale cLocale;
    if (!mdb_read_catalog(d_->mdb, MDB_TABLE)) throw fail(QStringLiteral("its catalog cannot be read"));
}

TAccessDatabase::~TAccessDatabase() = default;

QStringList TAccessDatabase::UserTables() {
    QStringList names;
    TNumericCLocale cLocale;
    GPtrArray* catalog = mdb_read_catalog(d_->mdb, MDB_TABLE);
    if (!catalog) return names;
    for (guint i = 0; i < catalog->len; ++i) {
        auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(catalog, i));
        if (entry && entry->object_type == MDB_TABLE && !mdb_is_system_table(entry))
            names.push_back(QString::fromUtf8(entry->object_name));
    }
    return names;
}

// --- Table -------------------------------------------------------------------------------

struct TAccessTable::Impl {
    TAccessDatabase* db = nullptr;
    MdbHandle* mdb = nullptr;
    MdbTableDef* table = nullptr;
    std::vector<MdbColumn*> cols;
    std::vector<std::vector<char>> buffers;
    std::vector<int> lengths;
    std::vector<bool> nulls;  // of the current record
    bool onRecord = false;
    ~Impl() {
        if (table) mdb_free_tabledef(table);
    }

    // The null bits of the record just fetched (a yes/no value is its bit).
    void ReadNullMask() {
        nulls.assign(cols.size(), false);
        int start = 0;
        size_t len = 0;
        if (table->cur_row == 0 || mdb_find_row(mdb, int(table->cur_row) - 1, &start, &len) != 0) return;
        start &= 0x1fff;
        const bool jet3 = IS_JET3(mdb);
        if (len < 2) return;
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
        value.append(static_cast<const char*>(col->bind_ptr), qsizetype(n));
        // A chain that loops would never end: it cannot have more pieces than pages.
        for (qint64 guard = 0; guard < db->d_->pages && (n = mdb_ole_read_next(mdb, col, header)) > 0; ++guard)
            value.append(static_cast<const char*>(col->bind_ptr), qsizetype(n));
        if (quint32(value.size()) > stated) value.truncate(qsizetype(stated));
        return value;
    }
};

std::unique_ptr<TAccessTable> TAccessDatabase::OpenTable(const QString& name) {
    QByteArray n = name.toUtf8();
    TNumericCLocale cLocale;
    MdbTableDef* t = name.isEmpty() ? nullptr : mdb_read_table_by_name(d_->mdb, n.data(), MDB_TABLE);
    if (!t) throw EDatabaseError(NotFound(name, fileName_));
    std::unique_ptr<TAccessTable> table(new TAccessTable);
    auto& d = *(table->d_ = std::make_unique<TAccessTable::Impl>());
    d.db = this;
    d.mdb = d_->mdb;
    d.table = t;
    if (!mdb_read_columns(t)) throw EDatabaseError(NotFound(name, fileName_));
    const size_t bind = std::max<size_t>(d_->mdb->bind_size, size_t(d_->mdb->fmt->pg_size)) + 1;
    d.buffers.resize(t->num_cols);
    d.lengths.assign(t->num_cols, 0);
    for (unsigned i = 0; i < t->num_cols; ++i) {
        auto* col = static_cast<MdbColumn*>(g_ptr_array_index(t->columns, i));
        d.cols.push_back(col);
        d.buffers[i].assign(bind, '\0');
        mdb_bind_column(t, int(i) + 1, d.buffers[i].data(), &d.lengths[i]);
        TAccessColumn c;
        c.Name = QString::fromUtf8(col->name);
        c.Type = col->col_type;
        c.Size = col->col_size;
        // Jet 4 keeps text as two bytes a character; the size libmdb reports is bytes.
        if (c.Type == MDB_TEXT && !IS_JET3(d_->mdb)) c.Size /= 2;
        table->columns_.push_back(c);
    }
    table->Rewind();
    return table;
}

TAccessTable::~TAccessTable() = default;

int TAccessTable::ColumnIndex(const QString& name) const {
    for (size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i].Name.compare(name, Qt::CaseInsensitive) == 0) return int(i);
    return -1;
}

int TAccessTable::RecordCount() const { return int(std::min<unsigned>(d_->table->num_rows, 2147483647u)); }

void TAccessTable::Rewind() {
    mdb_rewind_table(d_->table);
    d_->onRecord = false;
}

bool TAccessTable::Fetch() {
    TNumericCLocale cLocale;
    d_->onRecord = mdb_fetch_row(d_->table) != 0;
    if (d_->onRecord) d_->ReadNullMask();
    return d_->onRecord;
}

QVariant TAccessTable::Value(int i) {
    if (!d_->onRecord || i < 0 || i >= int(d_->cols.size())) return QVariant();
    MdbColumn* col = d_->cols[size_t(i)];
    const bool null = d_->nulls[size_t(i)];
    if (col->col_type == MDB_BOOL) return QVariant(!null);
    if (null) return QVariant();
    const char* text = d_->buffers[size_t(i)].data();
    const auto raw = [&] {
        return QByteArray(reinterpret_cast<const char*>(d_->mdb->pg_buf) + col->cur_value_start, col->cur_value_len);
    };
    TNumericCLocale cLocale;
    switch (col->col_type) {
    case MDB_BYTE: case MDB_INT: case MDB_LONGINT: case MDB_COMPLEX:
        return QVariant(QByteArray(text).trimmed().toLongLong());
    case MDB_FLOAT:
        // The stored bits, not libmdb's text of them: its digits may not give them back.
        return col->cur_value_len == 4 ? QVariant(double(mdb_get_single(d_->mdb->pg_buf, col->cur_value_start)))
                                       : QVariant(QByteArray(text).toDouble());
    case MDB_DOUBLE:
        return col->cur_value_len == 8 ? QVariant(mdb_get_double(d_->mdb->pg_buf, col->cur_value_start))
                                       : QVariant(QByteArray(text).toDouble());
    case MDB_DATETIME: {
        const QDateTime dt = QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        return dt.isValid() ? QVariant(dt) : QVariant(QString::fromUtf8(text));
    }
    case MDB_BINARY:
        return raw();
    case MDB_MEMO: {
        const QByteArray bytes = d_->LongValue(col, d_->buffers[size_t(i)].size() - 1);
        QByteArray utf8(bytes.size() * 3 + 16, '\0');
        const int n = mdb_unicode2ascii(d_->mdb, bytes.constData(), size_t(bytes.size()), utf8.data(), size_t(utf8.size()));
        utf8.truncate(std::max(0, n));
        return QString::fromUtf8(utf8);
    }
    case MDB_OLE:
        return d_->LongValue(col, d_->buffers[size_t(i)].size() - 1);
    default:
        // Text, currency, decimal, replication id: libmdb's text.
        return QString::fromUtf8(text, qsizetype(strnlen(text, d_->buffers[size_t(i)].size())));
    }
}

// --- Wizard routines ---------------------------------------------------------------------

std::pair<QString, QString> AccessColumnType(const TAccessColumn& c) {
    auto t = [](const char* type) { return std::make_pair(QString::fromLatin1(type), QStringLiteral("0")); };
    switch (c.Type) {
    case MDB_BOOL: case MDB_BYTE: return t("tinyint");
    case MDB_INT: return t("int");
    case MDB_LONGINT: return t("bigint");
    case MDB_MONEY: case MDB_FLOAT: case MDB_DOUBLE: return t("double");
    case MDB_DATETIME: return t("datetime");
    case MDB_TEXT: return {QStringLiteral("varchar"), QString::number(c.Size)};
    case MDB_MEMO: return t("longtext");
    // Pictures and documents are bytes: a text column would refuse them.
    case MDB_OLE: case MDB_BINARY: return t("longblob");
    default: return t("longtext");
    }
}

void ListAccessTables(QStringList& names, const QString& fileName, const QString& tableName) {
    if (fileName.isEmpty())
        throw Exception(ImportMessage(ImportMsg::PropertyNotSpecified).replace(QStringLiteral("%s"), QStringLiteral("DatabaseName")));
    names.clear();
    if (!QFileInfo::exists(fileName)) return;
    try {
        TAccessDatabase db(fileName);
        if (tableName.isEmpty()) {
            names = db.UserTables();
            return;
        }
        const auto table = db.OpenTable(tableName);
        for (const TAccessColumn& c : table->Columns()) names.push_back(c.Name);
    } catch (const std::exception&) {
        // The wizard only lists: what was found stays.
    }
}

void PreviewAccessTable(const QString& nameList, const QString& fileName, const TPreviewAddRow& addRow,
                        QStringList& names, const QString& tableName) {
    std::unique_ptr<TAccessDatabase> db;
    std::unique_ptr<TAccessTable> table;
    try {
        db = std::make_unique<TAccessDatabase>(fileName);
        table = db->OpenTable(tableName);
    } catch (const EDatabaseError&) {
        names = nameList.isEmpty() ? QStringList() : nameList.split(QLatin1Char(';'));
        return;
    }
    if (nameList.isEmpty()) {
        names.clear();
        for (const TAccessColumn& c : table->Columns()) names.push_back(c.Name);
    } else {
        names = nameList.split(QLatin1Char(';'));
    }
    for (int j = 1; j < kPreviewRecords && table->Fetch(); ++j) {
        QVariantList values;
        for (const QString& n : names) {
            const int ci = table->ColumnIndex(n);
            values.push_back(ci >= 0 ? table->Value(ci) : QVariant());
        }
        if (addRow) addRow(j, values);
    }
}

std::vector<TImportTableStructure> GuessAccessStructure(const QString& fileName, const QStringList& tables) {
    std::vector<TImportTableStructure> out;
    TAccessDatabase db(fileName);
    for (const QString& name : tables) {
        TImportTableStructure s;
        s.TableName = name;
        s.SourceTableName = name;
        const auto table = db.OpenTable(name);
        for (const TAccessColumn& c : table->Columns()) {
            const auto [type, length] = AccessColumnType(c);
            s.Columns.push_back({c.Name, type, length, c.Name});
        }
        out.push_back(std::move(s));
    }
    return out;
}

// --- The reader --------------------------------------------------------------------------

TZqImportFromAccess::TZqImportFromAccess() {
    TableType = TTableTypeImport::teAccess;
    SourceFileName = QStringLiteral("ZqImport") + StaticDefaultExt();
}

TZqImportFromAccess::~TZqImportFromAccess() = default;

QString TZqImportFromAccess::StaticFileFilter() {
    return ImportMessage(51) + QStringLiteral("|*.MDB|") + ImportMessage(ImportMsg::AllFilesFilter);
}

bool TZqImportFromAccess::CheckProperties(QString& propertyName) {
    if (TZqImportBaseComponent::CheckProperties(propertyName)) return true;
    if (SourceFileName.isEmpty()) {
        propertyName = QStringLiteral("SourceFileName");
        return true;
    }
    return false;
}

void TZqImportFromAccess::OpenSource() {
    CloseSource();
    // A database or table that cannot be opened ends the run with the reason.
    db_ = std::make_unique<TAccessDatabase>(SourceFileName);
    // The wizard names the table in the base's SourceTableName.
    table_ = db_->OpenTable(!TableName.isEmpty() ? TableName : SourceTableName);
}

void TZqImportFromAccess::CloseSource() {
    table_.reset();
    db_.reset();
    has_ = false;
}

void TZqImportFromAccess::First() {
    counter_ = 0;
    has_ = false;
    if (!table_) return;
    table_->Rewind();
    has_ = table_->Fetch();
}

void TZqImportFromAccess::Next() {
    ++counter_;
    has_ = table_ && table_->Fetch();
}

bool TZqImportFromAccess::HasRecord() {
    return table_ && has_ && counter_ <= static_cast<long long>(RowLast) - RowFirst;
}

int TZqImportFromAccess::RecordCount() { return table_ ? table_->RecordCount() : 0; }

QVariant TZqImportFromAccess::GetSourceValue(const QVariant& column) {
    const int ci = table_ ? table_->ColumnIndex(column.toString()) : -1;
    if (ci < 0) return column;
    return table_->Value(ci);
}
