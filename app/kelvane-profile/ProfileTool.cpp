// kelvane-profile: looks at and writes Kelvane's saved connections from scripts (the
// demo server of scripts/run.sh), through the same registry layer and cipher as the
// connection dialog.
//   kelvane-profile count                       number of saved connections
//   kelvane-profile save NAME HOST PORT USER    password read from the first stdin line
//   kelvane-profile set-port NAME PORT
//   kelvane-profile remove NAME
//   kelvane-profile check NAME HOST PORT USER   password from stdin; prints "same", "missing"
//                                               or, when anything differs, the saved
//                                               "HOST PORT USER" and "password" or "other-password"
#include <cstdio>
#include <iostream>
#include <string>

#include <QCoreApplication>

#include "client/MySQLServer.h"
#include "model/AdmFiles.h"
#include "model/AdmServer.h"
#include "platform/Exception.h"
#include "platform/Registry.h"
#include "shell/ConnectionProfiles.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: kelvane-profile count | save NAME HOST PORT USER (password on stdin)"
                 " | set-port NAME PORT | remove NAME | check NAME HOST PORT USER (password on stdin)\n");
    return 2;
}

TAdmServer* Find(TAdmServers& servers, const QString& name) {
    for (TAdmServer* s : servers)
        if (s->Name.compare(name, Qt::CaseInsensitive) == 0) return s;
    return nullptr;
}

std::uint16_t PortArg(const char* text) {
    bool ok = false;
    const int port = QString::fromLocal8Bit(text).toInt(&ok);
    if (!ok || port <= 0 || port > 65535) throw Exception(std::string("bad port: ") + text);
    return static_cast<std::uint16_t>(port);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) return Usage();
    const std::string cmd = argv[1];
    try {
        TAdmServers servers;
        LoadConnections(servers);
        if (cmd == "count" && argc == 2) {
            std::printf("%d\n", servers.Count());
            return 0;
        }
        if (cmd == "save" && argc == 6) {
            std::string password;
            std::getline(std::cin, password);
            const QString name = QString::fromLocal8Bit(argv[2]);
            TAdmServer* s = Find(servers, name);
            if (!s) s = servers.Add();
            s->Name = name;
            s->QuerySavePath = DefaultQuerySavePath(name);
            s->Server()->SetHost(argv[3]);
            s->Server()->SetPort(PortArg(argv[4]));
            s->Server()->SetUserName(argv[5]);
            s->Server()->SetPassword(password);
            s->AskPassword = false;
            s->ShowAllDBs = true;
            SaveConnectionProfile(*s);
            return 0;
        }
        if (cmd == "set-port" && argc == 4) {
            TAdmServer* s = Find(servers, QString::fromLocal8Bit(argv[2]));
            if (!s) return 1;
            s->Server()->SetPort(PortArg(argv[3]));
            SaveConnectionProfile(*s);
            return 0;
        }
        if (cmd == "check" && argc == 6) {
            std::string password;
            std::getline(std::cin, password);
            TAdmServer* s = Find(servers, QString::fromLocal8Bit(argv[2]));
            if (!s) {
                std::printf("missing\n");
                return 0;
            }
            const TMySQLServer& srv = *s->Server();
            if (srv.Host() == argv[3] && srv.Port() == PortArg(argv[4]) && srv.UserName() == argv[5] &&
                srv.Password() == password && !s->AskPassword)
                std::printf("same\n");
            else
                std::printf("%s %u %s %s\n", srv.Host().empty() ? "-" : srv.Host().c_str(), unsigned(srv.Port()),
                            srv.UserName().empty() ? "-" : srv.UserName().c_str(),
                            srv.Password() == password && !s->AskPassword ? "password" : "other-password");
            return 0;
        }
        if (cmd == "remove" && argc == 3) {
            TAdmServer* s = Find(servers, QString::fromLocal8Bit(argv[2]));
            if (!s) return 0;
            TRegistry reg;
            reg.DeleteKey(ConnectionKey(s->Name));
            return 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kelvane-profile: %s\n", e.what());
        return 1;
    }
    return Usage();
}
