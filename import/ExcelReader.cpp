#include "import/ExcelReader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input.h>

#include <QDateTime>
#include <QFile>

#include "import/ImportBase.h"
#include "platform/Exception.h"
#include "platform/data/PageMemory.h"

namespace {

constexpr size_t kStreamBuffer = 32768;  // the stream reader's largest record
constexpr int kLastColumn = 255;

struct GObjectUnref {
    void operator()(void* p) const {
        if (p) g_object_unref(p);
    }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

// libgsf reports what it meets in a damaged compound file as CRITICAL lines of GLib's log,
// which would reach standard error; the reader says why itself. While a reader parses a
// compound file on this thread, the lines of libgsf's domains (and those of no domain,
// which libgsf writes too) are dropped; other threads' lines go on to GLib's own handler.
thread_local int gsfQuiet = 0;

void GsfLogLine(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
    if (gsfQuiet > 0) return;
    g_log_default_handler(domain, level, message, nullptr);
}

class TGsfQuiet {
public:
    TGsfQuiet() {
        static std::once_flag once;
        std::call_once(once, [] {
            // Some of libgsf's lines name no domain at all.
            for (const char* domain : {"libgsf", "libgsf:msole", static_cast<const char*>(nullptr)})
                g_log_set_handler(domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                                  GsfLogLine, nullptr);
        });
        ++gsfQuiet;
    }
    ~TGsfQuiet() { --gsfQuiet; }
    TGsfQuiet(const TGsfQuiet&) = delete;
    TGsfQuiet& operator=(const TGsfQuiet&) = delete;
};

// The signature every OLE compound file starts with (a file cut inside it, its start).
bool HasCompoundSignature(const unsigned char* p, qint64 size) {
    static const unsigned char kSignature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    return size > 0 && std::memcmp(p, kSignature, static_cast<size_t>(std::min<qint64>(size, 8))) == 0;
}

QString Hex2(unsigned b) { return QString::number(b & 0xFF, 16).toUpper().rightJustified(2, QLatin1Char('0')); }

QString Utf16Le(const unsigned char* p, size_t count) {
    QString s(static_cast<qsizetype>(count), Qt::Uninitialized);
    for (size_t i = 0; i < count; ++i) s[static_cast<qsizetype>(i)] = QChar(static_cast<char16_t>(p[2 * i] | p[2 * i + 1] << 8));
    return s;
}

// The size of a record whose layout is fixed (0: it varies). A shorter record lacks fields;
// one longer by more than zero bytes reaches into the next record's header (CheckSize).
size_t FixedSize(unsigned id, bool biff8) {
    switch (id) {
    case 0x0001: return 7;   // BLANK of BIFF2
    case 0x0002: return 9;   // INTEGER of BIFF2
    case 0x0003: return 15;  // NUMBER of BIFF2
    case 0x0005: return 9;   // BOOLERR of BIFF2
    case 0x0200: return biff8 ? 14 : 10;  // DIMENSIONS
    case 0x0203: return 14;  // NUMBER
    case 0x007E: case 0x027E: return 10;  // RK
    case 0x00FD: return 10;  // LABELSST
    case 0x0205: return 8;   // BOOLERR
    case 0x0208: return 16;  // ROW
    default: return 0;
    }
}

// The largest record of a plain BIFF2-BIFF4 stream: no version's records are longer.
constexpr size_t kPlainLargest = 8224;

// BIFF numbers its records in a few blocks: 0x00xx, 0x01xx, 0x02xx and 0x04xx (each
// version's own), 0x08xx (later additions) and 0x10xx (charts). An id outside them is no
// record but bytes read where a record header should be.
// Only a shared formula that is one reference to a cell has that cell's value; any other
// formula keeps the results its cells' FORMULA records stored.
bool IsCellReference(unsigned token, size_t tokens, bool biff8) {
    return (token == 0x2C || token == 0x4C) && tokens == (biff8 ? 5u : 4u);
}

bool IsRecordId(unsigned id) {
    switch (id >> 8) {
    case 0x00: case 0x01: case 0x02: case 0x04: case 0x08: case 0x10: return true;
    default: return false;
    }
}

QString RecordName(unsigned id) { return QStringLiteral("0x") + QString::number(id, 16).toUpper().rightJustified(4, QLatin1Char('0')); }

// The page of a CODEPAGE record as a Windows page (0: none declared).
int BiffCodePage(unsigned value) {
    switch (value) {
    case 367: return 1252;      // ASCII
    case 0x8000: return 10000;  // Macintosh Roman
    case 0x8001: return 1252;
    case 1200: return 0;        // UTF-16: no 8-bit text to decode
    default: return static_cast<int>(value);
    }
}

// The value of a date or time cell (days since 30 December 1899, the fraction the time
// of day): a date-time, or with timeOnly a time of day. Values exact to the millisecond
// are QDateTime and QTime; finer ones, and elapsed times beyond a day or below zero, the
// server's text ("12:34:56.123456", "838:59:59"). Invalid outside the years 1 to 9999.
QVariant SerialValue(double v, bool timeOnly, bool elapsed) {
    if (!std::isfinite(v) || v < -693593.0 || v >= 2958466.0) return QVariant();
    constexpr long long kMicrosPerDay = 86400000000LL;
    const auto timeText = [](long long micros, bool negative) {
        char buf[48];
        const long long seconds = micros / 1000000;
        int n = std::snprintf(buf, sizeof buf, "%s%02lld:%02lld:%02lld", negative ? "-" : "", seconds / 3600,
                              seconds / 60 % 60, seconds % 60);
        if (micros % 1000000) {
            n += std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), ".%06lld", micros % 1000000);
            while (buf[n - 1] == '0') buf[--n] = '\0';
        }
        return QString::fromLatin1(buf, n);
    };
    if (timeOnly && elapsed && (v < 0 || v >= 1)) {
        const long long micros = std::llround(std::fabs(v) * static_cast<double>(kMicrosPerDay));
        return timeText(micros, v < 0);
    }
    double days = std::floor(v);
    // The fraction alone: its digits below a microsecond are the double's, not the value's.
    long long micros = std::llround((v - days) * static_cast<double>(kMicrosPerDay));
    // From serial 65536 on a double holds the time of day only to a microsecond or more:
    // a value that lies within that error of a whole millisecond is that millisecond
    // (a whole second would otherwise come back as 10.999999 and lose its second).
    const double step = (std::nextafter(std::fabs(v), INFINITY) - std::fabs(v)) * static_cast<double>(kMicrosPerDay);
    const long long ms = (micros + 500) / 1000 * 1000;
    if (static_cast<double>(std::llabs(micros - ms)) <= step / 2 + 0.5) micros = ms;
    if (micros >= kMicrosPerDay) {
        micros -= kMicrosPerDay;
        days += 1;
    }
    const QDate d = QDate(1899, 12, 30).addDays(static_cast<qint64>(days));
    if (micros % 1000 == 0) {
        const QTime t = QTime::fromMSecsSinceStartOfDay(static_cast<int>(micros / 1000));
        return timeOnly ? QVariant(t) : QVariant(QDateTime(d, t));
    }
    const QString time = timeText(micros, false);
    return timeOnly ? time : d.toString(QStringLiteral("yyyy-MM-dd ")) + time;
}

