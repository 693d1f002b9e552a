// Exports of a whole table without a grid (profiles, "/export", the export wizard of a
// table) read its rows forward as they write them: every writer's file is the one the
// cached rows gave, byte for byte, under the program's own and a single-byte code page;
// the progress knows the count before the first row; the server's connection stays free
// for other statements; a cancel ends the run at once with a complete file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/MySQLDataset.h"
#include "client/MySQLLibrary.h"
#include "export/ExportClock.h"
#include "export/ExportMonitor.h"
#include "export/ExportUi.h"
#include "export/gui/ExportProcessForm.h"
#include "export/gui/ExportSetupDialog.h"
// The export and import option sets share two names; this program drives both engines.
#define soShowMessage soImportShowMessage
#define soWaitCursor soImportWaitCursor
#include "import/ImportFromXML.h"
#include "tests/import/ImportTestSupport.h"
#undef soShowMessage
#undef soWaitCursor
#include "model/AdmDatabase.h"
#include "model/AdmLists.h"
#include "model/AdmServer.h"
#include "model/AdmTable.h"
#include "model/ProgramSettings.h"
#include "platform/Registry.h"
#include "platform/UserPrompts.h"
#include "tests/support/ServerLogin.h"
#include "tests/support/TestServer.h"
#include "tests/support/TextSets.h"
#include "windows/TableExport.h"
#include "windows/TableView.h"

namespace {

const std::string kDb = "kvt_export_streamed";

// Every file below dir, by its name, with its bytes.
std::map<QString, QByteArray> Files(const QString& dir) {
    std::map<QString, QByteArray> out;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (f.open(QIODevice::ReadOnly)) out[QDir(dir).relativeFilePath(path)] = f.readAll();
    }
    return out;
}

// Where two files part: the offset and the bytes from there.
std::string FirstDifference(const QByteArray& a, const QByteArray& b) {
    qsizetype i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return "at " + std::to_string(i) + " of " + std::to_string(a.size()) + "/" + std::to_string(b.size()) + ": " +
           a.mid(i, 16).toHex(' ').toStdString() + " | " + b.mid(i, 16).toHex(' ').toStdString();
}

