// The rows of the source's tables: INSERT statements and LOAD DATA batches, and the text
// of each value.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "client/MySQLServer.h"
#include "model/AdmHelpers.h"
#include "model/BackupScript.h"
#include "model/MySQLDumpInternals.h"

using namespace mysqldump;

namespace {

constexpr int BatchRows = 1000;

void AppendHexDigits(std::string& out, const char* data, unsigned long length) {
    static const char digits[] = "0123456789ABCDEF";
    const size_t old = out.size();
    out.resize(old + 2 * size_t(length));
    char* p = out.data() + old;
    for (unsigned long i = 0; i < length; ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        *p++ = digits[b >> 4];
        *p++ = digits[b & 15];
    }
}

void AppendHex(std::string& out, const char* data, unsigned long length) {
    out += "0x";
    AppendHexDigits(out, data, length);
}

// The escape letter after "\" for each byte that needs one (0: the byte stays), as the
// client library writes them; the quote is doubled instead (see AppendWithEscapes).
struct EscapeTable {
    char letter[256] = {};
    EscapeTable() {
        letter[0] = '0';
        letter['\n'] = 'n';
        letter['\r'] = 'r';
        letter['\\'] = '\\';
        letter['\''] = '\'';
        letter['\032'] = 'Z';
    }
};

// Appends data with each byte the table names written as a backslash and its letter, a
// quote as two quotes; runs of plain bytes are copied whole.
void AppendWithEscapes(std::string& out, const char* data, unsigned long length, const char* letter) {
    const size_t old = out.size();
    out.resize(old + 2 * size_t(length));
    char* p = out.data() + old;
    const char* const end = data + length;
    while (data < end) {
        const char* run = data;
        while (data < end && !letter[static_cast<unsigned char>(*data)]) ++data;
        std::memcpy(p, run, size_t(data - run));
        p += data - run;
        if (data == end) break;
        const char l = letter[static_cast<unsigned char>(*data++)];
        *p++ = l == '\'' ? '\'' : '\\';
        *p++ = l;
    }
    out.resize(size_t(p - out.data()));
}

// Escapes text for a quoted literal.
void AppendEscaped(std::string& out, const char* data, unsigned long length) {
    static const EscapeTable table;
    AppendWithEscapes(out, data, length, table.letter);
}

// Whether UTF-8 text holds a byte written with a backslash beside a character of more than
// one byte. A client that splits a script in sjis, gbk or big5 (the mariadb client keeps
// the set it started in whatever SET NAMES says) reads such a character's last byte and
// the backslash as one character, and the string then ends elsewhere: the value goes as
// hexadecimal digits after its set's name instead. A quote is doubled, which no such
// character can take in.
bool NeedsEscapeBesideMultiByte(const char* data, unsigned long length) {
    bool wide = false, escape = false;
    for (unsigned long i = 0; i < length && !(wide && escape); ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        wide |= b >= 0x80;
        escape |= b == '\\' || b == 0 || b == '\n' || b == '\r' || b == '\032';
    }
    return wide && escape;
}

// The escape letter after "\\" for each byte a LOAD DATA field must not hold bare (0:
// the byte stays): the field and line ends, the escape itself, and NUL.
struct LoadEscapeTable {
    char letter[256] = {};
    LoadEscapeTable() {
        letter[0] = '0';
        letter['\t'] = 't';
        letter['\n'] = 'n';
        letter['\\'] = '\\';
    }
};

// One field of a LOAD DATA row in the default form (tab between fields, "\\" escapes).
void AppendLoadField(std::string& out, const char* data, unsigned long length) {
    static const LoadEscapeTable table;
    AppendWithEscapes(out, data, length, table.letter);
}

// Value texts of some kinds never hold a byte to escape: integers go into a statement
// as they are, numbers with a fraction, dates and times quoted as they are.
enum class PlainText { No, Bare, Quoted };

PlainText PlainKind(int type) {
    switch (type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_INT24:
        return PlainText::Bare;
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_YEAR:
    case MYSQL_TYPE_NEWDATE:
        return PlainText::Quoted;
    default:
        return PlainText::No;
    }
}

bool PlainLoadText(int type) { return PlainKind(type) != PlainText::No; }

// How a value that is not NULL is written. TextHex: hexadecimal digits after the name of
// the character set they are in, so that the server converts them into the column's set.
enum class ValueForm { Bare, Quoted, Hex, TextHex, Escaped, EmptyLiteral, Null };

// The client library's character set number of binary strings.
constexpr unsigned BinaryCharset = 63;

ValueForm FormOf(TMySQLDumpTrgOptions options, int type, unsigned charsetnr, unsigned long length) {
    switch (PlainKind(type)) {
    case PlainText::Bare:
        return ValueForm::Bare;
    case PlainText::Quoted:
        return ValueForm::Quoted;
    case PlainText::No:
        break;
    }
    switch (type) {
    case MYSQL_TYPE_NULL:
        return ValueForm::Null;
    case MYSQL_TYPE_BIT:
        // Raw bits are no text: a hexadecimal literal keeps them exact.
        return ValueForm::Hex;
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB: {
        // Binary is the set, not the flag: a text of a _bin collation has the flag too.
        const bool binary = charsetnr == BinaryCharset;
        const bool hex = binary ? Has(options, TMySQLDumpTrgOption::toBlobHex) : Has(options, TMySQLDumpTrgOption::toTextHex);
        if (!hex || length == 0) return ValueForm::Escaped;
        return binary ? ValueForm::Hex : ValueForm::TextHex;
    }
    case MYSQL_TYPE_GEOMETRY:
        return length > 0 ? ValueForm::Hex : ValueForm::EmptyLiteral;
    default:
        // ENUM, SET, strings, JSON and every kind not named above: a quoted string.
        return ValueForm::Escaped;
    }
}

// A row of at least this many bytes goes into a script file a slice at a time, as a
// statement of its own, so that memory holds it only as the client library read it.
constexpr std::uint64_t LargeRowBytes = 1u << 20;
// A statement of a script file that no server replays as it is written ends before this
// size, whatever the packet limit: a larger one loads no faster and would be held whole.
constexpr std::int64_t FileStatementBytes = 1 << 20;
// The slice of a large value escaped or written as hexadecimal digits at a time.
constexpr unsigned long ValueSliceBytes = 64u << 10;

// A LOAD DATA batch ends with the INSERT statement that passes either size: each batch
// is a transaction of its own, whose commit waits for the disk, and what is redone as
// INSERT statements when the load cannot be kept. Larger batches were no faster.
constexpr std::int64_t LoadBatchRows = 4 * BatchRows;
constexpr size_t LoadBatchBytes = 1u << 20;

// Engines that take INSERT DELAYED; the others refuse it (InnoDB: 1616).
bool TakesDelayedInsert(const std::string& engine) {
    const std::string e = Lower(engine);
    return e == "myisam" || e == "memory" || e == "heap" || e == "archive";
}

}  // namespace

