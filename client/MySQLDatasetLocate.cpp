// Search in the MySQL dataset: Locate, Lookup and FindRecord over the cached rows and their key index.
#include "client/MySQLDataset.h"

#include <algorithm>

#include "client/MySQLDatasetLocateIndex.h"

// Finds rows of the cached result by key values. Search values (KeyText) and cached cells
// (KeyPart) are both turned into comparable text: decimals in canonical form, and upper case when
// the search ignores case. They are then compared whole or by containment. Whole-key searches on
// data fields go through a hash index from joined key text to row ids. FindRow builds that index
// lazily and extends it with appended rows, while IndexRowChanged and IndexRowRemoving keep it in
// step with edits and deletes or drop it. Calculated keys and FindRecord instead walk the records
// and restore a bookmark when nothing is found.
QString TMySQLDatasetBase::KeyPart(const TField& field, std::optional<std::string_view> cell, bool upper) const {
    std::string s;
    // A cell that CellString cannot turn into text gives an empty key.
    if (!CellString(cell, field, &s)) return QString();
    if (field.DataType() == TFieldType::ftFMTBcd) return QString::fromStdString(CanonicalDecimalText(s));
    const QString t = field.StringToText(s);
    return upper ? t.toUpper() : t;
}

QString TMySQLDatasetBase::KeyText(const TField& field, const QVariant& key, bool upper) const {
    QString t;
    // A decimal is found by its number: 14.6 and '14.600' find 14.60.
    if (field.DataType() == TFieldType::ftFMTBcd && key.isValid() && !key.isNull())
        return QString::fromStdString(CanonicalDecimalText(
            key.typeId() == QMetaType::Double ? ShortestFloatText(key.toDouble()) : key.toString().toStdString()));
    // A byte array goes through the field's own text conversion, as a cell does in KeyPart, so the
    // two compare alike; an invalid or null key leaves t empty.
    if (key.isValid() && !key.isNull())
        t = key.typeId() == QMetaType::QByteArray ? field.StringToText(key.toByteArray().toStdString()) : key.toString();
    return upper ? t.toUpper() : t;
}

// Tests one cached row against already converted values: values[i] belongs to keys[i], and each
// field is read from cache column FieldNo() - 1.
bool TMySQLDatasetBase::RowMatches(std::int64_t row, const std::vector<TField*>& keys, const std::vector<QString>& values,
                                   TLocateOptions options) {
    const bool upper = options & loCaseInsensitive;
    for (size_t i = 0; i < keys.size(); ++i) {
        const QString part = KeyPart(*keys[i], rows_.Get(row, keys[i]->FieldNo() - 1), upper);
        // A partial key matches anywhere in the text, not only at its start: 'ann' matches
        // 'Joanne'.
        if (options & loPartialKey) {
            if (!part.contains(values[i])) return false;
        } else if (part != values[i]) {
            return false;
        }
    }
    return true;
}

namespace {
// Each part is followed by the 0x1F separator, so parts 'ab','' and 'a','b' give different joined
// keys.
QString JoinKey(const std::vector<QString>& parts) {
    QString k;
    for (const QString& p : parts) {
        k += p;
        k += QChar(0x1F);
    }
    return k;
}
}  // namespace

std::int64_t TMySQLDatasetBase::FindRow(const std::vector<TField*>& keys, const std::vector<QString>& values,
                                        TLocateOptions options) {
    // An incremental result is fetched to its end first so the search sees every row; while a
    // fetch is already running, only the rows cached so far are searched.
    if (effectiveType_ == TMySQLResultOptions::rtIncremental && !fetching_.load(std::memory_order_acquire))
        while (!AllRowsFetched() && FetchRow()) {
        }
    const std::int64_t count = rows_.Count();
    // Partial keys cannot be hashed: rows are tested in order and the first match is returned.
    if (options & loPartialKey) {
        for (std::int64_t r = 0; r < count; ++r)
            if (RowMatches(r, keys, values, options)) return r;
        return -1;
    }
    // Whole keys go through a hash index kept across calls: rows appended since are
    // added, edits move their row, other changes rebuild it.
    const bool upper = options & loCaseInsensitive;
    std::vector<int> columns;
    for (TField* f : keys) columns.push_back(f->FieldNo() - 1);
    // The index is rebuilt when the key columns or case mode differ from the last call, the cache
    // version moved, or the cache holds fewer rows than were indexed.
    if (!locateIndex_ || locateIndex_->columns != columns || locateIndex_->upper != upper ||
        locateIndex_->version != cacheVersion_ || locateIndex_->rows > count) {
        locateIndex_ = std::make_unique<LocateIndex>();
        locateIndex_->columns = columns;
        locateIndex_->upper = upper;
        locateIndex_->version = cacheVersion_;
    }
    LocateIndex& ix = *locateIndex_;
    std::vector<QString> parts(keys.size());
    // Rows are indexed in order, so ix.rows, the live count, is also the number of the next row to
    // add; with 3 indexed and 5 cached, rows 3 and 4 are added.
    while (ix.rows < count) {
        for (size_t i = 0; i < keys.size(); ++i) parts[i] = KeyPart(*keys[i], rows_.Get(ix.rows, columns[i]), upper);
        const QString key = JoinKey(parts);
        ix.map[key].push_back(ix.Add());
    }
    const auto it = ix.map.find(JoinKey(values));
    // Ids in a list ascend, so front() is the earliest matching row, which RowOf turns back into
    // its current row number.
    return it == ix.map.end() || it->second.empty() ? -1 : ix.RowOf(it->second.front());
}

