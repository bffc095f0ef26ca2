// The installed layout: the program folder under the prefix, the desktop entry, metainfo,
// icon and udev rule where the system reads them, all valid and naming the same devices
// as the supported-device table.
#include "device/SupportedDevice.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include "flash/MachineLock.h"
#include "flash/VendorFiles.h"

namespace {

// Install prefix passed to cmake; with DESTDIR every installed path lands under m_root, which
// file() maps.
const QString Prefix = QStringLiteral("/opt/kestrelup");

// Runs a program to completion and returns its output. exitCode must point somewhere; it receives
// -1 on a timeout of 120 s or a crash, otherwise the program's exit code.
QString run(const QString &program, const QStringList &arguments, int *exitCode,
            const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    // Merged channels put stderr into the returned text, so failure messages from validators reach
    // the test log.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(120000))
        *exitCode = -1;
    else
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAll());
}

// A file that cannot be opened reads as an empty array rather than failing, so callers check for
// emptiness themselves.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

using IdPair = QPair<quint16, quint16>;

// Every (vendor, product) pair in the supported-device table; duplicate pairs collapse into one.
QSet<IdPair> tableIds()
{
    QSet<IdPair> ids;
    for (const SupportedDevice &device : supportedDeviceTable())
        ids.insert({device.vendorId, device.productId});
    return ids;
}

} // namespace

class TestInstall : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void programFolderLayout();
    void desktopEntryAndMetainfoValidate();
    void udevRuleOpensEveryTableDevice();
    void metainfoProvidesEveryTableDevice();
    void consoleProgramOnThePath();
    void windowOnThePath();
    void scheduleAndLockFromTheSystem();
    void consoleCompletion_data();
    void consoleCompletion();

private:
    // Lives for the whole test case, so every test sees the one install made in initTestCase.
    QTemporaryDir m_root;
    // Maps an absolute installed path into the DESTDIR root, e.g. /opt/kestrelup/kestrelup becomes
    // <root>/opt/kestrelup/kestrelup.
    QString file(const QString &absolute) const { return m_root.path() + absolute; }
};

