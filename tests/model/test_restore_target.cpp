// A restore stays in the database it was started for: the script's own database stands
// for it, and statements that would write, create or drop another database are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/MySQLParser.h"
#include "model/RestoreTarget.h"
#include "tests/support/TestServer.h"

namespace {

// The statement as the restore would run it, "skip", or "refused: " and the reason.
std::string Checked(const TRestoreTarget& target, const std::string& script) {
    TStatementSplitter splitter;
    splitter.SetKeepTokens(true);
    splitter.Append(script);
    splitter.Finish();
    std::string statement;
    EXPECT_TRUE(splitter.Next(statement)) << script;
    try {
        if (target.Check(statement, splitter.Tokens()) == TRestoreTarget::TAction::Skip) return "skip";
        return statement;
    } catch (const ERestoreRefused& e) {
        return std::string("refused: ") + e.what();
    }
}

const std::string kWrites = "\"; a restore into \"b\" writes no other database.";

}  // namespace

TEST(RestoreTarget, ArchiveDatabaseStandsForTheTarget) {
    const TRestoreTarget target("b", "a");
    const struct {
        std::string script, expected;
    } cases[] = {
        // The program's own backups: a "use" of the archive's database and unqualified names.
        {"use `a` ;", "use `b` ;"},
        {"USE a;", "USE `b`;"},
        {"use A;", "use `b`;"},
        {"use b;", "use `b`;"},
        {"drop table if exists `t`;", "drop table if exists `t`;"},
        {"insert into `t` values (1,'a.t'),(2,'`a`.`t`');", "insert into `t` values (1,'a.t'),(2,'`a`.`t`');"},
        {"lock tables `t` write ;", "lock tables `t` write ;"},
        {"/*!40101 SET NAMES utf8mb4 */;", "/*!40101 SET NAMES utf8mb4 */;"},
        {"CREATE ALGORITHM=UNDEFINED DEFINER=`root`@`localhost` SQL SECURITY DEFINER VIEW `v` AS select `t`.`x` "
         "AS `x` from `t`;",
         "CREATE ALGORITHM=UNDEFINED DEFINER=`root`@`localhost` SQL SECURITY DEFINER VIEW `v` AS select `t`.`x` "
         "AS `x` from `t`;"},
        // Other scripts: the archive's database named outright is the target.
        {"create database a;", "skip"},
        {"CREATE DATABASE /*!32312 IF NOT EXISTS*/ `a` /*!40100 DEFAULT CHARACTER SET utf8mb4 */;", "skip"},
        {"create schema if not exists b;", "skip"},
        {"insert into `a`.`t` values (1);", "insert into `b`.`t` values (1);"},
        {"create table a.t (id int, foreign key (id) references c.p (id));",
         "create table `b`.t (id int, foreign key (id) references c.p (id));"},
        {"create view v as select a.t.x from a.t join c.u using (x);",
         "create view v as select `b`.t.x from `b`.t join c.u using (x);"},
        {"lock tables t write, a.u read;", "lock tables t write, `b`.u read;"},
        {"ALTER DATABASE a CHARACTER SET utf8mb4;", "ALTER DATABASE `b` CHARACTER SET utf8mb4;"},
        {"alter database character set utf8mb4;", "alter database character set utf8mb4;"},
        {"/*!50003 CREATE*/ /*!50017 DEFINER=`r`@`h`*/ /*!50003 TRIGGER a.tr BEFORE INSERT ON a.t FOR EACH ROW "
         "SET @x=1 */;",
         "/*!50003 CREATE*/ /*!50017 DEFINER=`r`@`h`*/ /*!50003 TRIGGER `b`.tr BEFORE INSERT ON `b`.t FOR EACH "
         "ROW SET @x=1 */;"},
        // A table named like its database: "a.x" is its column, and stays; a qualifier is a
        // database only where a table, a routine or a sequence goes, or before two more parts.
        {"CREATE ALGORITHM=UNDEFINED DEFINER=`root`@`localhost` SQL SECURITY DEFINER VIEW `v` AS select `a`.`id` "
         "AS `id` from `a`;",
         "CREATE ALGORITHM=UNDEFINED DEFINER=`root`@`localhost` SQL SECURITY DEFINER VIEW `v` AS select `a`.`id` "
         "AS `id` from `a`;"},
        {"create view v as select a.id, a.t.x from a.t, a.u join (a.w join a) on a.id = a.w.id, a where a.x = 1 "
         "group by a.id, a.y order by a.id;",
         "create view v as select a.id, `b`.t.x from `b`.t, `b`.u join (`b`.w join a) on a.id = `b`.w.id, a where "
         "a.x = 1 group by a.id, a.y order by a.id;"},
        {"create view v as select extract(year from a.d), trim(both ' ' from a.s) from a where a.id in "
         "(select a.id from a.t where a.k > 0);",
         "create view v as select extract(year from a.d), trim(both ' ' from a.s) from a where a.id in "
         "(select a.id from `b`.t where a.k > 0);"},
        {"delimiter ;;\ncreate trigger tr before insert on a for each row begin update a.log set a.n = a.n + 1; "
         "insert into a.log (n) select a.n from a on duplicate key update a.n = 0, a.m = 1; end;;",
         "create trigger tr before insert on a for each row begin update `b`.log set a.n = a.n + 1; "
         "insert into `b`.log (n) select a.n from a on duplicate key update a.n = 0, a.m = 1; end;"},
        {"update a set a.x = a.y, a.z = 1 where a.id = 2;", "update a set a.x = a.y, a.z = 1 where a.id = 2;"},
        {"select a.f(a.x), next value for a.s, nextval(a.s), a.*, a.t.* from a;",
         "select `b`.f(a.x), next value for `b`.s, nextval(`b`.s), a.*, `b`.t.* from a;"},
        {"create table t like a.s;", "create table t like `b`.s;"},
        {"create table t (like a.s);", "create table t (like `b`.s);"},
        {"create table a.t (id int references a.p (id)) select a.id from a;",
         "create table `b`.t (id int references `b`.p (id)) select a.id from a;"},
        {"grant select on a.* to u;", "grant select on `b`.* to u;"},
        {"grant execute on procedure a.p to u;", "grant execute on procedure `b`.p to u;"},
        {"alter table t rename to a.t2;", "alter table t rename to `b`.t2;"},
        {"alter table t rename column x to y;", "alter table t rename column x to y;"},
        // Reading another database is no writing.
        {"insert into t select * from c.t;", "insert into t select * from c.t;"},
        {"select `a.t` from t;", "select `a.t` from t;"},
        // Writing, creating, switching to or dropping another database is refused.
        {"use c;", "refused: The statement would switch to the database \"c" + kWrites},
        {"create database c;", "refused: The statement would create the database \"c" + kWrites},
        {"/*!40000 DROP DATABASE IF EXISTS `a`*/;",
         "refused: The statement would drop the database \"a\"; a restore replaces the tables of \"b\" and drops no "
         "database."},
        {"insert into c.t values (1);", "refused: The statement would write the database \"c" + kWrites},
        {"replace low_priority into `c`.`t` set x=1;", "refused: The statement would write the database \"c" + kWrites},
        {"update t join c.u on t.id = u.id set t.x = u.x;",
         "refused: The statement would write the database \"c" + kWrites},
        {"delete from c.t where x = 1;", "refused: The statement would write the database \"c" + kWrites},
        {"drop table if exists t, c.u;", "refused: The statement would write the database \"c" + kWrites},
        {"truncate table c.t;", "refused: The statement would write the database \"c" + kWrites},
        {"rename table t to c.t;", "refused: The statement would write the database \"c" + kWrites},
        {"alter table c.t add y int;", "refused: The statement would write the database \"c" + kWrites},
        {"alter table t rename to c.t;", "refused: The statement would write the database \"c" + kWrites},
        {"alter table t rename as `c`.t;", "refused: The statement would write the database \"c" + kWrites},
        {"ALTER TABLE t RENAME c.t;", "refused: The statement would write the database \"c" + kWrites},
        {"alter table t add z int, rename to c.t;", "refused: The statement would write the database \"c" + kWrites},
        {"alter database c character set utf8mb4;", "refused: The statement would change the database \"c" + kWrites},
        {"create table c.t (x int);", "refused: The statement would write the database \"c" + kWrites},
        {"create trigger tr before insert on c.t for each row set @x = 1;",
         "refused: The statement would write the database \"c" + kWrites},
        {"create index i on c.t (x);", "refused: The statement would write the database \"c" + kWrites},
        {"load data local infile 'f' into table c.t;", "refused: The statement would write the database \"c" + kWrites},
        {"call c.p();", "refused: The statement would write the database \"c" + kWrites},
    };
    for (const auto& c : cases) EXPECT_EQ(Checked(target, c.script), c.expected) << c.script;
}

