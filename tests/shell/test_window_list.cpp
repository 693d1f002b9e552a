// The main window's list of program windows: the "Windows" menu and Ctrl+Tab.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QTest>
#include <QWindow>

#include "model/ProgramSettings.h"
#include "shell/MainWindow.h"
#include "tests/shell/ShellFixture.h"

namespace {

// Each test starts with the main window shown and three windows titled first, second and third,
// registered and shown in that order, so third ends up topmost.
class WindowList : public ::testing::Test {
protected:
    void SetUp() override {
        w_ = std::make_unique<TfrmInterface>();
        w_->show();
        for (const char* title : {"first", "second", "third"}) {
            auto* doc = new QWidget(w_.get(), Qt::Window);
            doc->setWindowTitle(QLatin1String(title));
            w_->AddChildWindow(doc);
            doc->show();
            docs_.push_back(doc);
        }
        // A registered window that is never shown (an export host) is not listed.
        w_->AddChildWindow(new QWidget(w_.get(), Qt::Window));
        // Lets the show and activation events settle before a test reads the window stack.
        QApplication::processEvents();
    }
    void TearDown() override {
        // Tests change the global InterfaceOptions, so they are put back before the window goes.
        InterfaceOptions = saved_;
        w_.reset();
    }
    QWidget* Front() {
        // The records are refreshed first, so the front entry reflects the current stacking. An
        // empty list gives nullptr.
        w_->RefreshWindowRecords();
        return w_->WindowRecords.empty() ? nullptr : w_->WindowRecords.front().Wnd.data();
    }
    void CtrlTab(Qt::KeyboardModifiers mods = Qt::ControlModifier) {
        // The key goes to whichever window Qt has focused. With none, it goes to the main window.
        QWindow* focus = QGuiApplication::focusWindow() ? QGuiApplication::focusWindow() : w_->windowHandle();
        QTest::keyClick(focus, Qt::Key_Tab, mods);
        QApplication::processEvents();
    }
    QStringList MenuTexts() {
        // Emitting aboutToShow rebuilds the menu's actions as opening it would. Separators read as
        // "-".
        emit w_->PopupWindowList->aboutToShow();
        QStringList t;
        for (QAction* a : w_->PopupWindowList->actions()) t << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return t;
    }

    kvtest::TempXdg xdg_;
    // This is set when the fixture is built, before SetUp, so it holds the options from before the
    // test.
    TInterfaceOptions saved_ = InterfaceOptions;
    std::unique_ptr<TfrmInterface> w_;
    std::vector<QWidget*> docs_;
};

TEST_F(WindowList, MenuListsTheMainWindowFirstThenTheOthersTopmostFirst) {
    EXPECT_EQ(MenuTexts(), QStringList({"Main Window", "-", "third", "second", "first"}));
    // Raising first puts it above third and second, which keep their order.
    w_->BringWindowToFront(docs_[0]);
    EXPECT_EQ(MenuTexts(), QStringList({"Main Window", "-", "first", "third", "second"}));
    // An entry brings its window forward.
    w_->PopupWindowList->actions().at(4)->trigger();
    EXPECT_EQ(Front(), docs_[1]);
    w_->PopupWindowList->actions().at(0)->trigger();
    EXPECT_EQ(Front(), w_.get());
    docs_[2]->close();
    EXPECT_EQ(MenuTexts(), QStringList({"Main Window", "-", "second", "first"}));
}

TEST_F(WindowList, CtrlTabCyclesFromTheBottomOfTheStack) {
    // Clearing pop-on-top lets the main window join the cycle.
    InterfaceOptions &= TInterfaceOptions(~Bit(TInterfaceOption::ioPopOnTop));
    w_->BringWindowToFront(docs_[2]);  // stack: third, second, first, main
    std::vector<QWidget*> seen;
    // Each Ctrl+Tab raises the bottom window. From third, second, first, main it raises main, then
    // first, then second, then third.
    for (int i = 0; i < 4; ++i) {
        CtrlTab();
        seen.push_back(Front());
    }
    EXPECT_EQ(seen, (std::vector<QWidget*>{w_.get(), docs_[0], docs_[1], docs_[2]}));

    // Ctrl+Shift+Tab and a plain Tab do nothing.
    CtrlTab(Qt::ControlModifier | Qt::ShiftModifier);
    CtrlTab(Qt::NoModifier);
    EXPECT_EQ(Front(), docs_[2]);

    // With pop-on-top the main window is left out of the cycle.
    InterfaceOptions |= Bit(TInterfaceOption::ioPopOnTop);
    seen.clear();
    for (int i = 0; i < 3; ++i) {
        CtrlTab();
        seen.push_back(Front());
    }
    // Only which windows come forward is checked, not their order.
    EXPECT_EQ(std::set<QWidget*>(seen.begin(), seen.end()), (std::set<QWidget*>{docs_[0], docs_[1], docs_[2]}));
}

TEST_F(WindowList, CtrlTabSkipsAWindowBehindAModalDialog) {
    InterfaceOptions |= Bit(TInterfaceOption::ioPopOnTop);
    auto* modal = new QDialog(docs_[0]);
    modal->setWindowModality(Qt::WindowModal);
    modal->show();
    QApplication::processEvents();
    w_->BringWindowToFront(docs_[2]);
    std::set<QWidget*> seen;
    for (int i = 0; i < 4; ++i) {
        w_->ActivateNextWindow();
        seen.insert(Front());
    }
    // first sits behind its modal dialog and pop-on-top leaves out main, so only second and third
    // are ever raised.
    EXPECT_EQ(seen, (std::set<QWidget*>{docs_[1], docs_[2]}));
    delete modal;
}

}  // namespace
