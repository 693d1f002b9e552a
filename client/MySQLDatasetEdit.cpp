// Editing and posting in the MySQL dataset: new records, edits in the row cache, statements and their queue.
#include "client/MySQLDataset.h"

#include <algorithm>
#include <exception>

#include <mariadb/errmsg.h>

#include "client/MySQLDatasetInternals.h"
#include "client/MySQLParser.h"
#include "client/SQLScriptReader.h"
#include "client/TypedScript.h"
#include "client/StringUtils.h"

using namespace mysqldataset;

namespace {

// An UPDATE or DELETE statement (leading blanks and comments skipped).
bool ChangesRows(const std::string& sql) {
    TBasicParser p(sql);
    p.SetLineComments({"-- ", "#"});
    p.SetBlockStarts({"/*"});
    p.SetBlockEnds({"*/"});
    for (p.NextToken(); p.Token().Kind != TokenKind::End; p.NextToken()) {
        const std::uint8_t kind = p.Token().Kind;
        if (kind == TokenKind::Word) {
            const std::string w = p.TokenString();
            return EqualsNoCase(w, "UPDATE") || EqualsNoCase(w, "DELETE");
        }
        if (kind != TokenKind::LineFeed && kind != TokenKind::LineComment && kind != TokenKind::BlockComment)
            return false;
    }
    return false;
}

template <typename T>
struct ScopedValue {
    ScopedValue(T& v, T now) : v_(v), was_(v) { v_ = now; }
    ~ScopedValue() { v_ = was_; }
    T& v_;
    T was_;
};

// The text the server stores for a DECIMAL(M,D) column given text: rounded half away
// from zero to D decimals and written with all of them. Nothing when the text is no plain
// decimal number or the value does not fit the column (the server refuses it or stores
// another value): the text stays as typed.
std::optional<std::string> StoredDecimal(std::string_view text, const TFieldInfo& info) {
    text = TrimView(text);
    const bool isUnsigned = info.Flags & kFlagUnsigned;
    const std::uint32_t scale = info.Decimals;
    const std::uint32_t sign = isUnsigned ? 0 : 1, point = scale > 0 ? 1 : 0;
    if (info.Length < sign + point + scale) return std::nullopt;
    const std::uint32_t precision = info.Length - sign - point;
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    std::string whole, fraction;
    bool seenPoint = false;
    for (char c : text) {
        if (c == '.' && !seenPoint) seenPoint = true;
        else if (c >= '0' && c <= '9') (seenPoint ? fraction : whole) += c;
        else return std::nullopt;
    }
    if (whole.empty() && fraction.empty()) return std::nullopt;
    // Digits kept: the whole part and scale decimals; the next digit rounds.
    std::string digits = whole + fraction.substr(0, std::min<size_t>(fraction.size(), scale));
    digits.append(scale - std::min<size_t>(fraction.size(), scale), '0');
    if (fraction.size() > scale && fraction[scale] >= '5') {
        int i = static_cast<int>(digits.size()) - 1;
        for (; i >= 0 && digits[static_cast<size_t>(i)] == '9'; --i) digits[static_cast<size_t>(i)] = '0';
        if (i < 0) digits.insert(digits.begin(), '1');
        else ++digits[static_cast<size_t>(i)];
    }
    std::string intPart = digits.substr(0, digits.size() - scale);
    const std::string decPart = digits.substr(digits.size() - scale);
    intPart.erase(0, std::min(intPart.find_first_not_of('0'), intPart.size()));
    if (intPart.size() > precision - scale) return std::nullopt;
    const bool zero = intPart.empty() && decPart.find_first_not_of('0') == std::string::npos;
    if (negative && !zero && isUnsigned) return std::nullopt;
    std::string out = negative && !zero ? "-" : "";
    out += intPart.empty() ? "0" : intPart;
    if (scale > 0) out += "." + decPart;
    return out;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether a TIME, DATETIME or TIMESTAMP text is stored as it compares: no fraction of a
// second beyond the column's precision (the server cuts or rounds it, by its kind), and
// a form whose fraction can be found (after the seconds of the last ':').
bool TimeKeptWhole(std::string_view text, std::uint32_t precision) {
    text = TrimView(text);
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return text.find('.') == std::string_view::npos;
    size_t i = colon + 1;
    while (i < text.size() && IsDigit(text[i])) ++i;
    if (i == text.size()) return true;
    if (text[i] != '.') return false;
    const std::string_view fraction = text.substr(i + 1);
    if (!std::all_of(fraction.begin(), fraction.end(), IsDigit)) return false;
    return fraction.size() <= precision || fraction.substr(precision).find_first_not_of('0') == std::string_view::npos;
}

// A DATE text without a time part, which the server drops.
bool DateOnly(std::string_view text) {
    text = TrimView(text);
    size_t run = 0;
    for (char c : text) {
        run = IsDigit(c) ? run + 1 : 0;
        if (run > 8 || !(IsDigit(c) || c == '-' || c == '/' || c == '.')) return false;
    }
    return true;
}

// The members of an ENUM or SET column as the cells hold them (nothing where unknown).
std::vector<std::string> Members(const TFieldInfo& info) {
    TWideStringList list;
    list.SetCommaText(info.Values);
    std::vector<std::string> out;
    for (int i = 0; i < list.Count(); ++i) out.push_back(list[i].toStdString());
    return out;
}

}  // namespace

std::optional<std::string> TMySQLDatasetBase::StoredText(std::string_view text, const TFieldInfo& info) {
    switch (info.FieldType) {
    case 0: case 246:  // DECIMAL
        return StoredDecimal(text, info);
    case 7: case 11: case 12:  // TIMESTAMP, TIME, DATETIME
        if (!TimeKeptWhole(text, info.Decimals)) return std::nullopt;
        break;
    case 10: case 14:  // DATE
        if (!DateOnly(text)) return std::nullopt;
        break;
    case 254:  // CHAR drops trailing blanks, BINARY pads with zero bytes
        if (info.IsBinary()) {
            if (text.size() > info.Length) return std::nullopt;
            std::string padded(text);
            padded.resize(info.Length, '\0');
            return padded;
        } else {
            const size_t end = text.find_last_not_of(' ');
            return std::string(text.substr(0, end == std::string_view::npos ? 0 : end + 1));
        }
    case 247: {  // ENUM: a member as listed (another text may stand for one by its number or case)
        const std::vector<std::string> members = Members(info);
        if (!text.empty() && std::find(members.begin(), members.end(), text) == members.end()) return std::nullopt;
        break;
    }
    case 248: {  // SET: its members once each, in the column's order
        const std::vector<std::string> members = Members(info);
        std::vector<bool> in(members.size());
        for (size_t from = 0; from <= text.size() && !text.empty();) {
            const size_t comma = std::min(text.find(',', from), text.size());
            const auto it = std::find(members.begin(), members.end(), text.substr(from, comma - from));
            if (it == members.end() || in[static_cast<size_t>(it - members.begin())]) return std::nullopt;
            in[static_cast<size_t>(it - members.begin())] = true;
            from = comma + 1;
        }
        std::string out;
        for (size_t m = 0; m < members.size(); ++m)
            if (in[m]) out += (out.empty() ? "" : ",") + members[m];
        return out;
    }
    default:
        break;
    }
    return std::string(text);
}

void TMySQLDatasetBase::StoreDecimalsAsServer(TRowValues& values) const {
    for (size_t i = 0; i < infoStore_.size() && i < values.size(); ++i) {
        const TFieldInfo& info = *infoStore_[i];
        if (!info.Modified || !info.IsDecimal() || !values[i]) continue;
        if (std::optional<std::string> stored = StoredText(*values[i], info)) values[i] = std::move(stored);
    }
}

// --- Editing in the row cache ---------------------------------------------------------------

void TMySQLDatasetBase::InternalInitRecord(TRecordBuffer& buffer) {
    auto& rec = static_cast<TRecInfo&>(buffer);
    rec.Own = true;
    rec.Values.assign(static_cast<size_t>(rows_.Columns()), std::nullopt);
    // Key columns by whole name: a column "d" beside a key "id" is no key.
    std::vector<std::string> named;
    for (int n = 1;; ++n) {
        const std::string w = ExtractWordN(n, fieldName_, ",;");
        if (w.empty()) break;
        named.emplace_back(TrimView(w));
    }
    for (size_t i = 0; i < infoStore_.size() && i < rec.Values.size(); ++i) {
        TFieldInfo& info = *infoStore_[i];
        info.Modified = false;
        info.DefaultMarked = false;
        if (!info.IsBlob()) {
            rec.Values[i] = info.DefaultValue;
            info.Modified = !info.DefaultValue.empty();
            info.DefaultMarked = info.Modified;
        }
        const bool key = (info.Flags & kFlagPrimaryKey) ||
                         std::any_of(named.begin(), named.end(), [&](const std::string& n) { return EqualsNoCase(n, info.Name); });
        if (!info.Name.empty() && key) {
            info.Modified = true;
            info.DefaultMarked = false;
        }
    }
    // A detail's new row carries its master's values.
    TDataSet* master = masterLink_->DataSet();
    if (master && master->Active() && !master->IsEmpty()) {
        TStringList pairs;
        pairs.SetCommaText(masterFields_);
        for (int p = 0; p < pairs.Count(); ++p) {
            const std::string pair = pairs[p];
            const size_t eq = pair.find('=');
            if (eq == std::string::npos) continue;
            TField* mf = master->FindField(QString::fromStdString(pair.substr(eq + 1)));
            TField* df = FieldByColumnName(pair.substr(0, eq));
            if (!mf || mf->IsNull() || !df || df->FieldKind() != TFieldKind::fkData) continue;
            const size_t col = static_cast<size_t>(df->FieldNo() - 1);
            if (col >= rec.Values.size()) continue;
            rec.Values[col] = mf->AsString();
            infoStore_[col]->Modified = true;
            infoStore_[col]->DefaultMarked = false;
        }
    }
}

void TMySQLDatasetBase::InternalEdit() {
    if (cursor_ >= 0 && cursor_ < rows_.Count()) editCopy_ = rows_.Values(cursor_);
}

void TMySQLDatasetBase::InternalCancel() {
    if (editCopy_ && cursor_ >= 0 && cursor_ < rows_.Count()) {
        for (size_t i = 0; i < infoStore_.size(); ++i)
            if (infoStore_[i]->Modified) rows_.SetValue(cursor_, static_cast<int>(i), (*editCopy_)[i]);
    }
    for (auto& info : infoStore_) info->Modified = info->DefaultMarked = false;
    // A change given up is not sent again; its outcome may still be looked up by a refresh.
    if (unknown_ && unknown_->Change != TRowChange::Delete) unknown_.reset();
    editCopy_.reset();
}

void TMySQLDatasetBase::InternalPost() {
    FinishResult();
    const bool inserting = State() == TDataSetState::dsInsert;
    const TRowChange change = inserting ? TRowChange::Insert : TRowChange::Update;
    if (!inserting) {
        // A value shown with "?" for characters the set lacks is not written back.
        std::vector<int> modified;
        for (size_t i = 0; i < infoStore_.size(); ++i)
            if (infoStore_[i]->Modified) modified.push_back(static_cast<int>(i));
        RefuseNotShown(modified);
    }
    bool keyKnown = true;
    // Not sent where the server had carried the change out before a cut.
    const bool send = !unknown_ || cachedUpdates_ || SettleUnknownOutcome(change, &keyKnown);
    if (inserting && !send) {
        // A row whose key the server gave or may have set is read again.
        if (AllRowsFetched() && keyKnown) CacheNewRow(false);
        else Requery();
        ++cacheVersion_;
    } else if (inserting) {
        ScopedValue<TRowChange> ch(rowChange_, change);
        AddRecord();
    } else {
        if (send) {
            // An edit that changed nothing sends nothing; one that did must find its row.
            const bool modified =
                std::any_of(infoStore_.begin(), infoStore_.end(), [](const auto& i) { return i->Modified; });
            ScopedFlag bound(rowBound_, modified);
            ScopedFlag own(rowStatements_);
            ScopedValue<TRowChange> ch(rowChange_, change);
            ExecSQLList(sqlUpdate_, macrosEnabled_, cachedUpdates_);
        }
        if (cursor_ >= 0 && cursor_ < rows_.Count()) {
            // The cell shows what the server stored, not the digits typed.
            TRowValues row = rows_.Values(cursor_);
            StoreDecimalsAsServer(row);
            if (row != rows_.Values(cursor_)) rows_.Replace(cursor_, row);
            IndexRowChanged(cursor_, editCopy_ ? &*editCopy_ : nullptr);
        }
    }
    editCopy_.reset();
    for (auto& info : infoStore_) info->Modified = info->DefaultMarked = false;
}

void TMySQLDatasetBase::AddRecord() {
    // A new row where nothing was typed names no column: the template would expand to
    // nothing and send nothing, and the row would look saved. The server makes the row
    // of defaults instead, and the rows are read again to show what it stored.
    const bool named = std::any_of(infoStore_.begin(), infoStore_.end(), [](const auto& i) { return i->Modified; });
    const bool defaultRow = !named && !OutcomeTable().empty();
    {
        ScopedFlag own(rowStatements_);
        if (defaultRow) {
            ExecSQL("insert into " + Quote(OutcomeTable()) + " () values ()", false, cachedUpdates_);
        } else if (!ExecSQLList(sqlInsert_, macrosEnabled_, cachedUpdates_)) {
            return;
        }
    }
    if (!AllRowsFetched() || (defaultRow && !cachedUpdates_)) {
        Requery();
        ++cacheVersion_;
        return;
    }
    CacheNewRow(true);
}

void TMySQLDatasetBase::CacheNewRow(bool useInsertId) {
    auto* rec = static_cast<TRecInfo*>(ActiveBufferAlways());
    TRowValues values(static_cast<size_t>(rows_.Columns()));
    for (size_t i = 0; i < infoStore_.size() && i < values.size(); ++i) {
        TFieldInfo& info = *infoStore_[i];
        if (!info.Modified || i >= rec->Values.size() || !rec->Values[i]) continue;
        // A default the server computed is not known here.
        if (info.DefaultMarked && info.DefaultIsExpression) continue;
        if ((info.Flags & kFlagAutoIncrement) && !cachedUpdates_ && useInsertId) values[i] = lastInsertId_;
        else values[i] = rec->Values[i];
    }
    StoreDecimalsAsServer(values);
    for (size_t i = 0; i < infoStore_.size() && i < values.size(); ++i)
        if (values[i]) infoStore_[i]->Modified = false;
    const std::int64_t count = rows_.Count();
    const std::int64_t at = cursor_ < 0 || cursor_ > count ? count : cursor_;
    rows_.Insert(at, values);
    if (at != count) ++cacheVersion_;  // positions behind it moved
    cursor_ = at;
}

void TMySQLDatasetBase::InternalDelete() {
    FinishResult();
    if (cursor_ < 0 || cursor_ >= rows_.Count()) return;
    if (!unknown_ || cachedUpdates_ || SettleUnknownOutcome(TRowChange::Delete)) {
        ScopedFlag bound(rowBound_);
        ScopedFlag own(rowStatements_);
        ScopedValue<TRowChange> ch(rowChange_, TRowChange::Delete);
        if (!ExecSQLList(sqlDelete_, macrosEnabled_, cachedUpdates_)) return;
    }
    if (!AllRowsFetched()) {
        Requery();
        ++cacheVersion_;
    } else {
        IndexRowRemoving(cursor_);
        pageChecks_.clear();  // the answers are kept by row position
        rows_.Remove(cursor_);
        if (cursor_ >= rows_.Count()) cursor_ = rows_.Count() - 1;
    }
    editCopy_.reset();
}

void TMySQLDatasetBase::InternalRefresh() {
    ApplyUpdates();
    if (unknown_) {
        // The rows read again show whether the change is there, once its session is gone.
        EndSession(unknown_->Session);
        unknown_.reset();
    }
    if (handle_) Requery();
    ++cacheVersion_;
}

void TMySQLDatasetBase::InternalBeforeClose() {
    if (applyOnClose_ && updateQueue_.Count() > 0) ApplyUpdates();
}

void TMySQLDatasetBase::SetCachedUpdates(bool v) {
    if (v == cachedUpdates_) return;
    if (!v) {
        if (Active()) Refresh();  // runs the queue
        else if (updateQueue_.Count() > 0) ApplyUpdates();
    }
    cachedUpdates_ = v;
    if (Active()) DataEvent(TDataEvent::deDataSetChange);
}

bool TMySQLDatasetBase::ExecSQL(const std::string& text, bool expandMacros, bool queueOnly) {
    if (waiting_) throw EDatabaseError("A statement of this window still waits for the server.");
    std::string sql = text;
    if (expandMacros) {
        if (macrosEnabled_) macros_.ParseSQL(sql, macroDel_, true);
        sql = ExpandMacros(sql);
    }
    if (sql.empty() || (expandMacros && sql.size() <= 2)) return true;
    const bool mustMatch = rowBound_ && ChangesRows(sql);
    if (queueOnly) {
        updateQueue_.AddObject(sql, mustMatch ? this : nullptr);
        return true;
    }
    CheckServer();
    if (!handle_) OpenConnection();
    if (!handle_) throw EDatabaseError("No server connection");
    if (OnExecSQL) {
        bool cont = true;
        OnExecSQL(this, sql, cont);
        if (!cont) throw EAbort("Operation aborted");
    }
    lastStatement_ = sql;
    const std::uint32_t intVer = server_->IntVer();
    if (intVer < 32200 && !sql.empty() && sql.back() == ';') sql.pop_back();
    std::unique_lock<std::recursive_mutex> lock;
    if (SharedHandle()) lock = server_->LockHandle();
    // An open result is read to its end first, so that every row stays reachable.
    if (cacheExists_) FinishResult();
    FreeResult();
    if (rowStatements_) SendRowStatement(sql, intVer);
    else server_->SendQuery(handle_, sql);
    const auto affected = static_cast<std::uint64_t>(Api().mysql_affected_rows(handle_));
    rowsAffected_ = std::to_string(affected);
    if (rowsAffected_ == std::to_string(static_cast<std::uint64_t>(~0ull))) rowsAffected_ = "-1";
    lastInsertId_ = intVer < 32112 ? "0" : std::to_string(static_cast<std::uint64_t>(Api().mysql_insert_id(handle_)));
    TMySQLServer::DiscardResults(handle_, intVer);
    // The connection counts matched rows: none means the row is gone or its values
    // changed since it was read.
    if ((mustMatch || (rowBound_ && ChangesRows(sql))) && affected == 0)
        throw EDatabaseError("The record was not found: it was changed or deleted since it was read. "
                             "Nothing was changed.");
    return true;
}

void TMySQLDatasetBase::SendRowStatement(const std::string& sql, std::uint32_t intVer) {
    // A link the server dropped while it was idle (a restart) is made again first: the
    // statement has not gone out yet.
    if (relinkLost_) RelinkWaited();
    const TServerSession session = TMySQLServer::SessionOf(handle_);
    bool cut = false, cancelled = false;
    if (SendWatched(sql, &cut, &cancelled) == 0) return;
    // Cut or lost while it waited: the server may have carried it out or not.
    const unsigned code = Api().mysql_errno(handle_);
    if (rowChange_ != TRowChange::None && (cut || code == CR_SERVER_LOST)) RememberUnknownOutcome(session);
    if (cancelled) throw EDatabaseError(TMySQLServer::CancelledMessage());
    if (cut) throw EDatabaseError(TMySQLServer::StalledMessage());
    TMySQLServer::RaiseMySQLError(handle_, {}, intVer);
}

void TMySQLDatasetBase::CheckAnswers() {
    if (!handle_ || SharedHandle() || !AllRowsFetched() || waiting_) return;
    const std::uint32_t intVer = server_->IntVer();
    if (relinkLost_) RelinkWaited();
    bool cut = false, cancelled = false;
    if (SendWatched("select 1", &cut, &cancelled) != 0) {
        if (cut) throw EServerUnreachable(TMySQLServer::ReadStoppedMessage(cancelled));
        const unsigned code = Api().mysql_errno(handle_);
        if (TMySQLServer::NoAnswerCode(code))
            throw EServerUnreachable(TMySQLServer::UnreachableMessage(std::to_string(code) + " - " + Api().mysql_error(handle_)));
        TMySQLServer::RaiseMySQLError(handle_, {}, intVer);
    }
    TMySQLServer::DiscardResults(handle_, intVer);
}

bool TMySQLDatasetBase::InBox() const {
    // The server's own handle waits in the box only when its server says so: others may
    // hold its lock.
    return OnOwnerThread() && (!SharedHandle() || server_->WaitsInBox());
}

void TMySQLDatasetBase::RelinkWaited() {
    if (!TMySQLServer::LinkLost(handle_)) return;
    // Making the link again waits for a login (at most the connect timeout): the windows
    // stay painted meanwhile, as for a statement, and Cancel cuts it.
    const bool box = InBox();
    ScopedFlag busy(waiting_, box || waiting_);
    TBoxOwner owner(boxOwner_);
    server_->RelinkIfLost(handle_, box);
}

int TMySQLDatasetBase::SendWatched(const std::string& sql, bool* cut, bool* cancelled) {
    const bool box = InBox();
    ScopedFlag busy(waiting_, box || waiting_);
    TBoxOwner owner(boxOwner_);
    return server_->SendWatched(handle_, sql, box, cut, cancelled);
}

TScriptSession mysqldataset::ScriptStartSession(std::string_view text, bool typed, MYSQL* handle,
                                               const std::string& serverVersion, std::uint32_t intVer) {
    const bool ascii = std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (typed && !ascii && text.find('"') != std::string_view::npos) return ScriptSessionOf(handle, serverVersion, intVer);
    // Whether [x] is a name (MSSQL) only the session's modes tell.
    if (typed && text.find('[') != std::string_view::npos) return ScriptSessionOf(handle, serverVersion, intVer);
    return ScriptSessionFor(text, handle, serverVersion, intVer);
}

bool TMySQLDatasetBase::ExecSQLList(const std::string& text, bool expandMacros, bool queueOnly) {
    return RunStatements(text, expandMacros, queueOnly, false);
}

bool TMySQLDatasetBase::ExecTypedScript(const std::string& text) { return RunStatements(text, true, false, true); }

bool TMySQLDatasetBase::RunStatements(const std::string& text, bool expandMacros, bool queueOnly, bool typed) {
    // A text with nothing to run, or with a NUL, is refused before anything runs.
    if (!HoldsStatement(text)) return false;
    const auto start = Clock::now();
    bool ok = false;
    std::uint64_t changed = 0;
    runRowsAffected_ = 0;
    // Each statement is read as the session reads it (statements only queued are read as
    // the text sets the session).
    TStatementSplitter splitter;
    const bool alike = ReadsAlikeInEverySession(text);
    if (!queueOnly && !alike) {
        CheckServer();
        if (!handle_) OpenConnection();
        std::unique_lock<std::recursive_mutex> lock;
        if (SharedHandle()) lock = server_->LockHandle();
        // The session is asked on a handle that no result holds.
        if (cacheExists_) FinishResult();
        FreeResult();
        splitter.SetSession(ScriptStartSession(text, typed, handle_, server_->ServerVersion(), server_->IntVer()));
    }
    // Typed text of ASCII alone reads alike in every set.
    std::optional<TTypedScript> typedScript;
    if (typed && !alike) {
        typedScript.emplace(text, server_->Codepage());
        typedScript->Start(splitter);
    } else {
        splitter.Append(text);
        splitter.Finish();
    }
    auto next = [&](std::string& s) { return typedScript ? typedScript->Next(splitter, s) : splitter.Next(s); };
    for (std::string s; next(s);) {
        rowsAffected_ = "0";  // a statement a macro dropped changes nothing
        // Typed text is expanded as the session reads it, and is never dropped unsaid.
        if (typed && expandMacros)
            ok = ExecSQL(ExpandTyped(s, splitter.StatementReading(), splitter.StatementLine()), false, queueOnly);
        else
            ok = ExecSQL(s, expandMacros, queueOnly);
        if (!ok) break;
        if (!queueOnly && rowsAffected_ != "-1") changed += std::stoull(rowsAffected_);
        runRowsAffected_ = changed;  // kept when a later statement fails
        // It set the session's modes or set: the session says what it took.
        if (splitter.NeedsSession() && !queueOnly && handle_) {
            std::unique_lock<std::recursive_mutex> lock;
            if (SharedHandle()) lock = server_->LockHandle();
            splitter.SetSession(ScriptSessionOf(handle_, server_->ServerVersion(), server_->IntVer()));
        }
    }
    serverTime_ = Elapsed(start);
    runTime_ = serverTime_;
    return ok;
}

bool TMySQLDatasetBase::ExecSQLList(const TStringList& list, bool expandMacros, bool queueOnly) {
    return ExecSQLList(list.Text(), expandMacros, queueOnly);
}

void TMySQLDatasetBase::ApplyUpdates() {
    // Statements that ran leave the queue at once, so a failure never sends them twice.
    while (updateQueue_.Count() > 0) {
        const std::string sql = updateQueue_[0];
        ScopedFlag bound(rowBound_, updateQueue_.Objects(0) != nullptr);
        ScopedFlag own(rowStatements_);
        ExecSQL(sql, false, false);
        updateQueue_.Delete(0);
    }
}