TEST(RestoreTarget, WithoutAnArchiveDatabaseOrIntoTheSameOne) {
    // A script that names no database of its own: only the target is its own.
    const TRestoreTarget unnamed("b", "");
    EXPECT_EQ(Checked(unnamed, "use b;"), "use `b`;");
    EXPECT_EQ(Checked(unnamed, "use a;"), "refused: The statement would switch to the database \"a" + kWrites);
    EXPECT_EQ(Checked(unnamed, "insert into a.t values (1);"),
              "refused: The statement would write the database \"a" + kWrites);
    // Restored where it was made: nothing is mapped.
    const TRestoreTarget same("a", "a");
    EXPECT_EQ(Checked(same, "insert into a.t values (1);"), "insert into a.t values (1);");
    // A target name with a backtick is quoted as the server reads it.
    const TRestoreTarget odd("b`x", "a");
    EXPECT_EQ(Checked(odd, "use a;"), "use `b``x`;");
}

TEST(RestoreTarget, ScriptDatabaseIsTheUseAmongTheOpeningSettings) {
    kvtest::TempDir dir;
    const struct {
        std::string script, database;
    } cases[] = {
        {"/*\nMySQL Backup\n*/\n/*!40101 SET NAMES utf8mb4 */;\nSET @a = 1;\nuse `demo shop` ;\ndrop table t;", "demo shop"},
        {"CREATE DATABASE /*!32312 IF NOT EXISTS*/ `x` ;\r\nUSE `x`;\r\n", "x"},
        {"create database y;\ncreate table t (a int);\nuse z;", "y"},
        {"drop table t;\nuse z;", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        kvtest::WriteAll(dir.File("s"), c.script);
        EXPECT_EQ(TRestoreTarget::ScriptDatabase(QString::fromStdString(dir.File("s")), 0), c.database) << c.script;
    }
}
