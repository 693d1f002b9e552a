/*
 * Keeps scheduled work items as JSON files in a private folder under the user's config location
 * and mirrors them into the user's crontab as one marked block. TScheduler::Connect finds the
 * crontab program and makes the folder. Activate and NewWorkItem hand out TWorkItem objects that
 * point back to their scheduler, and TWorkItem::Save stores the JSON through Write and then calls
 * RebuildCrontab. RebuildCrontab reads the table with "crontab -l", builds the block from the
 * CronLines of every item that loads, and puts it where the old block was, leaving other lines
 * alone. It installs the result with "crontab -" only when the bytes differ. Lookups by name
 * ignore letter case, and control characters are refused because each job must stay on a single
 * crontab line.
 */
#include "platform/Scheduler.h"

#include "platform/CommandLineWords.h"

#include <algorithm>
#include <cerrno>

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

// RebuildCrontab finds the block by comparing whole lines with these two texts byte for byte; if a
// text changed, an existing block would no longer be found and a second block would be appended.
const char* const kBegin = "# BEGIN Kelvane scheduled work items (rebuilt by Kelvane; edits inside are lost)";
const char* const kEnd = "# END Kelvane scheduled work items";
// Index 0 is Sunday, matching bit 0 of WeekDays and cron's weekday number 0.
const char* const kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Load turns an index in this array into TTriggerType and Write indexes it by int(Type), so the
// order is tied to that enum's values.
const char* const kTypeNames[] = {"once", "daily", "weekly", "monthly"};

