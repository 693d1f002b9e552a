/*
 * Plain value classes for a column and its title, held in an owning collection; Assign copies
 * every member, and a reference from Add or operator[] stays valid as more columns are added,
 * until Clear or Assign.
 */
#pragma once
// The columns an export writes: one per field, in collection order; invisible ones are
// skipped.
#include <memory>
#include <vector>

#include <QString>

#include "export/ExportTypes.h"
#include "platform/data/DB.h"

class TZqEColumnTitle {
public:
    QString Caption;
    TAlignment Alignment = TAlignment::taLeftJustify;
    TZqEFont Font;
    TColor Color = clSilver;
    void Assign(const TZqEColumnTitle& from) { *this = from; }
};

class TZqEColumn {
public:
    TAlignment Alignment = TAlignment::taLeftJustify;
    TColor Color = clWhite;
    QString FieldName;
    TZqEFont Font;
    int Width = 0;  // in characters
    bool Visible = true;
    TZqEColumnTitle Title;
    TCellType DataType = TCellType::ctString;
    void Assign(const TZqEColumn& from) { *this = from; }
};

class TZqEColumns {
public:
    int Count() const { return static_cast<int>(items_.size()); }
    // at() raises std::out_of_range outside 0..Count()-1; a negative index becomes a huge size_t
    // and raises too.
    TZqEColumn& operator[](int i) { return *items_.at(static_cast<size_t>(i)); }
    const TZqEColumn& operator[](int i) const { return *items_.at(static_cast<size_t>(i)); }
    TZqEColumn& Add() { items_.push_back(std::make_unique<TZqEColumn>()); return *items_.back(); }
    void Clear() { items_.clear(); }
    int VisibleCount() const;
    void Assign(const TZqEColumns& from);

private:
    // Heap-held so a column's address never moves; the dataset engine's field cache is keyed by
    // that address.
    std::vector<std::unique_ptr<TZqEColumn>> items_;
};
