/*
 * Tests that turn update archives into a program folder, using fixtures that build or patch zip
 * files inside a fresh temporary folder for each test. fileMd5Hex is checked against
 * QCryptographicHash. unzipFile must install well-formed archives, including ones shaped like
 * other tools' output, and must refuse hostile, damaged or ambiguous ones while leaving the folder
 * byte for byte as it was. SelfUpdate::verifyAndInstall must install only when the given digest
 * string equals the archive's lower-case MD5 hex. Each test compares ZipFixture::snapshot maps,
 * which list files by content and folders as "<dir>", taken before and after.
 */
#include "ZipFixture.h"
#include "update/ArchiveDigest.h"
#include "update/ArchiveInstaller.h"
#include "update/SelfUpdate.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using Files = QMap<QString, QByteArray>;
using RawEntries = QVector<ZipFixture::RawEntry>;
// Lets QFETCH and QTest::addColumn carry the raw entry lists that archivesFromOtherTools_data
// builds.
Q_DECLARE_METATYPE(RawEntries)

class TestUpdateInstall : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void digestReadsWholeFile_data();
    void digestReadsWholeFile();
    void installsOverProgramFolder_data();
    void installsOverProgramFolder();
    void failureLeavesInstallationAsItWas_data();
    void failureLeavesInstallationAsItWas();
    void archivesFromOtherTools_data();
    void archivesFromOtherTools();
    void onlyTheExactDigestInstalls_data();
    void onlyTheExactDigestInstalls();

private:
    // Writes the three files of the old installation into m_program and returns that path; the
    // setting subfolder must already exist, since QFile does not create folders.
    QString writeInstalled();

    // Reset by each init, which deletes the previous test's folder, so no test sees another's
    // leftovers.
    QScopedPointer<QTemporaryDir> m_outer;
    QString m_program;
    QString m_zip;
};

void TestUpdateInstall::init()
{
    // The program folder sits inside a folder of its own, so an entry escaping it is seen.
    m_outer.reset(new QTemporaryDir);
    m_program = m_outer->filePath(QStringLiteral("program"));
    m_zip = m_outer->filePath(QStringLiteral("update_temp.zip"));
    // Made before writeInstalled because setting/config.json can only be written into an existing
    // folder; the failure test "entry that cannot be written" also relies on this folder being
    // there.
    QDir().mkpath(m_program + QStringLiteral("/setting"));
    writeInstalled();
}

QString TestUpdateInstall::writeInstalled()
{
    const Files installed{{QStringLiteral("kestrelup"), "old tool"},
                          {QStringLiteral("keep.txt"), "kept"},
                          {QStringLiteral("setting/config.json"), "{}"}};
    for (auto it = installed.cbegin(); it != installed.cend(); ++it) {
        QFile file(m_program + QLatin1Char('/') + it.key());
        if (file.open(QIODevice::WriteOnly))
            file.write(it.value());
    }
    return m_program;
}

void TestUpdateInstall::digestReadsWholeFile_data()
{
    // Sizes sit around 4096 bytes, so the digest is checked for an empty file, an exact multiple,
    // one byte over, and several pieces plus a remainder.
    QTest::addColumn<int>("size");
    QTest::newRow("empty") << 0;
    QTest::newRow("one piece") << 4096;
    QTest::newRow("a byte past a piece") << 4097;
    QTest::newRow("several pieces") << 3 * 4096 + 1000;
}

void TestUpdateInstall::digestReadsWholeFile()
{
    QFETCH(int, size);
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = char(i * 7 + i / 4096);
    QFile file(m_zip);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
    file.close();
    QCOMPARE(fileMd5Hex(m_zip), QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex()));
    // A missing file yields an empty string rather than a digest; onlyTheExactDigestInstalls
    // depends on this for its no-archive row.
    QCOMPARE(fileMd5Hex(m_outer->filePath(QStringLiteral("missing.zip"))), QString());
}

