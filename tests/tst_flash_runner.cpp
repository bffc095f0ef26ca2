// Flashes under the runner: the real tovrek against the vendor-library stand-in (and
// shell scripts where tovrek cannot act the part), followed by FlashRun through the log.
// A flash ends by its own end (every page written, the device disconnected and the
// library released) or, only after a long silence, by the runner.
#include "flash/FlashLog.h"
#include "flash/FlashRun.h"
#include "settings/ProgramFolder.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

class TestFlashRunner : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void flashes_data();
    void flashes();
    void logCutAnywhereReadsWholeRecords();
    void runnerAtWorkIsFound();

private:
    QTemporaryDir m_dir;
};

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// FlashRun's words, in order, as text.
void record(FlashRun &run, QStringList &events)
{
    QObject::connect(&run, &FlashRun::progress, &run, [&events](quint64 percent) {
        events << QStringLiteral("progress %1").arg(percent);
    });
    QObject::connect(&run, &FlashRun::succeeded, &run, [&events] { events << QStringLiteral("succeeded"); });
    QObject::connect(&run, &FlashRun::failed, &run, [&events] { events << QStringLiteral("failed"); });
    QObject::connect(&run, &FlashRun::endedWithoutOutcome, &run, [&events](int code) {
        events << QStringLiteral("ended %1").arg(code);
    });
}

} // namespace

void TestFlashRunner::initTestCase()
{
    QVERIFY(m_dir.isValid());
    ProgramFolder::setOverride(m_dir.path());
    ProgramFolder::setWritability(ProgramFolder::Writability::Writable);
    // tovrek loads the library from its own folder only.
    QVERIFY(QFile::copy(QStringLiteral(TOVREK_PROGRAM), m_dir.filePath(QStringLiteral("tovrek"))));
    QVERIFY(QFile::copy(QStringLiteral(TOVREK_LIBRARY), m_dir.filePath(QStringLiteral(TOVREK_LIBRARY_NAME))));
    QFile program(m_dir.filePath(QStringLiteral("tovrek")));
    QVERIFY(program.setPermissions(program.permissions() | QFileDevice::ExeOwner));
    QFile firmware(m_dir.filePath(QStringLiteral("firmware.bin")));
    QVERIFY(firmware.open(QIODevice::WriteOnly) && firmware.write(QByteArray(4 * 4096, 'f')) == 4 * 4096);
}

void TestFlashRunner::flashes_data()
{
    QTest::addColumn<QByteArray>("callbackLines");  // for tovrek; empty: its pages
    QTest::addColumn<int>("pageDelayMs");
    QTest::addColumn<int>("silenceS");              // the runner's limit; 0 leaves the default
    QTest::addColumn<QByteArray>("script");         // a shell script instead of tovrek
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<bool>("released");             // tovrek disconnected and freed the library
    QTest::addColumn<bool>("silenced");

    QTest::newRow("fail line mid-flash")
        << QByteArray("write page: 1 / 4\\r|page 2: crc fail, retrying\\r|write page: 2 / 4\\r|write page: 3 / 4\\r"
                      "|write page: 4 / 4\\r|FOTA done\\r")
        << 200 << 0 << QByteArray() << QStringList{"progress 25", "failed"} << true << false;
    QTest::newRow("slow flash") << QByteArray() << 700 << 2 << QByteArray()
                                << QStringList{"progress 25", "progress 50", "progress 75", "progress 100", "succeeded"}
                                << true << false;
    // Nothing heard for longer than the limit: the one case the runner ends a program.
    QTest::newRow("silent flash") << QByteArray() << 0 << 1
                                  << QByteArray("printf 'write page: 1 / 4\\r\\n'; exec sleep 30")
                                  << QStringList{"progress 25", "ended 9"} << false << true;
    QTest::newRow("crash") << QByteArray() << 0 << 0
                           << QByteArray("printf 'write page: 1 / 4\\r\\n'; kill -SEGV $$")
                           << QStringList{"progress 25", "ended 11"} << false << false;
}

void TestFlashRunner::flashes()
{
    QFETCH(QByteArray, callbackLines);
    QFETCH(int, pageDelayMs);
    QFETCH(int, silenceS);
    QFETCH(QByteArray, script);
    QFETCH(QStringList, events);
    QFETCH(bool, released);
    QFETCH(bool, silenced);

    const QString transactions = m_dir.filePath(QStringLiteral("transactions.log"));
    const QString calls = m_dir.filePath(QStringLiteral("calls.log"));
    QFile::remove(transactions);
    QFile::remove(calls);
    // The runner and tovrek take the environment of the start.
    qputenv("BTAPI_SIM_CALLBACK_LINES", callbackLines);
    qputenv("BTAPI_SIM_PAGE_DELAY_MS", QByteArray::number(pageDelayMs));
    qputenv("BTAPI_SIM_LOG", transactions.toLocal8Bit());
    qputenv("BTAPI_SIM_CALL_LOG", calls.toLocal8Bit());
    if (silenceS > 0)
        qputenv("KESTRELUP_FLASH_SILENCE_S", QByteArray::number(silenceS));
    else
        qunsetenv("KESTRELUP_FLASH_SILENCE_S");

    FlashJob job;
    job.program = m_dir.filePath(QStringLiteral("tovrek"));
    job.package = m_dir.filePath(QStringLiteral("firmware.bin"));
    job.arguments = QStringList{job.package, QStringLiteral("32bb"), QStringLiteral("4"), QStringLiteral("3"),
                                QStringLiteral("ff32")};
    if (!script.isEmpty()) {
        job.program = m_dir.filePath(QStringLiteral("flash.sh"));
        QFile file(job.program);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("#!/bin/sh\n" + script + '\n');
        file.close();
        QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
    }

    FlashRun run;
    QStringList told;
    record(run, told);
    QSignalSpy ended(&run, &FlashRun::programEnded);
    run.start(job);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!run.isRunning(), 5000);
    QCOMPARE(told, events);

    // The log holds the program's end: its own, or the runner's after the silence.
    FlashLog::Reader reader(FlashRun::defaultLogPath());
    const QVector<FlashLog::Record> records = reader.read();
    QVERIFY(!records.isEmpty());
    QCOMPARE(records.first().kind, FlashLog::Record::Kind::Header);
    QCOMPARE(records.last().kind, FlashLog::Record::Kind::End);
    const std::optional<FlashLog::End> end = FlashLog::End::parse(records.last().bytes);
    QVERIFY(end);
    QCOMPARE(end->silenced, silenced);
    QCOMPARE(end->crashed, silenced || !script.isEmpty());

    const QByteArray calledBack = fileBytes(calls);
    if (released) {
        QCOMPARE(end->exitCode, 0);
        // Every page written, then the disconnect and the release.
        QVERIFY2(calledBack.contains("reported write page: 4 / 4\n"), calledBack.constData());
        QVERIFY(fileBytes(transactions).contains("tovrek_task=DisconnectDUT"));
        QVERIFY(calledBack.endsWith("globalFreeResource\n"));
    }
}

