// A restore stays in the database it was started for: the script's own database stands
// for it, only the statements a backup holds run, and any other is refused.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <thread>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "client/MySQLParser.h"
#include "client/MySQLServer.h"
#include "client/SQLScriptReader.h"
#include "model/AccountRights.h"
#include "model/MySQLDump.h"
#include "model/RestoreRemake.h"
#include "model/RestoreRun.h"
#include "model/RestoreTarget.h"
#include "tests/support/ServerLogin.h"
#include "tests/support/TestServer.h"

namespace {

// The statement as the restore would run it, "skip", or "refused: " and the reason.
std::string Checked(const TRestoreTarget& target, const std::string& script) {
    TStatementSplitter splitter;
    splitter.SetKeepTokens(true);
    splitter.SetKeepSource(true);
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
// The refusal of a statement that is not one a backup holds, naming the word refused.
std::string NotBackup(const std::string& word) {
    return "refused: The statement is not one that a backup holds (refused at \"" + word +
           "\"); a restore into \"b\" of a backup of \"a\" runs only those.";
}

// A script restored as the restore runs it into another database (every statement
// checked, then each run as checked): "refused: ...", "ran" when every statement ran, or
// "failed: " and the server's error.
std::string Restored(TRestoreTarget& target, TMySQLServer& server, const std::string& script) {
    // The run asks the session after a statement that sets its modes or set; the check
    // reads a mode put back from a copy that the script's own trigger may change as the
    // restore puts it back: the one it followed.
    auto each = [&](bool asks, const std::function<void(std::string&, const std::vector<TStatementToken>&)>& f) {
        TStatementSplitter splitter;
        splitter.SetKeepTokens(true);
        splitter.SetKeepSource(true);
        splitter.Append(script);
        splitter.Finish();
        std::string statement;
        while (splitter.Next(statement)) {
            f(statement, splitter.Tokens());
            if (asks && splitter.NeedsSession()) splitter.SetSession(ScriptSessionOf(server));
            else if (!asks && !splitter.Reading().Known())
                splitter.SetSession({"STRICT_TRANS_TABLES", "utf8mb4", {server.IntVer(), true}});
        }
    };
    try {
        target.Restart();
        each(false, [&](std::string& st, const std::vector<TStatementToken>& tokens) { target.Check(st, tokens); });
        target.Restart();
        each(true, [&](std::string& st, const std::vector<TStatementToken>& tokens) {
            if (target.Check(st, tokens) == TRestoreTarget::TAction::Run) server.ExecSQL(st);
        });
        return "ran";
    } catch (const ERestoreRefused& e) {
        return std::string("refused: ") + e.what();
    } catch (const std::exception& e) {
        return std::string("failed: ") + e.what();
    }
}

}  // namespace

TEST(RestoreTarget, ArchiveDatabaseStandsForTheTarget) {
    // The server's databases: a statement may name none but the target and the archive's.
    const TRestoreTarget target("b", "a", true, {"a", "b", "c", "c`d", "other`me x", "mysql"});
    const struct {
        std::string script, expected;
    } cases[] = {
        // The program's own backups: a "use" of the archive's database and unqualified names.
        {"use `a` ;", "use `b` ;"},
        {"USE a;", "USE `b`;"},
        {"use b;", "use `b`;"},
        {"drop table if exists `t`;", "drop table if exists `t`;"},
        {"drop view if exists `v`;", "drop view if exists `v`;"},
        // A function without its database would be the server's loadable one of that name.
        {"drop function if exists `f`;", "drop function if exists `b`.`f`;"},
        {"drop function a.f;", "drop function `b`.f;"},
        {"insert into `t` values (1,'a.t'),(2,'`a`.`t`');", "insert into `t` values (1,'a.t'),(2,'`a`.`t`');"},
        {"insert delayed into `t` ( `id`,`n` ) values (-1, null),\r\n(0x00FF, 'it''s'), (1.5e-3, \"x\");",
         "insert delayed into `t` ( `id`,`n` ) values (-1, null),\r\n(0x00FF, 'it''s'), (1.5e-3, 'x');"},
        // Text written as hexadecimal digits names the character set of its bytes.
        {"insert  into `t` values (1, _utf8mb4 0xC3A9, _cp1251 0xC6E6, 0x00FF, null),\r\n(2, _LATIN1 0xE9, _binary 0x01, '', 3);",
         "insert  into `t` values (1, _utf8mb4 0xC3A9, _cp1251 0xC6E6, 0x00FF, null),\r\n(2, _LATIN1 0xE9, _binary 0x01, '', 3);"},
        {"lock tables `t` write ;", "lock tables `t` write ;"},
        {"unlock tables ;", "unlock tables ;"},
        {"alter table `t` disable keys;", "alter table `t` disable keys;"},
        {"/*!40101 SET NAMES utf8mb4 */;", "SET NAMES utf8mb4 ;"},
        {"SET NAMES 'latin1' COLLATE 'latin1_bin', CHARACTER_SET_CLIENT = utf8;",
         "SET NAMES 'latin1' COLLATE 'latin1_bin', CHARACTER_SET_CLIENT = utf8;"},
        {"/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;",
         "SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT ;"},
        {"/*!40014 SET @OLD_UNIQUE_CHECKS=@@UNIQUE_CHECKS, UNIQUE_CHECKS=0 */;",
         "SET @OLD_UNIQUE_CHECKS=@@UNIQUE_CHECKS, UNIQUE_CHECKS=0 ;"},
        {"/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;",
         "SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' ;"},
        {"/*!40103 SET TIME_ZONE='+00:00' */;", "SET TIME_ZONE='+00:00' ;"},
        // The mode the copy holds is not known here (no session given): the session keeps
        // the one the check reads with.
        {"/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;", "skip"},
        {"/*!40103 SET TIME_ZONE=@OLD_SQL_MODE */;", NotBackup("OLD_SQL_MODE")},
        {"create table `t` (\n  `id` int(11) NOT NULL AUTO_INCREMENT,\n  `p` int DEFAULT NULL,\n  PRIMARY KEY (`id`),\n"
         "  CONSTRAINT `f` FOREIGN KEY (`p`) REFERENCES `a`.`p` (`id`)\n) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;",
         "create table `t` (\n  `id` int(11) NOT NULL AUTO_INCREMENT,\n  `p` int DEFAULT NULL,\n  PRIMARY KEY (`id`),\n"
         "  CONSTRAINT `f` FOREIGN KEY (`p`) REFERENCES `b`.`p` (`id`)\n) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;"},
        // A view's definer is left out: the restoring account owns what it makes.
        {"CREATE ALGORITHM=UNDEFINED DEFINER=`root`@`localhost` SQL SECURITY DEFINER VIEW `v` AS select `t`.`x` "
         "AS `x` from `t`;",
         "CREATE ALGORITHM=UNDEFINED SQL SECURITY DEFINER VIEW `v` AS select `t`.`x` AS `x` from `t`;"},
        // A name with a doubled backquote is one name.
        {"use `na``me x` ;", "refused: The statement would switch to the database \"na`me x" + kWrites},
        // Other scripts: the archive's database named outright is the target.
        {"create database a;", "skip"},
        {"CREATE DATABASE /*!32312 IF NOT EXISTS*/ `a` /*!40100 DEFAULT CHARACTER SET utf8mb4 */;", "skip"},
        {"create schema if not exists b;", "skip"},
        {"insert into `a`.`t` values (1);", "insert into `b`.`t` values (1);"},
        {"create table a.t (id int, foreign key (id) references c.p (id));",
         "create table `b`.t (id int, foreign key (id) references c.p (id));"},
        {"create view v as select a.t.x from a.t join a.u using (x);",
         "create view v as select `b`.t.x from `b`.t join `b`.u using (x);"},
        {"lock tables t write, a.u read;", "lock tables t write, `b`.u read;"},
        {"/*!50003 CREATE*/ /*!50017 DEFINER=`r`@`h`*/ /*!50003 TRIGGER a.tr BEFORE INSERT ON a.t FOR EACH ROW "
         "SET NEW.x=1 */;",
         "CREATE TRIGGER `b`.tr BEFORE INSERT ON `b`.t FOR EACH ROW SET NEW.x=1 ;"},
        // A table named like its database: "a.x" is its column, and stays; a qualifier is a
        // database only where a table, a routine or a sequence goes, or before two more parts.
        {"CREATE ALGORITHM=UNDEFINED DEFINER=`root`@`localhost` SQL SECURITY DEFINER VIEW `v` AS select `a`.`id` "
         "AS `id` from `a`;",
         "CREATE ALGORITHM=UNDEFINED SQL SECURITY DEFINER VIEW `v` AS select `a`.`id` AS `id` from `a`;"},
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
         "insert into `b`.log (n) select a.n from a on duplicate key update a.n = 0, a.m = 1; end"},
        {"create function f(x int) returns int deterministic return a.g(x) + (select count(*) from a.t);",
         "create function f(x int) returns int deterministic return `b`.g(x) + (select count(*) from `b`.t);"},
        {"delimiter ;;\ncreate procedure p() begin declare done int default 0; declare k cursor for select id from t; "
         "declare continue handler for not found set done = 1; open k; fetch next from k into done; close k; end;;",
         "create procedure p() begin declare done int default 0; declare k cursor for select id from t; "
         "declare continue handler for not found set done = 1; open k; fetch next from k into done; close k; end"},
        // A restore gives no account anything: a backup holds no grant.
        {"grant select on a.* to u;", NotBackup("grant")},
        {"grant execute on procedure a.p to 'u'@'%' with grant option;", NotBackup("grant")},
        {"revoke select on a.* from u;", NotBackup("revoke")},
        // Writing, creating, switching to or dropping another database is refused.
        {"use c;", "refused: The statement would switch to the database \"c" + kWrites},
        {"use A;", "refused: The statement would switch to the database \"A" + kWrites},
        {"create database c;", "refused: The statement would create the database \"c" + kWrites},
        {"/*!40000 DROP DATABASE IF EXISTS `a`*/;",
         "refused: The statement would drop the database \"a\"; a restore replaces the tables of \"b\" and drops no "
         "database."},
        {"insert into c.t values (1);", "refused: The statement would write the database \"c" + kWrites},
        {"insert into `c``d`.t values (1);", "refused: The statement would write the database \"c`d" + kWrites},
        {"insert into `th``ird`.t values (1);", "refused: The statement would write the database \"th`ird" + kWrites},
        // Names compared as a case-sensitive server compares them: B is not b.
        {"insert into B.t values (1);", "refused: The statement would write the database \"B" + kWrites},
        {"drop table if exists t, c.u;", "refused: The statement would write the database \"c" + kWrites},
        {"create table c.t (x int);", "refused: The statement would write the database \"c" + kWrites},
        {"create trigger tr before insert on c.t for each row set @x = 1;",
         "refused: The statement would write the database \"c" + kWrites},
        {"create view v as select * from c.t;", "refused: The statement would name the database \"c" + kWrites},
        {"create view v as select x from t where c.t.x = 1;", "refused: The statement would name the database \"c" + kWrites},
        {"delimiter ;;\ncreate procedure p() begin insert into c.t values (1); end;;",
         "refused: The statement would name the database \"c" + kWrites},
        {"delimiter ;;\ncreate procedure p() begin delete from t using c.t as t; end;;",
         "refused: The statement would name the database \"c" + kWrites},
        {"create trigger tr after insert on t for each row update c.t set x = 1;",
         "refused: The statement would name the database \"c" + kWrites},
        {"create function f() returns int return (select c.g());",
         "refused: The statement would name the database \"c" + kWrites},
        {"create table t (x int default nextval(c.s));", "refused: The statement would name the database \"c" + kWrites},
        {"create table t (x int) engine=MRG_MyISAM union=(c.t) insert_method=last;", NotBackup("MRG_MyISAM")},
        {"create table t (x int) engine=CONNECT table_type=MYSQL connection='mysql://root@localhost/c/t';",
         NotBackup("CONNECT")},
        {"create table t (x int) data directory='/tmp';", NotBackup("directory")},
        {"create table t like c.t;", NotBackup("like")},
        {"create table t as select * from c.t;", NotBackup("select")},
    };
    for (const auto& c : cases) EXPECT_EQ(Checked(target, c.script), c.expected) << c.script;
}