// Catches tab, newline and every other C0 character as well as DEL; a newline in any field would
// split a crontab line.
bool HasControl(const QString& s)
{
    return std::any_of(s.begin(), s.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

// One word for /bin/sh inside a crontab line. Cron turns an unescaped "%" into a
// line break and drops the backslash of "\%", so every "%" is written as "\%"
// between single-quoted pieces; nothing else in a line is touched by cron.
QString CronShellWord(const QString& word)
{
    // Example: a%b's splits into "a" and "b's" and becomes 'a'\%'b'\''s'; cron drops the
    // backslash, and sh then reads a%b's as one word.
    QStringList pieces;
    for (QString piece : word.split(QLatin1Char('%'))) {
        // Ends the quoted piece, adds an escaped quote and opens a new quoted piece, because a
        // single-quoted sh string cannot hold a quote.
        piece.replace(QLatin1Char('\''), QLatin1String("'\\''"));
        pieces << QLatin1Char('\'') + piece + QLatin1Char('\'');
    }
    return pieces.join(QLatin1String("\\%"));
}

// Zero-pads both parts, so (9, 5) gives "09:05"; the same text is stored in the "time" field that
// ReadTime parses.
QString TimeText(int hour, int minute)
{
    return QStringLiteral("%1:%2").arg(hour, 2, 10, QLatin1Char('0')).arg(minute, 2, 10, QLatin1Char('0'));
}

// Lists the set bits in ascending order as bit index plus base; for example, MonthDays with bits 0
// and 14 and base 1 gives {1, 15}.
template <class Bits>
QList<int> BitList(Bits bits, int count, int base)
{
    QList<int> out;
    for (int i = 0; i < count; ++i)
        if (bits & (Bits(1) << i))
            out << i + base;
    return out;
}

QString JoinNumbers(const QList<int>& list)
{
    QStringList s;
    for (int v : list)
        s << QString::number(v);
    return s.join(QLatin1Char(','));
}

// Needs exactly one colon and numbers in 0..23 and 0..59. The fields are assigned even when this
// fails, but Load then rejects the whole item.
bool ReadTime(const QJsonObject& o, TWorkItemTrigger& t)
{
    const QStringList hm = o.value(QLatin1String("time")).toString().split(QLatin1Char(':'));
    if (hm.size() != 2)
        return false;
    bool ok1 = false, ok2 = false;
    t.Hour = hm[0].toInt(&ok1);
    t.Minute = hm[1].toInt(&ok2);
    return ok1 && ok2 && t.Hour >= 0 && t.Hour < 24 && t.Minute >= 0 && t.Minute < 60;
}

// Entries that are not integers read as -1 and are skipped like out-of-range ones; [1, 31, 40]
// with range 1..31 sets bits 0 and 30.
template <class Bits>
Bits ReadBits(const QJsonValue& v, int low, int high)
{
    Bits bits = 0;
    for (const QJsonValue& x : v.toArray()) {
        const int n = x.toInt(-1);
        if (n >= low && n <= high)
            bits |= Bits(1) << (n - low);
    }
    return bits;
}

QJsonArray BitsArray(const QList<int>& list)
{
    QJsonArray a;
    for (int v : list)
        a.append(v);
    return a;
}

}  // namespace

// The cast to uint32 makes a negative HRESULT print as eight unsigned hex digits rather than with
// a minus sign.
QString HResultHex(HRESULT hr)
{
    return QStringLiteral("%1").arg(std::uint32_t(hr), 8, 16, QLatin1Char('0')).toUpper();
}

// ---- triggers ----

QString TWorkItemTrigger::Text() const
{
    // Gives a readable description; a weekly trigger with bits 1 and 5 at 7:30 reads "At 07:30
    // every Mon, Fri".
    QString at = QStringLiteral("At ") + TimeText(Hour, Minute);
    switch (Type) {
    case TTriggerType::Once: return at + QStringLiteral(" on ") + Date.toString(Qt::ISODate);
    case TTriggerType::Daily: return at + QStringLiteral(" every day");
    case TTriggerType::Weekly: {
        QStringList days;
        for (int d : BitList(WeekDays, 7, 0))
            days << QLatin1String(kDayNames[d]);
        return at + QStringLiteral(" every ") + days.join(QStringLiteral(", "));
    }
    case TTriggerType::Monthly: {
        QStringList months;
        for (int m : BitList(Months, 12, 0))
            months << QLatin1String(kMonthNames[m]);
        // When all twelve month bits are set, the text says "every month"; for example, days {1,
        // 15} read "At 07:30 on day 1, 15 of every month".
        const QString of = (Months & 0x0FFF) == 0x0FFF ? QStringLiteral("every month") : months.join(QStringLiteral(", "));
        return at + QStringLiteral(" on day ") + JoinNumbers(BitList(MonthDays, 31, 1)).replace(QLatin1Char(','), QStringLiteral(", ")) +
               QStringLiteral(" of ") + of;
    }
    }
    return at;
}

// Returns the five cron fields (minute, hour, day, month, weekday), or an empty text when the
// trigger cannot be expressed; CronLines then skips the trigger.
QString TWorkItemTrigger::CronFields() const
{
    if (Hour < 0 || Hour > 23 || Minute < 0 || Minute > 59)
        return {};
    const QString mh = QStringLiteral("%1 %2 ").arg(Minute).arg(Hour);
    switch (Type) {
    case TTriggerType::Once:
        if (!Date.isValid())
            return {};
        // Only day and month fit in cron, so the line would fire every year without the year test
        // that CronLines puts in front of the command.
        return mh + QStringLiteral("%1 %2 *").arg(Date.day()).arg(Date.month());
    case TTriggerType::Daily: return mh + QStringLiteral("* * *");
    case TTriggerType::Weekly:
        // Without any weekday bit there is nothing to list, so the trigger is dropped rather than
        // left with an empty weekday field.
        if (!(WeekDays & 0x7F))
            return {};
        return mh + QStringLiteral("* * ") + JoinNumbers(BitList(WeekDays, 7, 0));
    case TTriggerType::Monthly: {
        // Leaving the weekday as "*" lets the day of month alone decide. For example, days {1,
        // 15}, months {1, 7} at 07:30 give "30 7 1,15 1,7 *".
        if (!(MonthDays & 0x7FFFFFFF) || !(Months & 0x0FFF))
            return {};
        const QString months = (Months & 0x0FFF) == 0x0FFF ? QStringLiteral("*") : JoinNumbers(BitList(Months, 12, 1));
        return mh + JoinNumbers(BitList(MonthDays, 31, 1)) + QLatin1Char(' ') + months + QStringLiteral(" *");
    }
    }
    return {};
}

// ---- work items ----

QString TWorkItem::Caption() const
{
    // The caption becomes the "# " comment line above an item's lines in the crontab block.
    return FName.endsWith(QLatin1String(".job"), Qt::CaseInsensitive) ? FName.chopped(4) : FName;
}

// Each setter refuses control characters with InvalidArg and keeps the old value; triggers are not
// checked on the way in, because CronFields drops those it cannot express.
HRESULT TWorkItem::SetApplicationName(const QString& v)
{
    if (HasControl(v))
        return SchedResult::InvalidArg;
    FApplication = v;
    return SchedResult::Ok;
}

HRESULT TWorkItem::SetParameters(const QString& v)
{
    if (HasControl(v))
        return SchedResult::InvalidArg;
    FParameters = v;
    return SchedResult::Ok;
}

HRESULT TWorkItem::SetWorkingDirectory(const QString& v)
{
    if (HasControl(v))
        return SchedResult::InvalidArg;
    FWorkingDirectory = v;
    return SchedResult::Ok;
}

HRESULT TWorkItem::SetTriggers(const std::vector<TWorkItemTrigger>& v)
{
    FTriggers = v;
    return SchedResult::Ok;
}

// CronLines quotes each of these words on its own, so sh does no further splitting or expansion on
// them.
QStringList TWorkItem::Arguments() const
{
    return SplitCommandLineWords(FParameters);
}

// Gives one line per trigger that has cron fields. A disabled item, an empty application or a
// field with control characters gives no lines, so RebuildCrontab leaves the item out of the
// block.
QStringList TWorkItem::CronLines() const
{
    QStringList lines;
    if (!FEnabled || FApplication.isEmpty() || HasControl(FApplication) || HasControl(FParameters) ||
        HasControl(FWorkingDirectory))
        return lines;
    // Runs without a display and with the same settings folders as the program that saved it.
    QString command = QStringLiteral("QT_QPA_PLATFORM=offscreen; export QT_QPA_PLATFORM; ");
    // Copies these variables from the process that rebuilds the table; empty values or values with
    // control characters are skipped, and the job then uses its own defaults.
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
        const QString value = qEnvironmentVariable(var);
        if (!value.isEmpty() && !HasControl(value))
            command += QStringLiteral("%1=%2; export %1; ").arg(QLatin1String(var), CronShellWord(value));
    }
    // Joining with && means the program does not start when the folder cannot be entered.
    if (!FWorkingDirectory.isEmpty())
        command += QStringLiteral("cd ") + CronShellWord(FWorkingDirectory) + QStringLiteral(" && ");
    // A program name starting with "-" would read as an option of exec.
    QString program = FApplication;
    // For example, "-x" becomes "./-x", which is looked up relative to the working directory.
    if (program.startsWith(QLatin1Char('-')))
        program.prepend(QStringLiteral("./"));
    // exec replaces the shell, so the process cron runs becomes the program itself.
    command += QStringLiteral("exec ") + CronShellWord(program);
    for (const QString& arg : Arguments())
        command += QLatin1Char(' ') + CronShellWord(arg);

    for (const TWorkItemTrigger& t : FTriggers) {
        const QString fields = t.CronFields();
        if (fields.isEmpty())
            continue;
        // Cron has no year field: a one-time trigger checks the year itself.
        const QString guard = t.Type == TTriggerType::Once
                                  ? QStringLiteral("[ \"$(date +\\%Y)\" = %1 ] || exit 0; ").arg(t.Date.year())
                                  : QString();
        // The year test escapes % for cron as well. For example, a one-time trigger on day 4 of
        // month 5 at 09:00 gives "0 9 4 5 *", then the year test, then the command.
        lines << fields + QLatin1Char(' ') + guard + command;
    }
    return lines;
}

