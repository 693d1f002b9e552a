// Statements of the MySQL dataset: macro expansion, the filter in each SELECT, a row's values and WHERE by key.
#include "client/MySQLDataset.h"

#include <algorithm>

#include "client/MySQLDatasetInternals.h"
#include "client/MySQLParser.h"
#include "client/StringUtils.h"

using namespace mysqldataset;

namespace {

// A UNION, INTERSECT or EXCEPT outside parentheses.
bool HasTopLevelSetOperator(const std::string& sql) {
    // Comments are skipped so a UNION inside them does not count, and only words at parenthesis
    // depth 0 count. For example, "select * from (select 1 union select 2) t" gives false, while
    // "select 1 union select 2" gives true.
    TBasicParser p(sql);
    p.SetLineComments({"-- ", "#"});
    p.SetBlockStarts({"/*"});
    p.SetBlockEnds({"*/"});
    int depth = 0;
    for (p.NextToken(); p.Token().Kind != TokenKind::End; p.NextToken()) {
        const std::uint8_t kind = p.Token().Kind;
        // A stray ")" at depth 0 is ignored, so the depth never goes negative and later words are
        // still judged at the top level.
        if (kind == '(') ++depth;
        else if (kind == ')' && depth > 0) --depth;
        else if (kind == TokenKind::Word && depth == 0) {
            const std::string w = p.TokenString();
            if (EqualsNoCase(w, "UNION") || EqualsNoCase(w, "INTERSECT") || EqualsNoCase(w, "EXCEPT")) return true;
        }
    }
    return false;
}

void SetMacroParser(TBasicParser& p, const std::string& open, const std::string& close) {
    // The macro start and end are set to the given delimiters, so a name between them comes back
    // from the parser as one Macro token.
    p.SetOperators({"+", "-", "*", "/", "=", "||", "&&", "&", "<>", "<<", ">>", ">", "|", "<", "~", "!", "%"});
    p.SetHexPrefix("0x");
    p.SetLineComments({"-- ", "#"});
    p.SetBlockStarts({"/*"});
    p.SetBlockEnds({"*/"});
    p.SetMacroStarts({open});
    p.SetMacroEnds({close});
}

// The next word of text from pos on, upper-cased, past blanks and comments.
std::string NextWordAt(const std::string& text, size_t pos) {
    for (;;) {
        while (pos < text.size() && static_cast<unsigned char>(text[pos]) <= ' ') ++pos;
        if (text.compare(pos, 2, "/*") == 0) {
            const size_t e = text.find("*/", pos + 2);
            pos = e == std::string::npos ? text.size() : e + 2;
        } else if (text.compare(pos, 3, "-- ") == 0 || (pos < text.size() && text[pos] == '#')) {
            const size_t e = text.find('\n', pos);
            pos = e == std::string::npos ? text.size() : e + 1;
        } else {
            break;
        }
    }
    // Only letters, digits and "_" make the word. Where the next character is punctuation, the
    // result is the empty string, which matches none of the words endsWhere asks for.
    size_t end = pos;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
    return Upper(text.substr(pos, end - pos));
}

std::vector<std::string> SplitNames(const std::string& text) {
    std::vector<std::string> out;
    // The words are separated by commas or semicolons and counted from 1. The loop stops at the
    // first empty word that ExtractWordN returns, and each name is trimmed of surrounding blanks.
    for (int n = 1;; ++n) {
        std::string w = ExtractWordN(n, text, ",;");
        if (w.empty()) break;
        out.push_back(std::string(TrimView(w)));
    }
    return out;
}

}  // namespace

