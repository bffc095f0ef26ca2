/*
 * Tests the update window end to end against a local release server and a throwaway program
 * folder. Each test builds a zip release with ZipFixture and serves it, with a catalogue entry,
 * from a TestReleaseServer. It then shows a MainWindow, drives it through its named child widgets,
 * and checks the folder's files, the saved settings and the requests the server logged. init gives
 * every test a fresh folder, holding settings, the tool file and an extra file, plus a started
 * server. offer must run before the window is shown, because the window asks the server as soon as
 * it appears; answered waits out that lookup.
 */
#include "MinisignFixture.h"
#include "TestProgramFolder.h"
#include "TestReleaseServer.h"
#include "ZipFixture.h"
#include "settings/ProgramFolder.h"
#include "settings/Theme.h"
#include "update/ArchiveDigest.h"
#include "update/MainWindow.h"
#include "flash/MachineLock.h"
#include "verify/ReleaseClaims.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QPushButton>
#include <QTextEdit>
#include <QTranslator>
#include <QtTest>

using Files = QMap<QString, QByteArray>;

namespace {

// The settings the folder starts with. productName is the key offer files the release under. A
// successful install may change only "version", from 1.0 to 1.1. Failed updates are compared
// against these exact bytes.
const QByteArray kConfig = "{\"lang\":\"English\",\"lastDir\":\"/home/user/fw\",\"productName\":\"NorvoUpgradeTool\","
                           "\"theme\":\"blue\",\"version\":\"1.0\"}";

// The released tool: started again after the install, it notes when it ran.
const QByteArray kStandInTool = "#!/bin/sh\ndate +%s%3N > \"$(dirname \"$0\")/restarted\"\n";

// The installation without the download folder, which a failed update may touch, and
// the machine's flash lock, which the test folder keeps there.
Files installedFiles(const QString &root)
{
    // Keys are paths relative to root, as the tests look them up, for example
    // "plugins/sub/lib.so".
    Files files = ZipFixture::snapshot(root);
    files.remove(QStringLiteral("flash.lock"));
    // keys() hands back a copy, so removing entries inside the loop is fine. Both the "download"
    // entry itself and everything under it go, so it does not matter whether the folder exists or
    // what it holds.
    for (const QString &key : files.keys())
        if (key == QLatin1String("download") || key.startsWith(QLatin1String("download/")))
            files.remove(key);
    return files;
}

} // namespace

// Each _data slot feeds rows to the test slot of the same name. init and cleanup run around every
// row.
class TestUpdateWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void installsOfferedReleaseAndRestartsTool();
    void failedUpdateLeavesInstallationAndWaits_data();
    void failedUpdateLeavesInstallationAndWaits();
    void signedToolRelease_data();
    void signedToolRelease();
    void refusesAFolderItCannotInstallInto_data();
    void refusesAFolderItCannotInstallInto();
    void closesWhenNothingOffered_data();
    void closesWhenNothingOffered();
    void oneDownloadAtATimeAndCloseWhileDownloading();
    void silentServerEndsProgram();
    void looksUpWithoutBlockingTheWindow();
    void serverTextShownAsItIs();
    void waitsForTheMachine_data();
    void waitsForTheMachine();

private:
    // Gives back the zip's bytes, or an empty array if making or reading it failed; callers check
    // with isEmpty.
    QByteArray releaseArchive(const Files &files, const QStringList &order);
    void offer(const QByteArray &archive, const QString &md5Code, const QString &notes = QString());

    // The window asks once it is shown; this waits for the answer to be shown.
    static bool answered(const MainWindow &window);

    // These are scoped pointers, so a test can drop the server (closing its port) or swap in one
    // started with other options. cleanup frees whatever is left.
    QScopedPointer<TestProgramFolder> m_folder;
    QScopedPointer<TestReleaseServer> m_server;
};

void TestUpdateWindow::init()
{
    // The row "entry that cannot be written" counts on the setting folder this makes.
    m_folder.reset(new TestProgramFolder(TestProgramFolder::WithSettingFolder));
    m_folder->writeConfig(kConfig);
    // This content differs from kStandInTool, so a finished install shows up in the tool file's
    // bytes.
    m_folder->writeFile(QStringLiteral("kestrelup"), "installed tool");
    m_folder->writeFile(QStringLiteral("keep.txt"), "kept");
    m_server.reset(new TestReleaseServer);
    // If the server does not start, init fails and that row does not run.
    QVERIFY(m_server->start());
}

