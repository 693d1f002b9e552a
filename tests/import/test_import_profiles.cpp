// Import profiles in the registry: many mapping lines saved and loaded back, and a stored
// "Count" that is damaged or far larger than the lines the key holds.
#include <gtest/gtest.h>

#include <QStringList>

#include "import/ImportProfiles.h"
#include "import/ImporterRegistry.h"
#include "model/AdmDatabase.h"
#include "model/AdmLists.h"
#include "model/AdmServer.h"
#include "platform/Exception.h"
#include "platform/Registry.h"
#include "tests/support/TestServer.h"

namespace {

class ImportProfiles : public ::testing::Test {
protected:
    void SetUp() override {
        server_.Name = QStringLiteral("conn");
        db_.Name = "shop";
        profile_.Name = QStringLiteral("nightly");
    }
    // The profile's key, opened for writing by hand.
    void Edit(const std::function<void(TRegistry&)>& change) {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(QLatin1Char('\\') + profile_.RegistryKey(), false));
        change(reg);
    }
    kvtest::TempXdg xdg_;
    TAdmServer server_;
    TAdmDatabase db_{&server_};
    TAdmImportProfile profile_{&db_};
};

TEST_F(ImportProfiles, ManyMappingsSaveInOneGoAndLoadBack) {
    // A save writes all values in one transaction; each value finds its place through
    // an index, so 100,000 lines take seconds, not the quarter of an hour a scan took.
    auto saved = CreateImporter(TTableTypeImport::teText);
    for (int i = 0; i < 100000; ++i) saved->Mappings << QStringLiteral("F%1=Field%1").arg(i);
    ASSERT_TRUE(SaveImportSpecification(*saved, profile_));
    auto loaded = CreateImporter(TTableTypeImport::teText);
    ASSERT_TRUE(LoadImportSpecification(*loaded, profile_));
    EXPECT_EQ(loaded->Mappings, saved->Mappings);
    // Values keep the order they were made in.
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly(QLatin1Char('\\') + profile_.RegistryKey()));
    const QStringList names = reg.GetValueNames();
    ASSERT_GT(names.size(), 100010);
    EXPECT_EQ(names.indexOf(QStringLiteral("Count")) + 1, names.indexOf(QStringLiteral("Map0")));
    EXPECT_EQ(names.indexOf(QStringLiteral("Map0")) + 99999, names.indexOf(QStringLiteral("Map99999")));
}

TEST_F(ImportProfiles, CountReadsOnlyTheLinesTheKeyHolds) {
    auto saved = CreateImporter(TTableTypeImport::teText);
    saved->Mappings = QStringList{QStringLiteral("A=Field1"), QStringLiteral("B=Field2"), QStringLiteral("C=Field3")};
    ASSERT_TRUE(SaveImportSpecification(*saved, profile_));
    const struct {
        std::uint32_t count;
        QStringList lines;
    } cases[] = {
        {0x7FFFFFFF, {"A=Field1", "B=Field2", "C=Field3"}},
        {2, {"A=Field1", "B=Field2"}},  // lines left over from a longer save stay unread
        {0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        Edit([&](TRegistry& reg) { reg.WriteInteger(QStringLiteral("Count"), int(c.count)); });
        auto loaded = CreateImporter(TTableTypeImport::teText);
        loaded->Mappings << QStringLiteral("old");
        ASSERT_TRUE(LoadImportSpecification(*loaded, profile_));
        EXPECT_EQ(loaded->Mappings, c.lines);
    }
    // A line missing below the last one reads as empty; names that only look like
    // lines ("Map01", "Mapx") are no lines.
    Edit([](TRegistry& reg) {
        reg.WriteInteger(QStringLiteral("Count"), 0x7FFFFFFF);
        reg.DeleteValue(QStringLiteral("Map1"));
        reg.WriteString(QStringLiteral("Map01"), QStringLiteral("X=1"));
        reg.WriteString(QStringLiteral("Mapx"), QStringLiteral("X=2"));
    });
    auto loaded = CreateImporter(TTableTypeImport::teText);
    ASSERT_TRUE(LoadImportSpecification(*loaded, profile_));
    EXPECT_EQ(loaded->Mappings, (QStringList{"A=Field1", "", "C=Field3"}));

    // A negative count (a DWORD of 0x80000000 and above) is refused.
    Edit([](TRegistry& reg) { reg.WriteInteger(QStringLiteral("Count"), -1); });
    EXPECT_THROW(LoadImportSpecification(*loaded, profile_), ERegistryException);
}

}  // namespace
