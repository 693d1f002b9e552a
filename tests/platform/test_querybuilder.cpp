// The query builder's model, SELECT generator and parser: round trips, statements a person
// writes, statements it must refuse, and generated statements run on the test server.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "client/MySQLDataset.h"
#include "client/MySQLServer.h"
#include "client/QueryBuilderTokens.h"
#include "model/AdmHelpers.h"
#include "model/ProgramSettings.h"
#include "platform/querybuilder/QueryBuilderSQL.h"
#include "tests/support/ServerLogin.h"
#include "tests/support/TestServer.h"

namespace {

// The database is dropped and recreated for the suite, so leftovers from an earlier run never
// change the rows.
const char* kDb = "kvt_platform_querybuilder";

// A fixture that needs the shared test server. Models are built from the real column lists, names
// are quoted by the connected server, and the statements are run against the tables created here.
class QueryBuilderSQL : public ::testing::Test {
protected:
    // Runs once for the whole suite, before any test. The table and column names include a blank,
    // a backquote, a leading digit, a reserved word and mixed case, so quoting is exercised.
    static void SetUpTestSuite() {
        addr_ = kvtest::MainServer();
        kvtest::ClientSql(addr_, std::string("drop database if exists ") + kDb +
                                     "; create database " + kDb + " character set utf8mb4");
        // The comment on each order row says which criterion of
        // GeneratedJoinWithCriteriaReturnsTheExpectedRows excludes it, or that the row is
        // expected.
        kvtest::ClientSql(addr_, R"(
            create table customers (id int primary key, name varchar(40), referrer_id int);
            create table orders (id int primary key, customer_id int, status varchar(10),
                                 ordered date, note varchar(40));
            create table `order items` (`a``b` int, `1st` int, `select` int, `Mixed Case` int);
            create table `group` (id int, `1st` int);
            insert into customers values (1, 'Alder', NULL), (2, 'Birch', 1), (3, 'Ash', 2),
                                         (4, 'Aspen', NULL);
            insert into orders values
              (10, 1, 'paid', '2024-01-15', NULL),  -- before the period
              (11, 1, 'paid', '2024-02-10', NULL),  -- expected
              (12, 1, 'new',  '2024-02-11', NULL),  -- status
              (13, 2, 'paid', '2024-02-12', NULL),  -- name (Birch)
              (14, 3, 'sent', '2024-03-01', NULL),  -- expected
              (15, 3, 'sent', '2024-03-02', 'gift'),-- note
              (16, 4, 'sent', '2024-03-31', NULL),  -- expected (last day)
              (17, 9, 'paid', '2024-02-20', NULL);  -- no customer
        )", kDb);
    }
    void SetUp() override {
        // Resets the global reserved-word list before each test, so every test starts from the
        // same word list whatever an earlier test did.
        KeywordList = DefaultReservedWords();
        kvtest::Configure(server_, addr_, kDb);
        server_.SetConnected(true);
        // The dialect quotes names through the connected server, so the generator and the parser
        // both use the same quoting the queries themselves will need.
        dialect_.QuoteName = [this](const std::string& n) { return ServerQuoteName(&server_, n); };
        dialect_.Tokenize = QueryBuilderTokens;
    }

    // A table's fields as the query window gives them: a dataset opened on the table.
    std::optional<std::vector<std::string>> FieldsOf(const std::string& table) {
        // Returns nullopt when the table cannot be opened. That is how the parser learns a table
        // has no known fields, and limit 1 keeps the query small since only the column names are
        // needed.
        TMySQLDataset ds;
        ds.SetServer(&server_);
        ds.SetMacrosEnabled(false);
        ds.SQL().SetText("select * from " + ServerQuoteName(&server_, table) + " limit 1");
        try {
            ds.Open();
        } catch (const std::exception&) {
            return std::nullopt;
        }
        std::vector<QString> names;
        ds.GetFieldNames(names);
        std::vector<std::string> fields;
        for (const QString& n : names) fields.push_back(n.toStdString());
        return fields;
    }
    // The field source the parser calls for each table name it meets in a statement.
    TQBFieldSource Source() {
        return [this](const std::string& t) { return FieldsOf(t); };
    }
    TQueryBuilderModel NewModel(std::initializer_list<const char*> tables) {
        TQueryBuilderModel m;
        // Dereferences the optional without a check, so every table named here must exist in the
        // test database.
        for (const char* t : tables) m.AddTable(t, *FieldsOf(t));
        return m;
    }
    std::string Build(const TQueryBuilderModel& m) {
        return BuildSelectSQL(m, dialect_.QuoteName);
    }
    TQBParseResult Parse(const std::string& sql) { return ParseSelectSQL(sql, dialect_, Source()); }

