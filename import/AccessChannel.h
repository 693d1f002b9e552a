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
// Each message is a 32-bit length (little endian) and a body in QDataStream form that
// starts with its kind (one byte):
//   Refused   reason (byte)                                 nothing follows
//   Tables    names (QStringList)
//   Columns   count (quint32), per column name (QString), type and size (qint32);
//             the records the table says it has (qint64)
//   Row       the record's values (QVariantList)
//   End       records sent (qint64); whether the table ended (bool), not the limit
// Only header-only code here: the reader program links Qt Core and libmdb only.
#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QtEndian>

namespace kvaccess {

inline constexpr const char* kReaderProgram = "kelvane-access-reader";
inline constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_6_4;
// No message of a database of at most 2 GB is longer.
inline constexpr quint32 kMaxMessage = 0x7FFFFF00u;

enum class TMessage : quint8 { Refused = 1, Tables = 2, Columns = 3, Row = 4, End = 5 };
enum class TRefusal : quint8 { NotADatabase = 1, NoCatalog = 2, CutShort = 3, TableNotFound = 4, Damaged = 5 };

// A body started with its kind.
inline QDataStream& Begin(QDataStream& out, TMessage kind) {
    out.setVersion(kStreamVersion);
    out << quint8(kind);
    return out;
}

// The length that goes before a body.
inline QByteArray LengthPrefix(qsizetype bodySize) {
    QByteArray prefix(4, '\0');
    qToLittleEndian<quint32>(quint32(bodySize), prefix.data());
    return prefix;
}

}  // namespace kvaccess
