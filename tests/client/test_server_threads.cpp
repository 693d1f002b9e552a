// TMySQLServer on several threads at once: each thread's own connections, the stall
// watch's probe logins and the look-up that ends a session all note or read which run of
// the server a session logged into. Built under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "client/MySQLServer.h"
#include "tests/support/ServerLogin.h"
#include "tests/support/TestServer.h"

namespace {

TEST(ServerThreads, SessionsMadeOnSeveralThreadsKeepTheirServersRun) {
    kvtest::TempDir dir;
    kvtest::ExtraServer extra(dir.File("srv"));
    const kvtest::ServerAddress& a = extra.Address();
    TMySQLServer shared;
    kvtest::Configure(shared, a);
    shared.Open();
    const std::int64_t run = TMySQLServer::SessionOf(shared.Handle()).started;
    ASSERT_GT(run, 0);

    std::atomic<int> wrong{0}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            try {
                TMySQLServer own;
                kvtest::Configure(own, a);
                own.Open();
                const auto answers = own.AnswerCheck();
                for (int i = 0; i < 15; ++i) {
                    MYSQL* h = own.NewConnection();
                    const TServerSession s = TMySQLServer::SessionOf(h);
                    if (s.id == 0 || std::abs(s.started - run) > 1) ++wrong;
                    own.ReleaseConnection(h);
                    // A probe login of its own, as the stall watch's thread makes it.
                    if (!answers()) ++wrong;
                }
            } catch (const std::exception&) {
                ++failed;
            }
        });
    // Meanwhile this thread ends sessions it made and let go, as a look-up after a cut does.
    for (int i = 0; i < 15; ++i) {
        MYSQL* h = shared.NewConnection();
        const TServerSession s = TMySQLServer::SessionOf(h);
        EXPECT_LE(std::abs(s.started - run), 1);
        shared.ReleaseConnection(h);
        auto lock = shared.LockHandle();
        EXPECT_NO_THROW(shared.EndSession(shared.Handle(), s, false));
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(failed, 0);
}

}  // namespace