// What a number format shows: a date (dd, yy), a time (h, s), an elapsed time ([h]).
// Quoted text, escaped characters and other bracketed parts ([Red], [$-409]) count not.
TMSExcel::Format FormatOf(int number, const QString& text) {
    TMSExcel::Format f{text, number};
    QString shown;
    const QString lower = text.toLower();
    for (qsizetype i = 0; i < lower.size(); ++i) {
        const QChar c = lower[i];
        if (c == QLatin1Char('"')) {
            const qsizetype end = lower.indexOf(QLatin1Char('"'), i + 1);
            i = end < 0 ? lower.size() : end;
        } else if (c == QLatin1Char('\\')) {
            ++i;
        } else if (c == QLatin1Char('[')) {
            const qsizetype end = lower.indexOf(QLatin1Char(']'), i + 1);
            const QString inner = lower.mid(i + 1, (end < 0 ? lower.size() : end) - i - 1);
            if (!inner.isEmpty() && std::all_of(inner.begin(), inner.end(), [&](QChar k) { return k == inner[0]; }) &&
                (inner[0] == QLatin1Char('h') || inner[0] == QLatin1Char('m') || inner[0] == QLatin1Char('s'))) {
                f.IsElapsed = true;
                shown += inner;
            }
            i = end < 0 ? lower.size() : end;
        } else {
            shown += c;
        }
    }
    f.IsDate = shown.contains(QLatin1String("dd")) || shown.contains(QLatin1String("yy"));
    f.IsTime = shown.contains(QLatin1Char('h')) || shown.contains(QLatin1Char('s'));
    return f;
}

// Memory pages of its own, given back when the object goes.
class TPages {
public:
    TPages() = default;
    ~TPages() { UnmapPages(data_, size_); }
    TPages(const TPages&) = delete;
    TPages& operator=(TPages&& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        return *this;
    }
    void Map(size_t size) {
        *this = TPages();
        // Filled whole at once and walked through twice: not worth a wait for huge pages.
        data_ = MapPages(size, false, true);
        size_ = size;
    }
    void* Data() const { return data_; }

private:
    void* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace

double TMSExcel::RKValue(std::uint32_t rk) {
    double v;
    if (rk & 2) {
        v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    } else {
        const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&v, &bits, 8);
    }
    return rk & 1 ? v / 100 : v;
}

QString TMSExcel::ErrorCodeText(unsigned code) {
    switch (code) {
    case 0: return QStringLiteral("#NULL!");
    case 7: return QStringLiteral("#DIV/0!");
    case 15: return QStringLiteral("#VALUE!");
    case 23: return QStringLiteral("#REF!");
    case 29: return QStringLiteral("#NAME?");
    case 36: return QStringLiteral("#NUM!");
    case 42: return QStringLiteral("#N/A");
    default: return QStringLiteral("#???");
    }
}

// The workbook stream and what holds its bytes: the pages of a plain file, or pages with
// the stream's copy out of a compound file.
struct TMSExcel::TStreamData {
    TPages File;
    GPtr<GsfInput> Stream;  // holds the library's copy of a stream spread over the file
    QByteArray Data;
    bool Plain = false;
    TExcelVersion Version = TExcelVersion::evUnknown;  // by the stream's name
    size_t Largest = 8224;                              // the version's largest record
};

TMSExcel::TMSExcel() = default;
TMSExcel::~TMSExcel() = default;

void TMSExcel::ResetState() {
    formats_.clear();
    xf_.clear();
    xfShows_.clear();
    sheetList_.clear();
    SheetIndex = -1;
    Version = stream_ ? stream_->Version : TExcelVersion::evUnknown;
    codePage_ = 0;
    maxRow_ = maxColumn_ = -1;
    dimRows_ = dimColumns_ = -1;
    checkDimensions_ = true;
    walk_ = Walk();
    addresses_.clear();
    addressesSheet_ = -1;
    sharedFill_ = false;
}

void TMSExcel::OpenStream(const QString& fileName) {
    auto s = std::make_unique<TStreamData>();
    // The file is read into pages of its own and the compound file parsed there. A map of
    // the file would save the copy, but a file cut by another program while it is read
    // would end this one with SIGBUS; read so, it is a short file the parsers refuse.
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, file.errorString()));
    const qint64 fileSize = file.size();
    qint64 got = 0;
    if (fileSize > 0) {
        s->File.Map(static_cast<size_t>(fileSize));
        char* to = static_cast<char*>(s->File.Data());
        while (got < fileSize) {
            const qint64 n = file.read(to + got, fileSize - got);
            if (n < 0) throw EReadError(QStringLiteral("Cannot read file \"%1\". %2").arg(fileName, file.errorString()));
            if (n == 0) break;
            got += n;
        }
    }
    file.close();
    const auto* bytes = static_cast<const uchar*>(s->File.Data());
    const TGsfQuiet quiet;
    GError* error = nullptr;
    GPtr<GsfInput> input;
    if (got > 0) input.reset(gsf_input_memory_new(bytes, static_cast<gsf_off_t>(got), FALSE));
    GPtr<GsfInfile> ole(input ? gsf_infile_msole_new(input.get(), &error) : nullptr);
    const QString why = error && error->message ? QString::fromUtf8(error->message) : QString();
    if (error) g_error_free(error);
    // A file with the compound file's signature that libgsf cannot open is one cut short
    // or damaged, not some other kind of file.
    if (!ole && HasCompoundSignature(bytes, got))
        Damaged(QStringLiteral("the compound file cannot be read, it is cut short or damaged%1")
                    .arg(why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why)));
    if (!ole) {
        input.reset();
        s->Plain = true;
        s->Data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(got));
        stream_ = std::move(s);
        return;
    }
    GPtr<GsfInput> stream;
    const int n = gsf_infile_num_children(ole.get());
    for (int i = 0; i < n && !stream; ++i) {
        const char* name = gsf_infile_name_by_index(ole.get(), i);
        if (!name) continue;
        const QString text = QString::fromUtf8(name);
        if (text.compare(QLatin1String("Book"), Qt::CaseInsensitive) == 0) s->Version = TExcelVersion::evExcel7;
        else if (text.compare(QLatin1String("Workbook"), Qt::CaseInsensitive) == 0) s->Version = TExcelVersion::evExcel8;
        else continue;
        Version = s->Version;
        stream.reset(gsf_infile_child_by_index(ole.get(), i));
        if (!stream) Damaged(QStringLiteral("the stream %1 cannot be opened").arg(text));
    }
    if (!stream) throw Exception(QStringLiteral("File is not a Excel Workbook"));
    const gsf_off_t size = gsf_input_size(stream.get());
    if (size < 0 || size > got) Damaged(QStringLiteral("the workbook stream is larger than the file"));
    // A stream whose sectors follow each other is read where it lies in the file's pages
    // (the library hands out a pointer into them, no copy); the library copies another
    // once, and the stream object keeping that copy is held until the read ends.
    const char* data = nullptr;
    bool inFile = false;
    if (size > 0) {
        const guint8* in = gsf_input_read(stream.get(), static_cast<size_t>(size), nullptr);
        if (!in) Damaged(QStringLiteral("the workbook stream cannot be read"));
        const auto at = reinterpret_cast<std::uintptr_t>(in), file = reinterpret_cast<std::uintptr_t>(bytes);
        inFile = at >= file && at - file <= static_cast<std::uintptr_t>(got - size);
        data = reinterpret_cast<const char*>(in);
    }
    if (!inFile) s->Stream = std::move(stream);
    stream.reset();
    ole.reset();
    input.reset();
    if (!inFile) s->File = TPages();
    s->Data = QByteArray::fromRawData(data, static_cast<qsizetype>(size));
    s->Largest = s->Version == TExcelVersion::evExcel7 ? 2080 : 8224;
    stream_ = std::move(s);
}