// A reader meets the log at any byte of a writer's record: it takes the whole records
// before the cut, and the rest once it is there.
void TestFlashRunner::logCutAnywhereReadsWholeRecords()
{
    const QString path = m_dir.filePath(QStringLiteral("cut.log"));
    FlashLog::Header header;
    header.runnerPid = 42;
    header.device = QStringLiteral("Velmora X");
    FlashLog::Writer writer;
    QVERIFY(writer.open(path, header));
    QVERIFY(writer.write(FlashLog::Record::Kind::Output, "write page: 1 / 2\r\n"));
    QVERIFY(writer.write(FlashLog::Record::Kind::Error, QByteArray("E 9\nnot a header", 16)));
    FlashLog::End end;
    end.exitCode = 3;
    QVERIFY(writer.write(FlashLog::Record::Kind::End, end.toBytes()));
    const QByteArray whole = fileBytes(path);

    for (int cut = 0; cut <= whole.size(); ++cut) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(whole.left(cut));
        file.flush();
        FlashLog::Reader reader(path);
        QVector<FlashLog::Record> records = reader.read();
        file.write(whole.mid(cut));
        file.flush();
        records += reader.read();
        QVERIFY2(!reader.isDamaged(), qPrintable(QString::number(cut)));
        QCOMPARE(records.size(), 4);
        QCOMPARE(FlashLog::Header::parse(records.at(0).bytes)->device, header.device);
        QCOMPARE(records.at(2).bytes, QByteArray("E 9\nnot a header", 16));
        QCOMPARE(FlashLog::End::parse(records.at(3).bytes)->exitCode, 3);
    }
}

// Another user's flash logs into that user's folder: what runs, and for whom, is read
// from the runner's own process. Its arguments are the front end's, read back whole.
void TestFlashRunner::runnerAtWorkIsFound()
{
#ifndef Q_OS_LINUX
    QSKIP("the system's process list is read on Linux only");
#endif
    QTemporaryDir dir;
    FlashLog::RunnerArguments arguments;
    arguments.logPath = dir.filePath(QStringLiteral("flashing.log"));
    arguments.lockPath = dir.filePath(QStringLiteral("flash.lock"));
    arguments.device = QStringLiteral("NV DAC-X1");
    arguments.package = dir.filePath(QStringLiteral("fw -- 2.bin"));
    arguments.rendering = QStringLiteral("sleep 30");
    arguments.program = QStringLiteral("sleep");
    arguments.arguments = QStringList{QStringLiteral("30")};
    QString error;
    const std::optional<FlashLog::RunnerArguments> back = FlashLog::RunnerArguments::parse(arguments.toList(), error);
    QVERIFY2(back && back->device == arguments.device && back->package == arguments.package
                 && back->lockPath == arguments.lockPath && back->program == arguments.program
                 && back->arguments == arguments.arguments,
             qPrintable(error));

    QProcess runner;
    runner.start(FlashRun::runnerPath(), arguments.toList());
    QVERIFY(runner.waitForStarted(10000));
    // Other tests' runners may be at work too: this one is found among them.
    const auto mine = [&runner, &arguments] {
        for (const FlashLog::RunnerSeen &seen : FlashLog::findRunners(arguments.lockPath)) {
            if (seen.pid == runner.processId())
                return std::optional<FlashLog::RunnerSeen>(seen);
        }
        return std::optional<FlashLog::RunnerSeen>();
    };
    QTRY_VERIFY_WITH_TIMEOUT(mine().has_value(), 10000);
    const FlashLog::RunnerSeen seen = *mine();
    QCOMPARE(seen.arguments.device, arguments.device);
    QCOMPARE(seen.arguments.package, arguments.package);
    QCOMPARE(seen.user, QFileInfo(dir.path()).owner());
    // Its program, in a session of its own, is ended by the test: its pid is in the log.
    qint64 program = 0;
    QTRY_VERIFY_WITH_TIMEOUT([&] {
        for (const FlashLog::Record &record : FlashLog::Reader(arguments.logPath).read()) {
            if (record.kind == FlashLog::Record::Kind::Started)
                program = record.bytes.toLongLong();
        }
        return program > 0;
    }(), 10000);
    runner.kill();
    QVERIFY(runner.waitForFinished(10000));
    QVERIFY(!mine());
    QCOMPARE(::kill(pid_t(program), SIGKILL), 0);
}

QTEST_GUILESS_MAIN(TestFlashRunner)
#include "tst_flash_runner.moc"