// Names the table, the row's key (or its place) and both sizes.
std::string TMySQLDump::Run::OversizedRowMessage(const std::string& table, MYSQL_ROW row,
                                                 unsigned long* lengths, MYSQL_FIELD* fields,
                                                 unsigned count, std::int64_t size,
                                                 std::int64_t limit) {
    std::string key;
    for (const std::string& column : keyColumns_) {
        for (unsigned i = 0; i < count; ++i) {
            if (std::string(fields[i].name, fields[i].name_length) != column) continue;
            if (!key.empty()) key += ", ";
            key += column + "=" + (row[i] ? Cut(std::string(row[i], lengths[i]), 60) : "NULL");
        }
    }
    if (key.empty()) key = "number " + std::to_string(rowInTable_);
    return "The row " + key + " of table " + table + " needs a statement of " +
           std::to_string(size) + " bytes; the target server takes at most " +
           std::to_string(limit) + " bytes (max_allowed_packet).";
}

// "delayed" only for tables whose engine takes it; the others get a plain INSERT, which
// the log tells once.
std::string TMySQLDump::Run::InsertWord(const std::string& table) {
    if (insertWord_.empty()) return insertWord_;
    const auto it = engines_.find(table);
    if (it != engines_.end() && TakesDelayedInsert(it->second)) return insertWord_;
    if (!delayedNoted_) {
        delayedNoted_ = true;
        LogLine(true, "INSERT DELAYED is written only for MyISAM, MEMORY and ARCHIVE tables; "
                      "the others get plain INSERT statements");
    }
    return {};
}