void TMSExcel::LoadFromFile(const QString& fileName) {
    TSpreadSheetFile::LoadFromFile(fileName);
    stream_.reset();
    sink_ = TSink::Model;
    rowsCounted_ = 0;
    building_.Clear();
    ready_.Clear();
    sst_.clear();
    sstPieced_.clear();
    sstText_.clear();
    ResetState();
    OpenStream(fileName);
    // The stream goes when the load ends, read or refused.
    const std::unique_ptr<TStreamData> s = std::move(stream_);
    if (s->Plain) ReadStream(s->Data);
    else ReadWorkbook(s->Data, s->Largest);
    sst_.clear();
    sstPieced_.clear();
}

bool TMSExcel::OpenRows(const QString& fileName, int sheet, TRowsCheck check) {
    TSpreadSheetFile::LoadFromFile(fileName);
    stream_.reset();
    sst_.clear();
    sstPieced_.clear();
    sstText_.clear();
    building_.Clear();
    ready_.Clear();
    ResetState();
    sink_ = TSink::Model;
    rowsAsRead_ = false;
    rowsHanded_ = 0;
    OpenStream(fileName);
    if (stream_->Plain) {
        stream_.reset();
        return false;
    }
    rowsSheet_ = std::max(sheet, 0);
    rowsReadable_ = true;
    rowsCounted_ = 0;
    lastRow_ = -1;
    if (check == TRowsCheck::AsRead) {
        if (!RowsInOrder(stream_->Data, rowsSheet_, rowsCounted_)) {
            stream_.reset();
            return false;
        }
        rowsAsRead_ = true;
    } else {
        CheckRowsAhead();
        if (!rowsReadable_) {
            stream_.reset();
            sst_.clear();
            sstPieced_.clear();
            sink_ = TSink::Model;
            return false;
        }
    }
    sink_ = TSink::Rows;
    building_.Reset(kLastColumn + 1);
    ready_.Reset(kLastColumn + 1);
    rowReady_ = false;
    return true;
}

void TMSExcel::CheckRowsAhead() {
    if (!stream_ || (sink_ == TSink::Rows && !rowsAsRead_) || walk_.Pos != 0) return;
    // The first walk checks the whole workbook and counts the sheet's rows.
    sink_ = TSink::Check;
    rowsAsRead_ = false;
    rowsCounted_ = 0;
    lastRow_ = -1;
    try {
        ReadWorkbook(stream_->Data, stream_->Largest);
    } catch (...) {
        stream_.reset();
        sink_ = TSink::Model;
        throw;
    }
    // The second walk from the start hands the rows; the shared strings stay as found.
    Sheets.Clear();
    ResetState();
    sink_ = TSink::Rows;
}

bool TMSExcel::RowsInOrder(const QByteArray& data, int sheet, int& rows) const {
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData());
    const size_t size = static_cast<size_t>(data.size());
    const bool biff8 = Biff8();
    int index = -1, last = -1, counted = -1;
    rows = 0;
    for (size_t pos = 0; size - pos >= 4;) {
        const unsigned id = p[pos] | p[pos + 1] << 8;
        const size_t length = p[pos + 2] | p[pos + 3] << 8;
        const unsigned char* d = p + pos + 4;
        if (size - pos - 4 < length) break;
        pos += 4 + length;
        const auto u16 = [&](size_t at) { return static_cast<unsigned>(d[at] | d[at + 1] << 8); };
        switch (id) {
        case 0x0009: case 0x0209: case 0x0409: case 0x0809:
            if (length >= 4 && u16(2) == 0x0010) ++index;
            break;
        case 0x00BC: case 0x04BC:
            // A shared formula that takes another cell's value needs the whole sheet.
            if ((index < 0 ? 0 : index) == sheet && length >= 11 && length >= 10 + static_cast<size_t>(u16(8)) &&
                IsCellReference(d[10], u16(8), biff8))
                return false;
            break;
        case 0x0001: case 0x0002: case 0x0003: case 0x0004: case 0x0005: case 0x0006: case 0x007E: case 0x00BD:
        case 0x00BE: case 0x00FD: case 0x0201: case 0x0203: case 0x0204: case 0x0205: case 0x027E: {
            if ((index < 0 ? 0 : index) != sheet) break;
            if (length < 2) return true;  // the walk refuses it
            const int row = static_cast<int>(u16(0));
            if (row < last) return false;
            last = row;
            // Blank cells and formulas may make no row: only values are counted.
            const bool value = id != 0x0001 && id != 0x0201 && id != 0x00BE && id != 0x0006;
            if (value && row > counted) {
                ++rows;
                counted = row;
            }
            break;
        }
        default: break;
        }
        if (index > sheet) break;
    }
    return true;
}

bool TMSExcel::NextRow() {
    if (sink_ != TSink::Rows || !stream_) return false;
    ready_.Clear();
    rowReady_ = false;
    // A row is whole when a cell of a later row comes, or the walk ends.
    while (!rowReady_) {
        if (StepWorkbook(stream_->Data, stream_->Largest)) continue;
        if (rowsAsRead_) {
            // Read so, the walk has gone on to the end of the workbook: its last checks come
            // before its last row.
            rowsAsRead_ = false;
            EndWorkbook();
        }
        if (building_.Index < 0) return false;
        building_.Swap(ready_);
        rowReady_ = true;
    }
    return true;
}

const QVariant* TMSExcel::RowDirectValue(int column) const {
    if (ready_.Index < 0 || column < 0 || column >= static_cast<int>(ready_.Values.size())) return nullptr;
    if (!ready_.Has(column)) return nullptr;
    const auto c = static_cast<size_t>(column);
    QVariant& v = ready_.Values[c];
    // A cell kept as it stands becomes its value when asked for (ASCII as its bytes).
    switch (ready_.Kinds[c]) {
    case RowCells::Number:
        v = ready_.Numbers[c];
        ready_.Kinds[c] = RowCells::Value;
        break;
    case RowCells::Ascii:
        v = QByteArray::fromRawData(ready_.Texts[c].data(), static_cast<qsizetype>(ready_.Texts[c].size()));
        ready_.Kinds[c] = RowCells::Value;
        break;
    default:
        break;
    }
    return v.isValid() ? &v : nullptr;
}

TSpreadSheetFile::TRowCell TMSExcel::RowCell(int column) const {
    TRowCell cell;
    if (ready_.Index < 0 || column < 0 || column >= static_cast<int>(ready_.Values.size()) || !ready_.Has(column))
        return cell;
    const auto c = static_cast<size_t>(column);
    switch (ready_.Kinds[c]) {
    case RowCells::Number:
        cell.kind = TRowCell::Kind::Number;
        cell.number = ready_.Numbers[c];
        return cell;
    case RowCells::Ascii:
        cell.kind = TRowCell::Kind::Ascii;
        cell.text = ready_.Texts[c];
        return cell;
    default:
        cell.value = RowDirectValue(column);
        if (cell.value) cell.kind = TRowCell::Kind::Value;
        return cell;
    }
}

const QVariant* TMSExcel::RowValue(int column) const {
    const QVariant* v = RowDirectValue(column);
    if (!v || v->typeId() != QMetaType::QByteArray) return v;
    // ASCII the rows' walk kept as bytes: the same characters as text.
    QVariant& cell = ready_.Values[static_cast<size_t>(column)];
    cell = QString::fromLatin1(*static_cast<const QByteArray*>(v->constData()));
    return &cell;
}

void TMSExcel::RowCells::Reset(size_t columns) {
    Values.assign(columns, QVariant());
    Stamps.assign(columns, 0);
    Kinds.assign(columns, Value);
    Numbers.assign(columns, 0);
    Texts.assign(columns, std::string_view());
    Stamp = 1;
    Set.clear();
    Index = -1;
}

