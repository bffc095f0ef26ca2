// The window killed while tovrek flashes, on the bench: tovrek loses the reader of its
// output but must finish the device, disconnect, free the vendor library and exit
// cleanly. The test adopts the orphan (a child subreaper) to see how it ends.
#include "BenchTest.h"
#include "FlashChild.h"
#include "ScopedEnvironment.h"
#include "TestProgramFolder.h"

#include "app/Dialogs.h"
#include "TestWindow.h"
#include "settings/ProgramFolder.h"

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QPushButton>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kPages = 21;

QString firmwarePath(const QString &folder)
{
    return folder + QStringLiteral("/download/DAC_v1.06.bin");
}

} // namespace

class TestFaultOrphanFlash : public QObject
{
    Q_OBJECT

private slots:
    void tovrekOutlivesKilledWindow();
};

// The test lets the window process be killed with SIGKILL while it flashes, then checks that the
// orphaned runner and its tovrek child still complete every page, free the library, disconnect the
// device and exit 0. Checks are made on its exit status, its own record file and the call log.
void TestFaultOrphanFlash::tovrekOutlivesKilledWindow()
{
    // Makes this process a child subreaper, so descendants orphaned by the kill are re-parented to
    // it rather than to init. waitpid can then collect the runner's exit status below. It must be
    // set before the window is started.
    QCOMPARE(prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
    TestProgramFolder folder;
    DeviceBench bench;
    KESTREL_REQUIRE_BENCH(bench);
    QVERIFY(bench.plug(BenchDevice::dac()) >= 0);
    // The package is kPages × 4096 = 86016 bytes. The call log is then expected to count pages 1
    // to 21, and the literal "/ 21" in the expected lines must agree with kPages.
    folder.writeFile(QStringLiteral("download/DAC_v1.06.bin"), QByteArray(kPages * 4096, 'f'));
    const QString calls = folder.filePath(QStringLiteral("btapi-calls.log"));
    const QString transactions = folder.filePath(QStringLiteral("btapi.log"));
    ScopedEnvironment scoped;
    scoped.set("BTAPI_SIM_VID", "32bb");
    scoped.set("BTAPI_SIM_PID", "4");
    scoped.set("BTAPI_SIM_PAGE_DELAY_MS", "150");
    scoped.set("BTAPI_SIM_CALL_LOG", calls.toLocal8Bit());
    scoped.set("BTAPI_SIM_LOG", transactions.toLocal8Bit());

    QProcess window;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // section(0, 0) takes the name before the first '=', and section(1) keeps the rest whole. A
    // value that itself contains '=' therefore survives the copy.
    for (const QString &entry : bench.processEnvironment()) {
        if (!entry.startsWith(QLatin1String("LD_PRELOAD=")))  // ours already holds it, and maybe more
            env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    }
    window.setProcessEnvironment(env);
    window.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Re-runs this same test binary. main hands the --flash-until-killed argument to runFlashChild
    // before any QApplication is built.
    window.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--flash-until-killed"), folder.path(), firmwarePath(folder.path())});
    QVERIFY(window.waitForStarted(10000));
    // Also stops waiting if the window died on its own. The QCOMPARE that follows then tells an
    // early death apart from a kill that came too late.
    QTRY_VERIFY_WITH_TIMEOUT(readWholeFile(calls).contains("reported write page: 3 / 21")
                                 || window.state() == QProcess::NotRunning, 30000);
    QCOMPARE(window.state(), QProcess::Running);
    window.kill();
    QVERIFY(window.waitForFinished(10000));
    QVERIFY(!readWholeFile(calls).contains("reported FOTA done"));  // killed mid-flash indeed

    // The runner, orphaned, runs tovrek on.
    QVector<pid_t> orphans;
    // Polled because re-parenting happens only after the killed window is gone. The assignment
    // inside the condition keeps the last list that was found.
    QTRY_VERIFY_WITH_TIMEOUT(!(orphans = childrenNamed(FlashLog::RunnerName, getpid())).isEmpty(), 10000);
    QCOMPARE(orphans.size(), 1);
    QCOMPARE(childrenNamed("tovrek", orphans.first()).size(), 1);
    int status = 0;
    const QDeadlineTimer deadline(30000);
    pid_t ended = 0;
    // The loop polls with WNOHANG and QTest::qWait so the event loop keeps running. If the 30 s
    // deadline passes first, ended stays 0 and the QCOMPARE below fails.
    while ((ended = waitpid(orphans.first(), &status, WNOHANG)) == 0 && !deadline.hasExpired())
        QTest::qWait(100);
    QCOMPARE(ended, orphans.first());
    // WTERMSIG is printed only as the failure message, for the case where the runner ended by a
    // signal.
    QVERIFY2(WIFEXITED(status), qPrintable(QStringLiteral("signal %1").arg(WTERMSIG(status))));
    QCOMPARE(WEXITSTATUS(status), 0);
    // tovrek's own end, as the runner wrote it.
    FlashLog::Reader log(folder.filePath(QStringLiteral("setting/flashing.log")));
    const QVector<FlashLog::Record> records = log.read();
    QVERIFY(!records.isEmpty() && records.last().kind == FlashLog::Record::Kind::End);
    const std::optional<FlashLog::End> end = FlashLog::End::parse(records.last().bytes);
    QVERIFY(end && end->exitCode == 0 && !end->crashed);

    // This is the exact whole call sequence: init, all 21 page reports, FOTA done, then free. The
    // comparison therefore also proves that no page was skipped or repeated after the kill.
    QByteArray expected = "globalInitResource\n";
    for (int page = 1; page <= kPages; ++page)
        expected += "reported write page: " + QByteArray::number(page) + " / 21\n";
    expected += "reported FOTA done\nglobalFreeResource\n";
    QCOMPARE(readWholeFile(calls), expected);
    QVERIFY(readWholeFile(transactions).endsWith("tovrek_task=DisconnectDUT device_name=DUT\n"));
}

int main(int argc, char **argv)
{
    // This runs before anything else. A run without the preload library stops here with exit code
    // 1, and a flash-child run returns before a QApplication is created.
    if (!DeviceBench::ensurePreloaded(argv)) {
        std::fprintf(stderr, "cannot restart under libumockdev-preload.so.0\n");
        return 1;
    }
    if (isFlashChild(argc, argv))
        return runFlashChild(argv);
    QApplication application(argc, argv);
    TestFaultOrphanFlash test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fault_orphan_flash.moc"
