/*
 * Keeps one XDG autostart entry file per application name in step with the autorun settings.
 * ReadState finds out whether an entry exists, looking in the user folder first and then in the
 * first system folder. WriteRunEntry deletes both copies and writes the new one. Every setter goes
 * through Normalize, which forces Run for user entries and rebuilds keyPath_; SetAutoRun and
 * SetLocation also rewrite the file. The loading flag lets the name-taking constructor read state
 * without writing, and SetAppName works only between BeginLoading and EndLoading. The static
 * helpers build entry paths, write and parse the quoting of Exec, and remove entries that run a
 * given program.
 */
#include "tray/AutoRunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSaveFile>
#include <QTextStream>

namespace brenwick {

TAutoRunner::TAutoRunner(QObject* parent) : QObject(parent) {}

// Loading is switched on around SetAppName because SetAppName is ignored otherwise, and so that
// reading the state back writes no entry file.
TAutoRunner::TAutoRunner(const QString& appName, QObject* parent) : QObject(parent) {
    BeginLoading();
    SetAppName(appName);
    EndLoading();
}

void TAutoRunner::Normalize() {
    // A user's own entry can only be a Run entry.
    if (location_ == TLocation::CurrentUser) autoRunAs_ = TAutoRun::Run;
    keyPath_ = QStringLiteral("\\Software\\Microsoft\\Windows\\CurrentVersion\\") +
               (autoRunAs_ == TAutoRun::Run ? QStringLiteral("Run") : QStringLiteral("RunServices"));
}

// WriteRunEntry gets the new location before location_ changes. Both old entry files are removed
// and, when AutoRun is on, the entry is written again at value; with AutoRun off only the removal
// happens.
void TAutoRunner::SetLocation(TLocation value) {
    if (value == location_) return;
    WriteRunEntry(value, appName_);
    location_ = value;
    Normalize();
}

// Only the derived key path changes; no file is rewritten. With location_ at CurrentUser,
// Normalize sets the value back to Run at once.
void TAutoRunner::SetAutoRunAs(TAutoRun value) {
    if (value == autoRunAs_) return;
    autoRunAs_ = value;
    Normalize();
}

// Ignored while loading. Otherwise the file is rewritten at once: removed, and created again when
// value is true.
void TAutoRunner::SetAutoRun(bool value) {
    if (value == autoRun_ || loading_) return;
    autoRun_ = value;
    Normalize();
    WriteRunEntry(location_, appName_);
}

void TAutoRunner::SetAppName(const QString& value) {
    if (!loading_) return;
    appName_ = value;
    ReadState();
}

// An entry counts only when it has a non-empty Exec and is not Hidden=true. The user entry wins
// when both exist; when neither exists, location_ keeps its previous value.
void TAutoRunner::ReadState() {
    if (!ReadEntryExec(EntryFile(TLocation::CurrentUser, appName_)).isEmpty()) {
        location_ = TLocation::CurrentUser;
        autoRun_ = true;
    } else if (!ReadEntryExec(EntryFile(TLocation::LocalMachine, appName_)).isEmpty()) {
        location_ = TLocation::LocalMachine;
        autoRun_ = true;
    } else {
        autoRun_ = false;
    }
    Normalize();
}

QString TAutoRunner::ProgramPath() const {
    return programPath_.isEmpty() ? QCoreApplication::applicationFilePath() : programPath_;
}

// An empty or relative XDG_CONFIG_HOME falls back to ~/.config. For LocalMachine,
// XDG_CONFIG_DIRS="xdg:/etc/a:/etc/b" skips the relative "xdg" and gives /etc/a/autostart; with no
// absolute folder the result is /etc/xdg/autostart.
QString TAutoRunner::AutostartDir(TLocation location) {
    if (location == TLocation::CurrentUser) {
        QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
        if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
        return base + QStringLiteral("/autostart");
    }
    QString first;
    for (const QString& d : qEnvironmentVariable("XDG_CONFIG_DIRS").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(d)) { first = d; break; }
    if (first.isEmpty()) first = QStringLiteral("/etc/xdg");
    return first + QStringLiteral("/autostart");
}

// Refusing '/', a leading dot and control characters keeps the result a single visible file
// directly in the autostart folder. Callers treat the empty result as no entry.
QString TAutoRunner::EntryFile(TLocation location, const QString& valueName) {
    if (valueName.isEmpty() || valueName.contains(QLatin1Char('/')) || valueName.startsWith(QLatin1Char('.')))
        return {};
    for (QChar c : valueName)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return {};
    return AutostartDir(location) + QLatin1Char('/') + valueName + QStringLiteral(".desktop");
}

QString TAutoRunner::DesktopEntryText(const QString& name, const QString& programPath) {
    // Exec: one quoted argument ("\"", "`", "$", "\\" escaped with "\\", "%" doubled),
    // then the string escape of the whole value, which doubles every "\\" again.
    QString arg = QStringLiteral("\"");
    for (QChar c : programPath) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return {};
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            arg += QLatin1Char('\\');
        if (c == QLatin1Char('%')) arg += QLatin1Char('%');
        arg += c;
    }
    arg += QLatin1Char('"');
    // Worked through: /opt/a$b becomes "/opt/a\$b" after the loop and "/opt/a\\$b" after this
    // line. A path holding 50% gets 50%%, which this line leaves as it is.
    arg.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    // The name gets only the string escape. Control characters become spaces so the name cannot
    // end its line and start another key.
    QString shown = name;
    shown.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    for (QChar& c : shown)
        if (c.unicode() < 0x20) c = QLatin1Char(' ');
    return QStringLiteral("[Desktop Entry]\nType=Application\nName=") + shown + QStringLiteral("\nExec=") + arg +
           QStringLiteral("\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
}

// Keys are read only inside the [Desktop Entry] group, and a later Exec replaces an earlier one.
// Hidden=true returns empty at once, even after an Exec has been seen.
QString TAutoRunner::ReadEntryExec(const QString& file) {
    if (file.isEmpty()) return {};
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    QTextStream in(&f);
    bool inEntry = false;
    QString exec;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inEntry) continue;
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq < 0) continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("Hidden") && value == QLatin1String("true")) return {};
        if (key == QLatin1String("Exec")) exec = value;
    }
    return exec;
}

