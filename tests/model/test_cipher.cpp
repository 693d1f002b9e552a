// Password encipherment: known vectors, round trips, the stored form and the key file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <set>
#include <cstring>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include "model/Cipher.h"
#include "model/ProgramSettings.h"
#include "platform/Exception.h"
#include "platform/Registry.h"
#include "platform/UserPrompts.h"
#include "tests/support/TestServer.h"

namespace {

using kvtest::ReadAll;
using kvtest::WriteAll;

class FixedKey : public ::testing::Test {
protected:
    void SetUp() override { SetCipherKeyText("1234ABCD"); }
    void TearDown() override { SetCipherKeyText(""); }
};

TEST_F(FixedKey, KnownVectors) {
    struct Case { const char* plain; const char* stored; };
    const Case cases[] = {
        {"", ""},
        {"a", "A8"},
        {"abcdefgh", "057A1F53892CA1A9"},
        {"abcdefghi", "057A1F53892CA1A91C"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EncryptPassword(c.plain), c.stored) << c.plain;
        EXPECT_EQ(DecryptPassword(c.stored), c.plain) << c.stored;
    }
}

TEST_F(FixedKey, RoundTripsAndStoredForm) {
    for (int len : {0, 1, 7, 8, 9, 15, 16, 17, 40}) {
        std::string plain;
        for (int i = 0; i < len; ++i) plain += static_cast<char>(0x80 + (i * 37) % 128);  // bytes above 127
        if (len > 3) plain[1] = '\0';  // any byte travels
        const std::string stored = EncryptPassword(plain);
        ASSERT_EQ(stored.size(), plain.size() * 2) << len;
        EXPECT_EQ(stored.find_first_not_of("0123456789ABCDEF"), std::string::npos) << stored;
        EXPECT_EQ(DecryptPassword(stored), plain) << len;
    }
}

TEST_F(FixedKey, LowerCaseDecodesTheSame) {
    const std::string stored = EncryptPassword("Secret-Pa55");
    std::string lower = stored;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ASSERT_NE(lower, stored);
    EXPECT_EQ(DecryptPassword(lower), "Secret-Pa55");
}

TEST_F(FixedKey, ShortPasswordsShareTheKeyStream) {
    // Under eight bytes the password is xor-ed with E(IV): equal prefixes stay equal.
    const std::string a = EncryptPassword("abcXYZ"), b = EncryptPassword("abcQ");
    EXPECT_EQ(a.substr(0, 6), b.substr(0, 6));
    EXPECT_NE(a.substr(6, 2), b.substr(6, 2));
}

TEST_F(FixedKey, GarbageNeverRaises) {
    for (const char* text : {"0", "ABC", "ZZ", "!!@@", "\xff\xfe"}) {
        std::string out;
        EXPECT_NO_THROW(out = DecryptPassword(text)) << text;
        EXPECT_EQ(out.size(), (std::strlen(text) + 1) / 2);
    }
}

TEST(Cipher, ModeZeroChainsBlocksAndTail) {
    // Chaining is the program's own: a changed first block changes every later block,
    // and decoding in place restores the input of any length.
    TCipher_Blowfish c;
    c.InitKey("key");
    EXPECT_TRUE(c.Initialized());
    EXPECT_TRUE(c.KeyFromInitKey());
    std::string a = c.EncodeString("0123456789abcdefXYZ");
    c.Done();
    std::string b = c.EncodeString("1123456789abcdefXYZ");
    c.Done();
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NE(a[i], b[i]) << i;
    std::string buf = a;
    c.DecodeBuffer(buf.data(), buf.data(), buf.size());
    EXPECT_EQ(buf, "0123456789abcdefXYZ");

    TCipher_Blowfish fresh;
    EXPECT_THROW(fresh.EncodeString("x"), EInvalidOperation);
    EXPECT_THROW(fresh.SetMode(1), EInvalidArgument);
    c.Protect();
    EXPECT_FALSE(c.Initialized());
}

TEST(CipherKeyFile, MadeOnceBesideTheHive) {
    kvtest::TempXdg xdg;
    SetCipherKeyText("");
    const QString file = CipherKeyFile();
    EXPECT_EQ(file, TRegistry::RegistryDir() + "/Kelvane.key");
    ASSERT_FALSE(QFile::exists(file));

    const std::string stored = EncryptPassword("pw");
    ASSERT_TRUE(QFile::exists(file));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // 128 random bits: the check value beside the passwords must not give the key away
    // to a search of every key.
    const std::string key = CipherKeyText();
    EXPECT_EQ(key.size(), 32u) << key;
    EXPECT_EQ(key.find_first_not_of("0123456789ABCDEF"), std::string::npos) << key;
    EXPECT_EQ(ReadAll(QFile::encodeName(file).toStdString()), key + "\n");
    EXPECT_EQ(DecryptPassword(stored), "pw");
    EXPECT_EQ(CipherKeyText(), key);  // the same key on every call

    // Another key file: the stored value no longer reads back.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(key == "1" ? "2\n" : "1\n");
    f.close();
    EXPECT_NE(DecryptPassword(stored), "pw");
}

// Settings and a key file written before keys grew to 128 bits (eight hex digits): the
// passwords read back, nothing tells of a lost key, and the key file stays as it was.
TEST(CipherKeyFile, KeyFileOfAnOlderVersionStillReadsItsPasswords) {
    kvtest::TempXdg xdg;
    SetCipherKeyText("");
    QDir().mkpath(TRegistry::RegistryDir());
    const std::string keyFile = QFile::encodeName(CipherKeyFile()).toStdString();
    WriteAll(keyFile, "1234ABCD\n");
    ::chmod(keyFile.c_str(), 0600);
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(DumpProfilesKey + "\\Nightly", true));
        reg.WriteString("SourcePwd", "057A1F53892CA1A91C");  // "abcdefghi" under that key
        reg.WriteString("TargetPwd", "A8");                  // "a"
        reg.WriteString(KeyCheckValueName, "7F0DFC3A37B9769A96345AF154B94CA7A6C8422D");
    }
    std::vector<QString> told;
    ScopedMsgBoxResponder responder([&](TMsgBoxRequest& r) {
        told.push_back(r.Text);
        return TsDialogs::mrOK;
    });
    InitializeSettings();
    ASSERT_NE(DumpProfiles.FindByName("Nightly"), nullptr);
    EXPECT_EQ(DumpProfiles.FindByName("Nightly")->SourcePwd, "abcdefghi");
    EXPECT_EQ(DumpProfiles.FindByName("Nightly")->TargetPwd, "a");
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(CipherKeyText(), "1234ABCD");
    // New passwords go under the same key, so older copies of the program read them too.
    EXPECT_EQ(EncryptPassword("abcdefgh"), "057A1F53892CA1A9");
    FinalizeSettings();
    EXPECT_EQ(ReadAll(keyFile), "1234ABCD\n");
}

