/*
 * Reads Paradox tables for import, checking the table file's header and data-block chain before
 * pxlib opens it. Each field of a loaded record is turned into a QVariant, and blobs are fetched
 * from the companion .MB file only when a value needs them. TParadoxTable owns the pxlib document,
 * the field layout, the current record's bytes and the lazily opened blob file. TParadoxBlobFile
 * turns a field's blob pointer into bytes. The preview, the structure guess and TZqImportFromBDE
 * each open a table, and a record must be read with ReadRecord before Value is asked for its
 * fields.
 */
#include "import/ImportFromParadox.h"

#include <cstdlib>
#include <cstring>

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTime>

// pxlib's header declares C functions without saying so.
extern "C" {
#include <paradox.h>
}

#include "client/MySQLDataset.h"
#include "import/ImportMessages.h"
#include "import/NumericCLocale.h"
#include "platform/CodePages.h"

namespace {

constexpr int kPreviewRecords = 20;     // rows 1..19
constexpr long kSdnOfDayZero = 1721425;  // Paradox counts days from 1 January of year 1
// Blocks of the .MB file are 4096 bytes: a single blob's block count is measured in them, and a
// shared blob must end inside its one block.
constexpr qint64 kMbBlock = 4096;
constexpr int kSubBlockSlots = 64;       // blob pointers of a suballocated block
// Slot i of a shared block lies at 12 + 5·i, so the 64 slots end at byte 332, the earliest offset
// a shared blob may start at.
constexpr int kSubBlockHeader = 12;

// Unsigned little-endian read: bytes 01 02 00 00 give 0x0201 = 513.
quint32 Le32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return quint32(u[0]) | quint32(u[1]) << 8 | quint32(u[2]) << 16 | quint32(u[3]) << 24;
}
quint16 Le16(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return quint16(u[0] | u[1] << 8);
}

// Fields of these types hold a leader plus a pointer and length in the record, and are read
// through BlobOf rather than pxlib's converters.
bool IsBlobType(int t) {
    return t == pxfMemoBLOb || t == pxfBLOb || t == pxfFmtMemoBLOb || t == pxfOLE || t == pxfGraphic;
}

// Whether a field of type can have size bytes in the record.
bool FieldSizeFits(int type, int size) {
    // Blob fields need at least 10 bytes because their last ten hold the 4-byte pointer and the
    // 4-byte length that Read and BlobOf take apart.
    switch (type) {
    case pxfAlpha: case pxfBytes: return size >= 1 && size <= 255;
    case pxfLogical: return size == 1;
    case pxfShort: return size == 2;
    case pxfDate: case pxfLong: case pxfAutoInc: case pxfTime: return size == 4;
    case pxfNumber: case pxfCurrency: case pxfTimestamp: return size == 8;
    case pxfBCD: return size == 17;
    case pxfMemoBLOb: case pxfBLOb: case pxfFmtMemoBLOb: case pxfOLE: case pxfGraphic: return size >= 10 && size <= 250;
    default: return false;
    }
}

// Day numbers are shifted to the serial day numbers pxlib converts; a result Qt cannot represent
// gives an invalid QDate.
QDate DateOfDays(long days) {
    int y = 0, m = 0, d = 0;
    PX_SdnToGregorian(days + kSdnOfDayZero, &y, &m, &d);
    return QDate(y, m, d);
}

void RequireParadox(bool dbase) {
    if (dbase) throw EDatabaseError("dBase tables are read by the dBase reader, not the Paradox reader");
}

}  // namespace

