/*
 * Turns the console program's argument list into a CommandLine and holds its help texts. parse
 * walks the arguments once, sorting options from positional words. --help and --version end the
 * walk at once. Any error returns with a translated error message, and once the walk ends the
 * first positional word picks the command from kCommands. A final check refuses options that do
 * not apply to the chosen command. The same table also names the topic for per-command help.
 */
#include "cli/CommandLine.h"

#include "cli/CliLanguage.h"

#include <QCoreApplication>

namespace {

// Pairs a command word with its enum value; parse uses the pairs both for the command and for the
// help topic.
struct CommandName
{
    const char *name;
    CommandLine::Command command;
};

const CommandName kCommands[] = {
    {"list", CommandLine::Command::List},       {"version", CommandLine::Command::FirmwareVersion},
    {"check", CommandLine::Command::Check},     {"flash", CommandLine::Command::Flash},
    {"upgrade", CommandLine::Command::Upgrade}, {"reboot", CommandLine::Command::Reboot},
    {"history", CommandLine::Command::History},
    {"vendor-files", CommandLine::Command::VendorFiles},
    {"attach", CommandLine::Command::Attach},
};

} // namespace

CommandLine CommandLine::parse(const QStringList &arguments)
{
    CommandLine line;
    QStringList positional;
    bool optionsEnd = false;
    bool limited = false;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // A word is positional after "--", when it does not start with '-', or when it is a lone
        // "-".
        if (optionsEnd || !argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-")) {
            positional << argument;
        } else if (argument == QLatin1String("--")) {
            optionsEnd = true;
        } else if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            // The help of the command named anywhere on the line.
            line.command = Command::Help;
            // The whole argument list is scanned, including words before --help, and the first
            // word that names a command wins. So "flash --help" gives topic Flash, and no other
            // argument is checked.
            for (const QString &word : arguments) {
                for (const CommandName &candidate : kCommands) {
                    if (line.topic == Command::None && word == QLatin1String(candidate.name))
                        line.topic = candidate.command;
                }
            }
            return line;
        } else if (argument == QLatin1String("--version")) {
            line.command = Command::Version;
            // --json counts from anywhere on the line, even after --version.
            line.json = arguments.contains(QStringLiteral("--json"));
            return line;
        } else if (argument == QLatin1String("--device") || argument.startsWith(QLatin1String("--device="))
                   || argument == QLatin1String("--lang") || argument.startsWith(QLatin1String("--lang="))) {
            // Both "--device D" and "--device=D" are accepted. A separate value consumes the next
            // argument, and a missing one reads as empty, which is refused just as "--device=" is.
            const bool device = argument.startsWith(QLatin1String("--device"));
            const QString option = argument.section(QLatin1Char('='), 0, 0);
            const QString value = argument.contains(QLatin1Char('=')) ? argument.section(QLatin1Char('='), 1)
                                                                        : arguments.value(++i);
            if (value.isEmpty()) {
                line.error = QCoreApplication::translate("CommandLine", "%1 需要一个值").arg(option);
                return line;
            }
            // Only --lang values are checked here; a device is compared later by whatever uses it.
            if (!device && CliLanguage::fromName(value).isEmpty()) {
                line.error = QCoreApplication::translate("CommandLine", "未知语言 %1 (可用: en, zh_CN, zh_TW)").arg(value);
                return line;
            }
            (device ? line.device : line.language) = value;
        } else if (argument == QLatin1String("--json")) {
            line.json = true;
        } else if (argument == QLatin1String("--yes") || argument == QLatin1String("-y")) {
            line.yes = true;
        } else if (argument == QLatin1String("--force")) {
            line.force = true;
        } else if (argument == QLatin1String("--limit") || argument.startsWith(QLatin1String("--limit="))) {
            // toInt rejects "abc" and "5x", and the check below also refuses 0 and negatives, so
            // an accepted --limit is at least 1.
            const QString value = argument.contains(QLatin1Char('=')) ? argument.section(QLatin1Char('='), 1)
                                                                        : arguments.value(++i);
            bool ok = false;
            line.limit = value.toInt(&ok);
            if (!ok || line.limit < 1) {
                line.error = QCoreApplication::translate("CommandLine", "--limit 需要一个正整数");
                return line;
            }
            // Remembered so that the final check can refuse --limit for any command other than
            // history.
            limited = true;
        } else {
            line.error = QCoreApplication::translate("CommandLine", "未知选项 %1").arg(argument);
            return line;
        }
    }
    if (positional.isEmpty()) {
        line.error = QCoreApplication::translate("CommandLine", "没有给出命令");
        return line;
    }
    const QString name = positional.takeFirst();
    // Names match exactly, with no abbreviations.
    for (const CommandName &candidate : kCommands) {
        if (name == QLatin1String(candidate.name))
            line.command = candidate.command;
    }
    if (line.command == Command::None) {
        line.error = QCoreApplication::translate("CommandLine", "未知命令 %1").arg(name);
        return line;
    }
    // flash and vendor-files each take one positional word, stored in file.
    if (line.command == Command::Flash) {
        if (positional.isEmpty()) {
            line.error = QCoreApplication::translate("CommandLine", "flash 需要固件文件");
            return line;
        }
        line.file = positional.takeFirst();
    }
    if (line.command == Command::VendorFiles) {
        if (positional.isEmpty()) {
            line.error = QCoreApplication::translate("CommandLine", "vendor-files 需要厂家 Windows 工具的文件夹");
            return line;
        }
        line.file = positional.takeFirst();
    }
    // Any positional word left over is refused; "list extra" names "extra".
    if (!positional.isEmpty()) {
        line.error = QCoreApplication::translate("CommandLine", "多余的参数 %1").arg(positional.first());
        return line;
    }
    // --yes and --force apply only to flash and upgrade, --limit only to history, and --device
    // only to the commands that address a device. For example, "list --device 0001" is refused,
    // and command is reset to None so that the caller sees no command.
    const bool asksConfirmation = line.command == Command::Flash || line.command == Command::Upgrade;
    const bool namesDevice = line.command == Command::FirmwareVersion || line.command == Command::Check
                             || line.command == Command::Flash || line.command == Command::Upgrade
                             || line.command == Command::Reboot;
    if ((line.yes && !asksConfirmation) || (line.force && !asksConfirmation)
        || (limited && line.command != Command::History) || (!line.device.isEmpty() && !namesDevice)) {
        line.error = QCoreApplication::translate("CommandLine", "选项不适用于 %1").arg(name);
        line.command = Command::None;
    }
    return line;
}

