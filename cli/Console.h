#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

class QSocketNotifier;

// The terminal side of the console program: texts on standard output or error, one
// progress line, the y/N question, and Ctrl-C turned into an event of the loop.
class Console : public QObject
{
    Q_OBJECT

public:
    explicit Console(QObject *parent = nullptr);
    ~Console() override;

    void out(const QString &text);
    void err(const QString &text);

    // On a terminal one line redrawn in place; otherwise one line per new percentage.
    // total and the rate are shown when the size is known (a download).
    void progress(const QString &label, int percent, qint64 total = -1);
    // Keeps standard output for one JSON document.
    void setProgressOnError(bool onError) { m_progressFd = onError ? 2 : 1; }
    void endProgress();

    bool stdinIsTerminal() const;
    enum class Answer { Yes, No, Interrupted };
    Answer ask(const QString &question);

    // Ctrl-C ends in interrupted(); while a child process starts, it ignores it.
    void catchInterrupt();
    class ChildIgnoresInterrupt
    {
    public:
        ChildIgnoresInterrupt();
        ~ChildIgnoresInterrupt();
        Q_DISABLE_COPY(ChildIgnoresInterrupt)
    };

signals:
    void interrupted();

private:
    void write(int fd, const QString &text);

    int m_progressFd = 1;
    bool m_progressIsTerminal = false;
    bool m_lineOpen = false;
    QString m_label;
    int m_percent = -1;
    QElapsedTimer m_started;
    QSocketNotifier *m_notifier = nullptr;
};
