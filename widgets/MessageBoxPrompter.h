#pragma once
// The Qt Widgets way for boxes to reach the user: the modal TFormMsgbox, shown on the GUI
// thread (a worker's box is handed to it and the worker waits for the answer).
#include "platform/UserPrompts.h"

class TMessageBoxPrompter : public TUserPrompter {
public:
    // A QApplication that is not going away, on a real display unless forced (the
    // offscreen and minimal platforms have no one to answer).
    bool Interactive(bool forced) const override;
    int Show(TMsgBoxRequest& req) override;
};

// Makes TMessageBoxPrompter the prompter of every box (the windowed program and the
// widget tests install it at start-up).
void InstallMessageBoxPrompter();
