// An update cut off anywhere leaves, once a program of the suite has started again,
// either the old installation or the new one, file for file, and no staging folder.
#include "ZipFixture.h"
#include "settings/ConfigFile.h"
#include "update/ArchiveInstaller.h"
#include "update/InstallJournal.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using Files = QMap<QString, QByteArray>;

namespace {

// The configuration of the old installation; installChild parses it and sets version 1.1, so the
// installed config shows whether the new configuration was written.
const QByteArray OldConfig = R"({"lang":"English","lastDir":"","productName":"NorvoUpgradeTool","theme":"","version":"1.0"})";
// The old installation has Replaced + 50 = 200 lib files, spread over lib/m0 to lib/m9 in groups
// of 20.
constexpr int Replaced = 150;  // lib files the release replaces; 50 more stay
constexpr int Added = 100;     // plugin files it adds, in five new folders
constexpr int ArchiveFiles = Replaced + Added;
// pluginFile puts 100 files into p0 to p3 in groups of 25, which with plugins itself gives the
// five new folders.
constexpr int NewFolders = 5;
// Staged files, journal, folders, backups, renames, configuration, journal removal.
constexpr int Steps = ArchiveFiles + 1 + NewFolders + Replaced + ArchiveFiles + 1 + 1;

// For example, i = 45 gives lib/m2/f45.dat.
QString libFile(int i) { return QStringLiteral("lib/m%1/f%2.dat").arg(i / 20).arg(i); }
QString pluginFile(int i) { return QStringLiteral("plugins/p%1/g%2.dat").arg(i / 25).arg(i); }

bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    // Creates the parent folders first, and reports failure on a short write as well as on a
    // failed open.
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

// The installation as a program of the suite leaves it: the log it writes aside, and
// config.json by the version it records.
Files installation(const QString &root)
{
    // The snapshot lists folders as well as files, so new folders count when installations are
    // compared.
    Files files = ZipFixture::snapshot(root);
    for (const QString &key : files.keys()) {
        if (key == QLatin1String("log") || key.startsWith(QLatin1String("log/")))
            files.remove(key);
    }
    AppConfig config;
    // Comparing only the recorded version lets a rewritten config.json match when its formatting
    // differs; if it cannot be parsed, the raw bytes are compared instead.
    if (ConfigFile::parse(files.value(QStringLiteral("setting/config.json")), config))
        files.insert(QStringLiteral("setting/config.json"), config.version.toUtf8());
    return files;
}

QStringList stagingLeft(const QString &root)
{
    // Anything that still starts with the staging prefix, or the lock file, counts as left over
    // after a run.
    return QDir(root).entryList({InstallJournal::stagingPrefix() + QLatin1Char('*'), QStringLiteral(".update-lock")},
                                QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Global so that the step hook lambda, which captures nothing, can read the step at which to stop.
int g_killAt = 0;

// The child: installs the archive as the updater does, killed at the step asked for.
int installChild(const QString &zip, const QString &program)
{
    // An unset variable reads as 0, and the hook then never fires, since steps start at 1.
    g_killAt = qEnvironmentVariableIntValue("KESTREL_UPDATE_KILL_AT");
    InstallJournal::setStepHook([](int step) {
        if (step == g_killAt)
            std::raise(SIGKILL);
    });
    AppConfig config;
    ConfigFile::parse(OldConfig, config);
    config.version = QStringLiteral("1.1");
    // The exit code is 0 when the install succeeds and 1 when it fails.
    return unzipFile(zip, program, program + QStringLiteral("/setting/config.json"), config) ? 0 : 1;
}

} // namespace

class TestUpdateJournal : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void killSweepLeavesOldOrNew_data();
    void killSweepLeavesOldOrNew();
    void recoveryPaths_data();
    void recoveryPaths();
    void journalLeadingOutsideIsSetAside_data();
    void journalLeadingOutsideIsSetAside();

private:
    // Starts again from an empty folder each time; withPrograms copies the two built programs into
    // it, so killSweepLeavesOldOrNew can start one of them over a cut installation.
    void makeOldInstallation(const QString &root, bool withPrograms);
    // Runs the install in a child killed at its step killAt (0: never); true when it was killed.
    bool cutInstall(int killAt);

    // One folder serves the whole test case, since the archive and the new reference installation
    // are built once in initTestCase.
    QTemporaryDir m_dir;
    QString m_zip;
    QString m_program;
    // Reference states recorded in initTestCase: the installation before the update, and after an
    // uncut install.
    Files m_old;
    Files m_new;
};

void TestUpdateJournal::makeOldInstallation(const QString &root, bool withPrograms)
{
    QDir(root).removeRecursively();
    QVERIFY(writeFile(root + QStringLiteral("/setting/config.json"), OldConfig));
    for (int i = 0; i < Replaced + 50; ++i)
        QVERIFY(writeFile(root + QLatin1Char('/') + libFile(i), "old " + QByteArray::number(i)));
    if (!withPrograms)
        return;
    for (const char *program : {KESTRELUP_CLI_BIN, KESTREL_UPDATE_BIN})
        QVERIFY(QFile::copy(QString::fromLocal8Bit(program), root + QLatin1Char('/') + QFileInfo(QString::fromLocal8Bit(program)).fileName()));
}

void TestUpdateJournal::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_zip = m_dir.filePath(QStringLiteral("update_temp.zip"));
    m_program = m_dir.filePath(QStringLiteral("program"));
    Files release;
    QStringList order;
    for (int i = 0; i < Replaced; ++i)
        release.insert(libFile(i), "new " + QByteArray::number(i) + QByteArray(i * 7, 'n'));
    for (int i = 0; i < Added; ++i)
        release.insert(pluginFile(i), "added " + QByteArray::number(i));
    order = release.keys();
    QVERIFY(ZipFixture::make(m_zip, release, order));

