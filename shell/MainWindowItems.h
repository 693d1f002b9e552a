#pragma once
// The main window's tree nodes and list items, shared by the files of TfrmInterface.
#include <vector>

#include <QApplication>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include "model/AdmDatabase.h"
#include "model/AdmServer.h"
#include "shell/ShellImages.h"

namespace mainwindow {

// A tree node: a connection (level 0) or one of its databases (level 1). Its image
// follows the live connection state whenever the tree paints it.
class TConnNode : public QTreeWidgetItem {
public:
    TAdmServer* Server = nullptr;
    TAdmDatabase* Database = nullptr;

    int ImageIndex() const {
        if (Database) return Database->GetConnected() ? 2 : 3;
        return Server && Server->GetConnected() ? 0 : 1;
    }
    QVariant data(int column, int role) const override {
        if (role == Qt::DecorationRole && column == 0) return ShellImage(ImageIndex());
        return QTreeWidgetItem::data(column, role);
    }
    // Without regard to letter case ("A-conn" before "b-conn"); exact text breaks ties.
    bool operator<(const QTreeWidgetItem& other) const override {
        const int c = text(0).compare(other.text(0), Qt::CaseInsensitive);
        return c != 0 ? c < 0 : text(0) < other.text(0);
    }
};

inline TConnNode* Node(QTreeWidgetItem* item) { return static_cast<TConnNode*>(item); }

enum class TObjKind { Table, ImportProfile, ExportProfile, Query, Report, Backup, Task, DTP };

// A list item: the model item it shows (never owned), its kind and image.
class TObjectItem : public QTreeWidgetItem {
public:
    TObjectItem(TObjKind kind, void* object, int image, const QString& caption, bool byImage)
        : Kind(kind), Object(object), Image(image), ByImage(byImage), Key(caption.toUtf8()) {
        setText(0, caption);
        setIcon(0, ShellImage(image));
    }
    TObjKind Kind;
    void* Object;
    int Image;
    bool ByImage;    // tables and backups: by image, then caption by character code
    QByteArray Key;  // the caption as 8-bit text

    void SetCaption(const QString& caption) {
        setText(0, caption);
        Key = caption.toUtf8();
    }

    bool operator<(const QTreeWidgetItem& other) const override {
        const auto& o = static_cast<const TObjectItem&>(other);
        if (ByImage) {
            if (Image != o.Image) return Image < o.Image;
            return Key < o.Key;
        }
        const int c = text(0).compare(o.text(0), Qt::CaseInsensitive);
        return c != 0 ? c < 0 : text(0) < o.text(0);
    }
};

class TWaitCursor {
public:
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

inline TObjectItem* ObjItem(QTreeWidgetItem* item) { return dynamic_cast<TObjectItem*>(item); }

// The tables of a list's selection, in list order.
inline std::vector<TAdmTable*> SelectedTables(QTreeWidget* list) {
    std::vector<TAdmTable*> tables;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        TObjectItem* item = ObjItem(list->topLevelItem(i));
        if (item && item->isSelected() && item->Kind == TObjKind::Table)
            tables.push_back(static_cast<TAdmTable*>(item->Object));
    }
    return tables;
}

}  // namespace mainwindow
