// The dump and data-transfer engine against real servers: scripts loaded back by the
// mariadb client, transfers to a second server and within one server, statement sizes,
// logs, failures and stops.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <fstream>
#include <iterator>
#include <numeric>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "client/MySQLLibrary.h"
#include "client/MySQLServer.h"
#include "model/MySQLDump.h"
#include "platform/Exception.h"
#include "tests/support/CutProxy.h"
#include "tests/support/ServerLogin.h"
#include "tests/support/TestServer.h"
#include "tests/support/TextSets.h"

namespace {

const std::string kDb = "kvt_model_test_dump";
using TO = TMySQLDumpTrgOption;

constexpr TMySQLDumpTrgOptions Opts(std::initializer_list<TO> list) {
    TMySQLDumpTrgOptions set = 0;
    for (TO o : list) set |= Bit(o);
    return set;
}

const TMySQLDumpTrgOptions kFullCopy =
    Opts({TO::toCreateTables, TO::toTableCreateOptions, TO::toDropTables, TO::toCreateRecords,
          TO::toExtendedInsert, TO::toCompleteInsert});

std::string ReadBytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> ReadLines(const std::string& file) {
    const std::string text = ReadBytes(file);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t p; (p = text.find("\r\n", start)) != std::string::npos; start = p + 2)
        lines.push_back(text.substr(start, p - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

void Configure(TMySQLServer& server, const kvtest::ServerAddress& a, const std::string& db) {
    server.SetHost(a.host);
    server.SetPort(static_cast<std::uint16_t>(a.port));
    server.SetUserName(a.user);
    server.SetPassword(a.password);
    server.SetDatabaseName(db);
}

std::string Mariadb(const kvtest::ServerAddress& a, const std::string& charset = "utf8mb4") {
    return "mariadb --no-defaults --protocol=tcp --default-character-set=" + charset + " -h" + a.host +
           " -P" + std::to_string(a.port) + " -u" + a.user;
}

// Loads a script with the command-line client, which starts in charset.
void LoadScript(const kvtest::ServerAddress& a, const std::string& file, const std::string& db = "",
                const std::string& charset = "utf8mb4") {
    std::string out;
    const int rc = kvtest::Run(Mariadb(a, charset) + " " + db + " < '" + file + "' 2>&1", &out);
    ASSERT_EQ(rc, 0) << out;
}

std::vector<std::string> Rows(const kvtest::ServerAddress& a, const std::string& sql) {
    std::istringstream in(kvtest::ClientSql(a, sql));
    std::vector<std::string> rows;
    for (std::string line; std::getline(in, line);) rows.push_back(line);
    return rows;
}

// CHECKSUM TABLE of every base table of db, by table name.
std::map<std::string, std::string> Checksums(const kvtest::ServerAddress& a, const std::string& db) {
    std::map<std::string, std::string> sums;
    for (const std::string& table :
         Rows(a, "select table_name from information_schema.tables where table_schema='" + db +
                     "' and table_type='BASE TABLE'")) {
        const std::vector<std::string> row =
            Rows(a, "checksum table `" + db + "`.`" + table + "` extended");
        sums[table] = row.empty() ? "?" : row[0].substr(row[0].find('\t') + 1);
    }
    return sums;
}

std::string HexOfAllBytes() {
    std::string hex;
    char buf[3];
    for (int i = 0; i < 256; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", i);
        hex += buf;
    }
    return hex;
}

// Every column kind, NULL against empty, quotes, backslashes, NUL bytes, line breaks,
// non-ASCII text, every byte, zero dates, names with blanks, a foreign key that points
// to a later table, a view that sorts before its table.
std::string SampleDatabase(const std::string& db) {
    return "drop database if exists `" + db + "`; create database `" + db +
           "` character set utf8mb4; use `" + db +
           "`;\n"
           "create table `z parent` (id int primary key, note varchar(20) character set latin1 "
           "comment 'it''s \"noted\"') engine=InnoDB comment='parent''s table';\n"
           "create table `a child` (id int primary key auto_increment, parent_id int, "
           "changed timestamp not null default current_timestamp on update current_timestamp, "
           "key k_parent (parent_id), constraint fk_parent foreign key (parent_id) references "
           "`z parent` (id) on delete cascade) engine=InnoDB;\n"
           "create table `all types` (id int primary key auto_increment, ti tinyint, si smallint, "
           "mi mediumint, bi bigint, un int unsigned, de decimal(14,4), fl float, dbl double, "
           "bt bit(10), dt date, tm time, dtm datetime(3), ts timestamp null default null, yr year, "
           "ch char(5), vc varchar(200), bn binary(4), vb varbinary(20), tt tinytext, tx text, "
           "mt mediumtext, lt longtext, tb tinyblob, bl blob, mb mediumblob, lb longblob, "
           "en enum('a','b c'), st set('x','y'), js json, ge geometry, ip inet6, uu uuid, "
           "fulltext key ft (tx)) engine=InnoDB;\n"
           "create view `a view` as select id, vc from `all types`;\n"
           "create table `empty t` (id int);\n"
           "create table `123` (`select` int, `from` varchar(3));\n"
           "insert into `z parent` values (1, 'caf\xC3\xA9'), (2, '');\n"
           "insert into `a child` (parent_id, changed) values (1, '2020-01-02 03:04:05'), "
           "(2, '2021-01-02 03:04:05'), (null, '2022-01-02 03:04:05');\n"
           "insert into `all types` (id) values (1);\n"
           "insert into `all types` values (2, 0, 0, 0, 0, 0, 0, 0, 0, b'0', '0000-00-00', "
           "'00:00:00', '0000-00-00 00:00:00', '0000-00-00 00:00:00', 0000, '', '', '', '', '', '', "
           "'', '', '', '', '', '', 'a', '', '[]', null, '::', '00000000-0000-0000-0000-000000000000');\n"
           "insert into `all types` values (3, -128, -32768, -8388608, -9223372036854775808, "
           "4294967295, -1234567890.1234, 3.25, -1.5e300, b'1010101010', '2024-02-29', "
           "'-838:59:59', '2024-02-29 23:59:59.123', '2038-01-19 03:14:07', 2155, 'a''b', "
           "'quote '' dq \" back \\\\ nl \\n cr \\r tab \\t nul \\0 ctrlz \\Z end', x'00FF0102', "
           "x'5C27220A0D00', 'Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC', "
           "concat('a', char(0), 'b'), repeat('long text ', 3000), 'm', 0x01, unhex('" +
           HexOfAllBytes() +
           "'), x'00', repeat(0xFF, 70000), 'b c', 'x,y', '{\"k\": \"v\\\\\"w\"}', "
           "ST_GeomFromText('POINT(1 2)'), '2001:db8::1', '123e4567-e89b-12d3-a456-426614174000');\n"
           "insert into `123` values (1, 'a;b');\n"
           "create table `odd;name's #x` (v varchar(9), `w\"/*` int);\n"
           "insert into `odd;name's #x` values ('--;#/*', -1), ('\\\\', -2);\n"
           // A row with id 0 must not be renumbered; 4-byte characters.
           "create table `zero id` (id int primary key auto_increment, v varchar(20)) engine=InnoDB;\n"
           "set session sql_mode = concat(@@sql_mode, ',NO_AUTO_VALUE_ON_ZERO');\n"
           "insert into `zero id` values (0, concat('zero ', convert(x'F09F9880' using utf8mb4))), (1, 'one'), (7, 'seven');\n"
           // Computed columns take no value; the foreign key points to a later table.
           "create table `gen cols` (id int primary key, parent_id int, price decimal(8,2), qty int, "
           "total decimal(10,2) as (price * qty) virtual, label varchar(20) as (concat('#', id)) "
           "stored, key k_gen (parent_id), constraint fk_gen foreign key (parent_id) references "
           "`z parent` (id)) engine=InnoDB;\n"
           "insert into `gen cols` (id, parent_id, price, qty) values (1, 1, 2.50, 4), (2, null, 1, 0);\n"
           // Names today's servers reserve.
           "create table `condition` (`when` int primary key, `range` varchar(10), `select` int, "
           "`condition` text, key `range` (`range`));\n"
           "insert into `condition` values (1, 'r', 2, 'c'), (2, null, null, '');\n"
           // The first and the last moment a TIMESTAMP holds, written in UTC.
           "create table stamps (id int primary key, ts timestamp null default null, dt datetime);\n"
           "set session time_zone = '+00:00';\n"
           "insert into stamps values (1, '1970-01-01 00:00:01', '1970-01-01 00:00:01'), "
           "(2, '2038-01-19 03:14:07', null), (3, '2024-06-01 12:00:00', '2024-06-01 12:00:00');\n";
}

// The settings a script changes, as the session has them.
std::string SessionState(TMySQLServer& server) {
    auto lock = server.LockHandle();
    server.SendQuery(server.Handle(),
                     "select concat_ws(' ', @@foreign_key_checks, @@unique_checks, @@sql_mode, "
                     "@@character_set_client, @@character_set_results, @@collation_connection)");
    TMySQLResult result = TMySQLResult::Use(server.Handle(), server.IntVer());
    MYSQL_ROW row = result.Fetch();
    return row && row[0] ? row[0] : "?";
}

kvtest::ServerAddress MainAddr() {
    static const kvtest::ServerAddress a = kvtest::MainServer();
    return a;
}

// Records the engine's boxes and answers its stop questions from a list.
class UiScope {
public:
    UiScope() : saved_(MySQLDumpUi()) {
        MySQLDumpUi().ShowServerMessage = [this](const std::string& text, int) {
            shown.push_back(text);
        };
        MySQLDumpUi().ConfirmBox = [this](const QString& text) {
            asked.push_back(text.toStdString());
            if (answers.empty()) return true;
            const bool answer = answers.front();
            answers.erase(answers.begin());
            return answer;
        };
    }
    ~UiScope() { MySQLDumpUi() = saved_; }
    std::vector<std::string> shown, asked;
    std::vector<bool> answers;

private:
    TMySQLDumpUi saved_;
};

struct Progress {
    std::vector<std::string> texts;
    std::string last;
    int lastMax = -1, lastPos = -1;
    TDumpProgressEvent Event() {
        return [this](const std::string& text, int max, int pos) {
            if (texts.empty() || texts.back() != text) texts.push_back(text);
            last = text;
            lastMax = max;
            lastPos = pos;
        };
    }
};

class DumpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kvtest::ClientSql(MainAddr(), SampleDatabase(kDb));
        kvtest::ClientSql(MainAddr(), "use `" + kDb +
                                          "`; create table rows2500 (id int primary key, "
                                          "name varchar(20)); insert into rows2500 select seq, "
                                          "concat('r', seq) from seq_1_to_2500;");
    }
    void SetUp() override {
        // The chunk file goes here, so a left-over one shows.
        oldTmp_ = qgetenv("TMPDIR");
        qputenv("TMPDIR", QByteArray::fromStdString(tmp_.Path()));
        work_ = std::make_unique<kvtest::TempDir>();
    }
    void TearDown() override {
        EXPECT_TRUE(QDir(QString::fromStdString(tmp_.Path()))
                        .entryList(QDir::Files | QDir::NoDotAndDotDot)
                        .isEmpty())
            << "a chunk file was left behind";
        if (oldTmp_.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", oldTmp_);
    }

    // An engine reading from kDb with the given tables (all base tables and views when
    // empty).
    std::unique_ptr<TMySQLDump> Engine(std::vector<std::string> tables = {}) {
        auto dump = std::make_unique<TMySQLDump>();
        Configure(dump->Source(), MainAddr(), kDb);
        if (tables.empty())
            tables = Rows(MainAddr(), "select table_name from information_schema.tables where "
                                      "table_schema='" + kDb + "' and table_name<>'rows2500' "
                                      "order by table_name");
        for (const std::string& t : tables) dump->Tables().Add(t);
        dump->SetShowErrors(false);
        dump->OnProgress = progress_.Event();
        return dump;
    }
    std::string File(const std::string& name) const { return work_->File(name); }

    kvtest::TempDir tmp_;
    std::unique_ptr<kvtest::TempDir> work_;
    QByteArray oldTmp_;
    Progress progress_;
};

// The tables of a copy must match the source's: same rows (checksums) and, where the
// server wrote the definition, the same definition.
void ExpectSameTables(const kvtest::ServerAddress& a, const std::string& db,
                      const kvtest::ServerAddress& b, const std::string& copy) {
    const auto source = Checksums(a, db);
    const auto target = Checksums(b, copy);
    EXPECT_GE(source.size(), 6u);
    for (const auto& [table, sum] : source) {
        SCOPED_TRACE(table);
        if (table == "rows2500" || table == "big blobs") continue;
        ASSERT_TRUE(target.count(table));
        EXPECT_EQ(target.at(table), sum);
        EXPECT_EQ(Rows(b, "show create table `" + copy + "`.`" + table + "`"),
                  Rows(a, "show create table `" + db + "`.`" + table + "`"));
    }
    EXPECT_EQ(Rows(b, "select id, hex(vc) from `" + copy + "`.`a view` order by id"),
              Rows(a, "select id, hex(vc) from `" + db + "`.`a view` order by id"));
}

TEST_F(DumpTest, ScriptLoadsBackIntoAnEmptyDatabaseWithEqualChecksums) {
    const std::string copy = kDb + "_file";
    kvtest::ClientSql(MainAddr(), "drop database if exists `" + copy + "`;");
    auto dump = Engine();
    dump->SetTargetDatabase(copy);
    dump->SetTrgOptions(kFullCopy | Opts({TO::toDumpToFile, TO::toCreateDatabase, TO::toLogToFile}));
    dump->SetFileName(QString::fromStdString(File("all.sql")));
    dump->SetLogFileName(File("dump.log"));
    ASSERT_TRUE(dump->Execute(true));
    EXPECT_FALSE(dump->Stopped());
    EXPECT_EQ(progress_.last, "Finished-Successfully");
    EXPECT_EQ(progress_.lastMax, 100);

    const std::vector<std::string> lines = ReadLines(File("all.sql"));
    ASSERT_GT(lines.size(), 12u);
    EXPECT_EQ(lines[0], "/*");
    EXPECT_EQ(lines[1], "MySQL Backup");
    EXPECT_EQ(lines[2], "Source Host:           127.0.0.1");
    EXPECT_EQ(lines[4], "Source Database:       " + kDb);
    EXPECT_EQ(lines[5].substr(0, 23), "Date:                  ");
    EXPECT_EQ(lines[6], "*/");
    EXPECT_EQ(lines[7], "");
    // Settings for loading, in the form other clients know, then the database.
    EXPECT_EQ(lines[8], "/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;");
    EXPECT_EQ(lines[11], "/*!40101 SET NAMES utf8mb4 */;");
    EXPECT_EQ(lines[13], "/*!40103 SET TIME_ZONE='+00:00' */;");
    EXPECT_EQ(lines[15], "/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */;");
    EXPECT_EQ(lines[16], "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;");
    EXPECT_EQ(lines[17], "create database if not exists " + copy + " ;");
    EXPECT_EQ(lines[18], "use " + copy + " ;");
    // ... and put back at the end.
    EXPECT_EQ(lines[lines.size() - 8], "/*!40103 SET TIME_ZONE=@OLD_TIME_ZONE */;");
    EXPECT_EQ(lines[lines.size() - 2], "/*!40101 SET COLLATION_CONNECTION=@OLD_COLLATION_CONNECTION */;");
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "insert  into `condition` ( `when`,`range`,`select`,`condition`) values "),
              lines.end());
    // Computed columns are left out of the column list.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "insert  into `gen cols` ( id,parent_id,price,qty) values "),
              lines.end());
    // The empty table's three lines and an empty line.
    const auto empty = std::find(lines.begin(), lines.end(), "# No records for table empty t");
    ASSERT_NE(empty, lines.end());
    EXPECT_EQ(*(empty - 1), "#----------------------------");
    EXPECT_EQ(*(empty + 1), "#----------------------------");
    EXPECT_EQ(*(empty + 2), "");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "insert  into `123` ( `select`,`from`) values "),
              lines.end());

    LoadScript(MainAddr(), File("all.sql"));
    ExpectSameTables(MainAddr(), kDb, MainAddr(), copy);
    EXPECT_EQ(Rows(MainAddr(), "select hex(tb), length(bl), hex(bl) = '" + HexOfAllBytes() +
                                   "' from `" + copy + "`.`all types` where id = 3"),
              std::vector<std::string>{"01\t256\t1"});

    const std::vector<std::string> log = ReadLines(File("dump.log"));
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.front().substr(0, 3), "OK ");
    EXPECT_NE(log.front().find(" -> MySQL database backup started"), std::string::npos);
    EXPECT_NE(log.back().find(" -> Dump completed successfully."), std::string::npos);
    EXPECT_EQ(log.back().substr(0, 3), "OK ");
    kvtest::ClientSql(MainAddr(), "drop database `" + copy + "`;");
}

