// A 64 MiB package over loopback from the release server stand-in: the download worker
// against curl fetching the same file from the same server, and against the pipeline a
// user would write for the same verified file (curl | tee file | md5sum, with sha256sum
// beside it), in turn, median of several runs; meanwhile a timer on the GUI thread measures the event loop's longest stall
// while a progress bar follows the worker, the process's peak resident memory, and the
// CPU time each side spent (on a machine with few cores, CPU sets the pace).
// Options: MiB, runs.
#include "support/BenchSupport.h"

#include "release/downloadThread.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

#include <cstdio>
#include <sys/resource.h>

namespace {

struct Worker
{
    double seconds = 0;
    double stallMs = 0;
    double peakMiB = 0;
    double cpuMs = 0;
    bool ok = false;
};

// CPU time of this process (all its threads), or of its children that ended, in ms.
double cpuMs(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    const auto ms = [](const timeval &t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

Worker downloadWithWorker(const QUrl &url, const QString &path, const QString &md5, QProgressBar &bar)
{
    Worker result;
    QElapsedTimer clock;
    QFile::remove(path);
    downloadThread worker;
    worker.m_url = url;
    worker.m_strFilePath = path;
    // The worker takes MD5 and SHA-256 of every package; the MD5 is checked too.
    worker.m_strExpectedMd5 = md5;
    // An event loop rather than QTest::qWaitFor: that one sleeps 10 ms between looks,
    // which would add to the worker's time and show as GUI stalls.
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, [&loop] {
        std::fprintf(stderr, "bench_download: the worker did not finish\n");
        loop.quit();
    });
    QObject::connect(&worker, &downloadThread::threadMessage, &bar, [&](const QString &message, const QString &) {
        if (downloadThread::isFinish(message) || downloadThread::isFailure(message)) {
            result.seconds = clock.nsecsElapsed() / 1e9;
            result.ok = downloadThread::isFinish(message);
            loop.quit();
        } else {
            bar.setValue(message.toInt());
        }
    });
    bench::resetPeakResident();
    bench::StallMeter meter;
    meter.start();
    clock.start();
    const double cpuBefore = cpuMs(RUSAGE_SELF);
    worker.start();
    limit.start(300000);
    loop.exec();
    result.cpuMs = cpuMs(RUSAGE_SELF) - cpuBefore;
    result.stallMs = meter.stop();
    result.peakMiB = bench::peakResidentMiB();
    worker.wait();
    return result;
}

double downloadWithCurl(const QUrl &url, const QString &path, double &cpu)
{
    QFile::remove(path);
    const double cpuBefore = cpuMs(RUSAGE_CHILDREN);
    QElapsedTimer clock;
    clock.start();
    const int code = QProcess::execute(QStringLiteral("curl"),
                                       {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"), path, url.toString()});
    const double seconds = clock.nsecsElapsed() / 1e9;
    cpu = cpuMs(RUSAGE_CHILDREN) - cpuBefore;
    return code == 0 ? seconds : -1;
}

// curl -s URL | tee file >(sha256sum) | md5sum, as a user would verify a package by
// hand; the second reader is a fifo rather than >(...) so that the shell waits for it
// and its CPU time is counted. Checks both digests.
double downloadWithPipeline(const QUrl &url, const QString &path, const QString &md5, const QString &sha256, double &cpu)
{
    QFile::remove(path);
    const QString sums = path + QStringLiteral(".sums");
    const QString script = QStringLiteral(
        "set -o pipefail\n"
        "fifo=\"$2.fifo\"; rm -f \"$fifo\"; mkfifo \"$fifo\" || exit 1\n"
        "sha256sum < \"$fifo\" > \"$3.sha256\" &\n"
        "curl -s -f \"$1\" | tee \"$2\" \"$fifo\" | md5sum > \"$3.md5\"\n"
        "status=$?\n"
        "wait\n"
        "rm -f \"$fifo\"\n"
        "exit $status\n");
    const double cpuBefore = cpuMs(RUSAGE_CHILDREN);
    QElapsedTimer clock;
    clock.start();
    const int code = QProcess::execute(QStringLiteral("bash"),
                                       {QStringLiteral("-c"), script, QStringLiteral("pipeline"), url.toString(), path, sums});
    const double seconds = clock.nsecsElapsed() / 1e9;
    cpu = cpuMs(RUSAGE_CHILDREN) - cpuBefore;
    const auto digestIn = [](const QString &file) {
        QFile sum(file);
        return sum.open(QIODevice::ReadOnly) ? QString::fromLatin1(sum.readAll().left(64)).section(QLatin1Char(' '), 0, 0)
                                             : QString();
    };
    const bool verified = digestIn(sums + QStringLiteral(".md5")) == md5 && digestIn(sums + QStringLiteral(".sha256")) == sha256;
    return code == 0 && verified ? seconds : -1;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    const int mib = application.arguments().value(1, QStringLiteral("64")).toInt();
    const int runs = application.arguments().value(2, QStringLiteral("5")).toInt();

    QTemporaryDir packages;
    QTemporaryDir downloads;
    QFile package(packages.filePath(QStringLiteral("firmware.bin")));
    if (!package.open(QIODevice::WriteOnly))
        return 2;
    QByteArray block(1 << 20, Qt::Uninitialized);
    QCryptographicHash md5(QCryptographicHash::Md5);
    QCryptographicHash sha256(QCryptographicHash::Sha256);
    for (int i = 0; i < mib; ++i) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        package.write(block);
        md5.addData(block);
        sha256.addData(block);
    }
    package.close();
    const QString digest = QString::fromLatin1(md5.result().toHex());
    const QString sha256Digest = QString::fromLatin1(sha256.result().toHex());
    const qint64 bytes = qint64(mib) << 20;

    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QStringLiteral(KESTREL_RELEASE_SERVER_BIN), {QStringLiteral("--packages"), packages.path()});
    if (!server.waitForStarted(30000) || !server.waitForReadyRead(30000)) {
        std::fprintf(stderr, "bench_download: the release server stand-in did not start\n");
        return 2;
    }
    const QString base = QString::fromUtf8(server.readLine()).trimmed().section(QLatin1Char(' '), 1);
    const QUrl url(base + QStringLiteral("/packages/firmware.bin"));

    QProgressBar bar;
    bar.show();
    if (!QTest::qWaitForWindowExposed(&bar))
        std::fprintf(stderr, "bench_download: the progress bar was never exposed\n");
    const double idleMiB = bench::peakResidentMiB();

    QVector<double> workerSeconds, curlSeconds, pipelineSeconds, stalls, peaks, workerCpu, curlCpu, pipelineCpu;
    QVector<QStringList> rows;
    bool allOk = true;
    for (int run = 0; run < runs; ++run) {
        // In turn, each side first every third run: the server tidies up after a transfer,
        // and whoever comes right after one would wait for it.
        double curlCpuMs = 0;
        double pipelineCpuMs = 0;
        double curl = 0;
        double pipeline = 0;
        Worker worker;
        const QString curlPath = downloads.filePath(QStringLiteral("curl.bin"));
        const QString pipelinePath = downloads.filePath(QStringLiteral("pipeline.bin"));
        const QString workerPath = downloads.filePath(QStringLiteral("worker.bin"));
        for (int side = 0; side < 3; ++side) {
            switch ((run + side) % 3) {
            case 0:
                curl = downloadWithCurl(url, curlPath, curlCpuMs);
                break;
            case 1:
                worker = downloadWithWorker(url, workerPath, digest, bar);
                break;
            default:
                pipeline = downloadWithPipeline(url, pipelinePath, digest, sha256Digest, pipelineCpuMs);
                break;
            }
        }
        allOk = allOk && worker.ok && curl > 0 && pipeline > 0
                && QFileInfo(downloads.filePath(QStringLiteral("worker.bin"))).size() == bytes;
        curlSeconds << curl;
        pipelineSeconds << pipeline;
        workerSeconds << worker.seconds;
        stalls << worker.stallMs;
        peaks << worker.peakMiB;
        curlCpu << curlCpuMs;
        pipelineCpu << pipelineCpuMs;
        workerCpu << worker.cpuMs;
        rows << QStringList{QString::number(run + 1), bench::number(bytes / curl / 1048576.0),
                            bench::number(bytes / pipeline / 1048576.0),
                            bench::number(bytes / worker.seconds / 1048576.0), bench::number(curl / worker.seconds, 2),
                            bench::number(pipeline / worker.seconds, 2), bench::number(curlCpuMs, 0),
                            bench::number(pipelineCpuMs, 0), bench::number(worker.cpuMs, 0),
                            bench::number(worker.stallMs), bench::number(worker.peakMiB)};
    }
    server.kill();
    server.waitForFinished(10000);

    const double curl = bench::median(curlSeconds);
    const double pipeline = bench::median(pipelineSeconds);
    const double worker = bench::median(workerSeconds);
    rows << QStringList{QStringLiteral("median"), bench::number(bytes / curl / 1048576.0),
                        bench::number(bytes / pipeline / 1048576.0), bench::number(bytes / worker / 1048576.0),
                        bench::number(curl / worker, 2) + QStringLiteral("x"),
                        bench::number(pipeline / worker, 2) + QStringLiteral("x"),
                        bench::number(bench::median(curlCpu), 0), bench::number(bench::median(pipelineCpu), 0),
                        bench::number(bench::median(workerCpu), 0), bench::number(bench::median(stalls)),
                        bench::number(bench::median(peaks))};
    bench::printTable(QStringLiteral("Download of %1 MiB over loopback, idle process %2 MiB resident "
                                     "with MD5 and SHA-256 (targets: >= 0.9x curl, stall <= 50 ms); the "
                                     "pipeline is curl | tee file | md5sum with sha256sum beside it")
                          .arg(mib)
                          .arg(bench::number(idleMiB)),
                      {QStringLiteral("run"), QStringLiteral("curl MiB/s"), QStringLiteral("pipeline MiB/s"),
                       QStringLiteral("worker MiB/s"), QStringLiteral("worker/curl"), QStringLiteral("worker/pipeline"),
                       QStringLiteral("curl CPU ms"), QStringLiteral("pipeline CPU ms"), QStringLiteral("worker CPU ms"),
                       QStringLiteral("GUI stall ms"), QStringLiteral("peak resident MiB")},
                      rows);
    return allOk ? 0 : 1;
}
