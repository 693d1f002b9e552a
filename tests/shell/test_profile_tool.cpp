// kelvane-profile, the scripts' writer of saved connections: what it stores reads back
// through the program's own reader, and the password never appears in clear.
#include <gtest/gtest.h>

#include <string>

#include "client/MySQLServer.h"
#include "model/AdmServer.h"
#include "shell/ConnectionProfiles.h"
#include "tests/shell/ShellFixture.h"

using namespace shelltest;

namespace {

// Full path of the built tool under the build directory; each shell command below wraps it in
// single quotes, so the path may contain blanks.
std::string Tool() { return std::string(KV_BINARY_DIR) + "/app/kelvane-profile/kelvane-profile"; }

TEST(ProfileTool, SavesReadsBackMovesAndRemovesAConnection) {
    kvtest::TempXdg xdg;
    std::string out;
    // Each test gets a fresh temporary XDG home, so the count starts at 0. The braces with
    // 2>/dev/null drop stderr, so only the printed count reaches out.
    ASSERT_EQ(kvtest::Run("{ '" + Tool() + "' count 2>/dev/null; }", &out), 0) << out;
    EXPECT_EQ(out, "0\n");

    // The password reaches the tool on standard input rather than as an argument, and its inner
    // blanks survive into the stored value.
    ASSERT_EQ(kvtest::Run("printf 'pw with blanks\\n' | '" + Tool() + "' save 'Local demo' 127.0.0.1 23456 root", &out), 0)
        << out;
    // The name is given in a different case from the saved one and still matches; a name that
    // matches nothing makes the tool fail.
    ASSERT_EQ(kvtest::Run("'" + Tool() + "' set-port 'local DEMO' 23457", &out), 0) << out;
    EXPECT_NE(kvtest::Run("'" + Tool() + "' set-port nobody 1", &out), 0);

    TAdmServers servers;
    LoadConnections(servers);
    ASSERT_EQ(servers.Count(), 1);
    TAdmServer* s = servers[0];
    EXPECT_EQ(s->Name, "Local demo");
    EXPECT_EQ(s->Server()->Host(), "127.0.0.1");
    EXPECT_EQ(s->Server()->Port(), 23457);
    EXPECT_EQ(s->Server()->Password(), "pw with blanks");
    EXPECT_FALSE(s->AskPassword);
    EXPECT_EQ(ReadValue(ServersKey + "\\Local demo", "Pwd"), Q(EncryptPassword("pw with blanks")));

    std::string dump;
    // The whole registry database is dumped as SQL text, so the clear password must not appear
    // anywhere in it.
    kvtest::Run("sqlite3 '" + xdg.ConfigHome() + "/registry/HKEY_CURRENT_USER.db' .dump", &dump);
    EXPECT_EQ(dump.find("pw with blanks"), std::string::npos);

    ASSERT_EQ(kvtest::Run("'" + Tool() + "' remove 'Local demo'", &out), 0) << out;
    ASSERT_EQ(kvtest::Run("{ '" + Tool() + "' count 2>/dev/null; }", &out), 0);
    EXPECT_EQ(out, "0\n");
}

}  // namespace