TEST_F(DumpTest, ExtendedInsertsHoldAThousandRowsEach) {
    struct Case {
        TMySQLDumpTrgOptions options;
        std::vector<int> rowsPerStatement;
    };
    const TMySQLDumpTrgOptions base =
        Opts({TO::toCreateRecords, TO::toDumpToFile, TO::toLockTables});
    for (const Case& c : {Case{base | Bit(TO::toExtendedInsert), {1000, 1000, 500}},
                          Case{base, std::vector<int>(2500, 1)}}) {
        auto dump = Engine({"rows2500"});
        dump->SetTrgOptions(c.options);
        dump->SetFileName(QString::fromStdString(File("rows.sql")));
        ASSERT_TRUE(dump->Execute(false));
        const std::vector<std::string> lines = ReadLines(File("rows.sql"));
        std::vector<int> counts;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i] == "insert  into rows2500 values ") {
                int n = 0;
                while (++i < lines.size()) {
                    ++n;
                    if (lines[i].back() == ';') break;
                    EXPECT_EQ(lines[i].substr(lines[i].size() - 2), ", ");
                }
                counts.push_back(n);
            } else if (lines[i].rfind("insert  into rows2500 values (", 0) == 0) {
                EXPECT_EQ(lines[i].substr(lines[i].size() - 2), " ;");
                counts.push_back(1);
            }
        }
        EXPECT_EQ(counts, c.rowsPerStatement);
        EXPECT_NE(std::find(lines.begin(), lines.end(), "lock tables rows2500 write ;"), lines.end());
        // The last lines put the session settings back: an empty line and seven statements.
        EXPECT_EQ(lines[lines.size() - 10], "unlock tables ;");
        if (!(c.options & Bit(TO::toExtendedInsert))) {
            EXPECT_EQ(lines[lines.size() - 11], "insert  into rows2500 values (2500, 'r2500') ;");
        }
    }
    // Backups write extended inserts too.
    auto backup = Engine({"rows2500"});
    backup->SetTrgOptions(DumpTrgBackup);
    backup->SetFileName(QString::fromStdString(File("backup.sql")));
    ASSERT_TRUE(backup->Execute(false));
    const std::vector<std::string> lines = ReadLines(File("backup.sql"));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "insert  into rows2500 values "), 3);
}

TEST_F(DumpTest, ValueTexts) {
    auto dump = Engine({});
    dump->Source().Open();
    struct Case {
        const char* name;
        std::string value;
        bool isNull;
        int type;
        unsigned charsetnr;
        TMySQLDumpTrgOptions options;
        std::string text;
    };
    // Character set numbers: binary, utf8mb4_general_ci, utf8mb4_bin.
    const unsigned bin = 63, utf = 45, utfBin = 46;
    const std::vector<Case> cases = {
        {"int", "-5", false, MYSQL_TYPE_LONG, 0, 0, "-5, "},
        {"null int", "", true, MYSQL_TYPE_LONG, 0, 0, "null, "},
        {"decimal zero", "0", false, MYSQL_TYPE_NEWDECIMAL, 0, 0, "'0', "},
        {"date", "0000-00-00", false, MYSQL_TYPE_DATE, 0, 0, "'0000-00-00', "},
        // A quote is doubled: no client reads it as part of the character before it.
        {"string", "it's \\ \n", false, MYSQL_TYPE_VAR_STRING, 0, 0, "'it''s \\\\ \\n', "},
        {"quote beside a multi-byte character", "\xC3\xA9'", false, MYSQL_TYPE_VAR_STRING, utf, 0, "'\xC3\xA9''', "},
        // A backslash there would be the second byte of a character to a client reading in
        // cp932 (88 5C): such text goes as hexadecimal digits, bytes without a set's name.
        {"escape beside a multi-byte character", "\xE3\x83\x88\\", false, MYSQL_TYPE_VAR_STRING, utf, 0,
         "_utf8mb4 0xE383885C, "},
        {"bytes of that kind", "\xC3\n", false, MYSQL_TYPE_VAR_STRING, bin, 0, "0xC30A, "},
        {"bit", "\x02\x05", false, MYSQL_TYPE_BIT, 0, 0, "0x0205, "},
        {"json", "{\"a\":1}", false, MYSQL_TYPE_JSON, 0, 0, "'{\"a\":1}', "},
        {"blob byte 1", "\x01", false, MYSQL_TYPE_BLOB, bin, 0, "'\x01', "},
        {"blob byte 1 hex", "\x01", false, MYSQL_TYPE_BLOB, bin, Bit(TO::toBlobHex), "0x01, "},
        {"empty blob hex", "", false, MYSQL_TYPE_BLOB, bin, Bit(TO::toBlobHex), "'', "},
        {"blob nul", std::string("a\0b", 3), false, MYSQL_TYPE_BLOB, bin, 0, "'a\\0b', "},
        {"text not hex for blob option", "t", false, MYSQL_TYPE_BLOB, utf, Bit(TO::toBlobHex), "'t', "},
        // Text in hexadecimal names the set its bytes are in; so does a _bin collation's.
        {"text hex", "t\xC3\xA9", false, MYSQL_TYPE_BLOB, utf, Bit(TO::toTextHex), "_utf8mb4 0x74C3A9, "},
        {"bin text hex", "t", false, MYSQL_TYPE_BLOB, utfBin, Opts({TO::toBlobHex, TO::toTextHex}), "_utf8mb4 0x74, "},
        {"bin text not hex for blob option", "t", false, MYSQL_TYPE_BLOB, utfBin, Bit(TO::toBlobHex), "'t', "},
        {"empty text hex", "", false, MYSQL_TYPE_BLOB, utf, Bit(TO::toTextHex), "'', "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dump->SetTrgOptions(c.options);
        std::string out;
        dump->FormatValue(out, c.isNull ? nullptr : c.value.data(),
                          static_cast<unsigned long>(c.value.size()), c.type, c.charsetnr);
        EXPECT_EQ(out, c.text);
    }
    // The set is the connection's, in which the client library hands the text over; a
    // blob's bytes are no text in any.
    dump->SetTrgOptions(Opts({TO::toBlobHex, TO::toTextHex}));
    for (const auto& [codepage, introducer] : {std::pair{1251, "_cp1251 "}, {932, "_cp932 "}, {936, "_gbk "}, {949, "_euckr "}}) {
        SCOPED_TRACE(codepage);
        dump->Source().Close();
        dump->Source().SetCodepage(codepage);
        dump->Source().Open();
        std::string out;
        dump->FormatValue(out, "\xC6\x5C", 2, MYSQL_TYPE_BLOB, utf);
        dump->FormatValue(out, "\xC6\x5C", 2, MYSQL_TYPE_BLOB, bin);
        EXPECT_EQ(out, std::string(introducer) + "0xC65C, 0xC65C, ");
    }
}

// AppendValue gives FormatValue's text a slice at a time: the same bytes, for a value
// of many slices too, hexadecimal or escaped.
TEST_F(DumpTest, ValueTextsInSlices) {
    auto dump = Engine({});
    dump->Source().Open();
    std::string big;
    for (int i = 0; i < 300000; ++i) big += char(i * 7 % 256);
    const unsigned bin = 63, utf = 45;
    const struct {
        const char* name;
        std::string value;
        bool isNull;
        int type;
        unsigned charsetnr;
        TMySQLDumpTrgOptions options;
        int slices;
    } cases[] = {
        {"int", "-5", false, MYSQL_TYPE_LONG, 0, 0, 0},
        {"null", "", true, MYSQL_TYPE_BLOB, bin, 0, 0},
        {"date", "2024-02-29", false, MYSQL_TYPE_DATE, 0, 0, 0},
        {"bit", "\x02\x05", false, MYSQL_TYPE_BIT, 0, 0, 1},
        {"empty blob hex", "", false, MYSQL_TYPE_BLOB, bin, Bit(TO::toBlobHex), 0},
        {"empty geometry", "", false, MYSQL_TYPE_GEOMETRY, bin, 0, 0},
        {"big blob hex", big, false, MYSQL_TYPE_LONG_BLOB, bin, Bit(TO::toBlobHex), 5},
        {"big blob escaped", big, false, MYSQL_TYPE_LONG_BLOB, bin, 0, 5},
        {"big text hex", big, false, MYSQL_TYPE_BLOB, utf, Bit(TO::toTextHex), 5},
        {"big string escaped", big, false, MYSQL_TYPE_VAR_STRING, 0, 0, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dump->SetTrgOptions(c.options);
        const char* value = c.isNull ? nullptr : c.value.data();
        const auto length = static_cast<unsigned long>(c.value.size());
        std::string whole;
        dump->FormatValue(whole, value, length, c.type, c.charsetnr);
        std::string handed, piece;
        int puts = 0;
        dump->AppendValue(piece, value, length, c.type, c.charsetnr, [&] {
            // A slice's digits, and the literal's head (a character set's name).
            EXPECT_LE(piece.size(), 2u * 65536 + 16);
            handed += piece;
            piece.clear();
            ++puts;
        });
        EXPECT_EQ(handed + piece + ", ", whole);
        EXPECT_EQ(puts, c.slices);
    }
}

// A script file of rows of a megabyte and more, in a backup's form and in plain and single
// INSERT statements: each large row is a statement of its own, no other statement passes
// a megabyte, and the script loads back into the same table.
TEST_F(DumpTest, LargeRowsStandAloneInAScriptFile) {
    const std::string db = kDb + "_large", copy = kDb + "_large_copy";
    kvtest::ClientSql(MainAddr(), "drop database if exists `" + db + "`; create database `" + db +
                                      "` character set utf8mb4; use `" + db +
                                      "`; create table `large rows` (id int primary key, b longblob, t longtext);"
                                      " insert into `large rows` values (1, 'a', 'x'),"
                                      " (2, repeat(concat(char(0, 39, 92, 10, 255), 'z'), 250000), 'y'), (3, '', '');"
                                      " insert into `large rows` values (4, null, repeat('it''s \\\\ \xC3\xA9\\n', 150000));"
                                      " insert into `large rows` select 4 + seq, repeat(char(seq), 200000), 'm'"
                                      " from seq_1_to_40;");
    const std::string source = Checksums(MainAddr(), db).at("large rows");
    const TMySQLDumpTrgOptions plain =
        Opts({TO::toCreateTables, TO::toDropTables, TO::toCreateRecords, TO::toDumpToFile});
    const TMySQLDumpTrgOptions kinds[] = {DumpTrgBackup, TMySQLDumpTrgOptions(plain | Bit(TO::toExtendedInsert)), plain};
    for (const TMySQLDumpTrgOptions options : kinds) {
        SCOPED_TRACE(options);
        auto dump = Engine({"large rows"});
        dump->Source().SetDatabaseName(db);
        dump->SetTargetDatabase(copy);
        dump->SetTrgOptions(options);
        dump->SetFileName(QString::fromStdString(File("large.sql")));
        ASSERT_TRUE(dump->Execute(false));

        // Each statement as the ids of its rows and its size.
        const std::vector<std::string> lines = ReadLines(File("large.sql"));
        std::vector<std::pair<std::vector<int>, size_t>> statements;
        bool open = false;
        const std::string head = "insert  into `large rows` values ";
        for (const std::string& line : lines) {
            const bool first = line.rfind(head, 0) == 0;
            if (first) {
                statements.push_back({{}, 0});
                open = true;
            }
            if (!open) continue;
            statements.back().second += line.size() + 2;
            // A row begins its line, or follows the head of a statement of one row.
            if (first && line.size() > head.size())
                statements.back().first.push_back(std::atoi(line.c_str() + head.size() + 1));
            else if (!first && line.rfind('(', 0) == 0)
                statements.back().first.push_back(std::atoi(line.c_str() + 1));
            if (!line.empty() && line.back() == ';') open = false;
        }
        std::vector<int> ids;
        for (const auto& [rows, size] : statements) {
            ids.insert(ids.end(), rows.begin(), rows.end());
            if (rows.size() > 1) {
                EXPECT_LE(size, 1u << 20);
            }
            for (int large : {2, 4}) {
                if (std::find(rows.begin(), rows.end(), large) != rows.end()) {
                    EXPECT_EQ(rows.size(), 1u) << large;
                }
            }
        }
        std::vector<int> all(44);
        std::iota(all.begin(), all.end(), 1);
        EXPECT_EQ(ids, all);

        kvtest::ClientSql(MainAddr(), "drop database if exists `" + copy + "`; create database `" + copy + "`");
        LoadScript(MainAddr(), File("large.sql"));
        EXPECT_EQ(Checksums(MainAddr(), copy).at("large rows"), source);
    }
    kvtest::ClientSql(MainAddr(), "drop database `" + db + "`; drop database `" + copy + "`");
}

TEST_F(DumpTest, TransferWithinOneServerKeepsDefinitions) {
    const std::string copy = kDb + "_copy";
    kvtest::ClientSql(MainAddr(), "drop database if exists `" + copy + "`; create database `" + copy + "`;");
    auto dump = Engine();
    Configure(dump->Target(), MainAddr(), copy);
    dump->SetTargetDatabase(copy);
    dump->SetTrgOptions(kFullCopy | Bit(TO::toDumpToServer));
    ASSERT_TRUE(dump->Execute(true));
    EXPECT_NE(std::find(progress_.texts.begin(), progress_.texts.end(), "Dumping to server 127.0.0.1"),
              progress_.texts.end());
    ExpectSameTables(MainAddr(), kDb, MainAddr(), copy);
    EXPECT_EQ(Rows(MainAddr(), "select constraint_name, referenced_table_name from "
                               "information_schema.referential_constraints where constraint_schema='" +
                                   copy + "' order by constraint_name"),
              (std::vector<std::string>{"fk_gen\tz parent", "fk_parent\tz parent"}));
    kvtest::ClientSql(MainAddr(), "drop database `" + copy + "`;");
}

class DumpToOtherServerTest : public DumpTest {
protected:
    static void SetUpTestSuite() {
        DumpTest::SetUpTestSuite();
        dir_ = std::make_unique<kvtest::TempDir>();
        // A small packet size: the big rows must be split into several statements.
        // Five hours behind the fixture's server: TIMESTAMP values must keep their moment.
        extra_ = std::make_unique<kvtest::ExtraServer>(dir_->File("srv"),
                                                       "--max-allowed-packet=1M --default-time-zone=-05:00");
        // The same server calling itself older: definitions are rebuilt for it.
        older_ = std::make_unique<kvtest::ExtraServer>(dir_->File("old"), "--version=10.5.99-MariaDB");
        kvtest::ClientSql(MainAddr(), "use `" + kDb +
                                          "`; drop table if exists `big blobs`; create table `big "
                                          "blobs` (id int, b longblob); insert into `big blobs` "
                                          "select seq, repeat(char(seq, 0, 39, 92), 75000) from "
                                          "seq_1_to_8;");
    }
    static void TearDownTestSuite() {
        kvtest::ClientSql(MainAddr(), "drop table if exists `" + kDb + "`.`big blobs`;");
        extra_.reset();
        older_.reset();
        dir_.reset();
    }
    static std::unique_ptr<kvtest::TempDir> dir_;
    static std::unique_ptr<kvtest::ExtraServer> extra_, older_;
};
std::unique_ptr<kvtest::TempDir> DumpToOtherServerTest::dir_;
std::unique_ptr<kvtest::ExtraServer> DumpToOtherServerTest::extra_;
std::unique_ptr<kvtest::ExtraServer> DumpToOtherServerTest::older_;

TEST_F(DumpToOtherServerTest, OlderTargetGetsRebuiltDefinitions) {
    const kvtest::ServerAddress& old = older_->Address();
    ASSERT_GT(old.port, 0);
    kvtest::ClientSql(old, "drop database if exists `" + kDb + "`; create database `" + kDb + "`;");
    auto dump = Engine({"a child", "z parent", "all types", "empty t", "odd;name's #x", "zero id",
                        "gen cols", "condition"});
    Configure(dump->Target(), old, kDb);
    dump->SetTargetDatabase(kDb);
    dump->SetTrgOptions(kFullCopy | Opts({TO::toDumpToServer, TO::toDumpToFile}));
    dump->SetFileName(QString::fromStdString(File("old.sql")));
    ASSERT_TRUE(dump->Execute(false));

    const std::vector<std::string> lines = ReadLines(File("old.sql"));
    auto at = std::find(lines.begin(), lines.end(), "create table `a child` (");
    ASSERT_NE(at, lines.end());
    const std::vector<std::string> child(at, at + 7);
    EXPECT_EQ(child, (std::vector<std::string>{
                         "create table `a child` (",
                         "   id int(11) not null auto_increment,",
                         "   parent_id int(11),",
                         "   changed timestamp not null default current_timestamp() on update "
                         "current_timestamp(),",
                         "   primary key (id),",
                         "   index k_parent (parent_id))",
                         "   engine=InnoDB;",
                     }));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "   fulltext ft (tx))"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "   engine=InnoDB comment='parent\\'s table';"),
              lines.end());
    // Generated columns are rebuilt with their expressions.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "   total decimal(10,2) as (`price` * `qty`) virtual,"),
              lines.end());

    const auto source = Checksums(MainAddr(), kDb);
    const auto target = Checksums(old, kDb);
    for (const char* table :
         {"a child", "all types", "empty t", "odd;name's #x", "zero id", "gen cols", "condition"}) {
        SCOPED_TRACE(table);
        ASSERT_TRUE(target.count(table));
        EXPECT_EQ(target.at(table), source.at(table));
    }
    // Column collations are kept, so the latin1 column holds the same bytes.
    EXPECT_EQ(target.at("z parent"), source.at("z parent"));
}

