// How a flashing program is started on Linux: natively, or the vendor's and the maker's
// Windows files through wine; and how those files are taken from the maker's folder.
#include "flash/FlashLauncher.h"
#include "flash/FlashOutput.h"
#include "flash/ProcessLauncher.h"
#include "flash/VendorFiles.h"
#include "flash/WineEnvironment.h"
#include "settings/ProgramFolder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

// Tests how a flashing tool is planned and started. FlashLauncher::resolve runs the native program
// when both it and its library exist. Otherwise it runs the Windows .exe through wine, taken from
// the program folder or from vendor/ under the data folder, and copies our .exe beside a
// user-supplied DLL when needed. Other slots cover the wine environment, choosing the ANSI codec
// from the locale, reading a PE header's machine field, copying a user's Windows files into
// vendor/, and ProcessLauncher's refusals. The metatype declaration lets VendorFiles::Machine be a
// QTest data column.
Q_DECLARE_METATYPE(VendorFiles::Machine)

namespace {

// These paths are never touched on disk, because resolve is handed a predicate over a set of
// names; they only have to match the P/ and V/ mapping in resolve.
const QString kProgram = QStringLiteral("/opt/kestrelup");
const QString kData = QStringLiteral("/home/u/.local/share/kestrelup");
// The vendor folder that resolve is expected to use, inside kData.
const QString kVendor = kData + QStringLiteral("/vendor");

// The first bytes of a PE file for a machine, its header at the given offset.
QByteArray peHead(quint16 machine, quint32 offset = 0x80)
{
    // Builds a zeroed 512-byte head. For example, offset 0x80 and machine 0x8664 put "MZ" at 0,
    // 0x80 at 0x3C, "PE\0\0" at 128, and 0x64, 0x86 at 132 and 133.
    QByteArray head(512, '\0');
    head[0] = 'M';
    head[1] = 'Z';
    for (int i = 0; i < 4; ++i)
        head[0x3C + i] = char(offset >> (8 * i));
    // If the six signature and machine bytes would pass the end, only the pointer is written. At
    // 508 this happens because 508 + 6 > 512, which the "PE header cut" row relies on.
    if (offset + 6 <= quint32(head.size())) {
        const int at = int(offset);
        head.replace(at, 4, QByteArray("PE\0\0", 4));
        head[at + 4] = char(machine & 0xFF);
        head[at + 5] = char(machine >> 8);
    }
    return head;
}

// The peMachine rows expect this head to read as X86_64 and the one below as X86; vendorFiles
// writes them as its pe64 and pe32 kinds.
const QByteArray kPe64 = peHead(0x8664);
const QByteArray kPe32 = peHead(0x014C);

void writeFile(const QString &path, const QByteArray &bytes)
{
    // Parent folders are created first. A failing QVERIFY only returns from this helper, so the
    // calling test carries on.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // An unreadable file reads as an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString whyName(VendorFiles::Skipped::Why why)
{
    // Gives each Skipped::Why a short label so the skipped column can be compared as text; the
    // final return covers only values outside the enum.
    switch (why) {
    case VendorFiles::Skipped::Why::NotPe:
        return QStringLiteral("not PE");
    case VendorFiles::Skipped::Why::OtherMachine:
        return QStringLiteral("other machine");
    case VendorFiles::Skipped::Why::OtherBitness:
        return QStringLiteral("other bitness");
    case VendorFiles::Skipped::Why::NotCopied:
        return QStringLiteral("not copied");
    }
    return QString();
}

} // namespace

class TestFlashLauncher : public QObject
{
    Q_OBJECT

private slots:
    void resolve_data();
    void resolve();
    void wineIsTamed();
    void ansiCodePage_data();
    void ansiCodePage();
    void peMachine_data();
    void peMachine();
    void vendorFiles_data();
    void vendorFiles();
    void refusedLaunches_data();
    void refusedLaunches();
};

void TestFlashLauncher::resolve_data()
{
    QTest::addColumn<QString>("toolPath");
    QTest::addColumn<QStringList>("files");       // present; P/ program folder, V/ vendor folder
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("copies");      // "from > to"
    QTest::addColumn<QStringList>("missing");

    const QString tovrek = QStringLiteral("tovrek/tovrek");
    const QString veld = QStringLiteral("VELD/VELD");
    // The Windows tool and its library in the program folder; the first two rows add them to show
    // which side wins.
    const QStringList windowsPair{QStringLiteral("P/tovrek/tovrek.exe"), QStringLiteral("P/tovrek/btapi.dll")};
    // With both native files present, the native program runs directly with no arguments and no
    // wine, despite the Windows pair.
    QTest::newRow("native files win over the Windows ones")
        << tovrek << (QStringList{QStringLiteral("P/tovrek/tovrek"), QStringLiteral("P/tovrek/libbtapi.so")} + windowsPair)
        << kProgram + QStringLiteral("/tovrek/tovrek") << QStringList() << QStringList() << QStringList();
    // A native program alone is not enough; without its library the .exe runs through wine, with
    // the .exe path as the single argument.
    QTest::newRow("native program without its library: the Windows pair")
        << tovrek << (QStringList{QStringLiteral("P/tovrek/tovrek")} + windowsPair) << QStringLiteral("wine")
        << QStringList{kProgram + QStringLiteral("/tovrek/tovrek.exe")} << QStringList() << QStringList();
    // The vendor folder holds only btapi.dll, so the program folder's tovrek.exe is copied into it
    // and run from there.
    QTest::newRow("our tovrek.exe goes beside the user's btapi.dll")
        << tovrek << QStringList{QStringLiteral("P/tovrek/tovrek"), QStringLiteral("P/tovrek/tovrek.exe"), QStringLiteral("V/tovrek/btapi.dll")}
        << QStringLiteral("wine") << QStringList{kVendor + QStringLiteral("/tovrek/tovrek.exe")}
        << QStringList{kProgram + QStringLiteral("/tovrek/tovrek.exe > ") + kVendor + QStringLiteral("/tovrek/tovrek.exe")}
        << QStringList();
    // A complete pair under vendor/ is used with no copy, even though tovrek.exe also sits in the
    // program folder.
    QTest::newRow("a whole pair under vendor/ is taken as it is")
        << tovrek << QStringList{QStringLiteral("P/tovrek/tovrek.exe"), QStringLiteral("V/tovrek/tovrek.exe"), QStringLiteral("V/tovrek/btapi.dll")}
        << QStringLiteral("wine") << QStringList{kVendor + QStringLiteral("/tovrek/tovrek.exe")} << QStringList() << QStringList();
    // Missing files are listed relative to the folders; this plan is not ready, so resolve() does
    // not compare its program.
    QTest::newRow("the vendor's library missing")
        << tovrek << QStringList{QStringLiteral("P/tovrek/tovrek"), QStringLiteral("P/tovrek/tovrek.exe")} << QStringLiteral("wine")
        << QStringList() << QStringList() << QStringList{QStringLiteral("tovrek/btapi.dll")};
    // With nothing present, both Windows files are reported missing, .exe first.
    QTest::newRow("nothing at all") << tovrek << QStringList() << QStringLiteral("wine") << QStringList() << QStringList()
                                    << QStringList{QStringLiteral("tovrek/tovrek.exe"), QStringLiteral("tovrek/btapi.dll")};
    // VELD needs no library, so its native program alone is picked over VELD.exe.
    QTest::newRow("native VELD") << veld << QStringList{QStringLiteral("P/VELD/VELD"), QStringLiteral("P/VELD/VELD.exe")}
                                 << kProgram + QStringLiteral("/VELD/VELD") << QStringList() << QStringList() << QStringList();
    // When VELD.exe exists in both folders, the program folder's copy is run.
    QTest::newRow("VELD.exe in the program folder")
        << veld << QStringList{QStringLiteral("P/VELD/VELD.exe"), QStringLiteral("V/VELD/VELD.exe")} << QStringLiteral("wine")
        << QStringList{kProgram + QStringLiteral("/VELD/VELD.exe")} << QStringList() << QStringList();
    QTest::newRow("VELD.exe under vendor/") << veld << QStringList{QStringLiteral("V/VELD/VELD.exe")} << QStringLiteral("wine")
                                            << QStringList{kVendor + QStringLiteral("/VELD/VELD.exe")} << QStringList() << QStringList();
    QTest::newRow("no VELD") << veld << QStringList() << QStringLiteral("wine") << QStringList() << QStringList()
                             << QStringList{QStringLiteral("VELD/VELD.exe")};
}

void TestFlashLauncher::resolve()
{
    QFETCH(QString, toolPath);
    QFETCH(QStringList, files);
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, copies);
    QFETCH(QStringList, missing);