// Every name that stands before a dot is a qualifier, whatever word precedes it: the
// archive's database is the target's; a table or alias of the statement stays; another
// database of the server refuses the statement, naming it.
TEST(RestoreTarget, EveryFormOfAQualifiedName) {
    const TRestoreTarget target("b", "a", true, {"a", "b", "c", "mysql", "information_schema"});
    const std::string kNamesC = "refused: The statement would name the database \"c" + kWrites;
    const std::string kNamesHidden = "refused: The statement would name the database \"hidden" + kWrites;
    const std::string trigger = "create trigger tr after insert on t for each row ";
    const struct {
        std::string script, expected;
    } cases[] = {
        // Forms without a word that names a table before them.
        {"insert a.t values (1);", "insert `b`.t values (1);"},
        {trigger + "insert a.log values (new.id, 'x');", trigger + "insert `b`.log values (new.id, 'x');"},
        {trigger + "replace a.log values (new.id, 'x');", trigger + "replace `b`.log values (new.id, 'x');"},
        {trigger + "insert ignore a.log set n = new.id;", trigger + "insert ignore `b`.log set n = new.id;"},
        {trigger + "insert delayed a.log values (1, 'x');", trigger + "insert delayed `b`.log values (1, 'x');"},
        {"create trigger tr2 after insert on t for each row follows tr insert a.log values (1, 'y');",
         "create trigger tr2 after insert on t for each row follows tr insert `b`.log values (1, 'y');"},
        {"create procedure p() call a.q;", "create procedure p() call `b`.q;"},
        {"create procedure p() rename table t to a.x;", "create procedure p() rename table t to `b`.x;"},
        {"create procedure p() alter table t rename to a.x;", "create procedure p() alter table t rename to `b`.x;"},
        {"create procedure p() create view a.v as select * from t;",
         "create procedure p() create view `b`.v as select * from t;"},
        {"create procedure p() drop index i on a.t;", "create procedure p() drop index i on `b`.t;"},
        {"delimiter ;;\ncreate procedure p() begin if 1 then call a.q; else delete a.log from a.log join t a; end if; end;;",
         "create procedure p() begin if 1 then call `b`.q; else delete `b`.log from `b`.log join t a; end if; end"},
        // Where a table goes, a name is a table even when the statement aliases another one so.
        {trigger + "insert into a.log select a.x from t a;", trigger + "insert into `b`.log select a.x from t a;"},
        // The same forms naming another database of the server.
        {trigger + "insert c.log values (new.id, 'x');", kNamesC},
        {trigger + "replace c.log values (new.id, 'x');", kNamesC},
        {"create procedure p() call c.q;", kNamesC},
        {"create procedure p() rename table t to c.x;", kNamesC},
        {"create procedure p() alter table t rename to c.x;", kNamesC},
        {"create procedure p() create view c.v as select 1;", kNamesC},
        {"create procedure p() drop index i on c.t;", kNamesC},
        {"create procedure p() insert into t select * from mysql.user;",
         "refused: The statement would name the database \"mysql" + kWrites},
        // An alias named like another database, or like the archive's, is the statement's own.
        {"create view v as select c.x, c.y from child c where c.x > 1;",
         "create view v as select c.x, c.y from child c where c.x > 1;"},
        {"CREATE VIEW `v` AS select `c`.`x` AS `x`,case when `c`.`y` then `c`.`x` else `c`.`y` end AS `k` from `child` `c`;",
         "CREATE VIEW `v` AS select `c`.`x` AS `x`,case when `c`.`y` then `c`.`x` else `c`.`y` end AS `k` from `child` `c`;"},
        {"create view v as select a.x from child as a join t on a.id = t.id order by a.x;",
         "create view v as select a.x from child as a join t on a.id = t.id order by a.x;"},
        {"create view v as select c.x from child;", kNamesC},
        // The sequences of the archive's database are the target's.
        {"create table t (id int default nextval(`a`.`sq`));", "create table t (id int default nextval(`b`.`sq`));"},
        {"create procedure p() select nextval(sq), lastval(a.sq), setval(a.sq, 5), next value for a.sq, "
         "previous value for a.sq;",
         "create procedure p() select nextval(sq), lastval(`b`.sq), setval(`b`.sq, 5), next value for `b`.sq, "
         "previous value for `b`.sq;"},
        {"create procedure p() select next value for c.sq;", kNamesC},
        // Columns named like statement words; the statements themselves are refused.
        {"create procedure p() select event, role, server, statement from t where event = 1;",
         "create procedure p() select event, role, server, statement from t where event = 1;"},
        {"create procedure p() create event e on schedule every 1 day do delete from t;", NotBackup("event")},
        {"create procedure p() create definer = 'u'@'h' event e on schedule every 1 day do delete from t;",
         NotBackup("definer")},
        {"create procedure p() set role admin;", NotBackup("role")},
        {"create procedure p() drop role r;", NotBackup("role")},
        {"create procedure p() create server s foreign data wrapper mysql options (host 'x');", NotBackup("server")},
        {"create procedure p() set statement max_statement_time=1 for select 1;", NotBackup("statement")},
        // A statement prepared from a literal is checked as one of the body.
        {"delimiter ;;\ncreate procedure p() begin prepare s from 'insert into a.t values (?, ''x'')'; "
         "execute s using @x; deallocate prepare s; end;;",
         "create procedure p() begin prepare s from 'insert into `b`.t values (?, ''x'')'; "
         "execute s using @x; deallocate prepare s; end"},
        {"create procedure p() execute immediate 'delete from a.t where x = \\'y\\'';",
         "create procedure p() execute immediate 'delete from `b`.t where x = ''y''';"},
        {"create procedure p() prepare s from 'insert into c.t values (1)';", kNamesC},
        {"create procedure p() prepare s from 'grant all on *.* to u';", NotBackup("grant")},
        {"create procedure p() prepare s from 'prepare t from ''select 1''';", NotBackup("prepare")},
        {"create procedure p() prepare s from @q;", NotBackup("prepare")},
        {"create procedure p() prepare s from 'select 1; insert into c.t values (1)';",
         NotBackup("'select 1; insert into c.t values (1)'")},
        {"create procedure p() execute s;", NotBackup("execute")},
        // Settings that change neither reading nor values.
        {"delimiter ;;\ncreate procedure p() begin set foreign_key_checks = 0; delete from t; "
         "set foreign_key_checks = 1; end;;",
         "create procedure p() begin set foreign_key_checks = 0; delete from t; set foreign_key_checks = 1; end"},
        {"create procedure p() set @a.b = 1;", "create procedure p() set @a.b = 1;"},
        // Nothing writes INFORMATION_SCHEMA: it may be read.
        {"create function f() returns int return (select count(*) from information_schema.tables where "
         "table_schema = database());",
         "create function f() returns int return (select count(*) from information_schema.tables where "
         "table_schema = database());"},
        // A table in a body that another server keeps.
        {"create procedure p() create table x (y int) engine=CONNECT table_type=MYSQL "
         "connection='mysql://root@localhost/c/t';",
         NotBackup("CONNECT")},
        {"create procedure p() select engine from information_schema.tables;",
         "create procedure p() select engine from information_schema.tables;"},
        // ... but not other sessions' statements, which a view or routine made by the
        // restoring account would show to whoever may read or call it.
        {"create view v as select info from information_schema.processlist;", NotBackup("processlist")},
        {trigger + "insert into log select trx_query, 1 from `information_schema`.`INNODB_TRX`;",
         NotBackup("`INNODB_TRX`")},
        // The database's default around a stored object: the archive's name is the target's.
        {"ALTER DATABASE COLLATE 'utf8mb4_general_ci';", "ALTER DATABASE COLLATE 'utf8mb4_general_ci';"},
        {"alter database a character set = utf8mb4 collate utf8mb4_bin;",
         "alter database `b` character set = utf8mb4 collate utf8mb4_bin;"},
        {"alter database c collate latin1_bin;", "refused: The statement would change the database \"c" + kWrites},
        {"alter database comment 'x';", NotBackup("comment")},
        // Where a table, a routine or a sequence goes, a name the server does not list (the
        // restoring account may not see it, or it comes later) is a database all the same.
        {"create procedure p() sql security invoker alter table t rename as hidden.x;", kNamesHidden},
        {"create procedure p() create table x like hidden.t;", kNamesHidden},
        {"delimiter ;;\ncreate procedure p() begin declare r row type of hidden.t; select 1; end;;", kNamesHidden},
        {"delimiter ;;\ncreate procedure q as begin hidden.p; end;;", kNamesHidden},
        // ... and where it is a table's or a variable's, it stays.
        {"delimiter ;;\ncreate procedure p() begin declare x type of t.c; declare r row type of a.t; "
         "delete t1.* from t1 join t2 using (id); select sql_calc_found_rows t.x from t where t.y like t.z; end;;",
         "create procedure p() begin declare x type of t.c; declare r row type of `b`.t; "
         "delete t1.* from t1 join t2 using (id); select sql_calc_found_rows t.x from t where t.y like t.z; end"},
        {"delimiter ;;\ncreate trigger tr before insert on t for each row begin declare x int default new.y; "
         "set new.z = x; end;;",
         "create trigger tr before insert on t for each row begin declare x int default new.y; set new.z = x; end"},
        // A body assigns its own variables and those settings that change neither reading
        // nor values; any other setting would stay with the session that calls it.
        {"delimiter ;;\ncreate procedure p(in k int, out n int) begin declare a, b int default 0; "
         "declare r row (x int); set a = k, b = a + 1, n = b, r.x = 1, @u = a, foreign_key_checks = 0, "
         "session unique_checks = 1; for i in 1..2 do set a = i; end for; end;;",
         "create procedure p(in k int, out n int) begin declare a, b int default 0; "
         "declare r row (x int); set a = k, b = a + 1, n = b, r.x = 1, @u = a, foreign_key_checks = 0, "
         "session unique_checks = 1; for i in 1..2 do set a = i; end for; end"},
        {"create table t (p int, foreign key (p) references q (id) on delete set null on update set null);",
         "create table t (p int, foreign key (p) references q (id) on delete set null on update set null);"},
        {"create procedure p() signal sqlstate '45000' set message_text = 'x';",
         "create procedure p() signal sqlstate '45000' set message_text = 'x';"},
        {"create procedure p() alter table t alter column x set default 1;",
         "create procedure p() alter table t alter column x set default 1;"},
        {"create procedure p() set autocommit = 0;", NotBackup("autocommit")},
        {"create procedure p(k int) set k = 1, insert_id = 5;", NotBackup("insert_id")},
        {"create procedure p() set session sql_log_bin = 0;", NotBackup("sql_log_bin")},
        {"create trigger tr before insert on t for each row set timestamp = 1;", NotBackup("timestamp")},
        {"create procedure p() set x.y = 1;", NotBackup("x")},
        {"delimiter ;;\ncreate procedure p() begin begin declare autocommit int; end; set autocommit = 0; end;;",
         NotBackup("autocommit")},
        {"delimiter ;;\ncreate procedure p() begin for autocommit in 1..2 do select 1; end for; set autocommit = 0; end;;",
         NotBackup("autocommit")},
        {"delimiter ;;\ncreate procedure q as begin autocommit := 0; end;;", NotBackup("autocommit")},
        // The restoring account owns what the script makes: a definer is left out, and a body
        // makes nothing with one.
        {"create definer = 'u'@'%' procedure p() sql security definer select 1;",
         "create procedure p() sql security definer select 1;"},
        {"/*!50001 CREATE ALGORITHM=UNDEFINED */ /*!50013 DEFINER=`u`@`h` SQL SECURITY DEFINER */ "
         "/*!50001 VIEW `v` AS select 1 AS `x` */;",
         "CREATE ALGORITHM=UNDEFINED SQL SECURITY DEFINER VIEW `v` AS select 1 AS `x` ;"},
        {"create procedure p() create definer = root@localhost view v as select 1;", NotBackup("definer")},
        {"create procedure p() select definer from information_schema.views where definer = 'x';",
         "create procedure p() select definer from information_schema.views where definer = 'x';"},
    };
    for (const auto& c : cases) EXPECT_EQ(Checked(target, c.script), c.expected) << c.script;
}

// Into another database only the statements a backup holds are run: each of these is
// refused, however it would reach another database or the server.
TEST(RestoreTarget, EveryOtherStatementIsRefused) {
    const TRestoreTarget target("b", "a", true, {"a", "b", "c"});
    const std::string scripts[] = {
        "prepare s from 'insert into c.t values (1)';",
        "execute s;",
        "execute immediate 'insert into c.t values (1)';",
        "prepare s from concat('insert into c', '.t values (1)');",
        "set @q = concat('insert into c', '.t values (1)');",
        "set statement max_statement_time=100 for insert into c.t values (1);",
        "set sql_mode='NO_SUCH_MODE';",
        "SET @OLD_SQL_MODE='ANSI_QUOTES';",
        "SET SQL_MODE=@ANSI;",
        "insert into \"c\".\"t\" values (1);",
        "delimiter ;;\ncreate procedure p() begin prepare s from @q; execute s; end;;",
        "create procedure p() execute immediate 'insert into c.t values (1)';",
        "delimiter ;;\ncreate function f() returns int begin execute immediate concat('delete from c', '.t'); return 1; end;;",
        "create trigger tr after insert on t for each row set @@global.max_connections = 1;",
        "create procedure p() select 1 into outfile '/tmp/x';",
        "create procedure p() grant all on *.* to u;",
        "create procedure p() create user u;",
        "create procedure p() stop all slaves;",
        "create procedure p() start all replicas;",
        "create procedure p() xa rollback 'x';",
        "create procedure p() insert into \"c\".\"t\" values (1);",
        "create event e on schedule every 1 second do insert into c.t values (1);",
        "call p();",
        "begin not atomic insert into c.t values (1); end;",
        "if 1 then insert into c.t values (1); end if;",
        "analyze update c.t set x = 1;",
        "analyze delete from c.t;",
        "select nextval(c.s);",
        "select setval(c.s, 100);",
        "do setval(c.s, 100);",
        "grant all on c.* to u;",
        "grant all on *.* to u;",
        "grant all on * to u;",
        "grant all on a.* to u identified by 'x';",
        "grant r to u;",
        "create user u;",
        "set password for 'root'@'localhost' = password('x');",
        "select * from t into outfile '/tmp/x';",
        "select * into dumpfile '/tmp/x' from t;",
        "insert into t select * from c.t;",
        "insert into t values ((select x from c.t));",
        "insert into t values (nextval(c.s));",
        "insert into t values (1) on duplicate key update x = (select 1 from c.t);",
        "replace into t values (1);",
        // An introducer only of a character set, and only before hexadecimal digits.
        "insert into t values (_utf8mb4 'x');",
        "insert into t values (_nosuch 0x41);",
        "insert into t values (`_utf8mb4` 0x41);",
        "insert into t values (_utf8mb4);",
        "insert into t values (_utf8mb4 x);",
        "insert into t values (_utf8mb4 _utf8mb4 0x41);",
        "insert into t values (_utf8mb4 0x41 collate utf8mb4_bin);",
        "update t set x = 1;",
        "delete from t;",
        "truncate t;",
        "load data infile '/etc/passwd' into table t;",
        "alter table t rename to c.t;",
        "alter table t add y int;",
        "alter database c character set utf8mb4;",
        "rename table t to c.t;",
        "create index i on t (x);",
        "create sequence s;",
        "set global max_connections = 1;",
        // A set whose characters may end in a backslash would let a string end elsewhere.
        "/*!40101 SET NAMES gbk */;",
        "set character set 'big5';",
        "SET CHARACTER_SET_CLIENT = sjis;",
        "set names utf8mb4, @x = (select 1);",
        "set time_zone = (select x from c.t);",
        "handler t open;",
        "`insert` into t values (1);",
        "xa start 'x';",
        "shutdown;",
        "flush privileges;",
        "kill 1;",
        "install soname 'ha_connect';",
        // Names the server reads otherwise than a tokenizer of words and numbers would.
        "create procedure p() insert into 1e.t values (1);",
        "create procedure p() insert into 1abc.t values (1);",
        "create procedure p() insert into caf\xC3\xA9.t values (1);",
        "create trigger tr after insert on t for each row insert into x&c.t values (1);",
        "create procedure p() select 0x1g.f();",
        "create view v as select 0x.t from t;",
    };
    for (const std::string& script : scripts) {
        const std::string checked = Checked(target, script);
        EXPECT_EQ(0u, checked.find("refused: ")) << script << " -> " << checked;
    }
}

TEST(RestoreTarget, WithoutAnArchiveDatabaseOrIntoTheSameOne) {
    // A script that names no database of its own: only the target is its own.
    const TRestoreTarget unnamed("b", "");
    EXPECT_EQ(Checked(unnamed, "use b;"), "use `b`;");
    EXPECT_EQ(Checked(unnamed, "use a;"), "refused: The statement would switch to the database \"a" + kWrites);
    EXPECT_EQ(Checked(unnamed, "insert into a.t values (1);"),
              "refused: The statement would write the database \"a" + kWrites);
    EXPECT_EQ(Checked(unnamed, "drop table if exists `th``ird`.t;"),
              "refused: The statement would write the database \"th`ird" + kWrites);
    EXPECT_EQ(Checked(unnamed, "select 1;"),
              "refused: The statement is not one that a backup holds (refused at \"select\"); a restore into \"b\" "
              "runs only those.");
    // Restored where it was made: the script runs as it stands, as the command-line client
    // runs it.
    const TRestoreTarget same("a", "a");
    EXPECT_TRUE(same.IntoOwnDatabase());
    EXPECT_EQ(Checked(same, "insert into a.t values (1);"), "insert into a.t values (1);");
    EXPECT_EQ(Checked(same, "select nextval(c.s);"), "select nextval(c.s);");
    // A name with a doubled backquote is the archive's own: mapped to the target.
    const TRestoreTarget named("b", "na`me x", true, {"b", "na`me x", "other`me x"});
    EXPECT_FALSE(named.IntoOwnDatabase());
    EXPECT_EQ(Checked(named, "use `na``me x` ;"), "use `b` ;");
    EXPECT_EQ(Checked(named, "insert into `na``me x`.`t` values (1);"), "insert into `b`.`t` values (1);");
    // A target name with a backtick is quoted as the server reads it.
    const TRestoreTarget odd("b`x", "a");
    EXPECT_EQ(Checked(odd, "use a;"), "use `b``x`;");
    // Letter case: a case-sensitive server keeps A and a apart, the others do not.
    EXPECT_FALSE(TRestoreTarget("a", "A", true).IntoOwnDatabase());
    EXPECT_TRUE(TRestoreTarget("a", "A", false).IntoOwnDatabase());
    const TRestoreTarget folded("b", "a", false, {"a", "b", "c"});
    EXPECT_EQ(Checked(folded, "insert into B.t values (1);"), "insert into B.t values (1);");
    EXPECT_EQ(Checked(folded, "insert into A.t values (1);"), "insert into `b`.t values (1);");
    EXPECT_EQ(Checked(folded, "create view v as select * from C.t;"),
              "refused: The statement would name the database \"C" + kWrites);
}