// The rebuilt definition takes the table options of its own table: "_" in a name must
// not pick up a neighbour's, and a backslash must not break the status statement.
TEST_F(DumpToOtherServerTest, RebuiltOptionsComeFromTheTableItself) {
    const std::string db = kDb + "_like";
    const kvtest::ServerAddress& old = older_->Address();
    ASSERT_GT(old.port, 0);
    kvtest::ClientSql(MainAddr(), "drop database if exists `" + db + "`; create database `" + db +
                                      "`; use `" + db +
                                      "`; create table `t_x` (id int) engine=InnoDB comment='mine'; "
                                      "create table `tax` (id int) engine=MyISAM comment='other'; "
                                      "create table `end\\` (id int) engine=InnoDB comment='slash';");
    kvtest::ClientSql(old, "drop database if exists `" + db + "`; create database `" + db + "`;");
    auto dump = Engine({"t_x", "end\\"});
    Configure(dump->Source(), MainAddr(), db);
    Configure(dump->Target(), old, db);
    dump->SetTargetDatabase(db);
    dump->SetTrgOptions(kFullCopy | Opts({TO::toDumpToServer, TO::toDumpToFile}));
    dump->SetFileName(QString::fromStdString(File("like.sql")));
    bool ok = false;
    EXPECT_NO_THROW(ok = dump->Execute(false));
    EXPECT_TRUE(ok);

    const std::vector<std::string> lines = ReadLines(File("like.sql"));
    // The options line after the create statement of the named table.
    auto optionsOf = [&](const std::string& name) {
        auto at = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.rfind("create table ", 0) == 0 && l.find(name) != std::string::npos;
        });
        at = std::find_if(at, lines.end(),
                          [](const std::string& l) { return l.find("engine=") != std::string::npos; });
        return at == lines.end() ? std::string("(none)") : *at;
    };
    EXPECT_EQ(optionsOf("t_x"), "   engine=InnoDB comment='mine';");
    EXPECT_EQ(optionsOf("end\\"), "   engine=InnoDB comment='slash';");
    EXPECT_EQ(Rows(old, "select engine, table_comment from information_schema.tables "
                        "where table_schema='" + db + "' order by table_comment"),
              (std::vector<std::string>{"InnoDB\tmine", "InnoDB\tslash"}));
    kvtest::ClientSql(MainAddr(), "drop database `" + db + "`;");
    kvtest::ClientSql(old, "drop database `" + db + "`;");
}

TEST_F(DumpToOtherServerTest, TransferGivesEqualTablesAndSplitsLargeStatements) {
    const kvtest::ServerAddress& other = extra_->Address();
    ASSERT_GT(other.port, 0);
    kvtest::ClientSql(other, "drop database if exists `" + kDb + "`; create database `" + kDb + "`;");
    auto dump = Engine();  // "big blobs" among them
    Configure(dump->Target(), other, kDb);
    dump->SetTargetDatabase(kDb);
    dump->SetTrgOptions(kFullCopy | Opts({TO::toDumpToServer, TO::toDumpToFile, TO::toLogToFile}));
    dump->SetFileName(QString::fromStdString(File("both.sql")));
    dump->SetLogFileName(File("both.log"));
    // The target's session is the caller's: it ends as it began.
    dump->Target().Open();
    const std::string before = SessionState(dump->Target());
    ASSERT_TRUE(dump->Execute(true));
    EXPECT_EQ(SessionState(dump->Target()), before);
    ExpectSameTables(MainAddr(), kDb, other, kDb);
    EXPECT_EQ(Checksums(other, kDb).at("big blobs"), Checksums(MainAddr(), kDb).at("big blobs"));

    // The script names the target and holds the big table in several statements.
    const std::vector<std::string> lines = ReadLines(File("both.sql"));
    EXPECT_EQ(lines[5], "Target Host:           127.0.0.1");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "insert  into `big blobs` ( id,b) values "), 8)
        << "each 300 KB row escapes to about 600 KB";
}

TEST_F(DumpToOtherServerTest, FailingTargetStatement) {
    const kvtest::ServerAddress& other = extra_->Address();
    ASSERT_GT(other.port, 0);
    kvtest::ClientSql(other, "drop database if exists kvt_fail; create database kvt_fail; "
                             "create table kvt_fail.`123` (`select` int, `from` char(3));");
    for (bool ignore : {false, true}) {
        SCOPED_TRACE(ignore ? "ignore errors" : "stop at the error");
        auto dump = Engine({"123"});
        Configure(dump->Target(), other, "kvt_fail");
        // No drop: the create fails on the existing table.
        TMySQLDumpTrgOptions options =
            Opts({TO::toCreateTables, TO::toCreateRecords, TO::toDumpToServer, TO::toLogToFile});
        if (ignore) options |= Bit(TO::toIgnoreErrors);
        dump->SetTrgOptions(options);
        dump->SetLogFileName(File("fail.log"));
        dump->Target().Open();
        const std::string before = SessionState(dump->Target());
        if (!ignore) {
            try {
                dump->Execute(false);
                ADD_FAILURE() << "no error raised";
            } catch (const EDumpError& e) {
                EXPECT_EQ(e.ErrorCode(), 10);
                const std::string message = e.what();
                EXPECT_NE(message.find("1050 - "), std::string::npos) << message;
                EXPECT_NE(message.find("\nWhile executing statement: CREATE TABLE `123`"),
                          std::string::npos) << message;
            }
            EXPECT_EQ(progress_.last, "Finished-Unsuccessfully");
            const auto log = ReadLines(File("fail.log"));
            ASSERT_GE(log.size(), 2u);
            EXPECT_NE(log[log.size() - 2].find("Got error ("), std::string::npos);
            EXPECT_EQ(log.back().substr(0, 3), "ER ");
            EXPECT_NE(log.back().find(" -> Dump failed. With message: "), std::string::npos);
            EXPECT_EQ(SessionState(dump->Target()), before) << "put back after the failure";
        } else {
            EXPECT_TRUE(dump->Execute(false));
            // The rows still arrive in the table of the same name; the end names what was
            // refused.
            EXPECT_EQ(Rows(other, "select count(*) from kvt_fail.`123`"), std::vector<std::string>{"1"});
            const std::string log = ReadBytes(File("fail.log"));
            EXPECT_NE(log.find("ER "), std::string::npos);
            EXPECT_NE(log.find("Dump completed with errors: 1 statement refused."), std::string::npos) << log;
            EXPECT_EQ(progress_.last, "Finished-With errors: 1 statement refused; the reasons are in the log");
        }
    }
}