std::int64_t TMySQLDump::Run::MaxStatementSize() {
    if (maxStatement_ > 0) return maxStatement_;
    TMySQLServer& server =
        Has(TO::toDumpToServer) && d.target_->Connected() ? *d.target_ : *d.source_;
    std::int64_t size = 0;
    auto lock = server.LockHandle();
    TMySQLResult result = Query(server, "show variables like 'max_allowed_packet'");
    while (MYSQL_ROW row = result.Fetch())
        if (result.NumFields() >= 2 && row[1]) size = std::atoll(row[1]);
    if (size <= 0) size = 1 << 20;
    // Room for the packet header and for the line ends that replay turns into blanks.
    maxStatement_ = std::max<std::int64_t>(size - 1024, 4096);
    return maxStatement_;
}

void TMySQLDump::Run::Records(const std::string& table) {
    if (!Has(TO::toCreateRecords)) return;
    TMySQLServer& source = *d.source_;
    // The target's packet limit bounds every statement sent to it.
    const std::int64_t maxStatement =
        Has(TO::toExtendedInsert) || Has(TO::toDumpToServer) ? MaxStatementSize() : 0;
    const std::string quoted = ServerQuoteName(quoteServer_, table);

    auto lock = source.LockHandle();
    if (!writeTimeoutSet_) {
        // The stop question can stay open while a result is half read; the server would
        // drop the connection after its usual minute of waiting to send.
        writeTimeoutSet_ = true;
        try {
            source.ExecSQL("set session net_write_timeout = 86400");
        } catch (const EDatabaseError&) {
            // An old server without the variable keeps its own timeout.
        }
    }
    // Generated columns take no value: they stay out of the SELECT and the INSERT, which
    // then always names its columns.
    // A text whose set does not come back through UTF-8 as stored is read as its bytes.
    const std::vector<TColumn> columns = ColumnsOf(table);
    const bool hasGenerated = std::any_of(columns.begin(), columns.end(), [](const auto& c) { return c.generated; });
    const bool ownBytes = std::any_of(columns.begin(), columns.end(), [](const auto& c) { return !c.ownBytes.empty(); });
    std::string selectList = "*";
    ownBytes_.clear();
    if (hasGenerated || ownBytes) {
        selectList.clear();
        for (const TColumn& c : columns) {
            if (c.generated) continue;
            if (!selectList.empty()) selectList += ", ";
            const std::string name = ServerQuoteName(&source, c.name);
            selectList += c.ownBytes.empty() ? name : "cast(" + name + " as binary) as " + name;
            if (ownBytes) ownBytes_.push_back(c.ownBytes);
        }
    }
    // One unbuffered SELECT a table: offsets would make large tables quadratic.
    TMySQLResult result =
        Query(source, "select " + selectList + " from " + ServerQuoteName(&source, table));
    const unsigned count = result.NumFields();
    MYSQL_FIELD* fields = MySQLFunctions().mysql_fetch_fields(result.Get());

    MYSQL_ROW row = result.Fetch();
    if (!row) {
        buffer_.BeginUpdate();
        Add(Separator);
        Add(CommentText("# No records for table " + table));
        Add(Separator);
        Add("");
        buffer_.EndUpdate();
        return;
    }

    std::string head = "insert " + InsertWord(table) + " into " + quoted;
    std::string columnList;  // the INSERT's column list, which a LOAD DATA names alike
    if (Has(TO::toCompleteInsert) || hasGenerated) {
        std::string names;
        const bool quote = quoteServer_->IntVer() >= 32306;
        for (unsigned i = 0; i < count; ++i) {
            std::string name(fields[i].name, fields[i].name_length);
            if (quote)
                name = ServerQuoteName(quoteServer_, name);
            else if (name.find_first_of(" ,") != std::string::npos)
                name = "\"" + name + "\"";
            if (i) names += ",";
            names += name;
        }
        columnList = " (" + names + ")";
        head += (quote ? " ( " : " (") + names + ") values ";
    } else {
        head += " values ";
    }

    buffer_.BeginUpdate();
    Add(Separator);
    Add(CommentText("# Records for table " + table));
    Add(Separator);
    Add("");
    if (Has(TO::toLockTables)) Add("lock tables " + quoted + " write ;");
    Add("");
    buffer_.EndUpdate();

    // Rows for LOAD DATA go with the INSERT statements that carry them; the script file
    // still gets the statements, the target only the batch.
    const bool load = LoadsRows(fields, count);
    TargetPiece batch;
    if (load) {
        batch.table = table;
        batch.loadSql = std::string("load data local infile '") + TMySQLServer::LocalDataName() +
                        "' into table " + quoted + " character set " + scriptCharset_ + columnList;
    }
    auto sendBatch = [&] {
        if (batch.rowCount == 0) return;
        // What the buffer holds for the target comes first.
        std::string before = TargetText();
        if (!before.empty()) ToTarget(TargetPiece::Script(std::move(before)));
        TargetPiece full = std::move(batch);
        batch = TargetPiece{};
        batch.table = full.table;
        batch.loadSql = full.loadSql;
        ToTarget(std::move(full));
    };
    auto takeLoadRow = [&](const std::string& loadRow) {
        batch.rows += loadRow;
        ++batch.rowCount;
    };
    // A batch is sent once it holds enough rows or bytes.
    auto sendFullBatch = [&] {
        if (batch.rowCount >= LoadBatchRows || batch.rows.size() >= LoadBatchBytes) sendBatch();
    };
    // A statement of several lines is one buffer entry: a row costs no entry of its own.
    auto addRowLines = [&](const std::string& lines, int count) {
        if (!load || out_) {
            // Counted before the entry arrives: its change report may flush the buffer.
            extraLines_ += count - 1;
            bufferBytes_ += lines.size();
            if (load) {
                fileOnly_ = true;
                buffer_.AddObject(lines, &FileOnlyMark);
            } else {
                buffer_.Add(lines);
            }
        }
        if (load) {
            batch.text += lines;
            batch.text += "\r\n";
        }
    };

    const bool extended = Has(TO::toExtendedInsert);
    std::string pending;  // the last row of the open statement, not yet ended
    std::string statement;  // the open statement's lines before pending
    int statementLines = 0;
    bool open = false;
    std::int64_t statementSize = 0;
    int batchRows = 0;
    std::string text;
    std::string loadRow;
    auto endStatement = [&] {
        if (!open) return;
        statement += "\r\n";
        statement += pending;
        statement += ';';
        addRowLines(statement, statementLines + 1);
        statement.clear();
        open = false;
    };

    // A script no server replays as it goes keeps statements small, and a large row
    // goes straight into the file.
    const bool fileOnly = out_ && !Has(TO::toDumpToServer) && !load;
    const std::int64_t statementCap = fileOnly ? std::min(maxStatement, FileStatementBytes) : maxStatement;
    auto countRow = [&] {
        // The total may be an estimate: the position stays within it.
        const std::int64_t position = std::min(rowCounter_, total_);
        const std::int64_t key = total_ ? position * 10000 / total_ : 0;
        if (key != lastProgressKey_) {
            lastProgressKey_ = key;
            lastProgress_ = "Getting tables records... " +
                            Percentage(double(position), double(total_)) + "%";
        }
        Report(lastProgress_, total_, position);
        ++rowCounter_;
        CheckStop();
    };

    rowInTable_ = 0;
    for (; row; row = result.Fetch()) {
        ++rowInTable_;
        unsigned long* lengths = result.Lengths();
        if (fileOnly) {
            std::uint64_t bytes = 0;
            for (unsigned i = 0; i < count; ++i) bytes += lengths[i];
            if (bytes >= LargeRowBytes) {
                countRow();
                endStatement();
                batchRows = 0;
                WriteLargeRow(head, extended, row, lengths, fields, count);
                Pump();
                continue;
            }
        }
        text.clear();
        text += '(';
        for (unsigned i = 0; i < count; ++i) {
            if (!row[i]) {
                text += "null, ";
            } else if (i < ownBytes_.size() && !ownBytes_[i].empty()) {
                AppendOwnBytes(text, ownBytes_[i], row[i], lengths[i], {});
                text += ", ";
            } else {
                d.FormatValue(text, row[i], lengths[i], fields[i].type, fields[i].charsetnr);
            }
        }
        if (text.size() >= 3) text.resize(text.size() - 2);
        text += ')';
        if (Has(TO::toDumpToServer) && std::int64_t(head.size() + text.size()) + 2 > maxStatement)
            throw EDumpError(OversizedRowMessage(table, row, lengths, fields, count,
                                                 std::int64_t(head.size() + text.size()) + 2,
                                                 maxStatement + 1024),
                             10);
        if (load) {
            loadRow.clear();
            for (unsigned i = 0; i < count; ++i) {
                if (i) loadRow += '\t';
                if (!row[i])
                    loadRow += "\\N";
                else if (PlainLoadText(fields[i].type))
                    loadRow.append(row[i], lengths[i]);
                else
                    AppendLoadField(loadRow, row[i], lengths[i]);
            }
            loadRow += '\n';
        }

        countRow();

        if (!extended) {
            addRowLines(head + text + " ;", 1);
            if (load) {
                takeLoadRow(loadRow);
                sendFullBatch();
            }
            continue;
        }
        // A batch is 1000 rows; a statement also ends before it would pass the
        // server's packet size.
        if (open && (batchRows >= BatchRows ||
                     statementSize + std::int64_t(text.size()) + 4 > statementCap)) {
            endStatement();
            // A load batch holds whole statements.
            if (load) sendFullBatch();
            if (batchRows >= BatchRows) {
                batchRows = 0;
                Pump();
            }
        }
        if (!open) {
            statement = head;
            statementLines = 1;
            open = true;
            statementSize = std::int64_t(head.size()) + 2;
        } else {
            statement += "\r\n";
            statement += pending;
            statement += ", ";
            ++statementLines;
        }
        statementSize += std::int64_t(text.size()) + 4;
        pending.swap(text);
        ++batchRows;
        if (load) takeLoadRow(loadRow);
    }
    endStatement();
    if (load) sendBatch();
    if (Has(TO::toLockTables)) Add("unlock tables ;");
}

