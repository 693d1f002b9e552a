// The report engine against a real server: pages and "page X of Y", totals, archives
// that survive damage, PDF read back by pdftotext/pdfinfo, search criteria that cannot
// change the statement, and the answers the data plug-in gives the designer.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>

#include "report/ReportEngine.h"
#include "report/ReportMySQLData.h"
#include "tests/support/ServerLogin.h"
#include "tests/support/TestServer.h"

namespace {

// Database that SetUpTestSuite drops and recreates on the main server; SearchCriteriaAreValuesOnly
// creates a database of the same name on its own server.
const std::string kDb = "kvt_report_engine";

// A list report over kDb.items: 40 detail rows fit on an A4 landscape page.
TReportTemplate ListReport(const QString& connection = QStringLiteral("ThisDB")) {
    TReportTemplate t;
    TReportDataView view;
    view.DatabaseName = connection;
    view.SQL = QStringLiteral("select id, name, price from items order by id");
    t.DataViews.push_back(view);
    // EnsureBand returns a reference, so the edits below land in t.
    auto& header = t.EnsureBand(TReportBandType::Header);
    header.Height = 1000;
    TReportItem title;
    title.Caption = QStringLiteral("Item list");
    header.Items.push_back(title);
    auto& detail = t.EnsureBand(TReportBandType::Detail);
    // The 440-high detail band, together with the header and footer heights, gives the 40 rows a
    // page that the page tests count on.
    detail.Height = 440;
    for (auto [field, left] : {std::pair{"id", 0}, {"name", 3000}, {"price", 9000}}) {
        TReportItem it;
        it.Kind = TReportItemKind::DBText;
        it.DataField = QString::fromLatin1(field);
        it.Left = left;
        it.Height = 440;
        // Only price gets a format, so detail prices print with two decimals, such as 1.50, while
        // the summary totals do not.
        if (it.DataField == QLatin1String("price")) it.DisplayFormat = QStringLiteral("0.00");
        detail.Items.push_back(it);
    }
    auto& footer = t.EnsureBand(TReportBandType::Footer);
    footer.Height = 800;
    TReportItem page;
    page.Kind = TReportItemKind::SystemVar;
    // PageNoDesc prints the page X of Y form, which needs the total page count before any page is
    // final.
    page.SystemVar = TReportSystemVar::PageNoDesc;
    page.Width = 5000;
    footer.Items.push_back(page);
    auto& summary = t.EnsureBand(TReportBandType::Summary);
    summary.Height = 600;
    for (auto calc : {TReportCalc::Sum, TReportCalc::Count, TReportCalc::Max}) {
        TReportItem it;
        it.Kind = TReportItemKind::DBCalc;
        it.Calc = calc;
        it.DataField = QStringLiteral("price");
        // Each calc is placed at 3000 times its enum value so the three totals sit apart.
        it.Left = 3000 * int(calc);
        it.Width = 2900;
        summary.Items.push_back(it);
    }
    return t;
}

// Collects the text of the text primitives on one rendered page, in item order, so tests can look
// for printed strings.
QStringList Texts(const TReportPage& page) {
    QStringList out;
    for (const auto& p : page.Items)
        if (p.Kind == TReportPrimitiveKind::Text) out << p.Text;
    return out;
}

class ReportEngine : public ::testing::Test {
protected:
    // Runs once for the suite. It builds 250 rows of the form (i, 'item i', i.5), a table whose
    // table and column names are reserved words, and a table whose values hold quotes and
    // backslashes.
    static void SetUpTestSuite() {
        addr_ = kvtest::MainServer();
        std::string rows;
        for (int i = 1; i <= 250; ++i)
            rows += (i > 1 ? "," : "") + std::string("(") + std::to_string(i) + ",'item " + std::to_string(i) + "'," +
                    std::to_string(i) + ".5)";
        kvtest::ClientSql(addr_, "drop database if exists " + kDb + "; create database " + kDb + "; use " + kDb +
                                     "; create table items (id int primary key, name varchar(40), price decimal(8,2));"
                                     " insert into items values " + rows + ";"
                                     " create table `select` (`from` int, `where` varchar(20));"
                                     " insert into `select` values (1,'x');"
                                     " create table odd (id int, v varchar(30));"
                                     " insert into odd values (1, 'it''s \\\\ here'), (2, 'plain'), (3, 'it''s');");
    }
    void SetUp() override {
        // ThisDB is the database name in ListReport's data view; registering the server lets that
        // name find it.
        server_.setObjectName(QStringLiteral("ThisDB"));
        kvtest::Configure(server_, addr_, kDb);
        AddToMySQLServerList(&server_);
    }
    // Renders with rows from the template's first data view; the rows object lives only for this
    // call.
    TReportDocument Render(const TReportTemplate& t) {
        TReportMySQLRows rows(t.DataViews.front());
        return RenderReport(t, &rows);
    }
    static inline kvtest::ServerAddress addr_;
    TMySQLServer server_;
};

TEST_F(ReportEngine, PagesTotalsAndPageOfPages) {
    const TReportDocument doc = Render(ListReport());
    // 250 rows at 40 a page round up to 7 pages: six full pages hold 240 rows and the seventh
    // holds the last 10.
    ASSERT_EQ(doc.PageCount(), 7);  // 250 rows, 40 a page
    for (int i = 0; i < 7; ++i)
        EXPECT_TRUE(Texts(doc.Pages[std::size_t(i)]).contains(QStringLiteral("Page %1 of 7").arg(i + 1))) << i;
    const QStringList first = Texts(doc.Pages[0]);
    EXPECT_TRUE(first.contains(QStringLiteral("item 1")));
    EXPECT_TRUE(first.contains(QStringLiteral("item 40")));
    EXPECT_FALSE(first.contains(QStringLiteral("item 41")));
    // Row 1 has price 1.5, which the detail format prints as 1.50.
    EXPECT_TRUE(first.contains(QStringLiteral("1.50")));
    const QStringList last = Texts(doc.Pages[6]);
    EXPECT_TRUE(last.contains(QStringLiteral("item 250")));
    // sum of i + 0.5 for i = 1..250, count, max
    EXPECT_TRUE(last.contains(QStringLiteral("31500"))) << last.join('|').toStdString();
    // Count is 250 and max is 250.5; the sum is 250*251/2 + 250*0.5 = 31375 + 125 = 31500.
    EXPECT_TRUE(last.contains(QStringLiteral("250")));
    EXPECT_TRUE(last.contains(QStringLiteral("250.5")));
    // The page is wider than it is tall, the landscape layout.
    EXPECT_EQ(doc.Pages[0].Width, 29700);
    EXPECT_EQ(doc.Pages[0].Height, 21000);
}

TEST_F(ReportEngine, PageLimitAndEmptyResult) {
    TReportTemplate t = ListReport();
    // PageLimit ends the run after that many pages even though rows remain.
    t.Page.PageLimit = 2;
    EXPECT_EQ(Render(t).PageCount(), 2);
    t.Page.PageLimit = 0;
    // A result with no rows still yields one page with header, footer and summary, where Count
    // prints 0.
    t.DataViews[0].SQL = QStringLiteral("select id, name, price from items where id < 0");
    const TReportDocument empty = Render(t);
    ASSERT_EQ(empty.PageCount(), 1);
    EXPECT_TRUE(Texts(empty.Pages[0]).contains(QStringLiteral("Page 1 of 1")));
    EXPECT_TRUE(Texts(empty.Pages[0]).contains(QStringLiteral("0")));  // count of no rows
}

TEST_F(ReportEngine, TemplateRoundTripAndInvalidFiles) {
    kvtest::TempDir dir;
    const QString file = QString::fromStdString(dir.File("r.rtm"));
    TReportTemplate t = ListReport();
    // The search value mixes XML markup characters and both kinds of quote, to test escaping on
    // save.
    t.DataViews[0].AutoSearch.push_back({QStringLiteral("name"), QStringLiteral("like"), QStringLiteral("a<&\"'b"), true});
    t.SaveToFile(file);
    TReportTemplate back;
    back.LoadFromFile(file);
    // Saving the reloaded template gives the same text, so nothing was lost or added.
    EXPECT_EQ(back.SaveToText(), t.SaveToText());
    ASSERT_EQ(back.DataViews[0].AutoSearch.size(), 1u);
    EXPECT_EQ(back.DataViews[0].AutoSearch[0].Value, QStringLiteral("a<&\"'b"));

    // Each entry is broken in a different way, yet every one must fail with the same message
    // naming the file.
    const std::pair<const char*, std::string> bad[] = {
        {"not xml", "hello"},
        {"other root", "<html/>"},
        {"future version", "<report version=\"99\"/>"},
        {"unknown band", "<report version=\"1\"><band type=\"side\"/></report>"},
        {"bad number", "<report version=\"1\"><page width=\"x\"/></report>"},
        {"huge length", "<report version=\"1\"><band type=\"detail\" height=\"999999999\"/></report>"},
        {"truncated", t.SaveToText().left(200).toStdString()},
        // UTF-7 decodes to a lone surrogate, which no saved template could hold.
        {"lone surrogate", "<?xml version=\"1.0\" encoding=\"UTF-7\"?><report version=\"1\"><band type=\"detail\">"
                           "<item kind=\"label\" font=\"+2lY-\"/></band></report>"},
    };
    for (const auto& [what, text] : bad) {
        kvtest::WriteAll(dir.File("bad.rtm"), text);
        try {
            TReportTemplate x;
            x.LoadFromFile(QString::fromStdString(dir.File("bad.rtm")));
            ADD_FAILURE() << what << " loaded";
        } catch (const EReportError& e) {
            EXPECT_EQ(e.QMessage(), QStringLiteral("Invalid report file %1").arg(QString::fromStdString(dir.File("bad.rtm"))))
                << what;
        }
    }
}

TEST_F(ReportEngine, ArchivesRoundTripAndRefuseDamage) {
    kvtest::TempDir dir;
    const TReportDocument doc = Render(ListReport());
    const QString file = QString::fromStdString(dir.File("o.raf"));
    doc.SaveToArchive(file);
    TReportDocument back;
    back.LoadFromArchive(file);
    // Loading the archive gives a document equal to the rendered one.
    EXPECT_TRUE(back == doc);

    const std::string bytes = kvtest::ReadAll(dir.File("o.raf"));
    // Cuts, an extra byte and single-bit flips, each of which LoadFromArchive must reject.
    std::vector<std::pair<std::string, std::string>> damaged = {
        {"empty", ""},
        {"magic only", bytes.substr(0, 4)},
        {"half", bytes.substr(0, bytes.size() / 2)},
        {"one byte short", bytes.substr(0, bytes.size() - 1)},
        {"one byte more", bytes + "x"},
    };
    // Bit flips across the header, the counts and the texts.
    for (std::size_t at : {std::size_t(4), std::size_t(8), std::size_t(12), std::size_t(20), bytes.size() / 3, bytes.size() - 2}) {
        std::string flipped = bytes;
        // XOR with 0x40 changes one bit, so each copy differs from the original in exactly one
        // byte.
        flipped[at] = char(flipped[at] ^ 0x40);
        damaged.emplace_back("flip at " + std::to_string(at), flipped);
    }
    for (const auto& [what, data] : damaged) {
        kvtest::WriteAll(dir.File("bad.raf"), data);
        try {
            TReportDocument x;
            x.LoadFromArchive(QString::fromStdString(dir.File("bad.raf")));
            ADD_FAILURE() << what << " loaded";
        } catch (const EReportError& e) {
            EXPECT_EQ(e.QMessage(), QStringLiteral("Invalid report archive %1").arg(QString::fromStdString(dir.File("bad.raf"))))
                << what;
        }
    }
}

TEST_F(ReportEngine, PdfAndImagesFromTheSamePages) {
    kvtest::TempDir dir;
    const TReportDocument doc = Render(ListReport());
    const QString pdf = QString::fromStdString(dir.File("r.pdf"));
    {
        // The enclosing block ends the writer's life before pdfinfo reads the file.
        QPdfWriter writer(pdf);
        writer.setResolution(600);
        doc.Print(writer);
    }
    std::string info;
    ASSERT_EQ(kvtest::Run("pdfinfo '" + pdf.toStdString() + "'", &info), 0) << info;
    // 842 x 595 points is A4 landscape.
    EXPECT_NE(info.find("Pages:           7"), std::string::npos) << info;
    EXPECT_NE(info.find("842 x 595 pts"), std::string::npos) << info;
    std::string text;
    ASSERT_EQ(kvtest::Run("pdftotext -layout '" + pdf.toStdString() + "' -", &text), 0) << text;
    // The trailing blank in item 1 keeps it from matching item 10 through item 199; 250.50 is the
    // last detail price after formatting.
    for (const char* s : {"item 1 ", "item 250", "Page 7 of 7", "31500", "250.50"})
        EXPECT_NE(text.find(s), std::string::npos) << s;

    // Renders one page into a fixed-size white image, so two calls can be compared pixel for
    // pixel.
    auto image = [&](int page) {
        QImage img(1188, 840, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        RenderReportPage(p, doc.Pages[std::size_t(page)], QRectF(0, 0, img.width(), img.height()));
        return img;
    };
    // Rendering the same page twice gives the same image, and different pages give different
    // images.
    EXPECT_EQ(image(3), image(3));
    EXPECT_NE(image(3), image(4));
}

// Rows read so far, for telling when a page was handed on.
class CountingRows : public TReportMySQLRows {
public:
    using TReportMySQLRows::TReportMySQLRows;
    // Counts only calls that produced a row, so Read equals the number of rows consumed so far.
    bool Next() override {
        const bool more = TReportMySQLRows::Next();
        if (more) ++Read;
        return more;
    }
    int Read = 0;
};

// Pages handed on one at a time are the pages the viewer keeps. Without a page count in
// the template each page goes on once the next one starts; with one, the pages wait in
// the spool until the last row and go on with the count filled in.
TEST_F(ReportEngine, PagesHandedOnAreThePagesKept) {
    // Runs once with the page X of Y footer and once with a plain page number.
    for (bool pageCount : {true, false}) {
        SCOPED_TRACE(pageCount ? "page X of Y" : "page X");
        TReportTemplate t = ListReport();
        // Items[0] is the footer's only item; switching it to PageNo removes the need for a total.
        if (!pageCount) t.EnsureBand(TReportBandType::Footer).Items[0].SystemVar = TReportSystemVar::PageNo;
        const TReportDocument doc = Render(t);
        CountingRows rows(t.DataViews.front());
        std::vector<TReportPage> pages;
        std::vector<int> readAt;
        // The callback records each page and how many rows had been read when that page arrived.
        const int n = RenderReportPages(t, &rows, [&](const TReportPage& page) {
            pages.push_back(page);
            readAt.push_back(rows.Read);
        });
        EXPECT_EQ(n, 7);
        // The pages handed on equal the kept document's pages, in order.
        EXPECT_TRUE(pages == doc.Pages);
        ASSERT_FALSE(readAt.empty());
        EXPECT_EQ(readAt.front(), pageCount ? 250 : 41);  // the 41st row starts page 2
    }
    // A stop asked for after the second page ends the run there.
    TReportTemplate t = ListReport();
    TReportMySQLRows rows(t.DataViews.front());
    TReportRunOptions options;
    // OnPage receives the number of pages done; returning false after the second page stops the
    // run, which surfaces as EAbort.
    options.OnPage = [](int done) { return done < 2; };
    int handed = 0;
    EXPECT_THROW(RenderReportPages(t, &rows, [&](const TReportPage&) { ++handed; }, options), EAbort);
    EXPECT_EQ(handed, 0);  // with a page count nothing went on before the count was known
}

// An archive written page by page (none kept) is the archive of the pages the viewer keeps,
// byte for byte, and reads back as them.
TEST_F(ReportEngine, ArchiveWrittenPageByPageIsTheViewersArchive) {
    kvtest::TempDir dir;
    const TReportTemplate t = ListReport();
    TReportRunOptions options;
    // A fixed print time makes both runs stamp the same time, so their archives can be compared
    // byte for byte.
    options.PrintTime = QDateTime(QDate(2031, 3, 5), QTime(9, 4, 5));
    TReportMySQLRows keptRows(t.DataViews.front());
    const TReportDocument kept = RenderReport(t, &keptRows, options);
    const QString file = QString::fromStdString(dir.File("streamed.raf"));
    TReportMySQLRows rows(t.DataViews.front());
    // SaveReportArchive writes pages as they come and returns the page count, 7.
    EXPECT_EQ(SaveReportArchive(t, &rows, file, options), 7);
    EXPECT_EQ(kvtest::ReadAll(file.toStdString()), kept.SaveToBytes().toStdString());
    TReportDocument back;
    back.LoadFromArchive(file);
    EXPECT_TRUE(back == kept);
    // A page source that hands fewer pages than it said leaves no file behind.
    const QString cut = QString::fromStdString(dir.File("cut.raf"));
    // The source promises 2 pages but hands on only one, so the call throws and no partial file is
    // left.
    EXPECT_THROW(SaveReportArchivePages(cut, 2, [&](const auto& each) { each(kept.Pages[0]); }), EReportError);
    EXPECT_FALSE(QFileInfo::exists(cut));
}

// A report printed straight to PDF (no page kept) reads as the viewer's pages printed;
// the viewer prints a range of its pages without copying them.
TEST_F(ReportEngine, PrintedStraightToPdfAsTheViewerPrintsIt) {
    kvtest::TempDir dir;
    const TReportTemplate t = ListReport();
    const QString streamed = QString::fromStdString(dir.File("streamed.pdf"));
    const QString kept = QString::fromStdString(dir.File("kept.pdf"));
    const QString range = QString::fromStdString(dir.File("range.pdf"));
    {
        TReportMySQLRows rows(t.DataViews.front());
        QPdfWriter writer(streamed);
        writer.setResolution(300);
        // PrintReport prints without keeping pages and returns the page count.
        EXPECT_EQ(PrintReport(t, &rows, writer), 7);
    }
    const TReportDocument doc = Render(t);
    {
        QPdfWriter writer(kept);
        writer.setResolution(300);
        doc.Print(writer);
    }
    {
        QPdfWriter writer(range);
        writer.setResolution(300);
        // Prints pages 2 and 3 of the kept document, counted from 1, as the Page 2 of 7 and Page 3
        // of 7 checks confirm.
        doc.Print(writer, 2, 3);
    }
    auto text = [](const QString& pdf) {
        std::string out;
        EXPECT_EQ(kvtest::Run("pdftotext -layout '" + pdf.toStdString() + "' -", &out), 0) << out;
        return out;
    };
    auto pages = [](const QString& pdf) {
        std::string out;
        // grep keeps only the Pages line, so the whole output can be compared exactly.
        EXPECT_EQ(kvtest::Run("pdfinfo '" + pdf.toStdString() + "' | grep '^Pages:'", &out), 0) << out;
        return out;
    };
    // Matching text from both routes shows that printing straight to PDF changes neither the
    // layout nor the page totals.
    EXPECT_EQ(text(streamed), text(kept));
    EXPECT_NE(text(streamed).find("Page 7 of 7"), std::string::npos);
    EXPECT_EQ(pages(streamed), "Pages:           7\n");
    EXPECT_EQ(pages(range), "Pages:           2\n");
    const std::string part = text(range);
    EXPECT_NE(part.find("Page 2 of 7"), std::string::npos) << part;
    EXPECT_NE(part.find("Page 3 of 7"), std::string::npos) << part;
    // The range print keeps the full total of 7 in its footers and leaves out page 1.
    EXPECT_EQ(part.find("Page 1 of 7"), std::string::npos) << part;
}

TEST_F(ReportEngine, SearchCriteriaAreValuesOnly) {
    kvtest::TempDir dir;
    // This separate server logs every statement into mysql.general_log, so the SQL the report
    // sends can be read back.
    kvtest::ExtraServer logged(dir.File("srv"), "--general-log=1 --log-output=TABLE");
    kvtest::ClientSql(logged.Address(), "create database " + kDb + "; use " + kDb +
                                            "; create table odd (id int, v varchar(30));"
                                            " insert into odd values (1, 'it''s \\\\ here'), (2, 'plain'), (3, 'it''s');");
    TMySQLServer server;
    server.setObjectName(QStringLiteral("Logged"));
    kvtest::Configure(server, logged.Address(), kDb);
    AddToMySQLServerList(&server);

    TReportDataView view;
    view.DatabaseName = QStringLiteral("Logged");
    // The log pattern below shows this SQL wrapped as a subquery without its trailing semicolon.
    view.SQL = QStringLiteral("select id, v from odd;");
    view.AutoSearch.push_back({QStringLiteral("v"), QStringLiteral("="), QStringLiteral("it's \\ here"), false});
    // Each call opens fresh rows using the view's current criteria and collects column 0.
    auto ids = [&] {
        TReportMySQLRows rows(view);
        QStringList out;
        while (rows.Next()) out << rows.Text(0);
        return out;
    };
    EXPECT_EQ(ids(), QStringList{QStringLiteral("1")});
    // A value shaped like SQL is compared as plain text, so it matches no row.
    view.AutoSearch[0].Value = QStringLiteral("x' or '1'='1");
    EXPECT_TRUE(ids().isEmpty());
    view.AutoSearch[0].Value.clear();  // a blank optional criterion lists everything
    EXPECT_EQ(ids().size(), 3);
    // An operator the engine does not accept raises EReportError.
    view.AutoSearch[0].Operator = QStringLiteral("= 1 or 1 =");
    view.AutoSearch[0].Value = QStringLiteral("1");
    EXPECT_THROW(ids(), EReportError);

    const std::string log = kvtest::ClientSql(logged.Address(),
        "select argument from mysql.general_log where argument like 'select * from (select id, v from odd) as q%'");
    // The logged statements carry the values quoted, with their quotes and backslashes escaped,
    // rather than spliced in as SQL.
    EXPECT_NE(log.find("where q.v = 'it\\\\'s \\\\\\\\ here'"), std::string::npos) << log;
    EXPECT_NE(log.find("where q.v = 'x\\\\' or \\\\'1\\\\'=\\\\'1'"), std::string::npos) << log;
}

TEST_F(ReportEngine, PluginAnswers) {
    // Servers are found by database name, then by object name, with case.
    EXPECT_EQ(FindMySQLServer(QString::fromStdString(kDb)), &server_);
    EXPECT_EQ(FindMySQLServer(QStringLiteral("ThisDB")), &server_);
    // A case mismatch matches neither name, so the lookup falls back to DefaultMySQLServer.
    EXPECT_EQ(FindMySQLServer(QStringLiteral("thisdb")), DefaultMySQLServer());
    server_.Open();
    // The session reports the version of the server that was just opened.
    EXPECT_EQ(TdaMySQLSession::ServerVersion(), server_.IntVer());

    TdaMySQLSession session;
    QStringList tables;
    session.GetTableNames(QStringLiteral("ThisDB"), tables);
    EXPECT_TRUE(tables.contains(QStringLiteral("items")));
    // tables = {} clears the list first, so the empty check sees only this call's result.
    session.GetTableNames(QStringLiteral("nothing"), tables = {});
    EXPECT_TRUE(tables.isEmpty());

    TdaMySQLDataset ds;
    ds.SetDatabaseName(QStringLiteral("ThisDB"));
    ds.SetTableName(QStringLiteral("items"));
    // A condition that is never true opens the table for its columns without fetching rows.
    EXPECT_EQ(ds.Query().SQL()[0], std::string("SELECT * FROM items WHERE 'c' <> 'c' "));
    const auto fields = ds.GetFieldList();
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[1].FieldName, QStringLiteral("name"));
    EXPECT_EQ(fields[1].TableName, QStringLiteral("items"));
    EXPECT_EQ(fields[0].DataType, TReportDataType::dtInteger);
    // Fields follow the table's column order: id, name, price.
    EXPECT_TRUE(fields[2].Searchable);
    // Reserved names are quoted, so such a table still describes itself.
    TdaMySQLDataset reserved;
    reserved.SetDatabaseName(QStringLiteral("ThisDB"));
    reserved.SetTableName(QStringLiteral("select"));
    // The table named select has two columns, from and where.
    ASSERT_EQ(reserved.GetFieldList().size(), 2u);
    QStringList names;
    // Names come from the result columns, so the alias twice stands for price*2.
    ds.GetFieldNamesForSQL(names, QStringLiteral("select name, price*2 as twice from items"));
    EXPECT_EQ(names, (QStringList{QStringLiteral("name"), QStringLiteral("twice")}));

    struct Word { const char* text; bool reserved; };
    // Reserved-word checks ignore case but need the whole word, so selects is not reserved.
    for (auto w : {Word{"SELECT", true}, Word{"Select", true}, Word{"selects", false}, Word{"zerofill", true}})
        EXPECT_EQ(TdaMySQLSession::IsReservedWord(QString::fromLatin1(w.text)), w.reserved) << w.text;
    // summary contains sum but is not a function call, while current_date counts without
    // parentheses.
    for (auto w : {Word{"sum(price)", true}, Word{"x + now()", true}, Word{"summary", false}, Word{"current_date", true}})
        EXPECT_EQ(TdaMySQLSession::ContainsFunction(QString::fromLatin1(w.text)), w.reserved) << w.text;
    EXPECT_EQ(TdaMySQLSession::SupportedDatabaseTypes(), 1024u);

    // The connection's code page decides how report text is decoded.
    TMySQLServer cp1251;
    cp1251.setObjectName(QStringLiteral("Cyrillic"));
    // Code page 1251 on the connection switches its queries to fixed code page decoding; ds on
    // ThisDB does not use that mode.
    cp1251.SetCodepage(1251);
    AddToMySQLServerList(&cp1251);
    TdaMySQLDataset cyr;
    cyr.SetDatabaseName(QStringLiteral("Cyrillic"));
    EXPECT_EQ(cyr.Query().EncodingMode(), TTntStringFieldEncodingMode::emFixedCodePage);
    EXPECT_EQ(cyr.Query().FixedCodePage(), 1251);
    EXPECT_NE(ds.Query().EncodingMode(), TTntStringFieldEncodingMode::emFixedCodePage);
}

}  // namespace