class StreamedExport : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        addr_ = kvtest::MainServer();
        kvtest::ClientSql(addr_, "drop database if exists " + kDb + "; create database " + kDb + ";");
        kvtest::ClientSql(addr_, R"(
            set names utf8mb4;
            create table goods (
              id int primary key, name varchar(30) character set cp1251, note text character set utf8mb4,
              bl blob, d date, dt datetime(3), t time, m decimal(14,3), f double, u bigint unsigned,
              b bit(8), g int as (id * 2) virtual);
            insert into goods (id, name, note, bl, d, dt, t, m, f, u, b) values
              (1, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
              (2, '', '', '', '0000-00-00', '0000-00-00 00:00:00', '00:00:00', 0, 0, 0, 0),
              (3, _utf8mb4'Привет "мир"', concat('a', char(9), 'b', char(13), char(10), 'c;d,e''f\\'),
               x'00FF0A0D27', '2024-02-29', '2024-02-29 23:59:59.999', '-838:59:59', -12345678901.125, -0.25,
               18446744073709551615, b'10000001');
            insert into goods (id, name, note, d, dt, m, f, u)
              select seq, concat('item ', seq), repeat(concat('n', seq, ' '), seq mod 4),
                     '2024-01-01' + interval seq day, '2024-01-01 08:00:00' + interval seq minute,
                     seq * 1.5, seq / 8, seq
              from seq_4_to_2100;
          )", kDb);
        kvtest::ClientSql(addr_, kvtest::TextSetsTable("text sets") +
                                     "create table `page text` (id int primary key, v varchar(20) character set cp932);"
                                     " insert into `page text` values (1, 'a\\\\\xE8\xA1\xA8''\xE3\x82\xBD'), (2, ''), (3, null);",
                          kDb);
    }
    void SetUp() override {
        saved_ = ProgramSettings;
        SetExportClock([] { return QDateTime(QDate(2031, 3, 5), QTime(9, 4, 5)); });
        InstallTableExport();
    }
    void TearDown() override {
        SetTableExportFactory(nullptr);
        SetExportClock(nullptr);
        ProgramSettings = saved_;
    }
    // The table item of the database on a connection of the given code page.
    TAdmTable* Connect(int codePage) {
        conn_ = servers_.Add();
        conn_->Name = QStringLiteral("local%1").arg(codePage);
        conn_->QuerySavePath = QString::fromStdString(files_.Path());
        kvtest::Configure(*conn_->Server(), addr_);
        conn_->Server()->SetCodepage(codePage);
        conn_->SetConnected(true);
        db_ = conn_->FindDatabase(kDb);
        if (!db_) return nullptr;
        db_->SetConnected(true);
        db_->RefreshTables();
        return db_->FindTable("goods");
    }
    TAdmExportProfile* Profile(const QString& name, const QString& tableType, const QString& file,
                               const QString& tableName = QStringLiteral("goods"), bool origEncode = false,
                               const char* characterSet = "0") {
        {
            TRegistry reg;
            EXPECT_TRUE(reg.OpenKey(db_->ExportProfilesKey() + "\\" + name, true));
            reg.WriteString("SourceTableName", tableName);
            reg.WriteString("TableType", tableType);
            reg.WriteBool("AddTitle", true);
            reg.WriteBool("Fixed", false);
            reg.WriteBool("BlankIfZero", false);
            reg.WriteBool("OrigEncode", origEncode);
            reg.WriteString("Separator", ";");
            reg.WriteString("CharacterSet", characterSet);
            reg.WriteString("FileName", file);
            reg.WriteString("TableName", "");
        }
        TAdmExportProfile* p = db_->ExportProfiles().Add(db_);
        p->Name = name;
        return p;
    }
    // The profile over the table's rows cached as the window read them before: the whole
    // table in memory at open, the window's code page and statement.
    int RunCached(TAdmTable* table, TAdmExportProfile* profile, const QString& file) {
        TMySQLDataset ds;
        ds.SetShareConnection(false);
        ds.SetServer(table->Database->Server());
        ds.SetDatabaseName(table->Database->Name);
        ds.SetTableName(table->Name);
        if (const int cp = table->Database->Server()->Codepage(); cp != 0) {
            ds.SetEncodingMode(TTntStringFieldEncodingMode::emFixedCodePage);
            ds.SetFixedCodePage(cp);
        }
        ds.SetSQL("select * from `goods`");
        ds.Open();
        EXPECT_EQ(ds.Rows().Count(), 2100);
        TMonitorTableExport component;
        component.DataSet = &ds;
        component.Profile = profile;
        component.LoadSpecification();
        component.FileName = file;
        component.Execute(false);
        return component.Status();
    }

    static inline kvtest::ServerAddress addr_;
    kvtest::TempXdg xdg_;
    kvtest::TempDir files_;
    TProgramSettings saved_;
    TAdmServers servers_;
    TAdmServer* conn_ = nullptr;
    TAdmDatabase* db_ = nullptr;
    std::vector<TMsgBoxRequest> boxes_;
    ScopedMsgBoxResponder responder_{[this](TMsgBoxRequest& r) {
        boxes_.push_back(r);
        return TsDialogs::mrOK;
    }};
};

// What of a file must match: every byte, the members of a zip container (whose entries
// carry the second they were written), or the data blocks of a Paradox table (its
// header holds addresses of pxlib's own memory) and the header's record count.
enum class Same { Bytes, ZipMembers, ParadoxData };

