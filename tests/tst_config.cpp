// setting/config.json: what is read, what is written, and that nothing is lost.
#include "TestProgramFolder.h"

#include "settings/AppSettings.h"
#include "settings/ConfigFile.h"

#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

// Checks that ConfigFile reads and writes setting/config.json inside a TestProgramFolder, and that
// g_appSettings works through it. The read rows start from a filled AppConfig. A failing read must
// return false and leave every field as it was. A successful read overwrites all five fields and
// blanks any that the file lacks or holds as non-text. The write tests fix the exact
// pretty-printed bytes and check that a write fails when no setting folder exists. On Unix they
// also check, by inode, that a file already holding identical bytes is kept.
class TestConfig : public QObject
{
    Q_OBJECT

private slots:
    void read_data();
    void read();
    void writeLayout();
    void writeFailsWithoutSettingFolder();
    void writeLeavesAFileThatSaysItAll_data();
    void writeLeavesAFileThatSaysItAll();
    void lastDirRoundTrip();
};

void TestConfig::read_data()
{
    QTest::addColumn<QByteArray>("contents");  // empty: no file at all
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("fields");   // productName, version, lang, lastDir, theme

    // Every row starts from this record, so the rows expecting false prove that a failed read
    // changes nothing.
    const QStringList before{"old", "0.9", "English", "/old", "t"};
    QTest::newRow("complete") << QByteArray("{\"productName\":\"P\",\"version\":\"1.2\",\"lang\":\"简体中文\","
                                            "\"lastDir\":\"/fw\",\"theme\":\"x\"}")
                              << true << QStringList{"P", "1.2", "简体中文", "/fw", "x"};
    // A successful read does not merge: fields absent from the file come back empty rather than
    // keeping the starting values.
    QTest::newRow("only lang") << QByteArray("{\"lang\": \"English\"}") << true
                               << QStringList{"", "", "English", "", ""};
    // A non-string value counts as absent, so version reads as empty rather than "3", and the read
    // still succeeds.
    QTest::newRow("number is not text") << QByteArray("{\"version\": 3, \"lang\": \"English\"}") << true
                                        << QStringList{"", "", "English", "", ""};
    QTest::newRow("not JSON keeps the record") << QByteArray("{\"lang\": ") << false << before;
    // A single blank makes the file exist yet hold no JSON. An empty QByteArray would skip the
    // write and test the missing-file case instead.
    QTest::newRow("empty file keeps the record") << QByteArray(" ") << false << before;
    QTest::newRow("missing file keeps the record") << QByteArray() << false << before;
    // Only a top-level JSON object is accepted; valid JSON of another shape still fails.
    QTest::newRow("array keeps the record") << QByteArray("[{\"lang\": \"English\"}]") << false << before;
    QTest::newRow("bare text keeps the record") << QByteArray("\"English\"") << false << before;
    // The length 5 is given explicitly because the bytes contain a NUL, which would otherwise end
    // the literal early.
    QTest::newRow("binary keeps the record") << QByteArray("\xff\x00\xfe{\x01", 5) << false << before;
}

void TestConfig::read()
{
    QFETCH(QByteArray, contents);
    QFETCH(bool, ok);
    QFETCH(QStringList, fields);

    TestProgramFolder folder;
    if (!contents.isEmpty())
        folder.writeConfig(contents);
    // The brace order is productName, version, lang, lastDir, theme, matching the order of the
    // fields column.
    AppConfig config{QStringLiteral("old"), QStringLiteral("0.9"), QStringLiteral("English"), QStringLiteral("/old"),
                     QStringLiteral("t")};
    QCOMPARE(ConfigFile::read(ConfigFile::defaultPath(), config), ok);
    QCOMPARE((QStringList{config.productName, config.version, config.lang, config.lastDir, config.theme}), fields);
}

void TestConfig::writeLayout()
{
    TestProgramFolder folder;
    // The unknown key "extra" does not stop the read, and it is absent from the expected output,
    // so only the five known fields are written.
    folder.writeConfig("{\"lang\": \"English\", \"extra\": \"dropped\"}");
    AppConfig config;
    QVERIFY(ConfigFile::read(ConfigFile::defaultPath(), config));
    config.lastDir = QStringLiteral("/home/u/固件");
    QVERIFY(ConfigFile::write(ConfigFile::defaultPath(), config));

    // The expected layout has a four-space indent, keys in alphabetical order, empty strings for
    // unset fields, non-ASCII text as is and a final newline.
    QByteArray expected("{\n"
                        "    \"lang\": \"English\",\n"
                        "    \"lastDir\": \"/home/u/固件\",\n"
                        "    \"productName\": \"\",\n"
                        "    \"theme\": \"\",\n"
                        "    \"version\": \"\"\n"
                        "}\n");
#ifdef Q_OS_WIN
    // On Windows the file is expected to have CRLF line endings, so every LF in the expectation is
    // swapped.
    expected.replace("\n", "\r\n");
#endif
    QCOMPARE(folder.readConfig(), expected);
}