void TestUpdateInstall::installsOverProgramFolder_data()
{
    // The order in which entries are written to the archive, including whether explicit folder
    // entries ("plugins/") come before, after, or not at all.
    QTest::addColumn<QStringList>("order");
    const QString tool = QStringLiteral("kestrelup");
    const QString lib = QStringLiteral("plugins/sub/lib.so");
    const QString notes = QStringLiteral("notes.txt");
    QTest::newRow("folder entries first") << QStringList{QStringLiteral("plugins/"), QStringLiteral("plugins/sub/"), lib, tool, notes};
    QTest::newRow("no folder entries") << QStringList{tool, lib, notes};
    QTest::newRow("folder entry after its files") << QStringList{tool, lib, QStringLiteral("plugins/sub/"), notes};
}

void TestUpdateInstall::installsOverProgramFolder()
{
    QFETCH(QStringList, order);
    const Files release{{QStringLiteral("kestrelup"), "new tool"},
                        {QStringLiteral("plugins/sub/lib.so"), QByteArray(100000, 'x')},
                        {QStringLiteral("notes.txt"), ""}};
    QVERIFY(ZipFixture::make(m_zip, release, order, {QStringLiteral("kestrelup")}));

    // Taken before the install so that keep.txt and setting/config.json, which the release does
    // not contain, must come through unchanged.
    Files expected = ZipFixture::snapshot(m_program);
    QVERIFY(unzipFile(m_zip, m_program));

    for (auto it = release.cbegin(); it != release.cend(); ++it)
        expected.insert(it.key(), it.value());
    // The folders are expected whether or not the archive listed them, so folders implied by file
    // paths must be created too.
    expected.insert(QStringLiteral("plugins"), "<dir>");
    expected.insert(QStringLiteral("plugins/sub"), "<dir>");
    // Nothing else changed, and no staging folder is left behind.
    QCOMPARE(ZipFixture::snapshot(m_program), expected);
    QVERIFY(QFileInfo(m_program + QStringLiteral("/kestrelup")).isExecutable());
}

void TestUpdateInstall::failureLeavesInstallationAsItWas_data()
{
    // Each row builds an archive whose first entry is valid and whose second entry is then made
    // hostile by patching its name bytes.
    QTest::addColumn<Files>("files");
    QTest::addColumn<QStringList>("order");
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("to");
    QTest::addColumn<int>("truncateTo");

    // A good entry comes first each time, so a failure must undo it too.
    const QString tool = QStringLiteral("kestrelup");
    const Files good{{tool, "new tool"}};
    // Adds one extra entry to the good archive under a placeholder name that is later patched;
    // each placeholder is as long as its replacement, for example "QQ/evil" and "../evil" are both
    // 7 bytes.
    auto with = [&](const QString &path) { Files f = good; f.insert(path, "evil"); return f; };

    // -1 means the archive is not truncated; only the last row sets a length.
    QTest::newRow("parent path") << with(QStringLiteral("QQ/evil.txt")) << QStringList{tool, QStringLiteral("QQ/evil.txt")}
                                 << QByteArray("QQ/evil") << QByteArray("../evil") << -1;
    QTest::newRow("parent path inside a folder") << with(QStringLiteral("a/QQ/QQ/evil.txt"))
                                                 << QStringList{tool, QStringLiteral("a/QQ/QQ/evil.txt")}
                                                 << QByteArray("a/QQ/QQ/evil") << QByteArray("a/../../evil") << -1;
    QTest::newRow("absolute path") << with(QStringLiteral("Qtmp/evil.txt")) << QStringList{tool, QStringLiteral("Qtmp/evil.txt")}
                                   << QByteArray("Qtmp/evil") << QByteArray("/tmp/evil") << -1;
    QTest::newRow("drive letter") << with(QStringLiteral("CQ/evil.txt")) << QStringList{tool, QStringLiteral("CQ/evil.txt")}
                                  << QByteArray("CQ/evil") << QByteArray("C:/evil") << -1;
    QTest::newRow("backslash parent path") << with(QStringLiteral("QQQevil.txt")) << QStringList{tool, QStringLiteral("QQQevil.txt")}
                                           << QByteArray("QQQevil") << QByteArray("..\\evil") << -1;
    // A name no listing shows as it is, refused like a way out.
    QTest::newRow("carriage return in a name") << with(QStringLiteral("notesQ.txt")) << QStringList{tool, QStringLiteral("notesQ.txt")}
                                               << QByteArray("notesQ") << QByteArray("notes\r") << -1;
    QTest::newRow("delete character in a name") << with(QStringLiteral("notesQ.txt")) << QStringList{tool, QStringLiteral("notesQ.txt")}
                                                << QByteArray("notesQ") << QByteArray("notes\x7f") << -1;
    // The installed setting folder stands where the archive puts a file.
    QTest::newRow("entry that cannot be written") << with(QStringLiteral("setting")) << QStringList{tool, QStringLiteral("setting")}
                                                  << QByteArray() << QByteArray() << -1;
    QTest::newRow("file below an installed file") << with(QStringLiteral("keep.txt/inner")) << QStringList{tool, QStringLiteral("keep.txt/inner")}
                                                  << QByteArray() << QByteArray() << -1;
    // Longer than any file system takes as one name: written nowhere, the update fails whole.
    const QString longPath = QString(100, 'a') + '/' + QString(100, 'b') + '/' + QString(98, 'c');
    // The path is 100 + 1 + 100 + 1 + 98 = 300 characters, and the patch replaces all of it with
    // 300 'n' characters and no slash, giving a single name of 300 characters.
    QTest::newRow("name of 300 characters") << with(longPath) << QStringList{tool, longPath} << longPath.toLatin1()
                                            << QByteArray(300, 'n') << -1;
    // Changing one content byte ("new tool" to "new toot") leaves the size intact, so only the
    // stored CRC can catch it.
    QTest::newRow("damaged entry") << good << QStringList{tool} << QByteArray("new tool") << QByteArray("new toot") << -1;
    // Cutting the archive to 60 bytes removes its central directory.
    QTest::newRow("truncated archive") << good << QStringList{tool} << QByteArray() << QByteArray() << 60;
}