// Needs a scheduler: items from Activate or NewWorkItem have one, while the bare items that
// RebuildCrontab loads do not. If the rebuild fails, the file stays written and its error code is
// returned.
HRESULT TWorkItem::Save()
{
    if (!FScheduler)
        return SchedResult::Fail;
    const HRESULT hr = FScheduler->Write(*this);
    if (hr != SchedResult::Ok)
        return hr;
    return FScheduler->RebuildCrontab();
}

// ---- scheduler ----

const char* TScheduler::BlockBegin() { return kBegin; }
const char* TScheduler::BlockEnd() { return kEnd; }

// The crontab program must be on PATH. On any failure the scheduler stays empty; on success the
// scheduler folder is narrowed to its owner, though the result of that call is not checked.
HRESULT TScheduler::Connect(std::shared_ptr<TScheduler>& scheduler)
{
    scheduler.reset();
    const QString crontab = QStandardPaths::findExecutable(QStringLiteral("crontab"));
    if (crontab.isEmpty())
        return SchedResult::NoService;
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (config.isEmpty())
        return SchedResult::Fail;
    const QString folder = config + QStringLiteral("/scheduler/tasks");
    if (!QDir().mkpath(folder))
        return SchedResult::AccessDenied;
    QFile::setPermissions(config + QStringLiteral("/scheduler"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    std::shared_ptr<TScheduler> s(new TScheduler());
    s->FFolder = folder;
    s->FCrontab = crontab;
    scheduler = std::move(s);
    return SchedResult::Ok;
}

// Accepts only names that make a single file in the tasks folder; the file name, including ".job",
// must fit in 255 UTF-8 bytes.
bool TScheduler::IsValidItemName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || HasControl(name) ||
        name.contains(QLatin1Char('/')))
        return false;
    return JobFileName(name).toUtf8().size() <= 255;
}