    makeOldInstallation(m_program, true);
    m_old = installation(m_program);
    // An uncut run must finish normally; its result becomes m_new.
    QVERIFY(!cutInstall(0));
    m_new = installation(m_program);
    QCOMPARE(m_new.value(QStringLiteral("setting/config.json")), QByteArray("1.1"));
    QCOMPARE(m_new.value(libFile(3)), release.value(libFile(3)));
    QCOMPARE(m_new.value(pluginFile(99)), release.value(pluginFile(99)));
    // The new installation adds 100 plugin files and 5 folders; replaced lib files keep their
    // paths, so they add nothing to the count.
    QCOMPARE(m_new.size(), m_old.size() + Added + NewFolders);
}

void TestUpdateJournal::init()
{
    // Each test begins from the old installation, with the programs copied in again.
    makeOldInstallation(m_program, true);
}

bool TestUpdateJournal::cutInstall(int killAt)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KESTREL_UPDATE_KILL_AT"), QString::number(killAt));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Runs this same test binary, and main passes the --install arguments to installChild.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--install"), m_zip, m_program});
    if (!child.waitForFinished(60000))
        qWarning() << "the install child did not end";
    // A kill shows as CrashExit; a normal exit, whether the install succeeded or failed, gives
    // false.
    return child.exitStatus() == QProcess::CrashExit;
}

void TestUpdateJournal::killSweepLeavesOldOrNew_data()
{
    QTest::addColumn<int>("killAt");
    QTest::addColumn<QString>("program");

    const QString cli = QStringLiteral("kestrelup-cli");
    const QString update = QStringLiteral("update");
    const int journal = ArchiveFiles + 1;
    // With these counts, journal is 251 and firstRename is 257.
    const int firstRename = journal + NewFolders + 1;
    QTest::newRow("first file staged") << 1 << cli;
    QTest::newRow("half staged") << ArchiveFiles / 2 << update;
    QTest::newRow("all staged, no journal") << ArchiveFiles << cli;
    QTest::newRow("journal written") << journal << update;
    QTest::newRow("a new folder made") << journal + 2 << cli;
    QTest::newRow("first backup") << firstRename << update;
    QTest::newRow("first file in place") << firstRename + 1 << cli;
    // Covers renames 25, 85, 145, 205, 265, 325 and 385; rename % 120 == 25 holds for 25, 145, 265
    // and 385, so the two programs take turns doing the recovery.
    for (int rename = 25; rename < Replaced + ArchiveFiles; rename += 60)
        QTest::addRow("rename %d", rename) << firstRename + rename << (rename % 120 == 25 ? update : cli);
    // 656 is firstRename + 399, the last of the 400 renames.
    QTest::newRow("last file in place") << Steps - 2 << update;
    QTest::newRow("configuration written") << Steps - 1 << cli;
    QTest::newRow("journal removed") << Steps << update;
}