void TMSExcel::RowCells::Put(int column, QVariant&& value) {
    const auto c = static_cast<size_t>(column);
    Mark(c);
    Kinds[c] = Value;
    Values[c] = std::move(value);
}

void TMSExcel::RowCells::PutNumber(int column, double value) {
    const auto c = static_cast<size_t>(column);
    Mark(c);
    Kinds[c] = Number;
    Numbers[c] = value;
}

void TMSExcel::RowCells::PutAscii(int column, std::string_view text) {
    const auto c = static_cast<size_t>(column);
    Mark(c);
    Kinds[c] = Ascii;
    Texts[c] = text;
}

void TMSExcel::RowCells::Clear() {
    // The values stay until written over: a new stamp is what empties the row.
    if (++Stamp == 0) {
        std::fill(Stamps.begin(), Stamps.end(), 0);
        Stamp = 1;
    }
    Set.clear();
    Index = -1;
}

QString TMSExcel::SharedText(std::uint32_t k) const {
    const SharedString& e = sst_[k];
    if (e.Pieced) return sstPieced_[e.Count];
    if (e.Count == 0) return QString();
    const unsigned char* p = sstBase_ + e.At;
    return e.Wide ? Utf16Le(p, e.Count) : QString::fromLatin1(reinterpret_cast<const char*>(p), static_cast<qsizetype>(e.Count));
}

bool TMSExcel::SharedAscii(std::uint32_t k, std::string_view& text) const {
    const SharedString& e = sst_[k];
    if (e.Pieced || e.Wide || e.Count == 0) return false;
    const unsigned char* p = sstBase_ + e.At;
    unsigned char any = 0;
    for (std::uint32_t i = 0; i < e.Count; ++i) any |= p[i];
    if (any >= 0x80) return false;
    text = std::string_view(reinterpret_cast<const char*>(p), e.Count);
    return true;
}

TSheetRecord TMSExcel::NextRecord(const QByteArray& data, size_t& pos) const {
    const size_t size = static_cast<size_t>(data.size());
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData());
    if (size - pos < 4) Damaged(QStringLiteral("the file ends inside a record header at %1").arg(pos));
    TSheetRecord r;
    r.Id = p[pos] | p[pos + 1] << 8;
    r.Size = p[pos + 2] | p[pos + 3] << 8;
    if (size - pos - 4 < r.Size)
        Damaged(QStringLiteral("record 0x%1 at %2 runs past the end of the file")
                    .arg(QString::number(r.Id, 16).toUpper().rightJustified(4, QLatin1Char('0')))
                    .arg(pos));
    r.Data = p + pos + 4;
    r.Fault = RecordDamaged;
    r.Reader = static_cast<const TSpreadSheetFile*>(this);
    pos += 4 + r.Size;
    return r;
}

TAlignment TMSExcel::CellAlignment(const TSheetRecord& r) {
    if (r.Size <= 6) return TAlignment::taLeftJustify;
    const unsigned b = r.Data[6];
    if ((b & 3) == 3) return TAlignment::taRightJustify;
    if (b & 2) return TAlignment::taCenter;
    return TAlignment::taLeftJustify;
}

void TMSExcel::Dimensions(int rows, int columns) {
    // An empty sheet's record (no row or no column) says nothing when cells follow: some
    // writers leave it at zeros.
    const bool empty = rows <= 1 || columns <= 1;
    dimRows_ = empty ? -1 : rows;
    dimColumns_ = empty ? -1 : columns;
}

void TMSExcel::Cell(int row, int column, QVariant value, TAlignment alignment) {
    const bool blank = !value.isValid() || value.isNull();
    Cell(row, column, blank, std::move(value), alignment);
}

void TMSExcel::Cell(int row, int column, bool blank, QVariant&& value, TAlignment alignment) {
    if (!CheckCell(row, column, blank)) {
        if (sink_ == TSink::Model) {
            if (OnCellValue) OnCellValue(this, SheetIndex, row, column, value, alignment);
            if (blank && BlankMakesRow(row)) Sheets.Sheet(SheetIndex).Cells.MarkBlankRow(row);
        }
        return;
    }
    if (!blank) building_.Put(column, std::move(value));
}

bool TMSExcel::CheckCell(int row, int column, bool blank) {
    if (column > kLastColumn) Damaged(QStringLiteral("a cell lies in column %1, beyond column 255").arg(column));
    // Blank cells store nothing: only a value beyond the dimensions is refused.
    if (checkDimensions_ && dimRows_ >= 0 && !blank && (row >= dimRows_ || column >= dimColumns_))
        Damaged(QStringLiteral("a cell lies in row %1, column %2, beyond the sheet's dimensions (%3 rows, %4 columns)")
                    .arg(row + 1)
                    .arg(column + 1)
                    .arg(dimRows_)
                    .arg(dimColumns_));
    maxRow_ = std::max(maxRow_, row);
    maxColumn_ = std::max(maxColumn_, column);
    // The rows' walk follows a walk that checked the addresses, unless it checks as it reads.
    if ((sink_ != TSink::Rows || rowsAsRead_) && !sharedFill_ && row >= 0 && column >= 0) {
        if (CellSheet() != addressesSheet_) {
            CheckAddresses();
            addressesSheet_ = CellSheet();
        }
        const std::uint64_t at = static_cast<std::uint64_t>(row) << 8 | static_cast<std::uint64_t>(column);
        if (!addresses_.empty() && addresses_.back().second + 1 == at) addresses_.back().second = at;
        else addresses_.emplace_back(at, at);
    }
    switch (sink_) {
    case TSink::Model:
        break;
    case TSink::Check:
        // Rows are those that hold a cell: a value, or blank cells only (a row of NULLs
        // the export wrote) within the sheet's dimensions.
        if (CellSheet() != rowsSheet_ || (blank && !BlankMakesRow(row))) break;
        if (row < lastRow_) rowsReadable_ = false;
        else if (row > lastRow_) {
            ++rowsCounted_;
            lastRow_ = row;
        }
        break;
    case TSink::Rows:
        if (CellSheet() != rowsSheet_ || (blank && !BlankMakesRow(row))) break;
        // Rows come in order (the first look saw to it): a later row's cell ends the row.
        if (building_.Index >= 0 && row != building_.Index) {
            building_.Swap(ready_);
            rowReady_ = true;
        }
        if (row != building_.Index) ++rowsHanded_;
        building_.Index = row;
        return true;
    }
    return false;
}

void TMSExcel::NumberCell(int row, int column, double value, unsigned xf, const TSheetRecord& r) {
    if (sink_ == TSink::Rows && CellSheet() == rowsSheet_) {
        // A format that shows a number keeps the cell's number as it is.
        bool plain = xf >= xf_.size();
        if (!plain) {
            if (xfShows_.size() != xf_.size()) xfShows_.assign(xf_.size(), 0);
            signed char& shows = xfShows_[xf];
            if (shows == 0) shows = XfShows(xf);
            plain = shows == 1;
        }
        if (plain) {
            if (CheckCell(row, column, false)) building_.PutNumber(column, value);
            return;
        }
    }
    Cell(row, column, false, NumberValue(value, xf), CellAlignment(r));
}

