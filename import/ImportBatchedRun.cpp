// The import engine's batched run: rows read straight into multi-row statements, sent
// a batch at a time, refused batches resent row by row.
#include <cmath>
#include <string>
#include <string_view>

#include "client/MySQLDataset.h"
#include "import/ImportBase.h"
#include "import/ImportBaseInternals.h"
#include "import/ImportBatch.h"
#include "import/ImportMessages.h"
#include "import/ImportProgress.h"
#include "platform/CodePages.h"
#include "platform/Format.h"

using importbase::IsEmptyValue;
using importbase::Quote;

namespace {

bool ValidUtf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        int n = 0;
        unsigned cp = 0;
        if ((*p & 0xE0) == 0xC0) { n = 1; cp = *p & 0x1F; }
        else if ((*p & 0xF0) == 0xE0) { n = 2; cp = *p & 0x0F; }
        else if ((*p & 0xF8) == 0xF0) { n = 3; cp = *p & 0x07; }
        else return false;
        if (end - p <= n) return false;
        for (int i = 1; i <= n; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are no UTF-8.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += n + 1;
    }
    return true;
}

std::size_t Utf8Length(std::string_view s) {
    std::size_t n = 0;
    for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Date and time parts of text that matches a mask position for position: digits under
// D M Y H N S, the mask's own character elsewhere. False for anything else (the full
// conversion then reads it).
struct TMaskParts {
    int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0;
    int yDigits = 0;
    bool time = false;
};
bool MatchMask(std::string_view text, std::string_view mask, TMaskParts& out) {
    if (text.size() != mask.size()) return false;
    out = TMaskParts{};
    for (size_t i = 0; i < mask.size(); ++i) {
        const char k = mask[i];
        const char c = text[i];
        int* part = nullptr;
        switch (k) {
        case 'Y': part = &out.y; ++out.yDigits; break;
        case 'M': part = &out.m; break;
        case 'D': part = &out.d; break;
        case 'H': part = &out.h; out.time = true; break;
        case 'N': part = &out.n; break;
        case 'S': part = &out.s; break;
        default:
            if (c != k) return false;
            continue;
        }
        if (!IsDigit(c)) return false;
        *part = *part * 10 + (c - '0');
    }
    return true;
}

}  // namespace