void TestUpdateJournal::killSweepLeavesOldOrNew()
{
    QFETCH(int, killAt);
    QFETCH(QString, program);

    // Every row must really be cut off; a killAt beyond the last step would let the install
    // finish.
    QVERIFY2(cutInstall(killAt), "the install ran to its end");

    QProcess next;
    QStringList arguments;
    // kestrelup-cli only needs to start and print its version for its startup recovery to run.
    if (program == QLatin1String("kestrelup-cli"))
        arguments << QStringLiteral("--version");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // update finds nothing offered and closes.
    environment.insert(QStringLiteral("KESTRELUP_RELEASE_SERVER"), QStringLiteral("http://127.0.0.1:1"));
    next.setProcessEnvironment(environment);
    next.start(m_program + QLatin1Char('/') + program, arguments);
    QVERIFY(next.waitForFinished(60000));
    QCOMPARE(next.exitStatus(), QProcess::NormalExit);

    QCOMPARE(stagingLeft(m_program), QStringList());
    const Files after = installation(m_program);
    // Since m_old and m_new differ, at most one of the two checks below can hold for a given row.
    QVERIFY2(after == m_old || after == m_new, "a mixed installation");
    // Before the journal nothing was touched and nothing may be finished.
    if (killAt <= ArchiveFiles)
        QVERIFY(after == m_old);
    // Once the journal step has passed, recovery must finish the update rather than undo it.
    if (killAt > ArchiveFiles)
        QVERIFY(after == m_new);
}

void TestUpdateJournal::recoveryPaths_data()
{
    QTest::addColumn<int>("killAt");
    QTest::addColumn<QString>("damage");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("expected");  // "old", "new", or "old but <file>"

    // 251 + 5 + 60 = 316, a kill part way through the renames.
    const int midway = ArchiveFiles + 1 + NewFolders + 60;  // 30 files replaced
    // A damage spec is "verb path"; several are joined with '|', and paths under new/, old/ or
    // journal are resolved inside the staging folder.
    QTest::newRow("staged file missing") << midway << QStringLiteral("remove new/") + pluginFile(80)
                                         << int(InstallJournal::Recovery::RolledBack) << QStringLiteral("old");
    QTest::newRow("staged file damaged") << midway << QStringLiteral("spoil new/") + pluginFile(80)
                                         << int(InstallJournal::Recovery::RolledBack) << QStringLiteral("old");
    QTest::newRow("file in place damaged") << midway << QStringLiteral("spoil ") + libFile(2)
                                           << int(InstallJournal::Recovery::RolledBack) << QStringLiteral("old");
    // Every new file is at hand: the install is finished and no backup is needed.
    QTest::newRow("backup missing") << midway << QStringLiteral("remove old/") + libFile(2)
                                    << int(InstallJournal::Recovery::Completed) << QStringLiteral("new");
    // Neither way is whole: all but the file whose backup went is put back, and the log says so.
    QTest::newRow("staged file and backup missing") << midway
                                                    << QStringLiteral("remove new/") + pluginFile(80) + QStringLiteral(
                                                           "|remove old/") + libFile(2)
                                                    << int(InstallJournal::Recovery::Failed)
                                                    << QStringLiteral("old but ") + libFile(2);
    // Cut while the journal was being written: the swap had not begun.
    QTest::newRow("journal cut off while written") << ArchiveFiles << QStringLiteral("truncate journal.json.part")
                                                   << int(InstallJournal::Recovery::Nothing) << QStringLiteral("old");
    // A journal damaged on disk: the backups are all that is known, and all of them go back.
    QTest::newRow("journal damaged") << midway << QStringLiteral("truncate journal.json")
                                     << int(InstallJournal::Recovery::Failed) << QStringLiteral("old with added");
}

