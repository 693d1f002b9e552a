// TDataSheet: the pane below the grid that shows the whole value of a blob cell (its
// picture and size, load from and save to a file, clear) or of a memo cell (an editor).
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

#include "client/MySQLDataset.h"
#include "platform/UserPrompts.h"
#include "platform/Exception.h"
#include "widgets/DBGrid.h"
#include "windows/DataSheet.h"

namespace {

// Runs a button's action; an error goes to a message box, never into the event loop.
template <class F>
void Guarded(F&& action) {
    // EAbort counts as a silent cancel and shows nothing; the what() text of any other
    // std::exception is shown as UTF-8 in a message box.
    try {
        action();
    } catch (const EAbort&) {
    } catch (const std::exception& e) {
        ShowMessageBox(QString::fromUtf8(e.what()));
    }
}

// Used when ChooseFile is unset. Save accepts any file name, while Load accepts only an existing
// file. A cancelled dialog or an empty selection gives an empty string, which both callers treat
// as cancelled.
QString DefaultChooseFile(QWidget* parent, bool save) {
    QFileDialog dialog(parent);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    return dialog.selectedFiles().first();
}

}  // namespace

namespace {
// Forwards every scroll of the linked dataset to UpdateFieldPane(false). The pane is then refilled
// only when the record or the selected column has really changed.
class PaneLink : public TDataLink {
public:
    explicit PaneLink(TDataSheet* sheet) : sheet_(sheet) {}

protected:
    void DataSetScrolled(int) override { sheet_->UpdateFieldPane(false); }

private:
    TDataSheet* sheet_;
};
}  // namespace

void TDataSheet::BuildBlobPane() {
    // The link is attached to dataSource_ itself rather than to a dataset, so it follows whatever
    // dataset the source is given later.
    paneLink_ = std::make_unique<PaneLink>(this);
    paneLink_->SetDataSource(&dataSource_);
    panStatus = new QWidget;
    panStatus->setObjectName(QStringLiteral("panStatus"));
    panStatus->setMinimumHeight(36);
    auto* status = new QVBoxLayout(panStatus);
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(0);

    // panMemo and panBinary share panStatus. UpdateFieldPane shows one of them and hides the
    // other, so at most one is visible.
    panMemo = new QWidget(panStatus);
    panMemo->setObjectName(QStringLiteral("panMemo"));
    auto* memo = new QVBoxLayout(panMemo);
    memo->setContentsMargins(0, 0, 0, 0);
    Memo = new QPlainTextEdit(panMemo);
    Memo->setObjectName(QStringLiteral("Memo"));
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->addWidget(Memo);
    status->addWidget(panMemo);

    panBinary = new QWidget(panStatus);
    panBinary->setObjectName(QStringLiteral("panBinary"));
    auto* binary = new QHBoxLayout(panBinary);
    binary->setContentsMargins(2, 2, 2, 2);
    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(1);
    // Makes an auto-raised tool button in panBinary with a standard style icon and stacks it in
    // the button column. The name and hint are Latin-1 literals.
    auto button = [this, buttons](const char* name, const char* hint, QStyle::StandardPixmap icon) {
        auto* b = new QToolButton(panBinary);
        b->setObjectName(QLatin1String(name));
        b->setToolTip(QLatin1String(hint));
        b->setIcon(style()->standardIcon(icon));
        b->setAutoRaise(true);
        buttons->addWidget(b);
        return b;
    };
    JfLoadFile = button("JfLoadFile", "Load", QStyle::SP_DialogOpenButton);
    JfSaveFile = button("JfSaveFile", "Save To Disk", QStyle::SP_DialogSaveButton);
    JfClear = button("JfClear", "Clear", QStyle::SP_DialogResetButton);
    buttons->addStretch();
    binary->addLayout(buttons);
    auto* picture = new QVBoxLayout;
    LabelSize = new QLabel(QStringLiteral("Size : 0"), panBinary);
    LabelSize->setObjectName(QStringLiteral("LabelSize"));
    picture->addWidget(LabelSize);
    auto* scroll = new QScrollArea(panBinary);
    RawImage = new QLabel;
    RawImage->setObjectName(QStringLiteral("RawImage"));
    RawImage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    scroll->setWidget(RawImage);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    picture->addWidget(scroll, 1);
    binary->addLayout(picture, 1);
    panBinary->hide();
    status->addWidget(panBinary);

    // Index 0 of splBottom takes all extra height. Index 1 neither stretches nor collapses, so
    // once shown, the pane keeps the height UpdateFieldPane gives it.
    splBottom->addWidget(panStatus);
    splBottom->setStretchFactor(0, 1);
    splBottom->setStretchFactor(1, 0);
    splBottom->setCollapsible(1, false);
    // The pane starts hidden; UpdateFieldPane shows it only for blob and memo cells.
    panStatus->hide();

    // Each button and the memo run through Guarded. Clear calls JfNullFieldClick, so clearing
    // stores NULL, whereas loading an empty file through SaveToField stores an empty value.
    connect(JfLoadFile, &QToolButton::clicked, this, [this] { Guarded([this] { JfLoadFileClick(); }); });
    connect(JfSaveFile, &QToolButton::clicked, this, [this] { Guarded([this] { JfSaveFileClick(); }); });
    connect(JfClear, &QToolButton::clicked, this, [this] { Guarded([this] { JfNullFieldClick(); }); });
    // textChanged also fires when the program sets the text. MemoChange filters those calls out
    // with fillingEditor_ and the document's modified flag.
    connect(Memo, &QPlainTextEdit::textChanged, this, [this] { Guarded([this] { MemoChange(); }); });
}

