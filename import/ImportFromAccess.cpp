#include "import/ImportFromAccess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>

#include "import/AccessChannel.h"
#include "import/ImportMessages.h"
#include "model/AdmFiles.h"

extern char** environ;

namespace {

using kvaccess::TMessage;
using kvaccess::TRefusal;

constexpr int kPreviewRecords = 20;  // rows 1..19
// A reader that sends nothing for this long is caught in a loop of the damaged file.
constexpr int kQuietLimitMs = 30000;

// The DAO type numbers of the columns.
enum : int {
    kBool = 1, kByte = 2, kInt = 3, kLong = 4, kMoney = 5, kFloat = 6, kDouble = 7, kDateTime = 8,
    kBinary = 9, kText = 10, kOle = 11, kMemo = 12
};

QString NotFound(const QString& name, const QString& file) {
    return QStringLiteral("Table '%1' not found in '%2'").arg(name, file);
}

EDatabaseError CannotOpen(const QString& file, const QString& why) {
    return EDatabaseError(QStringLiteral("Cannot open Access database '%1': %2").arg(file, why));
}

EAccessDamaged Damaged(const QString& file, bool reading, const QString& detail = QString()) {
    return EAccessDamaged(QStringLiteral("Cannot %1 Access database '%2': the file is damaged%3")
                              .arg(reading ? QStringLiteral("read") : QStringLiteral("open"), file,
                                   detail.isEmpty() ? QString() : QStringLiteral(" (") + detail + QLatin1Char(')')));
}

// One run of the reader program, its standard output in a pipe. The destructor ends the
// run whatever state it is in.
class TReaderRun {
public:
    // The reader's command: mode, the file, then the other arguments.
    TReaderRun(const char* mode, const QString& fileName, const QStringList& more = {}) {
        const QString program = QFileInfo(RunningProgramPath()).absolutePath() + QLatin1Char('/') +
                                QString::fromLatin1(kvaccess::kReaderProgram);
        std::vector<QByteArray> bytes{QFile::encodeName(program), QByteArray(mode), QFile::encodeName(fileName)};
        for (const QString& a : more) bytes.push_back(a.toUtf8());
        std::vector<char*> argv;
        for (QByteArray& b : bytes) argv.push_back(b.data());
        argv.push_back(nullptr);
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw CannotOpen(fileName, QStringLiteral("no pipe to the reader program: ") + QString::fromLocal8Bit(std::strerror(errno)));
        posix_spawn_file_actions_t fa;
        posix_spawnattr_t attr;
        posix_spawn_file_actions_init(&fa);
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        // libmdb's warnings about the file are no business of the user's terminal.
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclosefrom_np(&fa, 3);
        sigset_t none, pipe;
        sigemptyset(&none);
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        posix_spawnattr_setsigmask(&attr, &none);
        // A reader whose parent stopped listening ends at its next write.
        posix_spawnattr_setsigdefault(&attr, &pipe);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        const int rc = ::posix_spawn(&pid_, argv[0], &fa, &attr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        ::close(fds[1]);
        if (rc != 0) {
            ::close(fds[0]);
            pid_ = -1;
            throw CannotOpen(fileName, QStringLiteral("the reader program '%1' cannot be started: %2")
                                           .arg(program, QString::fromLocal8Bit(std::strerror(rc))));
        }
        fd_ = fds[0];
    }
    ~TReaderRun() {
        if (fd_ >= 0) ::close(fd_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
    TReaderRun(const TReaderRun&) = delete;
    TReaderRun& operator=(const TReaderRun&) = delete;

    // The body of the next message; false when the output ended or made no sense, or the
    // reader stopped answering (quiet then is set).
    bool Read(QByteArray& body) {
        char prefix[4];
        if (!ReadExact(prefix, 4)) return false;
        const quint32 size = qFromLittleEndian<quint32>(prefix);
        if (size == 0 || size > kvaccess::kMaxMessage) return false;
        body.clear();
        // Grown as the bytes come, never ahead of them.
        constexpr quint32 kStep = 1u << 20;
        for (quint32 done = 0; done < size;) {
            const quint32 n = std::min(kStep, size - done);
            body.resize(qsizetype(done + n));
            if (!ReadExact(body.data() + done, n)) return false;
            done += n;
        }
        return true;
    }
    bool quiet = false;

private:
    bool ReadExact(char* to, size_t n) {
        while (n > 0) {
            if (pos_ == end_) {
                pollfd p{fd_, POLLIN, 0};
                const int ready = ::poll(&p, 1, kQuietLimitMs);
                if (ready < 0 && errno == EINTR) continue;
                if (ready == 0) quiet = true;
                if (ready <= 0) return false;
                const ssize_t got = ::read(fd_, buffer_, sizeof buffer_);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) return false;
                pos_ = 0;
                end_ = size_t(got);
            }
            const size_t take = std::min(n, end_ - pos_);
            std::memcpy(to, buffer_ + pos_, take);
            pos_ += take;
            to += take;
            n -= take;
        }
        return true;
    }
    pid_t pid_ = -1;
    int fd_ = -1;
    char buffer_[65536];
    size_t pos_ = 0, end_ = 0;
};

// A message read: its kind, and a reader of the fields after it.
struct TReaderMessage {
    QByteArray body;
    std::unique_ptr<kvaccess::TReader> in;
    TMessage kind{};
    bool Read(TReaderRun& run) {
        if (!run.Read(body)) return false;
        in = std::make_unique<kvaccess::TReader>(body);
        kind = TMessage(in->U8());
        return in->Ok();
    }
};

// The reason of a refusal, raised. Damage found in a table's pages, records or long values
// is met reading its records, also when the reader found it before the first.
[[noreturn]] void Refused(TReaderMessage& m, const QString& file, const QString& table, bool reading) {
    switch (TRefusal(m.in->U8())) {
    case TRefusal::NotADatabase: throw CannotOpen(file, QStringLiteral("it is no Access database libmdb can read"));
    case TRefusal::TableNotFound: throw EDatabaseError(NotFound(table, file));
    case TRefusal::NoCatalog: throw Damaged(file, false, QStringLiteral("its catalog cannot be read"));
    case TRefusal::CutShort: throw Damaged(file, false, QStringLiteral("it is cut short"));
    case TRefusal::DamagedDefinition:
        throw Damaged(file, false, QStringLiteral("the definition of table '%1' is damaged").arg(table));
    case TRefusal::DamagedPage: throw Damaged(file, true, QStringLiteral("a data page of table '%1' is damaged").arg(table));
    case TRefusal::DamagedRecord: throw Damaged(file, true, QStringLiteral("a record of table '%1' is damaged").arg(table));
    case TRefusal::DamagedLongValue:
        throw Damaged(file, true, QStringLiteral("a memo or OLE value of table '%1' cannot be read whole").arg(table));
    default: throw Damaged(file, reading);
    }
}

// The end of a run that sent no answer: the reader crashed, stopped answering or said
// something else.
EAccessDamaged Unanswered(const TReaderRun& run, const QString& file, bool reading) {
    return Damaged(file, reading, run.quiet ? QStringLiteral("reading it did not end") : QString());
}

}  // namespace

// --- Database ----------------------------------------------------------------------------

TAccessDatabase::TAccessDatabase(const QString& fileName) : fileName_(fileName) {
    const QFileInfo info(fileName);
    if (!info.isFile()) throw CannotOpen(fileName, QStringLiteral("the file does not exist"));
    if (info.size() < 3 * 2048) throw CannotOpen(fileName, QStringLiteral("the file is too short to be a database"));
}

TAccessDatabase::~TAccessDatabase() = default;

// The list is read when first asked for: an import opens its table by name, and the
// reader's run for the rows checks the catalog as the list's run would.
QStringList TAccessDatabase::UserTables() {
    if (listed_) return tables_;
    TReaderRun run("tables", fileName_);
    TReaderMessage m;
    if (!m.Read(run)) throw Unanswered(run, fileName_, false);
    if (m.kind == TMessage::Refused) Refused(m, fileName_, QString(), false);
    if (m.kind != TMessage::Tables) throw Damaged(fileName_, false);
    const quint32 count = m.in->U32();
    QStringList tables;
    // Each name takes its length at least.
    for (quint32 i = 0; i < count && m.in->Room(count - i, 4); ++i) tables.push_back(m.in->Text());
    if (!m.in->AtEnd()) throw Damaged(fileName_, false);
    tables_ = std::move(tables);
    listed_ = true;
    return tables_;
}

// --- Table -------------------------------------------------------------------------------

struct TAccessTable::Impl {
    QString file, table;
    qint64 limit = -1;
    std::unique_ptr<TReaderRun> run;
    qint64 stated = 0;   // the records the table says it holds
    qint64 fetched = 0;  // of this run
    bool ended = false;
    QVariantList values;
    bool onRecord = false;
};

std::unique_ptr<TAccessTable> TAccessDatabase::OpenTable(const QString& name, qint64 limit) {
    if (name.isEmpty()) throw EDatabaseError(NotFound(name, fileName_));
    std::unique_ptr<TAccessTable> table(new TAccessTable);
    table->d_ = std::make_unique<TAccessTable::Impl>();
    table->d_->file = fileName_;
    table->d_->table = name;
    table->d_->limit = limit;
    table->Start();
    return table;
}

// A new run of the reader from the table's first record.
void TAccessTable::Start() {
    Impl& d = *d_;
    d.run.reset();
    d.fetched = 0;
    d.ended = false;
    d.onRecord = false;
    d.values.clear();
    d.run = std::make_unique<TReaderRun>("rows", d.file, QStringList{d.table, QString::number(d.limit)});
    TReaderMessage m;
    if (!m.Read(*d.run)) throw Unanswered(*d.run, d.file, false);
    if (m.kind == TMessage::Refused) Refused(m, d.file, d.table, false);
    if (m.kind != TMessage::Columns) throw Damaged(d.file, false);
    const quint32 count = m.in->U32();
    std::vector<TAccessColumn> columns;
    // Each column takes its name's length, type and size at least.
    for (quint32 i = 0; i < count && m.in->Room(count - i, 12); ++i) {
        TAccessColumn c;
        c.Name = m.in->Text();
        c.Type = m.in->I32();
        c.Size = m.in->I32();
        columns.push_back(c);
    }
    d.stated = m.in->I64();
    if (!m.in->AtEnd()) throw Damaged(d.file, false);
    columns_ = std::move(columns);
}

TAccessTable::~TAccessTable() = default;

int TAccessTable::ColumnIndex(const QString& name) const {
    for (size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i].Name.compare(name, Qt::CaseInsensitive) == 0) return int(i);
    return -1;
}

int TAccessTable::RecordCount() const { return int(std::clamp<qint64>(d_->stated, 0, 2147483647)); }

void TAccessTable::Rewind() {
    // A run that has not moved yet is at the start already.
    if (d_->run && d_->fetched == 0 && !d_->ended) {
        d_->onRecord = false;
        return;
    }
    Start();
}

bool TAccessTable::Fetch() {
    Impl& d = *d_;
    d.onRecord = false;
    d.values.clear();
    if (!d.run || d.ended) return false;
    TReaderMessage m;
    if (!m.Read(*d.run)) {
        d.ended = true;
        throw Unanswered(*d.run, d.file, true);
    }
    if (m.kind == TMessage::Row) {
        const quint32 count = m.in->U32();
        if (count == columns_.size() && m.in->Room(count, 1))
            for (quint32 i = 0; i < count && m.in->Ok(); ++i) d.values.push_back(m.in->Value());
        if (!m.in->AtEnd() || d.values.size() != qsizetype(columns_.size())) {
            d.ended = true;
            throw Damaged(d.file, true);
        }
        ++d.fetched;
        d.onRecord = true;
        return true;
    }
    d.ended = true;
    if (m.kind == TMessage::Refused) Refused(m, d.file, d.table, true);
    qint64 sent = -1;
    bool tableEnded = false;
    if (m.kind == TMessage::End) {
        sent = m.in->I64();
        tableEnded = m.in->U8() != 0;
    }
    if (m.kind != TMessage::End || !m.in->AtEnd() || sent != d.fetched) throw Damaged(d.file, true);
    // libmdb ends a table quietly at a page it cannot read.
    if (tableEnded && d.fetched < d.stated)
        throw Damaged(d.file, true, QStringLiteral("%1 of its %2 records could be read").arg(d.fetched).arg(d.stated));
    d.run.reset();
    return false;
}

QVariant TAccessTable::Value(int i) {
    if (!d_->onRecord || i < 0 || i >= int(d_->values.size())) return QVariant();
    return d_->values[i];
}

// --- Wizard routines ---------------------------------------------------------------------

std::pair<QString, QString> AccessColumnType(const TAccessColumn& c) {
    auto t = [](const char* type) { return std::make_pair(QString::fromLatin1(type), QStringLiteral("0")); };
    switch (c.Type) {
    case kBool: case kByte: return t("tinyint");
    case kInt: return t("int");
    case kLong: return t("bigint");
    case kMoney: case kFloat: case kDouble: return t("double");
    case kDateTime: return t("datetime");
    case kText: return {QStringLiteral("varchar"), QString::number(c.Size)};
    case kMemo: return t("longtext");
    // Pictures and documents are bytes: a text column would refuse them.
    case kOle: case kBinary: return t("longblob");
    default: return t("longtext");
    }
}

void ListAccessTables(QStringList& names, const QString& fileName, const QString& tableName) {
    if (fileName.isEmpty())
        throw Exception(ImportMessage(ImportMsg::PropertyNotSpecified).replace(QStringLiteral("%s"), QStringLiteral("DatabaseName")));
    names.clear();
    if (!QFileInfo::exists(fileName)) return;
    try {
        TAccessDatabase db(fileName);
        if (tableName.isEmpty()) {
            names = db.UserTables();
            return;
        }
        const auto table = db.OpenTable(tableName, 0);
        for (const TAccessColumn& c : table->Columns()) names.push_back(c.Name);
    } catch (const EAccessDamaged&) {
        // The user is to learn why a file that is there lists nothing.
        throw;
    } catch (const std::exception&) {
        // The wizard only lists: what was found stays.
    }
}

void PreviewAccessTable(const QString& nameList, const QString& fileName, const TPreviewAddRow& addRow,
                        QStringList& names, const QString& tableName) {
    std::unique_ptr<TAccessDatabase> db;
    std::unique_ptr<TAccessTable> table;
    try {
        db = std::make_unique<TAccessDatabase>(fileName);
        table = db->OpenTable(tableName, kPreviewRecords - 1);
    } catch (const EAccessDamaged&) {
        throw;
    } catch (const EDatabaseError&) {
        names = nameList.isEmpty() ? QStringList() : nameList.split(QLatin1Char(';'));
        return;
    }
    if (nameList.isEmpty()) {
        names.clear();
        for (const TAccessColumn& c : table->Columns()) names.push_back(c.Name);
    } else {
        names = nameList.split(QLatin1Char(';'));
    }
    for (int j = 1; j < kPreviewRecords && table->Fetch(); ++j) {
        QVariantList values;
        for (const QString& n : names) {
            const int ci = table->ColumnIndex(n);
            values.push_back(ci >= 0 ? table->Value(ci) : QVariant());
        }
        if (addRow) addRow(j, values);
    }
}

std::vector<TImportTableStructure> GuessAccessStructure(const QString& fileName, const QStringList& tables) {
    std::vector<TImportTableStructure> out;
    TAccessDatabase db(fileName);
    for (const QString& name : tables) {
        TImportTableStructure s;
        s.TableName = name;
        s.SourceTableName = name;
        const auto table = db.OpenTable(name, 0);
        for (const TAccessColumn& c : table->Columns()) {
            const auto [type, length] = AccessColumnType(c);
            s.Columns.push_back({c.Name, type, length, c.Name});
        }
        out.push_back(std::move(s));
    }
    return out;
}

// --- The reader --------------------------------------------------------------------------

TZqImportFromAccess::TZqImportFromAccess() {
    TableType = TTableTypeImport::teAccess;
    SourceFileName = QStringLiteral("ZqImport") + StaticDefaultExt();
}

TZqImportFromAccess::~TZqImportFromAccess() = default;

QString TZqImportFromAccess::StaticFileFilter() {
    return ImportMessage(51) + QStringLiteral("|*.MDB|") + ImportMessage(ImportMsg::AllFilesFilter);
}

bool TZqImportFromAccess::CheckProperties(QString& propertyName) {
    if (TZqImportBaseComponent::CheckProperties(propertyName)) return true;
    if (SourceFileName.isEmpty()) {
        propertyName = QStringLiteral("SourceFileName");
        return true;
    }
    return false;
}

void TZqImportFromAccess::OpenSource() {
    CloseSource();
    // A database or table that cannot be opened ends the run with the reason.
    db_ = std::make_unique<TAccessDatabase>(SourceFileName);
    // The wizard names the table in the base's SourceTableName. Records past RowLast are
    // never read.
    const qint64 wanted = std::max<qint64>(0, qint64(RowLast) - RowFirst + 1);
    table_ = db_->OpenTable(!TableName.isEmpty() ? TableName : SourceTableName, wanted);
}

void TZqImportFromAccess::CloseSource() {
    table_.reset();
    db_.reset();
    has_ = false;
}

void TZqImportFromAccess::First() {
    counter_ = 0;
    has_ = false;
    if (!table_) return;
    table_->Rewind();
    has_ = table_->Fetch();
}

void TZqImportFromAccess::Next() {
    ++counter_;
    has_ = table_ && table_->Fetch();
}

bool TZqImportFromAccess::HasRecord() {
    return table_ && has_ && counter_ <= static_cast<long long>(RowLast) - RowFirst;
}

int TZqImportFromAccess::RecordCount() { return table_ ? table_->RecordCount() : 0; }

QVariant TZqImportFromAccess::GetSourceValue(const QVariant& column) {
    const int ci = table_ ? table_->ColumnIndex(column.toString()) : -1;
    if (ci < 0) return column;
    return table_->Value(ci);
}
