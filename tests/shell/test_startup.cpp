// The kelvane program itself: command-line start with an empty registry writes the
// settings defaults on its way out, and needs no display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/TestServer.h"

namespace {

std::string Program() { return std::string(KV_BINARY_DIR) + "/app/kelvane/kelvane"; }

TEST(Startup, CommandLineStartWritesSettingsDefaultsWithoutDisplay) {
    kvtest::TempXdg xdg;
    const std::string hive = xdg.ConfigHome() + "/registry/HKEY_CURRENT_USER.db";
    std::string out;
    // Any argument, even an empty one, is command-line mode: no window, no display.
    const int status = kvtest::Run("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" + Program() +
                                       "' '' 2>&1", &out);
    EXPECT_EQ(status, 1) << out;
    EXPECT_EQ(out.find("could not connect to display"), std::string::npos) << out;

    std::string values;
    ASSERT_EQ(kvtest::Run("sqlite3 '" + hive +
                              "' \"select v.name || '=' || v.data from vals v join keys k on "
                              "k.id = v.key_id where k.name = 'Kelvane' order by v.name\"",
                          &values),
              0)
        << values;
    EXPECT_NE(values.find("NoOfRows=1000"), std::string::npos) << values;
    EXPECT_NE(values.find("LimitRecord=true"), std::string::npos) << values;
}

}  // namespace
