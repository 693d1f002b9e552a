// Saving of the table designer: the memory tables become one edit set (TAdmAlterTable),
// which runs one CREATE TABLE or ALTER TABLE; then the designer reloads the table.
#include <algorithm>
#include <cctype>
#include <utility>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QLineEdit>

#include "client/MySQLDataset.h"
#include "client/MySQLServer.h"
#include "platform/UserPrompts.h"
#include "model/AdmDatabase.h"
#include "model/AdmHelpers.h"
#include "model/AdmTable.h"
#include "model/AlterTable.h"
#include "platform/Exception.h"
#include "windows/ShellHooks.h"
#include "windows/TableDesigner.h"
#include "windows/TableDesignerInternals.h"
#include "windows/TableDesignerText.h"

using namespace TableDesignerText;
using namespace TableDesignerInternals;

namespace {

// The stored bytes of a cell (the connection's code page); "" for NULL.
std::string RawCell(TRxMemoryData& t, std::int64_t row, const char* field) {
    // A missing or invalid value gives "", so NULL and an empty text read the same.
    QVariant v;
    if (!t.GetRowValue(row, *t.FieldByName(field), &v) || !v.isValid()) return {};
    return v.toByteArray().toStdString();
}

QString TextCell(TRxMemoryData& t, std::int64_t row, const char* field) {
    return t.RowText(row, *t.FieldByName(field));
}

// An unreadable cell counts as 0, and BoolCell below counts one as false.
qlonglong IntCell(TRxMemoryData& t, std::int64_t row, const char* field) {
    QVariant v;
    return t.GetRowValue(row, *t.FieldByName(field), &v) ? v.toLongLong() : 0;
}

bool BoolCell(TRxMemoryData& t, std::int64_t row, const char* field) {
    QVariant v;
    return t.GetRowValue(row, *t.FieldByName(field), &v) && v.toBool();
}

// Only spaces, tabs and line breaks are trimmed; an all-blank string gives "".
std::string Trim(const std::string& s) {
    const std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

std::string LowerAscii(std::string s) {
    // The cast to unsigned char keeps bytes above 127 valid arguments to std::tolower.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

bool SameName(const std::string& a, const std::string& b) { return LowerAscii(a) == LowerAscii(b); }

// Empty pieces are kept: "a,,b" gives "a", "" and "b", and "" gives one empty piece; callers drop
// empty names.
std::vector<std::string> Split(const std::string& text, const std::string& sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(sep, start);
        if (at == std::string::npos) break;
        parts.push_back(text.substr(start, at - start));
        start = at + sep.size();
    }
    parts.push_back(text.substr(start));
    return parts;
}

// "name(10)" -> name and 10.
void SplitIndexPart(const std::string& piece, std::string& name, std::string& subPart) {
    // " name ( 10 ) " gives name "name" and sub-part "10"; with no ')' the rest after '(' is the
    // sub-part.
    const std::string p = Trim(piece);
    const std::size_t open = p.find('(');
    name = Trim(open == std::string::npos ? p : p.substr(0, open));
    subPart.clear();
    if (open != std::string::npos) {
        const std::size_t close = p.find(')', open + 1);
        subPart = Trim(p.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1));
    }
}

// The column names of a list "a(10), b".
std::vector<std::string> ColumnsOf(const std::string& list) {
    std::vector<std::string> out;
    for (const std::string& piece : Split(list, ",")) {
        std::string name, sub;
        SplitIndexPart(piece, name, sub);
        if (!name.empty()) out.push_back(name);
    }
    return out;
}

// Whether columns begin with key (names compared without regard to case).
bool BeginsWith(const std::vector<std::string>& columns, const std::vector<std::string>& key) {
    // An empty key never counts as covered; columns {a, b} begin with key {A}, but {a} does not
    // begin with {a, b}.
    if (key.empty() || columns.size() < key.size()) return false;
    for (std::size_t i = 0; i < key.size(); ++i)
        if (!SameName(columns[i], key[i])) return false;
    return true;
}

// A member list as the hint shows it may use double quotes; the statement takes single.
std::string SingleQuotedMembers(const std::string& values) {
    // Example: "a",'b' gives 'a','b'; "it's" gives 'it''s' with the single quote doubled; a
    // doubled "" inside double quotes becomes one "; a backslash and the character after it are
    // copied unchanged in either kind of quotes.
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const char c = values[i];
        if (c == '\'') {  // a single-quoted member stays as written
            out += c;
            for (++i; i < values.size(); ++i) {
                out += values[i];
                if (values[i] == '\\' && i + 1 < values.size()) {
                    out += values[++i];
                } else if (values[i] == '\'') {
                    if (i + 1 < values.size() && values[i + 1] == '\'') out += values[++i];
                    else break;
                }
            }
        } else if (c == '"') {
            out += '\'';
            for (++i; i < values.size(); ++i) {
                if (values[i] == '"') {
                    if (i + 1 < values.size() && values[i + 1] == '"') {
                        out += '"';
                        ++i;
                        continue;
                    }
                    break;
                }
                if (values[i] == '\\' && i + 1 < values.size()) {
                    out += values[i];
                    out += values[++i];
                    continue;
                }
                if (values[i] == '\'') out += '\'';
                out += values[i];
            }
            out += '\'';
        } else {
            out += c;
        }
    }
    return out;
}

