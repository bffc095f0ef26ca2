/*
 * Starts the runner: signals are ignored first, then arguments and the silence limit are read and
 * the flash is started. Bad arguments exit with 2, and an unwritable log exits with 3.
 */
#include "FlashRunner.h"
#include "RunnerSystem.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    RunnerSystem::ignoreFrontEndSignals();
    QCoreApplication application(argc, argv);
    FlashRunner::Options options;
    QString error;
    if (!FlashRunner::parseArguments(application.arguments().mid(1), options, error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }
    options.silenceMs = FlashRunner::silenceLimitMs();
    FlashRunner runner(options);
    // Queued, so an exit asked for before exec runs still ends the event loop once it starts.
    QObject::connect(&runner, &FlashRunner::finished, &application, &QCoreApplication::exit, Qt::QueuedConnection);
    if (!runner.start()) {
        std::fprintf(stderr, "cannot write the flash log %s\n", qPrintable(options.logPath));
        return 3;
    }
    return application.exec();
}