// Decides whether this run can send rows as multi-row statements and, if so, describes each
// written column and opens the batch. Any false return leaves batch_ empty and direct_, upsert_
// and rowDirect_ off, because all of them are cleared first, so a refused start never carries
// state over from an earlier run.
bool TZqImportBaseComponent::StartBatch() {
    batch_.reset();
    batchColumns_.clear();
    batchKeys_.clear();
    addedKeys_.clear();
    direct_ = upsert_ = rowDirect_ = false;
    // Handlers that watch each row as it is written keep the rows one by one.
    if (OnErrorEvent || OnAfterRecordEvent || OnBeforeUpdate) return false;
    // Only the append, copy and append-update modes are batched; every other mode returns false
    // here.
    const bool append = Mode == TImportMode::imAppend || Mode == TImportMode::imCopy;
    if (!append && Mode != TImportMode::imAppendUpdate) return false;
    // The connection's character set is read from the handle below, so a dataset without a server
    // or handle cannot batch.
    if (!dataSet_ || !dataSet_->Server() || !dataSet_->Handle()) return false;

    const char* charset = MySQLFunctions().mysql_character_set_name(dataSet_->Handle());
    // A prefix test, so any character set name starting with "utf8" counts as UTF-8.
    const bool utf8 = charset && std::string(charset).rfind("utf8", 0) == 0;
    const TTntStringFieldEncodingMode mode = dataSet_->EncodingMode();
    // Text may go into the statement unconverted only when the connection is UTF-8, the import
    // reads ANSI text, and the dataset neither uses UTF-7 nor fixes a code page other than UTF-8.
    const bool plainText = utf8 && CharacterSet == TZqICharacterSet::csiANSI_WINDOWS &&
                           mode != TTntStringFieldEncodingMode::emUTF7 &&
                           !((mode == TTntStringFieldEncodingMode::emFixedCodePage ||
                              mode == TTntStringFieldEncodingMode::emFixedCodePage_Safe) &&
                             dataSet_->FixedCodePage() != 0 && dataSet_->FixedCodePage() != CP_UTF8);
    const TFormatSettings& fs = DefaultFormatSettings();
    std::vector<std::string> names;
    bool requiredDate = false;
    // Map entries whose merged index or field index is out of range are skipped. A second entry
    // for a field already taken is skipped too, so the first entry wins.
    for (const TImportEntry& m : maps_) {
        if (m.Index < 0 || m.Index >= static_cast<int>(merged_.size())) continue;
        const int fi = merged_[static_cast<size_t>(m.Index)].Index;
        if (fi < 0 || fi >= dataSet_->FieldCount()) continue;
        if (std::any_of(batchColumns_.begin(), batchColumns_.end(), [&](const BatchColumn& c) { return c.field == fi; }))
            continue;
        TField* f = dataSet_->Fields()[fi];
        const TFieldInfo* info = dataSet_->FieldInfoOf(*f);
        // Fields the row statement treats in its own way stay with it.
        if (!info || f->ReadOnly() || !f->DefaultExpression().isEmpty() || info->Name.empty()) return false;
        BatchColumn c;
        c.field = fi;
        c.merged = m.Index;
        c.f = f;
        // The source is set only for an expression that is a double-quoted name, with the quotes
        // removed. Any other expression leaves it unset, and direct_ below then stays off.
        QString expr = merged_[static_cast<size_t>(m.Index)].Expression;
        if (expr.size() >= 2 && expr.startsWith(QLatin1Char('"')) && expr.endsWith(QLatin1Char('"')))
            c.source = expr.mid(1, expr.size() - 2);
        c.required = f->Required();
        c.autoInc = info->Flags & kFlagAutoIncrement;
        auto* tnt = dynamic_cast<TTntStringField*>(f);
        // A plain field always agrees. A TTntStringField agrees only when its encoding mode and
        // fixed code page match the dataset's.
        const bool fieldText = !tnt || (tnt->EncodingMode() == mode && tnt->FixedCodePage() == dataSet_->FixedCodePage());
        switch (f->DataType()) {
        case TFieldType::ftString:
            if (plainText && fieldText) {
                c.kind = TDirectKind::Text;
                // Non-binary columns measure their width in characters, binary ones in bytes;
                // ReadDirect compares against whichever applies.
                c.chars = !info->IsBinary();
                c.width = c.chars ? info->CharLength : info->Length;
            }
            break;
        case TFieldType::ftMemo:
            if (plainText && !info->IsBinary()) c.kind = TDirectKind::Memo;
            break;
        case TFieldType::ftSmallint: case TFieldType::ftInteger: case TFieldType::ftWord:
        case TFieldType::ftAutoInc: case TFieldType::ftLargeint: {
            auto* integer = dynamic_cast<TIntegerField*>(f);
            // An integer field with a MinValue or MaxValue set, or with that server type code,
            // keeps kind None, so its values are always written through the dataset.
            if (info->FieldType == 16 || (integer && (integer->MinValue() != 0 || integer->MaxValue() != 0))) break;
            c.kind = TDirectKind::Int;
            switch (f->DataType()) {
            // These bounds are the ranges ReadDirect checks whole numbers against. For example, a
            // Word column refuses -1 and 65536.
            case TFieldType::ftSmallint: c.lo = -32768; c.hi = 32767; break;
            case TFieldType::ftWord: c.lo = 0; c.hi = 65535; break;
            case TFieldType::ftLargeint: c.lo = INT64_MIN; c.hi = INT64_MAX; break;
            default: c.lo = INT32_MIN; c.hi = INT32_MAX; break;
            }
            break;
        }
        case TFieldType::ftFloat: case TFieldType::ftBCD: case TFieldType::ftFMTBcd: case TFieldType::ftCurrency:
            c.kind = TDirectKind::Number;
            // For the two server type codes listed, numbers are sent as raw literals with an
            // exponent; see DoubleText and ReadDirect.
            c.doubleLiteral = info->FieldType == 4 || info->FieldType == 5;
            break;
        case TFieldType::ftDate:
            c.kind = TDirectKind::Date;
            // A required column of any date or time kind rules out the upsert statement below.
            requiredDate |= c.required;
            break;
        case TFieldType::ftDateTime: case TFieldType::ftTimeStamp:
            // Date-time text is read directly only at or past that server version and when both AM
            // and PM strings are set; otherwise the column keeps kind None.
            if (dataSet_->Server()->IntVer() >= 40100 && !fs.TimeAMString.empty() && !fs.TimePMString.empty())
                c.kind = TDirectKind::DateTime;
            requiredDate |= c.required;
            break;
        case TFieldType::ftTime:
            requiredDate |= c.required;
            break;
        default:
            break;
        }
        // A column is kept even with kind None. That kind only rules out direct_; it does not rule
        // out batching.
        batchColumns_.push_back(c);
        names.push_back(Quote(dataSet_, info->Name));
    }
    if (batchColumns_.empty()) return false;

    std::vector<std::string> updates;
    if (Mode == TImportMode::imAppendUpdate) {
        // One statement decides between adding and updating only where that follows the
        // same rule as the lookup: the keys are the primary key, the only unique one, and
        // whole numbers (which compare alike on both sides); an empty required date keeps
        // an updated row's value, which a statement's DEFAULT would not.
        if (keys_.empty() || requiredDate) return false;
        const std::vector<std::string> pkNames = importbase::PrimaryKeyNames(dataSet_);
        const std::string unique = dataSet_->UniqueKeyFields();
        // UniqueKeyFields is split on commas. Every name must be a primary key column, compared
        // without case. For example, "id,code" with primary key {id} refuses because of "code".
        for (size_t a = 0, b; a < unique.size(); a = b + 1) {
            b = unique.find(',', a);
            if (b == std::string::npos) b = unique.size();
            const std::string u = unique.substr(a, b - a);
            if (!u.empty() && std::none_of(pkNames.begin(), pkNames.end(), [&](const std::string& p) {
                    return QString::fromStdString(p).compare(QString::fromStdString(u), Qt::CaseInsensitive) == 0;
                }))
                return false;
        }
        // The counts must be equal, each key must be a primary key column, and no key may repeat.
        // Together these make the key set exactly the primary key.
        if (pkNames.size() != keys_.size()) return false;
        for (const TImportEntry& k : keys_) {
            if (k.Index < 0 || k.Index >= static_cast<int>(merged_.size())) return false;
            const int fi = merged_[static_cast<size_t>(k.Index)].Index;
            const auto it = std::find_if(batchColumns_.begin(), batchColumns_.end(),
                                         [&](const BatchColumn& c) { return c.field == fi; });
            // A key that is not among the written columns cannot go into the statement, so
            // batching stops.
            if (it == batchColumns_.end()) return false;
            const TFieldType t = it->f->DataType();
            if (t != TFieldType::ftSmallint && t != TFieldType::ftInteger && t != TFieldType::ftWord &&
                t != TFieldType::ftAutoInc && t != TFieldType::ftLargeint)
                return false;
            const TFieldInfo* info = dataSet_->FieldInfoOf(*it->f);
            if (info->FieldType == 16 ||
                std::none_of(pkNames.begin(), pkNames.end(), [&](const std::string& p) {
                    return QString::fromStdString(p).compare(QString::fromStdString(info->Name), Qt::CaseInsensitive) == 0;
                }))
                return false;
            const size_t col = static_cast<size_t>(it - batchColumns_.begin());
            // A column named twice as a key would make the counts match while leaving a primary
            // key column out, so it is refused.
            if (std::find(batchKeys_.begin(), batchKeys_.end(), col) != batchKeys_.end()) return false;
            batchKeys_.push_back(col);
        }
        // Every non-key column is updated when the key already exists.
        for (size_t i = 0; i < batchColumns_.size(); ++i)
            if (std::find(batchKeys_.begin(), batchKeys_.end(), i) == batchKeys_.end()) updates.push_back(names[i]);
        QStringList keyNames;
        for (const TImportEntry& k : keys_) keyNames.push_back(k.Name);
        // This ';'-joined list is the field list ResolveRow passes to Locate.
        keyNames_ = keyNames.join(QLatin1Char(';'));
        upsert_ = true;
    }

    auto batch = std::make_unique<TImportBatch>();
    // If the batch cannot begin, upsert_ and batchKeys_ are undone, so the run goes on row by row
    // with no upsert state left over.
    if (!batch->Begin(dataSet_, names, upsert_, updates)) {
        upsert_ = false;
        batchKeys_.clear();
        return false;
    }
    batch_ = std::move(batch);
    // The batch asks ResolveRow, key by key, whether an upsert row counts as added or updated.
    if (upsert_) batch_->SetResolve([this](int, const std::string& key) { return ResolveRow(key); });
    // Rows a lost link leaves open are looked up by the table's primary key, when every
    // column of it is written.
    {
        std::vector<std::size_t> places;
        std::vector<std::string> quoted;
        std::vector<TKeyFingerprints::TColumn> compared;
        // Every primary key column has to be written. One missing column clears places, and a
        // table without a primary key leaves places empty, so in both cases no lookup key is set.
        for (const std::string& key : importbase::PrimaryKeyNames(dataSet_)) {
            const QString name = QString::fromStdString(key);
            const auto it = std::find_if(batchColumns_.begin(), batchColumns_.end(), [&](const BatchColumn& c) {
                const TFieldInfo* info = dataSet_->FieldInfoOf(*c.f);
                return info && QString::fromStdString(info->Name).compare(name, Qt::CaseInsensitive) == 0;
            });
            if (it == batchColumns_.end()) {
                places.clear();
                break;
            }
            places.push_back(static_cast<std::size_t>(it - batchColumns_.begin()));
            quoted.push_back(names[places.back()]);
            compared.push_back(TKeyFingerprints::ColumnOf(*dataSet_->FieldInfoOf(*it->f)));
        }
        if (!places.empty()) batch_->SetLookupKey(std::move(places), std::move(quoted), std::move(compared));
    }
    // Values go straight from the source text into the statement when every merged
    // entry is a written column of a kind read so, and no handler sees the values.
    direct_ = !OnGetCellParams && !OnBeforeRecordEvent && merged_.size() == batchColumns_.size() &&
              std::all_of(batchColumns_.begin(), batchColumns_.end(),
                          [](const BatchColumn& c) { return c.kind != TDirectKind::None && c.source.isValid(); });
    const bool xml = TableType == TTableTypeImport::teXML;
    dateMask_ = DataFormats.DateMask().toStdString();
    // For example, date mask "DD.MM.YYYY" and time mask "HH:NN:SS" give "DD.MM.YYYY HH:NN:SS". XML
    // puts no space between them.
    fullMask_ = dateMask_ + (xml ? "" : " ") + DataFormats.TimeMask(xml).toStdString();
    const char16_t point = DataFormats.DecimalSeparator.unicode();
    // The separator must be a nonzero ASCII character that differs from the thousands separator.
    // Otherwise decimal_ is 0 and every Number cell leaves the direct path.
    decimal_ = point > 0 && point < 128 && point != DataFormats.ThousandSeparator.unicode() ? static_cast<char>(point) : 0;
    currency_ = DataFormats.CurrencyString.toStdString();
    // These per-column buffers are sized once here and overwritten by ReadDirect row by row; 'n'
    // means NULL.
    texts_.assign(batchColumns_.size(), std::string());
    textKinds_.assign(batchColumns_.size(), 'n');
    views_.assign(batchColumns_.size(), std::string_view());
    return true;
}

