#pragma once
// A data-aware check box for a field with two values, such as an ENUM('N','Y') privilege
// column: checked when the field holds ValueChecked, grayed for NULL, unchecked for any
// other value. A toggle puts the dataset into edit mode and writes the field at once;
// the dataset posts it when it leaves the row (or when its owner posts).
//
// OnToggle, when set, takes the toggle instead: the box then only shows the field, and
// the handler changes the data by other means (for columns that cannot be written
// directly) and returns whether it did; the box shows the field again afterwards.
#include <functional>
#include <memory>

#include <QCheckBox>
#include <QString>

class TDataSource;
class TField;

class TDBCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit TDBCheckBox(const QString& text = QString(), QWidget* parent = nullptr);
    ~TDBCheckBox() override;

    TDataSource* DataSource() const;
    void SetDataSource(TDataSource* source);
    const QString& DataField() const { return dataField_; }
    void SetDataField(const QString& name);
    const QString& ValueChecked() const { return valueChecked_; }
    void SetValueChecked(const QString& value);
    const QString& ValueUnchecked() const { return valueUnchecked_; }
    void SetValueUnchecked(const QString& value);

    // The bound field of the data source's open dataset, or null.
    TField* Field() const;
    void ReadState();

    std::function<bool(TDBCheckBox* box, bool checked)> OnToggle;

protected:
    void nextCheckState() override;

private:
    class Link;
    friend class Link;
    std::unique_ptr<Link> link_;
    QString dataField_;
    QString valueChecked_ = QStringLiteral("True");
    QString valueUnchecked_ = QStringLiteral("False");
};
