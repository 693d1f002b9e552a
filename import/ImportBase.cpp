/*
 * Turns the rows of a source into rows of a MySQL or MariaDB table through a dataset, and holds
 * the free helpers that read dates and format numbers as the server's text. Execute resets the
 * run's counters, shows progress and calls ImportData, which makes one pass per new table (or one
 * for the dataset's table) and calls RunTable for each. RunTable opens the source, builds the
 * entries from Mappings and DatasetKeys (PrepareMappings, then MergeFields), empties the target
 * for a copy, and then reads each row with ReadRecord. A row's values come from CalculateValue,
 * EvaluateSourceValue and ConvertValue, and each row is either queued into a batch or appended,
 * edited or deleted through the dataset. Failed rows and lost links go into log_, whose first line
 * is a header, and SaveLog writes it at the end of every run, failed or not.
 */
#include "import/ImportBase.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <mariadb/errmsg.h>

#include "client/FileUtils.h"
#include "client/MySQLDataset.h"
#include "client/MySQLLibrary.h"
#include "client/MySQLServer.h"
#include "client/LostLinkSettlement.h"
#include "client/RefusedByServer.h"
#include "client/RowWriter.h"
#include "client/TriggerWrites.h"
#include "client/ServerColumns.h"
#include "platform/UserPrompts.h"
#include "import/ImportBaseInternals.h"
#include "import/ImportBatch.h"
#include "import/ImportExpression.h"
#include "import/ImportMessages.h"
#include "import/ImportProgress.h"
#include "model/AdmHelpers.h"
#include "model/AdmTable.h"
#include "platform/CodePages.h"
#include "platform/DateTime.h"
#include "platform/Format.h"
#include "platform/OemCodePage.h"

namespace importbase {

// Invalid and null variants count as empty, and so do empty byte arrays, empty strings and invalid
// dates, times and date-times. The TImportEmptyText marker counts as a value. Every other type is
// never empty, so a number 0 or a false is written as it is.
bool IsEmptyValue(const QVariant& v) {
    if (!v.isValid() || v.isNull()) return true;
    // The stated empty text is a value: '' for the column.
    if (v.metaType() == QMetaType::fromType<TImportEmptyText>()) return false;
    switch (v.typeId()) {
    case QMetaType::QByteArray: return v.toByteArray().isEmpty();
    case QMetaType::QString: return v.toString().isEmpty();
    // A reader's date that is none (an empty date field) is no value, never ''.
    case QMetaType::QDate: return !v.toDate().isValid();
    case QMetaType::QTime: return !v.toTime().isValid();
    case QMetaType::QDateTime: return !v.toDateTime().isValid();
    default: return false;
    }
}

// With no dataset a null server goes to ServerQuoteName, so the quoting follows that function's
// default rather than a server's.
std::string Quote(TMySQLDatasetBase* ds, const std::string& name) {
    return ServerQuoteName(ds ? ds->Server() : nullptr, name);
}

// Appends value's decimal digits to out, padded with leading zeros to width. The digits are built
// least significant first in buf and then copied out in reverse. For example, value 7 with width 2
// fills buf with "70" and appends "07". Both loops stop at 23 characters. Callers pass the
// non-negative parts of dates and times.
void AppendNumber(std::string& out, long long value, int width) {
    char buf[24];
    int n = 0;
    // A do-while, so that a value of 0 still gives one digit "0" before any padding.
    do {
        buf[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < 23);
    while (n < width && n < 23) buf[n++] = '0';
    while (n > 0) out += buf[--n];
}

}  // namespace importbase

using importbase::IsEmptyValue;
using importbase::Quote;

// Marks a stated empty text. It stays apart from NULL through EvaluateSourceValue, and
// WriteFieldValues writes it as '' or as empty bytes.
QVariant ImportEmptyText() { return QVariant::fromValue(TImportEmptyText{}); }

// Compares the meta type alone, so the marker is found whatever else the variant holds.
bool IsImportEmptyText(const QVariant& value) { return value.metaType() == QMetaType::fromType<TImportEmptyText>(); }

namespace {

// This holds the injectable "today" function. It is empty until SetImportClock is called, so
// ImportToday then falls back to the current date. The two-digit year window reads it.
std::function<QDate()>& Clock() {
    static std::function<QDate()> clock;
    return clock;
}

// The modes that look up existing rows by DatasetKeys. Execute refuses them when no keys are set,
// ImportData opens the whole target for their lookups, and RunTable only calls Locate in them.
bool IsKeyMode(TImportMode m) {
    return m == TImportMode::imUpdate || m == TImportMode::imAppendUpdate || m == TImportMode::imDelete;
}

// Byte arrays count as text, because readers hand undecoded text as QByteArray until
// DecodeSourceText turns it into a QString.
bool IsTextValue(const QVariant& v) {
    return v.typeId() == QMetaType::QString || v.typeId() == QMetaType::QByteArray;
}


// The states in which a row is being written. A failed row is cancelled only when the dataset is
// in one of them.
bool IsWriteState(TDataSetState s) {
    return s == TDataSetState::dsEdit || s == TDataSetState::dsInsert || s == TDataSetState::dsSetKey;
}

// Every character up to U+0020 counts as blank, so tabs, line ends and other control characters
// are trimmed too, not only spaces.
QString TrimRightBlanks(const QString& s) {
    qsizetype n = s.size();
    while (n > 0 && s[n - 1].unicode() <= ' ') --n;
    return s.left(n);
}

QString TrimLeftBlanks(const QString& s) {
    qsizetype i = 0;
    while (i < s.size() && s[i].unicode() <= ' ') ++i;
    return s.mid(i);
}

// The raw (binary) blob family; memo fields take text.
bool IsBinaryBlob(const TField& f) {
    // Memo fields are blobs that hold text. Only the other blob types take the source's bytes
    // unchanged.
    return f.IsBlob() && f.DataType() != TFieldType::ftMemo && f.DataType() != TFieldType::ftFmtMemo;
}


// The message names the whole text, so a failed part of a date reports the full value the user
// sees.
EConvertError NotADate(const QString& text) {
    return EConvertError(QStringLiteral("'%1' is not a valid date and time").arg(text));
}

// A part that is not an integer fails the whole text through NotADate. For example, day "1a" in
// "1a/05/2003" reports "1a/05/2003".
int PartNumber(const QString& part, const QString& text) {
    int n = 0;
    if (!TryStrToInt(part.toStdString(), n)) throw NotADate(text);
    return n;
}

}  // namespace

// ---------------------------------------------------------------------------------------

QByteArray ReadImportFile(const QString& fileName, qint64 maxBytes) {
    // Reads at most maxBytes bytes of the file, or all of it when maxBytes is negative. Failing to
    // open or to read raises an error that carries the file name and Qt's error text.
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, file.errorString()));
    qint64 size = file.size();
    // The size is clamped before reading, so a large file is never read past the limit.
    if (maxBytes >= 0 && size > maxBytes) size = maxBytes;
    QByteArray data = file.read(size);
    if (file.error() != QFileDevice::NoError)
        throw EReadError(QStringLiteral("Cannot read file \"%1\". %2").arg(fileName, file.errorString()));
    return data;
}

// The default extension for each source type. Any type not listed gets an empty string.
QString GetImportFileExt(TTableTypeImport type) {
    switch (type) {
    case TTableTypeImport::teParadox: return QStringLiteral(".DB");
    case TTableTypeImport::teDBase: return QStringLiteral(".DBF");
    case TTableTypeImport::teText: return QStringLiteral(".TXT");
    case TTableTypeImport::teHTML: return QStringLiteral(".HTM");
    case TTableTypeImport::teXLS: return QStringLiteral(".XLS");
    case TTableTypeImport::teWKS: return QStringLiteral(".WK1");
    case TTableTypeImport::teQuattro: return QStringLiteral(".WQ1");
    case TTableTypeImport::teXML: return QStringLiteral(".XML");
    case TTableTypeImport::teAccess: return QStringLiteral(".MDB");
    default: return QString();
    }
}

void TZqIStatistic::Assign(const TZqIStatistic& from) {
    // Copies every statistic except Result, which keeps this object's own outcome. Assigning a
    // component's settings therefore never carries over the outcome of another run.
    const TZqIResult keep = Result;
    *this = from;
    Result = keep;
}

// Builds the date mask in the configured order. For example, doDMY with FourDigitYear and '/'
// gives "DD/MM/YYYY". A null separator joins the parts with nothing, giving "DDMMYYYY".
QString TZqIDataFormats::DateMask() const {
    const QString year = FourDigitYear ? QStringLiteral("YYYY") : QStringLiteral("YY");
    const QString d = QStringLiteral("DD"), m = QStringLiteral("MM");
    QStringList parts;
    switch (DateOrder) {
    case TZqIDateOrder::doMDY: parts = {m, d, year}; break;
    case TZqIDateOrder::doDMY: parts = {d, m, year}; break;
    case TZqIDateOrder::doYMD: parts = {year, m, d}; break;
    case TZqIDateOrder::doYDM: parts = {year, d, m}; break;
    case TZqIDateOrder::doDYM: parts = {d, year, m}; break;
    case TZqIDateOrder::doMYD: parts = {m, year, d}; break;
    }
    return parts.join(DateSeparator.isNull() ? QString() : QString(DateSeparator));
}

// "HH:NN:SS" with ':'. With xml it starts with "T", the letter between date and time in the XML
// writer's forms, and ImportDateTimeText then joins the date mask to it without a space.
QString TZqIDataFormats::TimeMask(bool xml) const {
    const QString sep = TimeSeparator.isNull() ? QString() : QString(TimeSeparator);
    return (xml ? QStringLiteral("T") : QString()) + QStringLiteral("HH") + sep + QStringLiteral("NN") + sep +
           QStringLiteral("SS");
}

// Replaces the clock. An empty function brings back the current date.
void SetImportClock(std::function<QDate()> today) { Clock() = std::move(today); }

// The "today" used by the two-digit year window in StrToDateTimeByMask.
QDate ImportToday() { return Clock() ? Clock()() : QDate::currentDate(); }

// Reads text position by position against the mask. Each character goes to the part named by the
// mask letter at the same place: D day, M month, Y year, H hours, N minutes, S seconds. Separators
// are skipped. After the alignment step, text and mask must line up character by character. It
// raises NotADate when neither a whole date nor a whole time is read, and when a part is out of
// range.
QDateTime StrToDateTimeByMask(const QString& text, const QString& maskIn, QChar dateSeparator, QChar timeSeparator,
                              bool* hasDate, bool* hasTime) {
    // A blank, '/' and ':' always separate, and so do the given date and time separators when they
    // are set.
    auto isSep = [&](QChar c) {
        return c == QLatin1Char(' ') || c == QLatin1Char('/') || c == QLatin1Char(':') ||
               (!dateSeparator.isNull() && c == dateSeparator) || (!timeSeparator.isNull() && c == timeSeparator);
    };
    // The alignment below drops a mask letter wherever the text has a separator. For "1/5/2003"
    // against "MM/DD/YYYY", p=1 drops an 'M' and p=3 drops a 'D', which leaves "M/D/YYYY".
    QString mask = maskIn;
    // Align the mask to the separators of the text (1/5/2003 reads with M/D/YYYY, 99-1-5
    // with YY-M-D), never past the mask's end.
    for (qsizetype p = 0; p < text.size() && p < mask.size(); ++p)
        while (p < mask.size() && isSep(text[p]) && !isSep(mask[p])) mask.remove(p, 1);
    // Each part is gathered as a string of the characters under its letters and is only turned
    // into a number below.
    QString day, month, year, hour, minute, second;
    for (qsizetype p = 0; p < text.size(); ++p) {
        // Text past the end of the mask is ignored, and so is any character whose mask letter is
        // none of the six.
        if (isSep(text[p]) || p >= mask.size()) continue;
        switch (mask[p].toUpper().unicode()) {
        case 'D': day += text[p]; break;
        case 'M': month += text[p]; break;
        case 'Y': year += text[p]; break;
        case 'H': hour += text[p]; break;
        case 'N': minute += text[p]; break;
        case 'S': second += text[p]; break;
        default: break;
        }
    }
    // Defaults: a text with only a time gets the date 1899-12-30, and a text with only a date gets
    // midnight.
    QDate date(1899, 12, 30);
    QTime time(0, 0);
    // A part counts only when all three of its pieces were found. A text with a day and a month
    // but no year has no date, and if it has no whole time either, it fails at the check below.
    const bool datePart = !day.isEmpty() && !month.isEmpty() && !year.isEmpty();
    const bool timePart = !hour.isEmpty() && !minute.isEmpty() && !second.isEmpty();
    if (datePart) {
        const int d = PartNumber(day, text), m = PartNumber(month, text);
        int y = PartNumber(year, text);
        // Only rough ranges are checked here. Day 31 in a 30-day month passes and is caught by
        // QDate's validity check further down.
        if (d < 1 || d > 31 || m < 1 || m > 12 || y <= 0) throw NotADate(text);
        // Two-digit years, and any year under 100, are placed in the century window. With today in
        // 2024 and window 50, the base is 1974/100*100 = 1900: year 99 becomes 1999, which stays
        // because it is not before 1974, and year 5 becomes 1905, which is before 1974 and so
        // moves to 2005. With window 0, the base is 2000 and no year is moved.
        if (y < 100) {
            const int window = DefaultFormatSettings().TwoDigitYearCenturyWindow;
            const int current = ImportToday().year();
            y += (current - window) / 100 * 100;
            if (window != 0 && y < current - window) y += 100;
        }
        date = QDate(y, m, d);
        if (!date.isValid()) throw NotADate(text);
    }
    // The AM and PM strings of the format settings are looked for anywhere in the upper-cased
    // text. With PM, hours up to 11 get 12 added, so "07:30:00 PM" gives 19:30:00. With AM, hour
    // 12 becomes 0.
    if (timePart) {
        int h = PartNumber(hour, text);
        const int n = PartNumber(minute, text), s = PartNumber(second, text);
        const QString upper = text.toUpper();
        const TFormatSettings& fs = DefaultFormatSettings();
        if (upper.contains(QString::fromStdString(fs.TimePMString).toUpper()) && h <= 11) h += 12;
        else if (upper.contains(QString::fromStdString(fs.TimeAMString).toUpper()) && h == 12) h = 0;
        if (h < 0 || h > 23 || n < 0 || n > 59 || s < 0 || s > 59) throw NotADate(text);
        time = QTime(h, n, s);
    }
    // Only texts where nothing whole was read fail here. A text with a date and a broken time
    // piece simply has no time.
    if (!datePart && !timePart) throw NotADate(text);
    if (hasDate) *hasDate = datePart;
    if (hasTime) *hasTime = timePart;
    return QDateTime(date, time);
}