// Builds a row's index key from a row image, or from the cached row when values is null; it
// returns false when an indexed column has no field, and callers then drop the index.
bool TMySQLDatasetBase::IndexKeyOf(const TRowValues* values, std::int64_t row, QString* key) const {
    std::vector<QString> parts;
    for (int col : locateIndex_->columns) {
        const TField* f = FieldOfColumn(col);
        if (!f) return false;
        std::optional<std::string_view> cell;
        if (values) {
            // A column beyond the image, or a null value, counts as a null cell.
            const auto& v = col < static_cast<int>(values->size()) ? (*values)[static_cast<size_t>(col)] : std::nullopt;
            if (v) cell = std::string_view(*v);
        } else {
            cell = rows_.Get(row, col);
        }
        parts.push_back(KeyPart(*f, cell, locateIndex_->upper));
    }
    *key = JoinKey(parts);
    return true;
}

void TMySQLDatasetBase::IndexRowChanged(std::int64_t row, const TRowValues* before) {
    // Rows not yet indexed are left for FindRow to add.
    if (!locateIndex_ || locateIndex_->version != cacheVersion_ || row >= locateIndex_->rows) return;
    LocateIndex& ix = *locateIndex_;
    QString oldKey, newKey;
    // Without the old values the old key is unknown, so the index is dropped and the next
    // whole-key search rebuilds it.
    if (!before || !IndexKeyOf(before, row, &oldKey) || !IndexKeyOf(nullptr, row, &newKey)) {
        locateIndex_.reset();
        return;
    }
    if (oldKey == newKey) return;
    const std::int64_t id = ix.IdOf(row);
    // The id keeps its place and only the key it is listed under changes; a failed erase means the
    // index no longer matches the cache.
    if (!ix.Erase(oldKey, id)) {
        locateIndex_.reset();
        return;
    }
    ix.Insert(newKey, id);
}

// Must run while the row is still cached, since its key is read from there.
void TMySQLDatasetBase::IndexRowRemoving(std::int64_t row) {
    if (!locateIndex_ || locateIndex_->version != cacheVersion_ || row >= locateIndex_->rows) return;
    LocateIndex& ix = *locateIndex_;
    QString key;
    const std::int64_t id = ix.IdOf(row);
    // A key the index does not hold for this row (it changed unseen): build it afresh.
    if (!IndexKeyOf(nullptr, row, &key) || !ix.Erase(key, id)) {
        locateIndex_.reset();
        return;
    }
    // Killing the id lowers the live count of every later id, so rows behind the deleted one map
    // to numbers one lower without being touched.
    ix.Kill(id);
}

void TMySQLDatasetBase::MoveToRow(std::int64_t row) {
    if (BeforeScroll) BeforeScroll(this);
    cursor_ = row;
    Resync();
    if (AfterScroll) AfterScroll(this);
}