void TestConfig::writeFailsWithoutSettingFolder()
{
    // The folder is made WithTools, and write must return false; the next check confirms that no
    // setting folder was created to make the write succeed.
    TestProgramFolder folder(TestProgramFolder::WithTools);
    QVERIFY(!ConfigFile::write(ConfigFile::defaultPath(), AppConfig{}));
    QVERIFY(!QFile::exists(folder.filePath(QStringLiteral("setting"))));
}

// Every start saves the language: a file that already holds the same bytes is left in
// place (no new file, no sync); one that differs in any way is replaced.
namespace {
// These are the exact bytes that write produces for the config used in
// writeLeavesAFileThatSaysItAll; every row ends with the file holding them.
const QByteArray kToolConfig("{\n"
                             "    \"lang\": \"English\",\n"
                             "    \"lastDir\": \"\",\n"
                             "    \"productName\": \"Tool\",\n"
                             "    \"theme\": \"\",\n"
                             "    \"version\": \"1.2\"\n"
                             "}\n");
} // namespace

void TestConfig::writeLeavesAFileThatSaysItAll_data()
{
    QTest::addColumn<QByteArray>("onDisk");
    QTest::addColumn<bool>("replaced");

    QTest::newRow("same bytes") << kToolConfig << false;
    // The same values without indentation are still replaced, so the comparison is on bytes, not
    // on parsed settings.
    QTest::newRow("same settings, other layout")
        << QByteArray("{\"productName\":\"Tool\",\"version\":\"1.2\",\"lang\":\"English\",\"lastDir\":\"\",\"theme\":\"\"}")
        << true;
    QTest::newRow("other language") << QByteArray(kToolConfig).replace("English", "Englisj") << true;
    // A trailing extra byte must count as different, so matching the expected bytes as a prefix is
    // not enough to keep a file.
    QTest::newRow("more after the end") << kToolConfig + "\n" << true;
    // Dropping the final newline checks the opposite case: a file that is a prefix of the expected
    // bytes is replaced too.
    QTest::newRow("cut short") << kToolConfig.left(kToolConfig.size() - 1) << true;
}

void TestConfig::writeLeavesAFileThatSaysItAll()
{
#ifndef Q_OS_UNIX
    // The replacement check needs POSIX stat, so other platforms skip the whole test.
    QSKIP("tells a replaced file by its inode");
#else
    QFETCH(QByteArray, onDisk);
    QFETCH(bool, replaced);

    TestProgramFolder folder;
    folder.writeConfig(onDisk);
    // stat takes a local 8-bit path, so the Qt path is converted with encodeName first.
    const QByteArray path = QFile::encodeName(ConfigFile::defaultPath());
    struct stat before {};
    QCOMPARE(::stat(path.constData(), &before), 0);

    const AppConfig config{QStringLiteral("Tool"), QStringLiteral("1.2"), QStringLiteral("English"), QString(), QString()};
    QVERIFY(ConfigFile::write(ConfigFile::defaultPath(), config));

    struct stat after {};
    QCOMPARE(::stat(path.constData(), &after), 0);
    // The inode changes exactly when the row expects the file to be replaced; for "same bytes" it
    // must stay the same.
    QCOMPARE(after.st_ino != before.st_ino, replaced);
    // Whatever was on disk before, the file ends up holding exactly the expected bytes.
    QCOMPARE(folder.readConfig(), kToolConfig);
#endif
}

void TestConfig::lastDirRoundTrip()
{
    TestProgramFolder folder;
    // The file has no lastDir, so the later read-back shows that setting one keeps every other
    // field, including theme.
    folder.writeConfig("{\"productName\":\"Tool\",\"version\":\"1.2\",\"lang\":\"English\",\"theme\":\"blue\"}");
    // This first shows that g_appSettings sees the file just written into the test folder.
    QCOMPARE(g_appSettings.getConfig().version, QStringLiteral("1.2"));
    g_appSettings.setLastDir(QStringLiteral("/data/fw"));
    QCOMPARE(g_appSettings.getLastDir(), QStringLiteral("/data/fw"));

    AppConfig stored;
    // Reading the file directly shows that setLastDir wrote through to disk, not only to memory.
    QVERIFY(ConfigFile::read(ConfigFile::defaultPath(), stored));
    QCOMPARE(stored.lastDir, QStringLiteral("/data/fw"));
    QCOMPARE(stored.productName, QStringLiteral("Tool"));
    QCOMPARE(stored.lang, QStringLiteral("English"));
    QCOMPARE(stored.theme, QStringLiteral("blue"));

    // A failed write still keeps the new value for the rest of the run.
    QVERIFY(QFile::remove(folder.filePath(QStringLiteral("setting/config.json"))));
    // With both the file and the setting folder gone, the write triggered by setLang cannot
    // succeed.
    QVERIFY(QDir(folder.filePath(QStringLiteral("setting"))).removeRecursively());
    g_appSettings.setLang(QStringLiteral("繁体中文"));
    QCOMPARE(g_appSettings.getLang(), QStringLiteral("繁体中文"));
}

QTEST_GUILESS_MAIN(TestConfig)
#include "tst_config.moc"