void TMSExcel::CheckAddresses() {
    // Cells come in row order as a rule: the sort is for those that do not.
    if (!std::is_sorted(addresses_.begin(), addresses_.end())) std::sort(addresses_.begin(), addresses_.end());
    // In order of their first address, the first run that begins within an earlier one
    // begins at the lowest address held twice.
    std::uint64_t reach = 0;
    for (size_t i = 0; i < addresses_.size(); ++i) {
        const std::uint64_t twice = addresses_[i].first;
        if (i > 0 && twice <= reach)
            Damaged(QStringLiteral("two cells lie at row %1, column %2 of sheet %3")
                        .arg((twice >> 8) + 1)
                        .arg((twice & 0xFF) + 1)
                        .arg(addressesSheet_ + 1));
        reach = i == 0 ? addresses_[i].second : std::max(reach, addresses_[i].second);
    }
    addresses_.clear();
}

bool TMSExcel::BlankMakesRow(int row) const { return !checkDimensions_ || dimRows_ < 0 || row < dimRows_; }

QVariant TMSExcel::NumberValue(double value, unsigned xf) const {
    if (xf >= xf_.size()) return value;
    if (xfShows_.size() != xf_.size()) xfShows_.assign(xf_.size(), 0);
    signed char& shows = xfShows_[xf];
    if (shows == 0) shows = XfShows(xf);
    if (shows == 1) return value;
    const QVariant v = SerialValue(value, shows != 2, shows == 4);
    return v.isValid() ? v : QVariant(value);
}

signed char TMSExcel::XfShows(unsigned xf) const {
    const int number = xf_[xf];
    const Format* format = nullptr;
    for (const Format& f : formats_)
        if (f.Number == number) {
            format = &f;
            break;
        }
    // The built-in formats: 14, 17 and 22 show dates ("m/d/yy", "mmmm-yy", "m/d/yy h:mm"),
    // 18 to 21 and 45 to 47 times ("h:mm:ss", "[h]:mm:ss", ...).
    static const Format kBuiltIn[] = {FormatOf(14, QStringLiteral("m/d/yy")),
                                      FormatOf(17, QStringLiteral("mmmm-yy")),
                                      FormatOf(18, QStringLiteral("h:mm AM/PM")),
                                      FormatOf(19, QStringLiteral("h:mm:ss AM/PM")),
                                      FormatOf(20, QStringLiteral("h:mm")),
                                      FormatOf(21, QStringLiteral("h:mm:ss")),
                                      FormatOf(22, QStringLiteral("m/d/yy h:mm")),
                                      FormatOf(45, QStringLiteral("mm:ss")),
                                      FormatOf(46, QStringLiteral("[h]:mm:ss")),
                                      FormatOf(47, QStringLiteral("mm:ss.0"))};
    if (!format)
        for (const Format& f : kBuiltIn)
            if (f.Number == number) format = &f;
    if (!format || (!format->IsDate && !format->IsTime)) return 1;
    if (format->IsDate) return 2;
    return format->IsElapsed ? 4 : 3;
}

void TMSExcel::AddFormat(int number, const QString& text, bool replaceSameText) {
    if (replaceSameText)
        for (Format& f : formats_)
            if (f.Text == text) {
                f.Number = number;
                xfShows_.clear();
                return;
            }
    formats_.push_back(FormatOf(number, text));
    xfShows_.clear();
}

QString TMSExcel::Biff8String(const TSheetRecord& r, size_t optionAt, unsigned count, size_t* end) const {
    const unsigned option = r.U8(optionAt);
    size_t at = optionAt + 1;
    size_t runs = 0, phonetic = 0;
    if (option & 8) runs = r.U16(at), at += 2;  // formatting runs
    if (option & 4) phonetic = r.U32(at), at += 4;  // phonetic data
    const size_t bytes = static_cast<size_t>(count) * (option & 1 ? 2 : 1);
    if (end) *end = at + bytes + 4 * runs + phonetic;
    if (option & 1) {
        const std::string_view b = r.Bytes(at, bytes);
        return Utf16Le(reinterpret_cast<const unsigned char*>(b.data()), count);
    }
    const std::string_view b = r.Bytes(at, count);
    return QString::fromLatin1(b.data(), static_cast<qsizetype>(b.size()));
}

void TMSExcel::CheckSize(const TSheetRecord& r, size_t size) const {
    // Writers pad some records with zero bytes (an office suite's BOOLERR of 9 bytes); any
    // other byte past the fields is the next record's header, which a damaged length took in.
    bool padded = r.Size >= size;
    for (size_t i = size; padded && i < r.Size; ++i) padded = r.Data[i] == 0;
    if (!padded)
        Damaged(QStringLiteral("record %1 is %2 bytes long, where its fields take %3").arg(RecordName(r.Id)).arg(r.Size).arg(size));
}

// The cells of MULRK and MULBLANK: the first column at 2, the last in the record's last two
// bytes, entries of `entry` bytes between; their count must fit the record exactly.
size_t TMSExcel::MultipleCells(const TSheetRecord& r, size_t entry, const char* name) const {
    if (r.Size < 6 || (r.Size - 6) % entry != 0) Damaged(QStringLiteral("a %1 record of %2 bytes").arg(QLatin1String(name)).arg(r.Size));
    const size_t n = (r.Size - 6) / entry;
    if (n == 0 || r.U16(r.Size - 2) != r.U16(2) + n - 1)
        Damaged(QStringLiteral("a %1 record of %2 cells whose last column is %3, not %4")
                    .arg(QLatin1String(name))
                    .arg(n)
                    .arg(r.U16(r.Size - 2))
                    .arg(r.U16(2) + n - 1));
    return n;
}

// ---------------------------------------------------------------------------------------
// Plain BIFF2-BIFF4 stream.

