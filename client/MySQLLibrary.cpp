/*
 * Loads the MySQL client library at run time with dlopen into one process-wide handle, looks up
 * its exported names into a function table, and records a load status. A static object loads the
 * default library during start-up and frees it at exit. LoadMySQLLibrary may be called again to
 * switch files, since it frees the previous library first. CheckMySQLLibrary turns a bad status or
 * a missing required name into EDatabaseError, and the remaining functions read the shared table
 * and status.
 */
#include "client/MySQLLibrary.h"

#include <dlfcn.h>

#include <mutex>

#include "platform/Exception.h"

namespace {

void* g_library = nullptr;
// Starts at NONE, so CheckMySQLLibrary reports "not loaded" until a load has run.
std::uint8_t g_status = MYSQL_LIB_NONE;
std::string g_name;
TMySQLFunctions g_functions;

// Bound but also needed beyond the 23 functions the program calls: the connect options
// (TCP, timeout, character set) and escaping on the live connection.
bool RequiredBound(std::string* missing) {
    const TMySQLFunctions& f = g_functions;
    const std::pair<const char*, bool> required[] = {
        {"mysql_init", f.mysql_init != nullptr},
        {"mysql_ssl_set", f.mysql_ssl_set != nullptr},
        {"mysql_real_connect", f.mysql_real_connect != nullptr},
        {"mysql_close", f.mysql_close != nullptr},
        {"mysql_get_server_info", f.mysql_get_server_info != nullptr},
        {"mysql_get_client_info", f.mysql_get_client_info != nullptr},
        {"mysql_get_host_info", f.mysql_get_host_info != nullptr},
        {"mysql_get_proto_info", f.mysql_get_proto_info != nullptr},
        {"mysql_errno", f.mysql_errno != nullptr},
        {"mysql_error", f.mysql_error != nullptr},
        {"mysql_select_db", f.mysql_select_db != nullptr},
        {"mysql_real_query", f.mysql_real_query != nullptr},
        {"mysql_use_result", f.mysql_use_result != nullptr},
        {"mysql_fetch_row", f.mysql_fetch_row != nullptr},
        {"mysql_free_result", f.mysql_free_result != nullptr},
        {"mysql_fetch_lengths", f.mysql_fetch_lengths != nullptr},
        {"mysql_fetch_field", f.mysql_fetch_field != nullptr},
        {"mysql_num_fields", f.mysql_num_fields != nullptr},
        {"mysql_fetch_fields", f.mysql_fetch_fields != nullptr},
        {"mysql_affected_rows", f.mysql_affected_rows != nullptr},
        {"mysql_insert_id", f.mysql_insert_id != nullptr},
        {"mysql_escape_string", f.mysql_escape_string != nullptr},
        {"mysql_refresh", f.mysql_refresh != nullptr},
        {"mysql_options", f.mysql_options != nullptr},
        {"mysql_real_escape_string", f.mysql_real_escape_string != nullptr},
    };
    // Stops at the first unbound name in list order: if both mysql_ssl_set and mysql_options are
    // null, missing becomes "mysql_ssl_set"; a null missing just skips the report.
    for (const auto& [name, bound] : required) {
        if (!bound) {
            if (missing) *missing = name;
            return false;
        }
    }
    return true;
}

// Loads the default library while the program starts, before any window or
// connection exists; released when the program ends.
struct LibraryLifetime {
    LibraryLifetime() { LoadMySQLLibrary(); }
    ~LibraryLifetime() { FreeMySQLLibrary(); }
};
// Defined after the globals above, so within this unit they are constructed before the load writes
// to them and destroyed after the free.
LibraryLifetime g_lifetime;

}  // namespace

std::uint8_t LoadMySQLLibrary(const std::string& fileName) {
    // Releasing first ends the old library's global set-up and closes its handle before the new
    // one replaces it.
    FreeMySQLLibrary();
    g_name = fileName.empty() ? std::string(DefaultMySQLLibraryName) : fileName;
    // Clears every pointer so names absent from the new file are null rather than left over from a
    // previous load.
    g_functions = TMySQLFunctions{};
    // RTLD_NOW resolves the library's own dependencies at open, so a broken install fails here as
    // LOAD_FAILED; RTLD_LOCAL keeps its symbols out of the global lookup.
    g_library = dlopen(g_name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!g_library) {
        g_status = MYSQL_LIB_LOAD_FAILED;
        return g_status;
    }
    // Assumed complete, then lowered to PARTIAL by any null among the 60 names; the extra names
    // below never change it.
    g_status = MYSQL_LIB_COMPLETE;
#define KV_BIND(name)                                                                  \
    g_functions.name = reinterpret_cast<decltype(&::name)>(dlsym(g_library, #name));   \
    if (!g_functions.name) g_status = MYSQL_LIB_PARTIAL;
    KV_MYSQL_FUNCTIONS(KV_BIND)
#undef KV_BIND
#define KV_BIND_EXTRA(name) \
    g_functions.name = reinterpret_cast<decltype(&::name)>(dlsym(g_library, #name));
    KV_MYSQL_EXTRA_FUNCTIONS(KV_BIND_EXTRA)
#undef KV_BIND_EXTRA
    // The library's global set-up, once per load; later connections on worker
    // threads rely on it having run here.
    if (g_functions.mysql_server_init) g_functions.mysql_server_init(0, nullptr, nullptr);
    return g_status;
}

void FreeMySQLLibrary() {
    // Ends the library's global set-up only when it was opened and offers mysql_server_end.
    if (g_library) {
        if (g_status >= MYSQL_LIB_PARTIAL && g_functions.mysql_server_end)
            g_functions.mysql_server_end();
        dlclose(g_library);
    }
    g_library = nullptr;
    g_status = MYSQL_LIB_NONE;
}

std::uint8_t MySQLLibraryStatus() { return g_status; }

std::string MySQLLibraryName() { return g_name; }

const TMySQLFunctions& MySQLFunctions() { return g_functions; }

// A PARTIAL library still passes as long as every name RequiredBound checks was found.
void CheckMySQLLibrary() {
    const std::string name = g_name.empty() ? std::string(DefaultMySQLLibraryName) : g_name;
    switch (g_status) {
    case MYSQL_LIB_NONE:
        throw EDatabaseError("The MySQL client library " + name + " is not loaded.");
    case MYSQL_LIB_LOAD_FAILED:
        throw EDatabaseError("Could not load the MySQL client library " + name + ".");
    default:
        break;
    }
    std::string missing;
    if (!RequiredBound(&missing))
        throw EDatabaseError("The MySQL client library " + name + " lacks the function " +
                             missing + ".");
}

std::string MySQLClientVersionText() {
    const TMySQLFunctions& f = g_functions;
    // A nonzero result or a null text falls through to mysql_get_client_info.
    if (f.mariadb_get_infov) {
        const char* version = nullptr;
        if (f.mariadb_get_infov(nullptr, MARIADB_CLIENT_VERSION, &version) == 0 && version)
            return version;
    }
    if (f.mysql_get_client_info) {
        const char* version = f.mysql_get_client_info();
        return version ? version : "";
    }
    return {};
}

// Calls mysql_refresh with no null check; it is one of the names CheckMySQLLibrary requires.
int MySQLReloadGrants(MYSQL* handle) {
    // Option value 1 of mysql_refresh: reload the grant tables.
    return static_cast<int>(g_functions.mysql_refresh(handle, 1));
}
