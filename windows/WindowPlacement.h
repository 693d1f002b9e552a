#pragma once

#include <QString>

class QWidget;
class TRegistry;

// A document window's place under its registry key: "_left", "_top", "_width", "_height" as
// text and "_maximize" as a DWORD. Nothing is applied unless all four numbers are there.
void LoadWindowPlacement(QWidget* window, const QString& registryKey);
void WriteWindowPlacement(TRegistry& reg, const QWidget* window);
