#pragma once
// Saved connections: one key per connection below "Software\ostrel\Kelvane\Servers"
// with its settings and, while advanced settings are on, the subkey "Adv_Srv_Settings"
// of per-database logins ("user,EncryptPassword(pwd),listed,openOnConnect").
//
// Readers apply the defaults of a missing or unusable value one value at a time. The
// only writer is the connection dialog (SaveConnectionProfile).
#include <QString>

class TAdmServer;
class TAdmServers;
class TRegistry;

// The key of a connection name; refuses (raises) an empty name, which would otherwise
// name the "Servers" key itself.
QString ConnectionKey(const QString& name);

// Reads the open connection key into item (Name from "ConnectionName", not from the
// key). A legacy clear "Password" without "Pwd" is enciphered into "Pwd" and deleted.
void ReadConnectionProfile(TRegistry& reg, TAdmServer& item);

// Adds one item per readable subkey of "Servers" (created when missing); nothing is
// connected.
void LoadConnections(TAdmServers& servers);

// Writes item's settings into its key (created when missing) and rewrites
// "Adv_Srv_Settings", all in one transaction.
void SaveConnectionProfile(const TAdmServer& item);