    QSet<QString> present;
    // Maps the P/ and V/ shorthand to absolute paths. replace edits the loop's own copy, so the
    // data list stays unchanged.
    for (QString file : qAsConst(files))
        present << file.replace(QStringLiteral("P/"), kProgram + QLatin1Char('/')).replace(QStringLiteral("V/"), kVendor + QLatin1Char('/'));
    const LaunchFolders folders{kProgram, kData, kData + QStringLiteral("/wine")};
    // The lambda stands in for file-system checks, so resolve is exercised without creating any
    // file.
    const LaunchPlan plan =
        FlashLauncher::resolve(folders, toolPath, [&present](const QString &path) { return present.contains(path); });

    if (plan.ready())
        QCOMPARE(plan.program, program);
    // needsWine is checked even for plans that are not ready; every row listing missing files
    // expects wine.
    QCOMPARE(plan.needsWine, program == QLatin1String("wine"));
    QCOMPARE(plan.arguments, arguments);
    QStringList copied;
    for (const auto &copy : plan.copies)
        copied << copy.first + QStringLiteral(" > ") + copy.second;
    QCOMPARE(copied, copies);
    QCOMPARE(plan.missingFiles, missing);
    // The environment is filled exactly when wine is needed.
    QCOMPARE(plan.environment.isEmpty(), !plan.needsWine);
}