// Returns an empty string for a sound table, otherwise the reason it is refused. It reads from the
// file's current position, which must be 0, and it leaves the position moved.
QString ParadoxHeaderDamage(QFile& file) {
    const qint64 size = file.size();
    const QByteArray h = file.read(0x78);
    // The fixed header part is 0x58 bytes; 0x78 are read so that version 5 and later tables can be
    // checked too.
    if (h.size() < 0x58) return QStringLiteral("the file is too short to be a Paradox table");
    const char* p = h.constData();
    const int recordSize = Le16(p);
    const int headerSize = Le16(p + 0x02);
    const int fileType = static_cast<unsigned char>(p[0x04]);
    const int blockKb = static_cast<unsigned char>(p[0x05]);
    const quint32 records = Le32(p + 0x06);
    const int fileBlocks = Le16(p + 0x0C);
    const int firstBlock = Le16(p + 0x0E);
    const int version = static_cast<unsigned char>(p[0x39]);
    // The header must be a whole number of 2048-byte units, blocks 1 to 32 KB, and the version
    // byte 3 to 12.
    if (recordSize == 0 || headerSize < 0x58 || headerSize % 0x800 != 0 || blockKb < 1 || blockKb > 32 || version < 3 ||
        version > 12)
        return QStringLiteral("it is no Paradox table");
    if (fileType != pxfFileTypIndexDB && fileType != pxfFileTypNonIndexDB)
        return QStringLiteral("it is a Paradox index, not a table");
    // Each field takes a descriptor (type and size) and a name pointer in the header, after
    // the fixed part and the table name's pointer; pxlib reads as many as the count says
    // (0xFFFF took minutes of seeks).
    const int fieldCount = Le16(p + 0x21);
    // Example: a version 7 table with 20 fields needs 0x78 + 4 + 120 = 244 bytes and fits a
    // 2048-byte header, while 0xFFFF fields need over 393000 and are refused.
    const int fieldsStart = version >= 5 ? 0x78 : 0x58;
    if (fieldsStart + 4 + qint64(fieldCount) * 6 > headerSize)
        return QStringLiteral("its header is damaged: %1 fields do not fit in its %2 bytes").arg(fieldCount).arg(headerSize);
    // Tables of version 4 and later mark the first key field FF00FF00h and keep theirs after.
    const quint32 key1 = Le32(p + 0x25);
    // The h.size() test keeps the read at 0x5C inside the bytes actually read.
    if ((key1 != 0 && key1 != 0xFF00FF00u) || (version >= 5 && h.size() >= 0x60 && Le32(p + 0x5C) != 0))
        return QStringLiteral("the table is encrypted");
    const qint64 blockSize = qint64(blockKb) * 1024;
    // Example: a 2048-byte header with ten 4 KB blocks needs 2048 + 40960 = 43008 bytes.
    const qint64 expected = headerSize + qint64(fileBlocks) * blockSize;
    if (size < expected) return QStringLiteral("the file is cut short (%1 of %2 bytes)").arg(size).arg(expected);
    // The chain of data blocks: every block inside the file, none twice, and the records
    // they hold as many as the header says.
    quint64 counted = 0;
    int visited = 0;
    // The walk starts at the header's first block and follows each block's next number until 0;
    // counting visits caps it at fileBlocks, so a cycle ends as damage instead of looping forever.
    for (int block = firstBlock; block != 0;) {
        if (block > fileBlocks || ++visited > fileBlocks) return QStringLiteral("its chain of data blocks is damaged");
        char head[6];
        if (!file.seek(headerSize + qint64(block - 1) * blockSize) || file.read(head, 6) != 6)
            return QStringLiteral("its chain of data blocks is damaged");
        // The block's last-used offset is signed: a negative one means an empty block. Otherwise
        // it holds used/recordSize + 1 records, e.g. 50-byte records and offset 100 give 3 (at 0,
        // 50, 100), and the last must end inside the block after its 6-byte head.
        const int used = static_cast<qint16>(Le16(head + 4));
        if (used >= 0) {
            if (used + recordSize > blockSize - 6) return QStringLiteral("its chain of data blocks is damaged");
            counted += quint64(used / recordSize + 1);
        }
        block = Le16(head);
    }
    // The records found in the chain must equal the header's count exactly.
    if (counted != records)
        return QStringLiteral("its data blocks hold %1 records, its header says %2").arg(counted).arg(records);
    return QString();
}

