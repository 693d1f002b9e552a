// The main window's list of program windows: which windows hold an object open, the
// "Windows" menu, and Ctrl+Tab, which brings the lowest window of the stack to the front.
//
// Qt reports no stacking order, so the main window keeps its own: a window moves to the
// front when it is activated or brought forward from here.
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QWindow>

#include "model/AdmLists.h"
#include "model/ProgramSettings.h"
#include "shell/MainWindow.h"
#include "shell/ReportViewWindow.h"
#include "shell/ShellImages.h"
#include "windows/DataTransferWindow.h"
#include "windows/QueryWindow.h"
#include "windows/TableDesigner.h"
#include "windows/TableView.h"

// Sees every key press the program receives, once per keystroke (at its window), and
// never consumes it: the Tab also reaches the focused control.
class TAppKeyFilter : public QObject {
public:
    explicit TAppKeyFilter(TfrmInterface* owner) : QObject(owner), owner_(owner) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || !qobject_cast<QWindow*>(watched)) return false;
        const auto* k = static_cast<QKeyEvent*>(event);
        if (k->key() == Qt::Key_Tab && k->modifiers() == Qt::ControlModifier &&
            QGuiApplication::mouseButtons() == Qt::NoButton) {
            try {
                owner_->ActivateNextWindow();
            } catch (...) {
                // The window list never fails the key.
            }
        }
        return false;
    }

private:
    TfrmInterface* owner_;
};

namespace {

// A window that takes no input now: disabled, or behind a modal dialog.
bool Blocked(QWidget* w) {
    if (!w->isEnabled()) return true;
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal == w) return false;
    if (modal->windowModality() == Qt::ApplicationModal) return true;
    for (QWidget* p = modal->parentWidget(); p; p = p->parentWidget())
        if (p->window() == w) return true;
    return false;
}

int WindowImage(const QString& className) {
    if (className == QLatin1String("TfrmTblView")) return 5;
    if (className == QLatin1String("TfrmTblDesign")) return 5;
    if (className == QLatin1String("TfrmSQLDesign")) return 10;
    if (className == QLatin1String("TfrmReportView")) return 12;
    if (className == QLatin1String("TfrmSrvControl")) return 0;
    if (className == QLatin1String("TfrmDump")) return 17;
    return -1;
}

}  // namespace

void TfrmInterface::InstallWindowList() {
    appFilter_ = new TAppKeyFilter(this);
    qApp->installEventFilter(appFilter_);
    zOrder_.emplace_back(this);
}

void TfrmInterface::WindowActivated(QWidget* window) {
    if (!window) return;
    zOrder_.erase(std::remove_if(zOrder_.begin(), zOrder_.end(),
                                 [window](const QPointer<QWidget>& w) { return w.isNull() || w == window; }),
                  zOrder_.end());
    zOrder_.insert(zOrder_.begin(), window);
}

void TfrmInterface::RefreshWindowRecords() {
    WindowRecords.clear();
    // Registered windows, and report viewers (owned by the main window without being
    // registered), that the stack has not seen yet go below the others.
    std::vector<QWidget*> known;
    for (const QPointer<QWidget>& c : children_)
        if (c) known.push_back(c);
    for (TfrmReportView* v : findChildren<TfrmReportView*>(Qt::FindDirectChildrenOnly)) known.push_back(v);
    for (QWidget* c : known)
        if (std::find(zOrder_.begin(), zOrder_.end(), c) == zOrder_.end()) {
            c->installEventFilter(this);
            zOrder_.emplace_back(c);
        }
    if (std::find(zOrder_.begin(), zOrder_.end(), QPointer<QWidget>(this)) == zOrder_.end())
        zOrder_.emplace_back(this);
    zOrder_.erase(std::remove_if(zOrder_.begin(), zOrder_.end(), [](const QPointer<QWidget>& w) { return w.isNull(); }),
                  zOrder_.end());
    for (const QPointer<QWidget>& w : zOrder_) {
        if (!w->isVisible()) continue;
        if (auto* doc = dynamic_cast<TShellDocument*>(w.data()); doc && doc->Destroying()) continue;
        TWndRec r;
        r.Wnd = w;
        r.Title = w->windowTitle().left(254);
        r.ClassName = QString::fromLatin1(w->metaObject()->className());
        r.Visible = true;
        r.Enabled = !Blocked(w);
        r.Iconic = w->isMinimized();
        WindowRecords.push_back(r);
    }
}