namespace {

// "yyyy-mm-dd", with " 00:00:00" for a date-time column.
void AppendDate(std::string& out, int y, int m, int d, bool dateTime) {
    // The output is cleared first because the buffer is reused from the previous row. For example,
    // 2024, 3, 5 gives "2024-03-05".
    out.clear();
    importbase::AppendNumber(out, y, 4);
    out += '-';
    importbase::AppendNumber(out, m, 2);
    out += '-';
    importbase::AppendNumber(out, d, 2);
    if (dateTime) out += " 00:00:00";
}

// A number cell into a floating-point or decimal column: the shortest text of the double
// (a literal of its own for a FLOAT or DOUBLE column); false for any other column.
bool DoubleText(TDirectKind column, TFieldType type, bool doubleLiteral, double d, std::string& out, char& kind) {
    // Only float and FMTBcd columns of Number kind take a double; for any other column the caller
    // abandons the direct path.
    if (column != TDirectKind::Number || (type != TFieldType::ftFloat && type != TFieldType::ftFMTBcd)) return false;
    out.clear();
    // The returned flag tells whether the text already carries an exponent. For example, 1.5 with
    // doubleLiteral becomes "1.5e0", sent raw ('r'). Infinity or NaN stays quoted ('q').
    const bool exponent = AppendShortestFloatText(out, d);
    kind = 'q';
    if (doubleLiteral && std::isfinite(d)) {
        if (!exponent) out += "e0";
        kind = 'r';
    }
    return true;
}

}  // namespace