// The first 11 characters, trimmed and lower-cased, must read "primary key", so "Primary Key (10)"
// counts.
bool InPrimaryKey(const QString& itype) { return itype.trimmed().left(11).toLower() == "primary key"; }

// "Primary Key (10)" gives "10"; with no '(' there is no length.
std::string KeyLengthOf(const QString& itype) {
    const int open = itype.indexOf('(');
    if (open < 0) return {};
    const int close = itype.indexOf(')', open + 1);
    return itype.mid(open + 1, close < 0 ? -1 : close - open - 1).trimmed().toStdString();
}

TAdmForeignKeyAction ActionOf(const QString& text) {
    const QString t = text.trimmed();
    if (t == "CASCADE") return TAdmForeignKeyAction::Cascade;
    if (t == "RESTRICT") return TAdmForeignKeyAction::Restrict;
    if (t == "SET NULL") return TAdmForeignKeyAction::SetNull;
    if (t == "NO ACTION") return TAdmForeignKeyAction::NoAction;
    // Empty or unknown text, such as the blank pick list entry, means no action.
    return TAdmForeignKeyAction::None;
}

TAdmIndexKind IndexKindOf(const QString& type) {
    if (type == "Primary Key") return TAdmIndexKind::PrimaryKey;
    if (type == "Unique") return TAdmIndexKind::Unique;
    if (type == "Full Text") return TAdmIndexKind::FullText;
    if (type == "Spatial") return TAdmIndexKind::Spatial;
    // Normal and any unknown type give a plain index.
    return TAdmIndexKind::Index;
}

// The loaded column of that name (exact first, then without regard to case).
const TAdmField* LoadedField(TAdmTable* table, const std::string& name) {
    if (!table || name.empty()) return nullptr;
    for (const TAdmField* f : table->Fields())
        if (f->Name == name) return f;
    return table->Fields().FindByName(name);
}

// Sets the wait cursor for one scope and restores it on every way out; nested guards stack, as
// Qt's override cursors do.
struct CursorGuard {
    CursorGuard() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~CursorGuard() { QApplication::restoreOverrideCursor(); }
};

// A table's CREATE TABLE text without its AUTO_INCREMENT=n option: the counter moves with
// every row inserted elsewhere, and says nothing of whether an ALTER was carried out. Only
// the option after the column list goes; a column's AUTO_INCREMENT and any text in a
// comment stay.
std::string WithoutCounter(const std::string& text) {
    static const std::string option = " AUTO_INCREMENT=";
    std::string out;
    out.reserve(text.size());
    // Example: ") ENGINE=InnoDB AUTO_INCREMENT=42 DEFAULT" loses " AUTO_INCREMENT=42"; the option
    // is matched with its leading space, and only after the first ')' that brings the depth back
    // to 0.
    int depth = 0;
    bool afterColumns = false;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '\'' || c == '"' || c == '`') {
            // A quoted text or name, as the server writes it (doubled quotes and backslash escapes inside).
            std::size_t j = i + 1;
            while (j < text.size()) {
                // Backslash escapes apply inside quoted texts, not inside backquoted names.
                if (text[j] == '\\' && c != '`') {
                    j += 2;
                } else if (text[j] == c) {
                    if (j + 1 < text.size() && text[j + 1] == c) j += 2;
                    else break;
                } else {
                    ++j;
                }
            }
            // An unterminated quote is copied through to the end of the text.
            const std::size_t end = std::min(j + 1, text.size());
            out.append(text, i, end - i);
            i = end;
            continue;
        }
        if (c == '(') ++depth;
        if (c == ')' && depth > 0 && --depth == 0) afterColumns = true;
        if (afterColumns && depth == 0 && text.compare(i, option.size(), option) == 0) {
            std::size_t j = i + option.size();
            while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
            // The option is removed only when at least one digit follows it.
            if (j > i + option.size()) {
                i = j;
                continue;
            }
        }
        out += c;
        ++i;
    }
    return out;
}

}  // namespace