void TMySQLDump::Run::WriteLargeRow(const std::string& head, bool extended, MYSQL_ROW row,
                                     unsigned long* lengths, MYSQL_FIELD* fields, unsigned count) {
    // What the buffer holds comes first in the file.
    if (buffer_.Count() > 0) {
        WriteOut();
        buffer_.Clear();
    }
    // The same text as a statement of this one row, a slice of each value at a time.
    std::string& piece = chunk_;
    piece = head;
    piece += extended ? "\r\n(" : "(";
    auto put = [&] {
        if (piece.size() < ValueSliceBytes) return;
        WriteScript(piece);
        piece.clear();
    };
    for (unsigned i = 0; i < count; ++i) {
        if (i) piece += ", ";
        if (row[i] && i < ownBytes_.size() && !ownBytes_[i].empty())
            AppendOwnBytes(piece, ownBytes_[i], row[i], lengths[i], put);
        else
            d.AppendValue(piece, row[i], lengths[i], fields[i].type, fields[i].charsetnr, put);
    }
    piece += extended ? ");\r\n" : ") ;\r\n";
    WriteScript(piece);
    piece.clear();
}

bool TMySQLDump::Run::LoadsRows(MYSQL_FIELD* fields, unsigned count) const {
    if (!loadReady_ || loadRefused_.load()) return false;
    // LOAD DATA reads every field in the script's set: a text read as its own bytes goes
    // in INSERT statements, which name its set.
    if (std::any_of(ownBytes_.begin(), ownBytes_.end(), [](const std::string& c) { return !c.empty(); })) return false;
    // Geometry values are binary structures the server checks only as literals.
    for (unsigned i = 0; i < count; ++i)
        if (fields[i].type == MYSQL_TYPE_GEOMETRY) return false;
    return true;
}