    // Opening the dataset is enough to prove the server accepts the statement; no rows are read.
    void Run(const std::string& sql) {
        TMySQLDataset ds;
        ds.SetServer(&server_);
        ds.SetMacrosEnabled(false);
        ds.SQL().SetText(sql);
        ds.Open();
    }
    // Collects the first column as integers into a set, so row order does not matter when
    // comparing.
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

    // Shared by all tests in the suite, filled once by SetUpTestSuite.
    static kvtest::ServerAddress addr_;
    TMySQLServer server_;
    TQBDialect dialect_;
};
kvtest::ServerAddress QueryBuilderSQL::addr_;

// Builds a criterion on field `field` of table number `table`, where the number is the position in
// the model's table list. The second value is only used by the between operators.
TQBCriterion Criterion(int table, const char* field, TQBOperator op, const char* v = "",
                       const char* v2 = "") {
    TQBCriterion c;
    c.Field = {table, field};
    c.Operator = op;
    c.Value = v;
    c.Value2 = v2;
    return c;
}

TEST_F(QueryBuilderSQL, ModelToSQLAndBackForEveryShape) {
    struct Case {
        const char* name;
        std::function<TQueryBuilderModel()> build;
        const char* sql;
    };
    using Op = TQBOperator;
    // Returns a builder rather than a model, so each case builds a fresh model when the loop calls
    // it.
    auto oneCriterion = [this](Op op, const char* v, const char* v2) {
        return [=, this] {
            TQueryBuilderModel m = NewModel({"orders"});
            m.SetOutput(0, "id", true);
            m.Criteria.push_back(Criterion(0, "status", op, v, v2));
            return m;
        };
    };
    // With a single table, output and criteria fields stay unqualified; status is backquoted in
    // the expected text and id is not.
    const Case cases[] = {
        {"equal", oneCriterion(Op::Equal, "'paid'", ""),
         "SELECT id\nFROM orders\nWHERE `status` = 'paid'"},
        {"not equal", oneCriterion(Op::NotEqual, "'paid'", ""),
         "SELECT id\nFROM orders\nWHERE `status` <> 'paid'"},
        {"less", oneCriterion(Op::Less, "'b'", ""), "SELECT id\nFROM orders\nWHERE `status` < 'b'"},
        {"greater", oneCriterion(Op::Greater, "'b'", ""),
         "SELECT id\nFROM orders\nWHERE `status` > 'b'"},
        {"less or equal", oneCriterion(Op::LessEqual, "'b'", ""),
         "SELECT id\nFROM orders\nWHERE `status` <= 'b'"},
        {"greater or equal", oneCriterion(Op::GreaterEqual, "'b'", ""),
         "SELECT id\nFROM orders\nWHERE `status` >= 'b'"},
        {"like", oneCriterion(Op::Like, "'p%'", ""),
         "SELECT id\nFROM orders\nWHERE `status` LIKE 'p%'"},
        {"not like", oneCriterion(Op::NotLike, "'p%'", ""),
         "SELECT id\nFROM orders\nWHERE `status` NOT LIKE 'p%'"},
        {"in", oneCriterion(Op::In, "'new', 'paid'", ""),
         "SELECT id\nFROM orders\nWHERE `status` IN ('new', 'paid')"},
        {"not in", oneCriterion(Op::NotIn, "'new','paid'", ""),
         "SELECT id\nFROM orders\nWHERE `status` NOT IN ('new','paid')"},
        {"between", oneCriterion(Op::Between, "'a'", "concat('o', 'z')"),
         "SELECT id\nFROM orders\nWHERE `status` BETWEEN 'a' and concat('o', 'z')"},
        {"not between", oneCriterion(Op::NotBetween, "'a'", "'o'"),
         "SELECT id\nFROM orders\nWHERE `status` NOT BETWEEN 'a' and 'o'"},
        {"is null", oneCriterion(Op::IsNull, "", ""),
         "SELECT id\nFROM orders\nWHERE `status` IS NULL"},
        {"is not null", oneCriterion(Op::IsNotNull, "", ""),
         "SELECT id\nFROM orders\nWHERE `status` IS NOT NULL"},
        {"no column ticked means every column",
         [this] { return NewModel({"orders"}); }, "SELECT *\nFROM orders"},
        {"two tables joined",
         [this] {
             // With two tables every field is qualified by its table. SetOutput with an empty
             // field adds table.*, and the criteria are written on separate lines joined by AND.
             TQueryBuilderModel m = NewModel({"orders", "customers"});
             EXPECT_TRUE(m.AddJoin({0, "customer_id"}, {1, "id"}));
             m.SetOutput(0, "id", true);
             m.SetOutput(1, "name", true);
             // Columns.back() is the column the previous SetOutput just added.
             m.Columns.back().Alias = "customer";
             m.SetOutput(0, "", true);
             m.Criteria.push_back(Criterion(1, "name", Op::Like, "'A%'"));
             m.Criteria.push_back(Criterion(0, "note", Op::IsNull));
             return m;
         },
         "SELECT orders.id, customers.name AS customer, orders.*\nFROM orders\n"
         "INNER JOIN customers ON orders.customer_id = customers.id\n"
         "WHERE customers.name LIKE 'A%'\n  AND orders.note IS NULL"},
        {"one table twice under two aliases",
         [this] {
             // Adding the same table twice gives the second copy its own alias, customers_2, which
             // the join then uses.
             TQueryBuilderModel m = NewModel({"customers", "customers"});
             EXPECT_EQ(m.Tables[1].Alias, "customers_2");
             EXPECT_TRUE(m.AddJoin({0, "referrer_id"}, {1, "id"}));
             m.SetOutput(0, "name", true);
             m.SetOutput(1, "name", true);
             m.Columns.back().Alias = "referrer";
             return m;
         },
         "SELECT customers.name, customers_2.name AS referrer\nFROM customers\n"
         "INNER JOIN customers AS customers_2 ON customers.referrer_id = customers_2.id"},
        {"tables not joined, the later one joined to both",
         [this] {
             // Table 2 is joined to both other tables but table 1 is not joined to table 0. The
             // expected text pairs table 1 with CROSS JOIN and puts both conditions on the INNER
             // JOIN for table 2, combined with AND.
             TQueryBuilderModel m = NewModel({"orders", "customers", "customers"});
             EXPECT_TRUE(m.AddJoin({2, "id"}, {0, "customer_id"}));
             EXPECT_TRUE(m.AddJoin({1, "id"}, {2, "referrer_id"}));
             m.SetOutput(0, "id", true);
             return m;
         },
         "SELECT orders.id\nFROM orders\nCROSS JOIN customers\n"
         "INNER JOIN customers AS customers_2 ON customers_2.id = orders.customer_id AND "
         "customers.id = customers_2.referrer_id"},
        {"names with a blank, a backquote, a digit first and a reserved word",
         [this] {
             TQueryBuilderModel m = NewModel({"order items", "group"});
             EXPECT_TRUE(m.AddJoin({0, "1st"}, {1, "1st"}));
             for (const char* f : {"a`b", "1st", "select", "Mixed Case"}) m.SetOutput(0, f, true);
             // A reserved word used as an alias is backquoted like any other name that needs it.
             m.Columns[0].Alias = "from";
             m.Criteria.push_back(Criterion(0, "select", Op::In, "1, 2"));
             // A value that refers to a column is written into the statement exactly as given.
             m.Criteria.push_back(Criterion(1, "id", Op::GreaterEqual, "`group`.`1st`"));
             return m;
         },
         "SELECT `order items`.`a``b` AS `from`, `order items`.`1st`, `order items`.`select`, "
         "`order items`.`Mixed Case`\nFROM `order items`\n"
         "INNER JOIN `group` ON `order items`.`1st` = `group`.`1st`\n"
         "WHERE `order items`.`select` IN (1, 2)\n  AND `group`.id >= `group`.`1st`"},
    };
    // Each case checks the whole round trip: the generated text, then the parsed model equal to
    // the original, then regenerating identical text, then the server running it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TQueryBuilderModel model = c.build();
        const std::string sql = Build(model);
        EXPECT_EQ(sql, c.sql);
        const TQBParseResult back = Parse(sql);
        ASSERT_TRUE(back.Ok) << back.Reason;
        EXPECT_TRUE(back.Model == model);
        EXPECT_EQ(Build(back.Model), sql);
        // The server takes every statement the builder writes.
        EXPECT_NO_THROW(Run(sql));
    }
}

