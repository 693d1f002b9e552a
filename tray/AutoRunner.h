#pragma once
// TAutoRunner: runs the program at log-on through an XDG autostart entry.
#include <QObject>
#include <QString>

namespace brenwick {

enum class TLocation { CurrentUser, LocalMachine };
enum class TAutoRun { Run, RunServices };

// The entry lives in $XDG_CONFIG_HOME/autostart (CurrentUser) or in the first
// folder of $XDG_CONFIG_DIRS plus /autostart (LocalMachine), named
// <AppName>.desktop; Run and RunServices both map there.
class TAutoRunner : public QObject {
    Q_OBJECT
public:
    explicit TAutoRunner(QObject* parent = nullptr);
    // Created as from a stored description: takes appName and reads the state back.
    TAutoRunner(const QString& appName, QObject* parent);

    // While loading, AppName is taken (reading the state back) and nothing is written.
    void BeginLoading() { loading_ = true; }
    void EndLoading() { loading_ = false; }
    bool Loading() const { return loading_; }

    TLocation Location() const { return location_; }
    void SetLocation(TLocation value);
    TAutoRun AutoRunAs() const { return autoRunAs_; }
    void SetAutoRunAs(TAutoRun value);
    bool AutoRun() const { return autoRun_; }
    void SetAutoRun(bool value);
    QString AppName() const { return appName_; }
    void SetAppName(const QString& value);  // ignored unless loading
    QString KeyPath() const { return keyPath_; }

    // The program the entry starts; the running program unless set.
    QString ProgramPath() const;
    void SetProgramPath(const QString& path) { programPath_ = path; }

    // Removes the entry from both places, then writes it at location when AutoRun
    // is on. Never reports a failure.
    void WriteRunEntry(TLocation location, const QString& valueName);

    static QString AutostartDir(TLocation location);
    // The entry file of valueName, or empty when the name cannot be a file name.
    static QString EntryFile(TLocation location, const QString& valueName);
    // The entry's text, or empty when the program path holds a control character.
    static QString DesktopEntryText(const QString& name, const QString& programPath);
    // The Exec value of an entry that is present and not hidden; empty otherwise.
    static QString ReadEntryExec(const QString& file);
    // The program an Exec value runs (its first word, unquoted).
    static QString ExecProgram(const QString& exec);
    // Removes the entries named valueName, in both places, that run programPath or
    // a program of the file name programName; entries of other programs stay.
    static void RemoveEntriesOf(const QString& valueName, const QString& programPath, const QString& programName);

private:
    void Normalize();
    void ReadState();

    TLocation location_ = TLocation::CurrentUser;
    TAutoRun autoRunAs_ = TAutoRun::Run;
    bool autoRun_ = false;
    bool loading_ = false;
    QString appName_;
    QString keyPath_ = QStringLiteral("\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
    QString programPath_;
};

}  // namespace brenwick
