// One flashing program's run under the runner: small shell scripts stand in for the
// flashing programs, and the run's signals are followed as the session follows them
// (it never stops a program: a failure told leaves the program to end by itself).
#include "flash/FlashRun.h"
#include "settings/ProgramFolder.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QString kindName(FlashOutput::ErrorKind kind)
{
    switch (kind) {
    case FlashOutput::ErrorKind::Nothing:
        return QStringLiteral("nothing");
    case FlashOutput::ErrorKind::CommandFailed:
        return QStringLiteral("command failed");
    case FlashOutput::ErrorKind::UnableToRead:
        return QStringLiteral("unable to read");
    case FlashOutput::ErrorKind::ChipSuccess:
        return QStringLiteral("chip success");
    case FlashOutput::ErrorKind::Updating:
        return QStringLiteral("updating");
    }
    return QString();
}

// Every signal of a run, in order, as text.
struct Recorder
{
    QStringList events;

    void follow(FlashRun &run)
    {
        QObject::connect(&run, &FlashRun::progress, [this](quint64 percent) {
            events << QStringLiteral("progress %1").arg(percent);
        });
        QObject::connect(&run, &FlashRun::succeeded, [this] { events << QStringLiteral("succeeded"); });
        QObject::connect(&run, &FlashRun::deviceFinishesAlone, [this] { events << QStringLiteral("alone"); });
        QObject::connect(&run, &FlashRun::failed, [this] { events << QStringLiteral("failed"); });
        QObject::connect(&run, &FlashRun::errorReport, [this](FlashOutput::ErrorKind kind, const QString &) {
            events << QStringLiteral("error ") + kindName(kind);
        });
        QObject::connect(&run, &FlashRun::endedWithoutOutcome, [this](int exitCode) {
            events << QStringLiteral("ended %1").arg(exitCode);
        });
        QObject::connect(&run, &FlashRun::endedWhileDeviceFinishes,
                         [this] { events << QStringLiteral("ended, device finishes"); });
    }
};

} // namespace

class TestFlashRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void outcomes_data();
    void outcomes();
    void stopMidRunReadsNoMore();
    void keepsTheProgramsLastLines();
    void replacedRunTellsNothing();
    void missingProgram();
    void startWaitsForTheProgramBefore();

private:
    // A script in a throw-away folder, as the job that starts it.
    FlashJob script(const QByteArray &body);
    QTemporaryDir m_dir;
    int m_scripts = 0;
};

FlashJob TestFlashRun::script(const QByteArray &body)
{
    const QString path = m_dir.filePath(QStringLiteral("flash%1.sh").arg(++m_scripts));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("#!/bin/sh\n" + body + '\n') < 0)
        return FlashJob();
    file.close();
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    FlashJob job;
    job.program = path;
    job.arguments = QStringList{QStringLiteral("pkg.bin"), QStringLiteral("32bb"), QStringLiteral("4"),
                                QStringLiteral("3"), QStringLiteral("ff32")};
    return job;
}

void TestFlashRun::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The flash log goes to the data folder's setting/.
    ProgramFolder::setOverride(m_dir.path());
    ProgramFolder::setWritability(ProgramFolder::Writability::Writable);
}

namespace {

// Starts the job and waits for the start to be told (from the event loop).
bool startAndWait(FlashRun &run, const FlashJob &job)
{
    QSignalSpy started(&run, &FlashRun::started);
    QSignalSpy notStarted(&run, &FlashRun::notStarted);
    run.start(job);
    if (!run.isStarting())
        return false;
    for (int turn = 0; turn < 300 && started.count() + notStarted.count() == 0; ++turn)
        QTest::qWait(50);
    return started.count() == 1 && notStarted.isEmpty();
}

} // namespace