// A null value gives the SQL word null. An empty value gives '' rather than a bare "0x" with no
// digits. Other values give 0x followed by two upper-case hex digits per byte, so "AB" becomes
// 0x4142.
std::string BlobToHex(const std::optional<std::string>& value) {
    if (!value) return "null";
    if (value->empty()) return "''";
    static const char* digits = "0123456789ABCDEF";
    std::string out = "0x";
    out.reserve(2 + value->size() * 2);
    for (unsigned char c : *value) {
        // The high nibble is written before the low one, so byte 0xE6 gives "E6".
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// In this form an empty string stands for NULL, and a string of the single byte 0x01 stands for
// the empty string. Every other string is written as its bytes.
std::string BlobToHex(const std::string& value) {
    if (value.empty()) return BlobToHex(std::optional<std::string>());
    if (value == std::string(1, '\x01')) return BlobToHex(std::optional<std::string>(std::string()));
    return BlobToHex(std::optional<std::string>(value));
}

// The search is linear and ignores case, and the first match wins, so "Id" finds a parameter
// created as "ID".
TMySQLMacro* TMySQLMacros::FindParam(const std::string& name) const {
    for (const auto& m : items_)
        if (EqualsNoCase(m->Name(), name)) return m.get();
    return nullptr;
}

TMySQLMacro& TMySQLMacros::ParamByName(const std::string& name) const {
    if (TMySQLMacro* m = FindParam(name)) return *m;
    throw EDatabaseError("Parameter '" + name + "' not found");
}

// Duplicates are not checked here; ParseSQL calls this only after FindParam has found no parameter
// of that name.
TMySQLMacro& TMySQLMacros::CreateParam(const std::string& name) {
    items_.push_back(std::make_unique<TMySQLMacro>(name));
    return *items_.back();
}

// Only values are copied, and only for names present in both lists. Parameters missing from either
// side are left as they are.
void TMySQLMacros::AssignValues(const TMySQLMacros& from) {
    for (const auto& m : from.items_)
        if (TMySQLMacro* own = FindParam(m->Name())) own->SetValue(m->Value());
}

// SetMacroParser sets the operators again, and here the macro brackets are always "[" and "]",
// whatever macroOpen_ holds. The returned names keep their order and may repeat, but each name
// gets at most one parameter.
std::vector<std::string> TMySQLMacros::ParseSQL(const std::string& sql, const std::string& delimiters, bool add) {
    TBasicParser p(sql);
    p.SetOperators({"+", "-", "*", "/", "=", "||", "&&", "&", "<>", "<<", "|", ">>", ">", "<", "~", "!", "%"});
    SetMacroParser(p, "[", "]");
    std::vector<std::string> names;
    for (p.NextToken(); p.Token().Kind != TokenKind::End; p.NextToken()) {
        if (p.Token().Kind != TokenKind::Macro) continue;
        const std::string name = ExtractWordN(1, p.TokenString(), delimiters);
        if (name.empty()) continue;
        names.push_back(name);
        if (add && !FindParam(name)) CreateParam(name);
    }
    return names;
}

// The parameters are rebuilt from the text of all five statement lists, so a macro used in any of
// them has a parameter. Nothing happens while macros are disabled.
void TMySQLDatasetBase::MacroListsChanged() {
    if (!macrosEnabled_) return;
    macros_.Clear();
    for (TStringList* l : {&sql_, &sqlUpdate_, &sqlInsert_, &sqlDelete_, &sqlBatch_})
        macros_.ParseSQL(l->Text(), macroDel_, true);
}

// The value is normalized to "open,close". For example, "{;}" sets macroOpen_ to "{", macroClose_
// to "}" and macroDel_ to "{,}".
void TMySQLDatasetBase::SetMacroDel(const std::string& value) {
    if (value == macroDel_) return;
    macroOpen_ = ExtractWordN(1, value, ",;");
    macroClose_ = ExtractWordN(2, value, ",;");
    macroDel_ = macroOpen_ + "," + macroClose_;
}

namespace {
// The new text is first passed through a temporary list, so that both sides are compared in the
// list's own form. The target list is set only when that text differs from its current text.
void SetListText(TStringList& list, const std::string& text) {
    TStringList l;
    l.SetText(text);
    if (l.Text() != list.Text()) list.SetText(text);
}
}  // namespace

void TMySQLDatasetBase::SetSQLUpdate(const std::string& text) { SetListText(sqlUpdate_, text); }
void TMySQLDatasetBase::SetSQLInsert(const std::string& text) { SetListText(sqlInsert_, text); }
void TMySQLDatasetBase::SetSQLDelete(const std::string& text) { SetListText(sqlDelete_, text); }
void TMySQLDatasetBase::SetSQLBatch(const std::string& text) { SetListText(sqlBatch_, text); }

// Without a server, the name is used as it stands, unquoted.
std::string TMySQLDatasetBase::Quote(const std::string& name) const {
    return server_ ? server_->QuoteName(name) : name;
}

// Without a server, backslash escapes are used for NUL, line feed, carriage return, Ctrl-Z, both
// quote marks and the backslash itself. For example, O'Brien becomes O\'Brien.
std::string TMySQLDatasetBase::Escape(const std::string& text) const {
    if (server_) return server_->EscapeString(text);
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\0': out += "\\0"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\x1a': out += "\\Z"; break;
        case '\'': case '"': case '\\': out += '\\'; out += c; break;
        default: out += c;
        }
    }
    return out;
}