void TDataSheet::ClearPane() {
    // Returns early until BuildBlobPane has made the widgets. The memo is cleared under
    // fillingEditor_ so that MemoChange ignores it.
    if (!RawImage) return;
    BlobStream.clear();
    RawImage->clear();
    LabelSize->setText(QStringLiteral("Size : 0 Bytes"));
    fillingEditor_ = true;
    Memo->clear();
    fillingEditor_ = false;
}

void TDataSheet::EndRelayout() {
    // Qt lays the grid out again by itself when the pane appears or goes.
    RelayoutPending = false;
}

// recNo is -1 without an active dataset. PaneRecNo and PaneColumn start at -2, so the first call
// always passes the check. For example, no dataset and no column give -1 and -1, which differ from
// -2 and -2.
void TDataSheet::UpdateFieldPane(bool force) {
    TDataSet* ds = dataSource_.DataSet();
    const std::int64_t recNo = ds && ds->Active() ? ds->RecNo() : -1;
    const int column = grdData->SelectedIndex();
    if (recNo == PaneRecNo && column == PaneColumn && !force) return;
    TField* f = SelectedField();
    // Without a selected field, the cached record and column stay unchanged, so the next scroll
    // tries again.
    if (!f) return;
    try {
        bool show = true;
        // Raw blobs and graphics go to the picture view as bytes. Every other blob field (IsBlob)
        // is edited as text in the memo.
        if (f->DataType() == TFieldType::ftBlob || f->DataType() == TFieldType::ftGraphic) {
            // The exact bytes: an empty value and NULL are both nothing here.
            std::string bytes;
            auto* d = dynamic_cast<TMySQLDatasetBase*>(ds);
            if (d) {
                // The MySQL dataset reads the bytes from the active record buffer, and a failed
                // read counts as empty. Other datasets give AsString for a non-NULL value.
                if (!d->GetBlobData(*f, d->GetActiveRecBuf(), &bytes)) bytes.clear();
            } else if (!f->IsNull()) {
                bytes = f->AsString();
            }
            BlobStream = QByteArray::fromStdString(bytes);
            LoadFMSImage();
            panMemo->hide();
            panBinary->show();
        } else if (f->IsBlob()) {
            BlobStream.clear();
            fillingEditor_ = true;
            // setModified(false) after the fill means that MemoChange only reacts once the user
            // types.
            Memo->setPlainText(f->IsNull() ? QString() : f->Text());
            Memo->document()->setModified(false);
            fillingEditor_ = false;
            // The memo is read-only when the field is read-only or the dataset cannot be modified.
            Memo->setReadOnly(f->ReadOnly() || !ds->CanModify());
            panBinary->hide();
            panMemo->show();
        } else {
            show = false;
            // Hides the pane on any non-blob column unless it is already hidden.
            if (panStatus->isVisible() || !panStatus->isHidden()) {
                panStatus->hide();
                RelayoutPending = true;
            }
        }
        // On the first show, the pane gets 90 px. For example, a splitter 400 px high becomes 310
        // and 90. At 90 px or less the sizes are left as they are.
        if (show && panStatus->isHidden()) {
            panStatus->show();
            const int total = splBottom->height();
            if (total > 90) splBottom->setSizes({total - 90, 90});
            RelayoutPending = true;
        }
    } catch (...) {
        fillingEditor_ = false;
    }
    PaneRecNo = recNo;
    PaneColumn = column;
}

