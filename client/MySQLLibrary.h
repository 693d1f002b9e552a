#pragma once
// Run-time binding of the MySQL C client library (MariaDB Connector/C by default).
//
// The library is loaded with dlopen and its functions are looked up by name into one
// table; nothing links the library directly. Every other unit calls the client library
// through MySQLFunctions(). The connection types (MYSQL, MYSQL_RES, MYSQL_ROW,
// MYSQL_FIELD) are the library's own, taken from its development header.
#include <cstdint>
#include <string>

#include <mariadb/mysql.h>

// Names that today's library no longer exports; declared only so that the table can
// give them a type. Nothing calls them.
extern "C" {
MYSQL* mysql_connect(MYSQL* mysql, const char* host, const char* user, const char* passwd);
int mysql_create_db(MYSQL* mysql, const char* db);
int mysql_drop_db(MYSQL* mysql, const char* db);
char* mysql_odbc_escape_string(MYSQL* mysql, char* to, unsigned long to_length, const char* from,
                               unsigned long from_length, void* param,
                               char* (*extend_buffer)(void*, char* to, unsigned long* length));
void myodbc_remove_escape(MYSQL* mysql, char* name);
}

// The 60 bound names, in table order.
#define KV_MYSQL_FUNCTIONS(X)                                                                    \
    X(mysql_num_rows) X(mysql_num_fields) X(mysql_eof) X(mysql_fetch_field_direct)               \
    X(mysql_fetch_fields) X(mysql_row_tell) X(mysql_field_tell) X(mysql_field_count)             \
    X(mysql_affected_rows) X(mysql_insert_id) X(mysql_errno) X(mysql_error)                      \
    X(mysql_warning_count) X(mysql_info) X(mysql_thread_id) X(mysql_character_set_name)          \
    X(mysql_init) X(mysql_ssl_set) X(mysql_connect) X(mysql_change_user) X(mysql_real_connect)   \
    X(mysql_close) X(mysql_select_db) X(mysql_query) X(mysql_send_query)                         \
    X(mysql_read_query_result) X(mysql_real_query) X(mysql_create_db) X(mysql_drop_db)           \
    X(mysql_shutdown) X(mysql_dump_debug_info) X(mysql_refresh) X(mysql_kill) X(mysql_ping)      \
    X(mysql_stat) X(mysql_get_server_info) X(mysql_get_server_version) X(mysql_get_client_info)  \
    X(mysql_get_host_info) X(mysql_get_proto_info) X(mysql_list_dbs) X(mysql_list_tables)        \
    X(mysql_list_fields) X(mysql_list_processes) X(mysql_store_result) X(mysql_use_result)       \
    X(mysql_options) X(mysql_free_result) X(mysql_data_seek) X(mysql_row_seek)                   \
    X(mysql_field_seek) X(mysql_fetch_row) X(mysql_fetch_lengths) X(mysql_fetch_field)           \
    X(mysql_escape_string) X(mysql_real_escape_string) X(mysql_debug)                            \
    X(mysql_odbc_escape_string) X(myodbc_remove_escape) X(mysql_thread_safe)

// Optional names of today's libraries, bound besides the 60; they do not count for the
// load status. Callers check them for null.
#define KV_MYSQL_EXTRA_FUNCTIONS(X)                                                              \
    X(mysql_server_init) X(mysql_server_end) X(mariadb_get_infov) X(mysql_more_results)          \
    X(mysql_next_result) X(mysql_get_ssl_cipher) X(mysql_set_local_infile_handler)              \
    X(mysql_get_socket) X(mariadb_reconnect) X(mysql_set_server_option)

struct TMySQLFunctions {
#define KV_MYSQL_MEMBER(name) decltype(&::name) name = nullptr;
    KV_MYSQL_FUNCTIONS(KV_MYSQL_MEMBER)
    KV_MYSQL_EXTRA_FUNCTIONS(KV_MYSQL_MEMBER)
#undef KV_MYSQL_MEMBER
};

// Load status: 0 nothing loaded, 1 loading failed, 2 loaded but a name is missing,
// 3 loaded with every name found.
enum : std::uint8_t {
    MYSQL_LIB_NONE = 0,
    MYSQL_LIB_LOAD_FAILED = 1,
    MYSQL_LIB_PARTIAL = 2,
    MYSQL_LIB_COMPLETE = 3,
};

inline constexpr const char* DefaultMySQLLibraryName = "libmariadb.so.3";

// Releases any loaded library, then loads the given file (default: DefaultMySQLLibraryName)
// through the ordinary library search and binds the names. Returns the status.
std::uint8_t LoadMySQLLibrary(const std::string& fileName = {});
// Releases the library; the status becomes 0.
void FreeMySQLLibrary();
std::uint8_t MySQLLibraryStatus();
// The file name of the last load attempt.
std::string MySQLLibraryName();
// The function table. Written only by Load/Free; read by every thread afterwards.
const TMySQLFunctions& MySQLFunctions();

// Raises EDatabaseError naming the client library unless it is loaded and every
// function a connection needs is bound. Called before every connect.
void CheckMySQLLibrary();

// The client library's version text: MARIADB_CLIENT_VERSION where the library offers it
// (Connector/C reports its own package version through mysql_get_client_info), else
// mysql_get_client_info.
std::string MySQLClientVersionText();

// Reloads the grant tables on the given connection; the library's result (0 on success).
int MySQLReloadGrants(MYSQL* handle);