bool TestUpdateWindow::answered(const MainWindow &window)
{
    // Polls for up to 30 s while processing events, and returns false on time-out, so callers wrap
    // it in QVERIFY.
    return QTest::qWaitFor([&] { return !window.isCheckingForUpdate(); }, 30000);
}

void TestUpdateWindow::cleanup()
{
    // The server is freed before the folder, the reverse of the order init made them in.
    m_server.reset();
    m_folder.reset();
}

QByteArray TestUpdateWindow::releaseArchive(const Files &files, const QStringList &order)
{
    // The temporary folder is removed when this returns, so the zip is read into memory before
    // that.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("release.zip"));
    if (!ZipFixture::make(path, files, order, {QStringLiteral("kestrelup")}))
        return QByteArray();
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestUpdateWindow::offer(const QByteArray &archive, const QString &md5Code, const QString &notes)
{
    // The package sits under /packages/, the prefix the fault and request checks look for. The
    // catalogue lookup is a separate request.
    m_server->addPackage(QStringLiteral("update.zip"), archive);
    // md5Code goes out exactly as given, so tests can offer a wrong, empty or upper-case digest.
    // The notes default to empty.
    m_server->setCatalogue(QJsonObject{
        {QStringLiteral("NorvoUpgradeTool"),
         QJsonObject{{QStringLiteral("versionNumber"), QStringLiteral("1.1")},
                     {QStringLiteral("downUrl"), QStringLiteral("{base}/packages/update.zip")},
                     {QStringLiteral("md5Code"), md5Code},
                     {QStringLiteral("describes"), notes}}}});
}

// Release notes are the server's words: markup in them is shown, never followed.
void TestUpdateWindow::serverTextShownAsItIs()
{
    // If the text box rendered rich text, toPlainText would drop the tags. Finding the whole
    // string, tags included, shows they were displayed as written.
    const QString notes = QStringLiteral("<b>Fixes</b> <a href=\"http://127.0.0.1:9/\">details</a>");
    // An empty md5Code is enough here: nothing is downloaded.
    offer(releaseArchive({{QStringLiteral("kestrelup"), kStandInTool}}, {QStringLiteral("kestrelup")}), QString(), notes);
    MainWindow window;
    window.show();
    QVERIFY(answered(window));
    const QTextEdit *text = window.findChild<QTextEdit *>(QStringLiteral("textEdit_dec"));
    QVERIFY(text);
    QVERIFY2(text->toPlainText().contains(notes), qPrintable(text->toPlainText()));
}

void TestUpdateWindow::installsOfferedReleaseAndRestartsTool()
{
    const Files release{{QStringLiteral("kestrelup"), kStandInTool},
                        {QStringLiteral("plugins/sub/lib.so"), QByteArray(300000, 'l')}};
    // No folder entry for plugins/sub: its file must land all the same.
    const QByteArray archive = releaseArchive(release, {QStringLiteral("kestrelup"), QStringLiteral("plugins/sub/lib.so")});
    QVERIFY(!archive.isEmpty());
    // toHex gives lower-case hex, the form the window accepts. The upper-case row below is
    // refused.
    QByteArray digest = QCryptographicHash::hash(archive, QCryptographicHash::Md5).toHex();
    offer(archive, QString::fromLatin1(digest), QStringLiteral("Fixes\\nfaster start"));

    MainWindow window;
    window.show();
    QVERIFY(answered(window));
    QCOMPARE(window.windowTitle(), QStringLiteral("升级"));
    QCOMPARE(window.size(), QSize(500, 300));
    // The updater wears the silvery theme.
    QFile silvery(Theme::sheetResource(Theme::Silvery));
    QVERIFY(silvery.open(QIODevice::ReadOnly));
    // QColor::name gives lower-case "#rrggbb", so the colour Theme reads from the sheet is
    // lower-cased to match.
    QCOMPARE(qApp->palette().color(QPalette::Window).name(),
             Theme::paletteColour(QString::fromUtf8(silvery.readAll())).toLower());
    QCOMPARE(window.findChild<QLabel *>(QStringLiteral("label_ver"))->text(), QStringLiteral("更新版本:1.1"));
    QCOMPARE(window.findChild<QTextEdit *>(QStringLiteral("textEdit_dec"))->toPlainText(),
             QStringLiteral("此版本更新内容:\nFixes\\nfaster start"));

    auto *progress = window.findChild<QProgressBar *>(QStringLiteral("progressBar"));
    QList<int> values;
    qint64 lastProgressAt = 0;
    connect(progress, &QProgressBar::valueChanged, this, [&](int value) {
        values << value;
        lastProgressAt = QDateTime::currentMSecsSinceEpoch();
    });
    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("pushButton_start")), Qt::LeftButton);

    const QString marker = m_folder->filePath(QStringLiteral("restarted"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker) && QFileInfo(marker).size() > 0, 60000);
    // The window is gone by the time the tool has been started again.
    QVERIFY(!window.isVisible());
    QVERIFY(!values.isEmpty());
    QCOMPARE(values.last(), 100);
    QFile markerFile(marker);
    QVERIFY(markerFile.open(QIODevice::ReadOnly));
    // The restart must come at least 1900 ms after the last progress change. For example, a last
    // change at 1000 and a marker reading 2950 gives 1950, which passes.
    QVERIFY2(markerFile.readAll().trimmed().toLongLong() - lastProgressAt >= 1900, "the tool started before the pause");

    const Files installed = ZipFixture::snapshot(m_folder->path());
    QCOMPARE(installed.value(QStringLiteral("kestrelup")), kStandInTool);
    QCOMPARE(installed.value(QStringLiteral("plugins/sub/lib.so")), release.value(QStringLiteral("plugins/sub/lib.so")));
    QCOMPARE(installed.value(QStringLiteral("keep.txt")), QByteArray("kept"));
    // After a successful install the downloaded archive stays at download/update_temp.zip.
    QCOMPARE(installed.value(QStringLiteral("download/update_temp.zip")), archive);

    QJsonObject expected = QJsonDocument::fromJson(kConfig).object();
    expected.insert(QStringLiteral("version"), QStringLiteral("1.1"));
    // The whole settings object must match, so any key other than version that changed or went
    // missing fails the test.
    QCOMPARE(QJsonDocument::fromJson(m_folder->readConfig()).object(), expected);
}