TEST_F(QueryBuilderSQL, StatementsAPersonWritesReadAsTheBuilderWouldWriteThem) {
    struct Case {
        const char* input;
        const char* sql;
    };
    // The parser normalises what a person writes. Keywords and field case follow the field source,
    // comments and a trailing semicolon go, && and != become AND and <>, and extra parentheses are
    // dropped. An equality between two tables' fields in WHERE becomes the INNER JOIN condition.
    const Case cases[] = {
        {"select * from orders", "SELECT *\nFROM orders"},
        {"SeLeCt o.ID, c.NAME cname FROM orders o, customers AS c\n"
         "WHERE o.customer_id = c.id and o.status = 'new'",
         "SELECT o.id, c.name AS cname\nFROM orders AS o\n"
         "INNER JOIN customers AS c ON o.customer_id = c.id\nWHERE o.`status` = 'new'"},
        {"/* list */ select id -- the key\n from orders # mine\n"
         "where status <> 'x' /* c */ and note is not null;",
         "SELECT id\nFROM orders\nWHERE `status` <> 'x'\n  AND note IS NOT NULL"},
        {"select `o`.`id` from `orders` `o` join `customers` c on (c.id = o.customer_id)",
         "SELECT o.id\nFROM orders AS o\nINNER JOIN customers AS c ON c.id = o.customer_id"},
        {"select id from orders where id<=3 and (id >= 1 && id!=2)",
         "SELECT id\nFROM orders\nWHERE id <= 3\n  AND id >= 1\n  AND id <> 2"},
        {"select 1st, `select` from `order items` where `a``b` not in ( 1 ,2 )",
         "SELECT `1st`, `select`\nFROM `order items`\nWHERE `a``b` NOT IN (1 ,2)"},
        {"select name from customers where id not between 1 AND\n 2 + 1",
         "SELECT name\nFROM customers\nWHERE id NOT BETWEEN 1 and 2 + 1"},
        {"select customer_id, ordered as `when` from orders inner join customers "
         "on orders.customer_id = customers.id where name like 'A%' and ordered = current_date",
         "SELECT orders.customer_id, orders.ordered AS `when`\nFROM orders\n"
         "INNER JOIN customers ON orders.customer_id = customers.id\n"
         "WHERE customers.name LIKE 'A%'\n  AND orders.ordered = current_date"},
        // A doubled quote inside a string is one string, kept as written.
        {"select name from customers where name = 'O''Brien' and name <> \"say \"\"hi\"\"\"",
         "SELECT name\nFROM customers\nWHERE name = 'O''Brien'\n  AND name <> \"say \"\"hi\"\"\""},
        {"  ", ""},
    };
    // Parsing the builder's own output and building again must give the same text, so a second
    // round changes nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const TQBParseResult parsed = Parse(c.input);
        ASSERT_TRUE(parsed.Ok) << parsed.Reason;
        const std::string sql = Build(parsed.Model);
        EXPECT_EQ(sql, c.sql);
        const TQBParseResult again = Parse(sql);
        ASSERT_TRUE(again.Ok) << again.Reason;
        EXPECT_EQ(Build(again.Model), sql);
    }
}

