#include "cli/CommandLine.h"
#include "cli/ConsoleFrontEnd.h"
#include "release/HttpClass.h"
#include "settings/LogFile.h"
#include "settings/ProgramFolder.h"
#include "update/InstallJournal.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const InstallJournal::Recovery recovery = recoverInterruptedUpdate();
    // The window's name: an installed copy shares its data folder with the window.
    QCoreApplication::setApplicationName(QStringLiteral("kestrelup"));

    const CommandLine line = CommandLine::parse(QCoreApplication::arguments().mid(1));
    if (!line.error.isEmpty()) {
        std::fprintf(stderr, "kestrelup-cli: %s\nTry 'kestrelup-cli --help'.\n", qPrintable(line.error));
        return ConsoleFrontEnd::Usage;
    }
    if (line.command == CommandLine::Command::Help) {
        std::fputs(CommandLine::helpText().toUtf8().constData(), stdout);
        return 0;
    }
    if (line.command == CommandLine::Command::Version) {
        std::printf("kestrelup-cli %s\n", KESTREL_VERSION);
        return 0;
    }

    ProgramFolder::prepareDataFolder();
    initLogFile(QStringLiteral("kestrelup-cli"));
    qInstallMessageHandler(outputMessage);
    logUpdateRecovery(recovery);

    ConsoleFrontEnd frontEnd(line);
    frontEnd.start();
    return QCoreApplication::exec();
}
