/*
 * A check box shows whether a field equals one value. The Link re-reads the box when the dataset
 * opens or the bound record changes. A toggle either goes to OnToggle, after which the box just
 * re-reads the field, or puts the dataset into edit mode and writes ValueChecked or ValueUnchecked
 * into the field.
 */
#include "widgets/DBValueCheckBox.h"

#include "platform/data/DB.h"

class TDBCheckBox::Link : public TDataLink {
public:
    explicit Link(TDBCheckBox* box) : box_(box) {}

protected:
    void ActiveChanged() override { box_->ReadState(); }
    // A null field means the whole record changed; a change to any other field leaves the box
    // alone.
    void RecordChanged(TField* field) override {
        if (!field || field == box_->Field()) box_->ReadState();
    }

private:
    TDBCheckBox* box_;
};

TDBCheckBox::TDBCheckBox(const QString& text, QWidget* parent)
    : QCheckBox(text, parent), link_(std::make_unique<Link>(this)) {
    setCheckState(Qt::Unchecked);
}

TDBCheckBox::~TDBCheckBox() = default;

TDataSource* TDBCheckBox::DataSource() const { return link_->DataSource(); }

void TDBCheckBox::SetDataSource(TDataSource* source) {
    link_->SetDataSource(source);
    ReadState();
}

void TDBCheckBox::SetDataField(const QString& name) {
    dataField_ = name;
    ReadState();
}

void TDBCheckBox::SetValueChecked(const QString& value) {
    valueChecked_ = value;
    ReadState();
}

void TDBCheckBox::SetValueUnchecked(const QString& value) {
    valueUnchecked_ = value;
    ReadState();
}

TField* TDBCheckBox::Field() const {
    TDataSet* ds = link_->DataSet();
    if (!ds || !ds->Active() || dataField_.isEmpty()) return nullptr;
    return ds->FindField(dataField_);
}

void TDBCheckBox::ReadState() {
    TField* field = Field();
    const bool null = field && field->IsNull();
    // Tristate is on only for NULL, so a user click can never cycle the box into the grayed state.
    setTristate(null);
    if (!field) setCheckState(Qt::Unchecked);
    else if (null) setCheckState(Qt::PartiallyChecked);
    else
        setCheckState(QString::fromStdString(field->AsString()).compare(valueChecked_, Qt::CaseInsensitive) == 0
                          ? Qt::Checked
                          : Qt::Unchecked);
}

void TDBCheckBox::nextCheckState() {
    TField* field = Field();
    if (!field) return;
    // A grayed box is not Checked, so the click checks it.
    const bool check = checkState() != Qt::Checked;
    if (OnToggle) {
        // The handler's result is not used; ReadState then shows whatever the field holds after
        // the handler ran.
        OnToggle(this, check);
        ReadState();
        return;
    }
    // A read-only link, or a dataset that refuses edit mode, leaves both the field and the box
    // unchanged.
    if (link_->ReadOnly || !link_->Edit()) return;
    field->SetAsString((check ? valueChecked_ : valueUnchecked_).toStdString());
    ReadState();
}