void TDataSheet::LoadFMSImage() {
    // The size is shown for any content, including formats that are not recognised.
    LabelSize->setText(QStringLiteral("Size : %1 Bytes").arg(BlobStream.size()));
    RawImage->clear();
    // Fewer than two bytes cannot be matched against a header, so no picture is shown.
    if (BlobStream.size() < 2) return;
    const auto b0 = static_cast<unsigned char>(BlobStream[0]), b1 = static_cast<unsigned char>(BlobStream[1]);
    const char* format = nullptr;
    if (b0 == 'B' && b1 == 'M') format = "BMP";
    else if (b0 == 'G' && b1 == 'I') format = "GIF";  // the first frame
    else if (b0 == 255 && b1 == 216) format = "JPEG";
    if (!format) return;
    QImage image;
    // A picture that cannot be decoded shows nothing; the size stays.
    if (image.loadFromData(BlobStream, format)) RawImage->setPixmap(QPixmap::fromImage(image));
}

// Enters edit mode unless the dataset is already editing or inserting. The MySQL dataset takes the
// bytes straight into the active record buffer; other datasets get a QByteArray value. Repainting
// the viewport shows the new cell text.
void TDataSheet::SaveToField() {
    TField* f = SelectedField();
    if (!f) return;
    TDataSet* ds = f->DataSet();
    if (ds->State() != TDataSetState::dsEdit && ds->State() != TDataSetState::dsInsert) ds->Edit();
    const std::string bytes = BlobStream.toStdString();
    // An empty stream is an empty value, never NULL.
    if (auto* d = dynamic_cast<TMySQLDatasetBase*>(ds)) d->SetBlobValue(*f, d->GetActiveRecBuf(), bytes);
    else f->SetValue(QVariant(QByteArray::fromStdString(bytes)));
    grdData->viewport()->update();
}

// The field's writability is checked before any dialog opens. An open or read error throws
// EFOpenError or EReadError, which Guarded shows. BlobStream is replaced only after the whole file
// has been read, then stored and drawn.
void TDataSheet::JfLoadFileClick() {
    TField* f = SelectedField();
    if (!Writable(f)) return;
    const QString path = ChooseFile ? ChooseFile(false) : DefaultChooseFile(this, false);
    if (path.isEmpty()) return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw EFOpenError(("Cannot open file \"" + path + "\". " + file.errorString()).toStdString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw EReadError(("Cannot read file \"" + path + "\". " + file.errorString()).toStdString());
    BlobStream = bytes;
    SaveToField();
    LoadFMSImage();
}

// Writes the current BlobStream whatever the field is, with no writability check. The file is
// truncated first. A failed open, a short write or a failed flush throws EFCreateError.
void TDataSheet::JfSaveFileClick() {
    const QString path = ChooseFile ? ChooseFile(true) : DefaultChooseFile(this, true);
    if (path.isEmpty()) return;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(BlobStream) != BlobStream.size() ||
        !file.flush())
        throw EFCreateError(("Cannot write file \"" + path + "\". " + file.errorString()).toStdString());
}

// Only user edits pass this check: program fills set fillingEditor_ or leave the document
// unmodified.
void TDataSheet::MemoChange() {
    if (fillingEditor_ || !Memo->document()->isModified()) return;
    BlobStream.clear();
    TField* f = SelectedField();
    if (!Writable(f)) return;
    // A value the connection's character set cannot show whole is not overwritten. Instead, the
    // memo is reloaded from the field and locked.
    if (!ShownWhole(f)) {
        // The value stays as the server has it, and the memo shows it so again, read-only
        // until the pane is filled anew.
        fillingEditor_ = true;
        Memo->setPlainText(f->IsNull() ? QString() : f->Text());
        Memo->document()->setModified(false);
        Memo->setReadOnly(true);
        fillingEditor_ = false;
        return;
    }
    TDataSet* ds = f->DataSet();
    if (ds->State() != TDataSetState::dsEdit && ds->State() != TDataSetState::dsInsert) ds->Edit();
    // An emptied memo is an empty value, not NULL.
    f->SetText(Memo->toPlainText());
    grdData->viewport()->update();
}