// Reads the memory tables into set in this order: fields, primary key, dropped fields, indexes,
// foreign keys, options. missingHere gathers key column lists with no index in this table;
// refStatements gathers ALTER statements for referenced tables lacking one. RunSave asks about
// both.
void TfrmTblDesign::FillEditSet(TAdmAlterTable& set, bool saveAs, std::vector<std::string>& missingHere,
                                std::vector<std::string>& refStatements) {
    TAdmTable* table = set.Table();
    // Fields, in row order.
    std::string previous = "first";
    bool primaryChanged = false;
    std::vector<std::int64_t> primaryRows;
    for (std::int64_t r = 0; r < mdTableDef.ViewRowCount(); ++r) {
        const qlonglong code = IntCell(mdTableDef, r, "ChangeStatus");
        TAdmField* f = nullptr;
        // Status 2 is a changed field and 1 an added one; in Save As every row is added, since the
        // table is new. Otherwise rows with status 0 are not sent.
        if (code == 2 && !saveAs) {
            f = set.ChangedFields().Add(table);
        } else if (code == 1 || saveAs) {
            f = set.AddedFields().Add(table);
            f->Position = previous;
        }
        if (f) {
            f->Name = RawCell(mdTableDef, r, "Name");
            f->OrigName = RawCell(mdTableDef, r, "OldName");
            f->Default = RawCell(mdTableDef, r, "Default");
            // Members typed in double quotes go out in single quotes; the dropped fields below
            // keep their values as stored.
            f->Values = SingleQuotedMembers(RawCell(mdTableDef, r, "SetEnumValues"));
            // The type list is lower case; a type typed in capitals means the same.
            f->SetDataType(TextCell(mdTableDef, r, "Type").trimmed().toLower().toStdString());
            f->Length = static_cast<std::int32_t>(IntCell(mdTableDef, r, "Length"));
            f->Decimals = static_cast<std::int32_t>(IntCell(mdTableDef, r, "Decimals"));
            f->Null = BoolCell(mdTableDef, r, "AllowNulls");
            f->AutoIncrement = BoolCell(mdTableDef, r, "AutoInc");
            f->Unsigned = BoolCell(mdTableDef, r, "Unsigned");
            f->Zerofill = BoolCell(mdTableDef, r, "ZeroFilled");
            f->Binary = BoolCell(mdTableDef, r, "Binary");
            // What the grid does not show stays as loaded.
            if (const TAdmField* loaded = LoadedField(Table, f->OrigName)) {
                f->Collation = loaded->Collation;
                f->Comment = loaded->Comment;
                f->OnUpdate = loaded->OnUpdate;
                // A default expression is kept only while the default text is unchanged.
                f->DefaultExpression = loaded->DefaultExpression && f->Default == loaded->Default;
                f->Generated = loaded->Generated;
                f->GeneratedStored = loaded->GeneratedStored;
            }
        }
        const QString itype = TextCell(mdTableDef, r, "IType");
        // A status of 2 in IChangeStatus on any row marks the whole primary key as changed.
        if (IntCell(mdTableDef, r, "IChangeStatus") == 2) primaryChanged = true;
        if (InPrimaryKey(itype)) primaryRows.push_back(r);
        // previous follows every row, changed or not, so positions match the grid order.
        previous = RawCell(mdTableDef, r, "Name");
    }

    // Primary key. Only a key the table has can be dropped.
    if (primaryChanged && loadedHasPrimary_ && IndexDrops.IndexOf("PRIMARY") < 0) IndexDrops.Add("PRIMARY");
    // The key is rebuilt from all rows now marked, in grid order; in Save As it is added whenever
    // any row is marked.
    if (!primaryRows.empty() && (saveAs || primaryChanged)) {
        TAdmIndex* pk = set.AddedIndexes().Add(table);
        pk->Kind = TAdmIndexKind::PrimaryKey;
        for (std::int64_t r : primaryRows)
            pk->AddField(RawCell(mdTableDef, r, "Name"), KeyLengthOf(TextCell(mdTableDef, r, "IType")));
    }

    // Deleted fields.
    for (std::int64_t r = 0; r < DeletedFields.ViewRowCount(); ++r) {
        // Dropped fields are described in full from the rows kept in DeletedFields.
        TAdmField* f = set.DroppedFields().Add(table);
        f->Name = RawCell(DeletedFields, r, "Name");
        f->OrigName = RawCell(DeletedFields, r, "OldName");
        f->SetDataType(TextCell(DeletedFields, r, "Type").toLower().toStdString());
        f->Length = static_cast<std::int32_t>(IntCell(DeletedFields, r, "Length"));
        f->Decimals = static_cast<std::int32_t>(IntCell(DeletedFields, r, "Decimals"));
        f->Null = BoolCell(DeletedFields, r, "AllowNulls");
        f->AutoIncrement = BoolCell(DeletedFields, r, "AutoInc");
        f->Unsigned = BoolCell(DeletedFields, r, "Unsigned");
        f->Zerofill = BoolCell(DeletedFields, r, "ZeroFilled");
        f->Binary = BoolCell(DeletedFields, r, "Binary");
        f->Default = RawCell(DeletedFields, r, "Default");
        f->Values = RawCell(DeletedFields, r, "SetEnumValues");
    }

    // Indexes.
    for (std::int64_t r = 0; r < mdIndexes.ViewRowCount(); ++r) {
        const qlonglong code = IntCell(mdIndexes, r, "ChangeStatus");
        const std::string display = RawCell(mdIndexes, r, "DisplayName");
        bool add = false;
        // A changed index is dropped by its loaded Name and added again as it now stands; its drop
        // is recorded once.
        if (code == 2 && !saveAs) {
            const std::string loaded = RawCell(mdIndexes, r, "Name");
            if (IndexDrops.IndexOf(loaded) < 0) IndexDrops.Add(loaded);
            add = true;
        } else if (code == 1 || saveAs) {
            // An added index whose display name this set already holds is skipped; one without a
            // name is always added.
            add = display.empty() || !set.AddedIndexes().FindByName(display);
        }
        if (!add) continue;
        TAdmIndex* index = set.AddedIndexes().Add(table);
        index->Name = display;
        index->Kind = IndexKindOf(TextCell(mdIndexes, r, "Type"));
        for (const std::string& piece : Split(RawCell(mdIndexes, r, "FieldName"), ",")) {
            std::string name, sub;
            SplitIndexPart(piece, name, sub);
            if (!name.empty()) index->AddField(name, sub);
        }
    }
    // Every name in IndexDrops becomes a dropped index, those added above included.
    for (int i = 0; i < IndexDrops.Count(); ++i) set.DroppedIndexes().Add(IndexDrops[i]);

    // Foreign keys, with the indexes the server needs on both sides.
    TMySQLServer* server = table && table->Database ? table->Database->Server() : nullptr;
    for (std::int64_t r = 0; r < mdForeignKeys.ViewRowCount(); ++r) {
        const qlonglong code = IntCell(mdForeignKeys, r, "ChangeStatus");
        const std::string id = RawCell(mdForeignKeys, r, "ID");
        bool add = false;
        // Foreign keys follow the index rules: a changed one is dropped and added again by its ID.
        if (code == 2 && !saveAs) {
            if (ForeignKeyDrops.IndexOf(id) < 0) ForeignKeyDrops.Add(id);
            add = true;
        } else if (code == 1 || saveAs) {
            add = id.empty() || !set.AddedForeignKeys().FindByName(id);
        }
        const std::string fieldNames = RawCell(mdForeignKeys, r, "FieldNames");
        const std::string refTable = RawCell(mdForeignKeys, r, "ReferenceTable");
        const std::string refNames = RawCell(mdForeignKeys, r, "ForeignFieldNames");
        const std::vector<std::string> keyColumns = ColumnsOf(fieldNames);
        const std::vector<std::string> refColumns = ColumnsOf(refNames);

        // This table: an index (or the primary key) that begins with the key's columns.
        bool covered = false;
        // This check runs for every key row, changed or not, over all index rows and then over the
        // primary key columns; keys {a} are covered by an index (a, b).
        for (std::int64_t i = 0; i < mdIndexes.ViewRowCount() && !covered; ++i)
            covered = BeginsWith(ColumnsOf(RawCell(mdIndexes, i, "FieldName")), keyColumns);
        if (!covered) {
            std::vector<std::string> primary;
            for (std::int64_t p = 0; p < mdTableDef.ViewRowCount(); ++p)
                if (InPrimaryKey(TextCell(mdTableDef, p, "IType")))
                    primary.push_back(Trim(RawCell(mdTableDef, p, "Name")));
            covered = BeginsWith(primary, keyColumns);
        }
        if (!covered) {
            std::string list;
            for (const std::string& c : keyColumns) list += (list.empty() ? "" : ", ") + c;
            // Each missing list is kept once, joined with ", ", the separator RunSave splits on.
            if (std::find(missingHere.begin(), missingHere.end(), list) == missingHere.end())
                missingHere.push_back(list);
        }

        // The referenced table: an index that begins with the referenced columns.
        if (server && !refTable.empty()) {
            // The referenced table's indexes are read afresh over the shared connection for each
            // key row.
            TMySQLDataset ds;
            ds.SetServer(server);
            ds.SetCachedUpdates(false);
            ds.SetShareConnection(true);
            ds.SQL().SetText("show index from " + ServerQuoteName(server, refTable));
            ds.Open();
            bool refCovered = false;
            std::string previousKey;
            std::vector<std::string> columns;
            for (; !ds.Eof(); ds.Next()) {
                const std::string key = ds.FieldByName("Key_name")->AsString();
                // The rows of one index come together, so the column list starts again whenever
                // Key_name changes. The test runs after each row, so an index led by the
                // referenced columns counts: for (a, b) and referenced {a}, the first row already
                // matches.
                if (key != previousKey) columns.clear();
                previousKey = key;
                columns.push_back(ds.FieldByName("Column_name")->AsString());
                if (BeginsWith(columns, refColumns) && columns.size() == refColumns.size()) refCovered = true;
            }
            ds.Close();
            // With no referenced columns no statement is made, and each statement is kept once.
            if (!refCovered && !refColumns.empty()) {
                std::string cols;
                for (const std::string& c : refColumns) cols += (cols.empty() ? "" : ", ") + ServerQuoteName(server, c);
                const std::string statement =
                    "alter table " + ServerQuoteName(server, refTable) + " add index (" + cols + ")";
                if (std::find(refStatements.begin(), refStatements.end(), statement) == refStatements.end())
                    refStatements.push_back(statement);
            }
        }

        // Unchanged keys stop here, after their index checks.
        if (!add) continue;
        TAdmForeignKey* key = set.AddedForeignKeys().Add(table);
        key->Name = id;
        for (const std::string& c : keyColumns) key->Columns().Add(c);
        key->RefTable = refTable;
        for (const std::string& c : refColumns) key->RefColumns().Add(c);
        key->OnDelete = ActionOf(TextCell(mdForeignKeys, r, "DeleteAction"));
        key->OnUpdate = ActionOf(TextCell(mdForeignKeys, r, "UpdateAction"));
    }
    for (int i = 0; i < ForeignKeyDrops.Count(); ++i) set.DroppedForeignKeys().Add(ForeignKeyDrops[i]);

    // Options.
    const QString comment = txtTableComment->text();
    set.Comment = comment.isEmpty() ? std::string() : AdmEncodeName(comment, CodePage);
    // Any added foreign key forces the InnoDB engine, whatever the engine box shows.
    set.TableType = set.AddedForeignKeys().Count() > 0 ? std::string("InnoDB") : cmbTableType->currentText().toStdString();
    set.AutoIncrement = txtTableAutoInc->text().trimmed().toStdString();
    const bool loadedChecksum = Table && Table->Checksum;
    const bool loadedDelay = Table && Table->DelayKeyWrite;
    // Checksum and delay key write are sent as "1" or "0" only when they differ from the loaded
    // table, and stay "" otherwise; a new table compares against false.
    set.Checksum = chkTableCheckSum->isChecked() != loadedChecksum ? (chkTableCheckSum->isChecked() ? "1" : "0") : "";
    set.DelayKeyWrite =
        chkTableDelayKeyWrite->isChecked() != loadedDelay ? (chkTableDelayKeyWrite->isChecked() ? "1" : "0") : "";
}

