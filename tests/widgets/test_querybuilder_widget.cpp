// The query builder widget driven as a user drives it: tables from a list, a join dragged
// from field to field, fields ticked, a criterion from the grid; and statements it must
// leave alone.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QGraphicsView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTableWidget>
#include <QTest>
#include <memory>
#include <set>

#include "client/MySQLDataset.h"
#include "client/MySQLServer.h"
#include "client/QueryBuilderTokens.h"
#include "model/AdmHelpers.h"
#include "model/ProgramSettings.h"
#include "widgets/QueryBuilder.h"
#include "tests/support/ServerLogin.h"
#include "tests/support/TestServer.h"

namespace {

// The suite drops and recreates this database. The connection of every test, and each dataset
// opened for a table's fields, uses it.
const char* kDb = "kvt_platform_querybuilder_widget";

// SetUpTestSuite fills the database once. SetUp gives each test a new builder, wired to a live
// connection for names and fields. Each test then drives the widget through its views and compares
// the statement the builder gives back.
class QueryBuilderWidget : public ::testing::Test {
protected:
    // The drop and create let a rerun start from the same rows. Order 13 names customer 9, which
    // does not exist, so an inner join leaves that order out.
    static void SetUpTestSuite() {
        addr_ = kvtest::MainServer();
        kvtest::ClientSql(addr_, std::string("drop database if exists ") + kDb +
                                     "; create database " + kDb + " character set utf8mb4");
        // Only customers 1 (Alder) and 3 (Ash) have names starting with A, so orders 10 and 12 are
        // the ones the first test's criterion must return.
        kvtest::ClientSql(addr_, R"(
            create table customers (id int primary key, name varchar(40));
            create table orders (id int primary key, customer_id int, status varchar(10));
            insert into customers values (1, 'Alder'), (2, 'Birch'), (3, 'Ash');
            insert into orders values (10, 1, 'paid'), (11, 2, 'paid'), (12, 3, 'new'),
                                      (13, 9, 'new');
        )", kDb);
    }
    void SetUp() override {
        // The global keyword list is reset to the default reserved words, so every test starts
        // from the same list.
        KeywordList = DefaultReservedWords();
        kvtest::Configure(server_, addr_, kDb);
        server_.SetConnected(true);
        builder_ = std::make_unique<TQueryBuilder>();
        // Names are quoted as the connected server quotes them, and the statement's words come
        // from QueryBuilderTokens.
        builder_->SetDialect({[this](const std::string& n) { return ServerQuoteName(&server_, n); },
                              QueryBuilderTokens});
        // As the query window does: a new dataset on the table, opened for its fields.
        builder_->OnGetTableFields = [this](const std::string& table) -> TDataSet* {
            // Each call opens a new dataset with macros off and limit 1, which is enough to learn
            // the field names.
            auto ds = std::make_unique<TMySQLDataset>();
            ds->SetServer(&server_);
            ds->SetMacrosEnabled(false);
            ds->SQL().SetText("select * from " + ServerQuoteName(&server_, table) + " limit 1");
            ds->Open();
            // datasets_ owns the dataset, so the pointer handed back stays valid until the fixture
            // goes. A vector of unique_ptr keeps the pointee in place even when the vector grows.
            datasets_.push_back(std::move(ds));
            return datasets_.back().get();
        };
        // Counts every change the builder reports. Tests compare the count with the steps they
        // took.
        builder_->OnChange = [this](TQueryBuilder*) { ++changes_; };
        // The window is given a fixed size and is waited on until exposed, so the mouse events of
        // the tests land on a mapped view.
        builder_->resize(900, 600);
        builder_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(builder_.get()));
    }
    // The builder is destroyed here, before the datasets it was handed are destroyed with the
    // fixture.
    void TearDown() override { builder_.reset(); }

    // Maps the scene point of a field in table box number table to viewport pixels. A null point
    // means the builder has no such field, and the failure names the field.
    QPoint ViewPoint(int table, const char* field) {
        const QPointF scene = builder_->FieldPoint(table, field);
        EXPECT_FALSE(scene.isNull()) << field;
        return builder_->DiagramView()->mapFromScene(scene);
    }
    // Handles pending events, so that queued updates of the grids and the model land before the
    // next check.
    void Settle() { QCoreApplication::processEvents(); }

    // Runs sql on the test database and gathers the first column as integers. A set makes the
    // check independent of row order.
    std::set<int> RunIds(const std::string& sql) {
        TMySQLDataset ds;
        ds.SetServer(&server_);
        ds.SetMacrosEnabled(false);
        ds.SQL().SetText(sql);
        ds.Open();
        std::set<int> ids;
        for (ds.First(); !ds.Eof(); ds.Next()) ids.insert(ds.Fields()[0]->AsInteger());
        return ids;
    }