void TestUpdateWindow::failedUpdateLeavesInstallationAndWaits_data()
{
    // fault is applied to /packages/ only, so the catalogue lookup still succeeds.
    QTest::addColumn<QString>("fault");
    // "<digest>" and "<DIGEST>" are replaced with the archive's real digest, in lower and upper
    // case.
    QTest::addColumn<QString>("md5Code");
    // An extra entry added to the zip; empty means none.
    QTest::addColumn<QString>("badEntry");
    QTest::addColumn<QString>("reason");  // the text shown above the notes; %1 is the failure's detail

    const QString damaged = QStringLiteral("更新包校验失败,文件已损坏,已取消更新");
    const QString notDownloaded = QStringLiteral("更新包下载失败:%1,已取消更新");
    const QString notUnpacked = QStringLiteral("更新包无法解压安装,程序未作改动");
    // A well-formed digest that does not match the archive.
    QTest::newRow("md5 mismatch") << QString() << QStringLiteral("0123456789abcdef0123456789abcdef") << QString() << damaged;
    // The right digest in upper case is still refused as damaged, so the digest comparison is
    // case-sensitive.
    QTest::newRow("upper-case md5Code") << QString() << QStringLiteral("<DIGEST>") << QString() << damaged;
    QTest::newRow("truncated download") << QStringLiteral("drop") << QStringLiteral("<digest>") << QString() << notDownloaded;
    // Without a size told, the cut is only found by the digest.
    QTest::newRow("cut without a size") << QStringLiteral("cut") << QStringLiteral("<digest>") << QString() << damaged;
    QTest::newRow("download refused") << QStringLiteral("404") << QStringLiteral("<digest>") << QString() << notDownloaded;
    // A path that climbs out of the program folder must stop the install before anything is
    // written.
    QTest::newRow("zip slip") << QString() << QStringLiteral("<digest>") << QStringLiteral("../evil.txt") << notUnpacked;
    // The installed setting folder stands where the archive puts a file.
    QTest::newRow("entry that cannot be written")
        << QString() << QStringLiteral("<digest>") << QStringLiteral("setting") << notUnpacked;
}

