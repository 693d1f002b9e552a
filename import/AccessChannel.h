#pragma once
// What Kelvane and its Access reader program say to each other. libmdb follows page
// numbers and usage maps of the file without checking them, so a damaged database can
// crash it: it runs only in the reader program, a child that writes what it reads to
// its standard output, and a crash there ends that child alone.
//
//   kelvane-access-reader tables FILE              the user tables
//   kelvane-access-reader rows FILE TABLE LIMIT    the columns, then up to LIMIT records
//                                                  (-1: all of them)
//
// Each message is a length (u32) and a body that starts with its kind (u8):
//   Refused   reason (u8)                                   nothing follows
//   Tables    count (u32), the names (text)
//   Columns   count (u32), per column name (text), type and size (i32); the records the
//             table says it has (i64)
//   Row       count (u32), the record's values (value)
//   End       records sent (i64); 1 when the table ended, 0 at the limit (u8)
// Numbers are little endian; text is a length (u32) and UTF-8; a value is a tag (u8)
// and its payload: Null; bool (u8); i64; double (its 8 bytes); date and time (the day's
// Julian number i64, milliseconds of the day i32; local time); text; bytes (a length
// and the bytes). Nothing else is read, and no length or count is believed beyond the
// bytes that are there: what a crashed reader left is refused, never decoded into
// something larger. Header-only: the reader program links Qt Core and libmdb only.
#include <cstring>

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <QVariant>
#include <QtEndian>

namespace kvaccess {

inline constexpr const char* kReaderProgram = "kelvane-access-reader";
// No message of a database of at most 2 GB is longer.
inline constexpr quint32 kMaxMessage = 0x7FFFFF00u;

enum class TMessage : quint8 { Refused = 1, Tables = 2, Columns = 3, Row = 4, End = 5 };
// DamagedPage: a page the table's records are on is no data page of it; DamagedRecord: a
// record or a value lies outside its page or record; DamagedLongValue: a memo or OLE value
// cannot be read whole from its pages; DamagedDefinition: the table's columns contradict
// each other.
enum class TRefusal : quint8 {
    NotADatabase = 1, NoCatalog = 2, CutShort = 3, TableNotFound = 4, Damaged = 5,
    DamagedPage = 6, DamagedRecord = 7, DamagedLongValue = 8, DamagedDefinition = 9
};
enum class TTag : quint8 { Null = 0, Bool = 1, Int = 2, Double = 3, DateTime = 4, Text = 5, Bytes = 6 };

// Appends a message to out: Begin, the fields, End (which sets its length).
class TWriter {
public:
    explicit TWriter(QByteArray& out) : out_(out) {}
    TWriter& Begin(TMessage kind) {
        start_ = out_.size();
        U32(0);
        return U8(quint8(kind));
    }
    void End() { qToLittleEndian<quint32>(quint32(out_.size() - start_ - 4), out_.data() + start_); }
    TWriter& U8(quint8 v) {
        out_.append(char(v));
        return *this;
    }
    TWriter& U32(quint32 v) { return Raw(qToLittleEndian(v)); }
    TWriter& I32(qint32 v) { return Raw(qToLittleEndian(v)); }
    TWriter& I64(qint64 v) { return Raw(qToLittleEndian(v)); }
    TWriter& F64(double v) {
        quint64 bits;
        std::memcpy(&bits, &v, sizeof bits);
        return Raw(qToLittleEndian(bits));
    }
    TWriter& Bytes(const QByteArray& b) {
        U32(quint32(b.size()));
        out_.append(b);
        return *this;
    }
    TWriter& Text(const QString& s) { return Bytes(s.toUtf8()); }
    TWriter& Value(const QVariant& v) {
        switch (v.typeId()) {
        case QMetaType::Bool: return U8(quint8(TTag::Bool)).U8(v.toBool() ? 1 : 0);
        case QMetaType::LongLong: return U8(quint8(TTag::Int)).I64(v.toLongLong());
        case QMetaType::Double: return U8(quint8(TTag::Double)).F64(v.toDouble());
        case QMetaType::QDateTime: {
            const QDateTime dt = v.toDateTime();
            return U8(quint8(TTag::DateTime)).I64(dt.date().toJulianDay()).I32(dt.time().msecsSinceStartOfDay());
        }
        case QMetaType::QString: return U8(quint8(TTag::Text)).Text(v.toString());
        case QMetaType::QByteArray: return U8(quint8(TTag::Bytes)).Bytes(v.toByteArray());
        default: return U8(quint8(TTag::Null));
        }
    }

private:
    template <typename T>
    TWriter& Raw(T v) {
        out_.append(reinterpret_cast<const char*>(&v), qsizetype(sizeof v));
        return *this;
    }
    QByteArray& out_;
    qsizetype start_ = 0;
};

// Reads the fields of one message body; a field past its end, or a tag or length that
// makes no sense, clears Ok and reads as zero or empty from then on.
class TReader {
public:
    explicit TReader(const QByteArray& body) : p_(body.constData()), end_(body.constData() + body.size()) {}
    bool Ok() const { return ok_; }
    bool AtEnd() const { return ok_ && p_ == end_; }
    // Whether count items of at least size bytes each can still follow.
    bool Room(quint64 count, quint64 size) {
        if (count * size > quint64(end_ - p_)) ok_ = false;
        return ok_;
    }
    quint8 U8() { return Get<quint8>(); }
    quint32 U32() { return qFromLittleEndian(Get<quint32>()); }
    qint32 I32() { return qFromLittleEndian(Get<qint32>()); }
    qint64 I64() { return qFromLittleEndian(Get<qint64>()); }
    double F64() {
        const quint64 bits = qFromLittleEndian(Get<quint64>());
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    QByteArray Bytes() {
        const quint32 n = U32();
        if (!Room(n, 1)) return QByteArray();
        QByteArray b(p_, qsizetype(n));
        p_ += n;
        return b;
    }
    QString Text() { return QString::fromUtf8(Bytes()); }
    QVariant Value() {
        switch (TTag(U8())) {
        case TTag::Null: return QVariant();
        case TTag::Bool: return QVariant(U8() != 0);
        case TTag::Int: return QVariant(qlonglong(I64()));
        case TTag::Double: return QVariant(F64());
        case TTag::DateTime: {
            const QDate d = QDate::fromJulianDay(I64());
            const qint32 ms = I32();
            if (ms < 0 || ms >= 86400000) ok_ = false;
            return QVariant(QDateTime(d, QTime::fromMSecsSinceStartOfDay(ms)));
        }
        case TTag::Text: return QVariant(Text());
        case TTag::Bytes: return QVariant(Bytes());
        }
        ok_ = false;
        return QVariant();
    }

private:
    template <typename T>
    T Get() {
        T v{};
        if (!ok_ || quint64(end_ - p_) < sizeof v) {
            ok_ = false;
            return v;
        }
        std::memcpy(&v, p_, sizeof v);
        p_ += sizeof v;
        return v;
    }
    const char* p_;
    const char* end_;
    bool ok_ = true;
};

}  // namespace kvaccess