std::string ZipMembers(const QString& file) {
    std::string out;
    kvtest::Run("/usr/bin/python3 -c \"import zipfile, sys, hashlib; z = zipfile.ZipFile(sys.argv[1]); "
                "[print(i.filename, hashlib.sha1(z.read(i)).hexdigest()) for i in z.infolist()]\" '" +
                    file.toStdString() + "' 2>&1",
                &out);
    return out;
}

TEST_F(StreamedExport, EveryWriterWritesWhatTheCachedRowsGave) {
    const std::pair<const char*, Same> formats[] = {
        {"Text", Same::Bytes},  {"HTML", Same::Bytes},        {"XLS", Same::Bytes},  {"Excel", Same::ZipMembers},
        {"Word", Same::ZipMembers}, {"SYLK", Same::Bytes},    {"DIF", Same::Bytes},  {"WKS", Same::Bytes},
        {"Quattro", Same::Bytes}, {"SQL", Same::Bytes},       {"XML", Same::Bytes},  {"RTF", Same::Bytes},
        {"SPSS", Same::Bytes},  {"PDF", Same::Bytes},         {"LDIF", Same::Bytes}, {"DBase", Same::Bytes},
        {"Paradox", Same::ParadoxData}};
    for (int codePage : {0, 1251}) {
        TAdmTable* table = Connect(codePage);
        ASSERT_NE(table, nullptr);
        for (const auto& [format, same] : formats) {
            SCOPED_TRACE(std::string(format) + " under code page " + std::to_string(codePage));
            const QString name = QStringLiteral("%1_%2").arg(QLatin1String(format)).arg(codePage);
            const QString streamedDir = QString::fromStdString(files_.File("s_" + name.toStdString()));
            const QString cachedDir = QString::fromStdString(files_.File("c_" + name.toStdString()));
            QDir().mkpath(streamedDir);
            QDir().mkpath(cachedDir);
            TAdmExportProfile* p = Profile(name, QLatin1String(format), streamedDir + "/goods.out");
            ASSERT_EQ(RunTableExportProfile(table, p, false), esDone);
            ASSERT_EQ(RunCached(table, p, cachedDir + "/goods.out"), esDone);
            const auto streamed = Files(streamedDir), cached = Files(cachedDir);
            ASSERT_FALSE(streamed.empty());
            ASSERT_EQ(streamed.size(), cached.size());
            for (const auto& [file, bytes] : streamed) {
                ASSERT_TRUE(cached.count(file)) << file.toStdString();
                EXPECT_GT(bytes.size(), 1000) << file.toStdString();
                QByteArray mine = bytes, theirs = cached.at(file);
                if (same == Same::ZipMembers) {
                    const std::string members = ZipMembers(streamedDir + "/" + file);
                    EXPECT_NE(members.find("xml"), std::string::npos) << members;
                    EXPECT_EQ(members, ZipMembers(cachedDir + "/" + file));
                    if (std::string(format) == "Excel") {
                        // The workbook's creation time is the export's clock, not the second it ran.
                        std::string core;
                        kvtest::Run("/usr/bin/python3 -c \"import zipfile, sys; print(zipfile.ZipFile(sys.argv[1])"
                                    ".read('docProps/core.xml').decode())\" '" + (streamedDir + "/" + file).toStdString() + "' 2>&1",
                                    &core);
                        EXPECT_NE(core.find("<dcterms:created xsi:type=\"dcterms:W3CDTF\">2031-03-05T"), std::string::npos) << core;
                    }
                    continue;
                }
                if (same == Same::ParadoxData) {
                    // Bytes 2-3: the header's size; 6-9: the records.
                    const int header = (uchar(mine[3]) << 8) | uchar(mine[2]);
                    EXPECT_EQ(mine.mid(6, 4), theirs.mid(6, 4));
                    EXPECT_GE(header, 120);
                    mine = mine.mid(header);
                    theirs = theirs.mid(header);
                }
                EXPECT_TRUE(mine == theirs) << file.toStdString() << " differs " << FirstDifference(mine, theirs);
            }
        }
    }
    EXPECT_TRUE(boxes_.empty()) << boxes_.front().Text.toStdString();
}