void TestUpdateWindow::failedUpdateLeavesInstallationAndWaits()
{
    QFETCH(QString, fault);
    QFETCH(QString, md5Code);
    QFETCH(QString, badEntry);
    QFETCH(QString, reason);

    Files release{{QStringLiteral("kestrelup"), kStandInTool}};
    QStringList order{QStringLiteral("kestrelup")};
    QString slot = badEntry;
    // "QQ" and ".." are both two bytes, so the entry can be built under a plain name and patched
    // afterwards without shifting any length or offset in the zip.
    if (badEntry == QLatin1String("../evil.txt"))
        slot = QStringLiteral("QQ/evil.txt");
    if (!slot.isEmpty()) {
        release.insert(slot, "bad");
        order << slot;
    }
    QByteArray archive = releaseArchive(release, order);
    QVERIFY(!archive.isEmpty());
    // Replaces every occurrence, in the local header and the central directory alike. In the other
    // rows there is nothing to match.
    archive.replace("QQ/evil", "../evil");
    // The digest is taken after the patch, so the md5 check passes and the failure must come from
    // unpacking.
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(archive, QCryptographicHash::Md5).toHex());
    md5Code.replace(QStringLiteral("<digest>"), digest).replace(QStringLiteral("<DIGEST>"), digest.toUpper());
    offer(archive, md5Code);
    if (!fault.isEmpty())
        m_server->setFault(fault, QStringLiteral("/packages/"));
    const Files before = installedFiles(m_folder->path());

    MainWindow window;
    window.show();
    QVERIFY(answered(window));
    auto *start = window.findChild<QPushButton *>(QStringLiteral("pushButton_start"));
    QTest::mouseClick(start, Qt::LeftButton);
    // Start is disabled at once on the click, and is enabled again only when the attempt has
    // ended.
    QVERIFY(!start->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), 60000);

    QVERIFY(window.isVisible());
    QCOMPARE(installedFiles(m_folder->path()), before);
    QCOMPARE(m_folder->readConfig(), kConfig);
    // This path is the program folder's parent, where the slipped entry would land.
    QVERIFY(!QFile::exists(QDir(m_folder->path()).filePath(QStringLiteral("../evil.txt"))));

    // The window says why, in each of its languages.
    const QString shown = window.findChild<QTextEdit *>(QStringLiteral("textEdit_dec"))->toPlainText().section(QLatin1Char('\n'), 0, 0);
    // Splits the reason at %1. Worked example: with the reason "A%1B", head is "A" and tail is
    // "B". A shown line "AxyzB" has length 5, so detail is 5-1-1=3.
    const QString head = reason.section(QStringLiteral("%1"), 0, 0);
    const QString tail = reason.section(QStringLiteral("%1"), 1);
    const int detail = shown.size() - head.size() - tail.size();
    QVERIFY2(shown.startsWith(head) && shown.endsWith(tail), qPrintable(shown));
    // Rows with %1 must show some failure detail (detail above zero). The others must show the
    // reason exactly (detail zero).
    QVERIFY2(reason.contains(QLatin1String("%1")) ? detail > 0 : detail == 0, qPrintable(shown));
    // Each catalogue must translate the Chinese source text under the MainWindow context. An empty
    // result means the text is missing from that language.
    for (const char *catalogue : {":/lang_English.qm", ":/lang_SimChinese.qm", ":/lang_TraChinese.qm"}) {
        QTranslator translator;
        QVERIFY(translator.load(QString::fromLatin1(catalogue)));
        QVERIFY2(!translator.translate("MainWindow", reason.toUtf8().constData()).isEmpty(), catalogue);
    }
}

void TestUpdateWindow::signedToolRelease_data()
{
    QTest::addColumn<QString>("signature");  // the .minisig served beside the archive
    QTest::addColumn<QString>("reason");     // what the window says, empty when installed
    // Claims naming the tool file and version 1.1, matching what the catalogue offers.
    QTest::newRow("with its signature: installed") << QStringLiteral("own") << QString();
    // The zip's claims name the tool as a device's package names its model.
    QTest::newRow("signed for a device: refused")
        << QStringLiteral("device") << QStringLiteral("更新包的签名声明不是本程序的更新包,已取消更新");
    QTest::newRow("signed for another version: refused")
        << QStringLiteral("version") << QStringLiteral("更新包的签名声明的版本与服务器提供的版本不符,已取消更新");
    QTest::newRow("signed without claims: refused")
        << QStringLiteral("no claims") << QStringLiteral("更新包的签名中没有有效的发布声明,已取消更新");
    QTest::newRow("without a signature: refused") << QString() << QStringLiteral("更新包没有签名,已取消更新");
    QTest::newRow("malformed signature: refused")
        << QStringLiteral("garbage") << QStringLiteral("更新包的签名格式有误,已取消更新");
    QTest::newRow("another archive's signature: refused")
        << QStringLiteral("other") << QStringLiteral("更新包的签名验证失败,已取消更新");
}