void TestFlashLauncher::wineIsTamed()
{
    const QMap<QString, QString> variables = WineEnvironment::variables(QStringLiteral("/d/wine"));
    QCOMPARE(variables.value(QStringLiteral("WINEPREFIX")), QStringLiteral("/d/wine"));
    QCOMPARE(variables.value(QStringLiteral("WINEDEBUG")), QStringLiteral("-all"));
    // Neither Mono nor Gecko is ever offered for installation.
    QCOMPARE(variables.value(QStringLiteral("WINEDLLOVERRIDES")), QStringLiteral("mscoree,mshtml="));
    // With this variable unset, prefixPath appends /wine to the given data folder.
    qunsetenv("KESTRELUP_WINEPREFIX");
    QCOMPARE(WineEnvironment::prefixPath(QStringLiteral("/d")), QStringLiteral("/d/wine"));
}

void TestFlashLauncher::ansiCodePage_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QByteArray>("codec");

    QTest::newRow("simplified Chinese") << QStringList{QStringLiteral("LANG=zh_CN.UTF-8")} << QByteArray("GBK");
    QTest::newRow("traditional Chinese") << QStringList{QStringLiteral("LANG=zh_TW.UTF-8")} << QByteArray("Big5");
    QTest::newRow("Hong Kong") << QStringList{QStringLiteral("LANG=zh_HK")} << QByteArray("Big5");
    QTest::newRow("Russian") << QStringList{QStringLiteral("LANG=ru_RU.UTF-8")} << QByteArray("windows-1251");
    QTest::newRow("Japanese") << QStringList{QStringLiteral("LANG=ja_JP.UTF-8")} << QByteArray("Shift_JIS");
    // The @ modifier does not affect the result, and a language with no entry of its own falls
    // back to windows-1252, as do C and an empty environment.
    QTest::newRow("German with a modifier") << QStringList{QStringLiteral("LANG=de_DE@euro")} << QByteArray("windows-1252");
    QTest::newRow("C") << QStringList{QStringLiteral("LANG=C.UTF-8")} << QByteArray("windows-1252");
    QTest::newRow("nothing set") << QStringList() << QByteArray("windows-1252");
    // LC_ALL overrides LANG when both are set.
    QTest::newRow("LC_ALL wins over LANG")
        << QStringList{QStringLiteral("LANG=en_US.UTF-8"), QStringLiteral("LC_ALL=zh_CN.UTF-8")} << QByteArray("GBK");
}

