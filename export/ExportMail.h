#pragma once
// Hands an exported file, or a text, to the desktop's mail composer through xdg-email.
#include <QString>

#include "export/ExportSettings.h"

// Subject: sendTo's, else fallbackSubject. With text: the body is the note and text
// (CR LF between), nothing attached; without: the note and fileName attached. The
// composer always shows the message. Returns xdg-email's exit status (0 sent to the
// composer), -1 when xdg-email is missing, 25 for a recipient that looks like an
// option (starts with "-").
int SendMailThroughClient(const TZqESendTo& sendTo, const QString& fallbackSubject, const QString& fileName,
                          const QString& text);