// Turns the current source row into statement text column by column, setting textKinds_ to 'n'
// (NULL), 'r' (raw), 'q' (quoted from texts_) or 'v' (quoted from views_). It returns false as
// soon as one cell needs the full conversion; texts_ may then hold values of earlier columns.
bool TZqImportBaseComponent::ReadDirect() {
    const std::string& dateMask = dateMask_;
    const std::string& fullMask = fullMask_;
    const char decimal = decimal_;
    for (size_t i = 0; i < batchColumns_.size(); ++i) {
        const BatchColumn& c = batchColumns_[i];
        std::string& out = texts_[i];
        char& kind = textKinds_[i];
        TDirectCell cell;
        // The field index is set only while the source getter runs and is reset to -1 right after
        // it.
        currentFieldIndex_ = c.field;
        const bool direct = GetDirectCell(c.source, cell);
        currentFieldIndex_ = -1;
        // A decimal cell is already plain number text, so a float or FMTBcd column takes it as it
        // is, with e0 added for a double literal.
        if (direct && cell.kind == TDirectCell::Kind::Decimal && c.kind == TDirectKind::Number &&
            (c.f->DataType() == TFieldType::ftFloat || c.f->DataType() == TFieldType::ftFMTBcd)) {
            out.assign(cell.text);
            kind = 'q';
            if (c.doubleLiteral) {
                out += "e0";
                kind = 'r';
            }
            continue;
        }
        if (direct && cell.kind == TDirectCell::Kind::Date &&
            (c.kind == TDirectKind::Date || c.kind == TDirectKind::DateTime)) {
            AppendDate(out, cell.year, cell.month, cell.day, c.kind == TDirectKind::DateTime);
            kind = 'q';
            continue;
        }
        if (direct && cell.kind == TDirectCell::Kind::Double) {
            if (!DoubleText(c.kind, c.f->DataType(), c.doubleLiteral, cell.number, out, kind)) return false;
            continue;
        }
        std::string_view text;
        QVariant v;
        // Text the source holds in place until its next row need not be copied.
        const bool inPlace = direct && cell.kind == TDirectCell::Kind::Ascii;
        if (inPlace) {
            text = cell.text;
        } else {
            currentFieldIndex_ = c.field;
            v = GetDirectSourceValue(c.source);
            currentFieldIndex_ = -1;
            // The stated empty text: '' for a text column, as an empty field for the others.
            const bool statedEmpty = IsImportEmptyText(v);
            if (statedEmpty && (c.kind == TDirectKind::Text || c.kind == TDirectKind::Memo)) {
                out.clear();
                kind = 'q';
                continue;
            }
            // The stated empty text of a non-text column is routed to UnknownType, so it joins the
            // empty-value handling after trimming.
            switch (statedEmpty ? static_cast<int>(QMetaType::UnknownType) : v.typeId()) {
            case QMetaType::QByteArray: {
                const QByteArray& bytes = *static_cast<const QByteArray*>(v.constData());
                text = std::string_view(bytes.constData(), static_cast<size_t>(bytes.size()));
                // Bytes of a page of their own are decoded on the full path.
                if (!ValidUtf8(text) || SourceTextPage() != 0) return false;
                break;
            }
            case QMetaType::QString: {
                // ASCII text, the usual case, is copied over into a buffer that is kept; other
                // text is converted.
                const QString& s = *static_cast<const QString*>(v.constData());
                const char16_t* chars = reinterpret_cast<const char16_t*>(s.constData());
                const size_t n = static_cast<size_t>(s.size());
                scratch_.resize(n);
                size_t i = 0;
                // Characters are copied one by one while they stay below 0x80. The first wider one
                // makes the whole string go through toStdString instead.
                for (; i < n && chars[i] < 0x80; ++i) scratch_[i] = static_cast<char>(chars[i]);
                if (i < n) scratch_ = s.toStdString();
                text = scratch_;
                break;
            }
            case QMetaType::Double:
                if (!DoubleText(c.kind, c.f->DataType(), c.doubleLiteral, v.toDouble(), out, kind)) return false;
                continue;
            case QMetaType::Int: case QMetaType::LongLong: {
                // A whole-number cell: an integer column takes it in range, a floating-point
                // one as its double.
                const qlonglong n = v.toLongLong();
                // For example, 70000 into a Smallint column is out of range. That case, and a
                // whole number for any other column kind, returns false.
                if (c.kind == TDirectKind::Int && n >= c.lo && n <= c.hi) {
                    out = std::to_string(n);
                    kind = 'r';
                } else if (c.kind == TDirectKind::Number && (c.f->DataType() == TFieldType::ftFloat ||
                                                             c.f->DataType() == TFieldType::ftFMTBcd)) {
                    out = ShortestFloatText(static_cast<double>(n));
                    kind = 'q';
                } else {
                    return false;
                }
                continue;
            }
            case QMetaType::QDate: {
                const QDate d = *static_cast<const QDate*>(v.constData());
                int y = 0, m = 0, day = 0;
                d.getDate(&y, &m, &day);  // the calendar once, not a time a part
                // getDate is called before the validity and range checks, so it runs for every
                // date. Years outside 1..9999 and non-date columns return false.
                if (!d.isValid() || y < 1 || y > 9999 || (c.kind != TDirectKind::Date && c.kind != TDirectKind::DateTime))
                    return false;
                AppendDate(out, y, m, day, c.kind == TDirectKind::DateTime);
                kind = 'q';
                continue;
            }
            case QMetaType::UnknownType:
                break;
            default:
                return false;
            }
        }
        // Every byte at or below space counts as blank, control characters included. Left and
        // right trimming follow the TrimSpaces setting separately.
        if (TrimSpaces == TZqITrimSpaces::tsTrimLeft || TrimSpaces == TZqITrimSpaces::tsTrimLeftRight)
            while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
        if (TrimSpaces == TZqITrimSpaces::tsTrimRight || TrimSpaces == TZqITrimSpaces::tsTrimLeftRight)
            while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
        // An empty value becomes NULL for an optional column, '' for a required text column and 0
        // for a required integer column. A required column of any other kind returns false.
        if (text.empty()) {
            // The empty value: NULL, or what a required column takes.
            if (!c.required) {
                kind = 'n';
            } else if (c.kind == TDirectKind::Text || c.kind == TDirectKind::Memo) {
                out.clear();
                kind = 'q';
            } else if (c.kind == TDirectKind::Int) {
                out.assign(1, '0');
                kind = 'r';
            } else {
                return false;
            }
            continue;
        }
        switch (c.kind) {
        case TDirectKind::Text:
            // For example, a width of 3 with "héllo" (5 characters, 6 bytes) is refused. For a
            // binary column the 6 bytes are compared instead.
            if ((c.chars ? Utf8Length(text) : text.size()) > c.width) return false;  // refused by the full path
            [[fallthrough]];
        case TDirectKind::Memo:
            // Text copied over whole into the scratch buffer changes places with the value's.
            if (inPlace) {
                views_[i] = text;
                kind = 'v';
                break;
            }
            // When the text is the whole scratch buffer, the buffers are swapped instead of
            // copied; scratch_ then holds the column's previous text, which the next string cell
            // overwrites.
            if (text.data() == scratch_.data() && text.size() == scratch_.size()) out.swap(scratch_);
            else out.assign(text);
            kind = 'q';
            break;
        case TDirectKind::Int: {
            size_t p = text[0] == '-' ? 1 : 0;
            // Nothing after the minus sign, or more than 18 characters, returns false. Eighteen
            // digits keep n * 10 inside int64 while parsing. For example, "-" alone fails here.
            if (text.size() - p < 1 || text.size() - p > 18) return false;
            std::int64_t n = 0;
            for (; p < text.size(); ++p) {
                if (!IsDigit(text[p])) return false;
                n = n * 10 + (text[p] - '0');
            }
            // The sign is applied after parsing, then the column's range is checked. For example,
            // "-40000" is refused for a Smallint column.
            if (text[0] == '-') n = -n;
            if (n < c.lo || n > c.hi) return false;
            out = std::to_string(n);
            kind = 'r';
            break;
        }
        case TDirectKind::Number: {
            // Plain decimals only: digits, one decimal separator, a leading minus.
            if (decimal == 0) return false;
            size_t p = text[0] == '-' ? 1 : 0;
            size_t digitsBefore = 0, digitsAfter = 0;
            bool point = false;
            out.clear();
            if (p) out += '-';
            for (; p < text.size(); ++p) {
                const char ch = text[p];
                if (IsDigit(ch)) {
                    (point ? digitsAfter : digitsBefore)++;
                    out += ch;
                } else if (ch == decimal && !point) {
                    point = true;
                    out += '.';
                } else {
                    return false;
                }
            }
            // A bare minus, or a number with no digits on one side of the separator, is refused.
            // For example, with decimal ',' the text "-3,25" gives "-3.25", while "3," and ",5"
            // are refused.
            if (digitsBefore == 0 || (point && digitsAfter == 0)) return false;
            if (!currency_.empty() && text.find(currency_) != std::string_view::npos)
                return false;
            kind = 'q';
            // A double literal gets an exponent and is sent raw. For example, "-3.25" becomes
            // -3.25e0.
            if (c.doubleLiteral) {
                out += "e0";
                kind = 'r';
            }
            break;
        }
        case TDirectKind::Date: case TDirectKind::DateTime: {
            TMaskParts parts;
            // The date mask is tried first; a date-time column may also match the full mask. Text
            // of a different length never matches, so for example "5.3.2024" goes to
            // ImportDateTimeText.
            if (!MatchMask(text, dateMask, parts) &&
                !(c.kind == TDirectKind::DateTime && MatchMask(text, fullMask, parts))) {
                // Other forms (the server's, the XML writer's, fractions of seconds).
                try {
                    // An exception from the conversion, or an empty result, returns false for this
                    // row.
                    out = ImportDateTimeText(text, c.f->DataType(), DataFormats, TableType == TTableTypeImport::teXML);
                } catch (const std::exception&) {
                    return false;
                }
                if (out.empty()) return false;
                kind = 'q';
                break;
            }
            // Exactly four Y positions are required, and QDate::isValid refuses dates such as
            // 2023-02-29. Time parts are 0 when the mask has none, so they always pass.
            if (parts.yDigits != 4 || parts.y < 1 || parts.m < 1 || parts.m > 12 || parts.d < 1 || parts.d > 31 ||
                !QDate::isValid(parts.y, parts.m, parts.d) || parts.h > 23 || parts.n > 59 || parts.s > 59)
                return false;
            out.clear();
            importbase::AppendNumber(out, parts.y, 4);
            out += '-';
            importbase::AppendNumber(out, parts.m, 2);
            out += '-';
            importbase::AppendNumber(out, parts.d, 2);
            // A date column gets only the date; a date-time column adds the time parts, which are
            // 00:00:00 when only the date mask matched.
            if (c.kind == TDirectKind::DateTime) {
                out += ' ';
                importbase::AppendNumber(out, parts.h, 2);
                out += ':';
                importbase::AppendNumber(out, parts.n, 2);
                out += ':';
                importbase::AppendNumber(out, parts.s, 2);
            }
            kind = 'q';
            break;
        }
        case TDirectKind::None:
            return false;
        }
    }
    return true;
}