// 5,000 rows in extended inserts into a target that holds row 2500 already. Into a table
// with a trigger that writes a MyISAM log (also through a stored function named like a
// built-in, called through its database's name) the rows go one by one (a refused statement
// of many rows would be taken back while the log kept what the trigger wrote for it); into
// a table without, a refused statement's rows go again one by one when errors are ignored.
// Every row that can arrive arrives, the log holds exactly the rows the run put in the
// table, once each, and the status and the log name the refused row.
TEST_F(DumpToOtherServerTest, RefusedRowOfAnExtendedInsertLeavesTheOthersArriving) {
    const kvtest::ServerAddress& other = extra_->Address();
    ASSERT_GT(other.port, 0);
    const std::string db = "kvt_dump_refused";
    kvtest::ClientSql(MainAddr(), "drop database if exists " + db + "; create database " + db + "; use " + db +
                                      "; create table t (id int primary key, v varchar(20)) engine=InnoDB;"
                                      "insert into t select seq, concat('v', seq) from seq_1_to_5000;");
    struct Case {
        const char* what;
        const char* log;  // the trigger's log table's engine, "" without a trigger
        bool ignore;
        const char* rows;  // on the target afterwards
        const char* status;
        // The trigger's statement
        const char* trigger = "insert into log values (new.id)";
    };
    const char* withErrors = "Finished-With errors: 1 row refused; the reasons are in the log";
    // The status names where the refused row's trigger wrote outside transactions.
    const char* withLogWrites = "Finished-With errors: 1 row refused; the reasons are in the log\n"
                                "Table t: what the table's triggers wrote into kvt_refused.log, outside transactions, "
                                "for 1 row the server refused (row 2500) may stay.";
    const char* withUntoldWrites = "Finished-With errors: 1 row refused; the reasons are in the log\n"
                                   "Table t: what the table's triggers wrote into tables that cannot be told, outside "
                                   "transactions, for 1 row the server refused (row 2500) may stay.";
    const char* throughConcat = "insert into i values (kvt_refused.concat(new.id))";
    const Case cases[] = {
        {"MyISAM log, errors ignored", "MyISAM", true, "5000", withLogWrites},
        {"MyISAM log, the run stops", "MyISAM", false, "2500", "Finished-Unsuccessfully"},
        {"MyISAM log through db.concat(), errors ignored", "MyISAM", true, "5000", withUntoldWrites, throughConcat},
        {"MyISAM log through db.concat(), the run stops", "MyISAM", false, "2500", "Finished-Unsuccessfully", throughConcat},
        // A trigger that writes only InnoDB tables: what it wrote for a statement taken back
        // goes with it, so the statements hold many rows as without one.
        {"InnoDB log, errors ignored", "InnoDB", true, "5000", withErrors},
        {"InnoDB log, the run stops", "InnoDB", false, "2001", "Finished-Unsuccessfully"},
        {"no trigger, errors ignored", "", true, "5000", withErrors},
        // The statement holding the duplicate is taken back whole; nothing of it stays.
        {"no trigger, the run stops", "", false, "2001", "Finished-Unsuccessfully"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kvtest::ClientSql(other, std::string("drop database if exists kvt_refused; create database kvt_refused; use "
                                             "kvt_refused; create table t (id int primary key, v varchar(20)) engine=InnoDB;"
                                             "insert into t values (2500, 'there'); create table i (id int) engine=InnoDB;"
                                             "create table log (id int) engine=") +
                                     (*c.log ? c.log : "InnoDB") + ";" +
                                     (*c.log ? std::string("create trigger tl after insert on t for each row ") + c.trigger + ";"
                                             : std::string()) +
                                     "\ndelimiter //\ncreate function `concat`(x int) returns int modifies sql data begin "
                                     "insert into log values (x); return x; end //\n");
        auto dump = Engine({"t"});
        Configure(dump->Source(), MainAddr(), db);
        Configure(dump->Target(), other, "kvt_refused");
        TMySQLDumpTrgOptions options =
            Opts({TO::toCreateRecords, TO::toExtendedInsert, TO::toDumpToServer, TO::toLogToFile});
        if (c.ignore) options |= Bit(TO::toIgnoreErrors);
        dump->SetTrgOptions(options);
        dump->SetLogFileName(File("refused.log"));
        bool ok = false;
        std::string message;
        try {
            ok = dump->Execute(false);
        } catch (const EDumpError& e) {
            message = e.what();
        }
        EXPECT_EQ(ok, c.ignore) << message;
        EXPECT_EQ(progress_.last, c.status);
        EXPECT_EQ(Rows(other, "select count(*) from kvt_refused.t"), std::vector<std::string>{c.rows});
        const std::string log = ReadBytes(File("refused.log"));
        size_t errors = 0;
        for (size_t at = 0; (at = log.find("ER ", at)) != std::string::npos; ++at) errors += at == 0 || log[at - 1] == '\n';
        EXPECT_EQ(errors, 2u) << log;  // the refused row, and the run's end
        EXPECT_NE(log.find("Got error (1062 - Duplicate entry '2500'"), std::string::npos) << log;
        // The refused row's line names what its trigger wrote outside transactions.
        if (std::string(c.log) == "MyISAM") {
            EXPECT_NE(log.find(std::string("for key 'PRIMARY'); what the table's triggers wrote for it into ") +
                               (c.trigger == throughConcat ? "tables that cannot be told" : "kvt_refused.log") +
                               ", outside transactions, may stay. With statement: "),
                      std::string::npos)
                << log;
        } else {
            EXPECT_EQ(log.find("outside transactions"), std::string::npos) << log;
        }
        const bool trigger = *c.log;
        if (trigger) {
            // What the trigger wrote is what the run put in the table, once a row.
            EXPECT_EQ(Rows(other, "select count(*) from kvt_refused.log where id not in (select id from kvt_refused.t)"),
                      std::vector<std::string>{"0"});
            EXPECT_EQ(Rows(other, "select count(*) + 1 from kvt_refused.log"), std::vector<std::string>{c.rows});
            EXPECT_EQ(Rows(other, "select count(*) from kvt_refused.t where id <> 2500 and id not in (select id from "
                                  "kvt_refused.log)"),
                      std::vector<std::string>{"0"});
        }
        if (!c.ignore)
            EXPECT_NE(message.find(std::string(c.rows) == "2500"
                                       ? "\nRows of table t that arrived before it: 2499."
                                       : "\nRows of table t that arrived before it: 2000; none of this statement's."),
                      std::string::npos)
                << message;
    }
    kvtest::ClientSql(other, "drop database kvt_refused;");
    kvtest::ClientSql(MainAddr(), "drop database " + db + ";");
}

// The target's connection killed from another session while row 3000's trigger runs: the
// run ends there, and its message and log say how many rows arrived, which is what the
// target holds (the rows of the batch in flight taken back with their transaction in
// InnoDB, looked up by key in MyISAM), and the trigger's log holds the same rows. A
// trigger writing a MyISAM log from an InnoDB table has the rows go one by one in
// transactions of a hundred: the log rows of the one the link took back stay, and the
// message names them and their table. A run that went on after the target refused row 100
// (which it held already) ends with its status naming that row's trigger writes too.
TEST_F(DumpToOtherServerTest, KilledTargetConnectionSaysWhatArrived) {
    const kvtest::ServerAddress& other = extra_->Address();
    ASSERT_GT(other.port, 0);
    const std::string db = "kvt_dump_killed";
    kvtest::ClientSql(MainAddr(), "drop database if exists " + db + "; create database " + db + "; use " + db +
                                      "; create table t (id int primary key, v varchar(20)) engine=InnoDB;"
                                      "insert into t select seq, concat('v', seq) from seq_1_to_5000;");
    struct Case {
        const char* engine;
        const char* log;  // the log table's engine
        int arrived;
        const char* statement;  // in flight
        const char* stranded;  // what the message says the link left of the trigger's rows
        bool ignore = false;    // the target holds row 100 already, and errors are ignored
    };
    const char* leftBehind =
        "taken back with their transaction: 100 (rows 2901-3000); what the table's triggers wrote "
        "into kvt_killed.log, outside transactions, for 99 rows not in the table (rows 2901-2999) "
        "stays, and for 1 more (row 3000), whose statement got no reply, may stay.";
    // The trigger writes InnoDB alone: the rows go by LOAD DATA, 4,000 a batch in a
    // transaction of its own, and the first is taken back whole.
    for (const Case& c : {Case{"InnoDB", "InnoDB", 0, "load data local infile", ""},
                          Case{"MyISAM", "MyISAM", 3000, "insert  into t values (3000, 'v3000')", ""},
                          Case{"InnoDB", "MyISAM", 2900, "insert  into t values (3000, 'v3000')", leftBehind},
                          Case{"InnoDB", "MyISAM", 2899, "insert  into t values (3000, 'v3000')", leftBehind, true}}) {
        SCOPED_TRACE(std::string(c.engine) + " with a log of " + c.log + (c.ignore ? ", errors ignored" : ""));
        kvtest::ClientSql(other, std::string("drop database if exists kvt_killed; create database kvt_killed; use kvt_killed;"
                                             "create table t (id int primary key, v varchar(20)) engine=") +
                                     c.engine + (c.ignore ? "; insert into t values (100, 'there')" : "") +
                                     "; create table log (id int) engine=" + c.log +
                                     ";\ndelimiter //\ncreate trigger tl after insert on t for each row begin insert into log "
                                     "values (new.id); if new.id = 3000 then do sleep(60); end if; end //\n");
        auto dump = Engine({"t"});
        Configure(dump->Source(), MainAddr(), db);
        Configure(dump->Target(), other, "kvt_killed");
        dump->SetTrgOptions(Opts({TO::toCreateRecords, TO::toExtendedInsert, TO::toDumpToServer, TO::toLogToFile}) |
                            (c.ignore ? Bit(TO::toIgnoreErrors) : 0));
        dump->SetLogFileName(File("killed.log"));
        dump->OpenConnections();
        const std::string session = std::to_string(MySQLFunctions().mysql_thread_id(dump->Target().Handle()));
        std::atomic<bool> ended{false};
        std::thread killer([&] {
            for (int tries = 0; tries < 600 && !ended; ++tries) {
                if (Rows(other, "select count(*) from information_schema.processlist where id = " + session +
                                    " and state = 'User sleep'") == std::vector<std::string>{"1"}) {
                    kvtest::ClientSql(other, "kill connection " + session);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        std::string message;
        try {
            dump->Execute(false);
        } catch (const EDumpError& e) {
            message = e.what();
        }
        ended = true;
        killer.join();
        EXPECT_EQ(progress_.last, std::string("Finished-Unsuccessfully") +
                                      (c.ignore ? "\nTable t: what the table's triggers wrote into kvt_killed.log, "
                                                  "outside transactions, for 1 row the server refused (row 100) may stay."
                                                : ""));
        // The bar stays where the run ended.
        EXPECT_LT(progress_.lastPos, progress_.lastMax);
        const std::string arrived = "rows of it that arrived: " + std::to_string(c.arrived);
        EXPECT_NE(message.find(arrived), std::string::npos) << message;
        EXPECT_NE(message.find(std::string("While executing statement: ") + c.statement), std::string::npos) << message;
        EXPECT_NE(ReadBytes(File("killed.log")).find(arrived), std::string::npos);
        const int held = c.arrived + (c.ignore ? 1 : 0);  // with the row the target held before
        EXPECT_EQ(Rows(other, "select count(*), ifnull(max(id), 0) from kvt_killed.t"),
                  std::vector<std::string>{std::to_string(held) + "\t" + std::to_string(held)});
        const int stranded = *c.stranded ? 100 : 0;
        EXPECT_EQ(Rows(other, "select count(*) from kvt_killed.log"),
                  std::vector<std::string>{std::to_string(c.arrived + stranded)});
        if (stranded > 0) {
            EXPECT_NE(message.find(c.stranded), std::string::npos) << message;
            EXPECT_NE(ReadBytes(File("killed.log")).find("Rows 2901-2999 of table t: The link to the server was lost before "
                                                         "the rows of this row's transaction were committed"),
                      std::string::npos);
        } else {
            EXPECT_EQ(message.find("outside transactions"), std::string::npos) << message;
        }
    }
    kvtest::ClientSql(other, "drop database kvt_killed;");
    kvtest::ClientSql(MainAddr(), "drop database " + db + ";");
}

// The target's link cut by the network (a relay closing both ends) as the commit of rows
// 2901-3000 goes, into an InnoDB table whose trigger writes a MyISAM log: every statement
// of that commit ran its trigger, and the rows the message names as left behind are the
// log's rows without a row in the table, by count and range.
TEST_F(DumpToOtherServerTest, LostCommitOnTheTargetNamesEveryTriggerRowLeftBehind) {
    const std::string db = "kvt_dump_lost";
    kvtest::ClientSql(MainAddr(), "drop database if exists " + db + "; create database " + db + "; use " + db +
                                      "; create table t (id int primary key, v varchar(20)) engine=InnoDB;"
                                      "insert into t select seq, concat('v', seq) from seq_1_to_5000;");
    kvtest::ClientSql(extra_->Address(),
                      "drop database if exists kvt_lost; create database kvt_lost; use kvt_lost;"
                      "create table t (id int primary key, v varchar(20)) engine=InnoDB; create table log (id int) "
                      "engine=MyISAM; create trigger tl after insert on t for each row insert into log values (new.id)");
    kvtest::CutProxy proxy(extra_->Address());
    auto dump = Engine({"t"});
    Configure(dump->Source(), MainAddr(), db);
    Configure(dump->Target(), proxy.Address(), "kvt_lost");
    dump->SetTrgOptions(Opts({TO::toCreateRecords, TO::toExtendedInsert, TO::toDumpToServer, TO::toLogToFile}));
    dump->SetLogFileName(File("lost.log"));
    dump->OpenConnections();
    proxy.CutAt("commit", 30);
    std::string message;
    try {
        dump->Execute(false);
    } catch (const EDumpError& e) {
        message = e.what();
    }
    EXPECT_TRUE(proxy.Cut());
    EXPECT_EQ(progress_.last, "Finished-Unsuccessfully");
    EXPECT_LT(progress_.lastPos, progress_.lastMax);
    EXPECT_NE(message.find("rows of it that arrived: 2900; taken back with their transaction: 100 (rows 2901-3000); "
                           "what the table's triggers wrote into kvt_lost.log, outside transactions, for 100 rows not in "
                           "the table (rows 2901-3000) stays."),
              std::string::npos)
        << message;
    EXPECT_NE(ReadBytes(File("lost.log")).find("Rows 2901-3000 of table t: The link to the server was lost before the "
                                               "server's reply to the commit of this row's transaction"),
              std::string::npos);
    EXPECT_EQ(Rows(extra_->Address(), "select count(*), max(id) from kvt_lost.t"), std::vector<std::string>{"2900\t2900"});
    EXPECT_EQ(Rows(extra_->Address(), "select count(*), min(id), max(id) from kvt_lost.log where id not in (select id "
                                      "from kvt_lost.t)"),
              std::vector<std::string>{"100\t2901\t3000"});
    kvtest::ClientSql(extra_->Address(), "drop database kvt_lost;");
    kvtest::ClientSql(MainAddr(), "drop database " + db + ";");
}

// The target's link cut by the network under a statement of rows of a transfer appended
// to a table, whose source repeats row 7's key: a key found in the target tells nothing of
// a row whose statement got no reply where another row of the run may have it (sent in a
// statement or a load before), or where the table held it before the run. Such rows are
// of unknown outcome, and the rows said arrived are the run's in the table: single-row
// statements (Aria), and statements of many rows (InnoDB, after LOAD DATA warned of a key
// the table held, or after a load kept whole), where a row shares its statement's fate.
TEST_F(DumpToOtherServerTest, CutRowsWhoseKeysAreNotTheirOwnAreOfUnknownOutcome) {
    const std::string db = "kvt_dump_keys";
    kvtest::ClientSql(MainAddr(), "drop database if exists " + db + "; create database " + db + ";");
    const std::string own = "(another row of the run may have the same key)";
    const std::string both = "(another row of the run may have the key of some; the table held rows before the run, and "
                             "a key found may be one of theirs)";
    const std::string held = "(the table held rows before the run, and a key found may be one of theirs)";
    struct Case {
        const char* name;
        const char* engine;
        int rows, repeat;          // the source's rows; the row that repeats row 7's key
        int beforeFrom, beforeTo;  // the keys the target held before the run
        int unknown;
        std::string why;
    };
    for (const Case& c : {Case{"Aria, an empty table", "Aria", 3000, 2950, 0, -1, 1, own},
                          Case{"Aria, keys 2951-3000 held", "Aria", 3000, 2950, 2951, 3000, 51, both},
                          Case{"InnoDB, keys 2001-3000 held", "InnoDB", 3000, 2950, 2001, 3000, 1000, held},
                          Case{"InnoDB, a load kept before", "InnoDB", 4001, 4001, 0, -1, 1, own}}) {
        SCOPED_TRACE(c.name);
        const std::string repeat = std::to_string(c.repeat);
        kvtest::ClientSql(MainAddr(), "use " + db + "; drop table if exists t; create table t (id int, v varchar(20)) "
                                      "engine=InnoDB; insert into t select if(seq = " + repeat + ", 7, seq), concat('v', "
                                      "seq) from seq_1_to_" + std::to_string(c.rows) + ";");
        const int before = c.beforeTo - c.beforeFrom + 1;
        kvtest::ClientSql(extra_->Address(),
                          std::string("drop database if exists kvt_keys; create database kvt_keys; use kvt_keys;"
                                      "create table t (id int primary key, v varchar(20)) engine=") +
                              c.engine + "; insert into t select seq, 'before' from seq_" + std::to_string(c.beforeFrom) +
                              "_to_" + std::to_string(std::max(c.beforeFrom, c.beforeTo)) + " where " +
                              std::to_string(before) + " > 0;");
        kvtest::CutProxy proxy(extra_->Address());
        auto dump = Engine({"t"});
        Configure(dump->Source(), MainAddr(), db);
        Configure(dump->Target(), proxy.Address(), "kvt_keys");
        dump->SetTrgOptions(Opts({TO::toCreateRecords, TO::toExtendedInsert, TO::toDumpToServer, TO::toLogToFile}));
        dump->SetLogFileName(File("keys.log"));
        dump->OpenConnections();
        proxy.CutAt([cut = "'v" + repeat + "'"](const std::string& statement) {
            return statement.rfind("insert", 0) == 0 && statement.find(cut) != std::string::npos;
        });
        std::string message;
        try {
            dump->Execute(false);
        } catch (const EDumpError& e) {
            message = e.what();
        }
        EXPECT_TRUE(proxy.Cut());
        const std::vector<std::string> counts =
            Rows(extra_->Address(), "select count(*) from kvt_keys.t where v <> 'before'");
        ASSERT_EQ(counts.size(), 1u);
        EXPECT_EQ(Rows(extra_->Address(), "select count(*) from kvt_keys.t where v = 'before'"),
                  std::vector<std::string>{std::to_string(std::max(before, 0))});
        EXPECT_NE(message.find("rows of it that arrived: " + counts[0] + ";"), std::string::npos) << message;
        EXPECT_NE(message.find("of unknown outcome: " + std::to_string(c.unknown) + " " + c.why), std::string::npos)
            << message;
    }
    kvtest::ClientSql(extra_->Address(), "drop database kvt_keys;");
    kvtest::ClientSql(MainAddr(), "drop database " + db + ";");
}

// A transfer with INSERT DELAYED into a MyISAM table whose rows the server's delayed-insert
// thread cannot write yet (another session reads the table under LOCK TABLES, for two
// seconds after the cut): the server answers each row once it is queued, and writes it
// after the link is cut and the session ended. Neither a reply nor a look-up tells of such
// a row (a look-up would wait behind the queue): none is said to have arrived, every row
// sent is of unknown outcome, and the table ends with no more rows than that.
TEST_F(DumpToOtherServerTest, CutDelayedRowsAreOfUnknownOutcome) {
    const kvtest::ServerAddress& other = extra_->Address();
    const std::string db = "kvt_dump_delayed";
    kvtest::ClientSql(MainAddr(), "drop database if exists " + db + "; create database " + db + "; use " + db +
                                      "; create table t (id int primary key, v varchar(20)) engine=MyISAM;"
                                      "insert into t select seq, concat('v', seq) from seq_1_to_1500;");
    kvtest::ClientSql(other, "drop database if exists kvt_delayed; create database kvt_delayed; use kvt_delayed;"
                             "create table t (id int primary key, v varchar(20)) engine=MyISAM;"
                             "set global delayed_queue_size = 5000;");
    TMySQLServer locker;
    kvtest::Configure(locker, other, "kvt_delayed");
    locker.Open();
    locker.ExecSQL("lock tables t read");
    kvtest::CutProxy proxy(other);
    std::atomic<bool> unlocked{false};
    std::thread unlocker([&] {
        for (int tries = 0; tries < 1200 && !proxy.Cut(); ++tries) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::seconds(2));
        unlocked = true;
        locker.ExecSQL("unlock tables");
    });
    auto dump = Engine({"t"});
    Configure(dump->Source(), MainAddr(), db);
    Configure(dump->Target(), proxy.Address(), "kvt_delayed");
    dump->SetTrgOptions(
        Opts({TO::toCreateRecords, TO::toExtendedInsert, TO::toDelayedInsert, TO::toDumpToServer, TO::toLogToFile}));
    dump->SetLogFileName(File("delayed-cut.log"));
    dump->OpenConnections();
    proxy.CutAt([](const std::string& statement) {
        return statement.rfind("insert delayed", 0) == 0 && statement.find("'v1300'") != std::string::npos;
    });
    std::string message;
    try {
        dump->Execute(false);
    } catch (const EDumpError& e) {
        message = e.what();
    }
    // Queued, not written: the table holds none of them while the lock stays.
    const std::vector<std::string> atEnd = Rows(other, "select count(*) from kvt_delayed.t");
    if (!unlocked) {
        EXPECT_EQ(atEnd, std::vector<std::string>{"0"});
    }
    unlocker.join();
    EXPECT_TRUE(proxy.Cut());
    EXPECT_NE(message.find("rows of it that arrived: 0;"), std::string::npos) << message;
    const QRegularExpressionMatch unknown =
        QRegularExpression(QStringLiteral("of unknown outcome: (\\d+) \\(sent as INSERT DELAYED"))
            .match(QString::fromStdString(message));
    ASSERT_TRUE(unknown.hasMatch()) << message;
    const int told = unknown.captured(1).toInt();
    EXPECT_GE(told, 1299) << message;
    EXPECT_NE(ReadBytes(File("delayed-cut.log")).find("Rows 1-1000 of table t: "), std::string::npos);
    // Once the server has written its queue, the table holds no row not told unknown.
    for (int tries = 0; tries < 200; ++tries) {
        if (Rows(other, "show global status like 'Not_flushed_delayed_rows'") ==
            std::vector<std::string>{"Not_flushed_delayed_rows\t0"})
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::vector<std::string> arrived = Rows(other, "select count(*) from kvt_delayed.t");
    ASSERT_EQ(arrived.size(), 1u);
    EXPECT_GT(std::stoi(arrived[0]), 0);
    EXPECT_LE(std::stoi(arrived[0]), told);
    locker.Close();
    kvtest::ClientSql(other, "set global delayed_queue_size = default; drop database kvt_delayed;");
    kvtest::ClientSql(MainAddr(), "drop database " + db + ";");
}

// A transfer into the database it reads would drop the tables it is reading and wait on
// its own read. The same server is told by its address, or by the host name, port and
// data folder it reports when the address is written another way. A server of the
// suite's own: its statement counters move only by what this test sends.
TEST_F(DumpToOtherServerTest, TransferOntoItsOwnSourceIsRefused) {
    const kvtest::ServerAddress& own = extra_->Address();
    ASSERT_GT(own.port, 0);
    const std::string db = "kvt_own";
    kvtest::ClientSql(own, "drop database if exists " + db + "; create database " + db + "; use " + db +
                               "; create table rows2500 (id int primary key, name varchar(20)); "
                               "insert into rows2500 select seq, concat('r', seq) from seq_1_to_2500;");
    const auto writes = [&own] {
        return Rows(own, "select variable_name, variable_value from information_schema.global_status "
                         "where variable_name in ('COM_DROP_TABLE', 'COM_CREATE_TABLE', "
                         "'COM_CREATE_DB', 'COM_INSERT', 'COM_LOAD', 'COM_DELETE') order by 1");
    };
    const auto engine = [&] {
        auto dump = Engine({"rows2500"});
        Configure(dump->Source(), own, db);
        return dump;
    };
    const std::string rows = "select count(*), sum(id) from " + db + ".rows2500";
    const std::vector<std::string> before = Rows(own, rows);
    ASSERT_EQ(before, std::vector<std::string>{"2500\t3126250"});
    struct Case {
        std::string host;
        TMySQLDumpTrgOptions extra;
    };
    for (const Case& c : {Case{"127.0.0.1", 0}, Case{"localhost", 0},
                          Case{"localhost", Bit(TO::toCreateDatabase) | Bit(TO::toDumpToFile)}}) {
        SCOPED_TRACE(c.host + (c.extra ? " creating the database" : ""));
        auto dump = engine();
        kvtest::ServerAddress same = own;
        same.host = c.host;
        Configure(dump->Target(), same, db);
        dump->SetTargetDatabase(db);
        dump->SetTrgOptions(kFullCopy | Opts({TO::toDumpToServer, TO::toLogToFile}) | c.extra);
        dump->SetFileName(QString::fromStdString(File("own.sql")));
        dump->SetLogFileName(File("own.log"));
        const auto writesBefore = writes();
        QElapsedTimer timer;
        timer.start();
        try {
            dump->Execute(false);
            ADD_FAILURE() << "the transfer ran";
        } catch (const EDumpError& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find("`" + db + "` on 127.0.0.1:" + std::to_string(own.port)), std::string::npos) << text;
            EXPECT_NE(text.find("`" + db + "` on " + c.host + ":"), std::string::npos) << text;
        }
        EXPECT_LT(timer.elapsed(), 10000);
        EXPECT_EQ(writes(), writesBefore) << "a statement reached the target";
        EXPECT_EQ(Rows(own, rows), before);
        EXPECT_EQ(progress_.last, "Finished-Unsuccessfully");
        EXPECT_FALSE(QFile::exists(QString::fromStdString(File("own.sql"))));
        const auto log = ReadLines(File("own.log"));
        ASSERT_GE(log.size(), 2u);
        EXPECT_NE(log[log.size() - 2].find("The target is the source itself"), std::string::npos);
    }
    // The window asks before it starts: the same refusal, with nothing sent.
    auto dump = engine();
    Configure(dump->Target(), own, db);
    dump->SetTrgOptions(kFullCopy | Bit(TO::toDumpToServer));
    const auto writesBefore = writes();
    EXPECT_THROW(dump->OpenConnections(), EDumpError);
    EXPECT_EQ(writes(), writesBefore);
    // Another database of the same server is a target like any other.
    Configure(dump->Target(), own, "mysql");
    dump->SetTargetDatabase("mysql");
    EXPECT_NO_THROW(dump->OpenConnections());
    kvtest::ClientSql(own, "drop database " + db + ";");
}

TEST_F(DumpTest, TargetDownFailsWithoutHanging) {
    for (bool show : {false, true}) {
        SCOPED_TRACE(show ? "shown" : "raised");
        UiScope ui;
        auto dump = Engine({"rows2500"});
        kvtest::ServerAddress down = MainAddr();
        down.port = 1;  // nothing listens there
        Configure(dump->Target(), down, kDb);
        dump->SetTrgOptions(Opts({TO::toCreateRecords, TO::toDumpToServer, TO::toDumpToFile,
                                  TO::toLogToFile}));
        dump->SetFileName(QString::fromStdString(File("never.sql")));
        dump->SetLogFileName(File("down.log"));
        dump->SetShowErrors(show);
        if (show) {
            EXPECT_FALSE(dump->Execute(false));
            ASSERT_EQ(ui.shown.size(), 1u);
        } else {
            EXPECT_THROW(dump->Execute(false), EDatabaseError);
            EXPECT_TRUE(ui.shown.empty());
        }
        EXPECT_FALSE(dump->Stopped());
        EXPECT_EQ(progress_.last, "Finished-Unsuccessfully");
        EXPECT_FALSE(QFile::exists(QString::fromStdString(File("never.sql"))));
        const auto log = ReadLines(File("down.log"));
        ASSERT_EQ(log.size(), 4u);
        EXPECT_NE(log[0].find(" -> MySQL database backup started"), std::string::npos);
        EXPECT_NE(log[1].find(" -> Connect to Source Server 127.0.0.1"), std::string::npos);
        EXPECT_NE(log[2].find(" -> Connect to Target Server 127.0.0.1 with message: "), std::string::npos);
        EXPECT_EQ(log[3].substr(0, 3), "ER ");
        EXPECT_NE(log[3].find(" -> Dump failed. With message: "), std::string::npos);
    }
}

TEST_F(DumpTest, StopAskedDuringTheRows) {
    UiScope ui;
    ui.answers = {false, true};  // go on the first time, stop the second
    auto dump = Engine({"rows2500"});
    TMySQLDump* engine = dump.get();
    int reports = 0;
    dump->OnProgress = [&](const std::string& text, int max, int pos) {
        progress_.Event()(text, max, pos);
        if (text.rfind("Getting tables records", 0) == 0 && (++reports == 10 || reports == 1500))
            engine->SetStopped(true);
    };
    dump->SetTrgOptions(Opts({TO::toCreateRecords, TO::toExtendedInsert, TO::toDumpToFile,
                              TO::toLogToFile}));
    dump->SetFileName(QString::fromStdString(File("stopped.sql")));
    dump->SetLogFileName(File("stopped.log"));
    EXPECT_FALSE(dump->Execute(true));
    EXPECT_TRUE(dump->Stopped());
    EXPECT_EQ(ui.asked, std::vector<std::string>(2, "Do you want to stop the dump process?"));
    EXPECT_EQ(reports, 1500) << "the first answer let the run go on";
    EXPECT_EQ(progress_.last, "Finished-Stopped before completion");
    EXPECT_EQ(progress_.lastMax, 0);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(File("stopped.sql"))));
    const auto log = ReadLines(File("stopped.log"));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().substr(0, 3), "ER ");
    EXPECT_NE(log.back().find(" -> Terminated by user"), std::string::npos);
}

TEST_F(DumpTest, ConnectionLostWhileReadingRowsFailsTheDump) {
    // Large enough that the rows cannot all wait in the socket buffers.
    kvtest::ClientSql(MainAddr(), "use `" + kDb + "`; drop table if exists wide; create table wide "
                                  "(id int, t varchar(200)); insert into wide select seq, "
                                  "repeat('w', 200) from seq_1_to_100000;");
    auto dump = Engine({"wide"});
    dump->Source().Open();
    const std::string id = [&] {
        TMySQLServer& source = dump->Source();
        auto lock = source.LockHandle();
        source.SendQuery(source.Handle(), "select connection_id()");
        TMySQLResult result = TMySQLResult::Use(source.Handle(), source.IntVer());
        MYSQL_ROW row = result.Fetch();
        return std::string(row && row[0] ? row[0] : "0");
    }();
    int rows = 0;
    dump->OnProgress = [&](const std::string& text, int max, int pos) {
        progress_.Event()(text, max, pos);
        if (text.rfind("Getting tables records", 0) == 0 && ++rows == 10)
            kvtest::ClientSql(MainAddr(), "kill connection " + id);
    };
    dump->SetTrgOptions(Opts({TO::toCreateRecords, TO::toExtendedInsert, TO::toDumpToFile,
                              TO::toLogToFile}));
    dump->SetFileName(QString::fromStdString(File("lost.sql")));
    dump->SetLogFileName(File("lost.log"));
    EXPECT_THROW(dump->Execute(false), EDatabaseError);
    EXPECT_LT(rows, 100000);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(File("lost.sql"))));
    EXPECT_EQ(progress_.last, "Finished-Unsuccessfully");
    const auto log = ReadLines(File("lost.log"));
    ASSERT_GE(log.size(), 2u);
    EXPECT_NE(log[log.size() - 2].find("ER "), std::string::npos);
    EXPECT_NE(log[log.size() - 2].find("Get table data for wide: "), std::string::npos);
    EXPECT_NE(log.back().find(" -> Dump failed. With message: "), std::string::npos);
    kvtest::ClientSql(MainAddr(), "drop table `" + kDb + "`.wide;");
}

