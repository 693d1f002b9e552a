#pragma once
// Shared set-up of the shell tests: private config and data folders (registry,
// scheduler, program folder), a recorder of message boxes, and connection profiles
// seeded in the registry.
#include <string>
#include <vector>

#include <QString>

#include "platform/UserPrompts.h"
#include "model/ProgramSettings.h"
#include "platform/Registry.h"
#include "tests/support/TestServer.h"

namespace shelltest {

inline QString Q(const std::string& s) { return QString::fromStdString(s); }

// Records every box and answers with a fixed result (or the given input text).
struct Boxes {
    explicit Boxes(int answer = TsDialogs::mrOK, QString input = {})
        : scope([this, answer, input](TMsgBoxRequest& r) {
              texts.push_back(r.Text.toStdString());
              if (!input.isNull()) r.Value = input;
              return answer;
          }) {}
    std::vector<std::string> texts;
    ScopedMsgBoxResponder scope;
};

// Writes a connection profile the way the dialog stores it.
inline void SeedProfile(const QString& key, const QString& name, const kvtest::ServerAddress& a,
                        bool autoConnect = false, int codepage = 0) {
    TRegistry reg;
    reg.OpenKey("\\" + ServersKey + QLatin1Char('\\') + key, true);
    reg.WriteString(QStringLiteral("ConnectionName"), name);
    reg.WriteString(QStringLiteral("Host"), Q(a.host));
    reg.WriteString(QStringLiteral("UserName"), Q(a.user));
    reg.WriteString(QStringLiteral("Pwd"), Q(EncryptPassword(a.password)));
    reg.WriteInteger(QStringLiteral("Port"), a.port);
    reg.WriteBool(QStringLiteral("AutoConnect"), autoConnect);
    reg.WriteInteger(QStringLiteral("Codepage"), codepage);
}

inline QString ReadValue(const QString& key, const QString& name) {
    TRegistry reg;
    if (!reg.OpenKeyReadOnly(key)) return QStringLiteral("<no key>");
    if (!reg.ValueExists(name)) return QStringLiteral("<none>");
    if (reg.GetDataType(name) == TRegDataType::rdInteger) return QString::number(reg.ReadInteger(name));
    return reg.ReadString(name);
}

}  // namespace shelltest