void TestUpdateJournal::recoveryPaths()
{
    QFETCH(int, killAt);
    QFETCH(QString, damage);
    QFETCH(int, kind);
    QFETCH(QString, expected);

    QVERIFY(cutInstall(killAt));
    const QStringList staging = QDir(m_program).entryList({InstallJournal::stagingPrefix() + QLatin1Char('*')},
                                                          QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    // A cut install leaves exactly one staging folder, which the damage is applied to.
    QCOMPARE(staging.size(), 1);
    const QString stagingDir = m_program + QLatin1Char('/') + staging.first();
    for (const QString &what : damage.split(QLatin1Char('|'))) {
        const QString verb = what.section(QLatin1Char(' '), 0, 0);
        const QString target = what.section(QLatin1Char(' '), 1);
        const QString path = (target.startsWith(QLatin1String("new/")) || target.startsWith(QLatin1String("old/"))
                              || target.startsWith(QLatin1String("journal")))
                                 ? stagingDir + QLatin1Char('/') + target
                                 : m_program + QLatin1Char('/') + target;
        if (verb == QLatin1String("remove"))
            QVERIFY2(QFile::remove(path), qPrintable(path));
        else if (verb == QLatin1String("truncate"))
            QVERIFY(writeFile(path, "{\"folders\":[\"plugins\"],\"files\":[{\"path\":\"li"));
        else if (verb == QLatin1String("spoil")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            // Overwrites the first byte in place and keeps the file size, so only a content hash
            // can notice.
            QVERIFY(file.write("X") == 1);
        }
    }

    const InstallJournal::Recovery recovery = InstallJournal::recover(m_program);
    QCOMPARE(int(recovery.kind), kind);
    // Every recovery, including Nothing, must report at least one message.
    QVERIFY(!recovery.messages.isEmpty());
    QCOMPARE(stagingLeft(m_program), QStringList());

    Files after = installation(m_program);
    if (expected == QLatin1String("new")) {
        QCOMPARE(after, m_new);
        return;
    }
    Files want = m_old;
    if (expected.startsWith(QLatin1String("old but "))) {
        const QString lost = expected.mid(8);
        QCOMPARE(after.value(lost), m_new.value(lost));
        // The lost file must still hold its new contents; putting the old value back lets the
        // remaining files be compared with m_old as a whole.
        after.insert(lost, m_old.value(lost));
    }
    if (expected == QLatin1String("old with added")) {
        // What the update added before the cut cannot be told from the rest; every old file is back.
        for (auto it = m_old.cbegin(); it != m_old.cend(); ++it)
            QCOMPARE(after.value(it.key()), it.value());
        return;
    }
    QCOMPARE(after, want);
}

void TestUpdateJournal::journalLeadingOutsideIsSetAside_data()
{
    QTest::addColumn<QString>("configPath");  // "{outside}" and "{program}" are the folders
    QTest::addColumn<QString>("filePath");
    QTest::addColumn<bool>("linkedStaging");  // the staging folder is a link to {outside}

    const QString file = QStringLiteral("lib/m0/f0.dat");
    QTest::newRow("configuration outside") << "{outside}/victim.json" << file << false;
    QTest::newRow("configuration through ..") << "{program}/../outside/victim.json" << file << false;
    QTest::newRow("configuration relative, ..") << "../outside/victim.json" << file << false;
    QTest::newRow("configuration through a link") << "{program}/link/victim.json" << file << false;
    QTest::newRow("file absolute") << "" << "{outside}/victim.json" << false;
    QTest::newRow("file with ..") << "" << "../outside/victim.json" << false;
    QTest::newRow("file through a link") << "" << "link/victim.json" << false;
    QTest::newRow("staging folder a link") << "{program}/setting/config.json" << file << true;
}

void TestUpdateJournal::journalLeadingOutsideIsSetAside()
{
    QFETCH(QString, configPath);
    QFETCH(QString, filePath);
    QFETCH(bool, linkedStaging);

    const QString outside = m_dir.filePath(QStringLiteral("outside"));
    QDir(outside).removeRecursively();
    const QByteArray victim = "the user's own file";
    QVERIFY(writeFile(outside + QStringLiteral("/victim.json"), victim));
    // A link inside the program folder that leads to the outside folder, used by the "through a
    // link" rows.
    QVERIFY(QFile::link(outside, m_program + QStringLiteral("/link")));
    const Files before = ZipFixture::snapshot(m_program);
    const Files outsideBefore = ZipFixture::snapshot(outside);

    const auto expand = [&](QString path) {
        return path.replace(QStringLiteral("{outside}"), outside).replace(QStringLiteral("{program}"), m_program);
    };
    InstallJournal::Journal journal;
    journal.configPath = expand(configPath);
    journal.config.version = QStringLiteral("6.6");
    InstallJournal::File file;
    file.path = expand(filePath);
    const QByteArray contents = "planted";
    file.size = contents.size();
    // Size and SHA-256 match the planted staged copy, so only the path can be the reason for
    // refusal.
    file.sha256 = QCryptographicHash::hash(contents, QCryptographicHash::Sha256).toHex();
    file.existed = true;
    journal.files << file;
    const QString name = InstallJournal::stagingPrefix() + QStringLiteral("planted");
    const QString staging = m_program + QLatin1Char('/') + name;
    const QString journalFolder = linkedStaging ? outside : staging;
    QVERIFY(QDir().mkpath(journalFolder));
    // The staged copy sits under new/ at the file's path with colons removed, mirroring how an
    // absolute path would be staged.
    QVERIFY(writeFile(journalFolder + QStringLiteral("/new/") + QString(file.path).remove(QLatin1Char(':')), contents));
    QVERIFY(InstallJournal::write(journalFolder, journal));
    // The journal really lives in outside, and the staging name in the program folder is only a
    // link to it.
    if (linkedStaging)
        QVERIFY(QFile::link(outside, staging));
    const Files planted = ZipFixture::snapshot(outside);

    const InstallJournal::Recovery recovery = InstallJournal::recover(m_program);
    QCOMPARE(int(recovery.kind), int(InstallJournal::Recovery::Failed));
    // The joined messages are printed if the check fails.
    QVERIFY2(recovery.messages.join(QLatin1Char('|')).contains(QLatin1String("refused")),
             qPrintable(recovery.messages.join(QLatin1Char('|'))));
    // Nothing written, inside or outside; the planted folder is kept aside under another name.
    QCOMPARE(ZipFixture::snapshot(outside), linkedStaging ? planted : outsideBefore);
    QCOMPARE(ZipFixture::snapshot(outside).value(QStringLiteral("victim.json")), victim);
    // The staging name must be gone, and not linger as a dangling link either.
    QVERIFY(!QFileInfo::exists(staging) && !QFileInfo(staging).isSymLink());
    // The set-aside copy keeps its nature: a link stays a link, and a real folder stays a folder.
    QVERIFY(QFileInfo(staging + InstallJournal::refusedSuffix()).isSymLink() == linkedStaging);
    QVERIFY(QFileInfo::exists(staging + InstallJournal::refusedSuffix()));
    Files after = ZipFixture::snapshot(m_program);
    for (const QString &key : after.keys()) {
        // Removes the set-aside folder's entries, so the rest of the program folder must match its
        // earlier state exactly.
        if (key.startsWith(name))
            after.remove(key);
    }
    QCOMPARE(after, before);
    // A later start leaves what was set aside alone.
    QCOMPARE(int(InstallJournal::recover(m_program).kind), int(InstallJournal::Recovery::Nothing));
    QVERIFY(QFileInfo::exists(staging + InstallJournal::refusedSuffix()));
}

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // The child mode used by cutInstall; any other command line runs the tests.
    if (argc == 4 && qstrcmp(argv[1], "--install") == 0)
        return installChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    TestUpdateJournal test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_update_journal.moc"