void TestFlashRun::outcomes_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("events");

    QTest::newRow("success") << QByteArray("printf 'write page: 1 / 2\\r\\nwrite page: 2 / 2\\r\\n'; printf 'FOTA done\\r\\n'")
                             << QStringList{"progress 50", "progress 100", "succeeded"};
    // Whatever follows the outcome (a late error, the exit code) is no second outcome.
    QTest::newRow("words after success are not read")
        << QByteArray("printf 'FOTA done\\r\\n'; sleep 0.2; printf 'update fail\\r\\n'; exit 4")
        << QStringList{"succeeded"};
    QTest::newRow("failure, success behind it in the same read")
        << QByteArray("printf 'write page: 1 / 4\\r\\nupdate fail\\r\\nFOTA done\\r\\n'; sleep 0.3; printf 'write page: 4 / 4\\r\\n'")
        << QStringList{"progress 25", "failed"};
    QTest::newRow("failure without a line end, then the exit")
        << QByteArray("printf 'Load btapi.dll failed!'; exit 1") << QStringList{"failed"};
    QTest::newRow("split across reads")
        << QByteArray("printf 'write pa'; sleep 0.3; printf 'ge: 1 / 2\\r\\nFOTA do'; sleep 0.3; printf 'ne\\r\\n'")
        << QStringList{"progress 50", "succeeded"};
    QTest::newRow("silent, exit code 0") << QByteArray("exit 0") << QStringList{"ended 0"};
    QTest::newRow("gives up halfway") << QByteArray("printf 'write page: 1 / 2\\r\\n'; exit 3")
                                      << QStringList{"progress 50", "ended 3"};
    QTest::newRow("loader notice, then the exit")
        << QByteArray("printf 'write page: 2 / 2\\r\\nFOTA done, wait loader update code ...\\r\\n'; exit 0")
        << QStringList{"progress 100", "alone", "ended, device finishes"};
    QTest::newRow("no device to read, then the exit")
        << QByteArray("printf 'no device to read\\n' >&2; exit 1")
        << QStringList{"error updating", "ended, device finishes"};
    QTest::newRow("no device to read, then done")
        << QByteArray("printf 'no device to read\\n' >&2; sleep 0.2; printf 'FOTA done\\r\\n'")
        << QStringList{"error updating", "succeeded"};
    QTest::newRow("command fail on standard error")
        << QByteArray("printf '[FOTA] command fail(-1)\\n' >&2; sleep 0.3; printf 'write page: 4 / 4\\r\\n'") << QStringList{"error command failed"};
    QTest::newRow("chip answered on standard error")
        << QByteArray("printf 'Error: reply received from the chip\\n' >&2; sleep 0.3; printf 'update fail\\r\\n'; exit 1")
        << QStringList{"error chip success"};
}

void TestFlashRun::outcomes()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, events);

    FlashRun run;
    Recorder recorder;
    recorder.follow(run);
    QSignalSpy started(&run, &FlashRun::started);
    run.start(script(body));
    QVERIFY(!run.hasEnded());
    QTRY_VERIFY_WITH_TIMEOUT(started.count() == 1 && !run.isRunning(), 15000);
    QTest::qWait(50);
    QCOMPARE(recorder.events, events);
    QVERIFY(run.hasEnded());
}

// What a failed program said last, from both channels, a redrawn line as its lines;
// a new start forgets the run before.
void TestFlashRun::keepsTheProgramsLastLines()
{
    FlashRun run;
    run.start(script("printf 'one\\ntwo\\n'; printf 'write page: 1 / 3\\rwrite page: 2 / 3\\r\\n'; sleep 0.2; "
                     "printf 'E: bootloader silent\\n' >&2; sleep 0.2; printf '  \\nupdate fail\\r\\n'"));
    QTRY_VERIFY_WITH_TIMEOUT(run.hasEnded() && !run.isRunning(), 15000);
    QCOMPARE(run.lastLines(), (QStringList{"two", "write page: 1 / 3", "write page: 2 / 3", "E: bootloader silent",
                                           "update fail"}));
    run.start(script("printf 'write page: 1 / 1\\r\\nFOTA done\\r\\n'"));
    QTRY_VERIFY_WITH_TIMEOUT(run.hasEnded() && !run.isRunning(), 15000);
    QCOMPARE(run.lastLines(), (QStringList{"write page: 1 / 1", "FOTA done"}));
}