void TfrmInterface::BringWindowToFront(QWidget* window) {
    if (!window) return;
    if (window->isMinimized()) window->showNormal();
    window->raise();
    window->activateWindow();
    WindowActivated(window);
}

void TfrmInterface::ActivateNextWindow() {
    RefreshWindowRecords();
    const bool popOnTop = Has(InterfaceOptions, TInterfaceOption::ioPopOnTop);
    for (auto it = WindowRecords.rbegin(); it != WindowRecords.rend(); ++it) {
        if (!it->Wnd || !it->Enabled) continue;
        if (popOnTop && it->ClassName == QLatin1String("TfrmInterface")) continue;
        BringWindowToFront(it->Wnd);
        return;
    }
}

void TfrmInterface::PopupWindowListPopup() {
    RefreshWindowRecords();
    PopupWindowList->clear();
    QAction* main = PopupWindowList->addAction(ShellImage(2), QStringLiteral("Main Window"));
    main->setObjectName(QStringLiteral("JfbpopWndListMain"));
    connect(main, &QAction::triggered, this, [this] { JfbpopWndListMainClick(); });
    PopupWindowList->addSeparator();
    for (const TWndRec& r : WindowRecords) {
        if (r.ClassName == QLatin1String("TfrmInterface")) continue;
        const int image = WindowImage(r.ClassName);
        QAction* a = image >= 0 ? PopupWindowList->addAction(ShellImage(image), r.Title)
                                : PopupWindowList->addAction(r.Title);
        QPointer<QWidget> target = r.Wnd;
        connect(a, &QAction::triggered, this, [this, target] { BringWindowToFront(target); });
    }
}

void TfrmInterface::JfbpopWndListMainClick() {
    // Owned windows stay above the main window on every window manager; bringing it
    // forward is all the entry can do.
    if (WindowRecords.size() < 2) return;
    BringWindowToFront(this);
}

// ---------------------------------------------------------------------------------------
// Open checks

bool TfrmInterface::IsTableWindowOpen(const TAdmTable* table) const {
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
        QWidget* w = it->data();
        if (auto* v = qobject_cast<TfrmTblView*>(w); v && !v->Destroying() && v->Table == table) return true;
        if (auto* d = qobject_cast<TfrmTblDesign*>(w); d && !d->Destroying() && d->Table == table) return true;
    }
    return false;
}

bool TfrmInterface::IsQueryWindowOpen(const TAdmQuery* query) const {
    for (auto it = children_.rbegin(); it != children_.rend(); ++it)
        if (auto* q = qobject_cast<TfrmSQLDesign*>(it->data()); q && !q->Destroying() && q->Query == query)
            return true;
    return false;
}

bool TfrmInterface::IsReportWindowOpen(const TAdmReport* report) const {
    // Exact comparison: a viewer of a name that differs in letter case only is another file.
    for (TfrmReportView* v : findChildren<TfrmReportView*>(Qt::FindDirectChildrenOnly))
        if (v->isVisible() && v->TemplateFileName == report->FileName) return true;
    return false;
}

bool TfrmInterface::IsTransferWindowOpen(const TAdmDTP* dtp) const {
    for (auto it = children_.rbegin(); it != children_.rend(); ++it)
        if (auto* d = qobject_cast<TfrmDump*>(it->data()); d && dtp->Profile && d->Profile == dtp->Profile)
            return true;
    return false;
}
