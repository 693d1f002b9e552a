#pragma once
// Records the message boxes a test's windows ask and answers them: with answer() when
// set, else OK.
#include <functional>
#include <string>
#include <vector>

#include "platform/UserPrompts.h"

namespace kvtest {

struct MessageBoxes {
    MessageBoxes()
        : scope([this](TMsgBoxRequest& r) {
              texts.push_back(r.Text.toStdString());
              return answer ? answer(r) : TsDialogs::mrOK;
          }) {}
    bool Saw(const std::string& text) const {
        for (const std::string& t : texts)
            if (t == text) return true;
        return false;
    }
    std::vector<std::string> texts;
    std::function<int(TMsgBoxRequest&)> answer;
    ScopedMsgBoxResponder scope;
};

}  // namespace kvtest
