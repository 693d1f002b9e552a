#pragma once
// The local time that writers stamp into their files (dBase header date, SPSS creation
// date, PDF creation date). Tests fix it to check those bytes.
#include <functional>

#include <QDateTime>

QDateTime ExportNow();
// An empty function restores the system clock.
void SetExportClock(std::function<QDateTime()> clock);
