#pragma once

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
    // Reads and writes use these descriptors instead of 0, 1 and 2, and the terminal is
    // looked for there (a test's pipe or pseudo-terminal).
    void useDescriptors(int in, int out, int err);

    void out(const QString &text);
    void err(const QString &text);
    // A JSON document on standard output, in UTF-8 whatever the locale.
    void outDocument(const QString &text);

    // On standard error, standard output being the command's result alone. On a
    // terminal that can redraw (TERM set, not "dumb") one line redrawn in place;
    // otherwise one plain line per 10 %. With total (a download's size) the bytes, and
    // the rate over elapsedMs, the time since the transfer began. note: told after the
    // figures (a flash's time left), empty for none.
    void progress(const QString &label, int percent, qint64 total = -1, qint64 elapsedMs = -1,
                  const QString &note = QString());
    void endProgress();
    // Standard error is a terminal that understands \r and ESC[K.
    bool progressRedraws() const;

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

    int fdFor(int fd) const;

    int m_inFd = 0;
    int m_outFd = 1;
    int m_errFd = 2;
    bool m_progressIsTerminal = false;
    bool m_lineOpen = false;
    QString m_label;
    int m_percent = -1;
    QSocketNotifier *m_notifier = nullptr;
    int m_signal = 2;  // SIGINT
    QIODevice *m_out = nullptr;
    QIODevice *m_err = nullptr;
};