// Returns whether the save went through.
bool TfrmTblDesign::SaveTable(bool saveAs) {
    if (!Table) return false;
    // An open picker applies first, as when the focus leaves it.
    ApplyIndexFieldPicker();
    ApplyForeignKeyFieldPicker();
    {
        // Edits still open in the three grids are posted under the wait cursor; the pickers above
        // have already posted mdField.
        CursorGuard cursor;
        for (TRxMemoryData* t : {&mdTableDef, &mdIndexes, &mdForeignKeys})
            if (Editing(*t)) t->Post();  // a refused post has shown its message
    }
    return RunSave(saveAs);
}

// Looks up a save whose outcome was unknown. Returns true when the change was found carried out
// and the table reloaded; sets send when it was not, so the current design is saved now. With
// nothing unsettled or no server, it does nothing.
bool TfrmTblDesign::SettleLastSave(TMySQLServer* server, bool& send) {
    send = false;
    if (!unsettled_ || !server) return false;
    // The session that carried the statement is ended first: it could still carry it out.
    server->EndUnsettledSession();
    const TUnsettledSave last = *unsettled_;
    TAdmDatabase* database = Table->Database;
    if (last.Create) {
        bool there = false;
        // The create is judged by whether a table of exactly that name now exists.
        for (const auto& row : server->SelectRows("show tables"))
            if (!row.empty() && row[0] && *row[0] == last.Name) there = true;
        // The record is cleared whatever the lookup finds, so each unknown outcome is looked up
        // once.
        unsettled_.reset();
        const QString name = AdmDecodeName(last.Name, CodePage);
        if (!there) {
            ShowMessageBox(kCreateNotCarried.arg(name));
            return false;
        }
        TAdmTable* made = database->FindTable(last.Name);
        if (!made) {
            // The designer's own item is reused while it is still the unnamed new table; otherwise
            // a new item joins the database.
            made = Table->Name.empty() ? Table : database->Tables().Add(database);
            made->Name = last.Name;
        }
        Table = made;
        LoadTable();
        ShellFillTableList();
        ShowMessageBox(kCreateCarried.arg(name));
        return true;
    }
    const std::string now = Table->GetCreateSQL();
    unsettled_.reset();
    // Equal texts, the counter aside, mean the ALTER did not run, so the save goes on with send
    // set; any difference reloads the table, and designReplaced_ tells ConfirmSave to keep the
    // window open.
    if (WithoutCounter(now) == WithoutCounter(last.Before)) {
        ShowMessageBox(kSaveNotCarried);
        send = true;
        return false;
    }
    LoadTable();
    designReplaced_ = true;
    ShowMessageBox(kSaveMayBeCarried);
    return true;
}