    static kvtest::ServerAddress addr_;
    TMySQLServer server_;
    std::vector<std::unique_ptr<TMySQLDataset>> datasets_;
    std::unique_ptr<TQueryBuilder> builder_;
    int changes_ = 0;
};
kvtest::ServerAddress QueryBuilderWidget::addr_;

TEST_F(QueryBuilderWidget, BuildingByHandGivesTheExpectedStatement) {
    // Tables come as drops from the table list box.
    QListWidget tableList;
    // The current row decides which table a drop adds: orders becomes table 0 and customers table
    // 1.
    tableList.addItems({QStringLiteral("orders"), QStringLiteral("customers")});
    QLabel notAList;
    // Only a list box counts as a source of tables.
    EXPECT_TRUE(builder_->AcceptsDrop(&tableList));
    EXPECT_FALSE(builder_->AcceptsDrop(&notAList));
    tableList.setCurrentRow(0);
    builder_->DropFrom(&tableList, QPointF(20, 20));
    tableList.setCurrentRow(1);
    builder_->DropFrom(&tableList, QPointF(320, 40));
    Settle();
    ASSERT_EQ(builder_->Model().Tables.size(), 2u);
    EXPECT_TRUE(builder_->Modified());
    // The fields come from the dataset opened by OnGetTableFields, in column order.
    EXPECT_EQ(builder_->Model().Tables[1].Fields, (std::vector<std::string>{"id", "name"}));

    QWidget* viewport = builder_->DiagramView()->viewport();
    // Drag orders.customer_id onto customers.id.
    const QPoint from = ViewPoint(0, "customer_id"), to = ViewPoint(1, "id");
    // A press, a move through the midpoint and a release on the target field together make a drag.
    // Press and release alone would be a click, which ticks a field.
    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    QTest::mouseMove(viewport, (from + to) / 2);
    QTest::mouseMove(viewport, to);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
    Settle();
    ASSERT_EQ(builder_->Model().Joins.size(), 1u);

    // Tick two fields.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, ViewPoint(0, "id"));
    Settle();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, ViewPoint(1, "name"));
    Settle();
    // One grid row per ticked field.
    EXPECT_EQ(builder_->ColumnGrid()->rowCount(), 2);

    // A criterion: field and operator from the drop-downs of the grid's last row, the value
    // typed into its cell.
    QTableWidget* grid = builder_->CriteriaGrid();
    // The criteria grid starts with one empty row. Choosing a field in it adds a new empty last
    // row, so the count goes from 1 to 2.
    ASSERT_EQ(grid->rowCount(), 1);
    auto* field = qobject_cast<QComboBox*>(grid->cellWidget(0, 0));
    ASSERT_NE(field, nullptr);
    field->setCurrentIndex(field->findText(QStringLiteral("customers.name")));
    Settle();
    ASSERT_EQ(grid->rowCount(), 2);
    auto* op = qobject_cast<QComboBox*>(grid->cellWidget(0, 1));
    op->setCurrentIndex(op->findText(QStringLiteral("LIKE")));
    Settle();
    // The value cell is edited through the QLineEdit that the grid puts in its viewport. Return
    // commits the text.
    grid->setCurrentCell(0, 2);
    grid->editItem(grid->item(0, 2));
    auto* editor = grid->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    // The quotes are typed as part of the value and reach the statement as they stand.
    QTest::keyClicks(editor, QStringLiteral("'A%'"));
    QTest::keyClick(editor, Qt::Key_Return);
    Settle();

    const std::string sql = builder_->SQL();
    // Tables appear in drop order, the join comes from the drag, and the columns come from the
    // ticks in the order they were made.
    EXPECT_EQ(sql, "SELECT orders.id, customers.name\nFROM orders\n"
                   "INNER JOIN customers ON orders.customer_id = customers.id\n"
                   "WHERE customers.name LIKE 'A%'");
    EXPECT_TRUE(builder_->Modified());
    // Two drops, the join, two ticks and the criterion make six steps, each of which must report.
    // Only a lower bound is checked.
    EXPECT_GE(changes_, 6);
    // Alder (1) gives order 10 and Ash (3) gives order 12. Birch's order 11 fails LIKE 'A%', and
    // order 13 has no customer to join.
    EXPECT_EQ(RunIds(sql), (std::set<int>{10, 12}));

    // Only when the variable is set is a picture of the window saved, at the path the variable
    // holds.
    if (const char* shot = std::getenv("KELVANE_SCREENSHOT")) {
        builder_->setWindowTitle(QStringLiteral("Query Builder"));
        QTest::qWait(200);
        builder_->grab().save(QString::fromLocal8Bit(shot));
    }

    // Unticking a field and removing the join edit the statement the same way.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, ViewPoint(1, "name"));
    // With the join gone, the two tables become a CROSS JOIN. The criterion stays as it was.
    EXPECT_TRUE(builder_->RemoveJoin(0));
    Settle();
    EXPECT_EQ(builder_->SQL(), "SELECT orders.id\nFROM orders\nCROSS JOIN customers\n"
                               "WHERE customers.name LIKE 'A%'");
}

