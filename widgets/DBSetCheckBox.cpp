/*
 * A check box is bound to a field holding a comma-separated set. The Link re-reads the box
 * whenever the dataset opens or the bound record changes, and asks it to write pending changes
 * when the dataset posts. A user toggle first puts the dataset into edit mode, then writes the
 * field at once through UpdateRecord. modified_ marks a change not yet written, and Escape throws
 * such a change away. Every item comparison goes through SplitSet and the case-folding Contains.
 */
#include "widgets/DBSetCheckBox.h"

#include <algorithm>

#include <QKeyEvent>

#include "platform/data/DB.h"

namespace {

// Folds only the ASCII letters A to Z. Other bytes, including those of multi-byte UTF-8 letters,
// are compared exactly.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// A linear scan that lower-cases both sides on every comparison; {"Select"} contains "SELECT".
bool Contains(const std::vector<std::string>& items, const std::string& item) {
    const std::string lower = Lower(item);
    return std::any_of(items.begin(), items.end(),
                       [&](const std::string& i) { return Lower(i) == lower; });
}

}  // namespace

class TTsDBCheckBox::Link : public TDataLink {
public:
    explicit Link(TTsDBCheckBox* box) : box_(box) {}

protected:
    void ActiveChanged() override { box_->ReadState(); }
    // A null field means the whole record changed. Any pending change is dropped before the
    // re-read, so a row move never writes the old row's toggle into the new row.
    void RecordChanged(TField* field) override {
        if (!field || field == box_->Field()) {
            box_->modified_ = false;
            box_->ReadState();
        }
    }
    void UpdateData() override { box_->UpdateRecord(); }

private:
    TTsDBCheckBox* box_;
};

TTsDBCheckBox::TTsDBCheckBox(QWidget* parent) : TTsDBCheckBox(QString(), parent) {}

TTsDBCheckBox::TTsDBCheckBox(const QString& text, QWidget* parent)
    : QCheckBox(text, parent), link_(std::make_unique<Link>(this)) {
    setTristate(false);
    setCheckState(Qt::Unchecked);
}

TTsDBCheckBox::~TTsDBCheckBox() = default;

TDataSource* TTsDBCheckBox::DataSource() const { return link_->DataSource(); }

void TTsDBCheckBox::SetDataSource(TDataSource* source) {
    link_->SetDataSource(source);
    ReadState();
}

void TTsDBCheckBox::SetDataField(const QString& name) {
    dataField_ = name;
    ReadState();
}

bool TTsDBCheckBox::ReadOnly() const { return link_->ReadOnly; }
void TTsDBCheckBox::SetReadOnly(bool value) { link_->ReadOnly = value; }

void TTsDBCheckBox::SetValueChecked(const std::string& value) {
    valueChecked_ = value;
    ReadState();
}

void TTsDBCheckBox::SetValueUnchecked(const std::string& value) {
    valueUnchecked_ = value;
    ReadState();
}

// Matches field names without regard to case and returns the first match. Returns null when there
// is no dataset, the dataset is closed, or no field name is set.
TField* TTsDBCheckBox::Field() const {
    TDataSet* ds = link_->DataSet();
    if (!ds || !ds->Active() || dataField_.isEmpty()) return nullptr;
    for (int i = 0; i < ds->FieldCount(); ++i)
        if (ds->Fields()[i]->FieldName().compare(dataField_, Qt::CaseInsensitive) == 0)
            return ds->Fields()[i];
    return nullptr;
}

std::vector<std::string> TTsDBCheckBox::SplitSet(const std::string& text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // A blank-only item has no non-blank character, so b is npos and the item becomes empty. e
        // - b + 1 is the length from the first to the last non-blank character.
        const std::size_t b = item.find_first_not_of(" \t\r\n");
        const std::size_t e = item.find_last_not_of(" \t\r\n");
        item = b == std::string::npos ? std::string() : item.substr(b, e - b + 1);
        if (!item.empty() && !Contains(items, item)) items.push_back(std::move(item));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return items;
}

