#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

// Takes the vendor's and the maker's Windows flashing files from a folder of the
// maker's Windows tool into the user's vendor folder: btapi.dll into tovrek/ (beside
// our tovrek.exe), VELD.exe and the DLLs beside it into VELD/.
namespace VendorFiles {

enum class Machine { NotPe, X86_64, X86, Other };

// From the first bytes of a file (the DOS header and the PE header it points to).
Machine machineOf(const QByteArray &head);
Machine machineOfFile(const QString &path);

struct Taken
{
    QString from;
    QString to;
    Machine machine;
};

struct Skipped
{
    enum class Why {
        NotPe,          // not a Windows program or library
        OtherMachine,   // a PE file, but for neither x86-64 nor x86
        OtherBitness,   // x86 beside an x86-64 program, or the reverse: it cannot load
        NotCopied,      // the copy failed
    };
    QString path;
    Why why;
};

struct Report
{
    QVector<Taken> taken;
    QVector<Skipped> skipped;
    QStringList notFound;   // "btapi.dll", "VELD.exe" when the folder has none
};

// vendorFolder as FlashLauncher::vendorFolder gives it. tovrekMachine is the build of
// our tovrek.exe that will load btapi.dll.
Report take(const QString &sourceFolder, const QString &vendorFolder, Machine tovrekMachine = Machine::X86_64);

} // namespace VendorFiles
