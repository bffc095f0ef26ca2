#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

class QIODevice;
class QSocketNotifier;

// The terminal side of the console program: texts on standard output or error, one
// progress line, the y/N question, and Ctrl-C turned into an event of the loop.
class Console : public QObject
{
    Q_OBJECT

public:
    explicit Console(QObject *parent = nullptr);
    ~Console() override;

    // Writes go to these instead of the process's standard output and error; such a
    // console has no terminal (a test's, or a caller that keeps the bytes).
    void redirect(QIODevice *out, QIODevice *err);

    void out(const QString &text);
    void err(const QString &text);
    // A JSON document on standard output, in UTF-8 whatever the locale.
    void outDocument(const QString &text);

    // On a terminal one line redrawn in place; otherwise one line per new percentage.
    // total and the rate are shown when the size is known (a download).
    // note: told after the figures (a flash's time left), empty for none.
    void progress(const QString &label, int percent, qint64 total = -1, const QString &note = QString());
    // Keeps standard output for one JSON document.
    void setProgressOnError(bool onError) { m_progressFd = onError ? 2 : 1; }
    void endProgress();

    bool stdinIsTerminal() const;
    enum class Answer { Yes, No, Interrupted };
    Answer ask(const QString &question);

    // Ctrl-C, SIGTERM and SIGHUP end in interrupted(); SIGPIPE is ignored. A flashing
    // program runs in a session of its own and ignores them itself.
    void catchInterrupt();
    // The last of those signals (SIGINT before any came).
    int lastSignal() const { return m_signal; }

signals:
    void interrupted(int signal);

private:
    void write(int fd, const QString &text);
    void writeBytes(int fd, const QByteArray &bytes);
    bool isTerminal(int fd) const;

    int m_progressFd = 1;
    bool m_progressIsTerminal = false;
    bool m_lineOpen = false;
    QString m_label;
    int m_percent = -1;
    QElapsedTimer m_started;
    QSocketNotifier *m_notifier = nullptr;
    int m_signal = 2;  // SIGINT
    QIODevice *m_out = nullptr;
    QIODevice *m_err = nullptr;
};