TEST_F(DumpTest, SourceLocksOnlyWhenTablesAreCreated) {
    using SO = TMySQLDumpSrcOption;
    struct Case {
        TMySQLDumpTrgOptions options;
        std::string locks;  // session counts of flush, lock tables, unlock tables
    };
    for (const Case& c : {Case{Opts({TO::toCreateRecords}), "1 0 1"},
                          Case{Opts({TO::toCreateRecords, TO::toCreateTables}), "1 1 1"}}) {
        auto dump = Engine({"rows2500", "empty t"});
        dump->SetSrcOptions(Bit(SO::soLockTables) | Bit(SO::soFlushLogs));
        dump->SetTrgOptions(c.options);
        ASSERT_TRUE(dump->Execute(false));
        // The source connection stays open after the run: its own statement counters.
        TMySQLServer& source = dump->Source();
        auto lock = source.LockHandle();
        source.SendQuery(source.Handle(), "select group_concat(variable_value order by variable_name "
                                          "separator ' ') from information_schema.session_status "
                                          "where variable_name in ('COM_FLUSH', 'COM_LOCK_TABLES', "
                                          "'COM_UNLOCK_TABLES')");
        TMySQLResult result = TMySQLResult::Use(source.Handle(), source.IntVer());
        MYSQL_ROW row = result.Fetch();
        ASSERT_TRUE(row && row[0]);
        EXPECT_EQ(std::string(row[0]), c.locks);
    }
}

