#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

// Starts a process from one command-line string, split like a shell would at blanks
// outside double quotes (the quotes are dropped). A flashing program of the program
// folder is started as FlashLauncher resolves it: natively, or its Windows files
// through wine.
namespace ProcessLauncher {

struct Result
{
    enum class Kind {
        Started,       // start() was called; waitForStarted tells the rest
        FilesMissing,  // the Windows files the flash needs are not there
        WineMissing,   // they are, but there is no wine to run them
    };
    Kind kind = Kind::Started;
    QStringList missingFiles;   // relative, as they go under the vendor folder
    // What the program prints in: empty for the local 8-bit encoding, else the ANSI
    // code page wine gives it.
    QByteArray outputCodec;
    bool underWine = false;

    bool started() const { return kind == Kind::Started; }
};

// wineFirstUse is called with the prefix before it is made for the first time (it
// takes a while: tell the user).
Result start(QProcess &process, const QString &commandLine,
             const std::function<void(const QString &prefix)> &wineFirstUse = {});

} // namespace ProcessLauncher

// A flashing program must not die with its front end: it runs in a session of its own
// (no terminal, no process group shared with the front end), with the hang-up,
// interrupt, termination, quit and broken-pipe signals ignored, and keeps the
// descriptors it is given (the flash lock, the sleep inhibitor) open across exec.
class ShieldedProcess : public QProcess
{
public:
    using QProcess::QProcess;

    void setInheritedDescriptors(const QVector<int> &descriptors) { m_inherited = descriptors; }

protected:
    void setupChildProcess() override;

private:
    QVector<int> m_inherited;
};