// Depends on the enumerators from teParadox to teODBC being consecutive values.
std::vector<TTableTypeImport> AllImportFormats() {
    std::vector<TTableTypeImport> all;
    for (int t = int(TTableTypeImport::teParadox); t <= int(TTableTypeImport::teODBC); ++t)
        all.push_back(static_cast<TTableTypeImport>(t));
    return all;
}

// --- The .MB reader ----------------------------------------------------------------------

struct TParadoxBlobFile::Impl {
    QFile file;
};

// Looks in the table's folder, hidden files included, for "<base>.MB" in any letter case;
// completeBaseName drops only the last suffix. Returns an empty string when there is none.
QString TParadoxBlobFile::BlobFileOf(const QString& tableFile) {
    const QFileInfo info(tableFile);
    const QString base = info.completeBaseName();
    const QDir dir = info.absoluteDir();
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden))
        if (name.compare(base + QStringLiteral(".MB"), Qt::CaseInsensitive) == 0) return dir.filePath(name);
    return QString();
}

TParadoxBlobFile::TParadoxBlobFile(const QString& fileName) : d_(std::make_unique<Impl>()) {
    d_->file.setFileName(fileName);
    if (!d_->file.open(QIODevice::ReadOnly))
        throw EFOpenError(QStringLiteral("Cannot open the blob file '%1': %2").arg(fileName, d_->file.errorString()));
}

TParadoxBlobFile::~TParadoxBlobFile() = default;

qint64 TParadoxBlobFile::Size() const { return d_->file.size(); }

// The range test is written as length > Size() - offset so the sum cannot overflow; a zero length
// returns empty bytes without seeking, and a short read throws rather than returning part.
QByteArray TParadoxBlobFile::ReadAt(qint64 offset, qint64 length, const QString& fieldName) {
    if (offset < 0 || length < 0 || offset > Size() || length > Size() - offset)
        throw EReadError(QStringLiteral("The blob of field %1 lies outside the blob file '%2'")
                             .arg(fieldName, d_->file.fileName()));
    QByteArray bytes;
    if (length == 0) return bytes;
    if (!d_->file.seek(offset)) throw EReadError(QStringLiteral("Cannot read the blob file '%1'").arg(d_->file.fileName()));
    bytes = d_->file.read(length);
    if (bytes.size() != length)
        throw EReadError(QStringLiteral("Cannot read the blob file '%1'").arg(d_->file.fileName()));
    return bytes;
}