bool TMySQLDump::ReadsAsOwnBytes(const std::string& charset) {
    // Each converts some character one way only (tests/model/test_dump.cpp proves the
    // list against the server for every character of one and two bytes).
    const std::string c = Lower(charset);
    return c == "sjis" || c == "cp932" || c == "ujis" || c == "eucjpms" || c == "big5" || c == "tis620" ||
           c == "armscii8";
}

void TMySQLDump::Run::AppendOwnBytes(std::string& out, const std::string& charset, const char* value,
                                     unsigned long length, const std::function<void()>& put) {
    // No digits at all would be no literal: an empty text is one in any set.
    if (length == 0) {
        out += "''";
        return;
    }
    out += backupscript::HexIntroducer(charset);
    out += "0x";
    for (unsigned long at = 0; at < length; at += ValueSliceBytes) {
        AppendHexDigits(out, value + at, std::min(ValueSliceBytes, length - at));
        if (put) put();
    }
}

const std::string& TMySQLDump::SourceCharset() {
    MYSQL* handle = source_->Handle();
    const char* charset = handle ? MySQLFunctions().mysql_character_set_name(handle) : nullptr;
    if (!charset || !*charset) charset = TMySQLServer::CharsetForCodepage(source_->Codepage());
    // A connection made again may be in another set: the name is compared every time.
    if (sourceCharset_ != charset) {
        sourceCharset_ = charset;
        hexIntroducer_ = backupscript::HexIntroducer(sourceCharset_);
        utf8Charset_ = Lower(sourceCharset_).rfind("utf8", 0) == 0;
    }
    return sourceCharset_;
}