namespace {

// An empty piece is not digits, so empty fields fail the server forms below.
bool AllDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// No overflow check is needed: every caller passes at most four digits.
int Number(std::string_view digits) {
    int v = 0;
    for (const char c : digits) v = v * 10 + (c - '0');
    return v;
}

// A date, date-time or time read off a text, as the server will be told it.
struct TReadMoment {
    bool date = false, time = false, negative = false;
    int year = 0, month = 0, day = 0;
    long long hours = 0;
    int minutes = 0, seconds = 0;
    std::string frac;  // up to six digits
};

// "YYYY-MM-DD" as the server takes it: zero parts allowed, other days must exist.
bool ReadDatePart(std::string_view t, TReadMoment& m) {
    // Exactly ten characters, with dashes at positions 4 and 7 and digits everywhere else.
    if (t.size() != 10 || t[4] != '-' || t[7] != '-' || !AllDigits(t.substr(0, 4)) || !AllDigits(t.substr(5, 2)) ||
        !AllDigits(t.substr(8, 2)))
        return false;
    m.year = Number(t.substr(0, 4));
    m.month = Number(t.substr(5, 2));
    m.day = Number(t.substr(8, 2));
    // Month 13 and day 32 fail even in a date with zero parts.
    if (m.month > 12 || m.day > 31) return false;
    // A date with any zero part, such as "2003-00-00" or "0000-01-01", passes unchecked, because
    // the server takes those as zero dates. A date with no zero part must exist, so "2003-02-30"
    // fails.
    if (m.year && m.month && m.day && !QDate::isValid(m.year, m.month, m.day)) return false;
    m.date = true;
    return true;
}

// Digits of a fraction after a point; at most six are kept (the server's precision).
bool ReadFraction(std::string_view digits, TReadMoment& m) {
    // An empty fraction fails, so "12:00:00." is refused. Of "1234567" the digits "123456" are
    // kept: the seventh is cut, not rounded.
    if (!AllDigits(digits)) return false;
    m.frac.assign(digits.substr(0, 6));
    return true;
}

// "[-]h:mm:ss[.f]" with one to three hour digits (maxHours limits them), or exactly
// "hh:mm:ss[.f]" of a day when ofDay.
bool ReadTimePart(std::string_view t, bool ofDay, TReadMoment& m) {
    // A minus sign is only taken outside a day, for time columns.
    if (!ofDay && !t.empty() && t[0] == '-') {
        m.negative = true;
        t.remove_prefix(1);
    }
    const size_t colon = t.find(':');
    // One to three hour digits come before the first colon, and exactly two when ofDay is set.
    if (colon == std::string_view::npos || colon < 1 || colon > 3 || (ofDay && colon != 2)) return false;
    const std::string_view rest = t.substr(colon + 1);
    // After the colon there must be at least "mm:ss". Anything longer is looked at at the check
    // for a fraction below.
    if (rest.size() < 5 || rest[2] != ':' || !AllDigits(t.substr(0, colon)) || !AllDigits(rest.substr(0, 2)) ||
        !AllDigits(rest.substr(3, 2)))
        return false;
    m.hours = Number(t.substr(0, colon));
    m.minutes = Number(rest.substr(0, 2));
    m.seconds = Number(rest.substr(3, 2));
    // For example, "-838:59:59" is read and "839:00:00" fails. A time of day also fails past hour
    // 23.
    if (m.minutes > 59 || m.seconds > 59 || (ofDay && m.hours > 23) || m.hours > 838) return false;
    // Whatever follows the seconds must be '.' with at least one digit, so "12:00:00Z" fails.
    if (rest.size() > 5 && (rest[5] != '.' || !ReadFraction(rest.substr(6), m))) return false;
    m.time = true;
    return true;
}

// The server's forms: "YYYY-MM-DD", "YYYY-MM-DD hh:mm:ss[.f]" (also with "T"), a time.
bool ReadServerForms(std::string_view t, TReadMoment& m) {
    // A dash at position 4 picks the date forms. Anything else is tried as a time, so "100:00:00"
    // is read as a time of 100 hours.
    if (t.size() >= 10 && t[4] == '-') {
        if (!ReadDatePart(t.substr(0, 10), m)) return false;
        if (t.size() == 10) return true;
        // After the ten date characters, only ' ' or 'T' followed by a time of day is read. For
        // example, "2003-01-05T07:30:00" reads as a date-time.
        return (t[10] == ' ' || t[10] == 'T') && ReadTimePart(t.substr(11), true, m);
    }
    return ReadTimePart(t, false, m);
}

// The XML writer's forms: "yyyymmdd", "yyyymmddThh:nn:ss" with ".f" (earlier files: the
// milliseconds' digits straight after the seconds), "hhnnss[.f]".
bool ReadXmlForms(std::string_view t, TReadMoment& m) {
    // Eight digits alone, or followed by 'T'. Dashes are put in so ReadDatePart checks them the
    // same way: "20030105" becomes "2003-01-05".
    if (t.size() >= 8 && AllDigits(t.substr(0, 8)) && (t.size() == 8 || t[8] == 'T')) {
        if (!ReadDatePart(std::string(t.substr(0, 4)) + '-' + std::string(t.substr(4, 2)) + '-' +
                              std::string(t.substr(6, 2)),
                          m))
            return false;
        if (t.size() == 8) return true;
        // For example, "07:30:00123" becomes "07:30:00.123", with the milliseconds' digits put
        // after a point. "07:30:00.5" keeps its own point through the else branch.
        std::string_view time = t.substr(9);
        std::string plain(time.substr(0, std::min<size_t>(time.size(), 8)));
        if (time.size() > 8 && time[8] != '.') {
            if (!AllDigits(time.substr(8))) return false;
            plain += '.';
            plain += time.substr(8);
        } else {
            plain += time.substr(plain.size());
        }
        return ReadTimePart(plain, true, m);
    }
    // The time-only XML form takes six digits. "073000" becomes "07:30:00", and "073000.25"
    // becomes "07:30:00.25", keeping what follows the point.
    const size_t point = t.find('.');
    const std::string_view digits = t.substr(0, point);
    if (digits.size() != 6 || !AllDigits(digits)) return false;
    std::string plain = std::string(digits.substr(0, 2)) + ':' + std::string(digits.substr(2, 2)) + ':' +
                        std::string(digits.substr(4, 2));
    if (point != std::string_view::npos) plain += t.substr(point);
    return ReadTimePart(plain, true, m);
}

// Builds the server's text from a moment. A time column gets only the time, or an empty text when
// no time was read. A date column gets only "YYYY-MM-DD". Other columns get the date plus "
// hh:mm:ss[.f]" when a time was read. Hours are padded to two digits but not cut, so 100 hours
// gives "100:00:00".
std::string MomentText(const TReadMoment& m, TFieldType type) {
    std::string out;
    const auto time = [&] {
        if (m.negative) out += '-';
        importbase::AppendNumber(out, m.hours, 2);
        out += ':';
        importbase::AppendNumber(out, m.minutes, 2);
        out += ':';
        importbase::AppendNumber(out, m.seconds, 2);
        if (!m.frac.empty()) out += '.' + m.frac;
    };
    if (type == TFieldType::ftTime) {
        if (m.time) time();
        return out;
    }
    // For every type other than time, no date means an empty text, which callers take as a failed
    // read.
    if (!m.date) return out;
    importbase::AppendNumber(out, m.year, 4);
    out += '-';
    importbase::AppendNumber(out, m.month, 2);
    out += '-';
    importbase::AppendNumber(out, m.day, 2);
    if (type != TFieldType::ftDate && m.time) {
        out += ' ';
        time();
    }
    return out;
}

}  // namespace

// Returns the server's text for a date or time column. An empty result means either that the text
// was blank or that it was a date-only text for a time column, and the caller raises on it. The
// server forms are tried first, then the XML forms when xml is set, and then the configured masks
// through StrToDateTimeByMask, which raises NotADate for any text it cannot read either.
std::string ImportDateTimeText(std::string_view text, TFieldType type, const TZqIDataFormats& formats, bool xml) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
    if (text.empty()) return std::string();
    TReadMoment m;
    // The comma expression clears m before the XML forms, because a failed ReadServerForms may
    // have filled in parts of it.
    if ((ReadServerForms(text, m) || (xml && (m = TReadMoment(), ReadXmlForms(text, m))))) {
        // A time of day taken from a date-time is a time; a date-time needs its date.
        if (type == TFieldType::ftTime && m.date && !m.time) return std::string();
        // A time read alone for a column that is not a time column is thrown away, and the text
        // goes on to the masks. For example, "07:30:00" for a DATE column is read again by the
        // masks.
        if (type != TFieldType::ftTime && !m.date) m = TReadMoment();
        else return MomentText(m, type);
    }
    // A fresh moment, which receives the fraction taken off below.
    m = TReadMoment();
    // The masks know no fraction: one after the seconds ("12:34:56.5") is taken off first.
    std::string rest(text);
    const QChar timeSep = formats.TimeSeparator;
    // When the time separator is '.', a point separates the time's parts, so nothing is taken off.
    // Tracing "12:34:56.5": at p=8 the point has the digits "56" before it and ':' before those,
    // so "5" becomes the fraction and the text becomes "12:34:56". In "05.01.2003" the points
    // follow the start of the text or a point, so they are passed over.
    if (type != TFieldType::ftDate && timeSep != QLatin1Char('.')) {
        for (size_t p = 2; p + 1 < rest.size(); ++p) {
            if (rest[p] != '.' || !AllDigits(rest.substr(p + 1, 1))) continue;
            size_t q = p;  // the seconds' digits before the point
            while (q > 0 && p - q < 2 && rest[q - 1] >= '0' && rest[q - 1] <= '9') --q;
            if (q == p || q == 0 || (rest[q - 1] != ':' && QChar(rest[q - 1]) != timeSep)) continue;
            size_t end = p + 1;
            while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9') ++end;
            ReadFraction(std::string_view(rest).substr(p + 1, end - p - 1), m);
            rest.erase(p, end - p);
            break;
        }
    }
    // Time columns use the time mask alone. Other columns use the date mask, then a space (none
    // for XML), then the time mask.
    const QString mask = type == TFieldType::ftTime
                             ? formats.TimeMask(xml)
                             : formats.DateMask() + (xml ? QString() : QStringLiteral(" ")) + formats.TimeMask(xml);
    bool hasDate = false, hasTime = false;
    const QDateTime dt = StrToDateTimeByMask(QString::fromStdString(rest).trimmed(), mask, formats.DateSeparator,
                                             formats.TimeSeparator, &hasDate, &hasTime);
    // The date is always set, and MomentText ignores it for time columns. A date-only text for a
    // DATETIME column gets midnight, so "05/01/2003" gives "2003-01-05 00:00:00".
    m.date = true;
    m.time = type == TFieldType::ftTime || type != TFieldType::ftDate;
    m.year = dt.date().year();
    m.month = dt.date().month();
    m.day = dt.date().day();
    m.hours = dt.time().hour();
    m.minutes = dt.time().minute();
    m.seconds = dt.time().second();
    // Without a time, a fraction found by the stripping above is dropped and never written.
    if (!hasTime) m.frac.clear();
    return MomentText(m, type);
}

// Replaces named entities from the table in place, from left to right. Some names become one plain
// character ("copy" becomes "c"), and "nbsp" becomes nothing. Replacing stops at the first name
// that is not in the table, and that '&' and everything after it stay as they are. An '&' with no
// ';' after it takes the rest of the text as its name.
void DecodeHTMLEntities(QString& text) {
    static const std::vector<std::pair<QString, QString>> names{
        {QStringLiteral("brvbar"), QStringLiteral("|")}, {QStringLiteral("deg"), QString(QChar(0xB0))},
        {QStringLiteral("plusmn"), QStringLiteral("+")}, {QStringLiteral("para"), QString(QChar(0xB6))},
        {QStringLiteral("amp"), QStringLiteral("&")},    {QStringLiteral("lt"), QStringLiteral("<")},
        {QStringLiteral("gt"), QStringLiteral(">")},     {QStringLiteral("copy"), QStringLiteral("c")},
        {QStringLiteral("quot"), QStringLiteral("\"")},  {QStringLiteral("apos"), QStringLiteral("'")},
        {QStringLiteral("trade"), QStringLiteral("T")},  {QStringLiteral("nbsp"), QString()}};
    qsizetype from = 0;
    while (true) {
        const qsizetype amp = text.indexOf(QLatin1Char('&'), from);
        if (amp < 0) return;
        qsizetype semi = text.indexOf(QLatin1Char(';'), amp + 1);
        const qsizetype end = semi < 0 ? text.size() : semi + 1;
        const QString name = text.mid(amp + 1, (semi < 0 ? text.size() : semi) - amp - 1);
        const auto it = std::find_if(names.begin(), names.end(), [&](const auto& p) { return p.first == name; });
        if (it == names.end()) return;
        text.replace(amp, end - amp, it->second);
        // The search goes on after the inserted text, so "&amp;lt;" becomes "&lt;" and not "<".
        from = amp + it->second.size();
    }
}

// Converts OEM (MS-DOS) bytes through the connection's code page and returns them as a QString.
QString OemToAnsiText(const QByteArray& text, int connectionCodePage) {
    return QString::fromStdString(
        ConvertFromOem(std::string_view(text.constData(), static_cast<size_t>(text.size())), connectionCodePage));
}

// Bytes that decode as UTF-8 with no error are taken as UTF-8. Otherwise they are read as code
// page 1252, so a Latin text with accents still reads.
QString AnsiText(const QByteArray& text) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString s = utf8.decode(text);
    if (!utf8.hasError()) return s;
    return CodePageToUnicode(1252, std::string_view(text.constData(), static_cast<size_t>(text.size())));
}