// Adds one row to the open batch: from the buffers ReadDirect filled when rowDirect_ is set,
// otherwise by writing the values into a dataset row and reading back its field texts. An upsert
// row also carries its key for ResolveRow.
void TZqImportBaseComponent::QueueRow(TZqIStatistic& st) {
    // The row number reported back through the batch's callbacks, and used in the log lines
    // FlushBatch writes.
    const int row = st.TotalImported;
    // An upsert row is counted as added or updated once its batch is on its way (see
    // ResolveRow); its key says which. An empty key part: no lookup finds the row.
    std::string key;
    if (upsert_) {
        for (size_t k = 0; k < keys_.size(); ++k) {
            std::string part;
            if (rowDirect_) {
                const size_t at = batchKeys_[k];
                // A viewed cell is read from views_, and a NULL cell leaves the part empty.
                if (textKinds_[at] == 'v') part = views_[at];
                else if (textKinds_[at] != 'n') part = texts_[at];
            } else {
                const QVariant v = KeyValue(keys_[k]);
                if (!IsEmptyValue(v)) part = v.toString().toStdString();
            }
            // One empty part clears the whole key, so ResolveRow counts the row as added without a
            // lookup.
            if (part.empty()) {
                key.clear();
                break;
            }
            key += part;
            // Each part ends with 0x1F, so {7, 9} gives "7\x1f9\x1f", which ResolveRow splits
            // again.
            key += '\x1f';
        }
    }
    // An upsert row's action is not known yet; ResolveRow decides it when the batch is sent.
    st.LastAction = upsert_ ? TZqIAction::iaUnknown : TZqIAction::iaAdd;
    batch_->BeginRow();
    try {
        if (rowDirect_) {
            for (size_t i = 0; i < batchColumns_.size(); ++i) {
                switch (textKinds_[i]) {
                case 'n': batch_->AppendNull(); break;
                case 'r': batch_->AppendRaw(texts_[i]); break;
                case 'v': batch_->AppendQuoted(views_[i]); break;
                default: batch_->AppendQuoted(texts_[i]); break;
                }
            }
        } else {
            // The values as the dataset's own row would send them.
            dataSet_->Append();
            try {
                WriteFieldValues();
                for (const BatchColumn& c : batchColumns_) {
                    const TFieldInfo* info = dataSet_->FieldInfoOf(*c.f);
                    // An untouched field, or one whose default is an expression, is sent as
                    // DEFAULT so the server fills it.
                    if (!info->Modified || (info->DefaultMarked && info->DefaultIsExpression)) {
                        batch_->AppendDefault();
                        continue;
                    }
                    const std::optional<std::string> cell = dataSet_->GetFieldText(*c.f);
                    // A NULL text, or a blank text for an auto-increment column, is sent as NULL,
                    // which lets the server assign the number.
                    if (!cell || (c.autoInc && QByteArray::fromStdString(*cell).trimmed().isEmpty())) batch_->AppendNull();
                    else batch_->AppendQuoted(*cell);
                }
            } catch (const std::exception&) {
                try {
                    // A failure to cancel is swallowed so that the first error is the one
                    // rethrown.
                    dataSet_->Cancel();
                } catch (const std::exception&) {
                }
                throw;
            }
            dataSet_->Cancel();
        }
    } catch (const std::exception&) {
        // A row that fails while being written is dropped, so the batch never holds part of a row.
        batch_->DropRow();
        throw;
    }
    if (upsert_) {
        // An upsert row's counters are left for ResolveRow; a plain added row is counted right
        // away, and FlushBatch takes the count back if the row does not survive.
        batch_->EndRow(row, TImportBatch::TCounted::None, std::move(key));
    } else {
        ++st.TotalAdded;
        batch_->EndRow(row, TImportBatch::TCounted::Added);
    }
}