QString TAutoRunner::ExecProgram(const QString& exec) {
    // The string escape of the value first, then the quoting of the word.
    QString v;
    // Undoes DesktopEntryText: "/opt/a\\$b" turns into "/opt/a\$b" here, and the quoted loop below
    // gives /opt/a$b. A lone backslash at the very end is kept as it is.
    for (int i = 0; i < exec.size(); ++i) {
        if (exec[i] == QLatin1Char('\\') && i + 1 < exec.size()) {
            const QChar n = exec[++i];
            v += n == QLatin1Char('s') ? QChar(' ') : n == QLatin1Char('n') ? QChar('\n') : n == QLatin1Char('t') ? QChar('\t') : n;
        } else {
            v += exec[i];
        }
    }
    v = v.trimmed();
    QString word;
    // An unquoted value gives its text up to the first space, so "/usr/bin/x --y" yields
    // /usr/bin/x.
    if (!v.startsWith(QLatin1Char('"'))) {
        word = v.section(QLatin1Char(' '), 0, 0);
    } else {
        for (int i = 1; i < v.size(); ++i) {
            if (v[i] == QLatin1Char('\\') && i + 1 < v.size()) word += v[++i];
            else if (v[i] == QLatin1Char('"')) break;
            else word += v[i];
        }
    }
    return word.replace(QStringLiteral("%%"), QStringLiteral("%"));
}

// Only entries whose program comes out non-empty are candidates. An entry is deleted when it runs
// exactly programPath or any program whose file name is programName, so an entry of that name
// pointing at another program stays.
void TAutoRunner::RemoveEntriesOf(const QString& valueName, const QString& programPath, const QString& programName) {
    for (TLocation at : {TLocation::CurrentUser, TLocation::LocalMachine}) {
        const QString file = EntryFile(at, valueName);
        const QString program = ExecProgram(ReadEntryExec(file));
        if (program.isEmpty()) continue;
        if (program == programPath || QFileInfo(program).fileName() == programName) QFile::remove(file);
    }
}

// Both removals are named after appName_, while the new file is named after valueName. A program
// path with a control character gives no text, so after the removals nothing is written.
void TAutoRunner::WriteRunEntry(TLocation location, const QString& valueName) {
    if (loading_) return;
    const QString user = EntryFile(TLocation::CurrentUser, appName_);
    const QString machine = EntryFile(TLocation::LocalMachine, appName_);
    if (!user.isEmpty()) QFile::remove(user);
    if (!machine.isEmpty()) QFile::remove(machine);
    if (!autoRun_) return;
    const QString file = EntryFile(location, valueName);
    if (file.isEmpty()) return;
    // Falls back to valueName when no display name is set.
    QString name = QGuiApplication::applicationDisplayName();
    if (name.isEmpty()) name = valueName;
    const QString text = DesktopEntryText(name, ProgramPath());
    if (text.isEmpty()) return;
    // The mkpath result is not checked; if the folder is still missing, open fails and nothing is
    // written. QSaveFile replaces the file only on commit, so a failed write leaves no partial
    // entry.
    QDir().mkpath(AutostartDir(location));
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) return;
    out.write(text.toUtf8());
    out.commit();
}

}  // namespace brenwick
