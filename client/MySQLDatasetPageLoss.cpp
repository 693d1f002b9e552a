// Values the connection's character set cannot show whole. The server sends each character
// the set lacks as "?", so a value edited from what was shown, written back, would store
// the "?" in their place. A value that reached the dataset without a "?" is whole; one with
// a "?" is asked about: the server converts it into the set and back, and the characters
// that do not come back are the ones lost. Such a value is not written.
// Nor is a row found by such a value: "where a='??'" finds a row that holds "??" and not
// the one that holds 日本 and reads "??". A row is changed by the values shown only where
// they find exactly the rows that read as them.
#include "client/MySQLDataset.h"

#include <algorithm>
#include <cstdlib>

#include "client/MySQLDatasetInternals.h"
#include "client/SessionReading.h"
#include "platform/CodePages.h"

using namespace mysqldataset;

namespace {

// A set every character reaches whole in (or no conversion at all).
bool HoldsEveryCharacter(const std::string& charset) {
    return charset.rfind("utf8mb4", 0) == 0 || charset == "binary";
}

std::u32string Utf8Of(const char* hex, unsigned long size) {
    const QByteArray bytes = QByteArray::fromHex(QByteArray(hex, static_cast<qsizetype>(size)));
    const QList<uint> ucs = QString::fromUtf8(bytes).toUcs4();
    return std::u32string(ucs.begin(), ucs.end());
}

// The characters of whole that did not come back in back (the value through the set and
// back again), each once, in their order: the set gives one character for each, "?" for one
// it lacks.
void AddLost(std::u32string& lost, const std::u32string& whole, const std::u32string& back) {
    const auto add = [&](char32_t c) {
        if (lost.find(c) == std::u32string::npos) lost += c;
    };
    if (whole.size() == back.size()) {
        for (size_t i = 0; i < whole.size(); ++i)
            if (whole[i] != back[i]) add(whole[i]);
        return;
    }
    for (char32_t c : whole)
        if (back.find(c) == std::u32string::npos) add(c);
}

// "日 (U+65E5), 本 (U+672C)", at most ten of them.
QString CharacterList(const std::u32string& lost) {
    QStringList out;
    for (size_t i = 0; i < lost.size() && i < 10; ++i)
        out << QString::fromUcs4(&lost[i], 1) + QStringLiteral(" (U+") +
                   QString::number(static_cast<uint>(lost[i]), 16).toUpper().rightJustified(4, QLatin1Char('0')) +
                   QLatin1Char(')');
    if (lost.size() > 10) out << QStringLiteral("...");
    return out.join(QStringLiteral(", "));
}

// "code page 1251", or the set's name where the page is the program's own (UTF-8).
QString SetWords(const TMySQLServer* server, const std::string& charset) {
    const int page = server ? server->Codepage() : 0;
    return page != 0 && page != CP_UTF8 ? QStringLiteral("code page %1").arg(page)
                                        : QStringLiteral("the character set %1").arg(QString::fromStdString(charset));
}

std::uint64_t Number(const char* text) { return text ? std::strtoull(text, nullptr, 10) : 0; }

}  // namespace

bool TMySQLDatasetBase::MayStandForLost(int column, std::string_view cell) const {
    if (HoldsEveryCharacter(charset_) || cell.find('?') == std::string_view::npos) return false;
    const TFieldInfo* info = FieldInfo(column);
    return info && !info->IsBinary();
}

std::string TMySQLDatasetBase::ShownAs(int column, std::string_view cell) const {
    // Bytes against bytes: no collation takes another character for "?", no trailing
    // blank is ignored.
    return "cast(convert(" + Quote(FieldInfo(column)->Name) + " using " + charset_ + ") as binary)=" +
           BlobToHex(std::optional<std::string>(std::string(cell)));
}

void TMySQLDatasetBase::AskServer(const std::string& sql,
                                  const std::function<void(MYSQL_ROW, const unsigned long*)>& each) {
    if (waiting_) throw EDatabaseError("A statement of this window still waits for the server.");
    if (!handle_) OpenConnection();
    if (!handle_) throw EDatabaseError("No server connection");
    const std::uint32_t intVer = server_->IntVer();
    std::unique_lock<std::recursive_mutex> lock;
    if (SharedHandle()) lock = server_->LockHandle();
    if (cacheExists_) FinishResult();
    FreeResult();
    if (relinkLost_) RelinkWaited();
    bool cut = false, cancelled = false;
    if (SendWatched(sql, &cut, &cancelled) != 0) {
        if (cancelled) throw EDatabaseError(TMySQLServer::CancelledMessage());
        if (cut) throw EDatabaseError(TMySQLServer::StalledMessage());
        TMySQLServer::RaiseMySQLError(handle_, {}, intVer);
    }
    TMySQLResult result = TMySQLResult::Use(handle_, intVer);
    while (MYSQL_ROW r = result ? result.Fetch() : nullptr) each(r, result.Lengths());
    result.Free();
}