void TestFlashRun::stopMidRunReadsNoMore()
{
    FlashRun run;
    Recorder recorder;
    recorder.follow(run);
    QObject::connect(&run, &FlashRun::progress, &run, &FlashRun::stop);
    // Whatever it would print after the stop is never heard.
    QVERIFY(startAndWait(run, script("printf 'write page: 1 / 2\\r\\n'; sleep 0.5; printf 'FOTA done\\r\\n'; exec sleep 30")));
    QTRY_VERIFY_WITH_TIMEOUT(!run.isRunning(), 15000);
    QTest::qWait(700);
    QCOMPARE(recorder.events, QStringList{"progress 50"});
    QVERIFY(run.hasEnded());
}

void TestFlashRun::replacedRunTellsNothing()
{
    FlashRun run;
    Recorder recorder;
    recorder.follow(run);
    QVERIFY(startAndWait(run, script("printf 'write page: 1 / 4\\r\\n'; exec sleep 30")));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.events, QStringList{"progress 25"}, 15000);

    // The first program's death is no outcome of the second run, nor is its half line:
    // the second starts once the first, stopped, has ended.
    run.stop();
    QVERIFY(startAndWait(run, script("printf 'write page: 2 / 2\\r\\nFOTA done\\r\\n'")));
    QTRY_VERIFY_WITH_TIMEOUT(!run.isRunning(), 15000);
    QTest::qWait(50);
    QCOMPARE(recorder.events, (QStringList{"progress 25", "progress 100", "succeeded"}));
}

void TestFlashRun::missingProgram()
{
    FlashRun run;
    Recorder recorder;
    recorder.follow(run);
    FlashJob missing;
    missing.program = m_dir.filePath(QStringLiteral("none/VELD"));
    missing.arguments = QStringList{QStringLiteral("pkg.bin")};
    QSignalSpy notStarted(&run, &FlashRun::notStarted);
    run.start(missing);
    QTRY_COMPARE_WITH_TIMEOUT(notStarted.count(), 1, 15000);
    QVERIFY(run.hasEnded());
    QVERIFY(!run.isRunning());
    QTest::qWait(100);
    QCOMPARE(recorder.events, QStringList{});

    // The run object is not spoilt for the next flash.
    QVERIFY(startAndWait(run, script("printf 'FOTA done\\r\\n'")));
    QTRY_VERIFY_WITH_TIMEOUT(!run.isRunning(), 15000);
    QTest::qWait(50);
    QCOMPARE(recorder.events, QStringList{"succeeded"});
}

// A program that told its outcome and still tidies up is never killed for the next
// start, nor waited for on the caller's thread: the next program starts once it has
// ended, and its late words are nobody's.
void TestFlashRun::startWaitsForTheProgramBefore()
{
    FlashRun run;
    Recorder recorder;
    recorder.follow(run);
    const QString mark = m_dir.filePath(QStringLiteral("tidied"));
    QVERIFY(startAndWait(run, script("printf 'FOTA done\\r\\n'; sleep 1; printf 'update fail\\r\\n'; touch '"
                                     + mark.toUtf8() + "'")));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.events, QStringList{"succeeded"}, 15000);
    QVERIFY(run.isRunning());

    QSignalSpy started(&run, &FlashRun::started);
    QSignalSpy ended(&run, &FlashRun::programEnded);
    run.start(script("printf 'write page: 1 / 1\\r\\nFOTA done\\r\\n'"));
    QVERIFY(run.isStarting());
    QCOMPARE(started.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 15000);
    // It ran to its own end.
    QVERIFY(QFile::exists(mark));
    QVERIFY(ended.count() >= 1);
    QTRY_VERIFY_WITH_TIMEOUT(!run.isRunning(), 15000);
    QTest::qWait(50);
    QCOMPARE(recorder.events, (QStringList{"succeeded", "progress 100", "succeeded"}));
}

QTEST_GUILESS_MAIN(TestFlashRun)
#include "tst_flash_run.moc"
