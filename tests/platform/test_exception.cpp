/*
 * Checks that an EFOpenError is caught as EStreamError with its message intact, and that the
 * shared test server answers a query.
 */
#include <gtest/gtest.h>

#include "platform/Exception.h"
#include "tests/support/TestServer.h"

TEST(Exception, HierarchyCarriesMessage) {
    try {
        throw EFOpenError("Cannot open file \"x\"");
    } catch (const EStreamError& e) {
        EXPECT_EQ(e.Message(), "Cannot open file \"x\"");
    }
}

TEST(TestServer, FixtureServerAnswers) {
    auto s = kvtest::MainServer();
    EXPECT_EQ(kvtest::ClientSql(s, "select 1+1"), "2\n");
}