TEST_F(DumpTest, RunsWithLittleToDo) {
    // No tables: the header and the database lines only.
    auto dump = Engine({});
    dump->Tables().Clear();
    dump->SetTargetDatabase("my copy");
    dump->SetTrgOptions(kFullCopy | Opts({TO::toDumpToFile, TO::toCreateDatabase}));
    dump->SetFileName(QString::fromStdString(File("empty.sql")));
    ASSERT_TRUE(dump->Execute(false));
    const auto lines = ReadLines(File("empty.sql"));
    ASSERT_EQ(lines.size(), 28u);
    EXPECT_EQ(lines[17], "create database if not exists `my copy` ;");
    EXPECT_EQ(lines[18], "use `my copy` ;");
    EXPECT_EQ(lines[26], "/*!40101 SET COLLATION_CONNECTION=@OLD_COLLATION_CONNECTION */;");
    EXPECT_EQ(lines[27], "");  // the only chunk's boundary

    // Neither file nor server: the rows are read and nothing is left behind.
    auto quiet = Engine({"rows2500"});
    quiet->SetTrgOptions(Opts({TO::toCreateRecords}));
    EXPECT_TRUE(quiet->Execute(false));
    EXPECT_EQ(progress_.last, "Finished-Successfully");

    // A table that is not there fails the run on the source.
    auto missing = Engine({"no such table"});
    missing->SetTrgOptions(Opts({TO::toCreateRecords, TO::toDumpToFile}));
    missing->SetFileName(QString::fromStdString(File("missing.sql")));
    EXPECT_THROW(missing->Execute(false), EDatabaseError);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(File("missing.sql"))));
}

// Text read over a code-page-1252 connection: the script says which character set its
// bytes are in, so the mariadb client and a target with another one read it alike.
TEST_F(DumpToOtherServerTest, TextOfA1252ConnectionLoadsAnywhere) {
    const kvtest::ServerAddress& other = extra_->Address();
    ASSERT_GT(other.port, 0);
    const std::string db = kDb + "_cp";
    kvtest::ClientSql(MainAddr(), "drop database if exists `" + db + "`; drop database if exists `" + db +
                                      "_file`; create database `" + db + "` character set utf8mb4; use `" + db +
                                      "`; create table `text 1252` (id int primary key, l varchar(20) character "
                                      "set latin1, u varchar(20) character set utf8mb4); insert into `text 1252` "
                                      "values (1, 'caf\xC3\xA9 \xE2\x82\xAC', 'Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC'), "
                                      "(2, '', null);");
    kvtest::ClientSql(other, "drop database if exists `" + db + "`;");
    auto run = [&](const kvtest::ServerAddress* target, const std::string& targetDb) {
        auto dump = Engine({"text 1252"});
        Configure(dump->Source(), MainAddr(), db);
        dump->Source().SetCodepage(1252);
        dump->SetTargetDatabase(targetDb);
        TMySQLDumpTrgOptions options = kFullCopy | Bit(TO::toCreateDatabase);
        if (target) {
            Configure(dump->Target(), *target, targetDb);
            options |= Bit(TO::toDumpToServer);
        } else {
            options |= Bit(TO::toDumpToFile);
            dump->SetFileName(QString::fromStdString(File("cp1252.sql")));
        }
        dump->SetTrgOptions(options);
        ASSERT_TRUE(dump->Execute(false));
    };
    run(nullptr, db + "_file");
    const std::vector<std::string> lines = ReadLines(File("cp1252.sql"));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "/*!40101 SET NAMES utf8mb4 */;"), lines.end());
    LoadScript(MainAddr(), File("cp1252.sql"));
    const std::string hex = "select id, hex(l), hex(u) from `text 1252` order by id";
    EXPECT_EQ(Rows(MainAddr(), "use `" + db + "_file`; " + hex), Rows(MainAddr(), "use `" + db + "`; " + hex));
    EXPECT_EQ(Checksums(MainAddr(), db + "_file"), Checksums(MainAddr(), db));

    run(&other, db);
    EXPECT_EQ(Rows(other, "use `" + db + "`; " + hex), Rows(MainAddr(), "use `" + db + "`; " + hex));
    EXPECT_EQ(Checksums(other, db), Checksums(MainAddr(), db));
    kvtest::ClientSql(MainAddr(), "drop database `" + db + "`; drop database `" + db + "_file`;");
    kvtest::ClientSql(other, "drop database `" + db + "`;");
}

// Text of every character set read over connections of every code page, none of which
// but UTF-8 holds it all: the engine reads it in UTF-8 whatever the page and the script
// says so, so a script loaded by the mariadb client (which starts in the page's set) and
// a transfer to another server (rows by LOAD DATA or as INSERT statements, text quoted or
// as hexadecimal digits) give the same bytes, the same checksums and the same column
// definitions (ENUM and SET members too). Characters whose second byte is "\" in cp932
// and big5 are escaped by character, never by byte. Text of the sets the server converts
// one way only through UTF-8 (sjis's lone 0x5C among them) comes back byte for byte.
TEST_F(DumpToOtherServerTest, TextOfEveryCharacterSetKeepsItsCharacters) {
    const kvtest::ServerAddress& other = extra_->Address();
    ASSERT_GT(other.port, 0);
    const std::string db = kDb + "_sets", copy = db + "_file", table = "text sets";
    kvtest::ClientSql(MainAddr(), "drop database if exists `" + db + "`; create database `" + db +
                                      "` character set utf8mb4; use `" + db + "`;\n" + kvtest::TextSetsTable(table, true));
    kvtest::ClientSql(other, "drop database if exists `" + db + "`; create database `" + db + "`;");
    auto same = [&](const kvtest::ServerAddress& at, const std::string& into) {
        EXPECT_EQ(Checksums(at, into).at(table), Checksums(MainAddr(), db).at(table));
        for (const std::string& sql : {kvtest::TextSetsHex(table, true), kvtest::TextSetsColumns(table)})
            EXPECT_EQ(Rows(at, "use `" + into + "`; " + sql), Rows(MainAddr(), "use `" + db + "`; " + sql));
    };
    // A code page and the set the mariadb client takes for it.
    const struct {
        int codepage;
        std::string clientSet;
    } pages[] = {{0, "utf8mb4"}, {1252, "latin1"}, {1251, "cp1251"}, {932, "cp932"}, {936, "gbk"}, {950, "big5"}};
    for (const auto& p : pages) {
        SCOPED_TRACE(p.codepage);
        auto engine = [&] {
            auto dump = Engine({table});
            Configure(dump->Source(), MainAddr(), db);
            dump->Source().SetCodepage(p.codepage);
            return dump;
        };
        for (const bool hex : {false, true}) {
            SCOPED_TRACE(hex ? "a backup's form: text as hexadecimal digits" : "quoted text");
            auto dump = engine();
            dump->SetTargetDatabase(copy);
            dump->SetTrgOptions(hex ? DumpTrgBackup : kFullCopy | Opts({TO::toDumpToFile}));
            dump->SetFileName(QString::fromStdString(File("sets.sql")));
            ASSERT_TRUE(dump->Execute(false));
            const std::string script = ReadBytes(File("sets.sql"));
            EXPECT_NE(script.find("/*!40101 SET NAMES utf8mb4 */;"), std::string::npos);
            if (hex) EXPECT_NE(script.find("(1, _utf8mb4 0x"), std::string::npos);
            // Text of a set converted one way only is written as its own bytes.
            EXPECT_NE(script.find(", _sjis 0x433A5C6469725C815F, _cp932 0x87905C815F, "), std::string::npos);
            kvtest::ClientSql(MainAddr(), "drop database if exists `" + copy + "`; create database `" + copy + "`;");
            LoadScript(MainAddr(), File("sets.sql"), "", p.clientSet);
            same(MainAddr(), copy);
        }
        for (const auto& [load, hex] : {std::pair{true, false}, std::pair{false, false}, std::pair{false, true}}) {
            SCOPED_TRACE(std::string(load ? "LOAD DATA" : "INSERT statements") + (hex ? ", text as hexadecimal" : ""));
            kvtest::ClientSql(other, "drop table if exists `" + db + "`.`" + table + "`;");
            auto transfer = engine();
            Configure(transfer->Target(), other, db);
            transfer->Target().SetCodepage(p.codepage);
            transfer->SetTargetDatabase(db);
            transfer->SetLoadDataLocal(load);
            transfer->SetTrgOptions(kFullCopy | Opts({TO::toDumpToServer}) | (hex ? Opts({TO::toTextHex, TO::toBlobHex}) : 0));
            ASSERT_TRUE(transfer->Execute(false));
            same(other, db);
        }
    }
    kvtest::ClientSql(MainAddr(), "drop database `" + db + "`; drop database `" + copy + "`;");
    kvtest::ClientSql(other, "drop database `" + db + "`;");
}

// A transfer that creates its database connects to the target without one first.
TEST_F(DumpToOtherServerTest, TransferCreatesTheTargetDatabase) {
    const kvtest::ServerAddress& other = extra_->Address();
    ASSERT_GT(other.port, 0);
    const std::string db = kDb + "_new";
    kvtest::ClientSql(other, "drop database if exists `" + db + "`;");
    const std::vector<std::string> tables = {"z parent", "zero id", "gen cols"};
    // The second run finds the database; dropping tables makes it take what is there.
    for (int runNo = 0; runNo < 2; ++runNo) {
        SCOPED_TRACE(runNo);
        auto dump = Engine(tables);
        Configure(dump->Target(), other, db);
        dump->SetTargetDatabase(db);
        dump->SetTrgOptions(kFullCopy | Opts({TO::toDumpToServer, TO::toDumpToFile, TO::toCreateDatabase,
                                              TO::toLogToFile}));
        dump->SetFileName(QString::fromStdString(File("new.sql")));
        dump->SetLogFileName(File("new.log"));
        ASSERT_TRUE(dump->Execute(false));
        const auto source = Checksums(MainAddr(), kDb);
        const auto target = Checksums(other, db);
        for (const std::string& t : tables) {
            ASSERT_TRUE(target.count(t)) << t;
            EXPECT_EQ(target.at(t), source.at(t)) << t;
        }
        EXPECT_NE(ReadBytes(File("new.log")).find(" -> Create database " + db + " on Target Server"),
                  std::string::npos);
    }
    // Without dropping tables a database that exists stops the run.
    auto dump = Engine({"zero id"});
    Configure(dump->Target(), other, db);
    dump->SetTargetDatabase(db);
    dump->SetTrgOptions(Opts({TO::toCreateTables, TO::toCreateRecords, TO::toDumpToServer, TO::toCreateDatabase}));
    try {
        dump->Execute(false);
        ADD_FAILURE() << "no error raised";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("1007"), std::string::npos) << e.what();
    }
    kvtest::ClientSql(other, "drop database `" + db + "`;");
}


// A database whose views read views named after them (v_a reads v_b, v_c reads v_a, three
// deep), one reading another database's view of the same name as its own, and a view over
// a common table expression named like a view that reads it in turn: sent by the dump
// engine to another server, every view is made after what it reads and reads the same rows
// there; the script written beside it loads through the mariadb client into an empty
// database.
TEST_F(DumpToOtherServerTest, ViewsAreMadeAfterTheViewsTheyRead) {
    const kvtest::ServerAddress& other = extra_->Address();
    ASSERT_GT(other.port, 0);
    const std::string db = kDb + "_vo", near = kDb + "_vo_near";
    for (const kvtest::ServerAddress& a : {MainAddr(), other})
        kvtest::ClientSql(a, "drop database if exists `" + db + "`; create database `" + db +
                                 "`; drop database if exists `" + near + "`; create database `" + near + "`; use `" +
                                 near + "`; create table t (k int); insert into t values (3), (4);"
                                 "create view v_b as select k from t;");
    kvtest::ClientSql(MainAddr(), "create table t (id int primary key, n int);\n"
                                  "insert into t values (1, 5), (2, -1), (3, 7);\n"
                                  "create view v_b as select id, n from t where n > 0;\n"
                                  "create view v_a as select id from v_b;\n"
                                  "create view v_c as select count(*) as c from v_a;\n"
                                  "create view v_0 as select v_c.c, o.k from v_c join `" + near + "`.v_b o on o.k = v_c.c + 1;\n"
                                  "create view b_cte as with a_v as (select id from v_a) select id from a_v;\n"
                                  "create view a_v as select b_cte.id as v_c from b_cte join v_b on v_b.id = b_cte.id;\n"
                                  "create view a_x as with b_y as (select 1 as k) select k from b_y;\n"
                                  "create view b_y as select k + 1 as k from a_x;\n",
                      db);
    const std::string views = "select TABLE_NAME from information_schema.VIEWS where TABLE_SCHEMA = database() "
                              "order by 1; select * from v_a order by 1; select * from v_c; select * from v_0;"
                              "select * from b_cte order by 1; select * from a_v order by 1; select * from b_y;";
    const std::string before = kvtest::ClientSql(MainAddr(), views, db);
    ASSERT_EQ("a_v\na_x\nb_cte\nb_y\nv_0\nv_a\nv_b\nv_c\n1\n3\n2\n2\t3\n1\n3\n1\n3\n2\n", before);
    auto dump = Engine({"a_v", "a_x", "b_cte", "b_y", "t", "v_0", "v_a", "v_b", "v_c"});
    Configure(dump->Source(), MainAddr(), db);
    Configure(dump->Target(), other, db);
    dump->SetTargetDatabase(db);
    dump->SetTrgOptions(kFullCopy | Opts({TO::toDumpToServer, TO::toDumpToFile}));
    dump->SetFileName(QString::fromStdString(File("vo.sql")));
    EXPECT_TRUE(dump->Execute(false));
    EXPECT_EQ(before, kvtest::ClientSql(other, views, db));

    kvtest::ClientSql(other, "drop database `" + db + "`; create database `" + db + "`");
    LoadScript(other, File("vo.sql"));
    EXPECT_EQ(before, kvtest::ClientSql(other, views, db));
    for (const kvtest::ServerAddress& a : {MainAddr(), other})
        kvtest::ClientSql(a, "drop database `" + db + "`; drop database `" + near + "`");
}
// DELAYED only where the table's engine takes it; InnoDB tables get plain INSERTs.
TEST_F(DumpTest, DelayedInsertOnlyWhereTheEngineTakesIt) {
    const std::string copy = kDb + "_delayed";
    kvtest::ClientSql(MainAddr(), "drop database if exists `" + copy + "`; create database `" + copy +
                                      "`; use `" + kDb + "`; drop table if exists `my rows`; create table "
                                      "`my rows` (id int) engine=MyISAM; insert into `my rows` values (1), (2);");
    auto dump = Engine({"zero id", "gen cols", "z parent", "my rows"});
    Configure(dump->Target(), MainAddr(), copy);
    dump->SetTargetDatabase(copy);
    dump->SetTrgOptions(kFullCopy | Opts({TO::toDelayedInsert, TO::toDumpToServer, TO::toDumpToFile,
                                          TO::toLogToFile}));
    dump->SetFileName(QString::fromStdString(File("delayed.sql")));
    dump->SetLogFileName(File("delayed.log"));
    ASSERT_TRUE(dump->Execute(false));
    const std::vector<std::string> lines = ReadLines(File("delayed.sql"));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "insert delayed into `my rows` ( id) values "), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "insert  into `zero id` ( id,v) values "), lines.end());
    const std::string log = ReadBytes(File("delayed.log"));
    const std::string note = "INSERT DELAYED is written only for MyISAM, MEMORY and ARCHIVE tables";
    ASSERT_NE(log.find(note), std::string::npos);
    EXPECT_EQ(log.find(note, log.find(note) + 1), std::string::npos) << "said once";
    const auto source = Checksums(MainAddr(), kDb);
    const auto target = Checksums(MainAddr(), copy);
    for (const char* t : {"zero id", "gen cols", "z parent"}) {
        ASSERT_TRUE(target.count(t)) << t;
        EXPECT_EQ(target.at(t), source.at(t)) << t;
    }
    kvtest::ClientSql(MainAddr(), "drop database `" + copy + "`; drop table `" + kDb + "`.`my rows`;");
}