TMySQLDatasetBase::TShownRows TMySQLDatasetBase::ShownRows(
    const std::vector<int>& columns, const std::function<std::optional<std::string_view>(int)>& cellOf,
    bool exactOnly) {
    TShownRows out;
    for (int col : ComparedColumns(columns, exactOnly))
        if (const auto cell = cellOf(col); cell && MayStandForLost(col, *cell)) out.Columns.push_back(col);
    // No "?", or a set that holds every character: the values are the server's own.
    if (out.Columns.empty()) return out;
    const std::string table = OutcomeTable();
    if (table.empty() || !PlainCharsetName(charset_)) {
        out.Known = false;
        return out;
    }
    const std::string unicode = server_->IntVer() >= 50503 ? "utf8mb4" : "utf8";
    const std::string found = ConditionOf(columns, cellOf, exactOnly);
    const std::string shown = ConditionOf(columns, cellOf, exactOnly, true);
    // Read the same and hold the very characters shown: a "?" that is a "?".
    std::string whole = shown;
    for (int col : out.Columns)
        whole += " AND (cast(convert(" + Quote(FieldInfo(col)->Name) + " using " + unicode +
                 ") as binary)=cast(convert(_" + charset_ + " " + BlobToHex(std::optional<std::string>(std::string(*cellOf(col)))) +
                 " using " + unicode + ") as binary))";
    AskServer("select count(*),sum(" + found + "),sum(" + shown + "),sum(" + whole + ") from " + Quote(table) +
                  " where (" + found + ") or (" + shown + ")",
              [&](MYSQL_ROW r, const unsigned long*) {
                  out.All = Number(r[0]);
                  out.Found = Number(r[1]);
                  out.Shown = Number(r[2]);
                  out.Whole = Number(r[3]);
              });
    return out;
}

void TMySQLDatasetBase::RefuseUnlikeShown(const std::vector<int>& columns) {
    const TShownRows rows = ShownRows(columns, [this](int col) { return OldCell(col); }, false);
    if (rows.Exact()) return;
    QStringList names;
    for (int col : rows.Columns) {
        const TField* field = FieldOfColumn(col);
        names << QLatin1Char('\'') + (field ? field->FieldName() : QString::fromStdString(FieldInfo(col)->Name)) +
                     QLatin1Char('\'');
    }
    const QString which = names.size() == 1
                              ? QStringLiteral("the value of column %1 reads").arg(names.front())
                              : QStringLiteral("the values of columns %1 read").arg(names.join(QStringLiteral(", ")));
    const QString set = SetWords(server_, charset_);
    if (rows.Known && rows.Found > 0 && rows.Shown > 0)
        throw EDatabaseError(QStringLiteral("The row cannot be told apart on the server by the values shown: %1 with "
                                            "\"?\", which may stand for characters that %2 cannot show, and another row "
                                            "of the table reads the same. Nothing was changed.")
                                 .arg(which, set));
    throw EDatabaseError(QStringLiteral("The row cannot be found on the server by the values shown: %1 with \"?\" in "
                                        "place of characters that %2 cannot show. Nothing was changed.")
                             .arg(which, set));
}

std::optional<std::string_view> TMySQLDatasetBase::ShownCell(int column, std::int64_t* row) {
    // The value the row had when it was read: an edit's copy, else the cached row.
    if (State() == TDataSetState::dsEdit) {
        *row = cursor_;
        if (editCopy_) {
            if (column < 0 || column >= static_cast<int>(editCopy_->size()) || !(*editCopy_)[static_cast<size_t>(column)])
                return std::nullopt;
            return std::string_view(*(*editCopy_)[static_cast<size_t>(column)]);
        }
    } else if (State() == TDataSetState::dsBrowse) {
        const auto* rec = static_cast<const TRecInfo*>(GetActiveRecBuf());
        if (!rec || rec->Own) return std::nullopt;
        *row = rec->RecordIndex;
    } else {
        return std::nullopt;  // a new row: nothing of the server's
    }
    if (forwardOnly_ || *row < 0 || *row >= rows_.Count()) return std::nullopt;
    return rows_.Get(*row, column);
}