// The run as the hidden window binds it: no row kept and a statement on the server's own
// connection between rows; the progress starts from the table's status and ends with the
// rows read, while a format that writes the count has it exact before the first row; a
// cancel ends the run at once with a complete file.
TEST_F(StreamedExport, CountsNoRowKeptAndCancelAtOnce) {
    TAdmTable* table = Connect(0);
    ASSERT_NE(table, nullptr);
    struct Run {
        std::vector<std::pair<int, int>> calls;
        std::string between;
        int status = -1;
    };
    const auto run = [&](const QString& format, const QString& file, int cancelAt) {
        Run r;
        TAdmExportProfile* p = Profile(format + QString::number(cancelAt), format, file);
        TfrmTblView window;
        window.Table = table;
        window.PrepareExport();
        EXPECT_TRUE(window.tblView.ForwardOnly());
        EXPECT_NE(window.tblView.Handle(), table->Database->Server()->Handle());
        TMonitorTableExport component;
        component.DataSet = &window.tblView;
        component.Profile = p;
        component.LoadSpecification();
        component.Monitor.OnProgress = [&](TZqECustomBaseComponent*, int cur, int max, bool& abort) {
            r.calls.emplace_back(cur, max);
            EXPECT_EQ(window.tblView.Rows().Count(), 0);
            if (cur == 10) {
                // The table's server answers on its own connection while the export reads.
                TStringList names;
                table->Database->Server()->GetTableNames(kDb, names);
                r.between = names.Count() > 0 ? names[0] : "";
            }
            if (cur == cancelAt) abort = true;
        };
        component.Execute(false);
        r.status = component.Status();
        return r;
    };

    const QString text = QString::fromStdString(files_.File("streamed.txt"));
    const Run whole = run(QStringLiteral("Text"), text, -1);
    EXPECT_EQ(whole.status, esDone);
    ASSERT_GE(whole.calls.size(), 2101u);
    EXPECT_GT(whole.calls.front().second, 0);  // the table's status
    EXPECT_EQ(whole.calls.back(), std::make_pair(2100, 2100));
    EXPECT_EQ(whole.between, "goods");
    EXPECT_NE(kvtest::ReadAll(text.toStdString()).find("\r\n2100;item 2100;"), std::string::npos);

    const QString dif = QString::fromStdString(files_.File("streamed.dif"));
    const Run counted = run(QStringLiteral("DIF"), dif, -1);
    EXPECT_EQ(counted.status, esDone);
    ASSERT_FALSE(counted.calls.empty());
    EXPECT_EQ(counted.calls.front(), std::make_pair(0, 2100));
    EXPECT_NE(kvtest::ReadAll(dif.toStdString()).find("TUPLES\r\n0,2102\r\n"), std::string::npos);

    const QString cancelled = QString::fromStdString(files_.File("cancel.txt"));
    const Run part = run(QStringLiteral("Text"), cancelled, 500);
    EXPECT_EQ(part.status, esCanceled);
    // The title row, then the 501 records written before the loop saw the cancel.
    const std::string written = kvtest::ReadAll(cancelled.toStdString());
    // Record 3's note and blob hold a line feed each.
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1 + 501 + 2);
    EXPECT_NE(written.find("\r\n501;item 501;"), std::string::npos);
    EXPECT_EQ(written.find("\r\n502;"), std::string::npos);
}

