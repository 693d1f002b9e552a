#include "widgets/MessageBoxPrompter.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <exception>
#include <memory>

#include "widgets/MessageBoxForm.h"
#include "widgets/RunInputGuard.h"
#include "widgets/WindowCloses.h"

namespace {

// Makes, shows and destroys the form on the GUI thread.
int ShowForm(TMsgBoxRequest& req) {
    auto form = std::make_unique<TFormMsgbox>();
    const bool input = req.Kind == TMsgBoxKind::InputText || req.Kind == TMsgBoxKind::InputPassword;
    form->Header->setVisible(input);
    form->Header->setText(req.Header);
    form->LabelW->setText(PlainLineFeeds(req.Text));
    form->EditW->setVisible(input);
    form->EditW->setText(req.Value);
    if (req.Kind == TMsgBoxKind::InputPassword) {
        form->EditW->setEchoMode(QLineEdit::Password);
        form->EditW->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    }
    for (QPushButton* b : {form->bOK, form->bCancel, form->bOK2, form->bOK3, form->bNo, form->bCancel2})
        b->setVisible(false);
    for (const TMsgBoxButton& b : req.Buttons)
        if (auto* w = form->findChild<QPushButton*>(b.Name)) w->setVisible(true);
    form->FitText();
    // The form's own placement is the centre of the screen, so ConfirmBox shows in
    // the same place whatever it was asked.
    form->CentreOnScreen();
    if (input) form->EditW->setFocus();
    int result = TsDialogs::mrCancel;
    {
        // A close of a window behind the box (its title bar's) waits for the answer: it is
        // carried out then, or, asked while that window's own close asks this question, it
        // is that close.
        TRunInputGuard guard(form.get());
        result = form->exec();
    }
    if (input) req.Value = form->EditW->text();
    return result;
}

}  // namespace

bool TMessageBoxPrompter::Interactive(bool forced) const {
    // Widgets need a QApplication that is not going away.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) || QCoreApplication::closingDown())
        return false;
    if (forced) return true;
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

int TMessageBoxPrompter::Show(TMsgBoxRequest& req) {
    QCoreApplication* app = QCoreApplication::instance();
    if (QThread::currentThread() == app->thread()) return ShowForm(req);

    // A worker's box is shown by the GUI thread; the worker waits for the answer.
    int result = TsDialogs::mrCancel;
    std::exception_ptr failure;
    QMetaObject::invokeMethod(
        app,
        [&] {
            try {
                result = ShowForm(req);
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure) std::rethrow_exception(failure);
    return result;
}

void InstallMessageBoxPrompter() {
    InstallCloseTracking();
    SetUserPrompter(std::make_shared<TMessageBoxPrompter>());
}
