/*
 * Command-line front end of the release server: it turns the options into ReleaseServer::Options,
 * loads a PEM certificate and RSA key to serve HTTPS when asked, listens on the loopback interface
 * and prints the address it got before running the event loop until the process is killed.
 */
#include "ReleaseServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QTextStream>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Release server stand-in"));
    parser.addHelpOption();
    // Port 0 lets the system pick a free port, reported on the first output line.
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port (0: any free one)."), QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption catalogue(QStringLiteral("catalogue"), QStringLiteral("JSON catalogue keyed by productName."), QStringLiteral("file"));
    const QCommandLineOption packages(QStringLiteral("packages"), QStringLiteral("Folder served by GET."), QStringLiteral("dir"), QStringLiteral("."));
    const QCommandLineOption log(QStringLiteral("log"), QStringLiteral("Request log, one JSON object a line."), QStringLiteral("file"));
    const QCommandLineOption cert(QStringLiteral("cert"), QStringLiteral("PEM certificate: serve HTTPS."), QStringLiteral("file"));
    const QCommandLineOption key(QStringLiteral("key"), QStringLiteral("PEM private key of the certificate."), QStringLiteral("file"));
    const QCommandLineOption fault(QStringLiteral("fault"), QStringLiteral("silent, 404, drop, trickle, empty, nolength, cut, pause or stall."), QStringLiteral("fault"));
    const QCommandLineOption faultPath(QStringLiteral("fault-path"), QStringLiteral("Faults hit only paths starting so."), QStringLiteral("prefix"));
    const QCommandLineOption control(QStringLiteral("control"), QStringLiteral("JSON {fault, faultPath} read at every request."), QStringLiteral("file"));
    const QCommandLineOption trickleBytes(QStringLiteral("trickle-bytes"), QStringLiteral("Bytes per trickle step."), QStringLiteral("n"), QStringLiteral("512"));
    const QCommandLineOption trickleMs(QStringLiteral("trickle-ms"), QStringLiteral("Milliseconds between trickle steps."), QStringLiteral("ms"), QStringLiteral("200"));
    const QCommandLineOption pauseMs(QStringLiteral("pause-ms"), QStringLiteral("Milliseconds a paused package waits halfway."), QStringLiteral("ms"), QStringLiteral("5000"));
    parser.addOptions({port, catalogue, packages, log, cert, key, fault, faultPath, control, trickleBytes, trickleMs, pauseMs});
    parser.process(application);

    ReleaseServer::Options options;
    options.catalogue = parser.value(catalogue);
    options.packages = parser.value(packages);
    options.log = parser.value(log);
    options.control = parser.value(control);
    options.fault = parser.value(fault);
    options.faultPath = parser.value(faultPath);
    // toInt gives 0 for text that is not a number, so a bad or zero step size or interval becomes
    // 1, and a bad or negative pause becomes 0.
    options.trickleBytes = qMax(1, parser.value(trickleBytes).toInt());
    options.trickleMs = qMax(1, parser.value(trickleMs).toInt());
    options.pauseMs = qMax(0, parser.value(pauseMs).toInt());
    // HTTPS is chosen only by --cert, and --key is then required: without it the key path is
    // empty, the open fails and the exit code is 2.
    if (parser.isSet(cert)) {
        QFile certFile(parser.value(cert));
        QFile keyFile(parser.value(key));
        if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read the certificate or its key\n");
            return 2;
        }
        options.certificate = QSslCertificate(certFile.readAll(), QSsl::Pem);
        // The key is read as RSA only; any other key type comes out null and is refused below.
        options.key = QSslKey(keyFile.readAll(), QSsl::Rsa, QSsl::Pem);
        if (options.certificate.isNull() || options.key.isNull()) {
            std::fprintf(stderr, "the certificate or its key is not PEM\n");
            return 2;
        }
    }

    ReleaseServer server(options);
    // The port is parsed as unsigned and cut to 16 bits, so 65536 wraps to 0 and lets the system
    // choose.
    if (!server.listen(QHostAddress::LocalHost, static_cast<quint16>(parser.value(port).toUInt()))) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    // The first line tells a caller that asked for any port which one it got.
    std::printf("listening %s\n", qPrintable(server.baseUrl()));
    // Flushed at once because stdout is fully buffered when it is a pipe, and a caller waiting for
    // this line would otherwise never see it.
    std::fflush(stdout);
    return application.exec();
}
