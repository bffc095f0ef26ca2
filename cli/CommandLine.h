#pragma once

#include <QString>
#include <QStringList>

// The console program's arguments: one command, its file, and the options.
struct CommandLine
{
    enum class Command { None, Help, Version, List, FirmwareVersion, Check, Flash, Upgrade, Reboot, History, VendorFiles };

    Command command = Command::None;
    QString file;   // the firmware file (flash), the maker's folder (vendor-files)
    bool json = false;
    bool yes = false;
    bool force = false;
    // history: the newest rows only; 0 is all of them.
    int limit = 0;
    // Why the arguments were refused (translated); empty when they were accepted.
    QString error;

    static CommandLine parse(const QStringList &arguments);
    static QString helpText();
    static QString tryHelpText();
};