// Runs cmake --install once for the build directory, with DESTDIR set to the temporary root. If it
// fails, the output is printed and the install tests do not run.
void TestInstall::initTestCase()
{
    QVERIFY(m_root.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DESTDIR"), m_root.path());
    int exitCode = 0;
    const QString output = run(QStringLiteral(KESTREL_CMAKE),
                               {QStringLiteral("--install"), QStringLiteral(KESTREL_BUILD_DIR), QStringLiteral("--prefix"), Prefix},
                               &exitCode, environment);
    QVERIFY2(exitCode == 0, qPrintable(output));
}

void TestInstall::programFolderLayout()
{
    // The launcher, the native tovrek and the bin/ launcher must all be installed executable.
    const QStringList programs{QStringLiteral("kestrelup"), QStringLiteral("tovrek/tovrek"), QStringLiteral("bin/kestrelup")};
    for (const QString &program : programs)
        QVERIFY2(QFileInfo(file(Prefix + QLatin1Char('/') + program)).isExecutable(), qPrintable(program));
    // The shipped settings must match the source resource byte for byte.
    QCOMPARE(readFile(file(Prefix + QStringLiteral("/setting/config.json"))),
             readFile(QStringLiteral(KESTREL_SOURCE_DIR "/resources/config.json")));
    // The marker that makes every user, root included, leave the folder to the package
    // manager; the build's own folder must not carry it.
    QVERIFY(QFileInfo::exists(file(Prefix + QStringLiteral("/installed-by-package"))));
    QVERIFY(!QFileInfo::exists(QStringLiteral(KESTREL_BUILD_DIR "/dist/installed-by-package")));
    // Left for the maker's second flashing program.
    const QDir veld(file(Prefix + QStringLiteral("/VELD")));
    QVERIFY(veld.exists());
    // Empty is checked including hidden entries, so not even a dot file may be installed there.
    QVERIFY(veld.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    // Our Windows tovrek beside the native one, for the vendor's btapi.dll under wine;
    // never the vendor's library itself.
    const QString windowsTovrek = file(Prefix + QStringLiteral("/tovrek/tovrek.exe"));
    // The expected machine depends on whether the build produced the Windows tovrek: an x86-64 PE
    // image when it did, and otherwise a file that is not PE at all.
    QCOMPARE(VendorFiles::machineOfFile(windowsTovrek),
             KESTREL_TOVREK_EXE_BUILT ? VendorFiles::Machine::X86_64 : VendorFiles::Machine::NotPe);
    for (const char *library : {"tovrek/btapi.dll", "tovrek/libbtapi.so"})
        QVERIFY2(!QFileInfo::exists(file(Prefix + QLatin1Char('/') + QLatin1String(library))), library);
    // Nothing the tool writes at run time is shipped.
    for (const char *folder : {"log", "download"})
        QVERIFY2(!QFileInfo::exists(file(Prefix + QLatin1Char('/') + QLatin1String(folder))), folder);
}

void TestInstall::desktopEntryAndMetainfoValidate()
{
    // The desktop entry is named after the application id macro.
    const QString desktop = file(QStringLiteral("/usr/share/applications/" KESTREL_APP_ID ".desktop"));
    int exitCode = 0;
    QString output = run(QStringLiteral("desktop-file-validate"), {desktop}, &exitCode);
    // The validator must exit 0 and also print nothing, so any message it prints fails the test.
    QVERIFY2(exitCode == 0 && output.isEmpty(), qPrintable(output));
    // validate-tree checks the whole installed root; --no-net keeps it from fetching anything over
    // the network.
    output = run(QStringLiteral("appstreamcli"), {QStringLiteral("validate-tree"), QStringLiteral("--no-net"), m_root.path()},
                 &exitCode);
    QVERIFY2(exitCode == 0, qPrintable(output));

    // The entry starts the installed launcher and names the installed icon.
    QSettings entry(desktop, QSettings::IniFormat);
    // UTF-8 is needed so the localized values, such as the zh_TW comment, are read correctly.
    entry.setIniCodec("UTF-8");
    entry.beginGroup(QStringLiteral("Desktop Entry"));
    QCOMPARE(entry.value(QStringLiteral("Exec")).toString(), Prefix + QStringLiteral("/bin/kestrelup"));
    QVERIFY(!entry.value(QStringLiteral("Comment[zh_TW]")).toString().isEmpty());
    // The icon at every size a desktop asks for, each its own size, and one that scales.
    const QString icon = entry.value(QStringLiteral("Icon")).toString();
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString path = file(QStringLiteral("/usr/share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(icon));
        // Each PNG must exist and be exactly its folder's size; a missing file loads as a null
        // image and fails too.
        QVERIFY2(QImage(path).size() == QSize(size, size), qPrintable(path));
    }
    QVERIFY(QFileInfo::exists(file(QStringLiteral("/usr/share/icons/hicolor/scalable/apps/") + icon + QStringLiteral(".svg"))));
}

void TestInstall::udevRuleOpensEveryTableDevice()
{
    // The rules file is read from the udev directory the build chose.
    const QString rules = QString::fromUtf8(readFile(file(QStringLiteral(KESTREL_UDEV_RULESDIR "/70-kestrelup.rules"))));
    QVERIFY(!rules.isEmpty());
    // sysfs holds lower-case ids and udev compares them exactly.
    const QRegularExpression rule(QString::fromLatin1(
        R"re(^SUBSYSTEM=="hidraw", ATTRS\{idVendor\}=="([0-9a-f]{4})", ATTRS\{idProduct\}=="([0-9a-f]{4})", TAG\+="uaccess"$)re"));
    QSet<IdPair> ids;
    for (const QString &line : rules.split(QLatin1Char('\n'))) {
        // Blank lines and # comments are the only lines allowed to differ from the rule form.
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QRegularExpressionMatch match = rule.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        // Parses the captured hex, e.g. "0a1b" gives 0x0a1b, so the set compares as numbers with
        // the table.
        ids.insert({quint16(match.captured(1).toUInt(nullptr, 16)), quint16(match.captured(2).toUInt(nullptr, 16))});
    }
    // Set equality means no device is missing and no extra device is opened.
    QCOMPARE(ids, tableIds());
}

void TestInstall::metainfoProvidesEveryTableDevice()
{
    // A missing metainfo file reads as empty, which gives no modaliases and a mismatch below.
    QXmlStreamReader xml(readFile(file(QStringLiteral("/usr/share/metainfo/" KESTREL_APP_ID ".metainfo.xml"))));
    QSet<QString> modaliases;
    while (!xml.atEnd()) {
        // Collects the text of every modalias element, wherever it sits in the document.
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("modalias"))
            modaliases.insert(xml.readElementText());
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QSet<QString> expected;
    for (const IdPair &id : tableIds())
        expected.insert(QString::asprintf("usb:v%04Xp%04Xd*", id.first, id.second));
    QCOMPARE(modaliases, expected);
}

void TestInstall::consoleProgramOnThePath()
{
    QVERIFY(QFileInfo(file(Prefix + QStringLiteral("/kestrelup-cli"))).isExecutable());
    // A link, so the program finds its folder (and tovrek/) from where it really lies.
    const QFileInfo link(file(QStringLiteral("/usr/bin/kestrelup-cli")));
    QVERIFY(link.isSymLink());
    // The target must be the real prefix path without the DESTDIR root, so the link has to hold
    // that absolute path.
    QCOMPARE(link.symLinkTarget(), Prefix + QStringLiteral("/kestrelup-cli"));

    int exitCode = 0;
    // gzip -dc writes the decompressed man page to stdout, where run collects it.
    const QString page = run(QStringLiteral("gzip"),
                             {QStringLiteral("-dc"), file(QStringLiteral("/usr/share/man/man1/kestrelup-cli.1.gz"))}, &exitCode);
    QCOMPARE(exitCode, 0);
    // The NAME line must follow the man convention of name, escaped dash, then a summary.
    QVERIFY(page.contains(QStringLiteral(".SH NAME\nkestrelup-cli \\- ")));
    for (const char *section : {".SH \"EXIT STATUS\"", ".SH FILES", ".SH \"SEE ALSO\""})
        QVERIFY2(page.contains(QLatin1String(section)), section);
}

void TestInstall::windowOnThePath()
{
    const QFileInfo link(file(QStringLiteral("/usr/bin/kestrelup")));
    QVERIFY(link.isSymLink());
    // The window's link points at the bin/ launcher, not at the program file in the prefix root.
    QCOMPARE(link.symLinkTarget(), Prefix + QStringLiteral("/bin/kestrelup"));

    int exitCode = 0;
    const QString page = run(QStringLiteral("gzip"),
                             {QStringLiteral("-dc"), file(QStringLiteral("/usr/share/man/man1/kestrelup.1.gz"))}, &exitCode);
    QCOMPARE(exitCode, 0);
    for (const char *section : {".SH NAME", ".SH FILES", ".SH \"EXIT STATUS\"", ".SH \"SEE ALSO\""})
        QVERIFY2(page.contains(QLatin1String(section)), section);
}

void TestInstall::scheduleAndLockFromTheSystem()
{
    // The lock the system makes is the one every program takes.
    const QString entry = QString::fromUtf8(readFile(file(QStringLiteral(KESTREL_TMPFILES_DIR "/kestrelup.conf"))));
    // The lock line is checked only where /run/lock exists and KESTRELUP_FLASH_LOCK is unset; the
    // expected path is whatever MachineLock::defaultPath() returns.
    if (QFileInfo(QStringLiteral("/run/lock")).isDir() && qEnvironmentVariableIsEmpty("KESTRELUP_FLASH_LOCK")) {
        // The path is escaped because it is used inside a pattern; the multiline option lets ^ and
        // $ match any single line of the file.
        const QRegularExpression line(QStringLiteral("^f %1 0644 root root -$").arg(QRegularExpression::escape(MachineLock::defaultPath())),
                                      QRegularExpression::MultilineOption);
        QVERIFY2(line.match(entry).hasMatch(), qPrintable(entry));
    }

    // The service runs the CLI on the PATH, and a stop lets a running flash finish:
    // only the CLI is signalled, and it is given the time a flash takes.
    QSettings service(file(QStringLiteral(KESTREL_SYSTEMD_UNITDIR "/kestrelup-upgrade.service")), QSettings::IniFormat);
    service.beginGroup(QStringLiteral("Service"));
    // The service must call the CLI through /usr/bin, with --yes so it never waits for an answer.
    QCOMPARE(service.value(QStringLiteral("ExecStart")).toString(), QStringLiteral("/usr/bin/kestrelup-cli upgrade --yes"));
    QCOMPARE(service.value(QStringLiteral("KillMode")).toString(), QStringLiteral("process"));
    QVERIFY(!service.value(QStringLiteral("TimeoutStopSec")).toString().isEmpty());
    QVERIFY(QFileInfo::exists(file(QStringLiteral(KESTREL_SYSTEMD_UNITDIR "/kestrelup-upgrade.timer"))));
    // Shipped disabled: nothing links it into a target.
    QVERIFY(!QFileInfo::exists(file(QStringLiteral("/etc/systemd/system/timers.target.wants/kestrelup-upgrade.timer"))));
}

void TestInstall::consoleCompletion_data()
{
    // Each row gives a command line as typed so far and the full set of words completion must
    // offer for it.
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("offered");

    QTest::newRow("commands") << "kestrelup-cli " << "list version check flash upgrade reboot history vendor-files --help --version";
    QTest::newRow("after a command") << "kestrelup-cli up" << "upgrade";
    QTest::newRow("json") << "kestrelup-cli check --" << "--device --json --lang --help";
    QTest::newRow("list names no device") << "kestrelup-cli list --" << "--json --lang --help";
    QTest::newRow("flash options") << "kestrelup-cli flash x.bin --" << "--device --yes --force --json --lang --help";
    // Only the .bin file and the subfolder are offered; fw/notes.txt must not be.
    QTest::newRow("flash file") << "kestrelup-cli flash fw/" << "fw/DAC.bin fw/sub";
    QTest::newRow("upgrade options") << "kestrelup-cli upgrade -" << "--device --yes --force --json --lang --help";
    QTest::newRow("history options") << "kestrelup-cli history --" << "--json --limit --lang --help";
    QTest::newRow("languages") << "kestrelup-cli version --lang " << "en zh_CN zh_TW";
    QTest::newRow("a language begun") << "kestrelup-cli upgrade --lang zh" << "zh_CN zh_TW";
    // For vendor-files only folders are offered, so neither file in fw/ appears.
    QTest::newRow("the maker's folder") << "kestrelup-cli vendor-files fw/" << "fw/sub";
}

void TestInstall::consoleCompletion()
{
    QFETCH(QString, line);
    QFETCH(QString, offered);

    // A fresh tree of fw/sub, fw/DAC.bin and fw/notes.txt. Opening for writing creates each file
    // empty.
    QTemporaryDir work;
    QVERIFY(QDir(work.path()).mkpath(QStringLiteral("fw/sub")));
    for (const char *name : {"fw/DAC.bin", "fw/notes.txt"}) {
        QFile touched(work.filePath(QLatin1String(name)));
        QVERIFY(touched.open(QIODevice::WriteOnly));
    }
    // Recreates what bash sets up when Tab is pressed at the end of the line, then calls the
    // installed completion function and prints its reply. A trailing space adds an empty word: for
    // "kestrelup-cli ", COMP_WORDS is ("kestrelup-cli" "") and COMP_CWORD is 1. The line is pasted
    // between single quotes.
    const QString script = QStringLiteral(
        "source /usr/share/bash-completion/bash_completion\n"
        "source '%1'\n"
        "COMP_LINE='%2'; COMP_POINT=${#COMP_LINE}\n"
        "read -r -a COMP_WORDS <<< \"$COMP_LINE\"\n"
        "[[ $COMP_LINE == *' ' ]] && COMP_WORDS+=('')\n"
        "COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n"
        "_kestrelup_cli\n"
        "echo \"${COMPREPLY[*]}\"\n")
                               .arg(file(QStringLiteral("/usr/share/bash-completion/completions/kestrelup-cli")), line);
    QProcess bash;
    // File completions such as fw/ are resolved against this directory.
    bash.setWorkingDirectory(work.path());
    bash.start(QStringLiteral("bash"), {QStringLiteral("-c"), script});
    QVERIFY(bash.waitForFinished(20000));
    // The reply is normalized and both lists are sorted, so the order in which completion offers
    // words does not matter.
    QStringList words = QString::fromUtf8(bash.readAllStandardOutput()).simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QStringList expected = offered.split(QLatin1Char(' '));
    words.sort();
    expected.sort();
    QCOMPARE(words, expected);
}

QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