QString CommandLine::tryHelpText()
{
    return QCoreApplication::translate("CommandLine", "请试试 'kestrelup-cli --help'.");
}

// The general help, which is also the fallback for topics that have no help of their own.
QString CommandLine::helpText()
{
    return QCoreApplication::translate("CommandLine",
        "用法: kestrelup-cli 命令 [选项]\n"
        "在终端中升级已连接的诺沃 USB 音频设备的固件,\n"
        "和 kestrelup 窗口的做法一样.\n"
        "\n"
        "命令:\n"
        "  list                      已连接的支持设备 (型号, 版本, 序列号, 路径)\n"
        "  version                   设备的固件版本\n"
        "  check                     向升级服务器查询最新固件\n"
        "  flash FILE [--yes] [--force]\n"
        "                            用磁盘上的固件文件 (.bin) 升级\n"
        "  upgrade [--yes] [--force]\n"
        "                            查询, 下载 (校验) 并升级最新固件\n"
        "  reboot                    重启设备\n"
        "  history [--limit N]       本机上每次升级的记录, 最早的在前\n"
        "  vendor-files DIR          从厂家 Windows 工具的文件夹 DIR 取得 btapi.dll\n"
        "                            和 VELD.exe (及其 DLL), 在 Linux 上经 wine 升级\n"
        "  attach                    跟随本机上正在进行的升级: 设备, 文件, 进度和结果\n"
        "\n"
        "选项:\n"
        "  --json        在标准输出上只打印一个 JSON 文档, 出错时也是\n"
        "                ({\"error\": {\"code\", \"reason\", \"message\"}}, code 即退出状态)\n"
        "  --device D    选择序列号或路径为 D 的设备 (连接了多个设备时必须给出)\n"
        "  --lang L      界面语言: en, zh_CN, zh_TW (默认跟随终端的 LANGUAGE,\n"
        "                LC_ALL, LC_MESSAGES, LANG, 其次是保存的语言)\n"
        "  -y, --yes     确认时回答是 (没有终端时必须给出)\n"
        "  --force       升级文件名与设备型号不符的文件 (flash);\n"
        "                电量低, 设备正在播放或磁盘空间不足时仍然升级\n"
        "  --limit N     只显示最近的 N 条记录\n"
        "  -h, --help    显示此帮助并退出; 命令之后给出时显示该命令的帮助\n"
        "  --version     显示程序版本并退出 (与 --json 一起时为 JSON)\n"
        "\n"
        "退出状态:\n"
        "  0    成功\n"
        "  1    操作失败 (升级, 下载或校验, 设备错误, 服务器无应答,\n"
        "       取不到本机的升级锁, 写不了升级记录)\n"
        "  2    用法错误 (未知命令或选项, 文件不存在, 需要确认或被拒绝)\n"
        "  3    没有支持的设备\n"
        "  4    多个相同的设备\n"
        "  5    没有可用的升级 (check, upgrade); 定时任务可视为成功\n"
        "       attach: 本机上没有正在进行的升级\n"
        "  6    本机上另一个升级或读取正在进行 (version, reboot 也被拒绝)\n"
        "  7    被型号检查拒绝 (没有 --force)\n"
        "  8    升级没有生效: 设备重启后仍然报告原来的版本\n"
        "  9    电脑或设备还没准备好: 电量低, 设备正在播放或磁盘空间不足\n"
        "       (没有 --force)\n"
        "  10   连接了多个设备而没有用 --device 选择\n"
        "  130  升级开始前被 Ctrl-C 中断 (SIGTERM 为 143, 关闭终端为 129)\n"
        "\n"
        "进度和提示写在标准错误上, 标准输出只有命令的结果.\n"
        "Ctrl-C, SIGTERM 和关闭终端会停止下载 (不留下不完整的文件); 正在进行的\n"
        "升级不会被中断, 它会运行到结束.\n"
        "升级之后会等待设备重启 (最多 40 秒) 并读取它的版本; 设备没有回来时\n"
        "退出状态为 0, 下次发现设备时会核实记录.\n"
        "\n"
        "环境变量:\n"
        "  KESTRELUP_RELEASE_SERVER  升级服务器的地址\n"
        "  KESTRELUP_RETURN_WAIT_S   升级后等待设备重启的秒数 (最多 40)\n"
        "  KESTRELUP_FLASH_LOCK      本机升级锁的文件, 代替\n"
        "                            /run/lock/kestrelup-flash.lock\n"
        "  KESTRELUP_MIN_BATTERY     用电池时升级所需的最低电量 (百分比, 默认 10)\n"
        "  KESTRELUP_PROC_ROOT       代替 /proc 读取声卡 (测试用)\n"
        "  KESTRELUP_SYS_ROOT        代替 /sys 读取声卡 (测试用)\n"
        "\n"
        "设置 (config.json), 日志和下载文件夹与 kestrelup 窗口共用;\n"
        "升级锁与本机的所有用户共用.\n");
}