// Applies the row loop's lookup to a batched upsert key: keys added earlier in this run are found
// in addedKeys_, and other keys are found with Locate on the dataset. It bumps the matching
// counter and stores the outcome in found_.
TImportBatch::TCounted TZqImportBaseComponent::ResolveRow(const std::string& key) {
    // The lookup of the row loop: the dataset's rows, then the rows this run added.
    bool found = false;
    if (!key.empty()) {
        found = addedKeys_.count(key) > 0;
        if (!found) {
            QVariantList values;
            // The key is split on 0x1F; the trailing separator ends the loop. For example, "7\x1f"
            // gives ["7"], passed as a single value, while two parts go as a list.
            for (size_t a = 0, b; a < key.size(); a = b + 1) {
                b = key.find('\x1f', a);
                values.push_back(QString::fromStdString(key.substr(a, b - a)));
            }
            found = dataSet_->Locate(keyNames_, values.size() == 1 ? values.front() : QVariant(values), 0);
        }
    }
    found_ = found;
    if (found) {
        ++Statistic.TotalUpdated;
        return TImportBatch::TCounted::Updated;
    }
    // Remembering the key makes a later row with the same key in this run count as updated, even
    // though Locate cannot see it yet.
    if (!key.empty()) addedKeys_.insert(key);
    ++Statistic.TotalAdded;
    return TImportBatch::TCounted::Added;
}

