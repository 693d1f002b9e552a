/*
 * Shows a TFilterBox as rows of widgets: each filter item gets a field combo, a template combo, a
 * value edit and a remove button, followed by an add button and a sort-order label. Each edit
 * writes a changed copy of its item back into the box. The box then calls OnContentsChanged, which
 * schedules one Rebuild through a zero-delay timer, so the rows are rebuilt only after the signal
 * handler that made the change has returned. Strings in the box are in its code page and pass
 * through CodePageToUnicode and UnicodeToCodePage on the way to and from Qt.
 */
#include "widgets/FilterBoxView.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/CodePages.h"
#include "platform/data/DB.h"
#include "platform/filterbox/FilterBox.h"

TFilterBoxView::TFilterBoxView(TFilterBox* box, QWidget* parent) : QWidget(parent), box_(box) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(2, 2, 2, 2);
    outer->setSpacing(2);
    rows_ = new QVBoxLayout;
    rows_->setSpacing(2);
    outer->addLayout(rows_);
    addButton_ = new QPushButton(QStringLiteral("<Click here to add filter>"), this);
    addButton_->setObjectName(QStringLiteral("addFilter"));
    addButton_->setFlat(true);
    addButton_->setStyleSheet(QStringLiteral("text-align: left"));
    outer->addWidget(addButton_);
    order_ = new QLabel(this);
    order_->setObjectName(QStringLiteral("orderBy"));
    outer->addWidget(order_);
    connect(addButton_, &QPushButton::clicked, this, [this] { AddRow(); });
    // Changes may come from inside a row's own signal: rebuild once control returns.
    box_->OnContentsChanged = [this] {
        // Several changes before the event loop runs produce a single rebuild. The flag is cleared
        // before Rebuild runs, so a change made during or after it schedules another.
        if (rebuildPending_) return;
        rebuildPending_ = true;
        QTimer::singleShot(0, this, [this] {
            rebuildPending_ = false;
            Rebuild();
        });
    };
    Rebuild();
}

// Detaches the callback so the box never calls into a destroyed view. A pending timer is bound to
// this and is dropped with it.
TFilterBoxView::~TFilterBoxView() { box_->OnContentsChanged = nullptr; }

void TFilterBoxView::AddRow() {
    // Does nothing while the box is disabled or has no dataset or no fields.
    if (!box_->Enabled || !box_->DataSet || box_->DataSet->FieldCount() == 0) return;
    const QString name = box_->DataSet->Fields()[0]->FieldName();
    // The new item takes an empty value. The box's change notice then triggers the rebuild that
    // shows the new row.
    box_->AddFilterItem({UnicodeToCodePage(box_->CodePage, name), QStringLiteral("equals"), std::string()});
}

void TFilterBoxView::Rebuild() {
    if (rebuilding_) return;
    rebuilding_ = true;
    // deleteLater keeps the old row widgets alive until the event loop runs, in case Rebuild is
    // called from one of their own signals. The delete frees only the layout item.
    while (QLayoutItem* item = rows_->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    QStringList fields;
    if (box_->DataSet)
        for (int i = 0; i < box_->DataSet->FieldCount(); ++i) fields << box_->DataSet->Fields()[i]->FieldName();
    const auto& items = box_->FilterItems();
    for (int index = 0; index < int(items.size()); ++index) {
        // Each row's lambdas capture this copy. Each one alters only its own member and writes the
        // whole item back, relying on the rebuild after each change to give the next edit a fresh
        // copy.
        const TFilterItem item = items[size_t(index)];
        auto* row = new QWidget(this);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        auto* field = new QComboBox(row);
        field->setObjectName(QStringLiteral("field"));
        // The widgets are filled and selected before their signals are connected, so building a
        // row never writes back to the box.
        const QString fieldName = CodePageToUnicode(box_->CodePage, item.DataField);
        field->addItems(fields);
        // A field the dataset lacks is appended as one more entry, so the item's stored name still
        // shows and stays selected.
        if (!fields.contains(fieldName)) field->addItem(fieldName);
        field->setCurrentText(fieldName);
        QString category;
        if (box_->DataSet)
            if (TField* f = box_->DataSet->FindField(fieldName)) category = TFilterBox::FieldCategory(*f);
        auto* templ = new QComboBox(row);
        templ->setObjectName(QStringLiteral("template"));
        templ->addItems(box_->TemplateNames(category));
        templ->setCurrentText(item.Template);
        auto* value = new QLineEdit(CodePageToUnicode(box_->CodePage, item.Value), row);
        value->setObjectName(QStringLiteral("value"));
        const TFilterTemplate* t = box_->FindTemplate(category, item.Template);
        // The value edit hides only when a known template says it takes no value.
        value->setVisible(!t || t->NeedsValue());
        auto* remove = new QToolButton(row);
        remove->setObjectName(QStringLiteral("remove"));
        remove->setText(QStringLiteral("x"));
        remove->setToolTip(QStringLiteral("Remove this filter"));
        h->addWidget(field, 2);
        h->addWidget(templ, 2);
        h->addWidget(value, 3);
        h->addWidget(remove);
        row->setEnabled(box_->Enabled);
        rows_->addWidget(row);
        // index is the row's position at build time. It stays valid because any change rebuilds
        // every row.
        connect(field, &QComboBox::currentTextChanged, this, [this, index, item](const QString& text) {
            TFilterItem changed = item;
            changed.DataField = UnicodeToCodePage(box_->CodePage, text);
            box_->SetFilterItem(index, changed);
        });
        connect(templ, &QComboBox::currentTextChanged, this, [this, index, item](const QString& text) {
            TFilterItem changed = item;
            changed.Template = text;
            box_->SetFilterItem(index, changed);
        });
        connect(value, &QLineEdit::editingFinished, this, [this, index, item, value] {
            TFilterItem changed = item;
            changed.Value = UnicodeToCodePage(box_->CodePage, value->text());
            // editingFinished also fires when focus merely leaves the edit, so an unchanged value
            // is not written back.
            if (changed.Value != item.Value) box_->SetFilterItem(index, changed);
        });
        connect(remove, &QToolButton::clicked, this, [this, index] { box_->RemoveFilterItem(index); });
    }
    QStringList order;
    // Uses the display name when there is one, else the field converted from the code page, e.g.
    // "Sorted by Name, Date (descending)".
    for (const TOrderByItem& o : box_->OrderByItems())
        order << (o.DisplayName.isEmpty() ? CodePageToUnicode(box_->CodePage, o.DataField) : o.DisplayName) +
                     (o.Descending ? QStringLiteral(" (descending)") : QString());
    order_->setText(order.isEmpty() ? QString() : QStringLiteral("Sorted by ") + order.join(QStringLiteral(", ")));
    order_->setVisible(!order.isEmpty());
    // The custom-filter label goes into rows_, so the next rebuild removes it with the rows.
    if (!box_->AdditionalFilter().empty()) {
        auto* extra = new QLabel(QStringLiteral("Custom filter: ") + CodePageToUnicode(box_->CodePage, box_->AdditionalFilter()), this);
        extra->setObjectName(QStringLiteral("customFilter"));
        rows_->addWidget(extra);
    }
    addButton_->setEnabled(box_->Enabled);
    rebuilding_ = false;
}
