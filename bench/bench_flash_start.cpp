// How soon a flash starts, by the size of its package, and how long the window is kept
// from its events meanwhile and while a VELD version query hangs. Target: a 64 MiB
// package starts no later than a 1 KiB one plus 10 ms. Two measures each run:
//  - "program": FlashRun::start(job) to the program running (the launch alone);
//  - "press": the local-upgrade press in the window to the program running (the
//    session's checks, the flash record and history row, and the launch).
// Usage: bench_flash_start [runs]
#include "support/BenchSupport.h"
#include "TestProgramFolder.h"
#include "TestWindow.h"

#include "app/Dialogs.h"
#include "flash/FlashJob.h"
#include "flash/FlashRun.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

namespace {

const QString kDevice = QStringLiteral("Velmora X");

QString package(TestProgramFolder &folder, qint64 size)
{
    const QString path = folder.filePath(QStringLiteral("download/Velmora X_v%1.bin").arg(size));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        const QByteArray block(1 << 20, 'v');
        for (qint64 left = size; left > 0; left -= block.size())
            file.write(block.constData(), qMin<qint64>(left, block.size()));
    }
    return path;
}

// The launch alone: start to started, in milliseconds.
double programStart(const QString &path)
{
    FlashRun run;
    bool started = false;
    QObject::connect(&run, &FlashRun::started, &run, [&started] { started = true; });
    QElapsedTimer clock;
    clock.start();
    run.start(FlashJob::flash(supportedDeviceTable().at(1), 1, path));
    (void)QTest::qWaitFor([&started] { return started; }, 30000);
    const double ms = clock.nsecsElapsed() / 1e6;
    (void)QTest::qWaitFor([&run] { return !run.isRunning(); }, 30000);
    return started ? ms : -1;
}

struct Press
{
    double startMs = -1;
    double stallMs = 0;
};

// The press in the window to the program running, and the longest the event loop waited.
Press pressStart(TestWindow &window, const QString &path)
{
    Press press;
    bool started = false;
    const auto connection = QObject::connect(&window.session(), &UpgradeSession::programStarted, &window,
                                             [&started] { started = true; });
    bench::StallMeter meter(2);
    meter.start();
    QTest::qWait(20);
    QElapsedTimer clock;
    clock.start();
    Dialogs::queueFileName(path);
    Dialogs::queueAnswer(QMessageBox::Yes);
    QMetaObject::invokeMethod(&window, "on_pushButton_localUpdate_clicked", Qt::QueuedConnection);
    (void)QTest::qWaitFor([&started] { return started; }, 30000);
    if (started)
        press.startMs = clock.nsecsElapsed() / 1e6;
    press.stallMs = meter.stop();
    QObject::disconnect(connection);
    (void)QTest::qWaitFor([&window] { return !window.isUpgrading(); }, 60000);
    Dialogs::takeShown();
    return press;
}

// The longest wait of the event loop while the VELD stand-in takes this long to answer.
double queryStall(int delayMs)
{
    TestProgramFolder folder;
    folder.setDevices({TestProgramFolder::veldDevice(kDevice)});
    qputenv("VELD_SIM_VERSION_DELAY_MS", QByteArray::number(delayMs));
    bench::StallMeter meter(2);
    meter.start();
    double stall = -1;
    {
        TestWindow window;
        window.show();
        (void)QTest::qWaitFor([&window] { return !window.session().isReadingFirmware(); }, delayMs + 30000);
        stall = meter.stop();
    }
    qunsetenv("VELD_SIM_VERSION_DELAY_MS");
    return stall;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    Dialogs::setScripted(true);
    qputenv("KESTRELUP_RETURN_WAIT_S", "0");
    qputenv("VELD_SIM_OUTCOME", "success");
    const int runs = qMax(1, application.arguments().value(1, QStringLiteral("7")).toInt());

    TestProgramFolder folder;
    folder.setDevices({TestProgramFolder::veldDevice(kDevice)});
    const qint64 sizes[] = {1024, qint64(64) << 20};
    const QString paths[] = {package(folder, sizes[0]), package(folder, sizes[1])};

    QVector<double> program[2], press[2], stall[2];
    {
        TestWindow window;
        window.show();
        (void)QTest::qWaitFor([&window] { return !window.session().isReadingFirmware(); }, 30000);
        for (int run = 0; run < runs; ++run) {
            // Each size first every other run: neither gets the warmer cache for good.
            // The launches side by side, away from the presses' program output.
            for (int k = 0; k < 2; ++k) {
                const int i = (run + k) % 2;
                program[i] << programStart(paths[i]);
            }
            for (int k = 0; k < 2; ++k) {
                const int i = (run + k) % 2;
                const Press p = pressStart(window, paths[i]);
                press[i] << p.startMs;
                stall[i] << p.stallMs;
            }
        }
    }
    QVector<QStringList> rows;
    for (int i = 0; i < 2; ++i)
        rows << QStringList{i == 0 ? QStringLiteral("1 KiB") : QStringLiteral("64 MiB"),
                            bench::number(bench::median(program[i]), 2), bench::number(bench::median(press[i]), 2),
                            bench::number(bench::median(stall[i]), 2)};
    rows << QStringList{QStringLiteral("64 MiB - 1 KiB"),
                        bench::number(bench::median(program[1]) - bench::median(program[0]), 2),
                        bench::number(bench::median(press[1]) - bench::median(press[0]), 2), QString()};
    bench::printTable(QStringLiteral("Flash start by package size, median of %1 runs, ms (target: 64 MiB <= 1 KiB + 10 ms)")
                          .arg(runs),
                      {QStringLiteral("package"), QStringLiteral("program start"), QStringLiteral("press to start"),
                       QStringLiteral("GUI stall")},
                      rows);

    QVector<double> query;
    for (int run = 0; run < qMin(runs, 3); ++run)
        query << queryStall(3000);
    bench::printTable(QStringLiteral("GUI stall while a VELD version query takes 3 s (median of %1 runs)").arg(query.size()),
                      {QStringLiteral("measure"), QStringLiteral("ms")},
                      {{QStringLiteral("longest event-loop stall"), bench::number(bench::median(query), 2)}});
    return 0;
}