// Sends the open batch, or ends it when last is true. Each row's outcome comes back through tell:
// counters are taken back for rows that did not survive, and log lines are written. Stranded rows
// are passed to KeepStranded whether the send succeeds or throws.
void TZqImportBaseComponent::FlushBatch(bool last) {
    if (!batch_) return;
    // Rows told alike one after another (a statement of many rows a lost link left open,
    // the rows read after it) make one line of the log.
    struct Run {
        int first = 0, last = 0;
        QString message;
    } run;
    const auto put = [this](const Run& r) {
        // A first row of 0 marks that no run is open, so nothing is written.
        if (r.first == 0) return;
        log_.push_back((r.first == r.last ? QStringLiteral("[Row %1] ").arg(r.first)
                                          : QStringLiteral("[Rows %1-%2] ").arg(r.first).arg(r.last)) +
                       r.message);
    };
    const auto told = [&](int row, TImportBatch::TCounted counted, const std::string& key, const QString& message,
                          TImportBatch::TEnd end) {
        using TEnd = TImportBatch::TEnd;
        TZqIStatistic& st = Statistic;
        // A row that did not stay has its count taken back. An added key is forgotten, so a later
        // row with that key is no longer counted as updated.
        if (end != TEnd::Kept) {
            if (counted == TImportBatch::TCounted::Added) {
                --st.TotalAdded;
                if (!key.empty()) addedKeys_.erase(key);  // not in the table after all
            } else if (counted == TImportBatch::TCounted::Updated) {
                --st.TotalUpdated;
            }
            const bool lostRow = end == TEnd::TakenBack || end == TEnd::NotCarriedOut;
            // Errors and lost rows are counted only for rows that had been counted, so an upsert
            // row that was never resolved adds no error.
            if ((end == TEnd::Refused || lostRow) && counted != TImportBatch::TCounted::None) ++st.TotalErrors;
            if (end == TEnd::TakenBack && counted != TImportBatch::TCounted::None) ++takenBack_;
            if (end == TEnd::NotCarriedOut && counted != TImportBatch::TCounted::None) ++notCarried_;
            if (end == TEnd::Unknown) ++unknown_;
            if (end == TEnd::NotSent) ++notSent_;
        }
        const QString text =
            end == TEnd::NotSent ? QStringLiteral("Read but not sent: the run ended before this row.") : message;
        // Refused rows keep a line each, as they always had.
        if (end != TEnd::Refused && run.first != 0 && run.last + 1 == row && run.message == text) {
            run.last = row;
            return;
        }
        put(run);
        run = Run{};
        // A refused row writes out the open run and then its own line, and it never opens a run.
        if (end == TEnd::Refused) {
            log_.push_back(QStringLiteral("[Row %1] ").arg(row) + text);
            return;
        }
        run = Run{row, row, text};
    };
    // The destructor writes out the last open run whether End or Flush returns or throws.
    struct PutLast {
        const std::function<void(const Run&)>& put;
        Run& run;
        ~PutLast() { put(run); }
    };
    const std::function<void(const Run&)> putLast = put;
    int firstNotSent = 0;
    const auto tell = [&](int row, TImportBatch::TCounted counted, const std::string& key, const QString& message,
                          TImportBatch::TEnd end) {
        // The lowest row reported as not sent is kept, so a lost link can cut the run back to just
        // before it.
        if (end == TImportBatch::TEnd::NotSent && (firstNotSent == 0 || row < firstNotSent)) firstNotSent = row;
        told(row, counted, key, message, end);
    };
    try {
        PutLast atEnd{putLast, run};
        if (last) batch_->End(tell);
        else batch_->Flush(tell);
    } catch (...) {
        // A lost link ends the run at the rows in flight: those read after them are none of it.
        if (firstNotSent > 0) Statistic.TotalImported = firstNotSent - 1;
        KeepStranded(batch_->TakeStranded(), batch_->TriggerWrites());
        throw;
    }
    KeepStranded(batch_->TakeStranded(), batch_->TriggerWrites());
    // After the last flush the batch is destroyed; an intermediate flush keeps it open for further
    // rows.
    if (last) batch_.reset();
}