// The field's last ten bytes hold a 4-byte address (low byte a slot index, the rest the block's
// offset in the file) and then a 4-byte length. For example, address 0x00003004 means slot 4 of
// the block at offset 12288.
QByteArray TParadoxBlobFile::Read(const char* field, int len, bool graphic, const QString& fieldName) {
    const int leader = len - 10;
    const quint32 where = Le32(field + leader);
    const qint64 size = Le32(field + leader + 4);
    const int index = int(where & 0xff);
    const qint64 block = where & 0xffffff00u;
    auto bad = [&](const QString& why) {
        return EReadError(QStringLiteral("The blob of field %1 cannot be read from '%2': %3")
                              .arg(fieldName, d_->file.fileName(), why));
    };
    if (block == 0) throw bad(QStringLiteral("its pointer is zero"));
    const QByteArray head = ReadAt(block, 3, fieldName);
    const int type = static_cast<unsigned char>(head[0]);
    // A graphic blob has a 17-byte block header, and its stored length counts 8 bytes that come
    // before the picture and are skipped.
    const int headerSize = graphic ? 17 : 9;
    const qint64 prefix = graphic ? 8 : 0;  // part of the stored size, not of the picture
    if (size < prefix) throw bad(QStringLiteral("its length is wrong"));
    if (type == 2) {
        // One blob in one or more whole blocks: type, block count, length, modification.
        if (index != 0xff) throw bad(QStringLiteral("a single-blob block is addressed as a shared one"));
        // The single-blob header holds the type byte, a 16-bit block count and the 32-bit length,
        // which must match the record's length. A count of 0 skips the size test; otherwise, e.g.,
        // 9 + 5000 bytes fit 2 blocks of 4096.
        const QByteArray h = ReadAt(block, headerSize, fieldName);
        if (Le32(h.constData() + 3) != quint32(size)) throw bad(QStringLiteral("the lengths disagree"));
        const qint64 blocks = Le16(h.constData() + 1);
        if (blocks > 0 && headerSize + size > blocks * kMbBlock) throw bad(QStringLiteral("it is longer than its blocks"));
        return ReadAt(block + headerSize, size - prefix, fieldName);
    }
    if (type == 3) {
        // A shared block: 64 five-byte pointers (offset/16, length in 16-byte units
        // rounded up, modification, length mod 16) after a 12-byte header.
        if (index >= kSubBlockSlots) throw bad(QStringLiteral("its slot number is out of range"));
        // The blob's five-byte slot is read from the slot table that follows the 12-byte header.
        const QByteArray p = ReadAt(block + kSubBlockHeader + index * 5, 5, fieldName);
        const qint64 start = qint64(static_cast<unsigned char>(p[0])) * 16;
        const int units = static_cast<unsigned char>(p[1]);
        const int rest = static_cast<unsigned char>(p[4]);
        // A usable slot starts past the slot table, has at least one unit and a last-unit count of
        // at most 16, and the blob ends within the 4096-byte block.
        if (start < kSubBlockHeader + kSubBlockSlots * 5 || units == 0 || rest > 16 || start + size > kMbBlock)
            throw bad(QStringLiteral("its slot does not hold it"));
        // The slot keeps the length too (the last unit's bytes, 0 or 16 for a full one): a
        // record whose length is another has a damaged one.
        const qint64 stored = qint64(units - 1) * 16 + (rest == 0 ? 16 : rest);
        if (size != stored) throw bad(QStringLiteral("the lengths disagree"));
        return ReadAt(block + start + prefix, size - prefix, fieldName);
    }
    throw bad(QStringLiteral("the block holds no blob"));
}

// --- The table ---------------------------------------------------------------------------

struct TParadoxTable::Doc {
    // px is closed and then deleted by the destructor when set; messages collects pxlib's error
    // texts through CollectPxError, which PX_new3 is given its address for.
    pxdoc_t* px = nullptr;
    QStringList messages;
    ~Doc() {
        if (px) {
            PX_close(px);
            PX_delete(px);
        }
    }
};

namespace {

// pxlib reports errors through this callback; data is the message list passed to PX_new3.
void CollectPxError(pxdoc_t*, int, const char* msg, void* data) {
    if (data && msg) static_cast<QStringList*>(data)->push_back(QString::fromUtf8(msg).trimmed());
}
// A zero-byte request is made one byte so that a null result only ever means the allocation
// failed; calloc also zeroes the memory.
void* PxAlloc(pxdoc_t*, size_t size, const char*) { return std::calloc(1, size ? size : 1); }
void* PxRealloc(pxdoc_t*, void* mem, size_t size, const char*) { return std::realloc(mem, size ? size : 1); }
void PxFree(pxdoc_t*, void* mem) { std::free(mem); }

}  // namespace

// Clears the list after joining, so each error shows only pxlib's messages since the previous
// call.
QString TParadoxTable::PxMessages() {
    QString text = doc_->messages.join(QLatin1Char(' '));
    doc_->messages.clear();
    return text;
}

