#pragma once
// A data-aware check box for a text field that holds a comma-separated set of items, such
// as a SET column ("Select,Insert,Create View"). The box stands for the items of
// ValueChecked: it shows checked when the field holds all of them, grayed for NULL;
// checking adds them, unchecking removes the items of ValueUnchecked. Items are whole
// (split at commas only) and compared without regard to letter case; the field keeps the
// order of the items it has, new ones go at the end. A click writes the field at once.
#include <memory>
#include <string>
#include <vector>

#include <QCheckBox>

class TDataSource;
class TField;

class TTsDBCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit TTsDBCheckBox(QWidget* parent = nullptr);
    TTsDBCheckBox(const QString& text, QWidget* parent = nullptr);
    ~TTsDBCheckBox() override;

    TDataSource* DataSource() const;
    void SetDataSource(TDataSource* source);
    const QString& DataField() const { return dataField_; }
    void SetDataField(const QString& name);
    bool ReadOnly() const;
    void SetReadOnly(bool value);
    // Comma-separated item lists; setting one re-reads the state from the field.
    const std::string& ValueChecked() const { return valueChecked_; }
    void SetValueChecked(const std::string& value);
    const std::string& ValueUnchecked() const { return valueUnchecked_; }
    void SetValueUnchecked(const std::string& value);

    // The bound field of the data source's dataset, or null.
    TField* Field() const;
    // Re-reads the state from the field.
    void ReadState();
    // Writes the state into the field when the user changed it (the dataset asks for
    // this when it posts).
    void UpdateRecord();

    // "a, b,,A" -> {"a", "b"}: split at commas, blanks around items trimmed, empty items
    // and repeats (letter case ignored) dropped.
    static std::vector<std::string> SplitSet(const std::string& text);
    static std::string JoinSet(const std::vector<std::string>& items);

protected:
    void nextCheckState() override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    class Link;
    friend class Link;
    std::unique_ptr<Link> link_;
    QString dataField_;
    std::string valueChecked_ = "True";
    std::string valueUnchecked_ = "False";
    bool modified_ = false;
    bool reading_ = false;
};