// An SQL script of a table of every character set, read over connections of code pages
// none of which but UTF-8 holds it all: the run reads the table in UTF-8 and the script
// says so, so the mariadb client loads it into an empty copy with the same checksum and
// bytes. With the server's bytes asked for (OrigEncode) the script is in the page's set,
// which it names, escaped by character: cp932's 表 (95 5C) beside a backslash and a quote.
TEST_F(StreamedExport, SqlScriptsKeepEveryCharacterWhateverTheCodePage) {
    const std::string copy = kDb + "_copy";
    auto loadsWhole = [&](const std::string& table, const QString& file) {
        kvtest::ClientSql(addr_, "drop database if exists " + copy + "; create database " + copy + "; create table " +
                                     copy + ".`" + table + "` like " + kDb + ".`" + table + "`;");
        std::string out;
        ASSERT_EQ(kvtest::Run("mariadb --no-defaults --protocol=tcp -h" + addr_.host + " -P" + std::to_string(addr_.port) +
                                  " -u" + addr_.user + " " + copy + " < '" + file.toStdString() + "' 2>&1",
                              &out),
                  0)
            << out;
        const std::string hex = table == "text sets" ? kvtest::TextSetsHex(table)
                                                     : "select id, hex(v) from `" + table + "` order by id";
        EXPECT_EQ(kvtest::ClientSql(addr_, "checksum table `" + table + "`", copy).substr(copy.size()),
                  kvtest::ClientSql(addr_, "checksum table `" + table + "`", kDb).substr(kDb.size()));
        EXPECT_EQ(kvtest::ClientSql(addr_, hex, copy), kvtest::ClientSql(addr_, hex, kDb));
    };
    for (int codePage : {0, 1252, 1251, 932, 936, 950}) {
        SCOPED_TRACE(codePage);
        ASSERT_NE(Connect(codePage), nullptr);
        TAdmTable* table = db_->FindTable("text sets");
        ASSERT_NE(table, nullptr);
        const QString file = QString::fromStdString(files_.File("sets" + std::to_string(codePage) + ".sql"));
        TAdmExportProfile* p = Profile(QStringLiteral("sets%1").arg(codePage), QStringLiteral("SQL"), file,
                                       QStringLiteral("text sets"));
        ASSERT_EQ(RunTableExportProfile(table, p, false), esDone);
        EXPECT_EQ(kvtest::ReadAll(file.toStdString()).rfind("/*!40101 SET NAMES utf8mb4 */;\r\n", 0), 0u);
        loadsWhole("text sets", file);
    }
    ASSERT_NE(Connect(932), nullptr);
    TAdmTable* table = db_->FindTable("page text");
    ASSERT_NE(table, nullptr);
    const QString file = QString::fromStdString(files_.File("page.sql"));
    TAdmExportProfile* p =
        Profile(QStringLiteral("page"), QStringLiteral("SQL"), file, QStringLiteral("page text"), true);
    ASSERT_EQ(RunTableExportProfile(table, p, false), esDone);
    const std::string script = kvtest::ReadAll(file.toStdString());
    EXPECT_EQ(script.rfind("/*!40101 SET NAMES cp932 */;\r\n", 0), 0u) << script;
    EXPECT_NE(script.find("\"a\\\\\x95\x5C'\x83\x5C\""), std::string::npos) << script;
    loadsWhole("page text", file);
    EXPECT_TRUE(boxes_.empty()) << boxes_.front().Text.toStdString();
}