void TestUpdateWindow::signedToolRelease()
{
    QFETCH(QString, signature);
    QFETCH(QString, reason);

    const MinisignFixture maker;
    QVERIFY(maker.isValid());
    // The public key the signed package is checked against, placed in the folder's setting folder.
    m_folder->writeFile(QStringLiteral("setting/release.pub"), maker.publicKey());
    const QByteArray archive = releaseArchive({{QStringLiteral("kestrelup"), kStandInTool}}, {QStringLiteral("kestrelup")});
    QVERIFY(!archive.isEmpty());
    offer(archive, QString::fromLatin1(QCryptographicHash::hash(archive, QCryptographicHash::Md5).toHex()),
          QStringLiteral("notes"));
    // Builds claims for this very archive: its size, its SHA-256, sequence 1 and an expiry 30 days
    // ahead. Only the model and version differ between rows.
    const auto claims = [&archive](const char *model, const char *version) {
        ReleaseClaims claims;
        claims.model = QLatin1String(model);
        claims.version = QLatin1String(version);
        claims.size = archive.size();
        claims.sha256 = QString::fromLatin1(QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex());
        claims.seq = 1;
        claims.expires = QDateTime::currentDateTimeUtc().date().addDays(30);
        return QString::fromUtf8(formatReleaseClaims(claims));
    };
    // The row's choice of signature is served as update.zip.minisig beside the package. The empty
    // row serves none.
    if (signature == QLatin1String("own"))
        m_server->addPackage(QStringLiteral("update.zip.minisig"), maker.sign(archive, false, claims("kestrelup", "1.1")));
    else if (signature == QLatin1String("device"))
        m_server->addPackage(QStringLiteral("update.zip.minisig"), maker.sign(archive, false, claims("DAC", "1.1")));
    else if (signature == QLatin1String("version"))
        m_server->addPackage(QStringLiteral("update.zip.minisig"), maker.sign(archive, false, claims("kestrelup", "1.0")));
    else if (signature == QLatin1String("no claims"))
        m_server->addPackage(QStringLiteral("update.zip.minisig"), maker.sign(archive));
    else if (signature == QLatin1String("other"))
        m_server->addPackage(QStringLiteral("update.zip.minisig"), maker.sign(archive + "x"));
    else if (signature == QLatin1String("garbage"))
        m_server->addPackage(QStringLiteral("update.zip.minisig"), "untrusted comment: x\n!!not base64!!\ntrusted comment: y\nAAAA\n");
    const Files before = installedFiles(m_folder->path());

    MainWindow window;
    window.show();
    QVERIFY(answered(window));
    auto *start = window.findChild<QPushButton *>(QStringLiteral("pushButton_start"));
    auto *notes = window.findChild<QTextEdit *>(QStringLiteral("textEdit_dec"));
    QTest::mouseClick(start, Qt::LeftButton);
    const QString marker = m_folder->filePath(QStringLiteral("restarted"));
    if (reason.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 60000);
        QCOMPARE(ZipFixture::snapshot(m_folder->path()).value(QStringLiteral("kestrelup")), kStandInTool);
        return;
    }
    // On refusal, Start comes back, and the downloaded archive is not kept (unlike after success).
    QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), 60000);
    QCOMPARE(installedFiles(m_folder->path()), before);
    QVERIFY(!QFile::exists(m_folder->filePath(QStringLiteral("download/update_temp.zip"))));
    QVERIFY(!QFile::exists(marker));
    // The window says why above the notes, in each of its languages; a new attempt clears it.
    QCOMPARE(notes->toPlainText(), reason + QStringLiteral("\n\n此版本更新内容:\nnotes"));
    for (const char *catalogue : {":/lang_English.qm", ":/lang_SimChinese.qm", ":/lang_TraChinese.qm"}) {
        QTranslator translator;
        QVERIFY(translator.load(QString::fromLatin1(catalogue)));
        QVERIFY2(!translator.translate("MainWindow", reason.toUtf8().constData()).isEmpty(), catalogue);
    }
    // The silent fault leaves the next download hanging, so the check right after the click sees
    // the text of the new attempt, with the reason already gone.
    m_server->setFault(QStringLiteral("silent"), QStringLiteral("/packages/"));
    QTest::mouseClick(start, Qt::LeftButton);
    QCOMPARE(notes->toPlainText(), QStringLiteral("此版本更新内容:\nnotes"));
}

