/*
 * Builds the three small dialogs declared in the matching header: an information box, a
 * maintenance result window and an about box. The information box has a General page with two
 * plain-text label columns (captions and values) and a DDL page that can be hidden. The
 * maintenance window shows an open dataset in a read-only grid through a data source it owns, and
 * sets its column widths whenever that source changes state. All three get their "&Close" button
 * from one helper, which wires it to reject. The information and about boxes delete themselves
 * once closed.
 */
#include "shell/InformationBoxes.h"

#include <QHeaderView>

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "platform/data/DB.h"
#include "widgets/DBGrid.h"

namespace {

// The font is copied, made bold and set back, because QLabel returns its font by value; every
// title label gets the object name "LabelTitle".
QLabel* TitleLabel(const QString& text) {
    auto* l = new QLabel(text);
    l->setObjectName(QStringLiteral("LabelTitle"));
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    return l;
}

// The button calls reject, so a modal exec() that ends through it returns QDialog::Rejected.
QPushButton* CloseButton(QDialog* box) {
    auto* b = new QPushButton(QStringLiteral("&Close"));
    b->setObjectName(QStringLiteral("JfBitClose"));
    QObject::connect(b, &QPushButton::clicked, box, &QDialog::reject);
    return b;
}

// The stretch comes before the widget, which pushes it to the right edge. The row has no parent
// until the caller adds it to its own layout.
QHBoxLayout* RightAligned(QWidget* w) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(w);
    return row;
}

}  // namespace

// ---------------------------------------------------------------------------------------

TFormProperties::TFormProperties(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("FormProperties"));
    // The box frees itself once it closes, so a caller must not use its pointer to the box after
    // that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Table Information"));
    auto* outer = new QVBoxLayout(this);
    LabelTitle = TitleLabel(QStringLiteral("Table Information"));
    outer->addWidget(LabelTitle);

    PageControl1 = new QTabWidget;
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    auto* general = new QWidget;
    auto* gl = new QHBoxLayout(general);
    StrLabel = new QLabel;
    StrLabel->setObjectName(QStringLiteral("StrLabel"));
    StrLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Values are shown exactly as given and never read as rich text.
    StrLabel->setTextFormat(Qt::PlainText);
    StrLabel2 = new QLabel;
    StrLabel2->setObjectName(QStringLiteral("StrLabel2"));
    StrLabel2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    StrLabel2->setTextFormat(Qt::PlainText);
    StrLabel2->setWordWrap(true);
    StrLabel2->setTextInteractionFlags(Qt::TextSelectableByMouse);
    gl->addWidget(StrLabel);
    // Only the value column gets the stretch, so the captions keep their natural width and a long
    // value wraps in the room that is left.
    gl->addWidget(StrLabel2, 1);
    PageControl1->addTab(general, QStringLiteral("General"));

    ddlPage_ = new QWidget;
    auto* dl = new QVBoxLayout(ddlPage_);
    Memo1 = new QPlainTextEdit;
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    dl->addWidget(Memo1);
    PageControl1->addTab(ddlPage_, QStringLiteral("DDL"));
    outer->addWidget(PageControl1, 1);

    JfBitClose = CloseButton(this);
    outer->addLayout(RightAligned(JfBitClose));
    resize(460, 400);
}

TFormProperties::~TFormProperties() = default;

void TFormProperties::SetDDLVisible(bool visible) {
    // indexOf looks up the page's current tab index, so the right tab is hidden or shown even if
    // tabs were added or moved.
    PageControl1->setTabVisible(PageControl1->indexOf(ddlPage_), visible);
}

bool TFormProperties::DDLVisible() const {
    return PageControl1->isTabVisible(PageControl1->indexOf(ddlPage_));
}

// ---------------------------------------------------------------------------------------

TfrmTableMaintenance::TfrmTableMaintenance(QWidget* owner) : QDialog(owner), dsInfo_(new TDataSource) {
    setObjectName(QStringLiteral("frmTableMaintenance"));
    setWindowTitle(QStringLiteral("Table Maintenance"));
    auto* outer = new QVBoxLayout(this);
    LabelTitle = TitleLabel(QStringLiteral("Table Maintenance"));
    outer->addWidget(LabelTitle);
    grdInfo = new TRxDBGrid(this);
    grdInfo->setObjectName(QStringLiteral("grdInfo"));
    grdInfo->SetOptions(dgTitles | dgColumnResize | dgColLines | dgRowLines);
    grdInfo->SetReadOnly(true);
    // The server sends the message column as a text blob: it is shown as text.
    grdInfo->SetShowGlyphs(false);
    // The message column takes the room the window has, so a long note is read whole.
    grdInfo->horizontalHeader()->setStretchLastSection(true);
    outer->addWidget(grdInfo, 1);
    JfBitClose = CloseButton(this);
    outer->addLayout(RightAligned(JfBitClose));
    dsInfo_->OnStateChange = [this](TDataSource*) { dsInfoStateChange(); };
    resize(620, 320);
}

TfrmTableMaintenance::~TfrmTableMaintenance() {
    // The grid is detached before the data source is deleted. The grid itself is a child widget
    // and is destroyed later by QObject, so it never holds a freed source.
    grdInfo->SetDataSource(nullptr);
    delete dsInfo_;
}

void TfrmTableMaintenance::SetResultDataSet(TDataSet* dataset) {
    dsInfo_->SetDataSet(dataset);
    grdInfo->SetDataSource(dsInfo_);
    // The widths are set at once for the columns of the new dataset; the OnStateChange hook set in
    // the constructor sets them again on later state changes.
    dsInfoStateChange();
}

void TfrmTableMaintenance::dsInfoStateChange() {
    for (int i = 0; i < grdInfo->ColumnCount(); ++i)
        if (TRxColumn* c = grdInfo->Column(i)) c->SetWidth(i == 3 ? 230 : 80);
}

// ---------------------------------------------------------------------------------------

TFormAbout::TFormAbout(QWidget* owner) : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("FormAbout"));
    setAttribute(Qt::WA_DeleteOnClose);
    // The box has no frame and no title bar, so only its Close button or Escape, which QDialog
    // turns into reject, closes it.
    setFixedSize(500, 246);
    auto* outer = new QVBoxLayout(this);
    auto* name = new QLabel(QStringLiteral("Kelvane"));
    QFont f = name->font();
    f.setPointSize(f.pointSize() * 2);
    f.setBold(true);
    name->setFont(f);
    outer->addWidget(name, 0, Qt::AlignHCenter);
    JfLabel5 = new QLabel(QStringLiteral("Version 5.3.12.1"));
    JfLabel5->setObjectName(QStringLiteral("JfLabel5"));
    outer->addWidget(JfLabel5, 0, Qt::AlignHCenter);
    outer->addStretch();
    outer->addLayout(RightAligned(CloseButton(this)));
}