std::string TTsDBCheckBox::JoinSet(const std::vector<std::string>& items) {
    std::string text;
    // Joins with a bare comma and adds no blanks: {"Select", "Insert"} gives "Select,Insert", and
    // an empty list gives "".
    for (const std::string& item : items) text += (text.empty() ? "" : ",") + item;
    return text;
}

void TTsDBCheckBox::ReadState() {
    reading_ = true;
    TField* field = Field();
    if (!field) {
        setTristate(false);
        setCheckState(Qt::Unchecked);
    } else if (field->IsNull()) {
        setTristate(true);
        setCheckState(Qt::PartiallyChecked);
    } else {
        setTristate(false);
        const std::vector<std::string> have = SplitSet(field->AsString());
        const std::vector<std::string> want = SplitSet(valueChecked_);
        // Both lists must be non-empty, so an empty ValueChecked never shows as checked. Example:
        // the field holds "Select,Insert" and ValueChecked is "insert"; every wanted item is found
        // without regard to case, so the box shows checked.
        const bool all = !have.empty() && !want.empty() &&
                         std::all_of(want.begin(), want.end(),
                                     [&](const std::string& w) { return Contains(have, w); });
        setCheckState(all ? Qt::Checked : Qt::Unchecked);
    }
    reading_ = false;
}

void TTsDBCheckBox::UpdateRecord() {
    // Writes nothing unless the user changed the box; this also keeps a dataset post from
    // rewriting the field with the read state.
    if (!modified_) return;
    TField* field = Field();
    if (!field) return;
    // Cleared before writing, so a write that throws is not tried again on the next post.
    modified_ = false;
    // A grayed box writes NULL.
    if (checkState() == Qt::PartiallyChecked) {
        field->Clear();
        return;
    }
    // Starts from the field's current items, so items that neither value list names survive, and
    // new items go at the end.
    std::vector<std::string> items = SplitSet(field->AsString());
    if (checkState() == Qt::Checked) {
        for (const std::string& item : SplitSet(valueChecked_))
            if (!Contains(items, item)) items.push_back(item);
    } else {
        const std::vector<std::string> remove = SplitSet(valueUnchecked_);
        // With nothing to remove, or nothing in the field, the field is left untouched. Example:
        // the field is "Select,Insert" and ValueUnchecked is "insert", which leaves "Select".
        if (remove.empty() || items.empty()) return;
        std::erase_if(items, [&](const std::string& i) { return Contains(remove, i); });
    }
    const std::string text = JoinSet(items);
    // Skips the write when the text is unchanged, unless the field is NULL, in which case the text
    // is always written.
    if (field->IsNull() || field->AsString() != text) field->SetAsString(text);
}

void TTsDBCheckBox::nextCheckState() {
    // Toggles only when the dataset can be put into edit mode.
    if (!Field() || !link_->Edit()) return;
    // Grayed goes to checked (Qt counts a grayed box as checked once tristate is off).
    const bool wasChecked = checkState() == Qt::Checked;
    setTristate(false);
    setCheckState(wasChecked ? Qt::Unchecked : Qt::Checked);
    modified_ = true;
    // Written at once: several boxes share one field, and a box that waited for the post
    // would see its change undone when another box wrote the field first.
    UpdateRecord();
}

void TTsDBCheckBox::focusOutEvent(QFocusEvent* event) {
    QCheckBox::focusOutEvent(event);
    if (modified_ && link_->Editing()) {
        try {
            link_->UpdateRecord();
        } catch (const std::exception&) {
            // The change stays pending and the box keeps the focus; the dataset's post
            // reports the error to whoever posts.
            setFocus();
        }
    }
}

void TTsDBCheckBox::keyPressEvent(QKeyEvent* event) {
    // Escape only reverts a change not yet written, re-reading the field. Every other key, and
    // Escape with nothing pending, goes to QCheckBox.
    if (event->key() == Qt::Key_Escape && modified_) {
        modified_ = false;
        ReadState();
        return;
    }
    QCheckBox::keyPressEvent(event);
}