// A profile of the table of every character set over connections whose code page holds
// part of it, to formats that readers of their own read back: the program's import of
// the text and XML files into a copy, dbfread, openpyxl. The run reads the table whole,
// so every value comes back in the program's set (UTF-8), but for what the format cannot
// hold (bytes, '', texts past a field), which the status names. Where the user chose a
// narrower set (the server's bytes in the page, the DOS set), the values it cannot hold
// are named column by column, as many as the server's own conversion into that set
// loses, and the others come back.
TEST_F(StreamedExport, EveryFormatKeepsEveryCharacterOrNamesWhatItsSetLacks) {
    const std::vector<std::string> columns{"l",  "lb", "c",  "s",     "g",  "u",  "ub", "j",  "vl",
                                           "vs", "vg", "en", "st",    "b",  "vb", "l2", "w1250", "gr",
                                           "he", "cj", "b5", "kr",    "uj", "u3", "en2", "st2"};
    const auto binary = [](const std::string& c) { return c == "b" || c == "vb"; };
    struct Case {
        int page;
        const char* format;
        bool origEncode = false, dos = false;
        const char* narrow = nullptr;  // the server's set of the set chosen, and Python's
        const char* codec = "utf-8";
        int namedPage = 0;             // the page the status names
    };
    std::vector<Case> cases;
    for (int page : {0, 1252, 1251, 936})
        for (const char* format : {"Text", "XML", "DBase", "Excel"})
            cases.push_back(Case{page, format});
    cases.push_back({1251, "DBase", true, false, "cp1251", "cp1251", 1251});
    cases.push_back({936, "DBase", true, false, "gbk", "gbk", 936});
    cases.push_back({1252, "Excel", true, false, "latin1", "utf-8", 1252});
    cases.push_back({1251, "DBase", false, true, "cp866", "cp866", 866});
    cases.push_back({1250, "DBase", false, true, "cp852", "cp852", 852});

    // Each value as hexadecimal digits of its text in UTF-8 (bytes as they are), a row a
    // line; from is the copy read back by the program, else the table in the set the
    // Python readers give (NULL and '' alike, as dBase and sheets write them).
    const auto grid = [&](const std::string& table, bool imported) {
        std::string sql = "select id";
        for (const std::string& c : columns) {
            const std::string v = imported || binary(c) ? "`" + c + "`" : "convert(`" + c + "` using utf8mb4)";
            sql += ", ifnull(hex(" + v + "), '" + (imported ? "N" : "") + "')";
        }
        return kvtest::ClientSql(addr_, sql + " from `" + table + "` order by id", kDb);
    };
    const std::string dbfRead = R"(import sys, dbfread
codec = sys.argv[2]
for r in dbfread.DBF(sys.argv[1], encoding=codec, char_decode_errors='surrogateescape'):
    out = []
    for i, v in enumerate(r.values()):
        if v is None or v == '': out.append('')
        elif isinstance(v, (int, float)): out.append(str(int(v)))
        elif isinstance(v, bytes): out.append(v.hex().upper())
        else: out.append(v.encode(codec if i in (14, 15) else 'utf-8', 'surrogateescape').hex().upper())
    print('\t'.join(out))
)";
    const std::string xlsxRead = R"(import sys, openpyxl
