// Where the tool keeps its log, settings and downloads: beside the programs in a copy the
// user can write, in the user's data folder in an installed one.
#include "TestProgramFolder.h"
#include "TestReleaseServer.h"
#include "settings/ConfigFile.h"
#include "settings/ProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

const QByteArray InstalledConfig = R"({"lang":"","lastDir":"","productName":"NorvoUpgradeTool","theme":"","version":"1.0"})";

bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList entriesOf(const QString &path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

class TestProgramFolderLayout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void layoutFollowsWritability_data();
    void layoutFollowsWritability();
    void firstStartCopiesTheInstalledConfigOnce();
    void installedStartKeepsDataHome_data();
    void installedStartKeepsDataHome();

private:
    QTemporaryDir *m_programs = nullptr;
    QString m_data;
};

void TestProgramFolderLayout::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    m_data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QVERIFY(!m_data.isEmpty());
}

void TestProgramFolderLayout::init()
{
    QDir(m_data).removeRecursively();
    m_programs = new QTemporaryDir;
    ProgramFolder::setOverride(m_programs->path());
}

void TestProgramFolderLayout::cleanup()
{
    ProgramFolder::setOverride(QString());
    ProgramFolder::setWritability(ProgramFolder::Writability::Probe);
    delete m_programs;
    m_programs = nullptr;
    QDir(m_data).removeRecursively();
}

void TestProgramFolderLayout::layoutFollowsWritability_data()
{
    QTest::addColumn<bool>("marker");
    QTest::addColumn<int>("writability");
    QTest::addColumn<bool>("userData");

    QTest::newRow("unpacked copy") << false << int(ProgramFolder::Writability::Writable) << false;
    // The temporary folder can be written: probing it must find the unpacked layout.
    QTest::newRow("probed writable folder") << false << int(ProgramFolder::Writability::Probe) << false;
    // A portable copy the user cannot write: data goes home, the updater says why it cannot.
    QTest::newRow("unwritable unpacked copy") << false << int(ProgramFolder::Writability::ReadOnly) << true;
    // Root can write the package's folder; the marker still leaves it to the package manager.
    QTest::newRow("installed, writable (root)") << true << int(ProgramFolder::Writability::Writable) << true;
    QTest::newRow("installed, read-only (a user)") << true << int(ProgramFolder::Writability::ReadOnly) << true;
}

void TestProgramFolderLayout::layoutFollowsWritability()
{
    QFETCH(bool, marker);
    QFETCH(int, writability);
    QFETCH(bool, userData);
    ProgramFolder::setWritability(ProgramFolder::Writability(writability));
    QVERIFY(writeFile(m_programs->filePath(QStringLiteral("setting/config.json")), InstalledConfig));
    if (marker)
        QVERIFY(writeFile(m_programs->filePath(ProgramFolder::installedMarker()), "package"));
    const QStringList shipped = entriesOf(m_programs->path());

    QCOMPARE(ProgramFolder::isInstalled(), marker);
    QCOMPARE(ProgramFolder::updatesAllowed(), !marker);
    QCOMPARE(ProgramFolder::dataPath(), userData ? m_data : m_programs->path());
    // Programs are found beside the executable either way.
    QCOMPARE(ProgramFolder::path(), m_programs->path());
    QVERIFY(ProgramFolder::prepareDataFolder());
    QCOMPARE(ConfigFile::defaultPath(), (userData ? m_data : m_programs->path()) + QStringLiteral("/setting/config.json"));
    QCOMPARE(QFileInfo::exists(m_data), userData);
    // The probe leaves nothing behind in the program folder.
    QCOMPARE(entriesOf(m_programs->path()), shipped);
}