TEST_F(QueryBuilderSQL, StatementsOutsideTheSubsetAreRefused) {
    // Each statement uses something the model cannot hold. Examples are grouping, limits, OR,
    // subqueries, outer joins, functions in the output, qualified database names, USING, NOT, a
    // second statement and an unbalanced parenthesis. The same table listed twice without aliases
    // is refused, and so is an unqualified column two tables both have.
    const char* inputs[] = {
        "select status from orders group by status",
        "select id from orders limit 5",
        "select id from orders union select id from customers",
        "select id from orders where customer_id in (select id from customers)",
        "select o.id from orders o left join customers c on c.id = o.customer_id",
        "select from orders",
        "select id from orders where",
        "select id from orders where status = 'paid' or status = 'new'",
        "select count(*) from orders",
        "select distinct status from orders",
        "select id from orders; select id from customers",
        "select /*! SQL_NO_CACHE */ id from orders",
        "select id from orders order by id",
        "select id from shop.orders",
        "select id from orders join customers using (id)",
        "select id from orders where not status = 'x'",
        "update orders set status = 'x'",
        "select id from orders where (status = 'x'",
        "select id from orders, orders",
        "select id from orders, customers",  // which table's id?
    };
    for (const char* input : inputs) {
        SCOPED_TRACE(input);
        const TQBParseResult parsed = Parse(input);
        // A refusal always comes with a reason and leaves the model empty rather than half-filled.
        EXPECT_FALSE(parsed.Ok);
        EXPECT_FALSE(parsed.Reason.empty());
        EXPECT_TRUE(parsed.Model.Empty());
    }
}