void TMSExcel::ReadStream(const QByteArray& data) {
    const size_t size = static_cast<size_t>(data.size());
    if (size < 4) throw Exception(QStringLiteral("File is not a Excel file"));
    size_t pos = 0;
    bool first = true, dimensionsSeen = false;
    int dimRows = 0, dimColumns = 0;
    unsigned lastId = 0;
    while (pos < size) {
        const size_t at = pos;
        if (size - pos < 4) Damaged(QStringLiteral("the file ends inside a record header at %1").arg(pos));
        const unsigned id = static_cast<unsigned char>(data[at]) | static_cast<unsigned char>(data[at + 1]) << 8;
        if (first && (id & 0xFF) != 0x09) throw Exception(QStringLiteral("File is not a Excel file"));
        first = false;
        const TSheetRecord r = NextRecord(data, pos);
        DoLoadProgress(static_cast<qint64>(pos), static_cast<qint64>(size));
        if (id != 0) lastId = id;
        // Type 0 is BIFF2's DIMENSIONS only: zeroed bytes elsewhere read as such records.
        if (!IsRecordId(id) || (id == 0 && Version != TExcelVersion::evExcel2))
            Damaged(QStringLiteral("a record of type %1 at %2, which no workbook holds").arg(RecordName(id)).arg(at));
        if (r.Size > kPlainLargest)
            Damaged(QStringLiteral("record %1 at %2 claims %3 bytes, more than any record holds").arg(RecordName(id)).arg(at).arg(r.Size));
        // A record whose layout is fixed has its size; a cell record of none is no record.
        // The earlier export writer's DIMENSIONS (id 0x0200) took the 8 bytes of BIFF2's.
        if (const size_t want = FixedSize(id, false); want && !(id == 0x0200 && r.Size == 8)) CheckSize(r, want);
        if (r.Size == 0 || r.Size > kStreamBuffer) continue;
        const auto rc = [&](const QVariant& v) {
            Cell(static_cast<int>(r.U16(0)), static_cast<int>(r.U16(2)), v, CellAlignment(r));
        };
        if ((id & 0xFF) == 0x09) {  // BOF: the version by the id's high byte
            switch (id >> 8) {
            case 0x00: Version = TExcelVersion::evExcel2; break;
            case 0x02: Version = TExcelVersion::evExcel3; break;
            case 0x04: Version = TExcelVersion::evExcel4; break;
            case 0x08: Version = TExcelVersion::evExcel5; break;
            default: throw Exception(QStringLiteral("File is not a Excel file"));
            }
            checkDimensions_ = Version != TExcelVersion::evExcel5;
            continue;
        }
        switch (id) {
        case 0x0001: case 0x0201: rc(QVariant()); break;
        case 0x0002: rc(qlonglong(r.U16(7))); break;
        case 0x0003: rc(NumberValue(r.F64(7), r.U16(4))); break;
        case 0x0203: rc(NumberValue(r.F64(6), r.U16(4))); break;
        case 0x027E: rc(NumberValue(RKValue(r.U32(6)), r.U16(4))); break;
        case 0x0004: rc(Text8(r.Bytes(8, r.U8(7)))), CheckSize(r, 8 + r.U8(7)); break;
        case 0x0204: rc(Text8(r.Bytes(8, r.U16(6)))), CheckSize(r, 8 + r.U16(6)); break;
        case 0x0005: rc(r.U8(8) == 0 ? QVariant(r.U8(7) != 0) : QVariant(ErrorCodeText(r.U8(7)))); break;
        case 0x0205: rc(r.U8(7) == 0 ? QVariant(r.U8(6) != 0) : QVariant(ErrorCodeText(r.U8(6)))); break;
        case 0x0024:
            if (OnColumnWidth)
                for (unsigned c = r.U8(0); c <= r.U8(1); ++c)
                    OnColumnWidth(this, SheetIndex, static_cast<int>(c), static_cast<int>(r.U16(2) / 256));
            break;
        case 0x0000:  // DIMENSIONS of BIFF2
            if (Version != TExcelVersion::evExcel2) break;
            CheckSize(r, 8);
            [[fallthrough]];
        case 0x0200:
            dimensionsSeen = true;
            dimRows = static_cast<int>(r.U16(2)) + 1;
            dimColumns = static_cast<int>(r.U16(6)) + 1;
            Dimensions(dimRows, dimColumns);
            if (OnDimensions) OnDimensions(this, SheetIndex, 0, dimRows, 0, dimColumns);
            break;
        case 0x041E: AddFormat(static_cast<int>(r.U16(0)), Text8(r.Bytes(3, r.U8(2))), true); break;
        case 0x0042: codePage_ = BiffCodePage(r.U16(0)); break;
        default: break;
        }
    }
    if (first) throw Exception(QStringLiteral("File is not a Excel file"));
    // A file cut at a record boundary has lost its EOF record.
    if (lastId != 0x000A) Damaged(QStringLiteral("the file ends before its EOF record"));
    CheckAddresses();
    if ((!dimensionsSeen || maxRow_ + 1 > dimRows || maxColumn_ + 1 > dimColumns) && OnDimensions)
        OnDimensions(this, SheetIndex, 0, maxRow_ + 1, 0, maxColumn_ + 1);
}

// ---------------------------------------------------------------------------------------
// OLE workbook stream (BIFF5, BIFF7, BIFF8).

void TMSExcel::ReadWorkbook(const QByteArray& data, size_t largest) {
    walk_ = Walk();
    while (StepWorkbook(data, largest)) {
    }
    EndWorkbook();
}

void TMSExcel::EndWorkbook() {
    if (walk_.First) throw Exception(QStringLiteral("File is not a Excel Workbook"));
    if (!walk_.Stopped && walk_.Depth > 0) Damaged(QStringLiteral("the workbook ends inside a sheet"));
    CheckAddresses();
}