void TestFlashLauncher::ansiCodePage()
{
    QFETCH(QStringList, environment);
    QFETCH(QByteArray, codec);

    QProcessEnvironment env;
    for (const QString &entry : qAsConst(environment))
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    const QByteArray name = WineEnvironment::ansiCodecName(WineEnvironment::localeOf(env));
    QCOMPARE(name, codec);
    // The chosen name must also be known to QTextCodec, or FlashOutput would have no codec to
    // decode with; on failure the name is printed.
    QVERIFY2(QTextCodec::codecForName(name), name.constData());
    if (codec == "GBK") {
        // tovrek.exe's own failure text, as it prints it.
        QCOMPARE(FlashOutput::decode(QByteArray("\xD0\xB4\xB9\xCC\xBC\xFE\xB4\xED\xCE\xF3"), name),
                 QStringLiteral("写固件错误"));
    }
}

void TestFlashLauncher::peMachine_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<VendorFiles::Machine>("machine");

    QTest::newRow("x86-64") << kPe64 << VendorFiles::Machine::X86_64;
    QTest::newRow("x86") << kPe32 << VendorFiles::Machine::X86;
    // A well-formed PE head with an unlisted machine is Other, not NotPe.
    QTest::newRow("ARM64") << peHead(0xAA64) << VendorFiles::Machine::Other;
    // It starts with MZ, but bytes 0x3C to 0x3F are spaces, giving offset 0x20202020, far past the
    // 200 bytes, so the result is NotPe.
    QTest::newRow("a text") << QByteArray("MZ is not enough, this is a text file").leftJustified(200, ' ')
                            << VendorFiles::Machine::NotPe;
    // The offset points far beyond the 512 bytes, so machineOf must answer NotPe.
    QTest::newRow("PE header beyond the bytes") << peHead(0x8664, 0xFFFFFFF0) << VendorFiles::Machine::NotPe;
    // At 508 no signature could be written, so the bytes there are zeros.
    QTest::newRow("PE header cut") << peHead(0x8664, 508) << VendorFiles::Machine::NotPe;
    // Keeping 0x3E bytes cuts the four-byte offset field at 0x3C in half.
    QTest::newRow("DOS header cut") << kPe64.left(0x3E) << VendorFiles::Machine::NotPe;
    // Without MZ at the start, an ELF file is NotPe.
    QTest::newRow("an ELF") << QByteArray("\x7F" "ELF").leftJustified(512, '\0') << VendorFiles::Machine::NotPe;
}

void TestFlashLauncher::peMachine()
{
    QFETCH(QByteArray, head);
    QFETCH(VendorFiles::Machine, machine);
    QCOMPARE(VendorFiles::machineOf(head), machine);
}