TParadoxTable::TParadoxTable(const QString& fileName) : fileName_(fileName), doc_(std::make_unique<Doc>()) {
    auto fail = [&](const QString& why) {
        return EDatabaseError(QStringLiteral("Cannot open Paradox table '%1': %2").arg(fileName, why));
    };
    const QFileInfo info(fileName);
    if (!info.isFile()) throw fail(QStringLiteral("the file does not exist"));
    {
        // pxlib trusts the header and its block chain: a damaged one can make it loop or
        // read far outside the file. They are checked here first.
        QFile file(fileName);
        if (!file.open(QIODevice::ReadOnly)) throw fail(file.errorString());
        const QString damage = ParadoxHeaderDamage(file);
        if (!damage.isEmpty()) throw fail(damage);
    }
    doc_->px = PX_new3(CollectPxError, PxAlloc, PxRealloc, PxFree, &doc_->messages);
    if (!doc_->px) throw fail(QStringLiteral("pxlib could not start"));
    if (PX_open_file(doc_->px, QFile::encodeName(fileName).constData()) < 0) {
        // A failed open leaves nothing worth closing.
        PX_delete(doc_->px);
        doc_->px = nullptr;
        throw fail(PxMessages());
    }
    pxhead_t* h = doc_->px->px_head;
    const int count = PX_get_num_fields(doc_->px);
    if (!h || count <= 0 || h->px_recordsize <= 0) throw fail(QStringLiteral("the header lists no fields"));
    if (h->px_filetype != pxfFileTypIndexDB && h->px_filetype != pxfFileTypNonIndexDB)
        throw fail(QStringLiteral("the file is an index, not a table"));
    // Offsets add up in field order: lengths 10, 4 and 8 give offsets 0, 10 and 14 and a record of
    // 22 bytes.
    int offset = 0;
    for (int i = 0; i < count; ++i) {
        const pxfield_t* pf = PX_get_field(doc_->px, i);
        if (!pf || pf->px_flen <= 0) throw fail(QStringLiteral("a field has no length"));
        TParadoxField f;
        f.Name = QString::fromLatin1(pf->px_fname ? pf->px_fname : "");
        f.Type = static_cast<unsigned char>(pf->px_ftype);
        f.Size = pf->px_flen;
        // A type pxlib does not know, or a size its type cannot have, would read the
        // record's bytes as something they are not.
        if (!FieldSizeFits(f.Type, f.Size))
            throw fail(QStringLiteral("its header is damaged: field %1 has type %2 and size %3")
                           .arg(f.Name)
                           .arg(f.Type)
                           .arg(f.Size));
        f.Decimals = pf->px_fdc;
        f.Offset = offset;
        offset += pf->px_flen;
        fields_.push_back(f);
    }
    // Offsets past the record would read outside the buffer.
    if (offset != PX_get_recordsize(doc_->px)) throw fail(QStringLiteral("the field lengths do not make up the record"));
    // A negative count from pxlib is treated as an empty table.
    records_ = std::max(0, PX_get_num_records(doc_->px));
    // A table that names no code page is read as the memos are (1252); one whose page is
    // none there is has a damaged header: its text would become replacement characters.
    if (h->px_doscodepage == 0) h->px_doscodepage = 1252;
    codePage_ = h->px_doscodepage;
    if (!IsCodePageInstalled(codePage_))
        throw fail(QStringLiteral("its header is damaged: code page %1 is unknown").arg(codePage_));
    // Alpha text comes back as UTF-8 for Value's fromUtf8. Messages from opening are dropped so
    // they do not prefix the first read error.
    PX_set_targetencoding(doc_->px, "UTF-8");
    doc_->messages.clear();
    record_.resize(offset);
}

TParadoxTable::~TParadoxTable() = default;

// Matches names in any letter case; with duplicate names the first field wins, and an unknown name
// gives -1.
int TParadoxTable::FieldIndex(const QString& name) const {
    for (size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i].Name.compare(name, Qt::CaseInsensitive) == 0) return int(i);
    return -1;
}