void TestUpdateWindow::refusesAFolderItCannotInstallInto_data()
{
    QTest::addColumn<bool>("marker");
    QTest::addColumn<bool>("writable");
    QTest::newRow("folder the user cannot write") << false << false;
    // Root may write the package's folder; it still belongs to the package manager.
    QTest::newRow("installed by the package") << true << true;
}

void TestUpdateWindow::refusesAFolderItCannotInstallInto()
{
    QFETCH(bool, marker);
    QFETCH(bool, writable);
    const QByteArray archive = releaseArchive({{QStringLiteral("kestrelup"), kStandInTool}}, {QStringLiteral("kestrelup")});
    offer(archive, QString::fromLatin1(QCryptographicHash::hash(archive, QCryptographicHash::Md5).toHex()), QStringLiteral("notes"));
    if (marker)
        m_folder->writeFile(ProgramFolder::installedMarker(), "package");
    // Forces the folder's writability, in place of probing it. The guard below puts probing back.
    ProgramFolder::setWritability(writable ? ProgramFolder::Writability::Writable : ProgramFolder::Writability::ReadOnly);
    // Such a copy keeps its settings in the user's data folder, as the programs prepare it.
    QStandardPaths::setTestModeEnabled(true);
    const QString data = ProgramFolder::dataPath();
    QDir(data).removeRecursively();
    // The guard runs even when a QVERIFY returns early, so later tests start with probing, no data
    // folder and test mode off.
    const auto restore = qScopeGuard([data] {
        ProgramFolder::setWritability(ProgramFolder::Writability::Probe);
        QDir(data).removeRecursively();
        QStandardPaths::setTestModeEnabled(false);
    });
    QVERIFY(ProgramFolder::prepareDataFolder());
    const Files before = ZipFixture::snapshot(m_folder->path());

    MainWindow window;
    window.show();
    QVERIFY(answered(window));
    auto *start = window.findChild<QPushButton *>(QStringLiteral("pushButton_start"));
    // Start is disabled as soon as the answer is shown, with the reason leading the text.
    QVERIFY(!start->isEnabled());
    QVERIFY(window.findChild<QTextEdit *>(QStringLiteral("textEdit_dec"))
                ->toPlainText()
                .startsWith(QStringLiteral("程序文件夹无法写入,请以其所有者身份运行升级,或安装新的软件包\n\n此版本更新内容:\nnotes")));
    QTest::mouseClick(start, Qt::LeftButton);
    // Clicking a disabled button does nothing. The wait gives any wrong reaction time to happen.
    QTest::qWait(300);
    // The window stays to be read; nothing was fetched or written.
    QVERIFY(window.isVisible());
    QCOMPARE(ZipFixture::snapshot(m_folder->path()), before);
    // Not one request went to a package path.
    for (const QJsonObject &request : m_server->requests())
        QVERIFY(!request.value(QStringLiteral("path")).toString().startsWith(QLatin1String("/packages/")));
}

void TestUpdateWindow::closesWhenNothingOffered_data()
{
    QTest::addColumn<QJsonValue>("entry");
    QTest::addColumn<bool>("reachable");

    // A null entry sets no catalogue, so the server answers with whatever catalogue it started
    // with.
    QTest::newRow("product not offered") << QJsonValue() << true;
    QTest::newRow("no download address")
        << QJsonValue(QJsonObject{{QStringLiteral("versionNumber"), QStringLiteral("1.1")}}) << true;
    // The product's entry is a string instead of an object.
    QTest::newRow("answer not JSON") << QJsonValue(QStringLiteral("<html>busy</html>")) << true;
    QTest::newRow("server unreachable") << QJsonValue() << false;
}

void TestUpdateWindow::closesWhenNothingOffered()
{
    QFETCH(QJsonValue, entry);
    QFETCH(bool, reachable);

    if (!entry.isNull())
        m_server->setCatalogue(QJsonObject{{QStringLiteral("NorvoUpgradeTool"), entry}});
    if (!reachable)
        m_server.reset(); // its port is closed now
    const Files before = ZipFixture::snapshot(m_folder->path());

    MainWindow window;
    window.show();
    QVERIFY(window.isVisible());
    // The window closes by itself within 30 s, and nothing in the folder changes.
    QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 30000);
    QCOMPARE(ZipFixture::snapshot(m_folder->path()), before);
}