bool TfrmTblDesign::RunSave(bool saveAs) {
    TAdmDatabase* database = Table->Database;
    // create holds for a new table and for every Save As.
    const bool create = Table->Name.empty() || saveAs;
    if (create && !database) return false;
    TMySQLServer* server = database ? database->Server() : nullptr;
    // Every statement of the save waits behind the wait box: the windows stay painted, and
    // Cancel or the stall watch ends a wait on a server that stopped answering.
    TWaitInBox box(server, this);
    // A link the server dropped while the design was edited (a restart) is made again
    // before the save's first statement; none of the save's session exists yet.
    if (server) server->RelinkIfLost();
    if (unsettled_) {
        bool send = false;
        const bool shown = SettleLastSave(server, send);
        // Without send, the lookup ends this save: true when the earlier change was found carried
        // out.
        if (!send) return shown;
    }
    // Save As writes a new table item; it joins the database's tables only when created.
    TAdmTable* target = saveAs ? database->Tables().Add(database) : Table;
    // Removes the Save As item on every failure before the create; for a plain save it does
    // nothing.
    const auto dropTarget = [&] {
        if (saveAs) database->Tables().Remove(target);
    };
    TAdmAlterTable set(target);
    std::vector<std::string> missingHere, refStatements;
    // Runs CreateTable or AlterTable through a member pointer. When the outcome is unknown, it
    // keeps the create flag, the table name and the create text as loaded for SettleLastSave; any
    // other failure shows kNotSaved.
    const auto run = [&](bool (TAdmAlterTable::*statements)(), const std::string& name) {
        CursorGuard cursor;
        if ((set.*statements)()) return true;
        // A statement cut or lost while it waited has said so; its outcome is looked up at
        // the next save, against the table as it was loaded.
        if (set.OutcomeUnknown())
            unsettled_ = TUnsettledSave{statements == &TAdmAlterTable::CreateTable, name, loadedCreate_};
        else
            ShowMessageBox(kNotSaved);
        return false;
    };
    try {
        CursorGuard cursor;
        // The data events are detached while the tables are read, and the guard attaches them
        // again on every way out.
        DetachDataEvents();
        struct Attach {
            TfrmTblDesign* w;
            ~Attach() { w->AttachDataEvents(); }
        } attach{this};
        FillEditSet(set, saveAs, missingHere, refStatements);
    } catch (...) {
        // The Save As item is removed, and the exception goes on to OnSaveTable or OnSaveTableAs.
        dropTarget();
        throw;
    }

    if (!missingHere.empty() || !refStatements.empty()) {
        // One answer covers both kinds; if it is declined, the save goes on without the indexes.
        if (ConfirmBox(kCreateIndexes)) {
            for (const std::string& list : missingHere) {
                TAdmIndex* index = set.AddedIndexes().Add(target);
                index->Kind = TAdmIndexKind::Index;
                for (const std::string& c : Split(list, ", ")) index->AddField(Trim(c));
            }
            try {
                // The referenced tables get their indexes at once, before this table's own
                // statement runs.
                for (const std::string& statement : refStatements) server->ExecSQL(statement);
            } catch (...) {
                dropTarget();
                throw;
            }
        }
    }

    if (create) {
        QString name;
        for (;;) {
            // Cancel ends the save and removes any Save As item.
            if (InputTextBox(kTableNameHeader, kTableNamePrompt, name) != TsDialogs::mrOK) {
                dropTarget();
                return false;
            }
            // No name is no answer: said, and asked again; the design stays as it is.
            if (name.trimmed().isEmpty()) {
                ShowMessageBox(kTableNameRequired);
                continue;
            }
            const std::string encoded = AdmEncodeName(name.trimmed(), CodePage);
            // A name already taken asks whether to choose another: yes asks for a name again, no
            // ends the save.
            if (!database->FindTable(encoded)) {
                target->Name = encoded;
                if (!run(&TAdmAlterTable::CreateTable, encoded)) {
                    if (saveAs) dropTarget();
                    else Table->Name.clear();
                    return false;
                }
                // After Save As, the designer shows the new table.
                Table = target;
                LoadTable();
                ShellFillTableList();
                return true;
            }
            if (!ConfirmBox(kNameTaken.arg(name))) {
                dropTarget();
                return false;
            }
        }
    }

    // An existing table gets one ALTER TABLE and is reloaded on success.
    if (!run(&TAdmAlterTable::AlterTable, target->Name)) return false;
    LoadTable();
    return true;
}