void TestFlashLauncher::vendorFiles_data()
{
    QTest::addColumn<QStringList>("files");      // "path=kind", kind: pe64, pe32, text
    QTest::addColumn<QStringList>("taken");      // relative to the vendor folder
    QTest::addColumn<QStringList>("skipped");    // "name: why"
    QTest::addColumn<QStringList>("notFound");

    // Names match in any letter case. The btapi.dll nearer the top wins, and the deeper text copy
    // is neither taken nor reported. DLLs beside VELD.exe go to VELD/, and unrelated files are
    // ignored.
    QTest::newRow("good files, any case, the shallowest")
        << QStringList{QStringLiteral("BtApi.dll=pe64"), QStringLiteral("old/btapi.dll=text"), QStringLiteral("bin/VELD.exe=pe64"),
                       QStringLiteral("bin/veldhid.DLL=pe64"), QStringLiteral("bin/readme.txt=text")}
        << QStringList{QStringLiteral("tovrek/btapi.dll"), QStringLiteral("VELD/VELD.exe"), QStringLiteral("VELD/veldhid.DLL")}
        << QStringList() << QStringList();
    // A non-PE btapi.dll is reported as skipped and, since it was found, not as missing.
    QTest::newRow("a file that is no Windows program")
        << QStringList{QStringLiteral("btapi.dll=text"), QStringLiteral("VELD.exe=pe64")}
        << QStringList{QStringLiteral("VELD/VELD.exe")} << QStringList{QStringLiteral("btapi.dll: not PE")} << QStringList();
    // VELD may load btapi.dll too: it goes beside it, though not beside tovrek.exe.
    QTest::newRow("32-bit VELD with its DLLs; a 32-bit btapi.dll cannot load in tovrek.exe")
        << QStringList{QStringLiteral("btapi.dll=pe32"), QStringLiteral("VELD.exe=pe32"), QStringLiteral("usb.dll=pe32"),
                       QStringLiteral("x64.dll=pe64")}
        << QStringList{QStringLiteral("VELD/VELD.exe"), QStringLiteral("VELD/btapi.dll"), QStringLiteral("VELD/usb.dll")}
        << QStringList{QStringLiteral("btapi.dll: other bitness"), QStringLiteral("x64.dll: other bitness")} << QStringList();
    // The DLL found with a rejected VELD.exe is not copied. Only btapi.dll is reported not found,
    // because a VELD.exe was found.
    QTest::newRow("a VELD.exe that is no program takes no DLL")
        << QStringList{QStringLiteral("VELD.exe=text"), QStringLiteral("usb.dll=pe64")} << QStringList()
        << QStringList{QStringLiteral("VELD.exe: not PE")} << QStringList{QStringLiteral("btapi.dll")};
    // Both are reported not found, btapi.dll first.
    QTest::newRow("nothing of the maker's") << QStringList{QStringLiteral("notes.txt=text")} << QStringList() << QStringList()
                                            << QStringList{QStringLiteral("btapi.dll"), QStringLiteral("VELD.exe")};
}

void TestFlashLauncher::vendorFiles()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, taken);
    QFETCH(QStringList, skipped);
    QFETCH(QStringList, notFound);

    // source plays the user's folder and data the app's data folder; both are removed when the
    // test ends.
    QTemporaryDir source, data;
    for (const QString &file : qAsConst(files)) {
        const QString kind = file.section(QLatin1Char('='), 1);
        writeFile(source.filePath(file.section(QLatin1Char('='), 0, 0)),
                  kind == QLatin1String("pe64") ? kPe64 : kind == QLatin1String("pe32") ? kPe32 : QByteArray("text\n"));
    }
    const QString vendor = FlashLauncher::vendorFolder(data.path());
    // FlashLauncher derives the vendor folder from the data folder; VendorFiles copies from the
    // source into it and reports what it did.
    const VendorFiles::Report report = VendorFiles::take(source.path(), vendor);

    QStringList tookTo, skippedAs;
    for (const VendorFiles::Taken &file : report.taken) {
        // Strips the vendor path and its slash to compare relative names such as VELD/VELD.exe.
        tookTo << file.to.mid(vendor.size() + 1);
        // Each taken file must be a byte-for-byte copy of its source.
        QCOMPARE(readFile(file.to), readFile(file.from));
    }
    for (const VendorFiles::Skipped &file : report.skipped)
        skippedAs << QFileInfo(file.path).fileName() + QStringLiteral(": ") + whyName(file.why);
    QCOMPARE(tookTo, taken);
    QCOMPARE(skippedAs, skipped);
    QCOMPARE(report.notFound, notFound);
    // Nothing but what was taken lands in the vendor folder.
    QStringList landed;
    QDirIterator it(vendor, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        landed << it.next().mid(vendor.size() + 1);
    // Both lists are sorted because the iterator's order is not fixed; the order of taken itself
    // was already checked above.
    landed.sort();
    taken.sort();
    QCOMPARE(landed, taken);
}