// loaded_ is cleared first, so after a failed read Value refuses instead of reading the previous
// record's bytes. recNo counts from 0, while the message counts from 1.
void TParadoxTable::ReadRecord(int recNo) {
    loaded_ = false;
    if (recNo < 0 || recNo >= records_ || !PX_get_record(doc_->px, recNo, record_.data())) {
        const QString why = PxMessages();
        throw EReadError(QStringLiteral("Cannot read record %1 of '%2'%3")
                             .arg(recNo + 1)
                             .arg(fileName_, why.isEmpty() ? QString() : QStringLiteral(": ") + why));
    }
    loaded_ = true;
}

// Short values lie in the field's leader with a zero pointer; for example, a 30-byte memo field
// has a 20-byte leader, so a 12-byte memo is taken from the record. A graphic's length may come
// out negative after removing its 8-byte prefix, and max clamps it to 0.
QByteArray TParadoxTable::BlobOf(const TParadoxField& f, const char* raw) {
    if (f.Size < 10) throw EReadError(QStringLiteral("Field %1 is too short for a blob").arg(f.Name));
    const int leader = f.Size - 10;
    const qint64 size = Le32(raw + leader + 4);
    const bool graphic = f.Type == pxfGraphic;
    const qint64 length = graphic ? size - 8 : size;
    // Short values live in the record itself, with no pointer; one with a pointer is
    // checked against the blob file's length (a damaged length would cut the value).
    if (length <= leader && Le32(raw + leader) == 0) return QByteArray(raw, int(std::max<qint64>(0, length)));
    // The blob file is looked up and opened once per table. A failure is kept in blobError_, so
    // every later blob fails at once with the same reason and no new search.
    if (!blobs_) {
        if (blobError_) throw EReadError(*blobError_);
        const QString mb = TParadoxBlobFile::BlobFileOf(fileName_);
        try {
            if (mb.isEmpty())
                throw EFOpenError(QStringLiteral("The blob file of '%1' is missing").arg(fileName_));
            blobs_ = std::make_unique<TParadoxBlobFile>(mb);
        } catch (const std::exception& e) {
            blobError_ = QString::fromUtf8(e.what());
            throw EReadError(*blobError_);
        }
    }
    return blobs_->Read(raw, f.Size, graphic, f.Name);
}