bool TMSExcel::StepWorkbook(const QByteArray& data, size_t largest) {
    const size_t size = static_cast<size_t>(data.size());
    size_t& pos = walk_.Pos;
    int& depth = walk_.Depth;
    bool& first = walk_.First;
    bool& stopped = walk_.Stopped;
    if (stopped || pos >= size) return false;
    {
        const size_t at = pos;
        const TSheetRecord r = NextRecord(data, pos);
        if (sink_ != TSink::Rows && HasLoadProgress()) DoLoadProgress(static_cast<qint64>(r.Size) + 4, 0);
        if (first && (r.Id & 0xFF) != 0x09) throw Exception(QStringLiteral("File is not a Excel Workbook"));
        first = false;
        // Type 0 is no record of these versions: zeroed bytes read as such records.
        if (!IsRecordId(r.Id) || r.Id == 0)
            Damaged(QStringLiteral("a record of type %1 at %2, which no workbook holds").arg(RecordName(r.Id)).arg(at));
        // No record of the version is longer: the length is damaged, and the records it
        // would swallow are not to be passed over.
        if (r.Size > largest)
            Damaged(QStringLiteral("record %1 at %2 claims %3 bytes, more than a record of this version holds (%4)")
                        .arg(RecordName(r.Id))
                        .arg(at)
                        .arg(r.Size)
                        .arg(largest));
        if (const size_t want = FixedSize(r.Id, Biff8())) CheckSize(r, want);
        // Cells stand in a sheet: one among the globals or after a sheet's EOF was moved
        // there, and its sheet lost it.
        switch (r.Id) {
        case 0x0001: case 0x0002: case 0x0003: case 0x0004: case 0x0005: case 0x0006: case 0x007E: case 0x00BD:
        case 0x00BE: case 0x00FD: case 0x0201: case 0x0203: case 0x0204: case 0x0205: case 0x027E:
            if (depth == 0 || SheetIndex < 0)
                Damaged(QStringLiteral("a cell record (type %1) at %2 stands outside every sheet").arg(RecordName(r.Id)).arg(at));
            break;
        default: break;
        }
        const auto row = [&] { return static_cast<int>(r.U16(0)); };
        const auto col = [&] { return static_cast<int>(r.U16(2)); };
        switch (r.Id) {
        case 0x0009: case 0x0209: case 0x0409: case 0x0809: {
            ++depth;
            dimRows_ = dimColumns_ = -1;  // each sheet declares its own
            if (r.U16(2) != 0x0010) break;
            ++SheetIndex;
            QString caption;
            bool named = false;
            for (const SheetEntry& e : sheetList_)
                if (e.Position == at) {
                    caption = e.Name;
                    named = true;
                    break;
                }
            if (!named && SheetIndex < static_cast<int>(sheetList_.size())) caption = sheetList_[static_cast<size_t>(SheetIndex)].Name;
            bool skip = false;
            if (OnSheet) OnSheet(this, caption, SheetIndex, skip);
            if (skip) {
                const size_t next = static_cast<size_t>(SheetIndex) + 1;
                if (next >= sheetList_.size()) {
                    stopped = true;
                    break;
                }
                const size_t target = sheetList_[next].Position;
                if (target <= at || target >= size) Damaged(QStringLiteral("sheet %1 starts outside the workbook").arg(next + 1));
                pos = target;
                --depth;
            }
            break;
        }
        case 0x000A:
            --depth;
            if (SheetIndex >= 0 && SheetIndex >= static_cast<int>(sheetList_.size()) - 1) stopped = true;
            // Rows come from one sheet, and the first walk has checked the rest.
            if (sink_ == TSink::Rows && !rowsAsRead_ && depth == 0 && SheetIndex == rowsSheet_) stopped = true;
            break;
        case 0x0085: {
            SheetEntry e;
            e.Position = r.U32(0);
            const unsigned n = r.U8(6);
            e.Name = Biff8() ? Biff8String(r, 7, n) : Text8(r.Bytes(7, n));
            sheetList_.push_back(e);
            break;
        }
        case 0x002F: throw Exception(QStringLiteral("Can not read: file is encrypted"));
        case 0x0042: codePage_ = BiffCodePage(r.U16(0)); break;
        case 0x00E0: xf_.push_back(static_cast<int>(r.U16(2))); break;
        case 0x041E:
            if (Biff8()) AddFormat(static_cast<int>(r.U16(0)), Biff8String(r, 4, r.U16(2)), true);
            else AddFormat(static_cast<int>(r.U16(0)), Text8(r.Bytes(3, r.U8(2))), true);
            break;
        case 0x01C0: Version = TExcelVersion::evExcel9; break;
        case 0x00FC:
            // The second walk of OpenRows keeps the strings the first found; the
            // CONTINUE records after the table pass as records it does not read.
            if (sink_ != TSink::Rows || rowsAsRead_) ReadSST(data, r, pos);
            break;
        case 0x00FD: {
            const std::uint32_t k = r.U32(6);
            if (k >= sst_.size()) Damaged(QStringLiteral("shared string %1 of %2 does not exist").arg(k).arg(sst_.size()));
            // The checking walk needs no text: any string is a value. The rows' walk keeps
            // ASCII as the stream's bytes (RowCell), which are the same characters.
            std::string_view ascii;
            if (!WantsValues()) Cell(row(), col(), false, QVariant(), CellAlignment(r));
            else if (sink_ == TSink::Rows && SharedAscii(k, ascii)) {
                if (CheckCell(row(), col(), false)) building_.PutAscii(col(), ascii);
            } else {
                Cell(row(), col(), sink_ == TSink::Model ? QVariant(sstText_[k]) : QVariant(SharedText(k)), CellAlignment(r));
            }
            break;
        }
        // The checking walk reads every field but needs no number, only that one is there;
        // a number is never blank.
        case 0x0203: case 0x007E: case 0x027E: {
            const size_t bytes = r.Id == 0x0203 ? 8 : 4;
            r.Need(4, 2 + bytes);
            // The checking walk keeps no value: an empty one stands for the number.
            if (!WantsValues()) {
                Cell(row(), col(), false, QVariant(), CellAlignment(r));
                break;
            }
            NumberCell(row(), col(), r.Id == 0x0203 ? r.F64(6) : RKValue(r.U32(6)), r.U16(4), r);
            break;
        }
        case 0x00BD: {
            const size_t n = MultipleCells(r, 6, "MULRK");
            r.Need(4, 6 * n);
            const bool values = WantsValues();
            for (size_t i = 0; i < n; ++i) {
                if (values) NumberCell(row(), col() + static_cast<int>(i), RKValue(r.U32(6 + 6 * i)), r.U16(4 + 6 * i), r);
                else Cell(row(), col() + static_cast<int>(i), false, QVariant(), CellAlignment(r));
            }
            break;
        }
        case 0x00BE: {
            const size_t n = MultipleCells(r, 2, "MULBLANK");
            for (size_t i = 0; i < n; ++i) Cell(row(), col() + static_cast<int>(i), true, QVariant(), CellAlignment(r));
            break;
        }
        case 0x0204:
            if (Biff8()) {
                size_t end = 0;
                Cell(row(), col(), Biff8String(r, 8, r.U16(6), &end), CellAlignment(r));
                CheckSize(r, end);
            } else {
                Cell(row(), col(), Text8(r.Bytes(8, r.U16(6))), CellAlignment(r));
                CheckSize(r, 8 + r.U16(6));
            }
            break;
        case 0x0001: case 0x0201: Cell(row(), col(), QVariant(), CellAlignment(r)); break;
        case 0x0002: Cell(row(), col(), qlonglong(r.U16(7)), CellAlignment(r)); break;
        case 0x0003: Cell(row(), col(), NumberValue(r.F64(7), r.U16(4)), CellAlignment(r)); break;
        case 0x0004:
            Cell(row(), col(), Text8(r.Bytes(8, r.U8(7))), CellAlignment(r));
            CheckSize(r, 8 + r.U8(7));
            break;
        case 0x0005:
            Cell(row(), col(), r.U8(8) == 0 ? QVariant(r.U8(7) != 0) : QVariant(ErrorCodeText(r.U8(7))), CellAlignment(r));
            break;
        case 0x0205:
            Cell(row(), col(), r.U8(7) == 0 ? QVariant(r.U8(6) != 0) : QVariant(ErrorCodeText(r.U8(6))), CellAlignment(r));
            break;
        case 0x0006: ReadFormula(data, r, pos, largest); break;
        case 0x00BC: case 0x04BC: ReadSharedFormula(r); break;
        case 0x0200:
            if (Biff8()) {
                const auto clamp = [](std::uint32_t v) { return static_cast<int>(std::min<std::uint32_t>(v, 0x7FFFFFFE)); };
                Dimensions(clamp(r.U32(4)) + 1, static_cast<int>(r.U16(10)) + 1);
                if (OnDimensions)
                    OnDimensions(this, SheetIndex, clamp(r.U32(0)), clamp(r.U32(4)) + 1, static_cast<int>(r.U16(8)),
                                 static_cast<int>(r.U16(10)) + 1);
            } else {
                Dimensions(static_cast<int>(r.U16(2)) + 1, static_cast<int>(r.U16(6)) + 1);
                if (OnDimensions)
                    OnDimensions(this, SheetIndex, static_cast<int>(r.U16(0)), static_cast<int>(r.U16(2)) + 1,
                                 static_cast<int>(r.U16(4)), static_cast<int>(r.U16(6)) + 1);
            }
            break;
        case 0x007D:
            if (OnColumnWidth)
                for (unsigned c = r.U16(0); c <= std::min<unsigned>(r.U16(2), kLastColumn); ++c)
                    OnColumnWidth(this, SheetIndex, static_cast<int>(c), static_cast<int>(r.U16(4)));
            break;
        case 0x0208:
            if (OnRowHeight) OnRowHeight(this, SheetIndex, row(), static_cast<int>(r.U16(6)));
            break;
        default: break;
        }
    }
    return true;
}

void TMSExcel::ReadFormula(const QByteArray& data, const TSheetRecord& r, size_t& pos, size_t largest) {
    const int row = static_cast<int>(r.U16(0)), column = static_cast<int>(r.U16(2));
    const unsigned xf = r.U16(4);
    if (static_cast<int>(Version) < static_cast<int>(TExcelVersion::evExcel3)) {
        Cell(row, column, NumberValue(r.F64(7), xf), CellAlignment(r));
        return;
    }
    const std::string_view res = r.Bytes(6, 8);
    const auto b = [&](int i) { return static_cast<unsigned char>(res[static_cast<size_t>(i)]); };
    if (b(6) != 0xFF || b(7) != 0xFF) {
        Cell(row, column, NumberValue(r.F64(6), xf), CellAlignment(r));
        return;
    }
    switch (b(0)) {
    case 0: {  // a text result: in the STRING record that follows
        const size_t size = static_cast<size_t>(data.size());
        if (size - pos < 4) return;
        const unsigned id = static_cast<unsigned char>(data[static_cast<qsizetype>(pos)]) |
                            static_cast<unsigned char>(data[static_cast<qsizetype>(pos) + 1]) << 8;
        if (id != 0x0207 && id != 0x0007) return;  // the loop reads that record itself
        const TSheetRecord s = NextRecord(data, pos);
        if (id == 0x0007) {
            Cell(row, column, Text8(s.Bytes(1, s.U8(0))), CellAlignment(r));
        } else if (s.Size <= largest) {
            Cell(row, column, Biff8() ? Biff8String(s, 2, s.U16(0)) : Text8(s.Bytes(2, s.U16(0))), CellAlignment(r));
        }
        break;
    }
    case 1: Cell(row, column, b(2) != 0, CellAlignment(r)); break;
    case 2: Cell(row, column, ErrorCodeText(b(2)), CellAlignment(r)); break;
    default: Cell(row, column, QVariant(), CellAlignment(r)); break;  // empty text: no value
    }
}

