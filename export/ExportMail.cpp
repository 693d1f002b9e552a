#include "export/ExportMail.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace {
// The result mail systems give for a recipient they cannot take.
constexpr int kInvalidRecipient = 25;
}

int SendMailThroughClient(const TZqESendTo& sendTo, const QString& fallbackSubject, const QString& fileName,
                          const QString& text) {
    const QString recipient = sendTo.EMailRecipient().trimmed();
    // xdg-email reads words starting with "-" as options, so such a recipient could
    // change what it does.
    if (recipient.startsWith(QLatin1Char('-'))) return kInvalidRecipient;
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-email"));
    if (program.isEmpty()) return -1;

    QStringList args{QStringLiteral("--utf8")};
    const QString subject = sendTo.EMailSubject().isEmpty() ? fallbackSubject : sendTo.EMailSubject();
    args << QStringLiteral("--subject") << subject;
    if (!text.isEmpty()) {
        args << QStringLiteral("--body") << sendTo.EMailBody() + QStringLiteral("\r\n") + text;
    } else {
        if (!sendTo.EMailBody().isEmpty()) args << QStringLiteral("--body") << sendTo.EMailBody();
        args << QStringLiteral("--attach") << fileName;
    }
    if (!recipient.isEmpty()) args << recipient;

    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted()) return -1;
    // The composer is started by xdg-email, which then returns.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    if (p.exitStatus() != QProcess::NormalExit) return -1;
    return p.exitCode();
}