// The column is 0-based while FieldNo is 1-based. Only data fields count, so a column that has
// only a calculated or lookup field, or no field at all, gives null.
TField* TMySQLDatasetBase::FieldOfColumn(int column) const {
    for (int i = 0; i < FieldCount(); ++i) {
        TField* f = Fields()[i];
        if (f->FieldKind() == TFieldKind::fkData && f->FieldNo() == column + 1) return f;
    }
    return nullptr;
}

// During an edit, the copy taken before editing supplies the old value, and a column out of range
// or a null cell gives nullopt. Otherwise the active record buffer is read.
std::optional<std::string_view> TMySQLDatasetBase::OldCell(int column) {
    if (editCopy_) {
        if (column < 0 || column >= static_cast<int>(editCopy_->size()) || !(*editCopy_)[static_cast<size_t>(column)])
            return std::nullopt;
        return std::string_view(*(*editCopy_)[static_cast<size_t>(column)]);
    }
    return Cell(GetActiveRecBuf(), column);
}

std::string TMySQLDatasetBase::HexValue(const TField& field, std::optional<std::string_view> cell) const {
    const std::string hex = BlobToHex(cell ? std::optional<std::string>(std::string(*cell)) : std::nullopt);
    // Text bytes are in the connection's character set; a bare hex literal would be
    // taken as the column's own.
    const TFieldInfo* info = FieldInfoOf(field);
    // For example, with charset cp1251 the cell "ab" gives "_cp1251 0x6162". A null cell gives
    // null and an empty cell gives '', both without an introducer, and binary columns also go
    // without one.
    if (cell && !cell->empty() && info && !info->IsBinary() && !charset_.empty()) return "_" + charset_ + " " + hex;
    return hex;
}

std::string TMySQLDatasetBase::FieldValueSQL(TField& field, const TRecordBuffer* buffer) {
    // A field tagged 9 is written as NULL just once: its tag is reset to 0, so the next statement
    // reads its cell again.
    if (field.Tag() == 9) {
        field.SetTag(0);
        return "NULL";
    }
    const auto cell = Cell(buffer, field.FieldNo() - 1);
    // Blobs always go as hex, so a null blob becomes null here rather than reaching the NULL test
    // below.
    if (field.IsBlob()) return HexValue(field, cell);
    if (!cell) return "NULL";
    // An empty auto-increment value lets the server assign one (strict mode refuses '').
    const TFieldInfo* info = FieldInfoOf(field);
    // The text is trimmed before the test, so a value of blanks only, such as "  ", also counts as
    // empty.
    if (info && (info->Flags & kFlagAutoIncrement) && TrimView(*cell).empty()) return "NULL";
    return "'" + Escape(std::string(*cell)) + "'";
}

// A column is left out when it has no data field or no table of origin. With exactOnly, FLOAT
// columns are left out as well, since they cannot be matched exactly.
std::vector<int> TMySQLDatasetBase::ComparedColumns(const std::vector<int>& columns, bool exactOnly) const {
    std::vector<int> out;
    for (int col : columns) {
        const TFieldInfo* info = FieldInfo(col);
        // Expressions are not columns of the table.
        if (!FieldOfColumn(col) || !info || info->TableName.empty()) continue;
        if (exactOnly && info->IsFloat()) continue;
        out.push_back(col);
    }
    return out;
}