bool TMySQLDump::OwnEscape() {
    // The bytes to escape never occur inside a UTF-8 sequence, so the text needs no
    // character-set look-up; other sets (cp932, big5, gbk ...) may hold "\" in a
    // character and keep the library's routine.
    if (!source_->Handle()) return false;
    SourceCharset();
    return utf8Charset_;
}

const std::string& TMySQLDump::HexIntroducer() {
    SourceCharset();
    return hexIntroducer_;
}

void TMySQLDump::FormatValue(std::string& out, const char* value, unsigned long length, int type,
                             unsigned charsetnr) {
    if (!value) {
        out += "null, ";
        return;
    }
    switch (FormOf(trgOptions_, type, charsetnr, length)) {
    case ValueForm::Bare:
        out.append(value, length);
        break;
    case ValueForm::Quoted:
        out += '\'';
        out.append(value, length);
        out += '\'';
        break;
    case ValueForm::Null:
        out += "null";
        break;
    case ValueForm::TextHex:
        out += HexIntroducer();
        AppendHex(out, value, length);
        break;
    case ValueForm::Hex:
        AppendHex(out, value, length);
        break;
    case ValueForm::EmptyLiteral:
        out += "''";
        break;
    case ValueForm::Escaped: {
        if (OwnEscape() && NeedsEscapeBesideMultiByte(value, length)) {
            // Bytes of no set take no set's name.
            if (charsetnr != BinaryCharset) out += HexIntroducer();
            AppendHex(out, value, length);
            break;
        }
        out += '\'';
        if (OwnEscape()) {
            AppendEscaped(out, value, length);
            out += '\'';
            break;
        }
        MYSQL* handle = source_->Handle();
        const size_t old = out.size();
        out.resize(old + 2 * size_t(length) + 1);
        const TMySQLFunctions& api = MySQLFunctions();
        unsigned long n = static_cast<unsigned long>(-1);
        if (handle)
            n = api.mysql_real_escape_string(handle, out.data() + old, value, length);
        else if (api.mysql_escape_string)
            n = api.mysql_escape_string(out.data() + old, value, length);
        else
            CheckMySQLLibrary();  // raises: the client library is not loaded
        if (n == static_cast<unsigned long>(-1))
            throw EDatabaseError("The text cannot be escaped in the connection's character set.");
        out.resize(old + n);
        out += '\'';
        break;
    }
    }
    out += ", ";
}

void TMySQLDump::AppendValue(std::string& out, const char* value, unsigned long length, int type,
                             unsigned charsetnr, const std::function<void()>& put) {
    ValueForm form = value ? FormOf(trgOptions_, type, charsetnr, length) : ValueForm::Null;
    if (form == ValueForm::Escaped && OwnEscape() && NeedsEscapeBesideMultiByte(value, length))
        form = charsetnr == BinaryCharset ? ValueForm::Hex : ValueForm::TextHex;
    const bool escaped = form == ValueForm::Escaped && OwnEscape();
    const bool hex = form == ValueForm::Hex || form == ValueForm::TextHex;
    if (!hex && !escaped) {
        FormatValue(out, value, length, type, charsetnr);
        out.resize(out.size() - 2);
        return;
    }
    if (form == ValueForm::TextHex) out += HexIntroducer();
    out += escaped ? "'" : "0x";
    for (unsigned long at = 0; at < length; at += ValueSliceBytes) {
        const unsigned long n = std::min(ValueSliceBytes, length - at);
        if (escaped)
            AppendEscaped(out, value + at, n);
        else
            AppendHexDigits(out, value + at, n);
        put();
    }
    if (escaped) out += '\'';
}