for row in openpyxl.load_workbook(sys.argv[1]).active.iter_rows(min_row=2, values_only=True):
    print('\t'.join('' if v is None or v == '' else str(int(v)) if isinstance(v, (int, float))
                    else str(v).encode('utf-8').hex().upper() for v in row))
)";
    kvtest::WriteAll(files_.File("dbf.py"), dbfRead);
    kvtest::WriteAll(files_.File("xlsx.py"), xlsxRead);
    const auto python = [&](const std::string& script, const std::string& file, const std::string& codec) {
        std::string out;
        EXPECT_EQ(kvtest::Run("/usr/bin/python3 " + files_.File(script) + " '" + file + "' " + codec + " 2>&1", &out), 0)
            << out;
        return out;
    };

    int n = 0;
    for (const Case& k : cases) {
        const std::string what = std::string(k.format) + " over code page " + std::to_string(k.page) +
                                 (k.origEncode ? " with the server's bytes" : "") + (k.dos ? " in the DOS set" : "");
        SCOPED_TRACE(what);
        ASSERT_NE(Connect(k.page), nullptr);
        TAdmTable* table = db_->FindTable("text sets");
        ASSERT_NE(table, nullptr);
        const std::string ext = k.format == std::string("Text") ? ".txt" : k.format == std::string("XML") ? ".xml"
                              : k.format == std::string("DBase") ? ".dbf" : ".xlsx";
        const std::string file = files_.File("sets" + std::to_string(++n) + ext);
        TAdmExportProfile* p = Profile(QStringLiteral("sets%1").arg(n), QLatin1String(k.format), QString::fromStdString(file),
                                       QStringLiteral("text sets"), k.origEncode, k.dos ? "1" : "0");
        QString status;
        ASSERT_EQ(RunTableExportProfile(table, p, false, &status), esDone);

        // What the set chosen lacks: the values the server's conversion into it changes.
        const QString outside = QStringLiteral("with characters outside code page");
        int lackedColumns = 0;
        for (const std::string& c : columns) {
            if (!k.narrow) break;
            int count = 0;
            if (binary(c)) {
                count = k.dos ? 1 : 0;  // bytes that are no text become the page's "?" there
            } else {
                const std::string v = "convert(`" + c + "` using utf8mb4)";
                count = std::stoi(kvtest::ClientSql(addr_, "select count(*) from `text sets` where binary convert(convert(`" +
                                                               c + "` using " + k.narrow + ") using utf8mb4) <> binary " + v,
                                                    kDb));
            }
            if (count == 0) continue;
            const std::string said = "Column \"" + c + "\": " + std::to_string(count) + (count == 1 ? " value " : " values ") +
                                     outside.toStdString() + " " + std::to_string(k.namedPage) + ".";
            EXPECT_TRUE(status.contains(QString::fromStdString(said))) << said << "\n" << status.toStdString();
            ++lackedColumns;
        }
        EXPECT_TRUE(!k.narrow || lackedColumns > 0);
        EXPECT_EQ(status.count(outside), lackedColumns) << status.toStdString();

        // The columns a value of which the file does not hold as it was: these may differ.
        std::set<std::string> named;
        static const QRegularExpression said(QStringLiteral("Column \"([^\"]+)\": \\d+ values? ([^.]*)\\."));
        for (auto m = said.globalMatch(status); m.hasNext();) {
            const auto match = m.next();
            if (match.captured(2) != QLatin1String("'' written as an empty cell, which reads back as NULL"))
                named.insert(match.captured(1).toStdString());
        }
        std::string read, expected;
        if (k.format == std::string("Text") || k.format == std::string("XML")) {
            kvtest::ClientSql(addr_, "drop table if exists back; create table back like `text sets`;", kDb);
            kvimport::Target target(addr_, kDb);
            target.OpenTable("back");
            std::unique_ptr<TZqImportBaseComponent> reader;
            if (k.format == std::string("Text")) {
                auto text = kvimport::TextReader(target, file);
                text->RowFirst = 2;  // after the titles
                for (size_t i = 0; i <= columns.size(); ++i)
                    text->Mappings.push_back(QString::fromStdString((i == 0 ? "id" : columns[i - 1]) + "=Field" +
                                                                    std::to_string(i + 1)));
                reader = std::move(text);
            } else {
                // xmllint reads the document as it declares itself, and gives it on in UTF-8.
                std::string out;
                ASSERT_EQ(kvtest::Run("xmllint --encode UTF-8 '" + file + "' > '" + file + ".utf8' 2>&1", &out), 0) << out;
                auto xml = std::make_unique<TZqImportFromXML>();
                xml->SetDataSet(&target.ds);
                xml->AnimatedStatus = false;
                xml->Options = 0;
                xml->SourceFileName = QString::fromStdString(file + ".utf8");
                xml->Mappings.push_back(QStringLiteral("id=id"));
                for (const std::string& c : columns) xml->Mappings.push_back(QString::fromStdString(c + "=" + c));
                reader = std::move(xml);
            }
            reader->Execute();
            EXPECT_EQ(reader->Statistic.TotalErrors, 0) << kvtest::ReadAll(file + "_kelvanelog.txt");
            read = grid("back", true);
            expected = grid("text sets", true);
            if (named.empty()) {
                EXPECT_EQ(kvtest::ClientSql(addr_, "checksum table back", kDb).substr(kDb.size() + 5),
                          kvtest::ClientSql(addr_, "checksum table `text sets`", kDb).substr(kDb.size() + 10));
            }
        } else {
            read = k.format == std::string("DBase") ? python("dbf.py", file, k.codec) : python("xlsx.py", file, k.codec);
            expected = grid("text sets", false);
        }
        const QStringList readRows = QString::fromStdString(read).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const QStringList expectedRows = QString::fromStdString(expected).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_EQ(readRows.size(), 3) << read;
        for (qsizetype r = 0; r < 3; ++r) {
            const QStringList got = readRows[r].split(QLatin1Char('\t')), want = expectedRows[r].split(QLatin1Char('\t'));
            ASSERT_EQ(got.size(), want.size()) << read;
            for (qsizetype i = 0; i < got.size(); ++i) {
                const std::string column = i == 0 ? "id" : columns[static_cast<size_t>(i - 1)];
                if (named.count(column)) continue;
                EXPECT_EQ(got[i].toStdString(), want[i].toStdString()) << "column " << column << ", row " << r + 1
                                                                       << "\n" << status.toStdString();
            }
        }
    }
    EXPECT_TRUE(boxes_.empty()) << boxes_.front().Text.toStdString();
}

