#pragma once

#include <QProcess>
#include <QString>
#include <QVector>

// Starts a process from one command-line string, split like a shell would at blanks
// outside double quotes (the quotes are dropped).
namespace ProcessLauncher {

void start(QProcess &process, const QString &commandLine);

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