std::string TMySQLDatasetBase::ConditionOf(const std::vector<int>& columns,
                                           const std::function<std::optional<std::string_view>(int)>& cellOf,
                                           bool exactOnly, bool asShown) {
    std::string out;
    // The branch order matters: null is tested first, then a "?" value written as shown (only when
    // asShown is set), then blob, then FLOAT, then typed text. Each piece ends in " AND ".
    for (int col : ComparedColumns(columns, exactOnly)) {
        TField* field = FieldOfColumn(col);
        const std::string name = Quote(FieldInfo(col)->Name);
        const auto cell = cellOf(col);
        if (!cell) out += "(isnull(" + name + ")) AND ";
        else if (asShown && MayStandForLost(col, *cell)) out += "(" + ShownAs(col, *cell) + ") AND ";
        else if (field->IsBlob()) out += "(" + name + "=concat(" + HexValue(*field, cell) + ")) AND ";
        // A FLOAT is compared by the text the server writes for it, the text it sent.
        else if (FieldInfo(col)->IsFloat()) out += "(concat(" + name + ")='" + Escape(std::string(*cell)) + "') AND ";
        else {
            // A look-up of typed values compares what the server stores for them.
            const std::optional<std::string> stored = exactOnly ? StoredText(*cell, *FieldInfo(col)) : std::nullopt;
            // With exactOnly, StoredText may give the text the server stores for the value, and
            // that text is compared. Otherwise the text exactly as read is compared.
            out += "(" + name + "='" + Escape(stored ? *stored : std::string(*cell)) + "') AND ";
        }
    }
    // This cuts the last " AND " (five characters). When no column is compared, the result is
    // empty, which callers take to mean "no condition".
    if (out.size() >= 5) out.resize(out.size() - 5);
    return out;
}

// The old values are used, every type is compared, and "?" gets no special treatment; MacroValue
// checks that case separately through RefuseUnlikeShown.
std::string TMySQLDatasetBase::Condition(const std::vector<int>& columns) {
    return ConditionOf(columns, [this](int col) { return OldCell(col); }, false);
}

// Names that match no data field are skipped silently, so the list may be shorter than the names
// given, or empty.
std::vector<int> TMySQLDatasetBase::ColumnsNamed(const std::string& names) const {
    std::vector<int> columns;
    for (const std::string& n : SplitNames(names)) {
        TField* f = FieldByColumnName(n);
        if (f && f->FieldKind() == TFieldKind::fkData) columns.push_back(f->FieldNo() - 1);
    }
    return columns;
}

// Every index in infoStore_ is included, even one with no field; ComparedColumns drops those
// later.
std::vector<int> TMySQLDatasetBase::AllColumns() const {
    std::vector<int> all;
    for (int i = 0; i < static_cast<int>(infoStore_.size()); ++i) all.push_back(i);
    return all;
}

// When no key is named, or when any key column of the table is missing from the result, every
// column is used and *everyColumn is set, so that the caller limits the change to one row. For
// example, with key (id, lang) and a result holding only id, every column is used.
std::vector<int> TMySQLDatasetBase::PrimaryColumns(bool* everyColumn) const {
    bool fallback = primaryKeyFields_.empty();
    if (!fallback) {
        // Only a whole primary key finds one row.
        std::string table = tableName_;
        // The table is tableName_, or else the only table of the result. A table with no entry in
        // tableKeys_ keeps the named key fields.
        if (table.empty() && tableNames_.Count() == 1) table = tableNames_[0];
        const auto it = tableKeys_.find(table);
        if (it != tableKeys_.end()) {
            for (const std::string& key : it->second) {
                bool present = false;
                for (const auto& info : infoStore_)
                    if (EqualsNoCase(info->Name, key) && info->TableName == table) present = true;
                if (!present) fallback = true;
            }
        }
    }
    if (everyColumn) *everyColumn = fallback;
    return fallback ? AllColumns() : ColumnsNamed(primaryKeyFields_);
}