void TestProgramFolderLayout::firstStartCopiesTheInstalledConfigOnce()
{
    ProgramFolder::setWritability(ProgramFolder::Writability::ReadOnly);
    const QString installed = m_programs->filePath(QStringLiteral("setting/config.json"));

    // Without an installed default the start goes on and the tool runs on its defaults.
    QVERIFY(ProgramFolder::prepareDataFolder());
    QVERIFY(!QFileInfo::exists(ConfigFile::defaultPath()));

    QVERIFY(writeFile(installed, InstalledConfig));
    QVERIFY(QFile::setPermissions(installed, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    QVERIFY(ProgramFolder::prepareDataFolder());
    QCOMPARE(readFile(ConfigFile::defaultPath()), InstalledConfig);

    // The copy of a read-only file must still take the user's changes.
    AppConfig config;
    QVERIFY(ConfigFile::read(ConfigFile::defaultPath(), config));
    config.lang = QStringLiteral("English");
    QVERIFY(ConfigFile::write(ConfigFile::defaultPath(), config));

    // A later start keeps them.
    QVERIFY(ProgramFolder::prepareDataFolder());
    AppConfig again;
    QVERIFY(ConfigFile::read(ConfigFile::defaultPath(), again));
    QCOMPARE(again.lang, QStringLiteral("English"));
    QCOMPARE(readFile(installed), InstalledConfig);
}

void TestProgramFolderLayout::installedStartKeepsDataHome_data()
{
    QTest::addColumn<bool>("asRoot");
    QTest::newRow("root") << true;
    QTest::newRow("a user") << false;
}

// The real program in an installed folder, started with a home that holds nothing, while
// the release server offers a newer tool. Root may write the folder and a user may not;
// neither may leave anything there, and neither is offered the tool's own update.
void TestProgramFolderLayout::installedStartKeepsDataHome()
{
    QFETCH(bool, asRoot);
    const bool root = geteuid() == 0;
    if (asRoot && !root)
        QSKIP("needs root");

    TestReleaseServer server;
    QVERIFY(server.start());
    server.addPackage(QStringLiteral("kestrelup-1.1.zip"), "not fetched");
    server.setCatalogue(QJsonObject{{QStringLiteral("NorvoUpgradeTool"),
                                     QJsonObject{{QStringLiteral("versionNumber"), QStringLiteral("1.1")},
                                                 {QStringLiteral("downUrl"), QStringLiteral("{base}/packages/kestrelup-1.1.zip")},
                                                 {QStringLiteral("md5Code"), QStringLiteral("0123456789abcdef0123456789abcdef")},
                                                 {QStringLiteral("describes"), QStringLiteral("newer")}}}});

    QTemporaryDir outer;
    QVERIFY(outer.isValid());
    const QString programs = outer.filePath(QStringLiteral("opt/kestrelup"));
    const QString home = outer.filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkpath(programs + QStringLiteral("/setting")) && QDir().mkpath(home));
    QVERIFY(QFile::copy(QStringLiteral(KESTRELUP_BIN), programs + QStringLiteral("/kestrelup")));
    QVERIFY(writeFile(programs + QStringLiteral("/setting/config.json"), InstalledConfig));
    QVERIFY(writeFile(programs + QLatin1Char('/') + ProgramFolder::installedMarker(), "package"));
    // Read-only, so the copy must be made writable before the tool can save into it.
    QVERIFY(QFile::setPermissions(programs + QStringLiteral("/setting/config.json"),
                                  QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));

    const auto readAndRun = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                            | QFile::ReadOther | QFile::ExeOther;
    QStringList command{programs + QStringLiteral("/kestrelup")};
    if (root && !asRoot) {
        QVERIFY(::chown(qPrintable(home), 65534, 65534) == 0);
        command = QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                              QStringLiteral("--clear-groups"), QStringLiteral("--")}
                  + command;
    }
    // As the package leaves them: root may write, nobody else.
    const QStringList folders{outer.path(), outer.filePath(QStringLiteral("opt")), programs, programs + QStringLiteral("/setting")};
    for (const QString &folder : folders)
        QVERIFY(QFile::setPermissions(folder, readAndRun | QFile::WriteOwner));
    const QStringList shipped = treeOf(programs);

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "LD_PRELOAD"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=false;default.debug=true"));
    environment.insert(QStringLiteral("KESTRELUP_RELEASE_SERVER"), server.baseUrl());
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(home);
    process.start(command.takeFirst(), command);
    QVERIFY(process.waitForStarted(30000));

    const QString data = home + QStringLiteral("/.local/share/kestrelup");
    const QString log = data + QStringLiteral("/log/log_") + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))
                        + QStringLiteral(".txt");
    // The notice, in whatever language the locale picked, names the offered version.
    QTRY_VERIFY_WITH_TIMEOUT(readFile(log).contains("tool update not offered") && readFile(log).contains("kestrelup 1.1"),
                             60000);
    const bool running = process.state() == QProcess::Running;
    process.kill();
    process.waitForFinished(10000);
    QVERIFY2(running, "the installed tool ended on its own");

    // The installed default was copied, and the tool could save its language choice into it.
    AppConfig config;
    QVERIFY(ConfigFile::read(data + QStringLiteral("/setting/config.json"), config));
    QCOMPARE(config.productName, QStringLiteral("NorvoUpgradeTool"));
    QCOMPARE(config.lang, QStringLiteral("English"));
    QCOMPARE(treeOf(programs), shipped);
    // Asked about, never fetched.
    bool asked = false;
    for (const QJsonObject &request : server.requests()) {
        const QString path = request.value(QStringLiteral("path")).toString();
        QVERIFY2(!path.startsWith(QLatin1String("/packages/")), qPrintable(path));
        asked = asked || path.startsWith(QLatin1String("/app/"));
    }
    QVERIFY(asked);
}

QTEST_GUILESS_MAIN(TestProgramFolderLayout)
#include "tst_program_folder.moc"
