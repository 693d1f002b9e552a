/*
 * Tells a server's refusal from other statement failures, using the handle's error number and the
 * message's number prefix.
 */
#include "client/RefusedByServer.h"

#include <string>
#include <string_view>

#include "platform/Exception.h"

bool RefusedByServer(MYSQL* handle, const std::exception& e) {
    // Without a handle, or for exceptions other than EDatabaseError, the failure is never counted
    // as the server's.
    if (!handle || !dynamic_cast<const EDatabaseError*>(&e)) return false;
    const unsigned code = MySQLFunctions().mysql_errno(handle);
    // Raised as "<number> - <the server's words>" (TMySQLServer::RaiseMySQLError).
    return code != 0 && (code < 2000 || code >= 3000) &&
           std::string_view(e.what()).rfind(std::to_string(code) + " - ", 0) == 0;
}