std::vector<std::optional<std::u32string>> TMySQLDatasetBase::CharactersNotShown(const std::vector<int>& columns) {
    std::vector<std::optional<std::u32string>> out(columns.size(), std::u32string());
    if (HoldsEveryCharacter(charset_)) return out;
    if (pageChecks_.empty() || pageChecks_.front().Version != cacheVersion_) pageChecks_.clear();
    struct Asked {
        size_t index;
        int column;
        std::int64_t row;
        std::string cell;
    };
    std::vector<Asked> asked;
    for (size_t i = 0; i < columns.size(); ++i) {
        const int col = columns[i];
        const TFieldInfo* info = FieldInfo(col);
        if (!info || info->IsBinary()) continue;
        std::int64_t row = -1;
        const auto cell = ShownCell(col, &row);
        // No "?": every character came whole.
        if (!cell || cell->find('?') == std::string_view::npos) continue;
        const auto known = std::find_if(pageChecks_.begin(), pageChecks_.end(), [&](const TPageCheck& c) {
            return c.Row == row && c.Column == col && c.Cell == *cell;
        });
        if (known != pageChecks_.end()) {
            out[i] = known->Lost;
            continue;
        }
        out[i] = std::nullopt;
        if (!info->TableName.empty()) asked.push_back({i, col, row, std::string(*cell)});
    }
    const std::string table = OutcomeTable();
    if (asked.empty() || table.empty() || !PlainCharsetName(charset_)) return out;

    // Its row found as it reads: a "?" of the key taken for what it may stand for, every
    // row that reads the same asked about.
    const std::string condition = ConditionOf(PrimaryColumns(nullptr), [this](int col) { return OldCell(col); }, false, true);
    if (condition.empty()) return out;
    // Servers before 5.5.3 have no utf8mb4; their utf8 holds every character they store.
    const std::string unicode = server_->IntVer() >= 50503 ? "utf8mb4" : "utf8";
    std::string sql = "select ";
    for (const Asked& a : asked) {
        const std::string name = Quote(FieldInfo(a.column)->Name);
        const std::string whole = "cast(convert(" + name + " using " + unicode + ") as binary)";
        const std::string back = "cast(convert(convert(" + name + " using " + charset_ + ") using " + unicode + ") as binary)";
        if (&a != &asked.front()) sql += ",";
        sql += "if(" + whole + "=" + back + ",'',hex(" + whole + ")),if(" + whole + "=" + back + ",'',hex(" + back + "))";
    }
    sql += " from " + Quote(table) + " where " + condition;

    std::vector<std::u32string> lost(asked.size());
    bool found = false;
    // Several rows may read the same: what any of them lacks counts.
    AskServer(sql, [&](MYSQL_ROW r, const unsigned long* lengths) {
        found = true;
        for (size_t k = 0; k < asked.size(); ++k) {
            const char* whole = r[2 * k];
            const char* back = r[2 * k + 1];
            if (whole && back && lengths[2 * k] > 0)
                AddLost(lost[k], Utf8Of(whole, lengths[2 * k]), Utf8Of(back, lengths[2 * k + 1]));
        }
    });
    // A row not found tells nothing: it stays not known, and is asked again next time.
    if (!found) return out;
    for (size_t k = 0; k < asked.size(); ++k) {
        out[asked[k].index] = lost[k];
        if (pageChecks_.size() >= 64) pageChecks_.erase(pageChecks_.begin());
        pageChecks_.push_back({cacheVersion_, asked[k].row, asked[k].column, std::move(asked[k].cell), lost[k]});
    }
    return out;
}

void TMySQLDatasetBase::RefuseNotShown(const std::vector<int>& columns) {
    const std::vector<std::optional<std::u32string>> lost = CharactersNotShown(columns);
    const QString set = SetWords(server_, charset_);
    for (size_t i = 0; i < columns.size(); ++i) {
        if (lost[i] && lost[i]->empty()) continue;
        const TField* field = FieldOfColumn(columns[i]);
        const QString name = field ? field->FieldName() : QString::fromStdString(FieldInfo(columns[i])->Name);
        if (!lost[i])
            throw EDatabaseError(QStringLiteral("The value of column '%1' reads with \"?\", which may stand for characters "
                                                "that %2 cannot show, and its row could not be found on the server to tell. "
                                                "Nothing was changed.")
                                     .arg(name, set));
        throw EDatabaseError(QStringLiteral("The value of column '%1' holds characters that %2 cannot show: %3. They are "
                                            "read as \"?\", and writing the value back would store \"?\" in their place. "
                                            "Nothing was changed.")
                                 .arg(name, set, CharacterList(*lost[i])));
    }
}

void TMySQLDatasetBase::CheckShownWhole(const TField& field) {
    if (field.FieldKind() != TFieldKind::fkData || field.DataSet() != this || !Active()) return;
    RefuseNotShown({field.FieldNo() - 1});
}