void TestUpdateInstall::failureLeavesInstallationAsItWas()
{
    QFETCH(Files, files);
    QFETCH(QStringList, order);
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    QFETCH(int, truncateTo);

    QVERIFY(ZipFixture::make(m_zip, files, order));
    // Rows with an empty from are left unpatched.
    if (!from.isEmpty())
        QVERIFY(ZipFixture::patch(m_zip, {{from, to}}));
    if (truncateTo >= 0)
        QVERIFY(QFile::resize(m_zip, truncateTo));
    const Files before = ZipFixture::snapshot(m_program);

    // The install must fail as a whole, even though the first entry alone would have been fine.
    QVERIFY(!unzipFile(m_zip, m_program));

    QCOMPARE(ZipFixture::snapshot(m_program), before);
    // Checks the two places the patched names would reach if they were followed: beside the
    // program folder, and the absolute /tmp path.
    QVERIFY(!QFile::exists(m_outer->filePath(QStringLiteral("evil.txt"))));
    QVERIFY(!QFile::exists(QStringLiteral("/tmp/evil.txt")));
}

void TestUpdateInstall::archivesFromOtherTools_data()
{
    using Entry = ZipFixture::RawEntry;
    QTest::addColumn<RawEntries>("entries");
    // Each raw entry gives its name, its contents, the host system it claims and its external
    // attribute bits.
    QTest::addColumn<Files>("installed");  // what lands in the program folder; empty: refused whole

    // Zero attributes with a FAT host claim nothing about the entry's type, so the trailing slash
    // alone must mark folders.
    const Entry tool{"kestrelup", "new tool", Entry::Fat, 0};
    const Entry inner{"somedir/inner.txt", "inner", Entry::Fat, 0};
    const Files withFolder{{QStringLiteral("kestrelup"), "new tool"},
                           {QStringLiteral("somedir"), "<dir>"},
                           {QStringLiteral("somedir/inner.txt"), "inner"}};

    // Java's jar: the folder entry carries no attributes at all.
    QTest::newRow("jar folder entry") << RawEntries{tool, {"somedir/", {}, Entry::Fat, 0}, inner} << withFolder;
    // Permission bits without the file type.
    QTest::newRow("Unix mode bits only") << RawEntries{tool, {"somedir/", {}, Entry::Unix, 0755u << 16}, inner}
                                         << withFolder;
    QTest::newRow("empty folder, no attributes")
        << RawEntries{tool, {"somedir/", {}, Entry::Fat, 0}}
        << Files{{QStringLiteral("kestrelup"), "new tool"}, {QStringLiteral("somedir"), "<dir>"}};
    // Colliding entries read by name give the reader the first one's bytes twice, so
    // only equal contents get past the size and CRC checks: the collision itself refuses.
    QTest::newRow("one name twice") << RawEntries{tool, tool} << Files();
    // 固件 and 解析 in GBK: neither is UTF-8, both decode to the same replacement characters.
    QTest::newRow("code-page names that decode alike")
        << RawEntries{tool, {"\xB9\xCC.txt", "same", Entry::Fat, 0}, {"\xBD\xE2.txt", "same", Entry::Fat, 0}} << Files();
    // 0x10 is the MS-DOS directory attribute, so here the folder is marked properly, but a file
    // entry already claims the same path.
    QTest::newRow("a file and a folder on one path")
        << RawEntries{tool, {"somedir", "file", Entry::Fat, 0}, {"somedir/", {}, Entry::Fat, 0x10}} << Files();
}