void TestUpdateWindow::oneDownloadAtATimeAndCloseWhileDownloading()
{
    // Data zip cannot shrink, so the trickled download takes a while.
    QByteArray tool(32 * 1024, '\0');
    // A fixed seed gives the same bytes on every run.
    QRandomGenerator generator(7);
    for (char &byte : tool)
        byte = char(generator.bounded(256));
    const QByteArray archive = releaseArchive({{QStringLiteral("kestrelup"), tool}}, {QStringLiteral("kestrelup")});
    offer(archive, QString::fromLatin1(QCryptographicHash::hash(archive, QCryptographicHash::Md5).toHex()));
    // The trickle keeps the download running long enough to click twice and close mid-way.
    m_server->setFault(QStringLiteral("trickle"), QStringLiteral("/packages/"));
    const Files before = installedFiles(m_folder->path());

    {
        MainWindow window;
        window.show();
        QVERIFY(answered(window));
        auto *start = window.findChild<QPushButton *>(QStringLiteral("pushButton_start"));
        QTest::mouseClick(start, Qt::LeftButton);
        QTest::mouseClick(start, Qt::LeftButton);
        QVERIFY(!start->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(window.findChild<QProgressBar *>()->value() > 0, 30000);
        // Closing, then leaving the block, destroys the window while the download is still under
        // way.
        window.close();
    }
    QCOMPARE(installedFiles(m_folder->path()), before);
    int downloads = 0;
    for (const QJsonObject &request : m_server->requests())
        downloads += request.value(QStringLiteral("path")).toString().startsWith(QLatin1String("/packages/"));
    QCOMPARE(downloads, 1);
}

void TestUpdateWindow::silentServerEndsProgram()
{
    // The real program, copied into the program folder it reads its settings from.
    const QString program = m_folder->filePath(QStringLiteral("update"));
    // KESTREL_UPDATE_BIN is set by the build.
    QVERIFY(QFile::copy(QStringLiteral(KESTREL_UPDATE_BIN), program));
    // The lookup gets no answer, so the program ends only through its own time-out.
    m_server->setFault(QStringLiteral("silent"), QStringLiteral("/app/"));
    const Files before = installedFiles(m_folder->path());

    QProcess update;
    QElapsedTimer clock;
    clock.start();
    update.start(program, QStringList());
    QVERIFY(update.waitForStarted(30000));
    QTRY_VERIFY_WITH_TIMEOUT(update.state() == QProcess::NotRunning, 120000);
    // At least 25 s must pass, so the program waited for its time-out instead of giving up early.
    QVERIFY2(clock.elapsed() >= 25000, "the lookup gave up long before its time-out");
    QCOMPARE(update.exitStatus(), QProcess::NormalExit);
    QCOMPARE(installedFiles(m_folder->path()), before);
}

void TestUpdateWindow::looksUpWithoutBlockingTheWindow()
{
    // A server that takes its time over the answer.
    m_server.reset(new TestReleaseServer);
    // Replaces the init server with one started with a pause option, which the "pause" fault on
    // /app/ then uses.
    QVERIFY(m_server->start({QStringLiteral("--pause-ms"), QStringLiteral("5000")}));
    const QByteArray archive = releaseArchive({{QStringLiteral("kestrelup"), kStandInTool}}, {QStringLiteral("kestrelup")});
    offer(archive, QString::fromLatin1(QCryptographicHash::hash(archive, QCryptographicHash::Md5).toHex()),
          QStringLiteral("notes"));
    m_server->setFault(QStringLiteral("pause"), QStringLiteral("/app/"));

    MainWindow window;
    window.show();
    auto *start = window.findChild<QPushButton *>(QStringLiteral("pushButton_start"));
    auto *notes = window.findChild<QTextEdit *>(QStringLiteral("textEdit_dec"));
    auto *label = window.findChild<QLabel *>(QStringLiteral("label_ver"));

    // Built without the answer, asked once shown, and busy meanwhile: no version, no
    // Start, a word of what it does.
    QVERIFY(window.isCheckingForUpdate());
    // The request reaching the server proves the lookup has started while the window still reports
    // it is checking.
    QTRY_VERIFY_WITH_TIMEOUT(!m_server->requests().isEmpty(), 2000);
    QVERIFY(!start->isEnabled());
    QCOMPARE(label->text(), QStringLiteral("更新版本:"));
    QCOMPARE(notes->toPlainText(), QStringLiteral("正在检查更新..."));
    // It answers events, user input too, while the server keeps the answer.
    bool handled = false;
    // A zero timer fires only if the event loop runs, so handled proves the window is not blocked
    // waiting for the answer.
    QTimer::singleShot(0, &window, [&handled] { handled = true; });
    QTest::keyClick(&window, Qt::Key_Tab);
    QTRY_VERIFY_WITH_TIMEOUT(handled, 2000);
    // Still checking: the events above were handled during the lookup, not after it.
    QVERIFY(window.isCheckingForUpdate());

    QVERIFY(answered(window));
    QCOMPARE(label->text(), QStringLiteral("更新版本:1.1"));
    QCOMPARE(notes->toPlainText(), QStringLiteral("此版本更新内容:\nnotes"));
    QVERIFY(start->isEnabled());
    QVERIFY(window.isVisible());
}

void TestUpdateWindow::waitsForTheMachine_data()
{
    // When another process holds the machine's flash lock (a flash, or a device read).
    QTest::addColumn<QString>("when");
    // Which moment the lock is taken at, standing in for another process.
    QTest::newRow("as the updater starts") << "start";
    QTest::newRow("as Start is pressed") << "click";
    QTest::newRow("as the download ends") << "install";
}

// Nothing is asked, fetched or installed while the lock is held elsewhere; once it is
// free the update goes on as ever.
void TestUpdateWindow::waitsForTheMachine()
{
    QFETCH(QString, when);
    // Random bytes from the global generator, added as a second file, whose arrival is checked at
    // the end.
    QByteArray filler(6000, '\0');
    for (char &byte : filler)
        byte = char(QRandomGenerator::global()->bounded(256));
    const QByteArray archive = releaseArchive({{QStringLiteral("kestrelup"), kStandInTool}, {QStringLiteral("data.bin"), filler}},
                                              {QStringLiteral("kestrelup"), QStringLiteral("data.bin")});
    offer(archive, QString::fromLatin1(QCryptographicHash::hash(archive, QCryptographicHash::Md5).toHex()));
    const Files before = installedFiles(m_folder->path());
    const QString busy = QStringLiteral("另一个程序正在升级或读取设备,请等它完成后再更新.");
    // The same lock path the window uses by default, so holding it here looks like another process
    // is busy.
    MachineLock elsewhere(MachineLock::defaultPath());

    if (when == QLatin1String("start"))
        QVERIFY(elsewhere.take().taken());
    MainWindow window;
    window.show();
    auto *text = window.findChild<QTextEdit *>(QStringLiteral("textEdit_dec"));
    auto *start = window.findChild<QPushButton *>(QStringLiteral("pushButton_start"));
    QVERIFY(text && start);
    if (when == QLatin1String("start")) {
        QTRY_COMPARE(text->toPlainText(), busy);
        QTest::qWait(1500);
        QVERIFY(window.isCheckingForUpdate());
        QVERIFY(!start->isEnabled());
        QCOMPARE(m_server->requests().size(), 0);
        elsewhere.release();
    }
    // Once the lock is released, the lookup goes ahead and answers.
    QVERIFY(answered(window));
    QVERIFY(start->isEnabled());

    if (when == QLatin1String("click")) {
        QVERIFY(elsewhere.take().taken());
        QTest::mouseClick(start, Qt::LeftButton);
        QVERIFY2(text->toPlainText().startsWith(busy), qPrintable(text->toPlainText()));
        // Refused before fetching: the server saw no package request.
        QCOMPARE(m_server->packageRequests(), 0);
        elsewhere.release();
    } else if (when == QLatin1String("install")) {
        // The trickle keeps the download running long enough to take the lock before it ends.
        m_server->setFault(QStringLiteral("trickle"), QStringLiteral("/packages/"));
        QTest::mouseClick(start, Qt::LeftButton);
        QVERIFY(elsewhere.take().taken());
        // The window checks the lock again when the download ends, shows the busy text, and
        // enables Start again without installing.
        QTRY_VERIFY_WITH_TIMEOUT(text->toPlainText().startsWith(busy), 30000);
        QVERIFY(start->isEnabled());
        elsewhere.release();
        // Clears the fault so the final attempt downloads at full speed.
        m_server->setFault(QString());
    }
    // No path installed anything while the lock was held.
    QCOMPARE(installedFiles(m_folder->path()), before);
    QTest::mouseClick(start, Qt::LeftButton);
    const QString marker = m_folder->filePath(QStringLiteral("restarted"));
    // With the lock free, the same window installs and starts the tool again.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 60000);
    QVERIFY(installedFiles(m_folder->path()).contains(QStringLiteral("data.bin")));
}

// QTEST_MAIN makes the QApplication the widgets need.
QTEST_MAIN(TestUpdateWindow)
#include "tst_update_window.moc"
