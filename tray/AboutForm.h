#pragma once
// TAboutForm: the program's version and a link to the support site.
#include <QDialog>

namespace brenwick {

class TLinkLabel;

inline constexpr const char* SupportAddress = "https://support.ostrel.example/brenwick";

class TAboutForm : public QDialog {
    Q_OBJECT
public:
    explicit TAboutForm(QWidget* parent = nullptr);
    TLinkLabel* LinkLabelSupport() const { return link_; }

private:
    TLinkLabel* link_;
};

}  // namespace brenwick