void TfrmTblDesign::OnSaveTable() {
    try {
        // Saved becomes 1 or 0 by the result. An EAbort passes silently, other errors show as
        // server messages, and the caption is updated on every path.
        Saved = SaveTable(false) ? 1 : 0;
    } catch (const EAbort&) {
    } catch (const std::exception& e) {
        ShowServerMessage(e.what(), CodePage ? CodePage : -1);
    }
    UpdateCaption();
}

void TfrmTblDesign::OnSaveTableAs() {
    try {
        // The same handling as OnSaveTable, for Save As.
        Saved = SaveTable(true) ? 1 : 0;
    } catch (const EAbort&) {
    } catch (const std::exception& e) {
        ShowServerMessage(e.what(), CodePage ? CodePage : -1);
    }
    UpdateCaption();
}

bool TfrmTblDesign::ConfirmSave() {
    // Returns whether the window may close; a saved design closes without asking.
    if (Saved == 1) return true;
    raise();
    activateWindow();
    const QString name = Table && !Table->Name.empty() ? Table->GetDisplayName() : kNewTable;
    const int answer = YesNoCancelBox(kSaveChanges.arg(name));
    // Answer 1 saves, Cancel keeps the window open, and any other answer drops the changes and
    // lets it close.
    if (answer == 1) {
        // Cleared before saving, so only a lookup during this save can set it.
        designReplaced_ = false;
        Saved = SaveTable(false) ? 1 : 0;
        UpdateCaption();
        // A cut save looked up now, which the server may have carried out: the window shows
        // the table as the server has it and asks for any change it does not show to be made
        // again, so it stays open for that.
        if (std::exchange(designReplaced_, false)) return false;
        return Saved == 1;
    }
    if (answer == TsDialogs::mrCancel) return false;
    Saved = 1;
    return true;
}
