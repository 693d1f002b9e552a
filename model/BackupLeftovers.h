#pragma once
// What a killed backup or restore leaves, found and removed when the next one starts:
// only names this program makes, only files of this user, and only where the process
// named in them no longer runs.
#include <QString>

// In a backup folder: ".<stem>.kvb.<pid>.part" (an archive being written) and
// "..<stem>.kvb.<pid>.part.<pid>.tmp" (one packed by an older version), together with
// the script "<stem>" (twelve digits) that such a file proves was that process's.
// Returns the number of files removed.
int RemoveBackupLeftovers(const QString& folder);

// The private folder a restore unpacks its archive into, with this process's id:
// "<temporary folder>/kelvane-restore-<pid>-XXXXXX" (a QTemporaryDir template).
QString RestoreWorkFolderTemplate();

// Restore folders of that form under the temporary folder whose process is gone.
// Returns the number of folders removed.
int RemoveRestoreLeftovers();

// True while a process of that id runs (or exists under another user).
bool ProcessRuns(qint64 pid);
