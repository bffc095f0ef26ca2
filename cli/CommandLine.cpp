#include "cli/CommandLine.h"

namespace {

struct CommandName
{
    const char *name;
    CommandLine::Command command;
};

const CommandName kCommands[] = {
    {"list", CommandLine::Command::List},       {"version", CommandLine::Command::FirmwareVersion},
    {"check", CommandLine::Command::Check},     {"flash", CommandLine::Command::Flash},
    {"upgrade", CommandLine::Command::Upgrade}, {"reboot", CommandLine::Command::Reboot},
};

} // namespace

CommandLine CommandLine::parse(const QStringList &arguments)
{
    CommandLine line;
    QStringList positional;
    bool optionsEnd = false;
    for (const QString &argument : arguments) {
        if (optionsEnd || !argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-")) {
            positional << argument;
        } else if (argument == QLatin1String("--")) {
            optionsEnd = true;
        } else if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            line.command = Command::Help;
            return line;
        } else if (argument == QLatin1String("--version")) {
            line.command = Command::Version;
            return line;
        } else if (argument == QLatin1String("--json")) {
            line.json = true;
        } else if (argument == QLatin1String("--yes") || argument == QLatin1String("-y")) {
            line.yes = true;
        } else if (argument == QLatin1String("--force")) {
            line.force = true;
        } else {
            line.error = QStringLiteral("unknown option %1").arg(argument);
            return line;
        }
    }
    if (positional.isEmpty()) {
        line.error = QStringLiteral("no command given");
        return line;
    }
    const QString name = positional.takeFirst();
    for (const CommandName &candidate : kCommands) {
        if (name == QLatin1String(candidate.name))
            line.command = candidate.command;
    }
    if (line.command == Command::None) {
        line.error = QStringLiteral("unknown command %1").arg(name);
        return line;
    }
    if (line.command == Command::Flash) {
        if (positional.isEmpty()) {
            line.error = QStringLiteral("flash needs the firmware file");
            return line;
        }
        line.file = positional.takeFirst();
    }
    if (!positional.isEmpty()) {
        line.error = QStringLiteral("unexpected argument %1").arg(positional.first());
        return line;
    }
    const bool asksConfirmation = line.command == Command::Flash || line.command == Command::Upgrade;
    const bool hasJson = line.command == Command::List || line.command == Command::FirmwareVersion
                         || line.command == Command::Check;
    if ((line.yes && !asksConfirmation) || (line.force && line.command != Command::Flash)
        || (line.json && !hasJson)) {
        line.error = QStringLiteral("option not valid for %1").arg(name);
        line.command = Command::None;
    }
    return line;
}

QString CommandLine::helpText()
{
    return QStringLiteral(
        "Usage: kestrelup-cli COMMAND [OPTIONS]\n"
        "Upgrades the firmware of a connected Norvo USB audio device from a terminal,\n"
        "the way the kestrelup window does.\n"
        "\n"
        "Commands:\n"
        "  list [--json]             the connected supported device\n"
        "  version [--json]          its firmware version\n"
        "  check [--json]            ask the release server for its newest firmware\n"
        "  flash FILE [--yes] [--force]\n"
        "                            flash a firmware file (.bin) from disk\n"
        "  upgrade [--yes]           look up, download (verified) and flash the newest firmware\n"
        "  reboot                    restart the device\n"
        "\n"
        "Options:\n"
        "  --json        print one JSON document on standard output\n"
        "  -y, --yes     answer yes to the confirmation (needed without a terminal)\n"
        "  --force       flash a file whose name does not match the device's model\n"
        "  -h, --help    show this help and exit\n"
        "  --version     show the program's version and exit\n"
        "\n"
        "Exit status:\n"
        "  0    success\n"
        "  1    the operation failed (flash, download or digest check, device error)\n"
        "  2    usage error (unknown command or option, missing file, confirmation needed)\n"
        "  3    no supported device\n"
        "  4    several identical devices\n"
        "  5    nothing offered (check, upgrade)\n"
        "  6    another flash is running on this machine\n"
        "  7    refused by the model check (no --force)\n"
        "  130  interrupted by Ctrl-C before the flash began (129 a closed terminal,\n"
        "       143 SIGTERM)\n"
        "\n"
        "Ctrl-C, SIGTERM and a closed terminal stop a download (no partial file is\n"
        "left); a running flash is never interrupted, it runs to its outcome.\n"
        "\n"
        "Environment:\n"
        "  KESTRELUP_RELEASE_SERVER  address of the release server\n"
        "  KESTRELUP_FLASH_LOCK      the machine's flash lock file instead of\n"
        "                            /run/lock/kestrelup-flash.lock\n"
        "\n"
        "Settings (config.json), the log and the download folder are shared with the\n"
        "kestrelup window; the flash lock with every user of the machine.\n");
}
