/*
 * Copies the maker's btapi.dll, VELD.exe and the DLLs beside VELD.exe from a tool folder into the
 * vendor folder. Each file is vetted by the machine field of its PE header. findFile picks the
 * shallowest match by name, and takeOne checks the machine and copies. Every outcome lands in the
 * Report as taken, skipped with a reason, or not found. VELD.exe is accepted for either x86
 * machine, and the machine it has then governs every DLL beside it.
 */
#include "flash/VendorFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>

namespace VendorFiles {

Machine machineOf(const QByteArray &head)
{
    // 0x40 bytes cover the whole DOS header, including the PE offset stored at 0x3C.
    if (head.size() < 0x40 || !head.startsWith("MZ"))
        return Machine::NotPe;
    const quint32 offset = qFromLittleEndian<quint32>(head.constData() + 0x3C);
    // The size is at least 0x40, so the subtraction cannot wrap; the bound leaves room for the
    // 4-byte signature and the 2-byte machine field. With 0x100 bytes, 0xFA is the largest offset
    // accepted, and its machine field ends exactly at 0x100.
    if (offset > quint32(head.size()) - 6)
        return Machine::NotPe;
    if (head.mid(int(offset), 4) != QByteArray("PE\0\0", 4))
        return Machine::NotPe;
    switch (qFromLittleEndian<quint16>(head.constData() + offset + 4)) {
    case 0x8664:
        return Machine::X86_64;
    case 0x014C:
        return Machine::X86;
    default:
        return Machine::Other;
    }
}

Machine machineOfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Machine::NotPe;
    // The PE header lies within the first kilobytes in every linker's output.
    return machineOf(file.read(4096));
}

namespace {

// The shallowest file of that name (any case), so a copy in a backup folder deeper
// down does not win.
QString findFile(const QString &folder, const QString &name)
{
    QString best;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileName().compare(name, Qt::CaseInsensitive) != 0)
            continue;
        // Fewer slashes means shallower: "/t/b/VELD.exe" (3) beats "/t/a/x/VELD.exe" (4). At equal
        // depth, the smaller path string wins, so the choice does not depend on iteration order.
        if (best.isEmpty() || path.count(QLatin1Char('/')) < best.count(QLatin1Char('/'))
            || (path.count(QLatin1Char('/')) == best.count(QLatin1Char('/')) && path < best))
            best = path;
    }
    return best;
}

bool copyOver(const QString &from, const QString &to)
{
    // The folder is made and any old file removed first, because QFile::copy does not overwrite an
    // existing file.
    QDir().mkpath(QFileInfo(to).absolutePath());
    QFile::remove(to);
    return QFile::copy(from, to);
}

// One file checked against the machine its program has (or any x86 when none yet).
bool takeOne(Report &report, const QString &from, const QString &to, Machine want)
{
    const Machine machine = machineOfFile(from);
    if (machine == Machine::NotPe || machine == Machine::Other) {
        report.skipped.append({from, machine == Machine::NotPe ? Skipped::Why::NotPe : Skipped::Why::OtherMachine});
        return false;
    }
    // NotPe as want means no constraint: either x86 machine is taken.
    if (want != Machine::NotPe && machine != want) {
        report.skipped.append({from, Skipped::Why::OtherBitness});
        return false;
    }
    if (!copyOver(from, to)) {
        report.skipped.append({from, Skipped::Why::NotCopied});
        return false;
    }
    report.taken.append({from, to, machine});
    return true;
}

} // namespace

Report take(const QString &sourceFolder, const QString &vendorFolder, Machine tovrekMachine)
{
    Report report;
    const QString library = findFile(sourceFolder, QStringLiteral("btapi.dll"));
    if (library.isEmpty())
        report.notFound << QStringLiteral("btapi.dll");
    else
        takeOne(report, library, vendorFolder + QStringLiteral("/tovrek/btapi.dll"), tovrekMachine);

    const QString veld = findFile(sourceFolder, QStringLiteral("VELD.exe"));
    if (veld.isEmpty()) {
        report.notFound << QStringLiteral("VELD.exe");
        return report;
    }
    const QString target = vendorFolder + QStringLiteral("/VELD/");
    // VELD.exe may have either x86 machine; if it is skipped, no DLL beside it is taken.
    if (!takeOne(report, veld, target + QStringLiteral("VELD.exe"), Machine::NotPe))
        return report;
    // takeOne has just appended VELD.exe, so the last taken entry carries its machine.
    const Machine machine = report.taken.last().machine;
    const QFileInfoList libraries =
        QDir(QFileInfo(veld).absolutePath())
            .entryInfoList({QStringLiteral("*.dll")}, QDir::Files, QDir::Name);  // filters ignore case
    for (const QFileInfo &dll : libraries) {
        // btapi.dll may lie there too: a file that is no program is told once.
        const bool told = std::any_of(report.skipped.cbegin(), report.skipped.cend(), [&dll](const Skipped &skipped) {
            return skipped.path == dll.filePath() && skipped.why != Skipped::Why::OtherBitness;
        });
        if (!told)
            takeOne(report, dll.filePath(), target + dll.fileName(), machine);
    }
    return report;
}

} // namespace VendorFiles