// Keeps an existing ending in any case: "Backup.JOB" stays as it is, while "Backup" becomes
// "Backup.job".
QString TScheduler::JobFileName(const QString& name)
{
    return name.endsWith(QLatin1String(".job"), Qt::CaseInsensitive) ? name : name + QStringLiteral(".job");
}

// The list is sorted ignoring case, and that order is also the order of items in the crontab
// block.
QStringList TScheduler::Enum() const
{
    // Names starting with "." are ordinary item names here, so hidden files count too.
    return QDir(FFolder).entryList({QStringLiteral("*.job")}, QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
}

namespace {

// The stored file of an item: the exact name, else the one that differs only in letter case.
QString FindItemFile(const TScheduler& s, const QString& name)
{
    // The name is checked before any file access, so a name with "/" or ".." is never looked up.
    // When several files differ only in case, the first in Enum order wins; an empty result means
    // none was found.
    const QString wanted = TScheduler::JobFileName(name);
    if (!TScheduler::IsValidItemName(wanted.chopped(4)))
        return {};
    if (QFileInfo(s.TasksFolder() + QLatin1Char('/') + wanted).isFile())
        return wanted;
    for (const QString& n : s.Enum())
        if (n.compare(wanted, Qt::CaseInsensitive) == 0)
            return n;
    return {};
}

}  // namespace

// Missing text fields load as empty and "enabled" defaults to true. A trigger with an unknown type
// or a bad time fails the whole item with InvalidData, leaving it partly filled. A date that
// cannot be read gives an invalid QDate, which CronFields drops.
HRESULT TScheduler::Load(const QString& fileName, TWorkItem& item) const
{
    QFile f(FFolder + QLatin1Char('/') + fileName);
    if (!f.open(QIODevice::ReadOnly))
        return f.exists() ? SchedResult::AccessDenied : SchedResult::NotFound;
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return SchedResult::InvalidData;
    const QJsonObject o = doc.object();
    item.FName = fileName;
    item.FApplication = o.value(QLatin1String("application")).toString();
    item.FParameters = o.value(QLatin1String("parameters")).toString();
    item.FWorkingDirectory = o.value(QLatin1String("workingDirectory")).toString();
    item.FEnabled = o.value(QLatin1String("enabled")).toBool(true);
    item.FTriggers.clear();
    for (const QJsonValue& v : o.value(QLatin1String("triggers")).toArray()) {
        const QJsonObject t = v.toObject();
        TWorkItemTrigger trigger;
        const QString type = t.value(QLatin1String("type")).toString();
        const auto* found = std::find_if(std::begin(kTypeNames), std::end(kTypeNames),
                                         [&](const char* n) { return type == QLatin1String(n); });
        if (found == std::end(kTypeNames) || !ReadTime(t, trigger))
            return SchedResult::InvalidData;
        trigger.Type = TTriggerType(found - std::begin(kTypeNames));
        trigger.Date = QDate::fromString(t.value(QLatin1String("date")).toString(), Qt::ISODate);
        trigger.WeekDays = ReadBits<std::uint8_t>(t.value(QLatin1String("weekDays")), 0, 6);
        trigger.MonthDays = ReadBits<std::uint32_t>(t.value(QLatin1String("monthDays")), 1, 31);
        // A missing "months" field means every month, but an empty array means no month, which
        // CronFields then drops.
        trigger.Months = t.contains(QLatin1String("months"))
                             ? ReadBits<std::uint16_t>(t.value(QLatin1String("months")), 1, 12)
                             : std::uint16_t(0x0FFF);
        item.FTriggers.push_back(trigger);
    }
    // Checked again here because the file may have been edited by hand. FSaved marks the item as
    // backed by a file, which lets Write overwrite it.
    if (HasControl(item.FApplication) || HasControl(item.FParameters) || HasControl(item.FWorkingDirectory))
        return SchedResult::InvalidData;
    item.FSaved = true;
    return SchedResult::Ok;
}

HRESULT TScheduler::Write(TWorkItem& item)
{
    if (HasControl(item.FApplication) || HasControl(item.FParameters) || HasControl(item.FWorkingDirectory))
        return SchedResult::InvalidArg;
    // A new item must not take over a file that appeared since it was created.
    if (!item.FSaved && !FindItemFile(*this, item.FName).isEmpty())
        return SchedResult::Exists;
    // Each trigger stores only the fields its type uses; "time" is always written in the form
    // ReadTime expects.
    QJsonArray triggers;
    for (const TWorkItemTrigger& t : item.FTriggers) {
        QJsonObject o;
        o.insert(QLatin1String("type"), QLatin1String(kTypeNames[int(t.Type)]));
        o.insert(QLatin1String("time"), TimeText(t.Hour, t.Minute));
        switch (t.Type) {
        case TTriggerType::Once: o.insert(QLatin1String("date"), t.Date.toString(Qt::ISODate)); break;
        case TTriggerType::Daily: break;
        case TTriggerType::Weekly: o.insert(QLatin1String("weekDays"), BitsArray(BitList(t.WeekDays, 7, 0))); break;
        case TTriggerType::Monthly:
            o.insert(QLatin1String("monthDays"), BitsArray(BitList(t.MonthDays, 31, 1)));
            // Months are always written, so a file written here never falls back to the all-months
            // default; Months 0 is stored as [].
            o.insert(QLatin1String("months"), BitsArray(BitList(t.Months, 12, 1)));
            break;
        }
        triggers.append(o);
    }
    QJsonObject o;
    o.insert(QLatin1String("application"), item.FApplication);
    o.insert(QLatin1String("parameters"), item.FParameters);
    o.insert(QLatin1String("workingDirectory"), item.FWorkingDirectory);
    o.insert(QLatin1String("enabled"), item.FEnabled);
    o.insert(QLatin1String("triggers"), triggers);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failure
    // leaves the old file as it was.
    QSaveFile f(FFolder + QLatin1Char('/') + item.FName);
    if (!f.open(QIODevice::WriteOnly))
        return SchedResult::AccessDenied;
    f.write(QJsonDocument(o).toJson(QJsonDocument::Indented));
    if (!f.commit())
        return SchedResult::Fail;
    item.FSaved = true;
    return SchedResult::Ok;
}

// On any failure the item pointer stays empty.
HRESULT TScheduler::Activate(const QString& name, std::shared_ptr<TWorkItem>& item)
{
    item.reset();
    const QString file = FindItemFile(*this, name);
    if (file.isEmpty())
        return SchedResult::NotFound;
    auto loaded = std::make_shared<TWorkItem>();
    // shared_from_this needs the scheduler to be owned by a shared_ptr, which Connect sets up; the
    // loaded item keeps the scheduler alive so that Save can use it.
    loaded->FScheduler = shared_from_this();
    const HRESULT hr = Load(file, *loaded);
    if (hr != SchedResult::Ok)
        return hr;
    item = std::move(loaded);
    return SchedResult::Ok;
}

// Only checks the name and builds the item in memory; nothing is written until Save, and Write
// checks again for a file that appeared in the meantime.
HRESULT TScheduler::NewWorkItem(const QString& name, std::shared_ptr<TWorkItem>& item)
{
    item.reset();
    const QString file = JobFileName(name);
    if (!IsValidItemName(file.chopped(4)))
        return SchedResult::InvalidArg;
    if (!FindItemFile(*this, file).isEmpty())
        return SchedResult::Exists;
    auto created = std::make_shared<TWorkItem>();
    created->FScheduler = shared_from_this();
    created->FName = file;
    item = std::move(created);
    return SchedResult::Ok;
}

HRESULT TScheduler::Delete(const QString& name)
{
    const QString file = FindItemFile(*this, name);
    if (file.isEmpty())
        return SchedResult::NotFound;
    // The line goes first: an item listed nowhere must never be started by the crontab.
    const HRESULT hr = RebuildCrontab(file);
    // If the rebuild fails, the file is kept and no line has been removed, so item and crontab
    // still agree.
    if (hr != SchedResult::Ok)
        return hr;
    QFile item(FFolder + QLatin1Char('/') + file);
    if (!item.remove()) {
        // Kept and listed, so its line comes back.
        const QString why = QStringLiteral("its file could not be removed: ") + item.errorString();
        // The reason is saved before this call and assigned after it, because RebuildCrontab
        // clears FLastError when it starts; the rebuild's own result is ignored.
        RebuildCrontab();
        FLastError = why;
        return SchedResult::AccessDenied;
    }
    return SchedResult::Ok;
}

// A change of case only is allowed: renaming "a.job" to "A.job" finds "a.job" as taken, which
// equals from, so the file is linked to the new name and the old one is unlinked.
HRESULT TScheduler::Rename(const QString& oldName, const QString& newName)
{
    const QString from = FindItemFile(*this, oldName);
    if (from.isEmpty())
        return SchedResult::NotFound;
    const QString to = JobFileName(newName);
    if (!IsValidItemName(to.chopped(4)))
        return SchedResult::InvalidArg;
    const QString taken = FindItemFile(*this, to);
    if (!taken.isEmpty() && taken != from)
        return SchedResult::Exists;
    if (to == from)
        return SchedResult::Ok;
    // link + unlink: never replaces a file that appears meanwhile.
    const QByteArray src = QFile::encodeName(FFolder + QLatin1Char('/') + from);
    const QByteArray dst = QFile::encodeName(FFolder + QLatin1Char('/') + to);
    // link fails with EEXIST when the target exists, which is reported as Exists; every other
    // error is reported as AccessDenied.
    if (::link(src.constData(), dst.constData()) != 0)
        return errno == EEXIST ? SchedResult::Exists : SchedResult::AccessDenied;
    ::unlink(src.constData());
    // The rebuild brings the caption and the block order in line with the new file name.
    return RebuildCrontab();
}

HRESULT TScheduler::RebuildCrontab()
{
    return RebuildCrontab(QString());
}

// leaving names a file that is still in the folder but must get no lines, which lets Delete drop
// an item's lines before removing its file.
HRESULT TScheduler::RebuildCrontab(const QString& leaving)
{
    FLastError.clear();
    // One rebuild at a time, also across processes (a window and a scheduled job).
    QLockFile lock(QFileInfo(FFolder).absolutePath() + QStringLiteral("/crontab.lock"));
    lock.setStaleLockTime(60 * 1000);
    if (!lock.tryLock(30 * 1000)) {
        FLastError = QStringLiteral("another program held the crontab's lock for 30 seconds");
        return SchedResult::Fail;
    }

    QProcess list;
    list.start(FCrontab, {QStringLiteral("-l")});
    if (!list.waitForStarted(30000)) {
        FLastError = FCrontab + QStringLiteral(" -l could not be started: ") + list.errorString();
        return SchedResult::NoService;
    }
    list.closeWriteChannel();
    if (!list.waitForFinished(30000)) {
        FLastError = FCrontab + QStringLiteral(" -l did not finish within 30 seconds");
        return SchedResult::CrontabFailed;
    }
    QByteArray current = list.readAllStandardOutput();
    // A failed "crontab -l" counts as an empty table only when it printed nothing and its error
    // output contains "no crontab".
    if (list.exitStatus() != QProcess::NormalExit || list.exitCode() != 0) {
        // "no crontab for <user>" is an empty table; any other failure must not
        // lead to the user's table being overwritten.
        const QByteArray err = list.readAllStandardError();
        if (!current.isEmpty() || !err.contains("no crontab")) {
            const QString said = QString::fromLocal8Bit(err).simplified();
            FLastError = said.isEmpty() ? FCrontab + QStringLiteral(" -l failed") : said;
            return SchedResult::CrontabFailed;
        }
        current.clear();
    }

    // Items that fail to load or give no lines are left out silently; each kept item is preceded
    // by a "# " line with its caption.
    QStringList blockLines;
    for (const QString& name : Enum()) {
        if (name == leaving)
            continue;
        TWorkItem item;
        if (Load(name, item) != SchedResult::Ok)
            continue;
        const QStringList lines = item.CronLines();
        if (lines.isEmpty())
            continue;
        blockLines << QStringLiteral("# ") + item.Caption();
        blockLines << lines;
    }
    // With nothing to schedule the block is empty, so the marker lines are removed as well.
    QByteArray block;
    if (!blockLines.isEmpty()) {
        block = QByteArray(kBegin) + '\n';
        for (const QString& l : blockLines)
            block += l.toUtf8() + '\n';
        block += QByteArray(kEnd) + '\n';
    }

    // Lines outside the block stay byte for byte; the block keeps its place.
    QList<QByteArray> lines = current.split('\n');
    const bool endedWithNewline = current.isEmpty() || current.endsWith('\n');
    if (endedWithNewline && !lines.isEmpty())
        lines.removeLast();
    // Takes the first begin line and the first end line after it; only that span is replaced.
    qsizetype begin = -1, end = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (begin < 0 && lines[i] == kBegin)
            begin = i;
        else if (begin >= 0 && lines[i] == kEnd) {
            end = i;
            break;
        }
    }
    // A begin line without an end is refused, because it is unclear where the block ends.
    if (begin >= 0 && end < 0) {
        // A damaged block: the table is left to the user.
        FLastError = QStringLiteral("the crontab has the line \"") + QString::fromLatin1(kBegin) +
                        QStringLiteral("\" without the line that ends its block");
        return SchedResult::CrontabFailed;
    }
    QByteArray before, after;
    // Without a block, every line goes into before and after stays empty, so the new block is
    // appended at the end.
    const qsizetype cut1 = begin >= 0 ? begin : lines.size();
    for (qsizetype i = 0; i < cut1; ++i)
        before += lines[i] + '\n';
    for (qsizetype i = begin >= 0 ? end + 1 : lines.size(); i < lines.size(); ++i)
        after += lines[i] + '\n';
    // When the table did not end with a newline, the last line after the block again has none.
    if (!endedWithNewline && begin >= 0 && !after.isEmpty())
        after.chop(1);
    QByteArray updated = before + block + after;
    // For example, "x" with a block to add gives "x\n" followed by the block, instead of adding a
    // newline the user did not have.
    if (!endedWithNewline && begin < 0) {
        // No block before and no newline at the end: keep the bytes, add one only when a block follows.
        updated = current;
        if (!block.isEmpty())
            updated += '\n' + block;
    }
    // An unchanged table is not reinstalled, so a save that changes no line does not run "crontab
    // -".
    if (updated == current)
        return SchedResult::Ok;

    QProcess install;
    // "crontab -" reads the whole new table from standard input and replaces the old one.
    install.start(FCrontab, {QStringLiteral("-")});
    if (!install.waitForStarted(30000)) {
        FLastError = FCrontab + QStringLiteral(" - could not be started: ") + install.errorString();
        return SchedResult::NoService;
    }
    install.write(updated);
    install.closeWriteChannel();
    if (!install.waitForFinished(30000)) {
        FLastError = FCrontab + QStringLiteral(" - did not finish within 30 seconds");
        return SchedResult::CrontabFailed;
    }
    // A non-zero exit means the table was not installed; the program's error text, with its
    // whitespace squeezed, becomes FLastError.
    if (install.exitStatus() != QProcess::NormalExit || install.exitCode() != 0) {
        // The crontab program's own words say why.
        const QString said = QString::fromLocal8Bit(install.readAllStandardError()).simplified();
        FLastError = said.isEmpty() ? FCrontab + QStringLiteral(" - failed") : said;
        return SchedResult::CrontabFailed;
    }
    return SchedResult::Ok;
}