// TIMESTAMP values keep their moment between servers in different zones, by file and by
// transfer.
TEST_F(DumpToOtherServerTest, TimestampsKeepTheirMomentAcrossTimeZones) {
    const kvtest::ServerAddress& other = extra_->Address();
    ASSERT_GT(other.port, 0);
    const std::string db = kDb + "_tz";
    const std::string stamps = "select id, unix_timestamp(ts), dt from stamps order by id";
    for (bool byFile : {true, false}) {
        SCOPED_TRACE(byFile ? "file" : "transfer");
        kvtest::ClientSql(other, "drop database if exists `" + db + "`; create database `" + db + "`;");
        auto dump = Engine({"stamps"});
        dump->SetTargetDatabase(db);
        if (byFile) {
            dump->SetTrgOptions(kFullCopy | Bit(TO::toDumpToFile));
            dump->SetFileName(QString::fromStdString(File("tz.sql")));
        } else {
            Configure(dump->Target(), other, db);
            dump->SetTrgOptions(kFullCopy | Bit(TO::toDumpToServer));
        }
        ASSERT_TRUE(dump->Execute(false));
        if (byFile) LoadScript(other, File("tz.sql"));
        EXPECT_EQ(Rows(other, "use `" + db + "`; " + stamps), Rows(MainAddr(), "use `" + kDb + "`; " + stamps));
    }
    EXPECT_EQ(Rows(other, "select @@global.time_zone"), std::vector<std::string>{"-05:00"});
    kvtest::ClientSql(other, "drop database `" + db + "`;");
}

// The target runs each chunk while the next one is read: rows arrive there before the
// reading ends. Nothing waits in a temporary file, so a killed run leaves none.
TEST_F(DumpToOtherServerTest, TargetTakesChunksWhileRowsAreRead) {
    const kvtest::ServerAddress& other = extra_->Address();
    ASSERT_GT(other.port, 0);
    kvtest::ClientSql(other, "drop database if exists kvt_overlap; create database kvt_overlap; "
                             "create table kvt_overlap.rows12000 (id int primary key, name varchar(20));");
    // Rows go to the target in batches of a few thousand.
    kvtest::ClientSql(MainAddr(), "use `" + kDb + "`; drop table if exists rows12000; create table "
                                  "rows12000 (id int primary key, name varchar(20)); insert into "
                                  "rows12000 select seq, concat('r', seq) from seq_1_to_12000;");
    auto dump = Engine({"rows12000"});
    Configure(dump->Target(), other, "kvt_overlap");
    dump->SetTrgOptions(Opts({TO::toCreateRecords, TO::toDumpToServer, TO::toLogToFile}));
    dump->SetLogFileName(File("overlap.log"));
    int rows = 0;
    std::string arrived = "0";
    dump->OnProgress = [&](const std::string& text, int max, int pos) {
        progress_.Event()(text, max, pos);
        if (text.rfind("Getting tables records", 0) != 0 || ++rows != 11900) return;
        EXPECT_TRUE(QDir(QString::fromStdString(tmp_.Path())).entryList(QDir::Files).isEmpty());
        // The reading waits here; only a replay of its own can fill the target.
        QElapsedTimer waited;
        waited.start();
        while (arrived == "0" && waited.elapsed() < 10000)
            arrived = Rows(other, "select count(*) from kvt_overlap.rows12000").at(0);
    };
    ASSERT_TRUE(dump->Execute(false));
    EXPECT_NE(arrived, "0");
    EXPECT_EQ(Checksums(other, "kvt_overlap").at("rows12000"), Checksums(MainAddr(), kDb).at("rows12000"));
    EXPECT_NE(std::find(progress_.texts.begin(), progress_.texts.end(), "Dumping to server 127.0.0.1"),
              progress_.texts.end());
    EXPECT_EQ(progress_.last, "Finished-Successfully");
    const std::string log = ReadBytes(File("overlap.log"));
    EXPECT_NE(log.find(" -> Start dump to Target Server"), std::string::npos);
    EXPECT_NE(log.find(" -> Dump completed successfully."), std::string::npos);
    kvtest::ClientSql(other, "drop database kvt_overlap;");
    kvtest::ClientSql(MainAddr(), "drop table `" + kDb + "`.rows12000;");
}

// A target that stops answering fails the run within the timeout; a stop gets through
// to the question at once and ends the run as stopped. Meanwhile the reading waits for
// the target once a few megabytes are queued for it.
TEST_F(DumpToOtherServerTest, FrozenTargetFailsTheRun) {
    const kvtest::ServerAddress& other = extra_->Address();
    ASSERT_GT(other.port, 0);
    const pid_t pid = std::atoi(kvtest::ReadAll(other.dir + "/pid").c_str());
    ASSERT_GT(pid, 0);
    kvtest::ClientSql(other, "drop database if exists kvt_frozen; create database kvt_frozen;");
    // About 14 MB of statements, more than may wait for the target.
    kvtest::ClientSql(MainAddr(), "use `" + kDb + "`; drop table if exists `rows wide`; create table "
                                  "`rows wide` (id int primary key, t varchar(200)); insert into "
                                  "`rows wide` select seq, repeat('w', 200) from seq_1_to_60000;");
    struct Thaw {
        pid_t pid;
        ~Thaw() { ::kill(pid, SIGCONT); }
    } thaw{pid};
    for (bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped" : "timed out");
        UiScope ui;
        auto dump = Engine({"rows wide"});
        Configure(dump->Target(), other, "kvt_frozen");
        dump->SetTrgOptions(Opts({TO::toCreateTables, TO::toDropTables, TO::toCreateRecords,
                                  TO::toDumpToServer, TO::toLogToFile}));
        dump->SetLogFileName(File("frozen.log"));
        dump->SetNetTimeout(stop ? 120 : 3);
        // Frozen before the first chunk reaches it: the replay waits on its first statement.
        std::atomic<bool> frozen{false};
        int rows = 0;
        dump->OnProgress = [&](const std::string& text, int max, int pos) {
            progress_.Event()(text, max, pos);
            if (text.rfind("Getting tables records", 0) != 0) return;
            ++rows;
            if (!frozen) {
                EXPECT_TRUE(kvtest::Freeze(pid));
                frozen = true;
            }
        };
        TMySQLDump* engine = dump.get();
        std::thread canceller([&] {
            if (!stop) return;
            while (!frozen) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            engine->SetStopped(true);
        });
        QElapsedTimer timer;
        timer.start();
        if (stop) {
            EXPECT_FALSE(dump->Execute(false));
            EXPECT_TRUE(dump->Stopped());
        } else {
            EXPECT_THROW(dump->Execute(false), EDumpError);
        }
        canceller.join();
        EXPECT_LT(timer.elapsed(), 20000);
        ::kill(pid, SIGCONT);
        EXPECT_TRUE(frozen);
        EXPECT_GT(rows, 1000);
        EXPECT_LT(rows, 60000) << "the reading waits for the target";
        EXPECT_EQ(progress_.last, stop ? "Finished-Stopped before completion" : "Finished-Unsuccessfully");
        const auto log = ReadLines(File("frozen.log"));
        ASSERT_FALSE(log.empty());
        EXPECT_NE(log.back().find(stop ? " -> Terminated by user" : " -> Dump failed. With message: "),
                  std::string::npos);
    }
    kvtest::ClientSql(other, "drop database kvt_frozen;");
    kvtest::ClientSql(MainAddr(), "drop table `" + kDb + "`.`rows wide`;");
}

// A source that stops answering in the middle of its rows fails the run within the
// engine's timeout, as a frozen target does.
TEST_F(DumpToOtherServerTest, FrozenSourceFailsTheRun) {
    const kvtest::ServerAddress& other = extra_->Address();
    ASSERT_GT(other.port, 0);
    const pid_t pid = std::atoi(kvtest::ReadAll(other.dir + "/pid").c_str());
    ASSERT_GT(pid, 0);
    kvtest::ClientSql(other, "drop database if exists kvt_src; create database kvt_src; use kvt_src; "
                             "create table wide (id int primary key, t varchar(200)); insert into wide "
                             "select seq, repeat('w', 200) from seq_1_to_60000;");
    const std::string copy = kDb + "_from_frozen";
    kvtest::ClientSql(MainAddr(), "drop database if exists `" + copy + "`; create database `" + copy + "`;");
    struct Thaw {
        pid_t pid;
        ~Thaw() { ::kill(pid, SIGCONT); }
    } thaw{pid};
    UiScope ui;
    auto dump = Engine({"wide"});
    Configure(dump->Source(), other, "kvt_src");
    Configure(dump->Target(), MainAddr(), copy);
    dump->SetTrgOptions(Opts({TO::toCreateTables, TO::toDropTables, TO::toCreateRecords, TO::toDumpToServer}));
    dump->SetNetTimeout(3);
    bool frozen = false;
    dump->OnProgress = [&](const std::string& text, int max, int pos) {
        progress_.Event()(text, max, pos);
        if (!frozen && text.rfind("Getting tables records", 0) == 0) {
            EXPECT_TRUE(kvtest::Freeze(pid));
            frozen = true;
        }
    };
    QElapsedTimer timer;
    timer.start();
    EXPECT_ANY_THROW(dump->Execute(false));
    EXPECT_LT(timer.elapsed(), 20000);
    ::kill(pid, SIGCONT);
    EXPECT_TRUE(frozen);
    EXPECT_EQ(progress_.last, "Finished-Unsuccessfully");
    kvtest::ClientSql(other, "drop database kvt_src;");
    kvtest::ClientSql(MainAddr(), "drop database `" + copy + "`;");
}

// A row the target cannot take is refused before anything is sent, naming it; no log
// line carries the row.
TEST_F(DumpToOtherServerTest, RowLargerThanTheTargetTakesIsRefused) {
    const kvtest::ServerAddress& other = extra_->Address();
    ASSERT_GT(other.port, 0);
    kvtest::ClientSql(MainAddr(), "use `" + kDb + "`; drop table if exists `huge row`; create table "
                                  "`huge row` (id int primary key, b longblob); insert into `huge row` "
                                  "values (1, 'small'), (42, repeat('x', 1500000));");
    kvtest::ClientSql(other, "drop database if exists kvt_huge; create database kvt_huge;");
    auto dump = Engine({"huge row"});
    Configure(dump->Target(), other, "kvt_huge");
    dump->SetTrgOptions(kFullCopy | Opts({TO::toDumpToServer, TO::toLogToFile}));
    dump->SetLogFileName(File("huge.log"));
    try {
        dump->Execute(false);
        ADD_FAILURE() << "no error raised";
    } catch (const EDumpError& e) {
        const std::string message = e.what();
        EXPECT_LT(message.size(), 400u);
        EXPECT_NE(message.find("The row id=42 of table huge row needs a statement of 15000"), std::string::npos)
            << message;
        EXPECT_NE(message.find("takes at most 1048576 bytes"), std::string::npos) << message;
    }
    EXPECT_EQ(Rows(other, "show tables from kvt_huge"), std::vector<std::string>{}) << "nothing was sent";
    for (const std::string& line : ReadLines(File("huge.log"))) EXPECT_LT(line.size(), 700u);
    kvtest::ClientSql(MainAddr(), "drop table `" + kDb + "`.`huge row`;");
    kvtest::ClientSql(other, "drop database kvt_huge;");
}

// A transfer through LOAD DATA gives what the INSERT statements give: the same rows,
// result, message and log, whether the rows go in whole, break a key, or warn.
struct TransferOutcome {
    bool ok = false;
    std::string message;
    std::vector<std::string> log;  // without the times
    std::vector<std::string> rows;
    long loads = 0;                // LOAD DATA statements the target ran
};