std::string TMySQLDatasetBase::ModifiedList(bool modified, bool names, bool values) {
    TRecordBuffer* buf = GetActiveRecBuf();
    if (!buf) return std::string();
    std::string out;
    for (int i = 0; i < static_cast<int>(infoStore_.size()); ++i) {
        TField* field = FieldOfColumn(i);
        if (!field) continue;
        const TFieldInfo& info = *infoStore_[static_cast<size_t>(i)];
        const QString wrap = field->DefaultExpression();
        // The default expression is cleared for every field visited with values, before the
        // modified test, so each wrap is used at most once. wrap keeps the expression for this
        // call.
        if (values) field->SetDefaultExpression(QString());
        if (info.Modified != modified || field->ReadOnly()) continue;
        // A default the server computes is left to the server unless the user set it.
        if (modified && info.DefaultMarked && info.DefaultIsExpression) continue;
        std::string piece;
        if (names) piece = Quote(info.Name);
        if (names && values) piece += "=";
        if (values) {
            std::string v = FieldValueSQL(*field, buf);
            // For example, a modified column a with wrap "upper" and value x gives `a`=upper('x'),
            // with the name quoted by the server.
            if (modified && !wrap.isEmpty()) v = wrap.toStdString() + "(" + v + ")";
            piece += v;
        }
        if (!out.empty()) out += ",";
        out += piece;
    }
    return out;
}