QVariant TParadoxTable::Value(int i) {
    if (!loaded_) throw EReadError(QStringLiteral("No record of '%1' is read").arg(fileName_));
    if (i < 0 || i >= int(fields_.size())) return QVariant();
    const TParadoxField& f = fields_[size_t(i)];
    // pxlib's converters change the bytes they are given: hand them a copy.
    QByteArray copy(record_.constData() + f.Offset, f.Size);
    char* raw = copy.data();
    pxdoc_t* px = doc_->px;
    TNumericCLocale cLocale;
    // Stored numbers, dates and times have their sign bit flipped: all zero bytes are no
    // value (pxlib's own test of 4-byte fields reads past them on 64-bit systems).
    switch (f.Type) {
    case pxfShort: case pxfLong: case pxfAutoInc: case pxfNumber: case pxfCurrency: case pxfLogical:
    case pxfDate: case pxfTime: case pxfTimestamp:
        // An all-zero field of these types gives a null value before any conversion is tried.
        if (copy.count('\0') == copy.size()) return QVariant();
        break;
    default:
        break;
    }
    switch (f.Type) {
    case pxfAlpha: {
        char* text = nullptr;
        // A failed or empty conversion gives null; the text pxlib allocated is freed through its
        // own free callback.
        if (PX_get_data_alpha(px, raw, f.Size, &text) <= 0 || !text) return QVariant();
        QString s = QString::fromUtf8(text);
        px->free(px, text);
        return s;
    }
    case pxfShort: {
        short v = 0;
        return PX_get_data_short(px, raw, f.Size, &v) > 0 ? QVariant(qlonglong(v)) : QVariant();
    }
    case pxfLong: case pxfAutoInc: {
        long v = 0;
        return PX_get_data_long(px, raw, f.Size, &v) > 0 ? QVariant(qlonglong(v)) : QVariant();
    }
    case pxfNumber: case pxfCurrency: {
        double v = 0;
        return PX_get_data_double(px, raw, f.Size, &v) > 0 ? QVariant(v) : QVariant();
    }
    case pxfLogical: {
        char v = 0;
        return PX_get_data_byte(px, raw, f.Size, &v) > 0 ? QVariant(v != 0) : QVariant();
    }
    case pxfDate: {
        long v = 0;
        if (PX_get_data_long(px, raw, f.Size, &v) <= 0) return QVariant();
        return DateOfDays(v);
    }
    case pxfTime: {
        long v = 0;
        if (PX_get_data_long(px, raw, f.Size, &v) <= 0) return QVariant();
        // The value is milliseconds since midnight, and the modulo keeps it inside one day:
        // 3723000 gives 01:02:03.
        return QTime::fromMSecsSinceStartOfDay(int(v % 86400000));
    }
    case pxfTimestamp: {
        double v = 0;
        if (PX_get_data_double(px, raw, f.Size, &v) <= 0) return QVariant();
        // Milliseconds since day zero are split into a day number for DateOfDays and milliseconds
        // within that day, e.g. 738000 days plus 3600000 ms give that date at 01:00.
        const qint64 ms = qint64(v);
        return QDateTime(DateOfDays(long(ms / 86400000)), QTime::fromMSecsSinceStartOfDay(int(ms % 86400000)));
    }
    case pxfBCD: {
        char* text = nullptr;
        // BCD values come back as pxlib's decimal text with the field's decimals, not as a double.
        if (PX_get_data_bcd(px, reinterpret_cast<unsigned char*>(raw), f.Decimals, &text) <= 0 || !text)
            return QVariant();
        QString s = QString::fromLatin1(text);
        px->free(px, text);
        return s;
    }
    case pxfBytes: {
        if (copy.count('\0') == copy.size()) return QVariant();
        return copy;
    }
    default:
        break;
    }
    if (IsBlobType(f.Type)) {
        // No length: no value, unless a pointer says there is one (a damaged length).
        if (f.Size >= 10 && Le32(raw + f.Size - 6) == 0) {
            if (Le32(raw + f.Size - 10) != 0)
                throw EReadError(QStringLiteral("The blob of field %1 cannot be read: its length is zero, its pointer is not")
                                     .arg(f.Name));
            return QVariant();
        }
        const QByteArray bytes = BlobOf(f, raw);
        // Memo text is decoded from the table's code page; the other blob types come back as their
        // raw bytes.
        if (f.Type == pxfMemoBLOb || f.Type == pxfFmtMemoBLOb)
            return CodePageToUnicode(codePage_ > 0 ? codePage_ : 1252, std::string_view(bytes.constData(), size_t(bytes.size())));
        return bytes;
    }
    return QVariant();
}

// Returns a column type and its length text. Only alpha fields carry a length (their byte size);
// every other type gives "0", and BCD with any unlisted type falls to longtext.
std::pair<QString, QString> ParadoxColumnType(const TParadoxField& f) {
    auto t = [](const char* type) { return std::make_pair(QString::fromLatin1(type), QStringLiteral("0")); };
    switch (f.Type) {
    case pxfAlpha: return {QStringLiteral("varchar"), QString::number(f.Size)};
    case pxfShort: return t("smallint");
    case pxfLong: case pxfAutoInc: return t("int");
    case pxfLogical: return t("tinyint");
    case pxfNumber: case pxfCurrency: return t("double");
    case pxfDate: return t("date");
    case pxfTime: return t("time");
    case pxfTimestamp: return t("datetime");
    // Binary values keep their bytes: a text column would fail or mangle them.
    case pxfBytes: case pxfGraphic: case pxfBLOb: case pxfOLE: return t("longblob");
    case pxfMemoBLOb: case pxfFmtMemoBLOb: return t("longtext");
    default: return t("longtext");
    }
}

