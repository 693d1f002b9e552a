// Values the connection's character set cannot show whole. The server sends each character
// the set lacks as "?", so a value edited from what was shown, written back, would store
// the "?" in their place. A value that reached the dataset without a "?" is whole; one with
// a "?" is asked about: the server converts it into the set and back, and the characters
// that do not come back are the ones lost. Such a value is not written.
#include "client/MySQLDataset.h"

#include <algorithm>

#include "client/MySQLDatasetInternals.h"
#include "platform/CodePages.h"

using namespace mysqldataset;

namespace {

// A set every character reaches whole in (or no conversion at all).
bool HoldsEveryCharacter(const std::string& charset) {
    return charset.rfind("utf8mb4", 0) == 0 || charset == "binary";
}

// A set's name as the server writes it: letters, digits and "_".
bool PlainName(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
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

}  // namespace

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
    if (asked.empty() || table.empty() || !PlainName(charset_)) return out;

    std::string condition;
    {
        const bool limitOne = limitOne_;
        condition = PrimaryCondition();
        limitOne_ = limitOne;
    }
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
    std::vector<std::u32string> lost(asked.size());
    bool found = false;
    // Without a whole key the condition may find several rows: what any of them lacks counts.
    while (MYSQL_ROW r = result ? result.Fetch() : nullptr) {
        found = true;
        const unsigned long* lengths = result.Lengths();
        for (size_t k = 0; k < asked.size(); ++k) {
            const char* whole = r[2 * k];
            const char* back = r[2 * k + 1];
            if (whole && back && lengths[2 * k] > 0)
                AddLost(lost[k], Utf8Of(whole, lengths[2 * k]), Utf8Of(back, lengths[2 * k + 1]));
        }
    }
    result.Free();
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
    const int page = server_ ? server_->Codepage() : 0;
    const QString set = page != 0 && page != CP_UTF8 ? QStringLiteral("code page %1").arg(page)
                                                     : QStringLiteral("the character set %1").arg(QString::fromStdString(charset_));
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