// The reserved names are tried first, then the key conditions, then $OLD$ and field names, and
// user macros last. An empty result makes ExpandMacros drop the statement.
std::string TMySQLDatasetBase::MacroValue(const std::string& name) {
    if (name == "$RELOAD") {
        // This gives no text, so the statement that holds $RELOAD is dropped after the reload.
        if (server_) server_->Reload();
        return std::string();
    }
    if (name == "$DATABASENAME") return Quote(databaseName_);
    if (name == "$TABLENAME") {
        if (tableName_.empty() && rowBound_)
            throw EDatabaseError("The record cannot be written back: the dataset names no table. Nothing was changed.");
        return Quote(tableName_);
    }
    if (name == "$FIELDNAME") return Quote(ExtractWordN(1, fieldName_, ",;"));
    if (name == "$FIELDS") {
        // "*" is also used when every field is calculated or lookup, since the list is then empty.
        if (DefaultFields() || FieldCount() == 0) return "*";
        std::string out;
        for (int i = 0; i < FieldCount(); ++i) {
            const TField* f = Fields()[i];
            if (f->FieldKind() != TFieldKind::fkData) continue;
            if (!out.empty()) out += ",";
            out += EncodeFieldText(encodingMode_, fixedCodePage_, f->FieldName());
        }
        return out.empty() ? "*" : out;
    }
    if (name == "$WHERE") {
        const std::string c = FilterCondition();
        return c.empty() ? std::string() : "WHERE " + c;
    }
    if (name == "$MODIFIED$FIELDS&VALUES") return ModifiedList(true, true, true);
    if (name == "$UNMODIFIED$FIELDS&VALUES") return ModifiedList(false, true, true);
    if (name == "$MODIFIED$FIELD$NAMES") return ModifiedList(true, true, false);
    if (name == "$UNMODIFIED$FIELD$NAMES") return ModifiedList(false, true, false);
    if (name == "$MODIFIED$FIELD$VALUES") return ModifiedList(true, false, true);
    if (name == "$UNMODIFIED$FIELD$VALUES") return ModifiedList(false, false, true);
    {
        std::optional<std::vector<int>> columns;
        if (name == "$OLD$FIELDS&VALUES") {
            columns = AllColumns();
        } else if (name == "$PRIMARYFIELDS&VALUES") {
            bool everyColumn = false;
            columns = PrimaryColumns(&everyColumn);
            // Setting limitOne_ makes the first pass of ExpandMacros append LIMIT 1 to an UPDATE
            // or DELETE.
            if (everyColumn) limitOne_ = true;
        } else if (name == "$UNIQUEFIELDS&VALUES") {
            columns = ColumnsNamed(uniqueKeyFields_);
        } else if (name == "$MULTIFIELDS&VALUES") {
            columns = ColumnsNamed(multipleKeyFields_);
        } else if (name == "$FIELDNAMES&VALUES") {
            columns = ColumnsNamed(fieldName_);
        }
        if (columns) {
            const std::string condition = Condition(*columns);
            // Without a condition the statement would be dropped and the edit shown as done.
            if (condition.empty() && rowBound_)
                throw EDatabaseError("The record cannot be written back: no column of the result identifies its row "
                                     "in the table. Nothing was changed.");
            // A value read with "?" may stand for characters the set lacks, and then find
            // another row, or none.
            if (rowStatements_ && (rowChange_ == TRowChange::Update || rowChange_ == TRowChange::Delete))
                RefuseUnlikeShown(*columns);
            return condition;
        }
    }
    if (name == "$FIELDNAMES&VALUES$COMMA") {
        TRecordBuffer* buf = GetActiveRecBuf();
        if (!buf) return std::string();
        std::string out;
        for (const std::string& n : SplitNames(fieldName_)) {
            TField* f = FieldByColumnName(n);
            if (!f || f->FieldKind() != TFieldKind::fkData) continue;
            if (!out.empty()) out += ",";
            out += Quote(n) + "=" + FieldValueSQL(*f, buf);
        }
        return out;
    }
    std::string column = name;
    if (name == "$FIELDNAME$VALUE") column = Upper(ExtractWordN(1, fieldName_, ",;"));
    // The five characters "$OLD$" are cut off to get the column name. During an edit, an owned
    // copy of the pre-edit values is read, so the value is the one the row had before editing.
    if (column.rfind("$OLD$", 0) == 0) {
        TField* f = FieldByColumnName(column.substr(5));
        if (f && f->FieldKind() == TFieldKind::fkData) {
            if (editCopy_) {
                TRecInfo copy;
                copy.Own = true;
                copy.Values = *editCopy_;
                return FieldValueSQL(*f, &copy);
            }
            return GetActiveRecBuf() ? FieldValueSQL(*f, GetActiveRecBuf()) : std::string();
        }
    }
    if (TField* f = FieldByColumnName(column); f && f->FieldKind() == TFieldKind::fkData && GetActiveRecBuf())
        return FieldValueSQL(*f, GetActiveRecBuf());
    // User macros come last, so a macro named like a field column is never reached through this
    // path.
    if (const TMySQLMacro* m = macros_.FindParam(name)) return m->AsString();
    return std::string();
}

std::string TMySQLDatasetBase::NotSentMessage(std::int64_t line, const std::string& macro) {
    return "The statement at line " + std::to_string(line) + " was not sent: \"" + macro +
           "\" in it is a macro without a value (a name in brackets is one only under the SQL mode MSSQL); "
           "it and the statements after it have not run.";
}

// macroReading_ is restored on every exit, including an exception, so nested or later expansions
// read untyped text again.
std::string TMySQLDatasetBase::ExpandTyped(const std::string& statement, const TSqlReading& reading,
                                           std::int64_t line) {
    const TSqlReading* was = macroReading_;
    macroReading_ = &reading;
    std::string text;
    try {
        text = ExpandStatement(statement);
    } catch (...) {
        macroReading_ = was;
        throw;
    }
    macroReading_ = was;
    // An empty text means a macro had no value, and emptyMacro_ names that macro for the message.
    if (text.empty()) throw EDatabaseError(NotSentMessage(line, emptyMacro_));
    return text;
}