TEST_F(QueryBuilderWidget, AStatementIsShownAsBoxesLinesAndGridRows) {
    const std::string sql =
        "select o.id, c.name as who from orders o join customers c on o.customer_id = c.id "
        "where o.status in ('paid') and c.name is not null";
    // Loading a statement is not an edit: nothing is marked modified and OnChange is not called.
    builder_->SetSQL(sql);
    EXPECT_FALSE(builder_->ReadOnly());
    EXPECT_FALSE(builder_->Modified());
    EXPECT_EQ(changes_, 0);
    EXPECT_FALSE(builder_->MessageLine()->isVisible());
    EXPECT_NE(builder_->TableBox(1), nullptr);
    EXPECT_EQ(builder_->ColumnGrid()->rowCount(), 2);
    EXPECT_EQ(builder_->ColumnGrid()->item(1, 1)->text(), QStringLiteral("who"));
    // Two conditions plus the empty last row.
    EXPECT_EQ(builder_->CriteriaGrid()->rowCount(), 3);
    // The statement is written anew: keywords in capitals, AS before aliases, status in
    // backquotes, and each further condition on its own line starting with AND.
    EXPECT_EQ(builder_->SQL(), "SELECT o.id, c.name AS who\nFROM orders AS o\n"
                               "INNER JOIN customers AS c ON o.customer_id = c.id\n"
                               "WHERE o.`status` IN ('paid')\n  AND c.name IS NOT NULL");
    // An alias typed into the column grid.
    builder_->ColumnGrid()->item(0, 1)->setText(QStringLiteral("order id"));
    // An edit in the grid counts once. The alias has a space in it, so it comes back in
    // backquotes.
    EXPECT_TRUE(builder_->Modified());
    EXPECT_EQ(changes_, 1);
    EXPECT_TRUE(builder_->SQL().starts_with("SELECT o.id AS `order id`, c.name AS who\n"));
}

// Each input is outside what the builder models, whether by GROUP BY, LIMIT, UNION, a subquery, a
// LEFT JOIN or a trailing AND.
TEST_F(QueryBuilderWidget, StatementsOutsideTheSubsetAreLeftUntouched) {
    QListWidget tableList;
    tableList.addItem(QStringLiteral("orders"));
    tableList.setCurrentRow(0);
    const std::string inputs[] = {
        "select status from orders group by status",
        "select id from orders\nlimit 5",
        "select id from orders union select id from customers",
        "select id from orders where customer_id in (select id from customers)",
        "select o.id from orders o left join customers c on c.id = o.customer_id",
        "select id from orders where status = 'paid' and",
    };
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        builder_->SetSQL(input);
        Settle();
        // Read-only shows a message and empties the model. Drops and AddTable are refused
        // (AddTable gives -1), and the views are disabled.
        EXPECT_TRUE(builder_->ReadOnly());
        EXPECT_TRUE(builder_->MessageLine()->isVisible());
        EXPECT_FALSE(builder_->MessageLine()->text().isEmpty());
        EXPECT_TRUE(builder_->Model().Empty());
        EXPECT_FALSE(builder_->AcceptsDrop(&tableList));
        builder_->DropFrom(&tableList, QPointF(10, 10));
        EXPECT_EQ(builder_->AddTable("orders", nullptr), -1);
        EXPECT_FALSE(builder_->DiagramView()->isEnabled());
        EXPECT_FALSE(builder_->CriteriaGrid()->isEnabled());
        EXPECT_FALSE(builder_->Modified());
        EXPECT_EQ(changes_, 0);
        // The text comes back byte for byte, including the newline before limit.
        EXPECT_EQ(builder_->SQL(), input);
    }
    // Clearing makes it usable again.
    builder_->Clear();
    // Clear leaves the read-only state. The first table added gets index 0 and marks the builder
    // modified.
    EXPECT_FALSE(builder_->ReadOnly());
    EXPECT_FALSE(builder_->MessageLine()->isVisible());
    EXPECT_EQ(builder_->AddTable("orders", nullptr), 0);
    EXPECT_TRUE(builder_->Modified());
}

}  // namespace