void TestFlashLauncher::refusedLaunches_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("missing");

    const QStringList pair{QStringLiteral("tovrek/tovrek.exe"), QStringLiteral("tovrek/btapi.dll")};
    // PATH is emptied below, so a complete Windows pair yields WineMissing.
    QTest::newRow("no wine on the PATH") << pair << int(ProcessLauncher::Result::Kind::WineMissing) << QStringList();
    // When a file is missing, that is reported instead of wine's absence, although wine is also
    // absent.
    QTest::newRow("files missing come first")
        << QStringList{QStringLiteral("tovrek/tovrek.exe")} << int(ProcessLauncher::Result::Kind::FilesMissing)
        << QStringList{QStringLiteral("tovrek/btapi.dll")};
    // Both native files present: the native program starts and no wine is looked for.
    QTest::newRow("native files need no wine")
        << QStringList{QStringLiteral("tovrek/tovrek"), QStringLiteral("tovrek/libbtapi.so")}
        << int(ProcessLauncher::Result::Kind::Started) << QStringList();
}

void TestFlashLauncher::refusedLaunches()
{
    QFETCH(QStringList, files);
    QFETCH(int, kind);
    QFETCH(QStringList, missing);

    QTemporaryDir folder, emptyPath;
    for (const QString &file : qAsConst(files))
        writeFile(folder.filePath(file), QByteArray("#!/bin/sh\necho native\n"));
    // Only the native tovrek is made executable; in rows without that file there is nothing to
    // change.
    QFile::setPermissions(folder.filePath(QStringLiteral("tovrek/tovrek")), QFile::ReadOwner | QFile::ExeOwner);
    // Points ProgramFolder at the temporary folder so that plan looks there, and marks it
    // writable.
    ProgramFolder::setOverride(folder.path());
    ProgramFolder::setWritability(ProgramFolder::Writability::Writable);
    const QByteArray path = qgetenv("PATH");
    // An empty temporary folder as PATH hides any wine installed on the machine.
    qputenv("PATH", emptyPath.path().toLocal8Bit());

    FlashJob job;
    job.program = QStringLiteral("tovrek/tovrek");
    job.arguments = QStringList{QStringLiteral("/fw/a.bin"), QStringLiteral("32bb"), QStringLiteral("4"),
                                QStringLiteral("3"), QStringLiteral("ff32")};
    const ProcessLauncher::Launch launch = ProcessLauncher::plan(job);
    const ProcessLauncher::Result result = launch.result;
    // PATH and the folder override are restored before any check, so a failing QCOMPARE below
    // cannot leave them changed for later tests.
    qputenv("PATH", path);
    ProgramFolder::setOverride(QString());

    QCOMPARE(int(result.kind), kind);
    QCOMPARE(result.missingFiles, missing);
    // underWine is false in all three rows: either the launch was refused or the native program
    // was chosen.
    QCOMPARE(result.underWine, false);
    if (result.started()) {
        QCOMPARE(launch.program, folder.filePath(QStringLiteral("tovrek/tovrek")));
        QCOMPARE(launch.arguments, job.arguments);
        QProcess process;
        process.start(launch.program, launch.arguments);
        // Runs the planned command for real, with a 10-second limit, and expects the script's
        // output.
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.readAllStandardOutput(), QByteArray("native\n"));
    }
}

QTEST_GUILESS_MAIN(TestFlashLauncher)
#include "tst_flash_launcher.moc"