bool TMySQLDatasetBase::LocateRecord(const QString& keyFields, const QVariant& keyValues, TLocateOptions options,
                                     bool move) {
    CheckBrowseMode();
    if (IsEmpty()) return false;
    std::vector<TField*> keys;
    // Names are split on ';' and trimmed, and empty pieces are skipped, so 'Id; Name;' gives two
    // fields.
    for (const QString& n : keyFields.split(QLatin1Char(';'), Qt::SkipEmptyParts)) keys.push_back(FieldByName(n.trimmed()));
    if (keys.empty()) return false;
    // A single value that is not a list stands for the first key; keys without a value search for
    // an empty text.
    const QVariantList list = keyValues.typeId() == QMetaType::QVariantList ? keyValues.toList() : QVariantList{keyValues};
    std::vector<QString> values;
    for (size_t i = 0; i < keys.size(); ++i)
        values.push_back(KeyText(*keys[i], static_cast<qsizetype>(i) < list.size() ? list[static_cast<qsizetype>(i)] : QVariant(),
                                 options & loCaseInsensitive));
    const bool dataKeys = std::all_of(keys.begin(), keys.end(), [](const TField* f) { return f->FieldKind() == TFieldKind::fkData; });
    if (!dataKeys) {
        // Calculated keys exist only in a record buffer: walk the records.
        auto matches = [&] {
            for (size_t i = 0; i < keys.size(); ++i) {
                QString t = keys[i]->Text();
                if (options & loCaseInsensitive) t = t.toUpper();
                if ((options & loPartialKey) ? !t.contains(values[i]) : t != values[i]) return false;
            }
            return true;
        };
        // The current record is tested first, so a match there does not move the cursor.
        if (matches()) return true;
        DisableControls();
        const TBookmark bm = GetBookmark();
        bool found = false;
        First();
        while (!Eof() && !(found = matches())) Next();
        // The bookmark is restored when nothing is found, or when the call was only a check (move
        // false).
        if (!found || !move) GotoBookmark(bm);
        EnableControls();
        return found;
    }
    const std::int64_t current = RecNo();
    // A match at the current row is kept without a search.
    if (current >= 0 && current < rows_.Count() && RowMatches(current, keys, values, options)) return true;
    const std::int64_t row = FindRow(keys, values, options);
    if (row < 0) return false;
    if (move) {
        DisableControls();
        MoveToRow(row);
        EnableControls();
    }
    return true;
}

bool TMySQLDatasetBase::Locate(const QString& keyFields, const QVariant& keyValues, TLocateOptions options) {
    CheckBrowseMode();
    if (IsEmpty()) return false;
    // Going to the first record makes LocateRecord's current-row test try row 0, so Locate lands
    // on the earliest match.
    First();
    return LocateRecord(keyFields, keyValues, options, true);
}

QVariant TMySQLDatasetBase::Lookup(const QString& keyFields, const QVariant& keyValues, const QString& resultFields) {
    // The search is exact and case-sensitive, and the cursor moves to the found record; an invalid
    // QVariant is returned when no record is found.
    if (!LocateRecord(keyFields, keyValues, 0, true)) return QVariant();
    return FieldValues(resultFields);
}

bool TMySQLDatasetBase::FindRecord(const QString& keyFields, const QVariant& keyValues, TField*& foundField,
                                   unsigned options, TLocateOptions locateOptions) {
    CheckBrowseMode();
    foundField = nullptr;
    if (IsEmpty()) return false;
    std::vector<TField*> keys;
    for (const QString& n : keyFields.split(QLatin1Char(';'), Qt::SkipEmptyParts)) keys.push_back(FieldByName(n.trimmed()));
    if (keys.empty()) return false;
    const QVariantList list = keyValues.typeId() == QMetaType::QVariantList ? keyValues.toList() : QVariantList{keyValues};
    const bool upper = locateOptions & loCaseInsensitive;
    auto keyFor = [&](size_t i) {
        // With frOneKeyForAll, or with a single key, the first value is searched in every field.
        const qsizetype at = (options & frOneKeyForAll) || keys.size() == 1 ? 0 : static_cast<qsizetype>(i);
        return KeyText(*keys[i], at < list.size() ? list[at] : QVariant(), upper);
    };
    auto fieldMatches = [&](size_t i) {
        QString t = keys[i]->Text();
        if (upper) t = t.toUpper();
        const QString k = keyFor(i);
        return (locateOptions & loPartialKey) ? t.contains(k) : t == k;
    };
    auto test = [&] {
        TField* first = nullptr;
        bool all = true;
        for (size_t i = 0; i < keys.size(); ++i) {
            if (fieldMatches(i)) {
                if (!first) first = keys[i];
            } else {
                all = false;
            }
        }
        // One key needs its match; several keys need all matches under frAllMustMatch, otherwise
        // any one; foundField becomes the first field that matched.
        const bool ok = keys.size() == 1 ? first != nullptr : (options & frAllMustMatch) ? all : first != nullptr;
        if (ok) foundField = first;
        return ok;
    };
    const TBookmark start = GetBookmark();
    DisableControls();
    bool found = false;
    try {
        if (options & frFromFirst) First();
        if (options & frFromLast) Last();
        // The start record is tested before any step; without frForward or frBackward nothing is
        // searched.
        while (((options & frForward) && !Eof()) || ((options & frBackward) && !Bof())) {
            if ((found = test())) break;
            if (options & frForward) Next();
            if (options & frBackward) Prior();
        }
        if (!found) GotoBookmark(start);
    } catch (...) {
        // Controls are enabled again before rethrowing, so each DisableControls is matched.
        EnableControls();
        throw;
    }
    EnableControls();
    return found;
}
