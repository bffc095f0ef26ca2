#pragma once

#include "flash/FlashJob.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QPair>
#include <QVector>

#include <functional>

// Starts a FlashJob: a flashing program of the program folder as FlashLauncher resolves
// it (natively, or its Windows files through wine), any other program as it is. The
// arguments go to the program as they are, one by one.
namespace ProcessLauncher {

struct Result
{
    enum class Kind {
        Started,       // the program may be started; QProcess tells the rest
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

// What a job starts: the program, its arguments and its environment.
struct Launch
{
    Result result;
    QString program;
    QStringList arguments;
    QProcessEnvironment environment;
    QString winePrefix;   // through wine: prepared before the start
    // (from, to): our own program put beside the vendor's library first.
    QVector<QPair<QString, QString>> copies;
};

// Looks at the files only; nothing is started or written.
Launch plan(const FlashJob &job);

// Calls ready on context's thread once the launch may start: at once for a native
// program, else when wine's prefix, server and services are ready. That preparation
// runs on a thread of its own (a new prefix takes minutes); wineFirstUse is called
// before it when the prefix is new, so the user is told first. Nothing is called once
// context is gone.
void whenReady(const Launch &launch, QObject *context, const std::function<void(const QString &prefix)> &wineFirstUse,
               const std::function<void()> &ready);

// plan, then whenReady, then process.start: for a caller with nothing to do between.
// started is called with the plan's result once process.start() ran (or was refused).
void start(QProcess &process, const FlashJob &job, const std::function<void(const QString &prefix)> &wineFirstUse,
           const std::function<void(const Result &)> &started);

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
