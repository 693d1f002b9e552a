/*
 * Counts visible columns and deep-copies a collection; copying a collection onto itself does
 * nothing.
 */
#include "export/ExportColumns.h"

int TZqEColumns::VisibleCount() const {
    int n = 0;
    for (const auto& c : items_) n += c->Visible ? 1 : 0;
    return n;
}

void TZqEColumns::Assign(const TZqEColumns& from) {
    if (&from == this) return;
    items_.clear();
    for (const auto& c : from.items_) Add().Assign(*c);
}
