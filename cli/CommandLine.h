#pragma once

#include <QString>
#include <QStringList>

// The console program's arguments: one command, its file, and the options.
struct CommandLine
{
    enum class Command { None, Help, Version, List, FirmwareVersion, Check, Flash, Upgrade, Reboot, History, VendorFiles, Attach };

    Command command = Command::None;
    // Help: the command whose help was asked for (None: the general help).
    Command topic = Command::None;
    QString file;   // the firmware file (flash), the maker's folder (vendor-files)
    bool json = false;
    bool yes = false;
    bool force = false;
    // history: the newest rows only; 0 is all of them.
    int limit = 0;
    // --device: a serial number or a HID path, compared whole.
    QString device;
    // --lang: en, zh_CN or zh_TW (or a catalogue's name); empty follows the terminal.
    QString language;
    // Why the arguments were refused (translated); empty when they were accepted.
    QString error;

    static CommandLine parse(const QStringList &arguments);
    static QString helpText();
    // One command's help with its examples; the general help for None.
    static QString helpText(Command topic);
    static QString tryHelpText();
};
