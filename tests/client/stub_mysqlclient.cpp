// A small client library for the binding tests. It exports only the functions a
// connection needs and forwards them to the real library, which it opens privately
// (so that the binding cannot find the real library's other names through it).
// Environment:
//   KV_STUB_CLIENT_VERSION  the client version it reports (default "5.0.0")
//   KV_STUB_SERVER_VERSION  the server version it reports (default: the real one)
// kvstub_last_query() gives the text of the last mysql_real_query.
#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include <mariadb/mysql.h>

namespace {

// The real library is opened once, on the first lookup. RTLD_LOCAL keeps its symbols out of the
// global scope, so the binding resolves only the names this stub exports. If the open fails, every
// name comes back null.
void* Real(const char* name) {
    static void* lib = dlopen("libmariadb.so.3", RTLD_NOW | RTLD_LOCAL);
    return lib ? dlsym(lib, name) : nullptr;
}

// This holds the bytes of the last mysql_real_query.
std::string g_lastQuery;

}  // namespace

// The macro looks up the real function by its own name on every call and casts the pointer to the
// type of the declaration from mysql.h; for example, KV_FORWARD(mysql_close) yields a void
// (*)(MYSQL*).
#define KV_FORWARD(name) reinterpret_cast<decltype(&::name)>(Real(#name))

extern "C" {

// Default visibility exports this extra symbol, so a test can find it with dlsym on the loaded
// stub.
__attribute__((visibility("default"))) const char* kvstub_last_query() {
    return g_lastQuery.c_str();
}

MYSQL* STDCALL mysql_init(MYSQL* m) { return KV_FORWARD(mysql_init)(m); }
int STDCALL mysql_ssl_set(MYSQL* m, const char* key, const char* cert, const char* ca,
                          const char* capath, const char* cipher) {
    return KV_FORWARD(mysql_ssl_set)(m, key, cert, ca, capath, cipher);
}
MYSQL* STDCALL mysql_real_connect(MYSQL* m, const char* host, const char* user,
                                  const char* passwd, const char* db, unsigned int port,
                                  const char* socket, unsigned long flags) {
    return KV_FORWARD(mysql_real_connect)(m, host, user, passwd, db, port, socket, flags);
}
void STDCALL mysql_close(MYSQL* m) { KV_FORWARD(mysql_close)(m); }
char* STDCALL mysql_get_server_info(MYSQL* m) {
    // When the variable is set, its text is returned as the server version; otherwise the real
    // server's version is returned.
    if (char* v = std::getenv("KV_STUB_SERVER_VERSION")) return v;
    return KV_FORWARD(mysql_get_server_info)(m);
}
const char* STDCALL mysql_get_client_info(void) {
    // The client version never comes from the real library: it is the variable's text, or "5.0.0"
    // when the variable is unset.
    const char* v = std::getenv("KV_STUB_CLIENT_VERSION");
    return v ? v : "5.0.0";
}
char* STDCALL mysql_get_host_info(MYSQL* m) { return KV_FORWARD(mysql_get_host_info)(m); }
unsigned int STDCALL mysql_get_proto_info(MYSQL* m) {
    return KV_FORWARD(mysql_get_proto_info)(m);
}
unsigned int STDCALL mysql_errno(MYSQL* m) { return KV_FORWARD(mysql_errno)(m); }
const char* STDCALL mysql_error(MYSQL* m) { return KV_FORWARD(mysql_error)(m); }
int STDCALL mysql_select_db(MYSQL* m, const char* db) {
    return KV_FORWARD(mysql_select_db)(m, db);
}
int STDCALL mysql_real_query(MYSQL* m, const char* q, unsigned long length) {
    // The query is copied by length, so text without a terminating NUL is kept whole. It is
    // recorded before forwarding, so a failing statement is still visible.
    g_lastQuery.assign(q, length);
    return KV_FORWARD(mysql_real_query)(m, q, length);
}
MYSQL_RES* STDCALL mysql_use_result(MYSQL* m) { return KV_FORWARD(mysql_use_result)(m); }
MYSQL_ROW STDCALL mysql_fetch_row(MYSQL_RES* r) { return KV_FORWARD(mysql_fetch_row)(r); }
void STDCALL mysql_free_result(MYSQL_RES* r) { KV_FORWARD(mysql_free_result)(r); }
unsigned long* STDCALL mysql_fetch_lengths(MYSQL_RES* r) {
    return KV_FORWARD(mysql_fetch_lengths)(r);
}
MYSQL_FIELD* STDCALL mysql_fetch_field(MYSQL_RES* r) { return KV_FORWARD(mysql_fetch_field)(r); }
unsigned int STDCALL mysql_num_fields(MYSQL_RES* r) { return KV_FORWARD(mysql_num_fields)(r); }
MYSQL_FIELD* STDCALL mysql_fetch_fields(MYSQL_RES* r) {
    return KV_FORWARD(mysql_fetch_fields)(r);
}
my_ulonglong STDCALL mysql_affected_rows(MYSQL* m) { return KV_FORWARD(mysql_affected_rows)(m); }
my_ulonglong STDCALL mysql_insert_id(MYSQL* m) { return KV_FORWARD(mysql_insert_id)(m); }
unsigned long STDCALL mysql_escape_string(char* to, const char* from, unsigned long length) {
    return KV_FORWARD(mysql_escape_string)(to, from, length);
}
unsigned long STDCALL mysql_real_escape_string(MYSQL* m, char* to, const char* from,
                                               unsigned long length) {
    return KV_FORWARD(mysql_real_escape_string)(m, to, from, length);
}
int STDCALL mysql_refresh(MYSQL* m, unsigned int options) {
    return KV_FORWARD(mysql_refresh)(m, options);
}
int STDCALL mysql_options(MYSQL* m, enum mysql_option option, const void* arg) {
    return KV_FORWARD(mysql_options)(m, option, arg);
}

}  // extern "C"