void TMSExcel::ReadSharedFormula(const TSheetRecord& r) {
    const int firstRow = static_cast<int>(r.U16(0)), lastRow = static_cast<int>(r.U16(2));
    const int firstCol = static_cast<int>(r.U8(4)), lastCol = static_cast<int>(r.U8(5));
    const size_t tokens = r.U16(8);
    r.Need(10, tokens);
    if (tokens == 0) return;
    const bool biff8 = Biff8();
    if (!IsCellReference(r.U8(10), tokens, biff8)) return;
    int rowPart, colPart;
    bool relRow, relCol;
    if (biff8) {
        const unsigned rowField = r.U16(11), colField = r.U16(13);
        relRow = colField & 0x8000;
        relCol = colField & 0x4000;
        rowPart = relRow ? static_cast<std::int16_t>(rowField) : static_cast<int>(rowField);
        colPart = relCol ? static_cast<std::int8_t>(colField & 0xFF) : static_cast<int>(colField & 0xFF);
    } else {
        const unsigned rowField = r.U16(11), colField = r.U8(13);
        relRow = rowField & 0x8000;
        relCol = rowField & 0x4000;
        const int row14 = static_cast<int>(rowField & 0x3FFF);
        rowPart = relRow && (row14 & 0x2000) ? row14 - 0x4000 : row14;
        colPart = relCol ? static_cast<std::int8_t>(colField) : static_cast<int>(colField);
    }
    // Its cells take other cells' values, which only the model holds.
    if (sink_ == TSink::Check && CellSheet() == rowsSheet_) rowsReadable_ = false;
    sharedFill_ = true;
    const struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{sharedFill_};
    for (int row = firstRow; row <= lastRow; ++row)
        for (int col = firstCol; col <= lastCol; ++col) {
            const int tr = relRow ? row + rowPart : rowPart;
            const int tc = relCol ? col + colPart : colPart;
            if (tr < 0 || tr > 0xFFFF || tc < 0 || tc > kLastColumn) continue;
            QVariant v;
            if (OnGetCellValue) OnGetCellValue(this, SheetIndex, tr, tc, v);
            else v = ColumnIndexToName(tc + 1) + QString::number(tr + 1);
            Cell(row, col, v, TAlignment::taLeftJustify);
        }
}

void TMSExcel::ReadSST(const QByteArray& data, const TSheetRecord& first, size_t& pos) {
    TSheetRecord rec = first;
    size_t off = 0;
    const auto remaining = [&] { return rec.Size - off; };
    const auto nextContinue = [&] {
        const size_t size = static_cast<size_t>(data.size());
        if (size - pos < 4) Damaged(QStringLiteral("the shared strings run past the end of the workbook"));
        const unsigned id = static_cast<unsigned char>(data[static_cast<qsizetype>(pos)]) |
                            static_cast<unsigned char>(data[static_cast<qsizetype>(pos) + 1]) << 8;
        if (id != 0x003C) throw Exception(QStringLiteral("CONTINUE record missing"));
        rec = NextRecord(data, pos);
        off = 0;
    };
    const auto take = [&](size_t n) {
        if (remaining() == 0) nextContinue();
        if (remaining() < n) Damaged(QStringLiteral("a shared-string field is split between records"));
        const unsigned char* p = rec.Data + off;
        off += n;
        return p;
    };
    const auto u16 = [](const unsigned char* p) { return static_cast<unsigned>(p[0] | p[1] << 8); };
    const auto u32 = [](const unsigned char* p) {
        return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24);
    };
    const unsigned char* head = take(8);
    const std::uint32_t unique = u32(head + 4);
    // Each string takes three bytes at least: no count beyond the data reserves room.
    sst_.reserve(sst_.size() + std::min<size_t>(unique, static_cast<size_t>(data.size()) / 3));
    sstBase_ = reinterpret_cast<const unsigned char*>(data.constData());
    for (std::uint32_t k = 0; k < unique; ++k) {
        if (remaining() < 3) nextContinue();
        const unsigned char* h = take(3);
        const unsigned count = u16(h);
        const unsigned option = h[2];
        if (option & ~0x0Du) throw Exception(QStringLiteral("Unhandled string in SST [%1]").arg(Hex2(option)));
        size_t runs = 0;
        std::uint32_t phonetic = 0;
        if (option & 8) runs = u16(take(2));
        if (option & 4) {
            if (remaining() < 4) throw Exception(QStringLiteral("SST Buffer owerflow (4)"));
            phonetic = u32(take(4));
        }
        bool wide = option & 1;
        // A string whose characters lie in one record is kept as their place; one split
        // between records is put together now.
        SharedString e;
        e.Wide = wide;
        e.Count = count;
        const bool inPlace = remaining() >= static_cast<size_t>(count) * (wide ? 2 : 1);
        if (inPlace) {
            e.At = static_cast<size_t>(rec.Data + off - sstBase_);
            off += static_cast<size_t>(count) * (wide ? 2 : 1);
        }
        QString s;
        size_t left = inPlace ? 0 : count;
        while (left > 0) {
            if (remaining() == 0) {
                nextContinue();
                if (remaining() == 0) Damaged(QStringLiteral("an empty CONTINUE record inside a shared string"));
                const unsigned o = rec.Data[off++];
                if (o > 1) throw Exception(QStringLiteral("Unknown string [%1] in SST").arg(Hex2(o)));
                wide = o == 1;
            }
            const size_t avail = remaining() / (wide ? 2 : 1);
            if (avail == 0) Damaged(QStringLiteral("a shared string's character is split between records"));
            const size_t n = std::min(left, avail);
            const unsigned char* p = rec.Data + off;
            QString piece = wide ? Utf16Le(p, n) : QString::fromLatin1(reinterpret_cast<const char*>(p), static_cast<qsizetype>(n));
            if (s.isEmpty()) s = std::move(piece);
            else s += piece;
            off += n * (wide ? 2 : 1);
            left -= n;
        }
        unsigned long long skip = runs * 4 + phonetic;
        while (skip > 0) {
            if (remaining() == 0) nextContinue();
            const size_t n = static_cast<size_t>(std::min<unsigned long long>(skip, remaining()));
            off += n;
            skip -= n;
        }
        if (!inPlace) {
            e.Pieced = true;
            e.Count = static_cast<std::uint32_t>(sstPieced_.size());
            sstPieced_.push_back(std::move(s));
        }
        sst_.push_back(e);
        if (sink_ == TSink::Model) sstText_.push_back(SharedText(static_cast<std::uint32_t>(sst_.size() - 1)));
    }
    // The strings fill the table's record and its CONTINUE records: a table that ends
    // before them has strings that were changed (zeroed) into shorter ones.
    const bool continued = static_cast<size_t>(data.size()) - pos >= 4 && static_cast<unsigned char>(data[static_cast<qsizetype>(pos)]) == 0x3C &&
                           data[static_cast<qsizetype>(pos) + 1] == 0;
    if (remaining() != 0 || continued)
        Damaged(QStringLiteral("the shared-string table ends at byte %1 of its record's %2, before the record does").arg(off).arg(rec.Size));
}