// The first pass expands macros and notes whether a filter must be placed. For a plain SELECT, a
// second pass over the expanded text then places it. For example, "select a from t where x=1 or
// y=2 order by a" with filter (b>0) gives "... WHERE (b>0) AND (x=1 or y=2) order by a".
std::string TMySQLDatasetBase::ExpandMacros(const std::string& text, bool firstPass) {
    if (firstPass) limitOne_ = false;
    TBasicParser p(text);
    SetMacroParser(p, macroOpen_, macroClose_);
    if (macroReading_) {
        // Typed text: read as the session reads it.
        p.SetLineComments({"--", "#"});
        p.SetServerDashComments(true);
        p.SetMultiLineStrings(true);
        p.SetServerLineComments(true);
        p.SetReading(*macroReading_);
    }
    const std::string& src = p.Text();
    // One blank stands for the separators behind a token (tabs and carriage returns too,
    // so "select\t*" keeps its words apart).
    auto blankBehind = [&] {
        // Position is just past the token. A run of blanks other than a line feed becomes one
        // space; line feeds come as their own tokens.
        const size_t pos = p.Position();
        return pos < src.size() && static_cast<unsigned char>(src[pos]) <= ' ' && src[pos] != '\n';
    };
    std::string out, firstWord, cond;
    int words = 0;
    int depth = 0;  // parentheses: the condition goes into the outermost SELECT only
    bool leadingParen = false;
    bool placed = true;
    bool inWhere = false;  // the statement's own condition is open in parentheses
    bool seenFrom = false;
    bool afterLineComment = false;
    // Words that end the WHERE clause of the outermost SELECT. FOR only before UPDATE or
    // SHARE (FOR SYSTEM_TIME belongs to a table and stays in front of the WHERE), LOCK
    // only before IN SHARE MODE.
    auto endsWhere = [&](const std::string& upper) {
        // FOR and LOCK are accepted only when the following word fits, such as UPDATE or IN. INTO,
        // OFFSET and FETCH count only once FROM has been seen at depth 0, so "select a into @v
        // from t" keeps its INTO.
        if (upper == "GROUP" || upper == "HAVING" || upper == "WINDOW" || upper == "ORDER" || upper == "LIMIT" ||
            upper == "PROCEDURE")
            return true;
        if (!seenFrom) return false;
        if (upper == "INTO" || upper == "OFFSET" || upper == "FETCH") return true;
        if (upper == "FOR") {
            const std::string next = NextWordAt(src, p.Position());
            return next == "UPDATE" || next == "SHARE";
        }
        return upper == "LOCK" && NextWordAt(src, p.Position()) == "IN";
    };
    auto closeWhere = [&] {
        while (!out.empty() && out.back() == ' ') out.pop_back();
        out += ") ";
        inWhere = false;
    };
    for (;;) {
        p.NextToken();
        const std::uint8_t kind = p.Token().Kind;
        if (kind == TokenKind::Macro) {
            const std::string value = MacroValue(ExtractWordN(1, p.TokenString(), macroDel_));
            if (value.empty()) {
                // A macro without value drops the statement.
                emptyMacro_ = p.TokenString();
                return std::string();
            }
            out += value;
            if (blankBehind()) out += ' ';
            continue;
        }
        if (kind == TokenKind::LineFeed) {
            // A line comment must keep its line end, or it would swallow what follows.
            out += afterLineComment ? '\n' : ' ';
            afterLineComment = false;
            continue;
        }
        afterLineComment = kind == TokenKind::LineComment;
        // A "(" before any word marks a statement such as "(select ...) union (...)", which is
        // filtered by wrapping it instead of in place.
        if (kind == '(' && words == 0 && out.find_first_not_of(" \n") == std::string::npos) leadingParen = true;
        if (kind == '(') ++depth;
        if (kind == ')' && depth > 0) --depth;
        if (kind == TokenKind::Word || kind == TokenKind::End) {
            const std::string word = p.TokenString();
            const std::string upper = Upper(word);
            // Only a statement whose first word is SELECT or WITH gets the filter. For any other
            // statement, placed is true from the start, so nothing is added.
            if (kind == TokenKind::Word && ++words == 1) {
                firstWord = upper;
                cond = upper == "SELECT" || upper == "WITH" ? FilterCondition() : std::string();
                placed = cond.empty();
            }
            if (!firstPass && depth == 0 && kind == TokenKind::Word && upper == "FROM") seenFrom = true;
            // The open condition is closed before the filter or the ending word is written, so
            // "(x=1 or y=2" becomes "(x=1 or y=2) ORDER".
            if (!firstPass && inWhere && depth == 0 && (kind == TokenKind::End || endsWhere(upper))) closeWhere();
            if (!firstPass && !placed && depth == 0) {
                if (kind == TokenKind::End) {
                    out += " WHERE " + cond + " ";
                    placed = true;
                } else if (upper == "WHERE") {
                    // The statement's own condition is kept whole: "a or b" must not bind
                    // to the filter.
                    out += " WHERE " + cond + " AND (";
                    placed = true;
                    inWhere = true;
                    continue;
                } else if (endsWhere(upper)) {
                    // With no WHERE, the condition goes in front of the ending word, which keeps
                    // its original case: "select a from t order by a" becomes "... WHERE (b>0)
                    // order by a".
                    out += " WHERE " + cond + " " + word;
                    if (blankBehind()) out += ' ';
                    placed = true;
                    continue;
                }
            }
            if (kind == TokenKind::End) break;
        }
        out += p.TokenString();
        if (blankBehind()) out += ' ';
    }
    if (firstPass && !placed) {
        // A UNION or a WITH cannot take the condition in place: it filters the whole result.
        if (firstWord == "WITH" || leadingParen || HasTopLevelSetOperator(out)) {
            // Trailing blanks and semicolons are cut first. For example, "with c as (...) select *
            // from c;" becomes "select * from (with c as (...) select * from c) as kv_filtered
            // where" followed by the condition.
            size_t end = out.size();
            while (end > 0 && (static_cast<unsigned char>(out[end - 1]) <= ' ' || out[end - 1] == ';')) --end;
            out = "select * from (" + out.substr(0, end) + ") as kv_filtered where " + cond;
        } else {
            out = ExpandMacros(out, false);
        }
    }
    if (firstPass && limitOne_ && (firstWord == "UPDATE" || firstWord == "DELETE") && !out.empty()) {
        // The condition names every old value: change one row only.
        size_t end = out.size();
        while (end > 0 && (out[end - 1] == ' ' || out[end - 1] == ';')) --end;
        // LIMIT 1 goes in before any trailing blanks and semicolons, so "delete from t where x=1
        // ;" becomes "delete from t where x=1 LIMIT 1 ;".
        out.insert(end, " LIMIT 1");
    }
    return out;
}