TEST_F(DumpToOtherServerTest, LoadDataGivesWhatTheInsertStatementsGive) {
    const kvtest::ServerAddress& other = extra_->Address();
    ASSERT_GT(other.port, 0);
    // Several batches; NULL, '' and the text NULL; every byte; the escape and field
    // ends in text, blobs and bits; 4-byte characters; the ends of TIMESTAMP; a
    // generated column.
    kvtest::ClientSql(MainAddr(), "use `" + kDb + "`; drop table if exists `load cases`; "
        "create table `load cases` (id int primary key, v varchar(20), b blob, bits bit(64), "
        "ts timestamp null default null, g int as (id * 2) stored, e text character set utf8mb4) "
        "engine=InnoDB; insert into `load cases` (id, v, b, bits, ts, e) select seq, "
        "concat('v', seq), repeat(char(seq % 256, 9, 10, 92, 0), 200), seq, "
        "from_unixtime(seq * 100000), concat('e', seq) from seq_1_to_3000; "
        "set session time_zone = '+00:00'; "
        "insert into `load cases` (id, v, b, bits, ts, e) values "
        "(3001, null, null, null, null, null), (3002, '', '', b'0', '1970-01-01 00:00:01', ''), "
        "(3003, 'NULL', 'NULL', 0x4E554C4C, '2038-01-19 03:14:07', 'NULL'), "
        "(3004, '\\\\N', x'5C4E', 0x5C4E, null, '\\\\N'), "
        "(3005, 'tab\\there\\nnl\\\\', unhex('" + HexOfAllBytes() + "'), 0xFFFFFFFFFFFFFFFF, null, "
        "convert(x'F09F9880E282AC' using utf8mb4)), "
        "(3006, 'a\\rb', x'00090A0D5C', 0x090A5C000D0A0900, null, 'x\\ty');");
    const std::string rowsSql = "select id, hex(v), hex(b), hex(bits), unix_timestamp(ts), g, hex(e) "
                                "from `load cases` order by id";
    const std::string loadsSql = "select variable_value from information_schema.global_status "
                                 "where variable_name = 'COM_LOAD'";

    auto transfer = [&](bool load, const std::string& prepare, TMySQLDumpTrgOptions options) {
        kvtest::ClientSql(other, "drop database if exists kvt_load; create database kvt_load; "
                                 "use kvt_load; " + prepare);
        const long loadsBefore = std::atol(Rows(other, loadsSql).at(0).c_str());
        TransferOutcome out;
        auto dump = Engine({"load cases"});
        Configure(dump->Target(), other, "kvt_load");
        dump->SetTrgOptions(options | Opts({TO::toCreateRecords, TO::toDumpToServer, TO::toLogToFile}));
        dump->SetLogFileName(File("load.log"));
        dump->SetLoadDataLocal(load);
        try {
            out.ok = dump->Execute(false);
        } catch (const std::exception& e) {
            out.message = e.what();
        }
        for (const std::string& line : ReadLines(File("load.log")))
            out.log.push_back(line.size() > 26 ? line.substr(0, 3) + line.substr(26) : line);
        out.rows = Rows(other, "use kvt_load; " + rowsSql);
        out.loads = std::atol(Rows(other, loadsSql).at(0).c_str()) - loadsBefore;
        return out;
    };
    const std::string sameTable =
        "create table `load cases` (id int primary key, v varchar(20), b blob, bits bit(64), "
        "ts timestamp null default null, g int as (id * 2) stored, e text character set utf8mb4) "
        "engine=InnoDB;";
    struct Case {
        const char* name;
        std::string prepare;
        TMySQLDumpTrgOptions options;
        bool loads;  // the rows go through LOAD DATA
    };
    const TMySQLDumpTrgOptions copy = Opts({TO::toCreateTables, TO::toDropTables, TO::toExtendedInsert});
    const std::vector<Case> cases = {
        {"copy", "", copy, true},
        {"one row per statement", "", Opts({TO::toCreateTables, TO::toDropTables}), true},
        {"duplicate key stops the run", sameTable + "insert into `load cases` (id) values (2500);",
         Bit(TO::toExtendedInsert), false},
        {"duplicate key ignored", sameTable + "insert into `load cases` (id) values (2500);",
         Opts({TO::toExtendedInsert, TO::toIgnoreErrors}), false},
        {"narrow column warns", "create table `load cases` (id int primary key, v varchar(3), b blob, "
         "bits bit(64), ts timestamp null default null, g int as (id * 2) stored, e text) engine=InnoDB;",
         Bit(TO::toExtendedInsert), false},
        {"MyISAM target", "create table `load cases` (id int primary key, v varchar(20), b blob, "
         "bits bit(64), ts timestamp null default null, g int as (id * 2) stored, e text character "
         "set utf8mb4) engine=MyISAM; insert into `load cases` (id) values (2500);",
         Opts({TO::toExtendedInsert, TO::toIgnoreErrors}), false},
    };
    const std::vector<std::string> source = Rows(MainAddr(), "use `" + kDb + "`; " + rowsSql);
    ASSERT_EQ(source.size(), 3006u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TransferOutcome inserts = transfer(false, c.prepare, c.options);
        const TransferOutcome loads = transfer(true, c.prepare, c.options);
        EXPECT_EQ(inserts.loads, 0);
        if (c.loads) {
            EXPECT_GT(loads.loads, 1) << "several batches went through LOAD DATA";
            EXPECT_EQ(loads.rows, source);
        }
        EXPECT_EQ(loads.ok, inserts.ok);
        EXPECT_EQ(loads.message, inserts.message);
        EXPECT_EQ(loads.log, inserts.log);
        EXPECT_EQ(loads.rows, inserts.rows);
    }

    // A target with local_infile off gets the INSERT statements, and the log says so once.
    kvtest::ClientSql(other, "set global local_infile = 0;");
    const TransferOutcome refused = transfer(true, "", copy);
    kvtest::ClientSql(other, "set global local_infile = 1;");
    EXPECT_TRUE(refused.ok) << refused.message;
    EXPECT_EQ(refused.rows, source);
    EXPECT_EQ(std::count(refused.log.begin(), refused.log.end(),
                         "OK The target server takes no LOAD DATA LOCAL INFILE; rows are sent as "
                         "INSERT statements"), 1);
    kvtest::ClientSql(other, "drop database kvt_load;");
    kvtest::ClientSql(MainAddr(), "drop table `" + kDb + "`.`load cases`;");
}

// Tables that are not locked are read at one moment; the chunk file has no name while
// the run goes on, so a killed run leaves nothing behind.
TEST_F(DumpTest, UnlockedTablesAreReadInOneSnapshot) {
    kvtest::ClientSql(MainAddr(), "use `" + kDb + "`; drop table if exists snap; create table snap "
                                  "(id int primary key) engine=InnoDB; insert into snap values (1), (2);");
    auto dump = Engine({"rows2500", "snap"});
    dump->SetTrgOptions(Opts({TO::toCreateRecords, TO::toDumpToFile, TO::toLogToFile}));
    dump->SetFileName(QString::fromStdString(File("snap.sql")));
    dump->SetLogFileName(File("snap.log"));
    bool inserted = false;
    int filesSeen = 0;
    dump->OnProgress = [&](const std::string& text, int max, int pos) {
        progress_.Event()(text, max, pos);
        if (text.rfind("Getting tables records", 0) != 0) return;
        filesSeen += QDir(QString::fromStdString(tmp_.Path())).entryList(QDir::Files).size();
        if (!inserted) {
            inserted = true;
            kvtest::ClientSql(MainAddr(), "insert into `" + kDb + "`.snap values (99);");
        }
    };
    ASSERT_TRUE(dump->Execute(false));
    EXPECT_EQ(filesSeen, 0);
    const std::vector<std::string> lines = ReadLines(File("snap.sql"));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "insert  into snap values (2) ;"), lines.end());
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "insert  into snap values (99) ;"), lines.end());
    EXPECT_NE(ReadBytes(File("snap.log")).find(" -> Reading InnoDB tables in one consistent snapshot"),
              std::string::npos);
    kvtest::ClientSql(MainAddr(), "drop table `" + kDb + "`.snap;");
}

// A dump that asks for them (as every backup does) holds the routines and triggers in the
// mode and collation they were made in, without their definer: loaded by the mariadb
// client into another database they belong to the loading account and work there. A
// dump that does not ask holds none. An account that may not read a routine's body
// fails the dump with the routine's name and leaves no script.
TEST_F(DumpTest, RoutinesAndTriggersOnlyWhereAsked) {
    const std::string db = "kvt_dump_routines", copy = "kvt_dump_routines_copy";
    kvtest::ClientSql(MainAddr(), "drop database if exists " + db + "; create database " + db +
                                      "; drop database if exists " + copy + "; create database " + copy +
                                      "; drop user if exists kvt_reader; create user kvt_reader identified by 'pw';"
                                      "grant select, show view, execute on " + db + ".* to kvt_reader;");
    kvtest::ClientSql(MainAddr(), R"(
        create table t (n int);
        insert into t values (5);
        set sql_mode = 'NO_ZERO_DATE,ERROR_FOR_DIVISION_BY_ZERO';
        set collation_connection = 'latin1_german1_ci';
        delimiter //
        create definer = `kvt_nobody`@`%` procedure `a``b`(k int) sql security invoker
          begin insert into t values (k); insert into t values (k + 1); end//
        delimiter ;
        create definer = kvt_nobody@localhost trigger tt before insert on t for each row set new.n = new.n * 10;
    )", db);
    const std::string modeOf = "select SQL_MODE, COLLATION_CONNECTION from information_schema.ROUTINES where ROUTINE_SCHEMA = '";

    auto dump = Engine({"t"});
    dump->Source().SetDatabaseName(db);
    dump->SetTargetDatabase(copy);
    dump->SetTrgOptions(DumpTrgBackup);
    dump->SetFileName(QString::fromStdString(File("routines.sql")));
    dump->SetDumpRoutines(true);
    ASSERT_TRUE(dump->Execute(false));
    const std::string script = ReadBytes(File("routines.sql"));
    EXPECT_EQ(script.find("kvt_nobody"), std::string::npos) << script;
    EXPECT_NE(script.find("DELIMITER ;;\r\nCREATE PROCEDURE `a``b`"), std::string::npos) << script;
    EXPECT_NE(script.find("SQL SECURITY INVOKER"), std::string::npos) << script;
    // The rows load before the trigger is made: it fires on none of them.
    EXPECT_LT(script.find("(5);"), script.find("CREATE trigger tt")) << script;
    LoadScript(MainAddr(), File("routines.sql"));
    EXPECT_EQ(kvtest::ClientSql(MainAddr(), modeOf + copy + "'"), kvtest::ClientSql(MainAddr(), modeOf + db + "'"));
    // The loading account owns both.
    for (const char* view : {"ROUTINES where ROUTINE_SCHEMA", "TRIGGERS where TRIGGER_SCHEMA"})
        EXPECT_EQ("1\t0\n", kvtest::ClientSql(MainAddr(), std::string("select count(*), sum(DEFINER like 'kvt_nobody%') "
                                                                    "from information_schema.") + view + " = '" + copy + "'"))
            << view;
    kvtest::ClientSql(MainAddr(), "call `a``b`(1)", copy);
    EXPECT_EQ("5\n10\n20\n", kvtest::ClientSql(MainAddr(), "select n from t order by n", copy));
    EXPECT_EQ("5\n", kvtest::ClientSql(MainAddr(), "select n from t", db));

    // Not asked (a file dump or a transfer): tables only.
    auto plain = Engine({"t"});
    plain->Source().SetDatabaseName(db);
    plain->SetTrgOptions(DumpTrgBackup);
    plain->SetFileName(QString::fromStdString(File("plain.sql")));
    ASSERT_TRUE(plain->Execute(false));
    EXPECT_EQ(ReadBytes(File("plain.sql")).find("DELIMITER"), std::string::npos);

    // The reader sees the procedure but not its body.
    auto reader = Engine({"t"});
    reader->Source().SetDatabaseName(db);
    reader->Source().SetUserName("kvt_reader");
    reader->Source().SetPassword("pw");
    reader->SetTrgOptions(DumpTrgBackup | Opts({TO::toLogToFile}));
    reader->SetLogFileName(File("reader.log"));
    reader->SetFileName(QString::fromStdString(File("reader.sql")));
    reader->SetDumpRoutines(true);
    try {
        reader->Execute(false);
        ADD_FAILURE() << "the dump went through";
    } catch (const EDumpError& e) {
        EXPECT_NE(std::string(e.what()).find("The procedure `a``b` cannot be backed up"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(QFile::exists(QString::fromStdString(File("reader.sql"))));
    EXPECT_NE(ReadBytes(File("reader.log")).find("ER "), std::string::npos);
    kvtest::ClientSql(MainAddr(), "drop database " + db + "; drop database " + copy + "; drop user kvt_reader;");
}

}  // namespace

// The sets read as their own bytes are exactly those the server converts one way only
// through UTF-8: every character of one and two bytes of every set it has goes to utf8mb4
// and back, and a set where one comes back otherwise (sjis's 0x5C as 0x815F) is one of
// them; no other is.
TEST_F(DumpTest, SetsReadAsTheirOwnBytesAreTheOnesTheServerConvertsOneWay) {
    const std::string db = "kvt_dump_one_way";
    kvtest::ClientSql(MainAddr(), "drop database if exists " + db + "; create database " + db + "; use " + db +
                                      "; create table b (v varbinary(2) primary key);"
                                      "insert into b select unhex(lpad(hex(seq), 2, '0')) from seq_0_to_255;"
                                      "insert into b select unhex(lpad(hex(seq), 4, '0')) from seq_256_to_65535;");
    const std::vector<std::string> sets =
        Rows(MainAddr(), "select CHARACTER_SET_NAME from information_schema.CHARACTER_SETS order by 1");
    ASSERT_GT(sets.size(), 30u);
    for (const std::string& set : sets) {
        // A sequence that is text of the set (it reads as characters, none of them "?",
        // which stands for what the set lacks) and does not come back as it was.
        const std::vector<std::string> oneWay = Rows(
            MainAddr(), "use " + db + "; select count(*) from (select v, convert(v using " + set +
                            ") c from b) x where hex(c) = hex(v) and instr(convert(c using utf8mb4), '?') = 0 "
                            "and cast(convert(convert(c using utf8mb4) using " + set + ") as binary) <> v");
        ASSERT_EQ(1u, oneWay.size()) << set;
        EXPECT_EQ(oneWay[0] != "0", TMySQLDump::ReadsAsOwnBytes(set)) << set << ": " << oneWay[0];
    }
    kvtest::ClientSql(MainAddr(), "drop database " + db);
}

// A whole database dumped over a connection of code page 1251 lists its tables as it
// reads its rows, in UTF-8: tables named with characters 1251 lacks (表, and é, which
// 1251 lacks too) are dumped whole and load back equal. An ENUM or SET column whose
// members hold a character of four bytes, which the server's definition shows as "?",
// is named in the final status instead of "Finished-Successfully".
TEST_F(DumpTest, WholeDatabaseReadsTableNamesAsItReadsRows) {
    const std::string db = "kvt_dump_whole", copy = "kvt_dump_whole_copy";
    const std::string hyo = "tbl_\xE8\xA1\xA8", e = "tbl_\xC3\xA9";
    kvtest::ClientSql(MainAddr(), "set names utf8mb4; drop database if exists " + db + "; create database " + db +
                                      " character set utf8mb4; drop database if exists " + copy +
                                      "; create database " + copy + " character set utf8mb4; use " + db +
                                      "; create table `" + hyo + "` (id int primary key, v varchar(10)); insert into `" +
                                      hyo + "` values (1, 'a'), (2, 'b'); create table `" + e +
                                      "` (n int); insert into `" + e + "` values (3); create view `v_" + hyo +
                                      "` as select v from `" + hyo + "`;");
    for (const bool fourBytes : {false, true}) {
        SCOPED_TRACE(fourBytes ? "an ENUM member of four bytes" : "names only");
        if (fourBytes)
            kvtest::ClientSql(MainAddr(), "set names utf8mb4; create table e4 (e enum('a', 'x\xF0\x9F\x98\x80y') "
                                          "character set utf8mb4); insert into e4 values ('a')", db);
        TMySQLDump dump;
        Configure(dump.Source(), MainAddr(), db);
        dump.Source().SetCodepage(1251);
        dump.SetWholeDatabase(true);
        dump.SetTargetDatabase(copy);
        dump.SetTrgOptions(DumpTrgBackup);
        dump.SetShowErrors(false);
        dump.SetFileName(QString::fromStdString(File("whole.sql")));
        std::string status;
        dump.OnProgress = [&](const std::string& text, int, int) { status = text; };
        ASSERT_TRUE(dump.Execute(false));
        if (fourBytes)
            EXPECT_EQ("Finished-With warnings: the ENUM or SET members of `e4`.`e` may hold characters of four "
                      "bytes, which the server's definition shows as \"?\": the copy has \"?\" in their place",
                      status);
        else
            EXPECT_EQ("Finished-Successfully", status);
        LoadScript(MainAddr(), File("whole.sql"));
        const std::string tables = "set names utf8mb4; show full tables";
        EXPECT_EQ(kvtest::ClientSql(MainAddr(), tables, db), kvtest::ClientSql(MainAddr(), tables, copy));
        EXPECT_EQ(Checksums(MainAddr(), copy), Checksums(MainAddr(), db));
        EXPECT_EQ(fourBytes ? 3u : 2u, Checksums(MainAddr(), copy).size());
    }
    kvtest::ClientSql(MainAddr(), "drop database " + db + "; drop database " + copy);
}