// The run of the export wizard: while its dialog is open the table's connection runs
// nothing, so the table stays free for others (a write lock is had at once); the server
// dropping that idle connection meanwhile costs nothing, and the run writes every row.
// The table is larger than the socket's buffers, so a result opened before the dialog
// would still be running on the server.
TEST_F(StreamedExport, TableIsFreeWhileTheDialogIsOpen) {
    kvtest::ClientSql(addr_, "create table if not exists wide (id int primary key, pad varchar(1000));"
                             " insert ignore into wide select seq, repeat('w', 1000) from seq_1_to_20000;", kDb);
    ASSERT_NE(Connect(0), nullptr);
    TAdmTable* table = db_->FindTable("wide");
    ASSERT_NE(table, nullptr);
    InstallExportGui();
    const QString file = QString::fromStdString(files_.File("wizard.TXT"));
    TAdmExportProfile* p = Profile(QStringLiteral("wizard"), QStringLiteral("Text"), file, QStringLiteral("wide"));
    TfrmTblView window;
    window.Table = table;
    window.PrepareExport();
    const unsigned long id = MySQLFunctions().mysql_thread_id(window.tblView.Handle());
    TMonitorTableExport component;
    component.DataSet = &window.tblView;
    component.Profile = p;
    component.LoadSpecification();
    bool shown = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* d = qobject_cast<TfrmExportDlg*>(QApplication::activeModalWidget());
        if (!d) return;
        timer.stop();
        shown = true;
        EXPECT_EQ(kvtest::ClientSql(addr_, "select command, ifnull(info, '') from information_schema.processlist"
                                           " where id = " + std::to_string(id)),
                  "Sleep\t\n");
        // A statement left reading the table would hold it past this wait.
        kvtest::ClientSql(addr_, "set session lock_wait_timeout = 5; lock tables wide write; unlock tables;", kDb);
        kvtest::ClientSql(addr_, "kill " + std::to_string(id));
        d->btnOk->click();
    });
    timer.start(10);
    component.Execute(true);
    EXPECT_TRUE(shown);
    EXPECT_EQ(component.Status(), esDone) << component.Monitor.StatusText().toStdString();
    const std::string text = kvtest::ReadAll(file.toStdString());
    const std::string last = "\r\n20000;" + std::string(1000, 'w') + "\r\n";
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 20000);  // the title row and every record
    EXPECT_NE(text.find(last), std::string::npos);
    ExportUi() = TExportUi();
    TZqExportMonitor::SetupDialog = nullptr;
}

}  // namespace