void TestUpdateInstall::archivesFromOtherTools()
{
    QFETCH(RawEntries, entries);
    QFETCH(Files, installed);

    QVERIFY(ZipFixture::writeRaw(m_zip, entries));
    Files expected = ZipFixture::snapshot(m_program);

    // An empty expected map in a row means the archive must be refused; otherwise the install must
    // succeed.
    QCOMPARE(unzipFile(m_zip, m_program), !installed.isEmpty());

    for (auto it = installed.cbegin(); it != installed.cend(); ++it)
        expected.insert(it.key(), it.value());
    QCOMPARE(ZipFixture::snapshot(m_program), expected);
}

void TestUpdateInstall::onlyTheExactDigestInstalls_data()
{
    // "<digest>" and "<DIGEST>" are replaced at run time by the archive's real MD5 hex in lower
    // and upper case.
    QTest::addColumn<QString>("md5Code");
    QTest::addColumn<bool>("archivePresent");
    QTest::addColumn<int>("outcome");

    QTest::newRow("lower-case digest") << QStringLiteral("<digest>") << true << int(SelfUpdate::Outcome::Installed);
    QTest::newRow("upper-case digest") << QStringLiteral("<DIGEST>") << true << int(SelfUpdate::Outcome::DigestMismatch);
    QTest::newRow("other digest") << QStringLiteral("0123456789abcdef0123456789abcdef") << true << int(SelfUpdate::Outcome::DigestMismatch);
    // With the archive removed, fileMd5Hex returns an empty string, which would equal the empty
    // md5Code; it must still be treated as a mismatch and not install.
    QTest::newRow("no archive, empty md5Code") << QString() << false << int(SelfUpdate::Outcome::DigestMismatch);
}

void TestUpdateInstall::onlyTheExactDigestInstalls()
{
    QFETCH(QString, md5Code);
    QFETCH(bool, archivePresent);
    QFETCH(int, outcome);

    QVERIFY(ZipFixture::make(m_zip, {{QStringLiteral("kestrelup"), "new tool"}}, {QStringLiteral("kestrelup")}));
    const QString digest = fileMd5Hex(m_zip);
    // The archive is built before this line because its digest is only known once the zip has been
    // written.
    md5Code.replace(QStringLiteral("<digest>"), digest).replace(QStringLiteral("<DIGEST>"), digest.toUpper());
    if (!archivePresent)
        QFile::remove(m_zip);
    const Files before = ZipFixture::snapshot(m_program);

    // Outcomes are compared as ints so QCOMPARE can print them without a registered enum type.
    QCOMPARE(int(SelfUpdate::verifyAndInstall(m_zip, md5Code, m_program)), outcome);

    if (outcome == int(SelfUpdate::Outcome::Installed))
        QCOMPARE(ZipFixture::snapshot(m_program).value(QStringLiteral("kestrelup")), QByteArray("new tool"));
    else
        QCOMPARE(ZipFixture::snapshot(m_program), before);
}

QTEST_GUILESS_MAIN(TestUpdateInstall)
#include "tst_update_install.moc"
