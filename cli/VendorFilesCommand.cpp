/*
 * Copies the maker's Windows files from a folder named on the command line into the user's vendor
 * folder with VendorFiles::take, then reports what happened as translated lines or as one JSON
 * document. run first checks that the folder exists and turns it into an absolute path. It passes
 * that same path to reportText or reportJson, so each file is shown relative to it. The word
 * helpers give fixed JSON tokens, and reasonText gives the matching translated sentence.
 */
#include "cli/VendorFilesCommand.h"

#include "cli/Console.h"
#include "cli/ConsoleFrontEnd.h"
#include "flash/FlashLauncher.h"
#include "session/FlowEnd.h"
#include "settings/ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>


namespace VendorFilesCommand {

namespace {

// NotPe and any value outside the enum leave the switch and get "none".
const char *machineWord(VendorFiles::Machine machine)
{
    switch (machine) {
    case VendorFiles::Machine::X86_64:
        return "x86-64";
    case VendorFiles::Machine::X86:
        return "x86";
    case VendorFiles::Machine::Other:
        return "other";
    case VendorFiles::Machine::NotPe:
        break;
    }
    return "none";
}

// NotCopied and any value outside the enum reach "not-copied" after the switch.
const char *reasonWord(VendorFiles::Skipped::Why why)
{
    switch (why) {
    case VendorFiles::Skipped::Why::NotPe:
        return "not-pe";
    case VendorFiles::Skipped::Why::OtherMachine:
        return "other-machine";
    case VendorFiles::Skipped::Why::OtherBitness:
        return "other-bitness";
    case VendorFiles::Skipped::Why::NotCopied:
        break;
    }
    return "not-copied";
}

// This is the text-output twin of reasonWord, with the same fallback for NotCopied.
QString reasonText(VendorFiles::Skipped::Why why)
{
    switch (why) {
    case VendorFiles::Skipped::Why::NotPe:
        return QCoreApplication::translate("VendorFilesCommand", "不是 Windows 程序文件");
    case VendorFiles::Skipped::Why::OtherMachine:
        return QCoreApplication::translate("VendorFilesCommand", "不是 x86-64 或 x86 的程序");
    case VendorFiles::Skipped::Why::OtherBitness:
        return QCoreApplication::translate("VendorFilesCommand", "位数与载入它的程序不同 (32 位和 64 位)");
    case VendorFiles::Skipped::Why::NotCopied:
        break;
    }
    return QCoreApplication::translate("VendorFilesCommand", "无法复制");
}

// For example, folder /a/b and path /a/b/x/y.dll give x/y.dll, or x\y.dll with Windows separators.
QString relative(const QString &folder, const QString &path)
{
    return QDir::toNativeSeparators(QDir(folder).relativeFilePath(path));
}

} // namespace

// Writes one line per taken file, then per skipped file, then per missing name, in that order. The
// result is empty when the report holds nothing, and run then prints nothing.
QString reportText(const VendorFiles::Report &report, const QString &folder)
{
    QStringList lines;
    for (const VendorFiles::Taken &file : report.taken) {
        QString line = QCoreApplication::translate("VendorFilesCommand", "已取得 %1 -> %2").arg(relative(folder, file.from), QDir::toNativeSeparators(file.to));
        // Only 32-bit files get the wine32 note. x86-64 and other machines get none.
        if (file.machine == VendorFiles::Machine::X86)
            line += QLatin1Char(' ') + QCoreApplication::translate("VendorFilesCommand", "(32 位: wine 需要 wine32 软件包才能运行它)");
        lines << line;
    }
    for (const VendorFiles::Skipped &file : report.skipped)
        lines << QCoreApplication::translate("VendorFilesCommand", "已跳过 %1: %2").arg(relative(folder, file.path), reasonText(file.why));
    for (const QString &name : report.notFound)
        lines << QCoreApplication::translate("VendorFilesCommand", "在 %1 中没有找到 %2").arg(QDir::toNativeSeparators(folder), name);
    return lines.join(QLatin1Char('\n'));
}

// Taken files are written with their destination as it stands, not made relative or native as in
// the text output. The notFound names are copied unchanged.
QJsonObject reportJson(const VendorFiles::Report &report, const QString &folder)
{
    QJsonArray taken, skipped;
    for (const VendorFiles::Taken &file : report.taken)
        taken.append(QJsonObject{{QStringLiteral("file"), relative(folder, file.from)},
                                 {QStringLiteral("to"), file.to},
                                 {QStringLiteral("machine"), QLatin1String(machineWord(file.machine))}});
    for (const VendorFiles::Skipped &file : report.skipped)
        skipped.append(QJsonObject{{QStringLiteral("file"), relative(folder, file.path)},
                                   {QStringLiteral("reason"), QLatin1String(reasonWord(file.why))}});
    return QJsonObject{{QStringLiteral("vendorFiles"),
                        QJsonObject{{QStringLiteral("folder"), folder},
                                    {QStringLiteral("taken"), taken},
                                    {QStringLiteral("skipped"), skipped},
                                    {QStringLiteral("notFound"), QJsonArray::fromStringList(report.notFound)}}}};
}

int run(const QString &folder, bool json, Console &console)
{
    // A missing path or a plain file is a Usage end. With JSON the error document goes to standard
    // output, and in both modes the message also goes to the error stream. The 2 returned matches
    // exitCodeOf for Usage.
    if (!QFileInfo(folder).isDir()) {
        const FlowEnd usage{FlowEnd::Kind::Usage,
                            QStringLiteral("kestrelup-cli: ") + QCoreApplication::translate("VendorFilesCommand", "%1 不是文件夹").arg(QDir::toNativeSeparators(folder))};
        if (json)
            console.outDocument(ConsoleFrontEnd::jsonText(QJsonDocument(ConsoleFrontEnd::errorDocument(usage))));
        console.err(usage.detail);
        return 2;
    }
    // The absolute path keeps the relative names and the JSON "folder" field independent of the
    // working directory.
    const QString source = QFileInfo(folder).absoluteFilePath();
    // The destination is the flashing programs' vendor folder under the program's data path.
    const VendorFiles::Report report = VendorFiles::take(source, FlashLauncher::vendorFolder(ProgramFolder::dataPath()));
    if (json) {
        // JSON is printed even when nothing was taken, so a script always gets a document.
        console.outDocument(ConsoleFrontEnd::jsonText(QJsonDocument(ConsoleFrontEnd::stamped(reportJson(report, source)))));
    } else {
        const QString text = reportText(report, source);
        if (!text.isEmpty())
            console.out(text);
    }
    // A report whose files were all skipped or not found still gives 1. Only at least one taken
    // file gives 0.
    return report.taken.isEmpty() ? 1 : 0;
}

} // namespace VendorFilesCommand
