#include "cli/AttachCommand.h"
#include "cli/CliCommands.h"
#include "cli/CliLanguage.h"
#include "cli/CommandLine.h"
#include "cli/ConsoleFrontEnd.h"
#include "cli/VendorFilesCommand.h"
#include "hid/DeviceNotifier.h"
#include "session/HardwarePorts.h"
#include "settings/AppSettings.h"
#include "settings/Language.h"
#include "settings/LogFile.h"
#include "settings/ProgramFolder.h"
#include "update/InstallJournal.h"

#include <QCoreApplication>
#include <QTranslator>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const InstallJournal::Recovery recovery = recoverInterruptedUpdate();
    // The window's name: an installed copy shares its data folder with the window.
    QCoreApplication::setApplicationName(QStringLiteral("kestrelup"));

    // Until the log is open, diagnostics stay off the terminal.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type != QtDebugMsg && type != QtInfoMsg)
            std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    });
    // --lang, else the terminal's language when it is one of ours, else the saved one,
    // else the system's. The line is read again once its refusals can be translated.
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    QTranslator translator;
    QString language = CliLanguage::choose(CommandLine::parse(arguments).language,
                                           [](const char *name) { return qEnvironmentVariable(name); },
                                           g_appSettings.getConfig().lang);
    if (language.isEmpty())
        language = Language::fromSystemLocale(Language::Caller::Tool);
    Language::install(translator, language);

    const CommandLine line = CommandLine::parse(arguments);
    if (!line.error.isEmpty()) {
        Console console;
        return CliCommands::refuse(arguments, line, console);
    }
    if (line.command == CommandLine::Command::Help) {
        std::fputs(CommandLine::helpText(line.topic).toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (line.command == CommandLine::Command::Version) {
        Console console;
        CliCommands::programVersion(QStringLiteral(KESTREL_VERSION), line.json, console);
        return 0;
    }

    ProgramFolder::prepareDataFolder();
    initLogFile(QStringLiteral("kestrelup-cli"));
    qInstallMessageHandler(outputMessage);
    logUpdateRecovery(recovery);

    if (line.command == CommandLine::Command::History) {
        Console console;
        return CliCommands::history(line, console);
    }

    // No device and no session: files into the user's vendor folder.
    if (line.command == CommandLine::Command::VendorFiles) {
        Console console;
        return VendorFilesCommand::run(line.file, line.json, console);
    }

    // No device and no session: the flash running on the machine, from its log.
    if (line.command == CommandLine::Command::Attach) {
        Console console;
        console.catchInterrupt();
        AttachCommand attach(line.json, console, FlashRun::defaultLogPath(), MachineLock::defaultPath());
        QObject::connect(&attach, &AttachCommand::finished, &application, [](int status) { QCoreApplication::exit(status); });
        QObject::connect(&console, &Console::interrupted, &application, [](int signal) { QCoreApplication::exit(128 + signal); });
        attach.start();
        return QCoreApplication::exec();
    }

    HardwarePorts ports;
    ConsoleFrontEnd frontEnd(line, ports);
    QObject::connect(&frontEnd, &ConsoleFrontEnd::finished, &application, [](int status) { QCoreApplication::exit(status); });
    DeviceNotifier notifier;
    QObject::connect(&notifier, &DeviceNotifier::deviceChanged, &frontEnd, &ConsoleFrontEnd::deviceChanged);
    notifier.registerWindow(0);
    frontEnd.start();
    return QCoreApplication::exec();
}