void PreviewBDETable(QString& nameList, const QString& fileName, const TPreviewAddRow& addRow, QStringList* names,
                     bool dbase) {
    // dBase is refused before the table is opened.
    RequireParadox(dbase);
    TParadoxTable table(fileName);
    // An empty list is filled with every field in table order, and that is also handed back
    // through names.
    if (nameList.isEmpty()) {
        QStringList all;
        for (const TParadoxField& f : table.Fields()) all.push_back(f.Name);
        if (names) *names = all;
        nameList = all.join(QLatin1Char(';'));
    }
    const QStringList wanted = nameList.split(QLatin1Char(';'));
    // Shows records 1 to 19 at most, fewer for a smaller table; a name that is no field gives a
    // null cell. Errors from ReadRecord itself still propagate to the caller.
    for (int i = 1; i < kPreviewRecords && i <= table.RecordCount(); ++i) {
        table.ReadRecord(i - 1);
        QVariantList values;
        for (const QString& n : wanted) {
            const int fi = table.FieldIndex(n);
            QVariant v;
            if (fi >= 0) {
                try {
                    v = table.Value(fi);
                } catch (const EReadError&) {
                    // The preview shows what it can; the import logs the row.
                }
            }
            values.push_back(v);
        }
        if (addRow) addRow(i, values);
    }
}

// Gives one structure named after the file's base name, with one column per field whose source
// name is the field name.
std::vector<TImportTableStructure> GuessBDEStructure(const QString& fileName, bool dbase) {
    RequireParadox(dbase);
    TParadoxTable table(fileName);
    TImportTableStructure s;
    for (const TParadoxField& f : table.Fields()) {
        const auto [type, length] = ParadoxColumnType(f);
        s.Columns.push_back({f.Name, type, length, f.Name});
    }
    s.TableName = QFileInfo(fileName).completeBaseName();
    return {s};
}

// --- The reader --------------------------------------------------------------------------

TZqImportFromBDE::TZqImportFromBDE() { TableType = TTableTypeImport::teParadox; }

TZqImportFromBDE::~TZqImportFromBDE() = default;

QString TZqImportFromBDE::StaticFileFilter() { return ImportMessage(ImportMsg::AllFilesFilter); }

// Returns true with the name of the first property that is missing: the base class's checks come
// first, then the source file.
bool TZqImportFromBDE::CheckProperties(QString& propertyName) {
    if (TZqImportBaseComponent::CheckProperties(propertyName)) return true;
    if (SourceFileName.isEmpty()) {
        propertyName = QStringLiteral("SourceFileName");
        return true;
    }
    return false;
}

void TZqImportFromBDE::OpenSource() {
    // The old table is released first, so a failed open leaves none open.
    table_.reset();
    RequireParadox(EngineTableType == TTableType::ttDBase);
    // Opened here, not on First: a file that is no table ends the run with the reason.
    table_ = std::make_unique<TParadoxTable>(SourceFileName);
    row_ = 0;
    loadedRow_ = -1;
}

void TZqImportFromBDE::CloseSource() { table_.reset(); }

// loadedRow_ = -1 forces the first value asked for afterwards to read its record again.
void TZqImportFromBDE::First() {
    row_ = 0;
    loadedRow_ = -1;
}

void TZqImportFromBDE::Next() { ++row_; }

bool TZqImportFromBDE::HasRecord() { return table_ && row_ < table_->RecordCount(); }

int TZqImportFromBDE::RecordCount() { return table_ ? table_->RecordCount() : 0; }

// A name that is no field of the table goes to the base class. A record is read only when its row
// changes, so all the columns of one row share a single read.
QVariant TZqImportFromBDE::GetSourceValue(const QVariant& column) {
    const QString name = column.toString();
    const int fi = table_ ? table_->FieldIndex(name) : -1;
    if (fi < 0) return TZqImportBaseComponent::GetSourceValue(column);
    if (loadedRow_ != row_) {
        table_->ReadRecord(row_);
        loadedRow_ = row_;
    }
    return table_->Value(fi);
}