// Child mode: print the key text this process settles on.
TEST(CipherKeyChild, DISABLED_Run) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("KV_CIPHER_CHILD")) << "only run as a child";
    std::printf("KEY=%s\n", CipherKeyText().c_str());
}

TEST(CipherKeyFile, ProcessesStartingTogetherAgreeOnOneKey) {
    kvtest::TempXdg xdg;
    SetCipherKeyText("");
    std::vector<std::unique_ptr<QProcess>> children;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KV_CIPHER_CHILD", "1");
    for (int i = 0; i < 6; ++i) {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->start(QCoreApplication::applicationFilePath(), {"--gtest_filter=CipherKeyChild.DISABLED_Run", "--gtest_also_run_disabled_tests"});
        children.push_back(std::move(p));
    }
    std::set<std::string> keys;
    for (auto& p : children) {
        ASSERT_TRUE(p->waitForFinished(30000));
        const QString out = QString::fromUtf8(p->readAllStandardOutput());
        const int at = out.indexOf("KEY=");
        ASSERT_GE(at, 0) << out.toStdString();
        keys.insert(out.mid(at + 4).section('\n', 0, 0).trimmed().toStdString());
    }
    EXPECT_EQ(keys.size(), 1u);
    EXPECT_EQ(*keys.begin(), CipherKeyText());
}

}  // namespace