TEST_F(QueryBuilderSQL, FieldsMissingFromTheSourceAreKeptFromTheStatement) {
    // No field source (the window could not open the table): the statement's own names.
    const TQBParseResult parsed = ParseSelectSQL(
        "select x.a, x.b from gone x where x.c is null", dialect_, nullptr);
    ASSERT_TRUE(parsed.Ok) << parsed.Reason;
    // Without a field source, each table's field list is made from the names the statement uses,
    // in the order they first appear.
    EXPECT_EQ(parsed.Model.Tables[0].Fields, (std::vector<std::string>{"a", "b", "c"}));
    // The table alias is kept, but with a single table the columns are written without it.
    EXPECT_EQ(BuildSelectSQL(parsed.Model, dialect_.QuoteName),
              "SELECT a, b\nFROM gone AS x\nWHERE c IS NULL");
}

// Of the orders, 10 falls before the period, 12 has the wrong status, 13 belongs to Birch, 15 has
// a note, and 17 drops out of the inner join as it has no customer. That leaves 11, 14 and 16.
TEST_F(QueryBuilderSQL, GeneratedJoinWithCriteriaReturnsTheExpectedRows) {
    TQueryBuilderModel m = NewModel({"orders", "customers"});
    ASSERT_TRUE(m.AddJoin({0, "customer_id"}, {1, "id"}));
    m.SetOutput(0, "id", true);
    m.Criteria.push_back(Criterion(0, "ordered", TQBOperator::Between, "'2024-02-01'", "'2024-03-31'"));
    m.Criteria.push_back(Criterion(0, "status", TQBOperator::In, "'paid', 'sent'"));
    m.Criteria.push_back(Criterion(1, "name", TQBOperator::Like, "'A%'"));
    m.Criteria.push_back(Criterion(0, "note", TQBOperator::IsNull));
    // An unfinished criterion is left out rather than breaking the statement.
    m.Criteria.push_back(Criterion(1, "name", TQBOperator::Equal, " "));
    EXPECT_EQ(RunIds(Build(m)), (std::set<int>{11, 14, 16}));

    m.Criteria[1].Operator = TQBOperator::NotIn;
    m.Criteria[3].Operator = TQBOperator::IsNotNull;
    // Status not paid or sent leaves only 12, whose note is null, so requiring a note empties the
    // result.
    EXPECT_EQ(RunIds(Build(m)), (std::set<int>{}));
    m.Criteria[3].Operator = TQBOperator::IsNull;
    m.Criteria[0].Operator = TQBOperator::NotBetween;
    m.Criteria[1].Operator = TQBOperator::In;
    // Outside the period, paid or sent, an A name and no note: only order 10, dated 2024-01-15 for
    // Alder, matches.
    EXPECT_EQ(RunIds(Build(m)), (std::set<int>{10}));
}

TEST_F(QueryBuilderSQL, RemovingATableDropsWhatUsedIt) {
    TQueryBuilderModel m = NewModel({"orders", "customers", "customers"});
    m.AddJoin({0, "customer_id"}, {1, "id"});
    // Both joins involve table 1, which RemoveTable(1) will drop.
    m.AddJoin({2, "id"}, {1, "referrer_id"});
    m.SetOutput(1, "name", true);
    m.SetOutput(2, "name", true);
    m.Criteria.push_back(Criterion(2, "name", TQBOperator::IsNull));
    // A join that repeats an existing one with its sides swapped is refused, as is a join between
    // two fields of the same table.
    EXPECT_FALSE(m.AddJoin({1, "referrer_id"}, {2, "id"}));  // the same join again
    EXPECT_FALSE(m.AddJoin({1, "id"}, {1, "referrer_id"}));  // within one table
    m.RemoveTable(1);
    // Removing a table also drops every join and output column that used it. The remaining tables
    // move down one place, so the former table 2 is now table 1 and keeps its alias customers_2.
    EXPECT_EQ(m.Tables.size(), 2u);
    EXPECT_TRUE(m.Joins.empty());
    ASSERT_EQ(m.Columns.size(), 1u);
    EXPECT_EQ(m.Columns[0].Field, (TQBFieldRef{1, "name"}));
    ASSERT_EQ(m.Criteria.size(), 1u);
    EXPECT_EQ(m.Criteria[0].Field.Table, 1);
    // With no join left, the remaining tables are combined with CROSS JOIN.
    EXPECT_EQ(Build(m), "SELECT customers_2.name\nFROM orders\nCROSS JOIN customers AS customers_2\n"
                        "WHERE customers_2.name IS NULL");
}

}  // namespace