TEST(RestoreTarget, ScriptDatabaseIsTheUseAmongTheOpeningSettings) {
    kvtest::TempDir dir;
    const struct {
        std::string script, database, charset;
    } cases[] = {
        {"/*\nMySQL Backup\n*/\n/*!40101 SET NAMES utf8mb4 */;\nSET @a = 1;\nuse `demo shop` ;\ndrop table t;", "demo shop",
         "UTF8MB4"},
        {"CREATE DATABASE /*!32312 IF NOT EXISTS*/ `x` ;\r\nUSE `x`;\r\n", "x", ""},
        // mariadb-dump's first line is a comment no server runs.
        {"/*M!999999\\- enable the sandbox mode */ \n-- MariaDB dump 10.19\n/*!40101 SET NAMES utf8mb4 */;\n"
         "CREATE DATABASE /*!32312 IF NOT EXISTS*/ `d` /*!40100 DEFAULT CHARACTER SET latin1 */;\nUSE `d`;\n", "d",
         "UTF8MB4"},
        // The set the name is written in: the one set before it.
        {"set names latin1;\ncreate database y;\nset character set 'cp1251';\ncreate table t (a int);\nuse z;", "y",
         "LATIN1"},
        {"drop table t;\nuse z;", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        kvtest::WriteAll(dir.File("s"), c.script);
        std::string charset = "none";
        EXPECT_EQ(TRestoreTarget::ScriptDatabase(QString::fromStdString(dir.File("s")), 0, &charset), c.database)
            << c.script;
        EXPECT_EQ(charset, c.charset) << c.script;
    }
}

// A backup's script names its databases in the set it says (UTF-8, whatever the page of
// the connection it was made over); the connection names them in its page's set. Each
// statement is checked with the names in the set the session reads it in: the script's
// database in UTF-8 is the target's, written in UTF-8; bytes that read otherwise in the
// session's set are another database, and a set that cannot write the target's name
// writes nothing of it.
TEST(RestoreTarget, NamesAreComparedInTheSetTheStatementIsReadIn) {
    // база and копия, in cp1251 and in UTF-8.
    const std::string base1251 = "\xE1\xE0\xE7\xE0", copy1251 = "\xEA\xEE\xEF\xE8\xFF";
    const std::string base = "\xD0\xB1\xD0\xB0\xD0\xB7\xD0\xB0", copy = "\xD0\xBA\xD0\xBE\xD0\xBF\xD0\xB8\xD1\x8F";
    TRestoreTarget own(base1251, base);
    own.SetCharsets("cp1251", "UTF8MB4");
    EXPECT_TRUE(own.IntoOwnDatabase());
    own.SetCharsets("cp1251", "latin1");
    EXPECT_FALSE(own.IntoOwnDatabase());

    TRestoreTarget target(copy1251, base, true, {base1251, copy1251, "c"});
    target.SetCharsets("cp1251", "UTF8MB4");
    target.SetSession({{"SQL_MODE", "''"}, {"CHARACTER_SET_CLIENT", "'cp1251'"}});
    EXPECT_FALSE(target.IntoOwnDatabase());
    const std::string writes = "\"; a restore into \"" + copy1251 + "\" writes no other database.";
    const struct {
        std::string statement, expected;
    } steps[] = {
        // Before the script's set, the connection's: the script's database in it is the archive's.
        {"insert into `" + base1251 + "`.t values (1);", "insert into `" + copy1251 + "`.t values (1);"},
        {"insert into `" + copy1251 + "`.t values (1);", "insert into `" + copy1251 + "`.t values (1);"},
        {"SET NAMES utf8mb4;", "SET NAMES utf8mb4;"},
        {"use `" + base + "` ;", "use `" + copy + "` ;"},
        {"insert into `" + base + "`.t values (1);", "insert into `" + copy + "`.t values (1);"},
        {"insert into `" + copy + "`.t values (1);", "insert into `" + copy + "`.t values (1);"},
        {"drop function f;", "drop function `" + copy + "`.f;"},
        // The connection's bytes are no name of UTF-8.
        {"insert into `" + copy1251 + "`.t values (1);",
         "refused: The statement would write the database \"" + copy1251 + writes},
        // In latin1 the bytes of копия in cp1251 are another name, and копия has none.
        {"SET NAMES latin1;", "SET NAMES latin1;"},
        {"insert into `" + copy1251 + "`.t values (1);",
         "refused: The statement would write the database \"" + copy1251 + writes},
        {"drop function f;", "refused: The statement is read in the character set LATIN1, which cannot name the "
                             "database \"" + copy1251 + "\"; a restore into it runs only statements that name it."},
        {"SET NAMES cp1251;", "SET NAMES cp1251;"},
        {"create view v as select * from `" + base1251 + "`.t;",
         "create view v as select * from `" + copy1251 + "`.t;"},
    };
    for (const auto& step : steps) EXPECT_EQ(Checked(target, step.statement), step.expected) << step.statement;

    // A connection in cp932, whose characters may hold a quote or a backslash byte: before
    // the script's SET NAMES only statements of ASCII read alike, and a target named in
    // other bytes (表, 95 5C) is written only once the statements are read in UTF-8.
    const std::string hyo932 = "\x95\x5C", hyo = "\xE8\xA1\xA8";
    TRestoreTarget sjis(hyo932, "a", true, {"a", hyo932, "c"});
    sjis.SetCharsets("cp932", "UTF8MB4");
    sjis.SetSession({{"SQL_MODE", "''"}, {"CHARACTER_SET_CLIENT", "'cp932'"}});
    const std::string ascii = "refused: The statement is read in the character set CP932, whose characters may hold a "
                              "quote or a backslash byte; a restore into \"" + hyo932 + "\" runs in it only statements "
                              "of ASCII characters.";
    const struct {
        std::string statement, expected;
    } sjisSteps[] = {
        {"/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;",
         "SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT ;"},
        {"insert into t values (1, 'x');", "insert into t values (1, 'x');"},
        {"insert into t values (2, '" + hyo932 + "'), (3, ' drop table c.t; -- ');", ascii},
        {"insert into t values (2, _utf8mb4 0xE8A1A8);", "insert into t values (2, _utf8mb4 0xE8A1A8);"},
        {"use a;", "refused: The statement is read in the character set CP932, which cannot name the database \"" +
                       hyo932 + "\"; a restore into it runs only statements that name it."},
        {"/*!40101 SET NAMES utf8mb4 */;", "SET NAMES utf8mb4 ;"},
        {"use a;", "use `" + hyo + "`;"},
        {"insert into t values (2, '" + hyo + "');", "insert into t values (2, '" + hyo + "');"},
    };
    for (const auto& step : sjisSteps) EXPECT_EQ(Checked(sjis, step.statement), step.expected) << step.statement;
}

// The server runs the statement as the check read it, written back from its tokens: an
// executable comment is read as the server reads it (a quoted "*/" inside does not end
// it), "--" before DEL is a comment, strings come in one quoted form, no comment is left;
// what the check cannot read as the server does is refused, naming the word.
TEST(RestoreTarget, TheServerRunsWhatTheCheckRead) {
    TRestoreTarget target("b", "a", true, {"a", "b", "c"});
    target.SetServer(101106, true);  // MariaDB 10.11.6
    const std::string kNamesC = "refused: The statement would name the database \"c" + kWrites;
    const struct {
        std::string script, expected;
    } cases[] = {
        {"create table t (x int) comment /*!00000 '*/' */;", "create table t (x int) comment '*/' ;"},
        {"create table t (x int) comment /*M!100000 \"*/\" */ /* plain */;",
         "create table t (x int) comment '*/' /* plain */;"},
        {"create table t (x int) comment /*!50000 '*/' select setval(c.s, 5006) as id */ # ';", NotBackup("select")},
        {"delimiter ;;\ncreate trigger tr before insert on t for each row begin set @x = /*!00000 '*/' */; "
         "insert into c.victim values (666); end -- ';;\ndelimiter ;\ninsert into t values (1);",
         kNamesC},
        {"create table t (x int) comment /*!00000 '*/' engine=MRG_MyISAM union=(c.t) */;", NotBackup("MRG_MyISAM")},
        {"create table t (x int) comment /*!00000 '*/' data directory='/tmp/x' */;", NotBackup("directory")},
        {"create table t (x int) comment /*!00000 `*/` */;", "create table t (x int) comment `*/` ;"},
        {"create table t (x int) /*!00000 comment 'x';", "refused: The statement is not one that a backup holds "
         "(refused at an executable comment that does not end where the server ends it); a restore into \"b\" of a "
         "backup of \"a\" runs only those."},
        // A comment gated by a version above the server's is skipped as the server skips it,
        // its text neither read nor sent; one at or below it is opened. MariaDB skips
        // MySQL's 5.7 and later versions in "/*!", not in "/*M!".
        {"create table t (x int) /*!100000 comment 'opened' */ /*M!101106 engine=Aria */;",
         "create table t (x int) comment 'opened' engine=Aria ;"},
        {"create table t (x int) /*!101107 comment 'x' */ /*M!999999 data directory='/tmp' */;", "create table t (x int) ;"},
        {"create table t (x int) /*!80016 DEFAULT ENCRYPTION='N' */ /*!50699 comment 'y' */;",
         "create table t (x int) comment 'y' ;"},
        {"create table t (x int) /*M!80016 comment 'z' */;", "create table t (x int) comment 'z' ;"},
        {"/*!999999 DROP DATABASE c */;", "skip"},
        {"/*!50717 SELECT COUNT(*) INTO @has FROM INFORMATION_SCHEMA.COLUMNS */;", "skip"},
        // A skipped comment ends at its first "*/", quoted or not; a version of fewer than
        // five digits is read otherwise.
        {"create table t (x int) /*!999999 '*/ , y int) -- ' */;", "refused: The statement is not one that a backup "
         "holds (refused at an executable comment that does not end where the server ends it); a restore into \"b\" "
         "of a backup of \"a\" runs only those."},
        {"create table t (x int) /*!1234 comment 'x' */;", "refused: The statement is not one that a backup holds "
         "(refused at an executable comment whose version the server reads otherwise); a restore into \"b\" of a "
         "backup of \"a\" runs only those."},
        // "--" before DEL: a comment to the end of the line, as the server reads it.
        {"create table t (x int) --\x7f '\nas select setval(c.s, 77) as y; -- ';", NotBackup("select")},
        {"create trigger tr before insert on t for each row set @x = 1 --\x7f '\n, @y = setval(c.s, 78); -- ';",
         "refused: The statement would name the database \"c" + kWrites},
        {"create table t (x int) --\x7f comment 'hidden'\n;", "create table t (x int) /* \x7f comment 'hidden' */\n;"},
        {"create view v as select 1 \x7f as x;", NotBackup("\x7f")},
        // Two dashes written back never open a comment; strings side by side stay two.
        {"create view v as select 5--3 as x, 'a'\"b\" as y;", "create view v as select 5- -3 as x, 'a' 'b' as y;"},
        {"insert into t values (\"it's\", 'a\\'b', \"q\"\"\");", "insert into t values ('it''s', 'a\\'b', 'q\"');"},
        // A string that does not end is not read as the server would read it.
        {"create trigger tr before insert on t for each row set @a = 'x\\', @b = setval(c.s, 99), @c = '';",
         NotBackup("'x\\', @b = setval(c.s, 99), @c = '';")},
        {"create view v as select [x'] from t;", NotBackup("[x']")},
        // A library, wherever it stands.
        {"create function f returns string soname 'ha_x.so';", NotBackup("soname")},
        {"create aggregate function f returns integer /*!00000 soname 'ha_x.so' */;", NotBackup("soname")},
        // Modes: every mode the servers know passes (the statements after it read in it), no other.
        {"/*!40101 SET SQL_MODE='NO_BACKSLASH_ESCAPES' */;", "SET SQL_MODE='NO_BACKSLASH_ESCAPES' ;"},
        {"SET @OLD_OBJECT_SQL_MODE=@@SQL_MODE, SQL_MODE='PIPES_AS_CONCAT,IGNORE_SPACE';",
         "SET @OLD_OBJECT_SQL_MODE=@@SQL_MODE, SQL_MODE='PIPES_AS_CONCAT,IGNORE_SPACE';"},
        {"SET SQL_MODE=\"ANSI\";", "SET SQL_MODE='ANSI';"},
        {"SET SQL_MODE='ANSI_QUOTES,no_such';", NotBackup("NO_SUCH")},
        // Bodies a backup holds: functions and columns named like statement words.
        {"create procedure p() select database(), user(), current_user(), password, `user` from t;",
         "create procedure p() select database(), user(), current_user(), password, `user` from t;"},
        {"create trigger tr before insert on t for each row set new.changed_by = user();",
         "create trigger tr before insert on t for each row set new.changed_by = user();"},
        {"create procedure p() update t set password = 'x' where database = 1;",
         "create procedure p() update t set password = 'x' where database = 1;"},
        {"create procedure p() select x from t use index (i);", "create procedure p() select x from t use index (i);"},
        {"create procedure p() select directory from t;", "create procedure p() select directory from t;"},
        // ... but no statement that switches the reading, a password, an account or a database.
        {"create procedure p() set names sjis;", NotBackup("names")},
        {"create procedure p() set session character_set_client = 'gbk';", NotBackup("character_set_client")},
        {"create trigger tr before insert on t for each row set sql_mode = 'NO_BACKSLASH_ESCAPES';",
         NotBackup("sql_mode")},
        {"create procedure p() set password = password('x');", NotBackup("password")},
        {"create procedure p() create user u;", NotBackup("user")},
        {"create procedure p() drop database c;", NotBackup("database")},
        {"create procedure p() use c;", NotBackup("use")},
        {"create procedure p() select 1 from c.1t;", NotBackup("1")},
    };
    for (const auto& c : cases) EXPECT_EQ(Checked(target, c.script), c.expected) << c.script;

    // MySQL: "/*M!" is a plain comment; six digits read as five by some releases and as
    // six by others, so one whose first five are at or below the version is refused.
    const struct {
        std::uint32_t version;
        std::string script, expected;
    } mysql[] = {
        {50744, "create table t (x int) /*!80016 DEFAULT ENCRYPTION='N' */ /*!50717 comment 'x' */;",
         "create table t (x int) comment 'x' ;"},
        {80040, "create table t (x int) /*!80016 DEFAULT ENCRYPTION='N' */ /*M!100000 comment 'x' */;",
         "create table t (x int) DEFAULT ENCRYPTION='N' ;"},
        {50744, "create table t (x int) /*!999999 comment 'x' */;", "create table t (x int) ;"},
        {80040, "create table t (x int) /*!100000 comment 'x' */;", "refused: The statement is not one that a "
         "backup holds (refused at an executable comment whose version the server reads otherwise); a restore into "
         "\"b\" of a backup of \"a\" runs only those."},
    };
    for (const auto& c : mysql) {
        TRestoreTarget onMySQL("b", "a", true, {"a", "b", "c"});
        onMySQL.SetServer(c.version, false);
        EXPECT_EQ(Checked(onMySQL, c.script), c.expected) << c.version << " " << c.script;
    }
}

// Bodies of everyday forms: a server variable is read anywhere, and a body sets, in any
// spelling, the settings of its caller's session that change neither where a statement
// writes nor how one reads; any other setting, and any of another scope, is refused.
TEST(RestoreTarget, BodiesReadServerVariablesAndSetOnlyHarmlessSettings) {
    const TRestoreTarget target("b", "a", true, {"a", "b", "c"});
    const std::string admitted[] = {
        "create procedure p() select @@version, @@session.sql_mode, @@global.max_connections, @@LOCAL.sql_notes;",
        "create function f() returns int return @@auto_increment_increment;",
        "delimiter ;;\ncreate procedure p() begin declare d int default @@max_sp_recursion_depth; "
        "set d = d + @@sql_notes; end;;",
        "create procedure p() set @@session.sql_notes = 0, @@sql_notes = 1, @@LOCAL.unique_checks := 1;",
        "create procedure p() set session group_concat_max_len = 4096, local innodb_lock_wait_timeout = 5;",
        "create procedure p() set max_sp_recursion_depth = 3, sql_safe_updates := 1, sql_notes = @@sql_notes;",
        "create procedure p() set transaction isolation level read committed;",
        "create procedure p() set session transaction isolation level serializable;",
        "create trigger tr before insert on t for each row set new.x = @@session.sql_mode;",
    };
    for (const std::string& script : admitted)
        EXPECT_EQ(Checked(target, script).find("refused: "), std::string::npos) << script;
    const struct {
        std::string script, word;
    } refused[] = {
        {"create procedure p() set @@global.sql_notes = 0;", "global"},
        {"create procedure p() set global group_concat_max_len = 1;", "global"},
        {"create procedure p() set @@session.autocommit = 0;", "autocommit"},
        {"create procedure p() set @@sql_log_bin = 0;", "sql_log_bin"},
        {"create procedure p() set @@timestamp = 1;", "timestamp"},
        {"create procedure p() set local time_zone = '+01:00';", "time_zone"},
        {"create procedure p() set session sql_mode = 'ANSI_QUOTES';", "sql_mode"},
        {"create procedure p() set @@character_set_client = 'sjis';", "character_set_client"},
        {"create procedure p() set @@default.key_buffer_size = 1;", "default"},
        {"create procedure p() set global transaction isolation level read committed;", "global"},
        {"create procedure p() set transaction isolation level read committed, @x = 1;", "@"},
        {"create procedure p() set transaction isolation level chaos;", "chaos"},
        // Made read only under a statement that writes (a trigger, a routine it calls),
        // the transaction brings the server down.
        {"create procedure p() set session transaction read only, isolation level serializable;", "read"},
        {"create trigger tr before insert on t for each row set transaction read write;", "read"},
        {"create procedure p() set session transaction isolation level serializable, read only;", "read"},
        {"create procedure p() set @@session.tx_read_only = 1;", "tx_read_only"},
        {"delimiter ;;\ncreate function f() returns int begin set transaction_read_only = 1; return 1; end;;",
         "transaction_read_only"},
    };
    for (const auto& c : refused) EXPECT_EQ(Checked(target, c.script), NotBackup(c.word)) << c.script;
    // A routine's or trigger's text keeps its strings' quotes; a row's values are written
    // in single quotes.
    EXPECT_EQ(Checked(target, "create function f() returns varchar(9) return concat(\"it's\", 'a', \"\\\"q\");"),
              "create function f() returns varchar(9) return concat(\"it's\", 'a', \"\\\"q\");");
    EXPECT_EQ(Checked(target, "create trigger tr before insert on t for each row set new.s = \"x\";"),
              "create trigger tr before insert on t for each row set new.s = \"x\";");
    EXPECT_EQ(Checked(target, "insert into t values (\"x\");"), "insert into t values ('x');");
}

// A body keeps its comments and its lines: each comment is written back as "/* … */"
// whose text can neither end it early nor open an executable comment or a hint.
TEST(RestoreTarget, BodiesKeepTheirCommentsAndLines) {
    const TRestoreTarget target("b", "a", true, {"a", "b", "c"});
    EXPECT_EQ(Checked(target, "delimiter ;;\ncreate procedure p()\nbegin\n"
                              "  -- counts */ /*!50000 drop table t */ rows\r\n"
                              "  insert into a.log values (1); # done /*M!\n"
                              "  /*+ hint */ select 1;\t/**/ /* two\n  lines */\nend;;"),
              "create procedure p()\nbegin\n"
              "  /* counts * / / *!50000 drop table t * / rows */\r\n"
              "  insert into `b`.log values (1); /* done / *M! */\n"
              "  /* + hint */ select 1;\t/*  */ /* two\n  lines */\nend");
    // A "*/" that closes no comment is read by the server as "*" and "/".
    EXPECT_EQ(Checked(target, "create view v as select 2 */ 1 as x;"),
              "refused: The statement is not one that a backup holds (refused at \"*/\" outside a comment); a restore "
              "into \"b\" of a backup of \"a\" runs only those.");
}

// A stored object is read in the SQL mode the backup writes around it, as the server
// reads it: "x" is a name under ANSI_QUOTES (and ORACLE), a backslash a character of its
// string under NO_BACKSLASH_ESCAPES; the statements after it read by default again.
TEST(RestoreTarget, StoredObjectsAreReadInTheirOwnModes) {
    TRestoreTarget target("b", "a", true, {"a", "b", "c"});
    target.SetSession({{"SQL_MODE", "''"}, {"CHARACTER_SET_CLIENT", "'utf8mb4'"}});
    const std::string script =
        "SET @OLD_OBJECT_SQL_MODE=@@SQL_MODE, SQL_MODE='ANSI_QUOTES';\n"
        "create procedure p() select \"c\".\"x\", 'it''s' from \"child\" \"c\" where \"c\".\"y\" = 'a\\'b' "
        "and \"a\".\"t\".\"x\" = 1;\n"
        "SET SQL_MODE=@OLD_OBJECT_SQL_MODE;\n"
        "SET @OLD_OBJECT_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_BACKSLASH_ESCAPES';\n"
        "create function f() returns varchar(10) return 'C:\\';\n"
        "SET SQL_MODE=@OLD_OBJECT_SQL_MODE;\n"
        "insert into t values ('a\\'b', \"q\");\n"
        "SET @OLD_OBJECT_SQL_MODE=@@SQL_MODE, SQL_MODE='PIPES_AS_CONCAT,ANSI_QUOTES,IGNORE_SPACE,ORACLE,"
        "NO_KEY_OPTIONS,NO_TABLE_OPTIONS,NO_FIELD_OPTIONS,NO_AUTO_CREATE_USER,SIMULTANEOUS_ASSIGNMENT';\n"
        "delimiter ;;\n"
        "create procedure q as begin insert into \"a\".\"log\" values (1); a.p; end;;\n"
        // Declarations after AS and DECLARE, assigned with ":="; the caller's settings not.
        "create procedure r(k int) as n \"t\".\"c\"%type := 0; begin for i in 1..k loop n := n + i; end loop; "
        "declare m int; begin m := n; end; end;;\n"
        "create trigger tr before insert on t for each row declare x int; begin x := :new.y; :new.z := x; end;;\n"
        "create procedure s as begin declare autocommit int; begin autocommit := 1; end; autocommit := 0; end;;\n"
        "create procedure s as begin for autocommit in 1..2 loop null; end loop; autocommit := 0; end;;\n"
        "delimiter ;\n"
        "SET SQL_MODE=@OLD_OBJECT_SQL_MODE;\n"
        "SET SQL_MODE='ANSI_QUOTES,NO_SUCH_MODE';\n";
    const std::vector<std::string> expected = {
        "SET @OLD_OBJECT_SQL_MODE=@@SQL_MODE, SQL_MODE='ANSI_QUOTES';",
        "create procedure p() select \"c\".\"x\", 'it''s' from \"child\" \"c\" where \"c\".\"y\" = 'a\\'b' "
        "and `b`.\"t\".\"x\" = 1;",
        "SET SQL_MODE='' ;",
        "SET @OLD_OBJECT_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_BACKSLASH_ESCAPES';",
        "create function f() returns varchar(10) return 'C:\\';",
        "SET SQL_MODE='' ;",
        "insert into t values ('a\\'b', 'q');",
        "SET @OLD_OBJECT_SQL_MODE=@@SQL_MODE, SQL_MODE='PIPES_AS_CONCAT,ANSI_QUOTES,IGNORE_SPACE,ORACLE,"
        "NO_KEY_OPTIONS,NO_TABLE_OPTIONS,NO_FIELD_OPTIONS,NO_AUTO_CREATE_USER,SIMULTANEOUS_ASSIGNMENT';",
        "create procedure q as begin insert into `b`.\"log\" values (1); `b`.p; end",
        "create procedure r(k int) as n \"t\".\"c\"%type := 0; begin for i in 1..k loop n := n + i; end loop; "
        "declare m int; begin m := n; end; end",
        "create trigger tr before insert on t for each row declare x int; begin x := :new.y; :new.z := x; end",
        "refused: The statement is not one that a backup holds (refused at \"autocommit\"); a restore into \"b\" of "
        "a backup of \"a\" runs only those.",
        "refused: The statement is not one that a backup holds (refused at \"autocommit\"); a restore into \"b\" of "
        "a backup of \"a\" runs only those.",
        "SET SQL_MODE='' ;",
        "refused: The statement is not one that a backup holds (refused at \"NO_SUCH_MODE\"); a restore into \"b\" "
        "of a backup of \"a\" runs only those.",
    };
    TStatementSplitter splitter;
    splitter.SetKeepTokens(true);
    splitter.SetKeepSource(true);
    splitter.SetSession({"", "utf8mb4", {101106, true}});
    splitter.Append(script);
    splitter.Finish();
    std::vector<std::string> checked;
    std::string statement;
    while (splitter.Next(statement)) {
        try {
            const TSqlReading reading = splitter.StatementReading();
            checked.push_back(target.Check(statement, splitter.Tokens(), true, &reading) == TRestoreTarget::TAction::Skip
                                  ? std::string("skip")
                                  : statement);
        } catch (const ERestoreRefused& e) {
            checked.push_back(std::string("refused: ") + e.what());
        }
    }
    EXPECT_EQ(expected, checked);
    // A statement the splitter read in other modes than the check follows is refused.
    target.Restart();
    TSqlReading ansi;
    ansi.AnsiQuotes = true;
    std::string select = "insert into t values (\"x\");";
    TStatementSplitter one;
    one.SetKeepTokens(true);
    one.Append(select);
    one.Finish();
    ASSERT_TRUE(one.Next(select));
    EXPECT_THROW(target.Check(select, one.Tokens(), true, &ansi), ERestoreRefused);
}

// A setting the script puts back from its copy is set to the value the check followed
// from the session's own at the start: a trigger that changes the script's variable
// changes nothing of how the next statements read.
TEST(RestoreTarget, SettingsPutBackAreTheOnesTheCheckFollowed) {
    TRestoreTarget target("b", "a", true, {"a", "b", "c"});
    target.SetSession({{"SQL_MODE", "'STRICT_TRANS_TABLES'"}, {"CHARACTER_SET_CLIENT", "'utf8mb4'"}});
    const struct {
        std::string script, expected;
    } steps[] = {
        {"/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;",
         "SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' ;"},
        {"/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;",
         "SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT ;"},
        {"/*!40101 SET NAMES latin1 */;", "SET NAMES latin1 ;"},
        {"create trigger tr before insert on t for each row set @OLD_SQL_MODE = 'NO_BACKSLASH_ESCAPES', "
         "@OLD_CHARACTER_SET_CLIENT = 'sjis';",
         "create trigger tr before insert on t for each row set @OLD_SQL_MODE = 'NO_BACKSLASH_ESCAPES', "
         "@OLD_CHARACTER_SET_CLIENT = 'sjis';"},
        {"SET @OLD_OBJECT_SQL_MODE=@@SQL_MODE, SQL_MODE='PIPES_AS_CONCAT';",
         "SET @OLD_OBJECT_SQL_MODE=@@SQL_MODE, SQL_MODE='PIPES_AS_CONCAT';"},
        {"SET SQL_MODE=@OLD_OBJECT_SQL_MODE;", "SET SQL_MODE='NO_AUTO_VALUE_ON_ZERO' ;"},
        {"/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;", "SET SQL_MODE='STRICT_TRANS_TABLES' ;"},
        {"/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */;", "SET CHARACTER_SET_CLIENT='utf8mb4' ;"},
        // A setting that does not change the reading, not followed here, runs as written.
        {"SET @OLD_OBJECT_COLLATION_CONNECTION=@@COLLATION_CONNECTION, COLLATION_CONNECTION='latin1_bin';",
         "SET @OLD_OBJECT_COLLATION_CONNECTION=@@COLLATION_CONNECTION, COLLATION_CONNECTION='latin1_bin';"},
        {"SET TIME_ZONE='+00:00', COLLATION_CONNECTION=@OLD_OBJECT_COLLATION_CONNECTION;",
         "SET TIME_ZONE='+00:00', COLLATION_CONNECTION=@OLD_OBJECT_COLLATION_CONNECTION;"},
    };
    for (const auto& c : steps) EXPECT_EQ(Checked(target, c.script), c.expected) << c.script;
    // The database's default around a stored object: the change back is the target's own;
    // a change to the default the target has, and its change back, are skipped.
    target.SetDatabaseDefault("latin1_swedish_ci");
    const struct {
        std::string script, expected;
    } defaults[] = {
        {"ALTER DATABASE COLLATE 'utf8mb4_general_ci';", "ALTER DATABASE COLLATE 'utf8mb4_general_ci';"},
        {"ALTER DATABASE COLLATE 'utf8mb4_general_ci';", "ALTER DATABASE COLLATE 'latin1_swedish_ci' ;"},
        {"ALTER DATABASE COLLATE 'LATIN1_swedish_ci';", "skip"},
        {"ALTER DATABASE COLLATE 'utf8mb4_bin';", "skip"},
        {"alter database a character set utf8mb4;", "alter database `b` character set utf8mb4;"},
        {"alter database collate = utf8mb4_bin;", "ALTER DATABASE COLLATE 'latin1_swedish_ci' ;"},
    };
    for (const auto& c : defaults) EXPECT_EQ(Checked(target, c.script), c.expected) << c.script;
    // From the first statement again: no copy taken yet.
    target.Restart();
    EXPECT_EQ(Checked(target, "SET SQL_MODE=@OLD_SQL_MODE;"), NotBackup("OLD_SQL_MODE"));
}

// The shapes above on the test server, run as the restore runs a script into another
// database (every statement checked, then each run as checked): each is refused before
// anything runs, or runs with nothing outside the target changed.
TEST(RestoreTarget, HostileScriptsLeaveEverythingOutsideTheTargetAlone) {
    const kvtest::ServerAddress addr = kvtest::MainServer();
    kvtest::ClientSql(addr, "drop database if exists kvrt_b; create database kvrt_b; drop database if exists kvrt_c; "
                            "create database kvrt_c; create table kvrt_c.victim (n int); insert into kvrt_c.victim "
                            "values (1); create sequence kvrt_c.s;");
    auto outside = [&] {
        return kvtest::ClientSql(addr, "checksum table kvrt_c.victim; select * from kvrt_c.s; "
                                       "select count(*) from mysql.global_priv where User = 'PUBLIC'; "
                                       "select count(*) from mysql.db where Db like 'kvrt%'; "
                                       "select count(*) from mysql.func where name like 'kvrt%'; "
                                       "select count(*) from information_schema.TABLES where TABLE_SCHEMA = 'kvrt_b' "
                                       "and CREATE_OPTIONS like '%union%'");
    };
    const std::string before = outside();
    TMySQLServer server;
    kvtest::Configure(server, addr, "kvrt_b");
    server.ExecSQL("set session sql_mode = 'STRICT_TRANS_TABLES'");
    TRestoreTarget target("kvrt_b", "kvrt_a", true, {"kvrt_a", "kvrt_b", "kvrt_c", "mysql"});
    target.SetSession({{"SQL_MODE", "'STRICT_TRANS_TABLES'"}, {"CHARACTER_SET_CLIENT", "'utf8mb4'"}});
    target.SetServer(server.IntVer(), true);

    // "refused: ...", or "ran" when every statement ran, or the server's failure.
    auto restore = [&](const std::string& script) { return Restored(target, server, script); };
    const std::string refusedScripts[] = {
        "create table t1 (n int);\ndelimiter ;;\ncreate trigger tr1 before insert on t1 for each row begin "
        "set @x = /*!00000 '*/' */; insert into kvrt_c.victim values (666); end -- ';;\ndelimiter ;\n"
        "insert into t1 values (1);\n",
        "create table t2 (id int) comment /*!50000 '*/' select setval(kvrt_c.s, 5006) as id */ # ';\n",
        "create table t3 (x int) comment /*!00000 '*/' engine=MRG_MyISAM union=(kvrt_c.victim) */;\n",
        "create table t4 (x int) comment /*!00000 '*/' data directory='/tmp/kvrt-dd' */;\n",
        "create table t5 (x int) --\x7f '\nas select setval(kvrt_c.s, 77) as y; -- ';\n",
        "create table t6 (x int);\ncreate trigger tr6 before insert on t6 for each row set @x = 1 --\x7f '\n"
        ", @y = setval(kvrt_c.s, 78); -- ';\ninsert into t6 values (1);\n",
        "create table t7 (x int);\ncreate trigger tr7 before insert on t7 for each row set @a = 'x\\', "
        "@b = setval(kvrt_c.s, 99), @c = '';\ninsert into t7 values (1);\n",
        "grant all on kvrt_a.* to public with grant option;\n",
        "grant select on kvrt_a.* to current_user;\n",
        "create function kvrt_f returns string soname 'ha_kvrt.so';\n",
        "create table t11 (x int) /*!999999 '*/ , y int) -- ' */;\n",
    };
    for (const std::string& script : refusedScripts) {
        EXPECT_EQ(0u, restore(script).find("refused: ")) << script;
        EXPECT_EQ("", kvtest::ClientSql(addr, "show tables", "kvrt_b")) << script;
    }
    // A trigger sets the script's copy of the mode to one that reads backslashes as plain
    // characters: the mode put back is the one the check followed, and the next row
    // reads as checked.
    EXPECT_EQ("ran", restore("/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;\n"
                             "create table t8 (v varchar(20));\ncreate trigger tr8 before insert on t8 for each row "
                             "set @OLD_SQL_MODE = 'NO_BACKSLASH_ESCAPES';\ninsert into t8 values ('x');\n"
                             "/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;\ninsert into t8 values ('a\\'b');\n"));
    server.ExecSQL("create table kvrt_b.mode as select @@session.sql_mode as m");
    EXPECT_EQ("a'b\nx\n", kvtest::ClientSql(addr, "select v from t8 order by v", "kvrt_b"));
    EXPECT_EQ("STRICT_TRANS_TABLES\n", kvtest::ClientSql(addr, "select m from mode", "kvrt_b"));
    // Read alike, run alike: the quoted "*/" is the comment, the "--" before DEL hides one.
    EXPECT_EQ("ran", restore("create table t9 (x int) comment /*!00000 '*/' */;\n"
                             "create table t10 (x int) --\x7f comment 'hidden'\n;\n"));
    EXPECT_EQ("t10\t\nt9\t*/\n", kvtest::ClientSql(addr, "select TABLE_NAME, TABLE_COMMENT from information_schema.TABLES "
                                                        "where TABLE_SCHEMA = 'kvrt_b' and TABLE_NAME in ('t9', 't10') "
                                                        "order by TABLE_NAME"));
    // Comments gated above the server's version are not run; those at or below it are.
    EXPECT_EQ("ran", restore("create table t12 (x int) /*!999999 , y int */ /*!80016 , z int */ "
                             "/*!100000 comment 'opened' */;\n/*!999999 insert into kvrt_c.victim values (668) */;\n"));
    EXPECT_EQ("x\topened\n", kvtest::ClientSql(addr, "select group_concat(COLUMN_NAME), TABLE_COMMENT from "
                                                   "information_schema.COLUMNS join information_schema.TABLES "
                                                   "using (TABLE_SCHEMA, TABLE_NAME) where TABLE_SCHEMA = 'kvrt_b' "
                                                   "and TABLE_NAME = 't12'"));
    // A comment of a body is written back as one the server ends where the check did.
    EXPECT_EQ("ran", restore("delimiter ;;\ncreate procedure t13() begin -- */ insert into kvrt_c.victim values (669); /*\n"
                             "# /*!00000 insert into kvrt_c.victim values (670) */\nselect 1 as one; end;;\n"));
    server.ExecSQL("call t13()");
    EXPECT_EQ("1\n", kvtest::ClientSql(addr, "select count(*) from information_schema.ROUTINES where ROUTINE_SCHEMA = "
                                            "'kvrt_b' and ROUTINE_DEFINITION like '%/* * / insert into kvrt_c.victim "
                                            "values (669); / * */%'"));
    EXPECT_EQ(before, outside());
    kvtest::ClientSql(addr, "drop database kvrt_b; drop database kvrt_c;");
}

// The forms of a qualified name on the test server: a script of a database restored into
// another one while the database it was made of stands beside it with the same objects.
// Every form is mapped, so that the copy's triggers, procedures and prepared statements
// write the copy; naming a third database, or granting, is refused before anything runs.
// Neither the original nor the third database changes.
TEST(RestoreTarget, EveryFormOfANameWritesOnlyTheTargetOnTheServer) {
    const kvtest::ServerAddress addr = kvtest::MainServer();
    const std::string objects = R"(
        create table log (n int, s varchar(10));
        create table t (id int);
        create table u (id int, key i (id));
        create table w (id int);
        create procedure q() insert log values (0, 'q');
    )";
    kvtest::ClientSql(addr, "drop database if exists kvrt_a; create database kvrt_a; drop database if exists kvrt_b; "
                            "create database kvrt_b; drop database if exists kvrt_c; create database kvrt_c;");
    kvtest::ClientSql(addr, objects, "kvrt_a");
    kvtest::ClientSql(addr, objects, "kvrt_c");
    auto outside = [&] {
        std::string all;
        for (const char* db : {"kvrt_a", "kvrt_c"})
            all += kvtest::ClientSql(addr, "checksum table log, t, u, w; show tables; show index from u; "
                                           "select count(*) from information_schema.ROUTINES where ROUTINE_SCHEMA = database()",
                                     db);
        return all + kvtest::ClientSql(addr, "select count(*) from mysql.db where Db like 'kvrt%'");
    };
    const std::string before = outside();
    TMySQLServer server;
    kvtest::Configure(server, addr, "kvrt_b");
    TRestoreTarget target("kvrt_b", "kvrt_a", true, {"kvrt_a", "kvrt_b", "kvrt_c", "mysql"});
    target.SetSession({{"SQL_MODE", "''"}, {"CHARACTER_SET_CLIENT", "'utf8mb4'"}});
    target.SetServer(server.IntVer(), true);

    // Each refused whole: the target stays empty.
    const std::string refused[] = {
        "create table log (n int);\ncreate trigger tr after insert on log for each row insert kvrt_c.log values (1, 'c');\n",
        "create table log (n int);\ncreate trigger tr after insert on log for each row replace kvrt_c.log values (1, 'c');\n",
        "create procedure p() call kvrt_c.q;\n",
        "create procedure p() rename table w to kvrt_c.w2;\n",
        "create procedure p() alter table w rename to kvrt_c.w2;\n",
        "create procedure p() create view kvrt_c.v as select 1;\n",
        "create procedure p() drop index i on kvrt_c.u;\n",
        "create procedure p() prepare s from 'insert into kvrt_c.log values (1, ''c'')';\n",
        "create table w (id int);\ninsert kvrt_c.w values (1);\n",
        "grant select on kvrt_a.* to current_user;\n",
        "grant all on kvrt_a.* to public with grant option;\n",
        // A setting a procedure sets stays with the session that calls it, which writes
        // other databases too.
        "create procedure p() set autocommit = 0;\n",
        "create procedure p() set session sql_log_bin = 0, timestamp = 1;\n",
        "delimiter ;;\ncreate procedure p() begin begin declare insert_id int; end; set insert_id = 5; end;;\n",
        "create procedure p() create definer = root@localhost view v as select 1;\n",
        // Other sessions' statements, shown to whoever may read the view.
        "create sql security definer view v as select info from information_schema.processlist;\n",
    };
    for (const std::string& script : refused) {
        EXPECT_EQ(0u, Restored(target, server, script).find("refused: ")) << script;
        EXPECT_EQ("", kvtest::ClientSql(addr, "show tables; show procedure status where Db = 'kvrt_b'", "kvrt_b"))
            << script;
    }
    // An account that does not see kvrt_c (the server lists only its own databases), or a
    // database made later: a name where a table goes is a database's all the same.
    TRestoreTarget unseen("kvrt_b", "kvrt_a", true, {"kvrt_b"});
    unseen.SetSession({{"SQL_MODE", "''"}, {"CHARACTER_SET_CLIENT", "'utf8mb4'"}});
    unseen.SetServer(server.IntVer(), true);
    for (const std::string script : {"create procedure p() sql security invoker alter table w rename as kvrt_c.w2;\n",
                                     "create procedure p() sql security invoker create table x like kvrt_c.w;\n",
                                     "create procedure p() sql security invoker insert into kvrt_c.w values (1);\n"}) {
        EXPECT_EQ("refused: The statement would name the database \"kvrt_c\"; a restore into \"kvrt_b\" writes no other "
                  "database.",
                  Restored(unseen, server, script))
            << script;
        EXPECT_EQ("", kvtest::ClientSql(addr, "show procedure status where Db = 'kvrt_b'", "kvrt_b")) << script;
    }

    // Mapped: run, then every trigger fired and every procedure called in the copy.
    EXPECT_EQ("ran", Restored(target, server, "use kvrt_a;\n" + objects + R"(
        delimiter ;;
        create trigger tr1 after insert on t for each row insert kvrt_a.log values (new.id, 'tr1');;
        create trigger tr2 after insert on t for each row follows tr1 replace kvrt_a.log values (new.id, 'tr2');;
        create trigger tr3 after insert on t for each row follows tr2 insert ignore kvrt_a.log set n = new.id, s = 'tr3';;
        create trigger tr4 after insert on t for each row follows tr3 insert delayed kvrt_a.log values (new.id, 'tr4');;
        create procedure p1() call kvrt_a.q;;
        create procedure p2() rename table w to kvrt_a.w2;;
        create procedure p3() alter table kvrt_a.w2 rename to kvrt_a.w3;;
        create procedure p4() create view kvrt_a.v as select id from t;;
        create procedure p5() drop index i on kvrt_a.u;;
        create procedure p6() begin prepare s from 'insert into kvrt_a.log values (6, ''p6'')'; execute s; deallocate prepare s; end;;
        create definer = 'kvrt_nobody'@'%' procedure p7(k int) sql security definer
        begin declare n int default k; set n = n + 1, foreign_key_checks = 1; insert kvrt_a.log values (n, 'p7'); end;;
        create definer = 'kvrt_nobody'@'%' sql security definer view vd as select n from kvrt_a.log;;
        delimiter ;
        insert kvrt_a.t values (1);
    )")) << "mapped";
    kvtest::ClientSql(addr, "insert into t values (2); call p1(); call p2(); call p3(); call p4(); call p5(); call p6(); "
                            "call p7(6);",
                      "kvrt_b");
    EXPECT_EQ("0\tq\n1\ttr1\n1\ttr2\n1\ttr3\n1\ttr4\n2\ttr1\n2\ttr2\n2\ttr3\n2\ttr4\n6\tp6\n7\tp7\n",
              kvtest::ClientSql(addr, "select n, s from log order by n, s", "kvrt_b"));
    // The restoring account owns what the script made with another definer: its routine
    // and view run with that account's rights, none other's.
    EXPECT_EQ("1\t1\t11\n", kvtest::ClientSql(addr, "select (select DEFINER = current_user() from "
                                                   "information_schema.ROUTINES where ROUTINE_SCHEMA = 'kvrt_b' and "
                                                   "ROUTINE_NAME = 'p7'), (select DEFINER = current_user() from "
                                                   "information_schema.VIEWS where TABLE_SCHEMA = 'kvrt_b' and "
                                                   "TABLE_NAME = 'vd'), (select count(*) from vd)",
                                           "kvrt_b"));
    EXPECT_EQ("log\nt\nu\nv\nvd\nw3\n", kvtest::ClientSql(addr, "show tables", "kvrt_b"));
    EXPECT_EQ("", kvtest::ClientSql(addr, "show index from u", "kvrt_b"));
    EXPECT_EQ(before, outside());
    kvtest::ClientSql(addr, "drop database kvrt_a; drop database kvrt_b; drop database kvrt_c;");
}

// A restore learns from the account's grants, as SHOW GRANTS lists them (its own, its
// active roles', PUBLIC's), which rights it holds on the target: a database grant holds
// on the databases its pattern names, a table's or routine's grant on that object only
// (a column's on no table); a grant this reading cannot follow leaves every right not
// known; never No where the server would give it.
TEST(AccountRights, GrantsAsTheServerListsThem) {
    const std::vector<std::string> lines = {
        "GRANT USAGE ON *.* TO `u`@`%` IDENTIFIED BY PASSWORD '*AB'",
        "GRANT INSERT, CREATE, DROP ON `sho_`.* TO `u`@`%`",
        "GRANT SELECT (`a`, `b`), TRIGGER ON `shop`.`t` TO `u`@`%`",
        "GRANT EXECUTE, ALTER ROUTINE ON PROCEDURE `shop`.`p` TO `u`@`%`",
        "GRANT PROXY ON ''@'%' TO 'u'@'%' WITH GRANT OPTION",
        "GRANT `rr` TO `u`@`%`",
        "GRANT ALTER ON `shop`.* TO `rr`",
        "GRANT CREATE ROUTINE ON *.* TO `rr`",
        "GRANT ALL PRIVILEGES ON `all\\_of`.* TO PUBLIC",
        "SET DEFAULT ROLE `rr` FOR `u`@`%`",
    };
    const TAccountRights rights = TAccountRights::FromGrants(lines, "u@%");
    using H = TAccountRights::THeld;
    using On = TAccountRights::TOn;
    const struct {
        std::string privilege, database;
        bool caseSensitive;
        H held;
        On on = On::Database;
        std::string name = {};
    } cases[] = {
        {"INSERT", "shop", true, H::Yes},          {"INSERT", "shoe", true, H::Yes},
        {"INSERT", "shoes", true, H::No},          {"ALTER", "shop", true, H::Yes},
        {"ALTER", "SHOP", true, H::No},            {"ALTER", "SHOP", false, H::Yes},
        {"TRIGGER", "shop", true, H::No},          {"ALTER ROUTINE", "shop", true, H::No},
        {"TRIGGER", "shoe", true, H::No},          {"CREATE ROUTINE", "any", true, H::Yes},
        {"DELETE", "all_of", true, H::Yes},        {"DELETE", "allxof", true, H::No},
        {"DELETE", "shop", true, H::No},
        // On a table or routine: its own grant, or one on the database.
        {"TRIGGER", "shop", true, H::Yes, On::Table, "t"},
        {"TRIGGER", "shop", true, H::No, On::Table, "T"},
        {"TRIGGER", "shop", false, H::Yes, On::Table, "T"},
        {"TRIGGER", "shop", true, H::No, On::Table, "u"},
        {"SELECT", "shop", true, H::No, On::Table, "t"},  // on two of its columns only
        {"ALTER", "shop", true, H::Yes, On::Table, "u"},
        {"ALTER ROUTINE", "shop", true, H::Yes, On::Procedure, "P"},
        {"ALTER ROUTINE", "shop", true, H::No, On::Function, "p"},
        {"EXECUTE", "shop", true, H::No, On::Procedure, "q"},
        {"CREATE ROUTINE", "shop", true, H::Yes, On::Procedure, "p"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rights.Holds(c.privilege, c.database, c.caseSensitive, c.on, c.name), c.held)
            << c.privilege << " " << c.database << " " << c.name;
    // Grants on columns hold on a table where they name every column written.
    EXPECT_EQ(H::Yes, rights.HoldsOnColumns("SELECT", "shop", true, "t", {"a", "B"}));
    EXPECT_EQ(H::No, rights.HoldsOnColumns("SELECT", "shop", true, "t", {"a", "c"}));
    EXPECT_EQ(H::No, rights.HoldsOnColumns("SELECT", "shop", true, "u", {"a"}));
    EXPECT_EQ(H::Yes, rights.HoldsOnColumns("TRIGGER", "shop", true, "t", {"x"}));
    // Of one grantee's grants on databases the server reads only the most specific that
    // matches: the one naming the database before any pattern; of patterns that differ on
    // the right, which one it reads is not known. The grantees' grants are joined.
    const TAccountRights overlap = TAccountRights::FromGrants(
        {"GRANT SELECT, DELETE ON `s%`.* TO `u`@`%`", "GRANT INSERT ON `shop`.* TO `u`@`%`",
         "GRANT SELECT ON `sa_es`.* TO `u`@`%`", "GRANT UPDATE ON `sh\\_x`.* TO `u`@`%`",
         "GRANT SELECT ON `sh%`.* TO `u`@`%`", "GRANT UPDATE ON `sho%`.* TO `rr`",
         "GRANT SELECT (`a`) ON `shop`.`t` TO `u`@`%`"},
        "u@%");
    const struct {
        std::string privilege, database;
        H held;
    } overlapping[] = {
        {"SELECT", "shop", H::No},   {"INSERT", "shop", H::Yes},    {"UPDATE", "shop", H::Yes},
        {"SELECT", "sales", H::Yes}, {"DELETE", "sales", H::Unknown}, {"DELETE", "sport", H::Yes},
        {"SELECT", "sh_x", H::No},   {"UPDATE", "sh_x", H::Yes},    {"DELETE", "shoe", H::Unknown},
    };
    for (const auto& c : overlapping)
        EXPECT_EQ(overlap.Holds(c.privilege, c.database, true), c.held) << c.privilege << " " << c.database;
    // A grant on a column does where the right is asked on it, or on some column.
    EXPECT_EQ(H::Yes, overlap.HoldsOnColumns("SELECT", "shop", true, "t", {"A"}));
    EXPECT_EQ(H::Yes, overlap.HoldsOnSomeColumn("SELECT", "shop", true, "t"));
    EXPECT_EQ(H::No, overlap.HoldsOnSomeColumn("SELECT", "shop", true, "u"));
    EXPECT_EQ(H::No, overlap.HoldsOnSomeColumn("DELETE", "shop", true, "t"));
    // A grant this reading does not know: no right is said to be lacking.
    std::vector<std::string> odd = lines;
    odd.push_back("GRANT SELECT ON TABLE FUNCTION x TO `u`@`%`");
    EXPECT_EQ(TAccountRights::FromGrants(odd, "u@%").Holds("DELETE", "shop", true), H::Unknown);
}

// The privileges a script needs on the target, by its statements' kinds; a change of the
// database's default to the one it has is left out and needs none, into another database
// and into the script's own.
TEST(RestoreTarget, PrivilegesTheStatementsNeed) {
    const std::string script[] = {
        "drop table if exists `t`;", "create table `t` (id int);", "insert into `t` values (1);",
        "ALTER DATABASE COLLATE 'latin1_swedish_ci';", "drop procedure if exists `p`;",
        "create procedure `p`() select 1;", "ALTER DATABASE COLLATE 'latin1_swedish_ci';",
        "create definer = root@localhost trigger tr after insert on t for each row set @x = 1;",
        "CREATE ALGORITHM=UNDEFINED VIEW `v` AS select 1 AS `x`;", "/*!40000 ALTER TABLE `t` ENABLE KEYS */;",
    };
    const std::vector<std::string> needed = {"DROP",           "CREATE",  "INSERT",      "ALTER ROUTINE",
                                             "CREATE ROUTINE", "TRIGGER", "CREATE VIEW", "ALTER"};
    for (const std::string archive : {"a", "b"}) {
        SCOPED_TRACE(archive);
        TRestoreTarget target("b", archive, true, {"a", "b"});
        target.SetDatabaseDefault("latin1_swedish_ci");
        for (const std::string& statement : script)
            EXPECT_EQ(Checked(target, statement) == "skip", statement.starts_with("ALTER DATABASE")) << statement;
        EXPECT_EQ(needed, target.Privileges());
        // Each on what the server checks it on: a table's right on the table, CREATE
        // ROUTINE on the database alone, a trigger's on its table.
        using N = TRestoreTarget::TNeed;
        using On = N::TOn;
        const std::vector<N> needs = {
            {"DROP", On::Table, "t", ""},         {"CREATE", On::Table, "t", ""},
            {"INSERT", On::Table, "t", ""},       {"ALTER ROUTINE", On::Procedure, "p", ""},
            {"CREATE ROUTINE", On::Database, "", ""}, {"TRIGGER", On::Table, "t", ""},
            {"CREATE VIEW", On::Table, "v", ""},  {"ALTER", On::Table, "t", ""},
        };
        EXPECT_EQ(needs, target.Needs());
        // A change of the default without a name is the target's.
        TRestoreTarget other("b", archive, true, {"a", "b"});
        other.SetDatabaseDefault("utf8mb4_bin");
        Checked(other, "ALTER DATABASE COLLATE 'latin1_swedish_ci';");
        Checked(other, "ALTER DATABASE `" + archive + "` CHARACTER SET latin1;");
        EXPECT_EQ((std::vector<N>{{"ALTER", On::Database, "", ""}}), other.Needs());
        EXPECT_EQ((std::map<std::string, std::string>{{"TR", "t"}}), target.TriggerTables());
    }
    // Into its own database a change to another default runs, and needs ALTER.
    TRestoreTarget own("b", "b", true, {"b"});
    own.SetDatabaseDefault("latin1_swedish_ci");
    EXPECT_EQ("ALTER DATABASE COLLATE 'utf8mb4_bin';", Checked(own, "ALTER DATABASE COLLATE 'utf8mb4_bin';"));
    EXPECT_EQ("skip", Checked(own, "alter database `b` collate utf8mb4_bin;"));
    EXPECT_EQ(std::vector<std::string>{"ALTER"}, own.Privileges());
    // Only while the session stands in it and its default is known: after a USE of
    // another database the change is that one's, and once the script dropped or made it
    // anew the target's default is not known.
    own.Restart();
    const struct {
        std::string statement;
        bool skipped;
    } steps[] = {
        {"use `c`;", false},
        {"ALTER DATABASE COLLATE 'latin1_swedish_ci';", false},
        {"use b;", false},
        {"ALTER DATABASE COLLATE 'latin1_swedish_ci';", true},
        {"create database if not exists b;", false},
        {"/*!40101 ALTER DATABASE COLLATE 'latin1_swedish_ci' */;", true},
        {"drop database b;", false},
        {"create database b collate utf8mb4_bin;", false},
        {"ALTER DATABASE COLLATE 'latin1_swedish_ci';", false},
        {"ALTER DATABASE COLLATE 'latin1_swedish_ci';", true},
        {"create or replace database b;", false},
        {"ALTER DATABASE b COLLATE 'latin1_swedish_ci';", false},
    };
    for (const auto& step : steps) EXPECT_EQ(step.skipped, Checked(own, step.statement) == "skip") << step.statement;
}

// The database's backup script, as a backup writes it: every table, its triggers, the
// routines and the views.
static bool BackupToScript(const kvtest::ServerAddress& addr, const std::string& db, const QString& script) {
    TMySQLDump dump;
    kvtest::Configure(dump.Source(), addr, db);
    dump.SetWholeDatabase(true);
    dump.SetTargetDatabase(db);
    dump.SetTrgOptions(DumpTrgBackup);
    dump.SetDumpRoutines(true);
    dump.SetShowErrors(false);
    dump.SetFileName(script);
    return dump.Execute(false);
}

// Every object of db with its definition, and the checksums of tables (a list).
static std::string ObjectsState(const kvtest::ServerAddress& addr, const std::string& db, const std::string& tables) {
    return kvtest::ClientSql(addr, "checksum table " + tables + "; "
                                   "select ROUTINE_TYPE, ROUTINE_NAME, ROUTINE_DEFINITION from "
                                   "information_schema.ROUTINES where ROUTINE_SCHEMA = database() order by 2; "
                                   "select TRIGGER_NAME, EVENT_OBJECT_TABLE, ACTION_STATEMENT from "
                                   "information_schema.TRIGGERS where TRIGGER_SCHEMA = database(); "
                                   "select TABLE_NAME, VIEW_DEFINITION from information_schema.VIEWS where "
                                   "TABLE_SCHEMA = database()",
                             db);
}

// A restore into the database's own name stopped before any one of its statements: what
// it had dropped or begun to replace and not finished (a table with its rows, the trigger
// its table's drop took with it, a function, a view) is made again from the backup, so
// the database holds after every stop what it held before; the stop's message says what
// was made again.
TEST(RestoreRun, StoppedAnywhereIntoItsOwnDatabaseKeepsEveryObject) {
    const kvtest::ServerAddress addr = kvtest::MainServer();
    const std::string db = "kvrt_own";
    kvtest::ClientSql(addr, "drop database if exists " + db + "; create database " + db + ";");
    kvtest::ClientSql(addr, "create table t1 (id int primary key, v varchar(10));\n"
                            "insert into t1 values (1, 'one'), (2, 'two'), (3, 'three');\n"
                            "create table t2 (s varchar(20));\n"
                            "create function f1(k int) returns int deterministic return k * 2;\n"
                            "create procedure p1() insert into t2 values ('p1');\n"
                            "create trigger tr1 after insert on t1 for each row insert into t2 values (f1(new.id));\n"
                            "create view v1 as select v from t1;\n"
                            "insert into t2 values ('kept');\n",
                      db);
    auto state = [&] {
        return ObjectsState(addr, db, "t1, t2");
    };
    const std::string before = state();
    kvtest::TempDir dir;
    const QString script = QString::fromStdString(dir.File("backup.sql"));
    ASSERT_TRUE(BackupToScript(addr, db, script));
    auto restore = [&](int stopAt, int* sent) {
        TMySQLServer server;
        kvtest::Configure(server, addr, db);
        server.Open();
        TRestoreRun run(server, db, script);
        run.Prepare();
        int n = 0;
        try {
            run.Run([&](TRestoreRun::TPass pass) {
                if (pass == TRestoreRun::TPass::Send && ++n == stopAt) throw EAbort("Operation aborted");
            });
        } catch (const EAbort& e) {
            if (sent) *sent = n;
            return std::string(e.what());
        }
        if (sent) *sent = n;
        return std::string("ran");
    };
    int statements = 0;
    ASSERT_EQ("ran", restore(0, &statements));
    ASSERT_EQ(before, state());
    ASSERT_GT(statements, 10);
    bool remadeSaid = false;
    for (int stopAt = 1; stopAt <= statements; ++stopAt) {
        SCOPED_TRACE(stopAt);
        const std::string said = restore(stopAt, nullptr);
        EXPECT_EQ(0u, said.find("Operation aborted")) << said;
        EXPECT_EQ(before, state()) << said;
        if (said.find("made again from the backup: `t1`, trigger `tr1`") != std::string::npos) remadeSaid = true;
    }
    EXPECT_TRUE(remadeSaid);
    kvtest::ClientSql(addr, "drop database " + db);
}

namespace {

// A database of a large table with a trigger, a MEMORY table, a view and routines, and a
// backup of it, for the runs whose link the server drops.
struct TLinkLostCase {
    kvtest::ServerAddress addr;
    std::string db;
    kvtest::TempDir dir;
    QString script;

    TLinkLostCase(kvtest::ServerAddress a, std::string name) : addr(std::move(a)), db(std::move(name)) {
        kvtest::ClientSql(addr, "drop database if exists " + db + "; create database " + db + ";");
        kvtest::ClientSql(addr, "create table a_big (id int primary key, v varchar(20)) engine=InnoDB;\n"
                                "insert into a_big select seq, concat('row ', seq) from seq_1_to_4500;\n"
                                "create table log (s varchar(40));\n"
                                "create table m (k int primary key, w varchar(10)) engine=MEMORY;\n"
                                "insert into m values (1, 'a'), (2, 'b');\n"
                                "create function f1(k int) returns int deterministic return k * 2;\n"
                                "create procedure p1() insert into log values ('p1');\n"
                                "create trigger tr_a after insert on a_big for each row insert into log values (f1(new.id));\n"
                                "create view v1 as select v from a_big where id > 10;\n"
                                "insert into log values ('kept');\n",
                          db);
        script = QString::fromStdString(dir.File("backup.sql"));
        EXPECT_TRUE(BackupToScript(addr, db, script));
    }
    ~TLinkLostCase() { kvtest::ClientSql(addr, "drop database if exists " + db); }

    // Every object with its definition, every table's checksum.
    std::string State() const {
        return ObjectsState(addr, db, "a_big, log, m");
    }

    // The statement numbers (as the run reads them) of the third of a_big's INSERTs, of
    // the trigger's CREATE and of the view's.
    std::vector<int> Cuts() const {
        std::vector<int> cuts;
        TSQLScriptReader reader(script, 0, 0);
        reader.SetKeepSource(true);
        std::string statement;
        int n = 0, inserts = 0;
        while (reader.Next(statement)) {
            ++n;
            if (statement.find("insert") == 0 && statement.find("into a_big ") != std::string::npos && ++inserts == 3)
                cuts.push_back(n);
            const QString text = QString::fromStdString(statement).simplified();
            const bool creates = text.contains("create", Qt::CaseInsensitive) && !text.startsWith("drop", Qt::CaseInsensitive);
            if (creates && text.contains(QRegularExpression("trigger `?tr_a`? ", QRegularExpression::CaseInsensitiveOption)))
                cuts.push_back(n);
            if (creates && text.contains(QRegularExpression("view `?v1`? ", QRegularExpression::CaseInsensitiveOption)))
                cuts.push_back(n);
        }
        EXPECT_EQ(3u, cuts.size()) << kvtest::ReadAll(script.toStdString());
        return cuts;
    }

    // Restores the backup into the database's own name on a connection of its own; at the
    // statement cut, cutLink(the run's session id) takes its link away. What the run said.
    std::string Restore(int cut, const std::function<void(const std::string&)>& cutLink, TMySQLServer& server) const {
        kvtest::Configure(server, addr, db);
        server.Open();
        const std::string session = server.SelectRows("select connection_id()").at(0).at(0).value_or("");
        TRestoreRun run(server, db, script);
        run.Prepare();
        int n = 0;
        try {
            run.Run([&](TRestoreRun::TPass pass) {
                if (pass == TRestoreRun::TPass::Send && ++n == cut) cutLink(session);
            });
        } catch (const std::exception& e) {
            return e.what();
        }
        return "ran";
    }
};

}  // namespace

// A restore into the database's own name whose link the server drops part way (another
// session's KILL CONNECTION: part way through a table's rows, before the trigger its
// table's drop took, before a view) makes again on a new link, from the backup, every
// object it had replaced: after each run every object of before is there, every table's
// checksum equals the archive's, and the connection works.
TEST(RestoreRun, LinkKilledPartWayIntoItsOwnDatabaseKeepsEveryObject) {
    const TLinkLostCase c(kvtest::MainServer(), "kvrt_killed");
    const std::string before = c.State();
    for (const int cut : c.Cuts()) {
        SCOPED_TRACE(cut);
        TMySQLServer server;
        const std::string said = c.Restore(cut, [&](const std::string& session) {
            kvtest::ClientSql(c.addr, "kill connection " + session);
        }, server);
        EXPECT_NE(std::string::npos, said.find("is made again from the backup: ")) << said;
        EXPECT_EQ(std::string::npos, said.find("could not be made again")) << said;
        EXPECT_EQ(before, c.State()) << said;
        // The connection works on its new link, in the database.
        EXPECT_EQ("4500", server.SelectRows("select count(*) from a_big").at(0).at(0).value_or(""));
    }
    // Killed while its statement runs: a_big's third INSERT waits for another session's
    // lock of the table when the kill comes.
    TMySQLServer locker, server;
    kvtest::Configure(locker, c.addr, c.db);
    locker.Open();
    std::thread killing;
    const std::string said = c.Restore(c.Cuts().front(), [&](const std::string& session) {
        locker.ExecSQL("lock tables a_big write");
        // The lock goes once the kill is done: the re-make drops the table again.
        killing = std::thread([&c, &locker, session] {
            const std::string waiting = "select count(*) from information_schema.PROCESSLIST where ID = " + session +
                                        " and INFO like 'insert%'";
            for (int i = 0; i < 100 && kvtest::ClientSql(c.addr, waiting) != "1\n"; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            kvtest::ClientSql(c.addr, "kill connection " + session);
            locker.ExecSQL("unlock tables");
        });
    }, server);
    if (killing.joinable()) killing.join();
    EXPECT_NE(std::string::npos, said.find("is made again from the backup: `a_big`")) << said;
    EXPECT_NE(std::string::npos, said.find("during query")) << said;
    EXPECT_EQ(before, c.State()) << said;
}

// The same when the server stops part way through a table's rows and starts again a
// moment later: the re-make waits for it to answer, then makes every object again.
TEST(RestoreRun, ServerRestartedPartWayIntoItsOwnDatabaseKeepsEveryObject) {
    kvtest::TempDir dir;
    kvtest::ExtraServer extra(dir.File("srv"));
    const TLinkLostCase c(extra.Address(), "kvrt_restarted");
    // A restart empties the MEMORY table, whatever the restore does.
    auto state = [&] {
        std::string out = c.State();
        const std::size_t at = out.find(c.db + ".m\t");
        if (at != std::string::npos) out.erase(at, out.find('\n', at) - at);
        return out;
    };
    const std::string before = state();
    std::thread starting;
    TMySQLServer server;
    const std::string said = c.Restore(c.Cuts().front(), [&](const std::string&) {
        extra.Stop();
        starting = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            extra.Start();
        });
    }, server);
    if (starting.joinable()) starting.join();
    EXPECT_NE(std::string::npos, said.find("is made again from the backup: `a_big`, trigger `tr_a`")) << said;
    EXPECT_EQ(before, state()) << said;

    // Stopped for good, the wait is cancelled in its box: what could not be made again is
    // named, and the backup restored again once the server answers gives it all back.
    TMySQLServerUi& ui = MySQLServerUi();
    const auto was = ui.WaitForStatement;
    QString waited;
    ui.WaitForStatement = [&](const std::function<void()>& send, const QString& kind, const std::function<void()>& cancel,
                              QObject*) {
        waited = kind;
        cancel();
        send();
        return true;
    };
    TMySQLServer stopped;
    const std::string lost = c.Restore(c.Cuts().front(), [&](const std::string&) { extra.Stop(); }, stopped);
    ui.WaitForStatement = was;
    EXPECT_EQ("CONNECT", waited.toStdString());
    EXPECT_NE(std::string::npos,
              lost.find("\nNo link to the server could be made again (the wait for the server was cancelled).\nThese "
                        "objects it had dropped or begun to replace could not be made again: `a_big`, trigger `tr_a`. "
                        "The backup holds them whole: run the restore again to make them."))
        << lost;
    extra.Start();
    TMySQLServer again;
    EXPECT_EQ("ran", c.Restore(0, [](const std::string&) {}, again));
    EXPECT_EQ(before, state());
}

// A MEMORY table made under a larger max_heap_table_size than the restoring session's: the
// run meets the server's limit part way through its rows (1114, full) and ends there; the
// re-make gives the table the room its rows need, so it comes back whole, and the session
// keeps its own limit.
TEST(RestoreRun, AMemoryTableCutShortByTheServersLimitIsMadeAgainWhole) {
    const kvtest::ServerAddress addr = kvtest::MainServer();
    const std::string db = "kvrt_heap";
    kvtest::ClientSql(addr, "drop database if exists " + db + "; create database " + db + ";");
    kvtest::ClientSql(addr, "set session max_heap_table_size = 67108864;\n"
                            "create table m (k int primary key, w varchar(100)) engine=MEMORY;\n"
                            "insert into m select seq, concat('row ', seq) from seq_1_to_3000;\n",
                      db);
    const std::string before = kvtest::ClientSql(addr, "checksum table m", db);
    kvtest::TempDir dir;
    const QString script = QString::fromStdString(dir.File("backup.sql"));
    ASSERT_TRUE(BackupToScript(addr, db, script));
    TMySQLServer server;
    kvtest::Configure(server, addr, db);
    server.Open();
    server.ExecSQL("set session max_heap_table_size = 65536");
    TRestoreRun run(server, db, script);
    run.Prepare();
    std::string said = "ran";
    try {
        run.Run([](TRestoreRun::TPass) {});
    } catch (const std::exception& e) {
        said = e.what();
    }
    EXPECT_NE(std::string::npos, said.find("is full")) << said;
    EXPECT_NE(std::string::npos, said.find("is made again from the backup: `m`.")) << said;
    EXPECT_EQ(before, kvtest::ClientSql(addr, "checksum table m", db));
    EXPECT_EQ("65536", server.SelectRows("select @@session.max_heap_table_size").at(0).at(0).value_or(""));
    kvtest::ClientSql(addr, "drop database " + db);
}

// Backups whose own statements the server refuses as they stand: a key twice among a
// table's rows, a view written before the view it reads (as backups were once written, by
// name). Restored into their own database, the run stops there, the re-make meets the
// same refusal, and the message names the object and says that running the restore again
// stops the same way, not to run it again; a second run does.
TEST(RestoreRun, WhatTheServerRefusesInTheBackupIsNamedAsWhatStopsIt) {
    const kvtest::ServerAddress addr = kvtest::MainServer();
    const std::string db = "kvrt_refused";
    const struct {
        std::string script, refused;
    } cases[] = {
        {"drop table if exists `t`;\ncreate table `t` (id int primary key);\ninsert into `t` values (1),(2),(2);\n",
         "`t` (1062 - Duplicate entry '2' for key 'PRIMARY'; Statement 4, line 4 of the file: insert into `t`"},
        {"drop table if exists `t`;\ncreate table `t` (id int);\ninsert into `t` values (1);\n"
         "drop view if exists `v_a`;\nCREATE VIEW `v_a` AS select `v_b`.`id` AS `id` from `v_b`;\n"
         "drop view if exists `v_b`;\nCREATE VIEW `v_b` AS select `t`.`id` AS `id` from `t`;\n",
         "`v_a` (1146 - Table '" + db + ".v_b' doesn't exist; Statement 6, line 6 of the file: CREATE VIEW `v_a`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        kvtest::ClientSql(addr, "drop database if exists " + db + "; create database " + db);
        kvtest::TempDir dir;
        const QString script = QString::fromStdString(dir.File("backup.sql"));
        kvtest::WriteAll(script.toStdString(), "use `" + db + "`;\n" + c.script);
        for (int run = 0; run < 2; ++run) {
            TMySQLServer server;
            kvtest::Configure(server, addr, db);
            server.Open();
            TRestoreRun restore(server, db, script);
            restore.Prepare();
            std::string said = "ran";
            try {
                restore.Run([](TRestoreRun::TPass) {});
            } catch (const std::exception& e) {
                said = e.what();
            }
            EXPECT_NE(std::string::npos, said.find("\nThese objects it had dropped or begun to replace could not be "
                                                   "made again: " + c.refused))
                << said;
            EXPECT_NE(std::string::npos, said.find("The server refuses the backup's own statements for them, so running "
                                                   "the restore again stops at them the same way."))
                << said;
            EXPECT_EQ(std::string::npos, said.find("run the restore again to make them")) << said;
        }
    }
    kvtest::ClientSql(addr, "drop database " + db);
}

// A re-make statement that fails with no word of the server (the program's own refusal,
// here a statement given while another waits in the box) is not taken as the backup's
// statement refused: the message says a second run makes the object, and one does.
TEST(RestoreRun, ARemakeFailureWithoutTheServersWordsIsLeftToASecondRun) {
    const kvtest::ServerAddress addr = kvtest::MainServer();
    const std::string db = "kvrt_unsent";
    kvtest::ClientSql(addr, "drop database if exists " + db + "; create database " + db);
    kvtest::TempDir dir;
    const QString script = QString::fromStdString(dir.File("backup.sql"));
    kvtest::WriteAll(script.toStdString(), "use `" + db + "`;\ndrop table if exists `t`;\n"
                                           "create table `t` (id int primary key);\ninsert into `t` values (1);\n");
    TMySQLServerUi& ui = MySQLServerUi();
    const auto was = ui.WaitForStatement;
    bool refuse = false;
    ui.WaitForStatement = [&](const std::function<void()>& send, const QString& kind, const std::function<void()>&,
                              QObject*) {
        if (refuse && kind == "CREATE") return false;
        send();
        return true;
    };
    auto restore = [&](int stopAt) {
        TMySQLServer server;
        kvtest::Configure(server, addr, db);
        server.Open();
        server.SetWaitsInBox(true);
        TRestoreRun run(server, db, script);
        run.Prepare();
        int n = 0;
        try {
            run.Run([&](TRestoreRun::TPass pass) {
                // Stopped before the CREATE, after the DROP ran: the re-make's CREATE is refused.
                if (pass == TRestoreRun::TPass::Send && ++n == stopAt) {
                    refuse = true;
                    throw EAbort("Operation aborted");
                }
            });
        } catch (const std::exception& e) {
            refuse = false;
            return std::string(e.what());
        }
        return std::string("ran");
    };
    const std::string said = restore(3);
    ui.WaitForStatement = was;
    EXPECT_NE(std::string::npos, said.find("could not be made again: `t` (" + TMySQLServer::RefusedMessage() +
                                           "; Statement 3, line 3 of the file: create table `t`"))
        << said;
    EXPECT_NE(std::string::npos, said.find("run the restore again to make them")) << said;
    EXPECT_EQ(std::string::npos, said.find("stops at them the same way")) << said;
    EXPECT_EQ("ran", restore(0));
    EXPECT_EQ("1\n", kvtest::ClientSql(addr, "select id from t", db));
    kvtest::ClientSql(addr, "drop database " + db);
}

// The rights a view needs, as the server asks them when it makes the view: SELECT on the
// columns it reads beyond its select list, some right on those it selects, each on the
// column or on its table; a common table expression is no table, and every table of a
// FROM list counts, however it is joined. An account restores the database's own backup
// where it holds these (by grants on the columns too); else the restore is refused before
// its first statement, naming the right and the statement, and the view is still there,
// as the server too would refuse to make it. Of a pattern and an exact grant on the
// database the server reads the exact one only. INSERT given on every column of a table
// does as well as on the table; on some of them it is refused.
TEST(RestoreRun, AViewNeedsTheRightsOfWhatItReads) {
    const kvtest::ServerAddress root = kvtest::MainServer();
    const std::string db = "kvrt_view", far = "kvrt_view_far", account = "kvrt_noselect";
    auto allButSelectOn = [&](const std::string& name) {
        return "grant insert, update, delete, create, drop, alter, index, create view, show view, trigger, create "
               "routine, alter routine, execute, event, lock tables on " + name + ".* to " + account;
    };
    const std::string allButSelect = allButSelectOn(db);
    const std::string allButInsert = "grant select, update, delete, create, drop, alter, index, create view, "
                                     "show view, trigger, create routine, alter routine, execute, event, lock tables "
                                     "on " + db + ".* to " + account + "; grant insert on " + db + ".t2 to " + account;
    const std::string lacks = "\", which the account " + account + "@% lacks; nothing has been restored.\nStatement ";
    const struct {
        std::string view, grants, refused;
        // The view as typed in the script (the server's own text of it otherwise).
        std::string typed = {};
        // The first statement that needs a right refused.
        std::string first = "VIEW `v1`";
    } cases[] = {
        {"select id from t1 where n > 0", allButSelect,
         "The restore needs the SELECT privilege on the column \"n\" of \"t1\" in the database \"" + db + lacks},
        {"select t1.id, n as m from t1", allButSelect, ""},
        {"select id from t1 where n > 0", allButSelect + "; grant select on " + db + ".t1 to " + account, ""},
        {"select a.id from t1 a join t2 b on a.id = b.id",
         allButSelect + "; grant select on " + db + ".t1 to " + account,
         "The restore needs the SELECT privilege on the column \"id\" of \"t2\" in the database \"" + db + "\""},
        // Grants on the columns read.
        {"select id from t1 where n > 0", allButSelect + "; grant select (id, n) on " + db + ".t1 to " + account, ""},
        {"select id from t2 where id in (select n from t1)",
         allButSelect + "; grant select on " + db + ".t2 to " + account + "; grant select (n) on " + db + ".t1 to " +
             account,
         ""},
        {"select id from t2 where id in (select n from t1)",
         allButSelect + "; grant select on " + db + ".t2 to " + account + "; grant select (id) on " + db + ".t1 to " +
             account,
         "The restore needs the SELECT privilege on the column \"n\" of \"t1\" in the database \"" + db + lacks},
        // A common table expression names no table.
        {"with c as (select id, n from t1) select c.id from c where c.n > 0",
         allButSelect + "; grant select (id, n) on " + db + ".t1 to " + account, ""},
        // A table joined by a comma after a JOIN's ON, of a database the account has no
        // right on.
        {"select t1.id from t1 join t2 on t1.id = t2.id, " + far + ".t4 where t1.n > 0",
         allButSelect + "; grant select on " + db + ".t1 to " + account + "; grant select on " + db + ".t2 to " +
             account,
         "The restore needs the SELECT, INSERT, UPDATE or DELETE privilege on \"t4\" in the database \"" + far + lacks,
         "select t1.id from t1 join t2 on t1.id = t2.id, " + far + ".t4 where t1.n > 0"},
        // A UNION whose first part stands in brackets reads the second part's tables too.
        {"(select id from t1) union select id from " + far + ".t4",
         allButSelect + "; grant select on " + db + ".t1 to " + account,
         "The restore needs the SELECT, INSERT, UPDATE or DELETE privilege on the column \"id\" of \"t4\" in the "
         "database \"" + far + lacks},
        // Every right on the database, none on the other database the view reads.
        {"select t1.id from t1, " + far + ".t4", "grant all on " + db + ".* to " + account,
         "The restore needs the SELECT, INSERT, UPDATE or DELETE privilege on \"t4\" in the database \"" + far + lacks},
        // SELECT on a pattern of the database's name, the other rights on the name itself:
        // the server reads the second only. Where the second is a pattern too, which of them
        // it reads is not known.
        {"select id from t1 where n > 0",
         allButSelectOn("`kvrt\\_view`") + "; grant select on `kvrt\\_vie%`.* to " + account,
         "The restore needs the SELECT privilege on the column \"n\" of \"t1\" in the database \"" + db + lacks},
        {"select id from t1 where n > 0", allButSelect + "; grant select on `kvrt\\_vie%`.* to " + account,
         "The restore needs the DROP, CREATE and INSERT privileges on \"t1\" in the database \"" + db + "\"", {},
         "drop table if exists t1;"},
        // INSERT given on every column of a table writes its rows as the table's does.
        {"select id from t1", allButInsert + "; grant insert (id, n) on " + db + ".t1 to " + account, ""},
        {"select id from t1", allButInsert + "; grant insert (id) on " + db + ".t1 to " + account,
         "The restore needs the INSERT privilege on \"t1\" in the database \"" + db + "\"", {}, "into t1 values"},
    };
    kvtest::ClientSql(root, "drop database if exists " + far + "; create database " + far + "; create table " + far +
                                ".t4 (id int); insert into " + far + ".t4 values (1)");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.view + " / " + c.grants);
        kvtest::ClientSql(root, "drop database if exists " + db + "; create database " + db +
                                    "; drop user if exists " + account + "; create user " + account +
                                    " identified by 'pw'");
        kvtest::ClientSql(root, "create table t1 (id int primary key, n int); insert into t1 values (1, 5), (2, -1);"
                                "create table t2 (id int); insert into t2 values (1);"
                                "create view v1 as " + c.view + "; " + c.grants,
                          db);
        auto state = [&] {
            return kvtest::ClientSql(root, "checksum table t1, t2; select TABLE_NAME, VIEW_DEFINITION from "
                                           "information_schema.VIEWS where TABLE_SCHEMA = database()",
                                     db);
        };
        const std::string before = state();
        kvtest::TempDir dir;
        const QString script = QString::fromStdString(dir.File("backup.sql"));
        ASSERT_TRUE(BackupToScript(root, db, script));
        if (!c.typed.empty()) {
            std::string text = kvtest::ReadAll(script.toStdString());
            const std::size_t at = text.find("VIEW `v1` AS ");
            ASSERT_NE(std::string::npos, at);
            const std::size_t end = text.find(";\r\n", at);
            text.replace(at + 13, end - at - 13, c.typed);
            kvtest::WriteAll(script.toStdString(), text);
        }
        // What the server says when the account makes the view itself.
        kvtest::ServerAddress limited = root;
        limited.user = account;
        limited.password = "pw";
        std::string made;
        const int madeStatus = kvtest::Run("mariadb --no-defaults --protocol=tcp -h " + root.host + " -P " +
                                               std::to_string(root.port) + " -u " + account + " -ppw " + db +
                                               " -e 'create or replace view v1 as " + c.view + "' 2>&1",
                                           &made);
        if (c.first == "VIEW `v1`") {
            EXPECT_EQ(c.refused.empty(), madeStatus == 0) << made;
        }
        TMySQLServer server;
        kvtest::Configure(server, limited, db);
        server.Open();
        TRestoreRun run(server, db, script);
        run.Prepare();
        int sent = 0;
        std::string said = "ran";
        try {
            run.Run([&](TRestoreRun::TPass pass) { sent += pass == TRestoreRun::TPass::Send; });
        } catch (const std::exception& e) {
            said = e.what();
        }
        if (c.refused.empty()) {
            EXPECT_EQ("ran", said);
        } else {
            EXPECT_EQ(0u, said.find(c.refused)) << said;
            EXPECT_NE(std::string::npos, said.find(c.first)) << said;
            if (c.first == "drop table if exists t1;") {
                EXPECT_NE(std::string::npos, said.find("is not shown to hold (more than one of its grants on databases "
                                                       "match \"" + db + "\", and which one the server reads is not known)"))
                    << said;
            }
            EXPECT_EQ(0, sent);
        }
        EXPECT_EQ(before, state());
    }
    kvtest::ClientSql(root, "drop database " + db + "; drop database " + far + "; drop user " + account);
}