QString CommandLine::helpText(Command topic)
{
    switch (topic) {
    case Command::List:
        return QCoreApplication::translate("CommandLine",
            "用法: kestrelup-cli list [--json]\n"
            "列出每个已连接的支持设备: 型号, 固件版本, 序列号和路径.\n"
            "序列号或路径可以交给其他命令的 --device.\n"
            "\n"
            "例子:\n"
            "  kestrelup-cli list\n"
            "  kestrelup-cli list --json\n");
    case Command::FirmwareVersion:
        return QCoreApplication::translate("CommandLine",
            "用法: kestrelup-cli version [--device D] [--json]\n"
            "读出设备的固件版本.\n"
            "\n"
            "例子:\n"
            "  kestrelup-cli version\n"
            "  kestrelup-cli version --device 0001 --json\n");
    case Command::Check:
        return QCoreApplication::translate("CommandLine",
            "用法: kestrelup-cli check [--device D] [--json]\n"
            "向升级服务器查询设备的最新固件; 没有可用的升级时退出状态为 5.\n"
            "\n"
            "例子:\n"
            "  kestrelup-cli check\n"
            "  kestrelup-cli check --json\n");
    case Command::Flash:
        return QCoreApplication::translate("CommandLine",
            "用法: kestrelup-cli flash FILE [--device D] [--yes] [--force] [--json]\n"
            "用磁盘上的固件文件 (.bin) 升级设备. 文件名须以单词形式包含设备型号,\n"
            "否则需要 --force. 没有终端时需要 --yes.\n"
            "\n"
            "例子:\n"
            "  kestrelup-cli flash DAC_v2.bin\n"
            "  kestrelup-cli flash DAC_v2.bin --device /dev/hidraw3 --yes\n");
    case Command::Upgrade:
        return QCoreApplication::translate("CommandLine",
            "用法: kestrelup-cli upgrade [--device D] [--yes] [--json]\n"
            "查询, 下载 (校验) 并升级最新固件, 然后等待设备重启并读取它的版本.\n"
            "没有终端时需要 --yes.\n"
            "\n"
            "例子:\n"
            "  kestrelup-cli upgrade\n"
            "  kestrelup-cli upgrade --yes --json\n");
    case Command::Reboot:
        return QCoreApplication::translate("CommandLine",
            "用法: kestrelup-cli reboot [--device D] [--json]\n"
            "重启设备.\n"
            "\n"
            "例子:\n"
            "  kestrelup-cli reboot --device 0001\n");
    case Command::History:
        return QCoreApplication::translate("CommandLine",
            "用法: kestrelup-cli history [--limit N] [--json]\n"
            "本机上每次升级的记录, 最早的在前.\n"
            "\n"
            "例子:\n"
            "  kestrelup-cli history --limit 5\n");
    case Command::VendorFiles:
        return QCoreApplication::translate("CommandLine",
            "用法: kestrelup-cli vendor-files DIR [--json]\n"
            "从厂家 Windows 工具的文件夹 DIR 取得 btapi.dll 和 VELD.exe (及其 DLL),\n"
            "在 Linux 上经 wine 升级.\n"
            "\n"
            "例子:\n"
            "  kestrelup-cli vendor-files ~/Downloads/NorvoUpgrader\n");
    case Command::Attach:
        return QCoreApplication::translate("CommandLine",
            "用法: kestrelup-cli attach [--json]\n"
            "跟随本机上正在进行的升级, 从它的开始: 设备, 固件文件, 进度和结果\n"
            "(来自升级日志, 不论是哪个程序开始的升级). 升级结束时退出, 退出状态\n"
            "与开始升级的程序给出的相同; 没有正在进行的升级时为 5; 升级属于另一个\n"
            "用户而读不到它的日志时为 6.\n"
            "\n"
            "例子:\n"
            "  kestrelup-cli attach\n"
            "  kestrelup-cli attach --json\n");
    case Command::None:
    case Command::Help:
    case Command::Version:
        break;
    }
    // None, Help and Version reach here and get the general help.
    return helpText();
}