std::string TMySQLDatasetBase::FilterCondition() {
    std::string filterPart;
    // The filter text is wrapped in parentheses, so an OR inside it does not bind to the master
    // condition in front of it.
    if (Filtered() && !Filter().isEmpty()) filterPart = "(" + EncodeFieldText(encodingMode_, fixedCodePage_, Filter()) + ")";
    std::string masterPart;
    TDataSet* master = masterLink_->DataSet();
    TStringList pairs;
    pairs.SetCommaText(masterFields_);
    if (pairs.Count() > 0 && master && masterLink_->Active() && master->Active()) {
        for (int i = 0; i < pairs.Count(); ++i) {
            const std::string pair = pairs[i];
            const size_t eq = pair.find('=');
            const std::string detail = pair.substr(0, eq);
            // A pair is "detail=master", or a single name that is used for both.
            const std::string masterName = eq == std::string::npos ? detail : pair.substr(eq + 1);
            TField* f = master->FindField(QString::fromStdString(masterName));
            // A missing, empty or null master value gives "=NULL", which matches no row, so the
            // detail shows nothing.
            if (f && !master->IsEmpty() && !f->IsNull())
                masterPart += "(" + Quote(detail) + "='" + Escape(f->AsString()) + "') AND ";
            else
                masterPart += "(" + Quote(detail) + "=NULL) AND ";  // matches no row
        }
    }
    // Each master piece ends in " AND ". That ending is cut only when there is no filter;
    // otherwise the filter follows it, as in "(`cust_id`='7') AND (qty>1)".
    if (filterPart.empty()) return masterPart.size() >= 5 ? masterPart.substr(0, masterPart.size() - 5) : masterPart;
    return masterPart + filterPart;
}