// Rounds a plain decimal text half up to scale digits, working on the digits themselves and never
// through a double. For example, "2.345" at scale 2 gives "2.35", and "9.995" at scale 2 carries
// through every digit to "10.00". "-0.001" at scale 2 gives "0.00", without a minus on zero. At
// scale 0 no point is written, so "2.5" gives "3".
QString DecimalTextAtScale(const QString& textIn, int scale) {
    QString text = textIn.trimmed();
    bool negative = false;
    if (text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-'))) {
        negative = text[0] == QLatin1Char('-');
        text.remove(0, 1);
    }
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    QString whole = dot < 0 ? text : text.left(dot);
    QString frac = dot < 0 ? QString() : text.mid(dot + 1);
    auto digits = [](const QString& s) {
        return std::all_of(s.begin(), s.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
    };
    // A text with an exponent, separators or other signs comes back unchanged, and so does any
    // text when scale is negative.
    if (!digits(whole) || !digits(frac) || (whole.isEmpty() && frac.isEmpty()) || scale < 0) return textIn;
    if (frac.size() > scale) {
        const bool up = frac[scale] >= QLatin1Char('5');
        frac.truncate(scale);
        if (up) {
            QString all = whole + frac;
            qsizetype i = all.size() - 1;
            while (i >= 0 && all[i] == QLatin1Char('9')) all[i--] = QLatin1Char('0');
            if (i >= 0) all[i] = QChar(all[i].unicode() + 1);
            else all.prepend(QLatin1Char('1'));
            whole = all.left(all.size() - scale);
            frac = all.right(scale);
        }
    }
    while (frac.size() < scale) frac += QLatin1Char('0');
    while (whole.size() > 1 && whole[0] == QLatin1Char('0')) whole.remove(0, 1);
    if (whole.isEmpty()) whole = QStringLiteral("0");
    const bool zero = std::all_of(whole.begin(), whole.end(), [](QChar c) { return c == QLatin1Char('0'); }) &&
                      std::all_of(frac.begin(), frac.end(), [](QChar c) { return c == QLatin1Char('0'); });
    QString out = (negative && !zero ? QStringLiteral("-") : QString()) + whole;
    if (scale > 0) out += QLatin1Char('.') + frac;
    return out;
}

// Every type not listed, ftLargeint and the blobs among them, becomes itString.
TZqIDataType FieldTypeToDataType(const TField& field) {
    switch (field.DataType()) {
    case TFieldType::ftSmallint: case TFieldType::ftInteger: case TFieldType::ftWord: case TFieldType::ftAutoInc:
        return TZqIDataType::itInteger;
    case TFieldType::ftBoolean: return TZqIDataType::itBoolean;
    case TFieldType::ftFloat: case TFieldType::ftCurrency: case TFieldType::ftBCD: case TFieldType::ftFMTBcd:
        return TZqIDataType::itFloat;
    case TFieldType::ftDate: return TZqIDataType::itDate;
    case TFieldType::ftTime: return TZqIDataType::itTime;
    case TFieldType::ftDateTime: return TZqIDataType::itDateTime;
    default: return TZqIDataType::itString;
    }
}

// ---------------------------------------------------------------------------------------

TZqImportBaseComponent::TZqImportBaseComponent() {
    // Data formats start from the program's number and date settings.
    const TFormatSettings& fs = DefaultFormatSettings();
    // The data formats start from the program's separators and currency. FourDigitYear is set when
    // the short date format holds "yyyy", and LeadingZerosInDate when it holds "dd".
    DataFormats.DateSeparator = QLatin1Char(fs.DateSeparator);
    DataFormats.TimeSeparator = QLatin1Char(fs.TimeSeparator);
    DataFormats.DecimalSeparator = QLatin1Char(fs.DecimalSeparator);
    DataFormats.ThousandSeparator = QLatin1Char(fs.ThousandSeparator);
    DataFormats.CurrencyString = QString::fromStdString(fs.CurrencyString);
    DataFormats.FourDigitYear = fs.ShortDateFormat.find("yyyy") != std::string::npos;
    DataFormats.LeadingZerosInDate = fs.ShortDateFormat.find("dd") != std::string::npos;
    SourceFileName = QStringLiteral("ZqImport") + DefaultExt();
}

TZqImportBaseComponent::~TZqImportBaseComponent() = default;

// Copies the settings, but neither the dataset nor the state of a run. Statistic goes through its
// own Assign, so this component keeps its Result.
void TZqImportBaseComponent::Assign(const TZqImportBaseComponent& from) {
    DatasetKeys = from.DatasetKeys;
    Mappings = from.Mappings;
    Mode = from.Mode;
    TableStructures = from.TableStructures;
    SourceTableName = from.SourceTableName;
    TargetTableName = from.TargetTableName;
    CharacterSet = from.CharacterSet;
    OrigEncode = from.OrigEncode;
    DataFormats = from.DataFormats;
    TrimSpaces = from.TrimSpaces;
    LoadCondition = from.LoadCondition;
    Options = from.Options;
    AnimatedStatus = from.AnimatedStatus;
    FreeProgressDlg = from.FreeProgressDlg;
    AbortOnProblem = from.AbortOnProblem;
    TitleStatus = from.TitleStatus;
    Statistic.Assign(from.Statistic);
    SpecificationDir = from.SpecificationDir;
    UseDisplayNames = from.UseDisplayNames;
    SourceFileName = from.SourceFileName;
    Fixed = from.Fixed;
    RowFirst = from.RowFirst;
    RowLast = from.RowLast;
    Columns = from.Columns;
    fieldDelimiter_ = from.fieldDelimiter_;
    fieldDelimiterCustom_ = from.fieldDelimiterCustom_;
    textQualifier_ = from.textQualifier_;
    textQualifierCustom_ = from.textQualifierCustom_;
    recordSeparator_ = from.recordSeparator_;
    recordSeparatorCustom_ = from.recordSeparatorCustom_;
}

// The enum and the character are kept in step. fdCustom leaves the custom character as it was.
void TZqImportBaseComponent::SetFieldDelimiter(TZqIFieldDelimiter v) {
    fieldDelimiter_ = v;
    switch (v) {
    case TZqIFieldDelimiter::fdNone: fieldDelimiterCustom_ = '\0'; break;
    case TZqIFieldDelimiter::fdTab: fieldDelimiterCustom_ = '\t'; break;
    case TZqIFieldDelimiter::fdSemicolon: fieldDelimiterCustom_ = ';'; break;
    case TZqIFieldDelimiter::fdComma: fieldDelimiterCustom_ = ','; break;
    case TZqIFieldDelimiter::fdSpace: fieldDelimiterCustom_ = ' '; break;
    case TZqIFieldDelimiter::fdCustom: break;
    }
}

// Any character other than the five named ones makes the delimiter fdCustom.
void TZqImportBaseComponent::SetFieldDelimiterCustom(char c) {
    fieldDelimiterCustom_ = c;
    switch (c) {
    case '\0': fieldDelimiter_ = TZqIFieldDelimiter::fdNone; break;
    case '\t': fieldDelimiter_ = TZqIFieldDelimiter::fdTab; break;
    case ' ': fieldDelimiter_ = TZqIFieldDelimiter::fdSpace; break;
    case ',': fieldDelimiter_ = TZqIFieldDelimiter::fdComma; break;
    case ';': fieldDelimiter_ = TZqIFieldDelimiter::fdSemicolon; break;
    default: fieldDelimiter_ = TZqIFieldDelimiter::fdCustom; break;
    }
}

// tqCustom leaves the custom character as it was.
void TZqImportBaseComponent::SetTextQualifier(TZqITextQualifier v) {
    textQualifier_ = v;
    if (v == TZqITextQualifier::tqNone) textQualifierCustom_ = '\0';
    else if (v == TZqITextQualifier::tqQuot) textQualifierCustom_ = '"';
    else if (v == TZqITextQualifier::tqApos) textQualifierCustom_ = '\'';
}

// The reverse mapping: any character other than '\0', '"' and '\'' is tqCustom.
void TZqImportBaseComponent::SetTextQualifierCustom(char c) {
    textQualifierCustom_ = c;
    textQualifier_ = c == '\0'  ? TZqITextQualifier::tqNone
                   : c == '"'   ? TZqITextQualifier::tqQuot
                   : c == '\'' ? TZqITextQualifier::tqApos
                               : TZqITextQualifier::tqCustom;
}

// rsCustom leaves the custom separator as it was.
void TZqImportBaseComponent::SetRecordSeparator(TZqIRecordSeparator v) {
    recordSeparator_ = v;
    if (v == TZqIRecordSeparator::rsCRLF) recordSeparatorCustom_ = "\r\n";
    else if (v == TZqIRecordSeparator::rsCR) recordSeparatorCustom_ = "\r";
    else if (v == TZqIRecordSeparator::rsLF) recordSeparatorCustom_ = "\n";
}

// Only the exact strings "\r\n", "\r" and "\n" map back to the named separators. Anything else is
// rsCustom.
void TZqImportBaseComponent::SetRecordSeparatorCustom(const std::string& v) {
    recordSeparatorCustom_ = v;
    recordSeparator_ = v == "\r\n" ? TZqIRecordSeparator::rsCRLF
                     : v == "\r"   ? TZqIRecordSeparator::rsCR
                     : v == "\n"   ? TZqIRecordSeparator::rsLF
                                   : TZqIRecordSeparator::rsCustom;
}

QString TZqImportBaseComponent::FileFilter() const { return ImportMessage(ImportMsg::AllFilesFilter); }

// True means a required property is not set, and its name goes back in propertyName. Execute turns
// it into the PropertyNotSpecified message before anything else runs.
bool TZqImportBaseComponent::CheckProperties(QString& propertyName) {
    if (!dataSet_) {
        propertyName = QStringLiteral("DataSet");
        return true;
    }
    return false;
}

// The dataset's table name, or its SQL text when it has none.
QString TZqImportBaseComponent::GetDataSetTableName() const {
    if (!dataSet_) return QString();
    if (!dataSet_->TableName().empty()) return QString::fromStdString(dataSet_->TableName());
    return QString::fromStdString(dataSet_->SQL().Text());
}

// Returns 0 when there is no dataset or no server. Callers treat 0 and CP_UTF8 alike as "no
// conversion".
int TZqImportBaseComponent::ServerCodePage() const {
    return dataSet_ && dataSet_->Server() ? dataSet_->Server()->Codepage() : 0;
}

// Only database errors are decoded from the connection's page. If decoding fails, the text is read
// as UTF-8 instead.
QString TZqImportBaseComponent::ErrorText(const std::exception& e) const {
    // The server's messages come in the connection's code page.
    const int cp = ServerCodePage();
    if (dynamic_cast<const EDatabaseError*>(&e) && cp != 0 && cp != CP_UTF8) {
        try {
            return CodePageToUnicode(cp, e.what());
        } catch (const std::exception&) {
        }
    }
    return QString::fromUtf8(e.what());
}

// --- Columns and automatic mapping ---------------------------------------------------------

void TZqImportBaseComponent::FillColumns() {
    // Appends one column per dataset field without clearing Columns first. Float columns get
    // precision 15.
    if (!dataSet_) return;
    for (int i = 0; i < dataSet_->FieldCount(); ++i) {
        const TField* f = dataSet_->Fields()[i];
        TZqIColumn c;
        c.FieldName = f->FieldName();
        c.Caption = f->DisplayLabel();
        c.DataType = FieldTypeToDataType(*f);
        c.Alignment = static_cast<int>(f->Alignment());
        c.Size = f->Size();
        if (c.DataType == TZqIDataType::itFloat) c.Precision = 15;
        Columns.push_back(c);
    }
}

// Builds "Field=Source" lines. The first pass pairs each column with the first field whose name,
// or label when UseDisplayNames is set, equals the column's name, ignoring case. Only when nothing
// matched at all are the lists paired by position, up to the shorter of the two. For example,
// columns A and B with fields X, Y and Z and no names in common give "X=A" and "Y=B".
void TZqImportBaseComponent::AutoMapColumns() {
    Mappings.clear();
    if (!dataSet_) return;
    for (const TZqIColumn& c : Columns) {
        for (int i = 0; i < dataSet_->FieldCount(); ++i) {
            const TField* f = dataSet_->Fields()[i];
            if (f->FieldName().compare(c.FieldName, Qt::CaseInsensitive) == 0 ||
                (UseDisplayNames && f->DisplayLabel().compare(c.FieldName, Qt::CaseInsensitive) == 0)) {
                Mappings.push_back(f->FieldName() + QLatin1Char('=') + c.FieldName);
                break;
            }
        }
    }
    if (!Mappings.isEmpty()) return;
    const int n = std::min(static_cast<int>(Columns.size()), dataSet_->FieldCount());
    for (int i = 0; i < n; ++i)
        Mappings.push_back(dataSet_->Fields()[i]->FieldName() + QLatin1Char('=') + Columns[static_cast<size_t>(i)].FieldName);
}

// --- Mappings and keys ---------------------------------------------------------------------

void TZqImportBaseComponent::PrepareMappings() {
    // Parses each Mappings line "Name=Source". A line with no '=' has an empty source. Name is
    // trimmed and upper-cased for matching, while the source keeps its blanks until expression
    // trims it.
    struct Line {
        QString name, upper, source;
    };
    std::vector<Line> lines;
    for (const QString& l : Mappings) {
        const qsizetype eq = l.indexOf(QLatin1Char('='));
        Line line;
        line.name = (eq < 0 ? l : l.left(eq)).trimmed();
        line.upper = line.name.toUpper();
        line.source = eq < 0 ? QString() : l.mid(eq + 1);
        lines.push_back(line);
    }
    // A name's source is that of its first line (names compare without case).
    auto sourceOf = [&](const QString& upper) {
        for (const Line& l : lines)
            if (l.upper == upper) return l.source;
        return QString();
    };
    // A source becomes a quoted name, which CalculateValue reads as one source name without
    // parsing it. With short names, the source is cut to ten characters first.
    auto expression = [&](QString source) {
        source = source.trimmed();
        if (UseShortNames()) source = source.left(10).trimmed();
        return QLatin1Char('"') + source + QLatin1Char('"');
    };

    keys_.clear();
    // Keys are built only in key modes. Each upper-cased part of DatasetKeys must equal a mapping
    // name exactly, or it is dropped without a word.
    if (!DatasetKeys.isEmpty() && IsKeyMode(Mode)) {
        // The parts are not trimmed: a blank after ";" belongs to the next name.
        for (const QString& part : DatasetKeys.toUpper().split(QLatin1Char(';'))) {
            const auto it = std::find_if(lines.begin(), lines.end(), [&](const Line& l) { return l.upper == part; });
            if (it == lines.end()) continue;
            keys_.push_back(TImportEntry{part, expression(sourceOf(it->upper)), QVariant(), -1});
        }
    }
    maps_.clear();
    // Makes one entry per line with a non-blank source. A name listed twice gives two entries,
    // both with the first line's source.
    for (const Line& l : lines) {
        if (l.source.trimmed().isEmpty()) continue;
        maps_.push_back(TImportEntry{l.upper, expression(sourceOf(l.upper)), QVariant(), -1});
    }
}

// Builds merged_, the entries ReadRecord fills: maps_ first, then one free slot for each key whose
// name has no map entry. Each key replaces its map entry of the same name, or else takes the next
// free slot. In merged_, Index is the dataset field's index. In maps_ and keys_, Index is the
// entry's position in merged_. WriteFieldValues and KeyValue rely on both meanings.
void TZqImportBaseComponent::MergeFields() {
    merged_.clear();
    const bool keyMode = IsKeyMode(Mode);
    // With nothing to merge, merged_ stays empty, ReadRecord computes no values and every row
    // writes nothing.
    if (maps_.empty() && (!keyMode || keys_.empty())) return;
    auto inMaps = [&](const QString& name) {
        return std::any_of(maps_.begin(), maps_.end(), [&](const TImportEntry& m) { return m.Name == name; });
    };
    merged_ = maps_;
    std::vector<bool> set(maps_.size(), true);
    if (keyMode) {
        for (const TImportEntry& k : keys_)
            if (!inMaps(k.Name)) {
                merged_.push_back(TImportEntry{});
                set.push_back(false);
            }
        for (const TImportEntry& k : keys_) {
            for (size_t p = 0; p < merged_.size(); ++p) {
                if (!set[p] || merged_[p].Name == k.Name) {
                    merged_[p] = k;
                    set[p] = true;
                    break;
                }
            }
        }
    }
    // A name that is no field of the dataset is not written (index -1).
    for (TImportEntry& e : merged_) {
        TField* f = dataSet_ ? dataSet_->FindField(e.Name) : nullptr;
        e.Index = f ? dataSet_->Fields().IndexOf(f) : -1;
    }
    // A name that occurs twice in merged_ is found at its first position by each of its entries.
    for (size_t p = 0; p < merged_.size(); ++p) {
        for (TImportEntry& m : maps_)
            if (m.Name == merged_[p].Name) {
                m.Index = static_cast<int>(p);
                break;
            }
    }
    if (keyMode)
        for (TImportEntry& k : keys_)
            for (size_t p = 0; p < merged_.size(); ++p)
                if (merged_[p].Name == k.Name) {
                    k.Index = static_cast<int>(p);
                    break;
                }
}

// --- Values --------------------------------------------------------------------------------

bool TZqImportBaseComponent::ReadRecord() {
    // A row read straight by ReadDirect skips the evaluation, the events and the copying back
    // below.
    rowDirect_ = direct_ && ReadDirect();
    if (rowDirect_) return true;
    bool accept = true;
    for (TImportEntry& e : merged_) {
        // The entry's field index is set before each value is computed, so EvaluateSourceValue
        // converts for that field. It is set back to -1 afterwards.
        currentFieldIndex_ = e.Index;
        e.Value = CalculateValue(e.Expression, e.Index);
    }
    currentFieldIndex_ = -1;
    // OnGetCellParams may change each value. An entry with no field in the dataset is passed a
    // null field.
    if (OnGetCellParams) {
        for (TImportEntry& e : merged_) {
            TField* f = e.Index >= 0 && e.Index < dataSet_->FieldCount() ? dataSet_->Fields()[e.Index] : nullptr;
            OnGetCellParams(this, f, e.Value);
        }
    }
    // OnBeforeRecordEvent may clear accept. A rejected row's values are not copied back, and
    // RunTable writes nothing for it.
    if (OnBeforeRecordEvent) OnBeforeRecordEvent(this, QString(), merged_, accept);
    if (accept && !merged_.empty()) {
        // Values are copied back through Index, the position in merged_, so maps_ and keys_ carry
        // the values the events may have changed.
        for (TImportEntry& m : maps_)
            if (m.Index >= 0 && m.Index < static_cast<int>(merged_.size())) m.Value = merged_[static_cast<size_t>(m.Index)].Value;
        if (IsKeyMode(Mode))
            for (TImportEntry& k : keys_)
                if (k.Index >= 0 && k.Index < static_cast<int>(merged_.size())) k.Value = merged_[static_cast<size_t>(k.Index)].Value;
    }
    return accept;
}

// Expressions other than a quoted source name go through TZqIParser, and each name it evaluates is
// read from the source for the same field.
QVariant TZqImportBaseComponent::CalculateValue(const QString& expression, int fieldIndex) {
    // The engine's own expressions are a source name in added quotes: the name goes to the
    // resolver as it is, so sources named like a function (YEAR, PI) or holding quotes
    // read their own cells.
    if (expression.size() >= 2 && expression.startsWith(QLatin1Char('"')) && expression.endsWith(QLatin1Char('"'))) {
        currentFieldIndex_ = fieldIndex;
        return EvaluateSourceValue(expression.mid(1, expression.size() - 2));
    }
    TZqIParser parser;
    parser.Text = expression;
    parser.ProcessBeforeEvent = false;
    parser.OnEvaluate = [this, fieldIndex](const QString& eval, const QVariantList&, int argCount, QVariant& value,
                                           bool& done) {
        currentFieldIndex_ = fieldIndex;
        // Only a name called with no arguments is taken as a source value. A call with arguments
        // is left to the parser as a function.
        done = argCount == 0;
        value = EvaluateSourceValue(eval);
        // Expressions work on texts: the stated empty text is one.
        if (IsImportEmptyText(value)) value = QString(QLatin1String(""));
    };
    parser.Calculate();
    return parser.Value;
}

// Text, memo, byte-string and blob fields can hold ''. Every other column gets NULL for the stated
// empty text.
bool TZqImportBaseComponent::HoldsEmptyText(const TField& field) const {
    switch (field.DataType()) {
    case TFieldType::ftString: case TFieldType::ftWideString: case TFieldType::ftFixedChar: case TFieldType::ftMemo:
    case TFieldType::ftFmtMemo:
        return true;
    default:
        return TakesBytes(field) || field.IsBlob();
    }
}

bool TZqImportBaseComponent::TakesBytes(const TField& field) const {
    return IsBinaryBlob(field) || IsBinaryStringField(&field);
}

// False when there is no dataset or when the current index is -1 or out of range, as it is between
// rows.
bool TZqImportBaseComponent::CurrentFieldTakesBytes() const {
    const TField* field = dataSet_ && currentFieldIndex_ >= 0 && currentFieldIndex_ < dataSet_->FieldCount()
                              ? dataSet_->Fields()[currentFieldIndex_]
                              : nullptr;
    return field && TakesBytes(*field);
}

// Only byte arrays are decoded. Binary columns get the bytes unchanged when BinaryValuesAsStored
// is set. The MS-DOS character set goes through the OEM conversion, and for binary columns the
// result goes back as UTF-8 bytes. Any other binary column keeps its bytes. Text uses the source's
// code page when SourceTextPage names one, and otherwise AnsiText.
QVariant TZqImportBaseComponent::DecodeSourceText(const QVariant& value, const TField* field, const QString& name) const {
    if (value.typeId() != QMetaType::QByteArray) return value;
    const QByteArray bytes = value.toByteArray();
    const bool binary = field && TakesBytes(*field);
    if (binary && BinaryValuesAsStored()) return bytes;
    if (CharacterSet == TZqICharacterSet::csiASCII_MSDOS) {
        const QString text = OemToAnsiText(bytes, ServerCodePage());
        return binary ? QVariant(text.toUtf8()) : QVariant(text);
    }
    if (binary) return bytes;
    (void)name;
    if (const int page = SourceTextPage(); page != 0)
        return CodePageToUnicode(page, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    return AnsiText(bytes);
}

// Works in this order: decode, handle the empty-text marker, trim, turn empty into NULL, convert
// for the field. For example, "  " with tsTrimLeftRight becomes "" and so NULL, while with
// tsNoTrim it stays and is converted.
QVariant TZqImportBaseComponent::EvaluateSourceValue(const QString& name) {
    TField* field = dataSet_ && currentFieldIndex_ >= 0 && currentFieldIndex_ < dataSet_->FieldCount()
                        ? dataSet_->Fields()[currentFieldIndex_]
                        : nullptr;
    QVariant v = DecodeSourceText(GetSourceValue(name), field, name);
    // '' stays apart from NULL only where the column holds texts or bytes.
    if (IsImportEmptyText(v)) return field && HoldsEmptyText(*field) ? v : QVariant();
    if (v.typeId() == QMetaType::QString) {
        QString s = v.toString();
        switch (TrimSpaces) {
        case TZqITrimSpaces::tsTrimRight: s = TrimRightBlanks(s); break;
        case TZqITrimSpaces::tsTrimLeft: s = TrimLeftBlanks(s); break;
        case TZqITrimSpaces::tsTrimLeftRight: s = TrimLeftBlanks(TrimRightBlanks(s)); break;
        case TZqITrimSpaces::tsNoTrim: break;
        }
        v = s;
    }
    // After trimming, an empty text is NULL. When there is no field, the value goes back
    // unconverted.
    if (IsEmptyValue(v)) return QVariant();
    if (!field) return v;
    return ConvertValue(v, field);
}

// Only text values are parsed for numbers and dates. Values a reader already typed pass through,
// except dates and times, which MomentOfCell turns into server text, and values for string
// columns, which TextOfCell formats.
QVariant TZqImportBaseComponent::ConvertValue(const QVariant& v, TField* field) const {
    const bool text = IsTextValue(v);
    const QString s = text ? v.toString() : QString();
    switch (field->DataType()) {
    case TFieldType::ftSmallint: case TFieldType::ftInteger: case TFieldType::ftWord: case TFieldType::ftAutoInc:
        return text ? QVariant(qlonglong(StrToInt(s.toStdString()))) : v;
    case TFieldType::ftLargeint:
        // BIGINT and INT UNSIGNED take all 64 bits.
        return text ? QVariant(qlonglong(StrToInt64(s.toStdString()))) : v;
    // Any value's text is compared: BooleanTrue, "1", "T" or "Y" gives true, and the false forms
    // give false. Anything else passes unchanged for the field to take or refuse.
    case TFieldType::ftBoolean: {
        const QString t = v.toString();
        if (t == DataFormats.BooleanTrue || t == QLatin1String("1") || t == QLatin1String("T") || t == QLatin1String("Y"))
            return true;
        if (t == DataFormats.BooleanFalse || t == QLatin1String("0") || t == QLatin1String("F") || t == QLatin1String("N"))
            return false;
        return v;
    }
    case TFieldType::ftFloat: case TFieldType::ftCurrency: case TFieldType::ftBCD: case TFieldType::ftFMTBcd: {
        if (!text) return v;
        // For example, with '.' for thousands, ',' for decimals and a currency of "€", "€
        // 1.234,50" becomes "1234,50", then " 1234.50", then "1234.50". The thousand separator is
        // removed only when it differs from the decimal separator.
        QString n = s;
        if (!DataFormats.ThousandSeparator.isNull() && DataFormats.ThousandSeparator != DataFormats.DecimalSeparator)
            n.remove(DataFormats.ThousandSeparator);
        if (!DataFormats.CurrencyString.isEmpty()) {
            const qsizetype at = n.indexOf(DataFormats.CurrencyString);
            // Only the first occurrence of the currency string is removed.
            if (at >= 0) n.remove(at, DataFormats.CurrencyString.size());
        }
        if (!DataFormats.DecimalSeparator.isNull()) n.replace(DataFormats.DecimalSeparator, QLatin1Char('.'));
        n = TrimLeftBlanks(n);
        long double ld = 0;
        // TryTextToFloat only checks that the text reads as a number. The text itself is what goes
        // on.
        if (!TryTextToFloat(n.toStdString(), ld, '.', false))
            throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(s));
        // DECIMAL values keep every digit: the server gets the text, never a double.
        if (n.startsWith(QLatin1Char('+'))) n.remove(0, 1);
        return n;
    }
    case TFieldType::ftDate: case TFieldType::ftDateTime: case TFieldType::ftTimeStamp: case TFieldType::ftTime: {
        // The server's text goes to the field, so fractions of seconds, zero dates and
        // times beyond a day arrive as they were.
        if (!text) return MomentOfCell(v, field->DataType());
        // The XML writer's forms are read only when the table type is XML. An empty result raises,
        // with the original text in the message.
        const std::string server =
            ImportDateTimeText(s.toStdString(), field->DataType(), DataFormats, TableType == TTableTypeImport::teXML);
        if (server.empty()) throw EConvertError(QStringLiteral("'%1' is not a valid date and time").arg(s));
        // A QByteArray marks a value that is already the server's text. KeyValue tells it apart
        // from a reader's QDate or QDateTime by this type.
        return QByteArray::fromStdString(server);
    }
    case TFieldType::ftString: case TFieldType::ftWideString: case TFieldType::ftFixedChar: case TFieldType::ftMemo:
    case TFieldType::ftFmtMemo:
        return TextOfCell(v);
    default:
        return v;
    }
}

// Date and time variants become the server's text as UTF-8 bytes. For example, 2003-01-05
// 07:30:00.250 becomes "2003-01-05 07:30:00.250" for a DATETIME column and "2003-01-05" for a DATE
// column. Other types come back unchanged.
QVariant MomentOfCell(const QVariant& v, TFieldType type) {
    // A reader's date and time values, as the server's text (milliseconds kept).
    QDate date;
    QTime time;
    switch (v.typeId()) {
    case QMetaType::QDate: date = v.toDate(); break;
    case QMetaType::QTime: time = v.toTime(); break;
    case QMetaType::QDateTime: date = v.toDateTime().date(), time = v.toDateTime().time(); break;
    default: return v;
    }
    const QString timeText =
        time.isValid() ? time.toString(time.msec() ? QStringLiteral("HH:mm:ss.zzz") : QStringLiteral("HH:mm:ss")) : QString();
    // A time column needs a valid time. A plain QDate has none, so it goes back unchanged.
    if (type == TFieldType::ftTime) return time.isValid() ? QVariant(timeText.toUtf8()) : v;
    // An invalid date, or a year outside 1 to 9999, cannot be written as "yyyy" and so goes back
    // unchanged.
    if (!date.isValid() || date.year() < 1 || date.year() > 9999) return v;
    QString text = date.toString(QStringLiteral("yyyy-MM-dd"));
    if (type != TFieldType::ftDate && time.isValid()) text += QLatin1Char(' ') + timeText;
    return text.toUtf8();
}

// Writes a double in plain notation from its shortest round-trip digits. Tracing 1234.5: to_chars
// gives "1.2345e+03", the digits are "12345" and the exponent is 3, so the point goes after 4
// digits, giving "1234.5". 0.001 gives "1e-03", so point is -2 and the text is "0.001". 100 gives
// "1e+02", so point is 3 and the text is "1" followed by "00".
QString NumberAsText(double d) {
    // The shortest digits that read back as d, and where the point goes among them.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    const std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
    const size_t e = s.find('e');
    // Infinities and NaN go back as to_chars writes them.
    if (!std::isfinite(d) || e == std::string_view::npos) return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
    const bool negative = s.front() == '-';
    std::string digits;
    for (const char c : s.substr(negative ? 1 : 0, e - (negative ? 1 : 0)))
        if (c != '.') digits += c;
    const int exponent = std::atoi(std::string(s.substr(e + 1)).c_str());
    const int point = exponent + 1;  // digits before the point
    const int n = static_cast<int>(digits.size());
    // Plain notation, unless zeros before the point would make more than 17 significant
    // digits (1e+18), or more than 17 zeros would stand after it (1e-19, 5e-324, which would
    // be texts of hundreds of characters): then the shortest form as it is.
    if (point > 17 || point < -17) return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
    std::string out = negative ? "-" : "";
    // When point is at least the digit count, zeros are added up to the point. When it is between,
    // the point goes inside the digits. When it is not positive, "0." is followed by -point zeros
    // and then the digits.
    if (point >= n) out += digits + std::string(static_cast<size_t>(point - n), '0');
    else if (point > 0) out += digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
    else out += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
    return QString::fromStdString(out);
}

// Formats typed values as the server reads them. A QDateTime at midnight gives its date alone, a
// fraction of seconds shows as milliseconds only when it is nonzero, and a bool gives "1" or "0".
// Strings, integers and other types come back unchanged.
QVariant TextOfCell(const QVariant& v) {
    // Qt's own texts of these ("1982-03-02T00:00:00.000", "true") are no server's.
    switch (v.typeId()) {
    case QMetaType::Double: return NumberAsText(v.toDouble());
    case QMetaType::Float: return NumberAsText(static_cast<double>(v.toFloat()));
    case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime();
        const QTime t = dt.time();
        if (t.msecsSinceStartOfDay() == 0) return dt.date().toString(QStringLiteral("yyyy-MM-dd"));
        return dt.toString(t.msec() ? QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz") : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    case QMetaType::QDate: return v.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    case QMetaType::QTime:
        return v.toTime().toString(v.toTime().msec() ? QStringLiteral("HH:mm:ss.zzz") : QStringLiteral("HH:mm:ss"));
    case QMetaType::Bool: return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    default: return v;
    }
}

// Gives the value Locate compares for a key. key.Index is the position in merged_, and that
// entry's Index is the field. Empty values and keys with no field go back unchanged.
QVariant TZqImportBaseComponent::KeyValue(const TImportEntry& key) const {
    // Key values meet the cached cells in the field's text form.
    if (key.Index < 0 || key.Index >= static_cast<int>(merged_.size())) return key.Value;
    const int fi = merged_[static_cast<size_t>(key.Index)].Index;
    const QVariant& v = key.Value;
    if (fi < 0 || IsEmptyValue(v)) return v;
    const TField* f = dataSet_->Fields()[fi];
    switch (f->DataType()) {
    case TFieldType::ftFloat: case TFieldType::ftCurrency: case TFieldType::ftBCD: case TFieldType::ftFMTBcd: {
        // A column whose info has field type 246 and a scale under 31 is rounded to its scale as
        // text by DecimalTextAtScale. Other numbers go through the shortest text of their double.
        const TFieldInfo* info = dataSet_->FieldInfoOf(*f);
        if (info && info->FieldType == 246 && info->Decimals < 31)
            return DecimalTextAtScale(v.toString(), static_cast<int>(info->Decimals));
        return QString::fromStdString(ShortestFloatText(v.toString().toDouble()));
    }
    case TFieldType::ftDate: case TFieldType::ftDateTime: case TFieldType::ftTimeStamp: case TFieldType::ftTime:
        // Converted values are the server's text already; the cells show DATETIME's time
        // and as many digits of a fraction as the column keeps.
        if (v.typeId() == QMetaType::QByteArray) {
            // Server text from ConvertValue is fitted to the form the cached cells have. For
            // example, "2003-01-05" for a DATETIME(3) column becomes "2003-01-05 00:00:00", then
            // gets ".", then "000". A text with more fraction digits than the column keeps them
            // all, since only padding is done.
            QString text = QString::fromUtf8(v.toByteArray());
            if (f->DataType() != TFieldType::ftDate && f->DataType() != TFieldType::ftTime && text.size() == 10)
                text += QStringLiteral(" 00:00:00");
            const TFieldInfo* info = dataSet_->FieldInfoOf(*f);
            const int digits = info && info->Decimals <= 6 ? static_cast<int>(info->Decimals) : 0;
            if (f->DataType() != TFieldType::ftDate && digits > 0) {
                const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
                qsizetype point = text.indexOf(QLatin1Char('.'), colon);
                if (point < 0) {
                    point = text.size();
                    text += QLatin1Char('.');
                }
                const qsizetype have = text.size() - point - 1;
                if (have < digits) text += QString(digits - have, QLatin1Char('0'));
            }
            return text;
        }
        break;
    default:
        break;
    }
    // Values that are not server text (for example a QDateTime an event set) are written in the
    // server's form without a fraction. Bytes stay bytes, and everything else becomes its text.
    switch (f->DataType()) {
    case TFieldType::ftDate:
        return v.toDateTime().date().toString(QStringLiteral("yyyy-MM-dd"));
    case TFieldType::ftDateTime: case TFieldType::ftTimeStamp:
        return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case TFieldType::ftTime:
        return (v.typeId() == QMetaType::QTime ? v.toTime() : v.toDateTime().time()).toString(QStringLiteral("HH:mm:ss"));
    case TFieldType::ftBoolean:
        return v.typeId() == QMetaType::Bool ? QVariant(v.toBool() ? QStringLiteral("1") : QStringLiteral("0")) : v;
    default:
        return v.typeId() == QMetaType::QByteArray ? v : QVariant(v.toString());
    }
}

// Writes each mapped entry that has a field. The stated empty text gives '' or empty bytes. An
// empty value gives NULL, unless the field is required, in which case the type's own empty value
// is written and a date column is left untouched. Bytes columns get QStrings as UTF-8.
void TZqImportBaseComponent::WriteFieldValues() {
    // A text longer than its column fails the row (and is logged) instead of being cut.
    struct Strict {
        TMySQLDatasetBase* ds;
        bool was;
        // The destructor puts the overlong-text setting back even when a SetValue throws.
        ~Strict() { ds->SetRefuseOverlongText(was); }
    } strict{dataSet_, dataSet_->RefuseOverlongText()};
    dataSet_->SetRefuseOverlongText(true);
    for (const TImportEntry& m : maps_) {
        if (m.Index < 0 || m.Index >= static_cast<int>(merged_.size())) continue;
        const int fi = merged_[static_cast<size_t>(m.Index)].Index;
        if (fi < 0 || fi >= dataSet_->FieldCount()) continue;
        TField* f = dataSet_->Fields()[fi];
        const QVariant& v = m.Value;
        // Checked before IsEmptyValue, which counts the marker as a value.
        if (IsImportEmptyText(v)) {
            f->SetValue(TakesBytes(*f) || f->IsBlob() ? QVariant(QByteArray("")) : QVariant(QString(QLatin1String(""))));
            continue;
        }
        // A required field cannot take NULL. Blobs get empty bytes, string fields '', booleans
        // false, and other columns 0.
        if (IsEmptyValue(v)) {
            if (!f->Required()) {
                f->Clear();
            } else if (f->IsBlob()) {
                f->SetValue(QVariant(QByteArray("")));  // the empty value, not NULL
            } else if (f->DataType() == TFieldType::ftString || f->DataType() == TFieldType::ftWideString) {
                f->SetValue(QVariant(QString(QLatin1String(""))));
            } else if (f->DataType() == TFieldType::ftDate || f->DataType() == TFieldType::ftDateTime ||
                       f->DataType() == TFieldType::ftTime || f->DataType() == TFieldType::ftTimeStamp) {
                // No date is better than 1899-12-30: the column keeps its default.
            } else if (f->DataType() == TFieldType::ftBoolean) {
                f->SetValue(false);
            } else {
                f->SetValue(QVariant(qlonglong(0)));
            }
            continue;
        }
        // Byte columns receive a QString as its UTF-8 bytes.
        if (TakesBytes(*f)) {
            f->SetValue(v.typeId() == QMetaType::QString ? QVariant(v.toString().toUtf8()) : v);
        } else if (f->DataType() == TFieldType::ftString || f->DataType() == TFieldType::ftMemo ||
                   f->DataType() == TFieldType::ftWideString || f->DataType() == TFieldType::ftFixedChar) {
            // Unicode through the field's setter, which encodes into the connection's page.
            f->SetValue(v.typeId() == QMetaType::QString ? v : QVariant(v.toString()));
        } else {
            // Numbers, date server texts (as bytes) and other values go to the field as they are.
            f->SetValue(v);
        }
    }
}

// --- The run -------------------------------------------------------------------------------

void TZqImportBaseComponent::Execute() {
    // Result is reset first. OnBeforeExecute can then inspect or change the settings before the
    // properties are checked.
    Statistic.Result = TZqIResult::irUnknown;
    if (OnBeforeExecute) OnBeforeExecute(this);
    QString property;
    if (CheckProperties(property))
        throw Exception(ImportMessage(ImportMsg::PropertyNotSpecified).replace(QStringLiteral("%s"), property));
    if (IsKeyMode(Mode) && DatasetKeys.isEmpty())
        throw Exception(ImportMessage(ImportMsg::PropertyNotSpecified).replace(QStringLiteral("%s"), QStringLiteral("DatasetKeys")));
    // The wait cursor is turned on only after the property checks, which can throw before it is
    // set.
    const bool waitCursor = Options & soWaitCursor;
    if (waitCursor) SetImportWaitCursor(true);
    QString message;
    abort_ = false;
    // The run's totals across every table start from zero here. RunTable resets the counters of
    // each table.
    runAdded_ = runUpdated_ = runDeleted_ = runErrors_ = 0;
    runUnknown_ = unknown_ = 0;
    runTakenBack_ = takenBack_ = 0;
    runNotCarried_ = notCarried_ = 0;
    runNotSent_ = notSent_ = 0;
    notReadFrom_ = notRead_ = 0;
    strandedRows_ = {};
    strandedTriggers_ = {};
    cascaded_.clear();
    triggersKept_.clear();
    lastPosition_ = -1;
    bool formShown = false;
    try {
        if (AnimatedStatus) {
            TImportProgressCaptions c;
            c.Caption = TitleStatus;
            c.Status = ImportMessage(ImportMsg::Importing);
            c.Processed = ImportMessage(ImportMsg::Processed);
            c.Errors = ImportMessage(ImportMsg::Errors);
            c.Added = ImportMessage(ImportMsg::Added);
            c.Updated = ImportMessage(ImportMsg::Updated);
            c.Deleted = ImportMessage(ImportMsg::Deleted);
            // Whether a progress form is shown. When one is, the final message can be shown in it
            // instead of in a box.
            formShown = ShowImportProgress(c, Options & soUseAnimatedControl);
        }
        ImportData();
        if (ImportProgressCancelled() || abort_) {
            message = ImportMessage(ImportMsg::Canceled);
            Statistic.Result = TZqIResult::irCanceled;
        } else {
            message = ImportMessage(ImportMsg::FinishedSuccessfully);
            Statistic.Result = TZqIResult::irExecuted;
        }
    } catch (const std::exception& e) {
        // The reason goes with the message: a job run from the command line has no log window.
        QString why = ErrorText(e).trimmed();
        // Errors are caught and never rethrown: a failure is reported through Statistic.Result and
        // the message alone.
        if (!why.isEmpty() && !why.endsWith(QLatin1Char('.'))) why += QLatin1Char('.');
        message = ImportMessage(ImportMsg::ImportError);
        if (!why.isEmpty()) message += QLatin1Char(' ') + why;
        Statistic.Result = TZqIResult::irFailed;
    }
    // Failed rows are never passed over in silence: the counts and the log's place go with
    // the message, and a box tells them when no progress form stays to show them.
    const bool failures = runErrors_ > 0 || runUnknown_ > 0 || runNotSent_ > 0 || log_.size() > 1;
    if (failures) {
        // Not "successfully" when rows were refused.
        if (Statistic.Result == TZqIResult::irExecuted) message = QStringLiteral("The data importing is finished.");
        message += QLatin1Char(' ') + FailureSummary();
    }
    // Rows a copy's emptying took from other tables are gone whatever came after: they are
    // said, and a box tells them when no progress form stays to show them.
    if (!cascaded_.isEmpty())
        message += QStringLiteral(" Emptying the table for the copy also changed rows of other tables through their "
                                  "foreign keys: %1.")
                       .arg(cascaded_);
    // A box also tells the rows changed in other tables, even when every row went in.
    const bool tell = failures || !cascaded_.isEmpty();
    if (AnimatedStatus) {
        TImportProgressCounters n{Statistic.TotalTable, Statistic.TotalImported, Statistic.TotalErrors,
                                  Statistic.TotalAdded, Statistic.TotalDeleted, Statistic.TotalUpdated, lastPosition_};
        UpdateImportProgress(message, n);
        FinishImportProgress(LogFileName(), FreeProgressDlg);
    }
    // A box is shown when there is no progress form and soShowMessage is set, or when there is
    // something to tell and either no form was shown or the form is freed at the end.
    if ((!AnimatedStatus && (Options & soShowMessage)) || (tell && (!formShown || FreeProgressDlg)))
        ShowMessageBox(message);
    if (waitCursor) SetImportWaitCursor(false);
    if (OnAfterExecute) OnAfterExecute(this);
}

void TZqImportBaseComponent::OpenTarget(const std::string& sql) {
    dataSet_->Close();
    dataSet_->SetSQL(sql);
    dataSet_->Open();
}

// Builds and runs "create table" from a structure, and replaces Mappings with one "Name=Source"
// line per column for PrepareMappings. varchar and char get the given length when it is 1 to 255,
// and 255 otherwise. decimal always gets (10,2). For example, a column "Price" of type "decimal"
// becomes `Price` decimal(10,2).
void TZqImportBaseComponent::CreateTargetTable(const TImportTableStructure& s) {
    TMySQLDatasetBase* ds = dataSet_;
    const int cp = ServerCodePage();
    auto toServer = [&](const QString& text) {
        return cp != 0 && cp != CP_UTF8 ? UnicodeToCodePage(cp, text) : text.toStdString();
    };
    Mappings.clear();
    std::string sql = "create table " + Quote(ds, s.TableName.toStdString()) + " (";
    for (const TImportColumnStructure& c : s.Columns) {
        // The type is a word or words ("int", "double precision"): never more SQL.
        static const QRegularExpression typeWords(QStringLiteral("^[A-Za-z][A-Za-z0-9_]*( [A-Za-z][A-Za-z0-9_]*)*$"));
        const QString type = c.Type.trimmed();
        // The type is matched whole against plain words, so a type that holds parentheses or other
        // SQL raises and is not built into the statement.
        if (!typeWords.match(type).hasMatch())
            throw EDatabaseError(QStringLiteral("'%1' is not a column type").arg(c.Type).toStdString());
        sql += Quote(ds, c.Name.toStdString()) + " " + type.toStdString();
        const QString lower = type.toLower();
        if (lower == QLatin1String("varchar") || lower == QLatin1String("char")) {
            bool ok = false;
            int length = c.Length.trimmed().toInt(&ok);
            if (!ok || length < 1 || length > 255) length = 255;
            sql += "(" + std::to_string(length) + ")";
        } else if (lower == QLatin1String("decimal")) {
            sql += "(10,2)";
        }
        sql += ",";
        Mappings.push_back(c.Name + QLatin1Char('=') + c.Source);
    }
    if (!s.Columns.empty()) sql.pop_back();
    // Every character a source can hold fits, whatever the server's default set is.
    sql += ") DEFAULT CHARSET=utf8mb4";
    // The whole statement, names included, is converted into the connection's code page unless
    // that page is 0 or UTF-8.
    ds->ExecSQL(toServer(QString::fromStdString(sql)), false);
}

// Makes one pass per TableStructures entry when the dataset names no table, and otherwise one pass
// over the dataset's table. A table that cannot be created or opened is logged and its pass is
// skipped. Any other error ends the run after the log is written.
void TZqImportBaseComponent::ImportData() {
    if (!dataSet_) throw Exception(ImportMessage(ImportMsg::PropertyNotSpecified).replace(QStringLiteral("%s"), QStringLiteral("DataSet")));
    const bool newTables = dataSet_->TableName().empty();
    const TFormatSettings& fs = DefaultFormatSettings();
    log_.clear();
    log_.push_back(QStringLiteral("Import Error Log (") +
                   QString::fromStdString(FormatDateTime(fs.ShortDateFormat + " " + fs.LongTimeFormat, Now(), fs)) +
                   QLatin1Char(')'));
    const int passes = newTables ? static_cast<int>(TableStructures.size()) : 1;
    dataSet_->DisableControls();
    Statistic.TotalTable = 0;
    // Counts rows since the target was last reopened, and carries across passes.
    int reopen = 0;
    // Errors while closing the source or moving to the first row are swallowed, so the controls
    // are always enabled again.
    auto closing = [&] {
        try {
            CloseSource();
        } catch (const std::exception&) {
        }
        try {
            dataSet_->First();
        } catch (const std::exception&) {
        }
        dataSet_->EnableControls();
    };
    try {
        for (int pass = 0; pass < passes; ++pass) {
            if (newTables) {
                const TImportTableStructure& s = TableStructures[static_cast<size_t>(pass)];
                try {
                    CreateTargetTable(s);
                } catch (const std::exception& e) {
                    log_.push_back(QStringLiteral("Cannot create table [") + s.TableName + QStringLiteral("]: ") + ErrorText(e));
                    continue;
                }
                SelectSourceTable(s.SourceTableName);
                const int cp = ServerCodePage();
                const std::string name = cp != 0 && cp != CP_UTF8 ? UnicodeToCodePage(cp, s.TableName) : s.TableName.toStdString();
                try {
                    dataSet_->Close();
                    // Only the structure is needed, because rows are appended. limit 1 keeps the
                    // table's rows from being loaded.
                    dataSet_->SetSQL("select * from " + Quote(dataSet_, name) + " limit 1");
                    dataSet_->SetTableName(name);
                    dataSet_->Open();
                } catch (const std::exception& e) {
                    log_.push_back(QStringLiteral("Cannot open table [") + s.TableName + QStringLiteral("]: ") + ErrorText(e));
                    continue;
                }
            } else if (IsKeyMode(Mode)) {
                // Every row, for the key lookups.
                OpenTarget("select * from " + Quote(dataSet_, dataSet_->TableName()));
            }
            try {
                RunTable(reopen);
            } catch (...) {
                CountTable();
                throw;
            }
            CountTable();
        }
    } catch (const std::exception& e) {
        // The rows of the source the run never came to, counted while it is still open.
        NoteRowsNotRead();
        closing();
        // The log still tells what ended the run.
        const QString last = QStringLiteral("[Row %1] ").arg(Statistic.TotalImported) + ErrorText(e);
        // The line is not added again when the row loop already logged the same reason for the
        // same row number.
        if (log_.isEmpty() || log_.back() != last) log_.push_back(last);
        // Counted, as the rows read but not sent are; else from the row on.
        if (notRead_ > 0)
            log_.push_back((notRead_ == 1 ? QStringLiteral("[Row %1]").arg(notReadFrom_)
                                          : QStringLiteral("[Rows %1-%2]").arg(notReadFrom_).arg(notReadFrom_ + notRead_ - 1)) +
                           QStringLiteral(" Not read: the run ended before this row."));
        else if (notReadFrom_ > 0)
            log_.push_back(QStringLiteral("Not read: %1; the run ended before them.").arg(NotReadText()));
        // What went in before the end is not taken back, nor what the table's triggers
        // wrote for it into other tables.
        if (runAdded_ > 0 || runUpdated_ > 0 || runDeleted_ > 0) {
            // Triggers are read only for an existing table, because a table this run created has
            // none.
            if (!newTables) triggersKept_ = TargetTriggers();
            log_.push_back(QStringLiteral("Written before the run ended, and kept: rows added: %1, updated: %2, deleted: %3%4%5.")
                               .arg(runAdded_)
                               .arg(runUpdated_)
                               .arg(runDeleted_)
                               .arg(runUnknown_ > 0 ? QStringLiteral("; of unknown outcome: %1").arg(runUnknown_) : QString())
                               .arg(triggersKept_.isEmpty()
                                        ? QString()
                                        : QStringLiteral(", and what the table's triggers (%1) wrote for them").arg(triggersKept_)));
        }
        // Rows refused, or left out of the table by a lost link, may have left their
        // triggers' writes.
        if (const QString stranded = StrandedText(); !stranded.isEmpty())
            log_.push_back(QStringLiteral("Also kept: ") + stranded + QLatin1Char('.'));
        // The log is written before the error goes on to Execute.
        SaveLog();
        throw;
    }
    closing();
    SaveLog();
}

// The order matters. The counters are reset, then the source is opened, the entries built and the
// batch started. A held or checked-ahead source comes next, then a copy's emptying, then the
// target's facts, then the first row, then the row loop. A source that fails before its first row
// leaves TotalTable as it was, as one that could not open.
void TZqImportBaseComponent::RunTable(int& reopen) {
    TZqIStatistic& st = Statistic;
    // The counters start before the source opens: a source that cannot be read is row 0.
    st.TotalCount = 0;
    st.TotalImported = st.TotalAdded = st.TotalDeleted = st.TotalUpdated = st.TotalErrors = 0;
    st.LastAction = TZqIAction::iaUnknown;
    unknown_ = takenBack_ = notCarried_ = notSent_ = 0;
    rowTriggers_.reset();
    rowKeys_ = {};
    rowsBefore_ = true;
    zeroKept_ = false;
    rowsRead_ = 0;
    rowsBegun_ = sourceFirst_ = onReadRow_ = false;
    // The source opens before the mappings are prepared. A failure here leaves rowsBegun_ false,
    // so NoteRowsNotRead reports nothing.
    OpenSource();
    PrepareMappings();
    MergeFields();
    // From here an error leaves rows of the source unread, which the run names.
    rowsBegun_ = true;
    ++st.TotalTable;
    // The log's size at the table's start. A run taken back cuts the log back to it.
    const qsizetype logged = log_.size();
    // True when rows are queued and sent in batches, and false when each row is written through
    // the dataset.
    const bool batched = StartBatch();
    // A source that finds its damage as it reads hands its rows on at once when the run
    // can take them back (the copy's emptying of the table with them); else it is checked
    // whole first.
    bool held = false;
    // A source that finds damage only as it reads is held when the batch can hold the whole table,
    // so a failure can take everything back. Otherwise the source is read through once by
    // CheckSourceAhead before any row is written.
    if (SourceCheckedAsRead()) {
        held = batched && batch_->Hold();
        if (!held) {
            try {
                CheckSourceAhead();
            } catch (...) {
                --st.TotalTable;  // refused before its first row, as one that cannot open
                rowsBegun_ = false;
                throw;
            }
        }
    }
    // Nothing of a held run stays when it fails: it counts as a source refused at its start.
    const QString cascadedBefore = cascaded_;
    // Undoes a held run entirely: the batch is abandoned, the statistics and TotalTable go back,
    // and the table's log lines are cut off.
    const auto takeBack = [&] {
        if (batch_) batch_->Abandon();
        batch_.reset();
        cascaded_ = cascadedBefore;  // the emptying went back with the rest
        --st.TotalTable;
        st.TotalCount = 0;
        st.TotalImported = st.TotalAdded = st.TotalDeleted = st.TotalUpdated = st.TotalErrors = 0;
        st.LastAction = TZqIAction::iaUnknown;
        log_.resize(logged);
    };
    qint64 done = 0, total = 0;
    bool byPosition = false;
    // The share of the source read, in kPositionSteps steps. For example, done 250 of total 1000
    // gives a quarter of the steps, and a total of 0 gives all of them. The result is -1 when the
    // source tells no position.
    auto position = [&] {
        if (!byPosition || !SourcePosition(done, total)) return -1;
        return total > 0 ? static_cast<int>(std::min<qint64>(done, total) * kPositionSteps / total) : kPositionSteps;
    };
    try {
    // The copy's emptying comes before ReadTargetFacts, so the facts describe the emptied table.
    if (Mode == TImportMode::imCopy) EmptyTarget();
    // Once, before the first row (and after a copy's emptying): a lost link's rows are
    // told by keys only where no row of the table held them before, and only by keys the
    // rows keep in the table (no trigger sets them: proved here for rows through the
    // dataset, by the batch for its own).
    ReadTargetFacts();
    // A batch gets the fact of earlier rows. Rows written through the dataset read the session's
    // triggers once here instead.
    if (batched) batch_->SetRowsBefore(rowsBefore_);
    else rowTriggers_ = importbase::SessionTriggers(dataSet_);
    // A source that fails on its first record fails the table, as one that cannot open.
    First();
    // Marks that First ran, so NoteRowsNotRead moves on from here rather than starting over.
    sourceFirst_ = true;
    // A source that cannot count up front may report more rows at the end, which is why the count
    // is taken again with max after the loop.
    st.TotalCount = RecordCount();
    // A stream's rows are not counted ahead: the bar shows the share of the source read.
    byPosition = SourcePosition(done, total);
    lastPosition_ = position();
    if (AnimatedStatus) SetImportProgressRange(0, byPosition ? kPositionSteps : st.TotalCount, 0);
    const QString importing = ImportMessage(ImportMsg::Importing);
    found_ = false;
    abort_ = false;
    int display = 0;
    const bool keyMode = IsKeyMode(Mode);
    while (!abort_ && !ImportProgressCancelled() && HasRecord()) {
        // After more than 1000 rows the target is reopened with limit 1, so the appended rows do
        // not pile up in the dataset's memory.
        if (reopen > 1000) {
            // Rows appended so far need not stay in memory (batched rows never enter it,
            // and the connection may be busy with a batch).
            if (!batched && (Mode == TImportMode::imAppend || Mode == TImportMode::imCopy))
                OpenTarget("select * from " + Quote(dataSet_, dataSet_->TableName()) + " limit 1");
            reopen = 0;
        }
        if (AnimatedStatus) {
            // The form is updated once every UpdateStep rows, not for every row.
            if (display >= st.UpdateStep) {
                lastPosition_ = position();
                UpdateImportProgress(importing, TImportProgressCounters{st.TotalTable, st.TotalImported, st.TotalErrors,
                                                                        st.TotalAdded, st.TotalDeleted, st.TotalUpdated,
                                                                        lastPosition_});
                display = 0;
            }
            ++display;
        }
        // TotalImported is the number of rows read, and it is also the row number in log lines
        // such as "[Row 12]".
        ++st.TotalImported;
        rowsRead_ = st.TotalImported;
        onReadRow_ = true;
        st.LastAction = TZqIAction::iaUnknown;
        // In the batched path a row's error is counted and handed to the batch, which logs it in
        // row order when the batch is sent. A full batch is sent at once.
        if (batched) {
            // Refused rows are logged when their batch is sent, in row order.
            try {
                if (ReadRecord()) QueueRow(st);
            } catch (const std::exception& e) {
                ++st.TotalErrors;
                batch_->AddRefused(st.TotalImported, ErrorText(e));
            }
            if (batch_->Full()) FlushBatch(false);
            abort_ = false;
            onReadRow_ = false;
            Next();
            ++reopen;
            continue;
        }
        // Points at the counter raised for the row's action, so a failure can lower it again.
        int* counted = nullptr;
        try {
            if (ReadRecord()) {
                // Key names are joined with ';'. A single key passes its value alone, and several
                // keys pass a list.
                if (keyMode && !DatasetKeys.isEmpty() && !keys_.empty()) {
                    // Only the keys that have a source take part in the lookup.
                    QStringList names;
                    QVariantList values;
                    for (const TImportEntry& k : keys_) {
                        names.push_back(k.Name);
                        values.push_back(KeyValue(k));
                    }
                    found_ = dataSet_->Locate(names.join(QLatin1Char(';')),
                                              values.size() == 1 ? values.front() : QVariant(values), 0);
                }
                if (OnBeforeUpdate) OnBeforeUpdate(this);
                TZqIAction action = TZqIAction::iaUnknown;
                // imUpdate and imDelete with no matching row take no action, so nothing is written
                // and the row is counted under no action.
                switch (Mode) {
                case TImportMode::imAppend: case TImportMode::imCopy: action = TZqIAction::iaAdd; break;
                case TImportMode::imUpdate: if (found_) action = TZqIAction::iaUpdate; break;
                case TImportMode::imAppendUpdate: action = found_ ? TZqIAction::iaUpdate : TZqIAction::iaAdd; break;
                case TImportMode::imDelete: if (found_) action = TZqIAction::iaDelete; break;
                }
                st.LastAction = action;
                if (action == TZqIAction::iaAdd) {
                    dataSet_->Append();
                    counted = &st.TotalAdded;
                } else if (action == TZqIAction::iaUpdate) {
                    dataSet_->Edit();
                    counted = &st.TotalUpdated;
                } else if (action == TZqIAction::iaDelete) {
                    dataSet_->Delete();
                    counted = &st.TotalDeleted;
                }
                if (counted) ++*counted;
                // After a delete the dataset is not in edit or insert, so only adds and updates
                // write values.
                const TDataSetState state = dataSet_->State();
                if (state == TDataSetState::dsEdit || state == TDataSetState::dsInsert) {
                    WriteFieldValues();
                    dataSet_->Post();
                    // A key a later row's look-up after a lost link must not take for its own.
                    if (action == TZqIAction::iaAdd) rowKeys_.Add(RowKeyPrint());
                }
            }
        } catch (const std::exception& e) {
            // A lost link ends the run at this row; the next rows would only meet it again.
            if (LinkLost(e)) RowLinkLost(e, counted, st.LastAction);
            // RowLinkLost always throws, so a lost link leaves the loop through the handler after
            // it.
            const bool refused = dataSet_ && RefusedByServer(dataSet_->Handle(), e);
            // Only a row still being written is cancelled. Its counter then goes back, since the
            // row is not in the table.
            if (IsWriteState(dataSet_->State())) {
                try {
                    dataSet_->Cancel();
                } catch (const std::exception&) {
                }
                if (counted) --*counted;
            }
            ++st.TotalErrors;
            // A row the server refused may have left what the table's triggers wrote for it
            // outside transactions, which the session's own proof tells.
            std::string writes;
            // The session's triggers are read at the first refusal if they were not read before
            // the loop.
            if (refused) {
                if (!rowTriggers_) rowTriggers_ = importbase::SessionTriggers(dataSet_);
                TLostLinkSettlement::TStranded rows;
                writes = TLostLinkSettlement::RefusedRowWrites(*rowTriggers_, false, st.TotalImported, rows);
                KeepStranded(rows, *rowTriggers_);
            }
            log_.push_back(QStringLiteral("[Row %1] ").arg(st.TotalImported) + ErrorText(e) + QString::fromStdString(writes));
            // OnErrorEvent may end the run. Its default answer is AbortOnProblem, and without the
            // event the run goes on to the next row.
            if (OnErrorEvent) {
                bool abortRun = AbortOnProblem;
                OnErrorEvent(this, e, abortRun);
                if (abortRun) throw;
            }
        }
        // abort_ is cleared before OnAfterRecordEvent, which may set it to end the loop after this
        // row.
        abort_ = false;
        if (OnAfterRecordEvent) OnAfterRecordEvent(this, abort_);
        onReadRow_ = false;
        Next();
        ++reopen;
    }
    // Rows after the last one wanted may hide damage too; a cancelled run keeps what it read.
    if (held && !abort_ && !ImportProgressCancelled()) ReadSourceToEnd();
    // Every row counted is in the table before the run reports, also after Cancel.
    if (held) FlushBatch(true);
    } catch (const std::exception&) {
        // A held run is taken back whole, as a source refused before its first row.
        if (held) {
            takeBack();
            throw;
        }
        // What was counted goes in before the run ends (after a lost link nothing goes).
        if (batched && !batch_->Lost()) {
            try {
                FlushBatch(true);
            } catch (const std::exception&) {
            }
        }
        throw;
    }
    // An unheld batch sends its last rows after the loop.
    if (batched && !held) FlushBatch(true);
    st.TotalCount = std::max(st.TotalCount, RecordCount());
    lastPosition_ = position();
    rowsBegun_ = false;
}

// Adds the table's counters to the run's totals and zeroes the per-table lost-link counters.
// RunTable resets Statistic's own totals at the next table.
void TZqImportBaseComponent::CountTable() {
    runAdded_ += Statistic.TotalAdded;
    runUpdated_ += Statistic.TotalUpdated;
    runDeleted_ += Statistic.TotalDeleted;
    runErrors_ += Statistic.TotalErrors;
    runUnknown_ += unknown_;
    unknown_ = 0;
    runTakenBack_ += takenBack_;
    takenBack_ = 0;
    runNotCarried_ += notCarried_;
    notCarried_ = 0;
    runNotSent_ += notSent_;
    notSent_ = 0;
}

// Merges stranded rows from several moments. The first set copies its triggers. Later sets combine
// them: any is an OR, transactional and complete are ANDs, and the outside tables are united
// without repeats.
void TZqImportBaseComponent::KeepStranded(const TLostLinkSettlement::TStranded& rows,
                                          const TLostLinkSettlement::TTriggers& triggers) {
    if (rows.Count() == 0) return;
    // Triggers proved at different moments (on the run's session, then over a new
    // connection after a lost link) are told together: every table either named.
    TLostLinkSettlement::TTriggers& kept = strandedTriggers_;
    if (strandedRows_.Count() == 0) {
        kept = triggers;
    } else {
        kept.any = kept.any || triggers.any;
        kept.transactional = kept.transactional && triggers.transactional;
        kept.complete = kept.complete && triggers.complete;
        for (const std::string& name : triggers.outside)
            if (std::find(kept.outside.begin(), kept.outside.end(), name) == kept.outside.end()) kept.outside.push_back(name);
    }
    strandedRows_.Add(rows);
}

QString TZqImportBaseComponent::StrandedText() const {
    return QString::fromStdString(TLostLinkSettlement::StrandedText(strandedTriggers_, strandedRows_));
}

// Finds where the unread rows begin, and counts them when the source can say how many are left.
// For example, with 10 rows read and 4 left in a counted source, the result is rows 11 to 14. A
// stream gives only "from row 11 on".
void TZqImportBaseComponent::NoteRowsNotRead() {
    notReadFrom_ = notRead_ = 0;
    // Only a table whose rows had begun: a source that cannot be opened or is refused
    // whole says so itself.
    if (!rowsBegun_) return;
    // Set once a row is known to be left, so a failure while counting still reports the rows from
    // here on.
    bool more = false;
    try {
        // The source stands before its first row, on the last row read, or past it.
        if (!sourceFirst_) First();
        else if (onReadRow_) Next();
        onReadRow_ = false;
        sourceFirst_ = true;
        if (!HasRecord()) return;
        more = true;
        // A stream is not read on to count what is left: it may be long, and the run has
        // ended. A source that knows its rows steps over them.
        qint64 done = 0, total = 0;
        // A source that tells a position is a stream, so it is not read on.
        if (SourcePosition(done, total)) {
            notReadFrom_ = rowsRead_ + 1;
            return;
        }
        int n = 0;
        for (; HasRecord(); Next()) ++n;
        notReadFrom_ = rowsRead_ + 1;
        notRead_ = n;
    } catch (const std::exception&) {
        // A source that fails as it is read on: its rows from here on were never read.
        if (more) {
            notReadFrom_ = rowsRead_ + 1;
            notRead_ = 0;
        }
    }
}

// For example: "1 (row 11)", "4 (rows 11-14)", "every row" when nothing was read, or "the rows
// from row 11 on" for a stream.
QString TZqImportBaseComponent::NotReadText() const {
    if (notReadFrom_ <= 0) return QString();
    if (notRead_ > 0)
        return notRead_ == 1 ? QStringLiteral("1 (row %1)").arg(notReadFrom_)
                             : QStringLiteral("%1 (rows %2-%3)").arg(notRead_).arg(notReadFrom_).arg(notReadFrom_ + notRead_ - 1);
    return notReadFrom_ == 1 ? QStringLiteral("every row") : QStringLiteral("the rows from row %1 on").arg(notReadFrom_);
}

// A fingerprint of the row's primary key values, which is 0 when the table has no primary key or a
// key column's text cannot be read. renumbered tells whether the key's values were changed on the
// way in, as TKeyFingerprints decides.
std::uint64_t TZqImportBaseComponent::RowKeyPrint(bool* renumbered) {
    TKeyFingerprints::TKey key(zeroKept_);
    if (renumbered) *renumbered = false;
    const std::vector<std::string> names = importbase::PrimaryKeyNames(dataSet_);
    if (names.empty()) return 0;
    for (const std::string& name : names) {
        TField* f = dataSet_->FindField(QString::fromStdString(name));
        const TFieldInfo* info = f ? dataSet_->FieldInfoOf(*f) : nullptr;
        const std::optional<std::string> text = f ? dataSet_->GetFieldText(*f) : std::nullopt;
        // One unreadable key column makes the whole fingerprint 0, meaning unknown.
        if (!info || !text) return 0;
        key.Add(TKeyFingerprints::ColumnOf(*info), *text);
    }
    if (renumbered) *renumbered = key.Renumbered();
    return key.Print();
}

// One query reads two facts: whether the table held any row, and whether NO_AUTO_VALUE_ON_ZERO is
// in the session's sql_mode. If the query fails, the defaults stand: rows before, zero not kept.
void TZqImportBaseComponent::ReadTargetFacts() {
    rowsBefore_ = true;
    zeroKept_ = false;
    if (!dataSet_ || dataSet_->TableName().empty()) return;
    try {
        const std::vector<std::string> facts = importbase::FirstRow(
            dataSet_, "select (select 1 from " + Quote(dataSet_, dataSet_->TableName()) +
                          " limit 1) is not null, find_in_set('NO_AUTO_VALUE_ON_ZERO', @@session.sql_mode) > 0");
        if (facts.size() < 2) return;
        rowsBefore_ = facts[0] != "0";
        zeroKept_ = facts[1] == "1";
    } catch (const std::exception&) {
    }
}

// "refused" is the errors minus the rows taken back and not carried out. RowLinkLost counted those
// as errors, but the server never refused them. For example, 5 errors with 1 taken back and 1 not
// carried out give "refused: 3".
QString TZqImportBaseComponent::FailureSummary() const {
    // Rows a copy deleted are said too: they are gone whatever came after.
    const QString deleted = runDeleted_ > 0 ? QStringLiteral(", deleted: %1").arg(runDeleted_) : QString();
    const QString triggers =
        triggersKept_.isEmpty() ? QString()
                                : QStringLiteral("; what the table's triggers (%1) wrote for them stays too").arg(triggersKept_);
    // A lost link's rows are no refusal of the server's: taken back, not carried out,
    // unknown and not sent apart, so that the counts add up to the rows read.
    const auto count = [](const char* what, int n) {
        return n > 0 ? QStringLiteral(", %1: %2").arg(QLatin1String(what)).arg(n) : QString();
    };
    // Each lost-link count is shown only when it is nonzero. Together with added, updated and
    // refused, they add up to the rows read.
    const QString lost = count("taken back", runTakenBack_) + count("not carried out", runNotCarried_) +
                         count("of unknown outcome", runUnknown_) + count("not sent", runNotSent_) +
                         (notReadFrom_ > 0 ? QStringLiteral(", not read: ") + NotReadText() : QString());
    const QString strandedText = StrandedText();
    const QString stranded = strandedText.isEmpty() ? QString() : QStringLiteral("; ") + strandedText;
    return QStringLiteral("Rows added: %1, updated: %2%3, refused: %4%5%6%7. The reasons are in the log %8")
        .arg(runAdded_)
        .arg(runUpdated_)
        .arg(deleted)
        .arg(runErrors_ - runTakenBack_ - runNotCarried_)
        .arg(lost)
        .arg(triggers)
        .arg(stranded)
        .arg(QDir::toNativeSeparators(QFileInfo(LogFileName()).absoluteFilePath()));
}

// Before the delete, follows the foreign keys from the target breadth-first through
// information_schema, up to 100 tables, and counts each table's rows and the rows that point at
// their parent. After the delete it counts again and logs the difference. If the references cannot
// be read, the delete still runs.
void TZqImportBaseComponent::EmptyTarget() {
    TZqIStatistic& st = Statistic;
    TMySQLDatasetBase* ds = dataSet_;
    TMySQLServer* server = ds->Server();
    const std::string table = ds->TableName();
    const int cp = ServerCodePage();
    // The tables the emptying changes through foreign keys, with what they hold before:
    // rows deleted with the target's (ON DELETE CASCADE, and theirs with them), and rows
    // whose keys are set to NULL or their defaults (ON DELETE, and then ON UPDATE, SET
    // NULL or SET DEFAULT, or CASCADE of a key so changed).
    struct Other {
        std::string schema, name;
        bool deleted = false;  // rows deleted with a parent's
        long long before = 0;
        long long changed = 0;  // rows whose keys no longer point at a row of their parent
        std::string rule;       // "SET NULL", "SET DEFAULT" (or both: "")
    };
    // A foreign key by which the emptying may change a table's keys: the rows that point
    // at a row of the parent, before and after.
    struct Link {
        std::size_t child = 0, parent = 0;
        std::vector<std::string> columns, referenced;
        long long before = 0;
    };
    // Index 0 is the target. indexOf adds any table met for the first time.
    std::vector<Other> others;  // [0]: the target
    std::vector<Link> links;
    const auto quoted = [&](const Other& o) { return Quote(ds, o.schema) + "." + Quote(ds, o.name); };
    const auto number = [&](const std::string& sql) {
        const std::vector<std::string> n = importbase::FirstRow(ds, sql);
        return n.empty() ? 0LL : std::atoll(n[0].c_str());
    };
    const auto count = [&](const Other& o) { return number("select count(*) from " + quoted(o)); };
    const auto pointing = [&](const Link& l) {
        std::string on;
        for (std::size_t k = 0; k < l.columns.size(); ++k)
            on += (k ? " and p." : "p.") + Quote(ds, l.referenced[k]) + " = c." + Quote(ds, l.columns[k]);
        return number("select count(*) from " + quoted(others[l.child]) + " c where exists (select 1 from " +
                      quoted(others[l.parent]) + " p where " + on + ")");
    };
    bool unread = false;
    try {
        std::vector<std::string> database = importbase::FirstRow(ds, "select database()");
        others.push_back(Other{database.empty() ? std::string() : database[0], table, true, 0, 0, std::string()});
        const auto indexOf = [&](const std::string& schema, const std::string& name) {
            for (std::size_t i = 0; i < others.size(); ++i)
                if (others[i].schema == schema && others[i].name == name) return i;
            others.push_back(Other{schema, name, false, 0, 0, std::string()});
            return others.size() - 1;
        };
        // (table, its rows deleted or its keys changed) still to follow.
        std::vector<std::pair<std::size_t, bool>> work{{0, true}};
        // Each work item is a table and how it changed. A table whose rows are deleted is followed
        // through its delete rules, and one whose keys changed through its update rules.
        for (std::size_t w = 0; w < work.size() && others.size() < 100; ++w) {
            const std::size_t parent = work[w].first;
            const bool deletes = work[w].second;
            const std::string rule = deletes ? "delete_rule" : "update_rule";
            const std::string sql =
                "select rc.constraint_schema, rc.table_name, rc.constraint_name, rc." + rule +
                ", k.column_name, k.referenced_column_name from information_schema.referential_constraints rc join "
                "information_schema.key_column_usage k on k.constraint_schema = rc.constraint_schema and "
                "k.constraint_name = rc.constraint_name and k.table_name = rc.table_name and "
                "k.referenced_column_name is not null where rc." + rule +
                " in ('CASCADE', 'SET NULL', 'SET DEFAULT') and rc.unique_constraint_schema = '" +
                server->EscapeString(others[parent].schema) + "' and rc.referenced_table_name = '" +
                server->EscapeString(others[parent].name) + "' order by 1, 2, 3, k.ordinal_position";
            ds->ExecSQL("do 0", false);
            struct Found {
                std::string schema, name, constraint, rule;
                std::vector<std::string> columns, referenced;
            };
            std::vector<Found> found;
            {
                // The server's lock is taken only when the dataset shares the server's handle.
                std::unique_lock<std::recursive_mutex> lock;
                if (ds->Handle() == server->Handle()) lock = server->LockHandle();
                if (MySQLFunctions().mysql_real_query(ds->Handle(), sql.data(), sql.size()) != 0)
                    TMySQLServer::RaiseMySQLError(ds->Handle(), {}, server->IntVer());
                TMySQLResult result = TMySQLResult::Use(ds->Handle(), server->IntVer());
                while (MYSQL_ROW row = result ? result.Fetch() : nullptr) {
                    // Rows with a NULL column are skipped.
                    if (!row[0] || !row[1] || !row[2] || !row[3] || !row[4] || !row[5]) continue;
                    // Rows are ordered by schema, table, constraint and column position, so
                    // consecutive rows of one constraint join into one entry.
                    if (found.empty() || found.back().schema != row[0] || found.back().name != row[1] ||
                        found.back().constraint != row[2])
                        found.push_back(Found{row[0], row[1], row[2], row[3], {}, {}});
                    found.back().columns.emplace_back(row[4]);
                    found.back().referenced.emplace_back(row[5]);
                }
            }
            for (const Found& f : found) {
                const std::size_t child = indexOf(f.schema, f.name);
                // A cascade of a changed key changes the child's key as well.
                const bool cascadeDelete = deletes && f.rule == "CASCADE";
                // References from the target to itself are skipped, since its own rows all go.
                if (child == 0) continue;  // the target itself is emptied
                if (cascadeDelete) {
                    others[child].deleted = true;
                } else {
                    links.push_back(Link{child, parent, f.columns, f.referenced});
                    // A CASCADE reached through a changed key is counted like SET NULL. A table
                    // whose links use different rules is marked "*", which the message shows as
                    // "NULL or their defaults".
                    const std::string r = f.rule == "CASCADE" ? "SET NULL" : f.rule;
                    others[child].rule = others[child].rule.empty() || others[child].rule == r ? r : "*";
                }
                const std::pair<std::size_t, bool> next{child, cascadeDelete};
                // Each table and kind of change is followed only once, so cycles of foreign keys
                // end.
                if (std::find(work.begin(), work.end(), next) == work.end()) work.push_back(next);
            }
        }
        for (std::size_t i = 1; i < others.size(); ++i) others[i].before = count(others[i]);
        for (Link& l : links) l.before = pointing(l);
    } catch (const std::exception&) {
        // Who references the table cannot be read: the emptying still goes, and says so.
        others.clear();
        links.clear();
        unread = true;
    }
    dataSet_->ExecSQL("delete from " + Quote(dataSet_, table), false);
    // The copy's deleted rows count in TotalDeleted, so the summary and the progress form show
    // them.
    st.TotalDeleted = std::atoi(dataSet_->RowsAffected().c_str());
    QStringList changed;
    for (std::size_t i = 1; i < others.size(); ++i) {
        Other& o = others[i];
        // A table that cannot be counted again is left out of the message.
        long long after = o.before, dropped = 0;
        try {
            after = count(o);
            for (const Link& l : links)
                if (l.child == i) dropped += std::max(0LL, l.before - pointing(l));
        } catch (const std::exception&) {
            continue;
        }
        // For example, with 10 rows before and 7 after, 3 were deleted. If 5 rows stopped pointing
        // at their parent, 2 of those are counted as changed, since a deleted row counts once and
        // the count is capped at the 7 rows left.
        const long long deleted = std::max(0LL, o.before - after);
        // A row deleted no longer points at its parent either; a row counts once.
        o.changed = std::min(after, std::max(0LL, dropped - deleted));
        QStringList what;
        if (deleted > 0) what.push_back(QStringLiteral("%1 deleted").arg(deleted));
        if (o.changed > 0)
            what.push_back(QStringLiteral("%1 with keys set to %2")
                               .arg(o.changed)
                               .arg(o.rule == "SET NULL"      ? QStringLiteral("NULL")
                                    : o.rule == "SET DEFAULT" ? QStringLiteral("their defaults")
                                                              : QStringLiteral("NULL or their defaults")));
        if (what.isEmpty()) continue;
        changed.push_back(AdmDecodeName(o.schema, cp) + QLatin1Char('.') + AdmDecodeName(o.name, cp) +
                          QStringLiteral(": ") + what.join(QStringLiteral(" and ")));
    }
    // The line is logged only when other tables changed or the references could not be read.
    QString text = QStringLiteral("Emptied for the copy: rows deleted: %1").arg(st.TotalDeleted);
    if (!changed.isEmpty()) {
        const QString these = changed.join(QStringLiteral(", "));
        cascaded_ = cascaded_.isEmpty() ? these : cascaded_ + QStringLiteral(", ") + these;
        text += QStringLiteral("; through their foreign keys also rows of %1").arg(these);
        log_.push_back(text + QLatin1Char('.'));
    } else if (unread) {
        log_.push_back(text + QStringLiteral("; what the table's foreign keys changed in other tables could not be read."));
    }
}

// A lost link is EServerUnreachable, or a database error whose client error code NoAnswerCode
// reports.
bool TZqImportBaseComponent::LinkLost(const std::exception& e) const {
    if (dynamic_cast<const EServerUnreachable*>(&e)) return true;
    if (!dynamic_cast<const EDatabaseError*>(&e) || !dataSet_ || !dataSet_->Handle()) return false;
    return TMySQLServer::NoAnswerCode(MySQLFunctions().mysql_errno(dataSet_->Handle()));
}

// Settles a row whose link was lost, and always throws afterwards so the run ends at this row. A
// statement that never went out counts as not sent. One that went out is looked for over a new
// connection by TLostLinkSettlement, and the outcome decides the counters.
void TZqImportBaseComponent::RowLinkLost(const std::exception& e, int* counted, TZqIAction action) {
    TZqIStatistic& st = Statistic;
    TMySQLDatasetBase* ds = dataSet_;
    MYSQL* handle = ds->Handle();
    // The error code, session and character set are read before Cancel, while the handle still
    // holds them.
    const unsigned code = MySQLFunctions().mysql_errno(handle);
    const TServerSession session = TMySQLServer::SessionOf(handle);
    const char* charset = MySQLFunctions().mysql_character_set_name(handle);
    const QString why = ErrorText(e);
    const int row = st.TotalImported;
    // The statement went out when its reply was lost (or the wait for it cut): the server
    // may have carried it out.
    const bool sent = code == CR_SERVER_LOST || code == CR_SERVER_LOST_EXTENDED || dynamic_cast<const EOutcomeUnknown*>(&e);
    // The counter goes down now and back up only when the row is found in the table.
    if (counted) --*counted;
    // The row's key, from the values it was sent with, before the dataset forgets them.
    bool renumbered = false;
    // Only a sent add gets a fingerprint. It is later matched against the keys this run added.
    const std::uint64_t ownKey = sent && action == TZqIAction::iaAdd ? RowKeyPrint(&renumbered) : 0;
    std::vector<std::string> key, keyNames;
    // The key values are taken from the fields before Cancel clears them. A single unreadable key
    // column clears the whole key.
    if (sent && (action == TZqIAction::iaAdd || action == TZqIAction::iaDelete)) {
        for (const std::string& name : importbase::PrimaryKeyNames(ds)) {
            TField* f = ds->FindField(QString::fromStdString(name));
            const std::optional<std::string> text = f ? ds->GetFieldText(*f) : std::nullopt;
            if (!f || !text) {
                key.clear();
                keyNames.clear();
                break;
            }
            // Key values go as hex literals in the connection's character set, so their bytes
            // reach the lookup unchanged.
            key.push_back(TRowWriter::HexLiteral(*text, charset ? charset : ""));
            keyNames.push_back(Quote(ds, name));
        }
    }
    if (IsWriteState(ds->State())) {
        try {
            ds->Cancel();
        } catch (const std::exception&) {
        }
    }
    // A row that never went out cannot be in the table, so it is counted and logged but not looked
    // for.
    if (!sent) {
        ++notSent_;
        log_.push_back(QStringLiteral("[Row %1] The link to the server was lost before this row was sent: %2").arg(row).arg(why));
        throw EDatabaseError(QStringLiteral("The link to the server was lost: %1").arg(why).toStdString());
    }
    // The row's statement under autocommit: settled as the batches' rows are.
    TLostLinkSettlement::TWhere where;
    where.server = ds->Server();
    where.database = ds->DatabaseName().empty() ? ds->Server()->DatabaseName() : ds->DatabaseName();
    where.session = session;
    where.table = Quote(ds, ds->TableName());
    where.keyColumns = keyNames;
    where.action = action == TZqIAction::iaAdd      ? TLostLinkSettlement::TAction::Insert
                   : action == TZqIAction::iaDelete ? TLostLinkSettlement::TAction::Delete
                                                    : TLostLinkSettlement::TAction::Update;
    where.rowsBefore = rowsBefore_;
    where.triggers = TargetTriggerWrites();
    // Whether a trigger may set the row's key, as proved for the run before its first row.
    where.triggers.keySetOnInsert = !rowTriggers_ || rowTriggers_->keySetOnInsert;
    where.triggers.keySetOnUpdate = !rowTriggers_ || rowTriggers_->keySetOnUpdate;
    // The outcome starts as unknown, and End then decides it.
    TLostLinkSettlement::TRow lost;
    lost.outcome = TRowWriter::TOutcome{TRowWriter::TKind::Unknown, std::string(), false, true, true};
    lost.key = key;
    lost.number = row;
    // Found, a key another row of the run added tells nothing of this one.
    lost.own = action != TZqIAction::iaAdd || (ownKey != 0 && !rowKeys_.MayHold(ownKey));
    lost.renumbered = renumbered;
    const int cp = ServerCodePage();
    const TLostLinkSettlement settled(where, {lost}, why.toStdString(), [cp](const std::string& text) {
        if (cp != 0 && cp != CP_UTF8) {
            try {
                return CodePageToUnicode(cp, text).toStdString();
            } catch (const std::exception&) {
            }
        }
        return text;
    });
    // Found puts the counter back. Unknown is counted apart. Absent is an error not carried out.
    // Any other end counts as an error taken back.
    switch (settled.End(0)) {
    case TLostLinkSettlement::TEnd::Found:
        if (counted) ++*counted;
        break;
    case TLostLinkSettlement::TEnd::Unknown:
        ++unknown_;
        break;
    case TLostLinkSettlement::TEnd::Absent:
        ++st.TotalErrors;
        ++notCarried_;
        break;
    default:
        ++st.TotalErrors;
        ++takenBack_;
        break;
    }
    // Any trigger writes the settlement found are kept for the final message.
    KeepStranded(settled.StrandedRows(), where.triggers);
    log_.push_back(QStringLiteral("[Row %1] ").arg(row) + QString::fromStdString(settled.Message(0)));
    throw EDatabaseError(QStringLiteral("The link to the server was lost: %1").arg(why).toStdString());
}

// Starts from the assumption that triggers may write anywhere. That holds unless a new connection
// in the same database shows none for the table and the trigger writes are proved transactional.
TLostLinkSettlement::TTriggers TZqImportBaseComponent::TargetTriggerWrites() {
    TLostLinkSettlement::TTriggers out;
    // Not known: triggers that may write anywhere.
    out.any = true;
    if (!dataSet_ || dataSet_->TableName().empty() || !dataSet_->Server()) return out;
    // The connection the run ended on is gone: a new one, in the same database.
    TMySQLServer* server = dataSet_->Server();
    const std::string database = dataSet_->DatabaseName().empty() ? server->DatabaseName() : dataSet_->DatabaseName();
    MYSQL* handle = nullptr;
    try {
        // The run's own connection may be gone, so a new one is made and is released whether or
        // not the queries succeed.
        handle = server->NewConnection();
        const std::string name = "'" + server->EscapeString(dataSet_->TableName()) + "'";
        const std::string sql = "select (select count(*) from information_schema.triggers where event_object_schema = "
                                "database() and event_object_table = " + name + ")";
        if (handle && server->SelectDatabase(handle, database) &&
            MySQLFunctions().mysql_real_query(handle, sql.data(), sql.size()) == 0) {
            bool none = false;
            {
                TMySQLResult result = TMySQLResult::Use(handle, server->IntVer());
                if (MYSQL_ROW row = result ? result.Fetch() : nullptr) none = row[0] && std::string(row[0]) == "0";
            }
            const TTriggerWrites writes = TriggerWritesOf(handle, dataSet_->TableName());
            // None listed proves none only to an account that may see them, which the proof asks.
            out.any = !(none && writes.transactional);
            out.transactional = writes.transactional;
            out.outside = writes.outside;
            out.complete = writes.complete;
        }
    } catch (const std::exception&) {
    }
    if (handle) server->ReleaseConnection(handle);
    return out;
}

// The names of the table's triggers in action order, tried first on the run's connection and then
// on a new one.
QString TZqImportBaseComponent::TargetTriggers() {
    if (!dataSet_ || dataSet_->TableName().empty() || !dataSet_->Server() || !dataSet_->Handle()) return QString();
    const std::string& table = dataSet_->TableName();
    // Those the account may see: a table's triggers are listed to its TRIGGER privilege.
    const std::string sql = "select group_concat(trigger_name order by action_order separator ', ') from "
                            "information_schema.triggers where event_object_schema = database() and event_object_table = '" +
                            dataSet_->Server()->EscapeString(table) + "'";
    try {
        const std::vector<std::string> names = importbase::FirstRow(dataSet_, sql);
        return names.empty() ? QString() : AdmDecodeName(names[0], ServerCodePage());
    } catch (const std::exception&) {
    }
    // The connection the run ended on may be gone: a new one, in the same database.
    TMySQLServer* server = dataSet_->Server();
    const std::string database = dataSet_->DatabaseName().empty() ? server->DatabaseName() : dataSet_->DatabaseName();
    if (database.empty()) return QString();
    MYSQL* handle = nullptr;
    try {
        handle = server->NewConnection();
        QString names;
        if (handle && server->SelectDatabase(handle, database) &&
            MySQLFunctions().mysql_real_query(handle, sql.data(), sql.size()) == 0) {
            TMySQLResult result = TMySQLResult::Use(handle, server->IntVer());
            if (MYSQL_ROW row = result ? result.Fetch() : nullptr)
                if (row[0]) names = AdmDecodeName(row[0], ServerCodePage());
        }
        server->ReleaseConnection(handle);
        return names;
    } catch (const std::exception&) {
        if (handle) server->ReleaseConnection(handle);
        return QString();
    }
}

// Writes the log as UTF-8 lines ending in CRLF. If the file cannot be written, a box names it and
// no error is raised.
void TZqImportBaseComponent::SaveLog() {
    QByteArray text;
    for (const QString& line : log_) text += line.toUtf8() + "\r\n";
    // The log lies beside the source, maybe in a shared folder: a link planted at its name
    // is replaced, never followed.
    if (!WriteFileReplacing(LogFileName(), text)) {
        ShowMessageBox(ImportMessage(ImportMsg::CannotCreateFile).replace(QStringLiteral("%s"), LogFileName()));
    }
}

// --- Batched rows ----------------------------------------------------------------------------