// What a statement drops, makes or writes is read once (restore::ObjectsOf) for the rights
// a restore needs and for what a restore stopped part way makes again: for every statement
// of the table both name the same objects, and each object the re-make would make again
// is one the check asks a right on (itself, its database for a routine made, its table
// for a trigger).
TEST(RestoreTarget, RightsAndRemakeReadOneObjectOfAStatement) {
    const TServerKind server{101106, true};
    const struct {
        std::string statement, remade, needs;
    } cases[] = {
        {"DROP TABLE IF EXISTS a, `b`;", "drop T:a T:b", "DROP a, DROP b"},
        {"CREATE OR REPLACE TABLE t (x int);", "drop T:t", "CREATE t, DROP t"},
        {"CREATE TABLE IF NOT EXISTS `x``y` (i int);", "make T:x`y", "CREATE x`y"},
        {"CREATE DEFINER=`root`@`%` TRIGGER tr BEFORE INSERT ON t FOR EACH ROW SET @x = 1;", "make G:tr on t",
         "TRIGGER t"},
        {"CREATE OR REPLACE DEFINER=root@localhost TRIGGER d.tr AFTER INSERT ON d.t FOR EACH ROW SET @x = 1;",
         "make G:tr on t", "TRIGGER trigger tr, TRIGGER t"},
        {"/*!50003 CREATE*/ /*!50017 DEFINER=`root`@`localhost`*/ /*!50003 TRIGGER `tr` AFTER INSERT ON `t` FOR EACH "
         "ROW SET @x = 1 */;",
         "make G:tr on t", "TRIGGER t"},
        {"DROP TRIGGER /*!50032 IF EXISTS */ `tr`;", "drop G:tr", "TRIGGER trigger tr"},
        {"DROP TABLE `d.b`, d.c, x.e;", "drop T:d.b T:c", "DROP d.b, DROP c, DROP e in x"},
        {"DROP VIEW IF EXISTS v1, 5;", "drop T:v1", "DROP v1, DROP the database"},
        {"CREATE OR REPLACE ALGORITHM=UNDEFINED VIEW `v` AS select 1;", "make T:v", "CREATE VIEW v, DROP v"},
        // A view needs some right on the columns it selects as they stand, SELECT on what
        // it reads beyond them (a condition, a join's ON, a subquery).
        {"CREATE VIEW `v` AS select `t`.`a` AS `a`,`u`.`b` AS `c` from (`t` join `u`);", "make T:v",
         "CREATE VIEW v, SELECT, INSERT, UPDATE or DELETE t(a), SELECT, INSERT, UPDATE or DELETE u(b)"},
        {"CREATE VIEW `v` AS select `a` from (`t` join `d`.`u` on(`t`.`a` = `u`.`a`)) where exists (select 1 from "
         "`w`, x.y);",
         "make T:v", "CREATE VIEW v, SELECT t, SELECT u, SELECT w, SELECT y in x"},
        {"CREATE VIEW v (n) AS select upper(`TABLE_NAME`) from `information_schema`.`TABLES`, t2 z;", "make T:v",
         "CREATE VIEW v, SELECT t2"},
        // FROM in a function's brackets names no table.
        {"CREATE VIEW `v` AS select extract(year from `t`.`d`) AS `y`,trim(leading 'x' from `t`.`s`) AS `s`,"
         "`t`.`a` AS `a` from `t` where `t`.`a` in (select `u`.`a` from `u`);",
         "make T:v", "CREATE VIEW v, SELECT t(d,s,a), SELECT, INSERT, UPDATE or DELETE t(a), SELECT u(a)"},
        // The order of a union or a query in brackets names its results; WITH ROLLUP no column.
        {"CREATE VIEW `v` AS (select `t`.`a` AS `a` from `t`) union (select `u`.`a` AS `a` from `u`) order by `a`;",
         "make T:v", "CREATE VIEW v, SELECT, INSERT, UPDATE or DELETE t(a), SELECT, INSERT, UPDATE or DELETE u(a)"},
        {"CREATE VIEW `v` AS select `t`.`a` AS `a`,count(0) AS `n` from `t` group by `t`.`a` with rollup;", "make T:v",
         "CREATE VIEW v, SELECT t(a), SELECT, INSERT, UPDATE or DELETE t(a)"},
        // A common table expression is no table; a table joined by a comma after an ON is.
        {"CREATE VIEW `v` AS with c as (select `t`.`a` AS `a` from `t`)select `c`.`a` AS `a` from `c`;", "make T:v",
         "CREATE VIEW v, SELECT t(a)"},
        {"CREATE VIEW v AS select t.a from t join u on t.a = u.b, x.w where t.c > 0;", "make T:v",
         "CREATE VIEW v, SELECT t(a,c), SELECT, INSERT, UPDATE or DELETE t(a), SELECT u(b), "
         "SELECT, INSERT, UPDATE or DELETE w(any column) in x"},
        // Brackets past the reading's depth: the right on the whole database.
        {"CREATE VIEW `v` AS select 1 from " + std::string(300, '(') + "`t`" + std::string(300, ')') + ";", "make T:v",
         "CREATE VIEW v, SELECT the database"},
        {"ALTER DEFINER=root@localhost SQL SECURITY INVOKER VIEW v AS select 2;", "make T:v", "CREATE VIEW v, DROP v"},
        {"DROP TEMPORARY TABLE IF EXISTS t;", "drop", "DROP t"},
        {"CREATE OR REPLACE PROCEDURE p() select 1;", "make P:p", "CREATE ROUTINE the database, ALTER ROUTINE procedure p"},
        {"CREATE FUNCTION f() RETURNS int RETURN 1;", "make F:f", "CREATE ROUTINE the database"},
        {"CREATE FUNCTION x.f() RETURNS int RETURN 1;", "make", "CREATE ROUTINE database x"},
        {"DROP FUNCTION IF EXISTS d.f;", "drop F:f", "ALTER ROUTINE function f"},
        {"LOCK TABLES a READ, b AS x WRITE;", "make T:a T:b", "LOCK TABLES the database, SELECT a, SELECT b"},
        {"/*!40000 ALTER TABLE `t` DISABLE KEYS */;", "make T:t", "ALTER t"},
        {"INSERT IGNORE INTO d.`t` VALUES (1);", "make T:t", "INSERT t"},
        {"REPLACE INTO t VALUES (1);", "make T:t", "INSERT t, DELETE t"},
        {"DROP INDEX i ON t;", "drop", "INDEX t"},
    };
    using On = TRestoreTarget::TNeed::TOn;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statement);
        TStatementSplitter splitter;
        splitter.SetKeepTokens(true);
        splitter.SetKeepSource(true);
        splitter.Append(c.statement);
        splitter.Finish();
        std::string statement;
        ASSERT_TRUE(splitter.Next(statement));
        const restore::TStatement s(statement, splitter.Tokens(), server, {}, 32);
        const std::size_t n = s.Count() > 0 && s.IsEnd(s.Count() - 1) ? s.Count() - 1 : s.Count();
        const TRestoreRemake::TObjects objects = TRestoreRemake("d", true, server).ObjectsOf(s, n);
        std::string remade = objects.drop ? "drop" : "make";
        for (std::size_t i = 0; i < objects.keys.size(); ++i) remade += " " + objects.keys[i].substr(0, 1) + ":" + objects.names[i];
        if (!objects.table.empty()) remade += " on " + objects.table.substr(1);
        EXPECT_EQ(c.remade, remade);

        TRestoreTarget target("d", "d", true, {"d", "x"});
        target.SetServer(server.version, server.mariaDB);
        ASSERT_EQ(c.statement, Checked(target, c.statement));
        std::string needs;
        for (const TRestoreTarget::TNeed& need : target.Needs()) {
            std::string what;
            switch (need.on) {
                case On::Database: what = need.database.empty() ? "the database" : "database " + need.database; break;
                case On::Procedure: what = "procedure " + need.name; break;
                case On::Function: what = "function " + need.name; break;
                case On::Trigger: what = "trigger " + need.name; break;
                case On::Table:
                    what = need.name;
                    for (std::size_t i = 0; i < need.columns.size(); ++i)
                        what += (i ? "," : "(") + need.columns[i] + (i + 1 == need.columns.size() ? ")" : "");
                    if (need.someColumn) what += "(any column)";
                    break;
            }
            if (need.on != On::Database && !need.database.empty()) what += " in " + need.database;
            needs += (needs.empty() ? "" : ", ") + need.privilege + " " + what;
        }
        EXPECT_EQ(c.needs, needs);

        // Whatever the re-make would make again, the check asked a right for.
        for (std::size_t i = 0; i < objects.keys.size(); ++i) {
            const char kind = objects.keys[i][0];
            const std::string& name = objects.names[i];
            const bool asked = std::any_of(target.Needs().begin(), target.Needs().end(), [&](const auto& need) {
                if (!need.database.empty()) return false;
                switch (kind) {
                    case 'T': return need.on == On::Table && need.name == name;
                    case 'P': case 'F':
                        return (need.on == (kind == 'P' ? On::Procedure : On::Function) && need.name == name) ||
                               (need.on == On::Database && need.privilege == "CREATE ROUTINE");
                    default:
                        return (need.on == On::Trigger && need.name == name) ||
                               (need.on == On::Table && "T" + need.name == objects.table);
                }
            });
            EXPECT_TRUE(asked) << objects.keys[i];
        }
    }
}
