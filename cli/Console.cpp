/*
 * Sends the console program's text to standard output and error, either through descriptors or
 * through the devices given to redirect, and also draws one progress line, asks a y/N question and
 * turns stop signals into the interrupted signal. The signal handler writes the signal number as
 * one byte into a non-blocking pipe. A QSocketNotifier drains that pipe inside the event loop,
 * while ask polls it beside standard input so that a blocking question can be cut short. Every
 * other output first closes an open progress line through endProgress. ask sees interrupts only
 * after catchInterrupt has made the pipe.
 */
#include "cli/Console.h"

#include <QByteArray>
#include <QIODevice>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// Process-wide because a signal handler can reach no object; -1 means no pipe yet, which ask
// checks before polling.
int g_interruptPipe[2] = {-1, -1};

void onInterrupt(int signal)
{
    // The byte records which signal came, read back later into m_signal; only write(2) is called
    // inside the handler.
    const char byte = char(signal);
    const ssize_t written = ::write(g_interruptPipe[1], &byte, 1);
    (void)written;
}

// A closed terminal (SIGHUP) and a polite kill (SIGTERM, as from timeout) mean what
// Ctrl-C means: stop what may be stopped, let a flash run on.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void installHandler()
{
    // sa_flags stays zero, so there is no SA_RESTART: interrupted reads, writes and poll return
    // EINTR, which writeBytes and ask retry.
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    for (int signal : kStopSignals)
        sigaction(signal, &action, nullptr);
    // A reader that went away (| head, | grep -m1) must not end us mid-flash: writes
    // fail quietly instead.
    std::signal(SIGPIPE, SIG_IGN);
}

// Example: 3072 bytes gives "3 KiB"; 5242880 bytes gives "5.0 MiB".
QString sizeText(double bytes)
{
    if (bytes >= 1024.0 * 1024.0)
        return QString::number(bytes / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MiB");
    return QString::number(bytes / 1024.0, 'f', 0) + QStringLiteral(" KiB");
}

} // namespace

Console::Console(QObject *parent)
    : QObject(parent)
{
}

Console::~Console()
{
    // Ends an open progress line so the next text starts on a line of its own.
    endProgress();
    if (m_notifier) {
        // A later console (a test runs many) makes its own pipe.
        delete m_notifier;
        ::close(g_interruptPipe[0]);
        ::close(g_interruptPipe[1]);
        // Resetting to -1 makes ask poll standard input alone again.
        g_interruptPipe[0] = g_interruptPipe[1] = -1;
    }
}

void Console::redirect(QIODevice *out, QIODevice *err)
{
    m_out = out;
    m_err = err;
}

void Console::useDescriptors(int in, int out, int err)
{
    m_inFd = in;
    m_outFd = out;
    m_errFd = err;
}

// Maps 0, 1 and 2 to the descriptors set by useDescriptors; other numbers pass unchanged.
int Console::fdFor(int fd) const
{
    if (fd == STDIN_FILENO)
        return m_inFd;
    if (fd == STDOUT_FILENO)
        return m_outFd;
    if (fd == STDERR_FILENO)
        return m_errFd;
    return fd;
}

bool Console::isTerminal(int fd) const
{
    // A redirected console counts as no terminal, so progress prints plain lines.
    return !m_out && ::isatty(fdFor(fd)) == 1;
}

bool Console::progressRedraws() const
{
    const QByteArray term = qgetenv("TERM");
    return isTerminal(STDERR_FILENO) && !term.isEmpty() && term != "dumb";
}

void Console::write(int fd, const QString &text)
{
    writeBytes(fd, text.toLocal8Bit());
}

void Console::writeBytes(int fd, const QByteArray &bytes)
{
    // Only standard output goes to m_out; every other number goes to m_err when one is set.
    if (QIODevice *device = fd == STDOUT_FILENO ? m_out : m_err) {
        device->write(bytes);
        return;
    }
    fd = fdFor(fd);
    qint64 done = 0;
    // Loops over short writes, and stops quietly on an error such as EPIPE (SIGPIPE is ignored) or
    // on a zero-byte write.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += n;
    }
}

void Console::out(const QString &text)
{
    endProgress();
    write(STDOUT_FILENO, text + QLatin1Char('\n'));
}

void Console::err(const QString &text)
{
    endProgress();
    write(STDERR_FILENO, text + QLatin1Char('\n'));
}

void Console::outDocument(const QString &text)
{
    endProgress();
    writeBytes(STDOUT_FILENO, (text + QLatin1Char('\n')).toUtf8());
}

void Console::progress(const QString &label, int percent, qint64 total, qint64 elapsedMs, const QString &note)
{
    // A new phase starts a fresh line and decides again whether it can redraw.
    if (label != m_label) {
        endProgress();
        m_label = label;
        m_percent = -1;
        m_progressIsTerminal = progressRedraws();
    }
    if (percent == m_percent)
        return;
    // Without a terminal to redraw on, a line per tenth keeps a log or a pipe short.
    if (!m_progressIsTerminal && m_percent >= 0 && percent / 10 == m_percent / 10)
        return;
    m_percent = percent;
    QString line = QStringLiteral("%1 %2%").arg(label).arg(percent, 3);
    if (!m_progressIsTerminal) {
        if (!note.isEmpty())
            line += QStringLiteral("  ") + note;
        write(STDERR_FILENO, line + QLatin1Char('\n'));
        return;
    }
    if (total > 0) {
        // The worker tells percentages only: the bytes follow from the announced size.
        const double bytes = double(total) * percent / 100.0;
        line += QStringLiteral("  %1 / %2").arg(sizeText(bytes), sizeText(double(total)));
        if (elapsedMs > 0)
            line += QStringLiteral("  %1/s").arg(sizeText(bytes * 1000.0 / double(elapsedMs)));
    }
    if (!note.isEmpty())
        line += QStringLiteral("  ") + note;
    // \r returns to column 0 and ESC[K erases what is left of a longer earlier line; with no
    // newline, the next call overwrites this one.
    write(STDERR_FILENO, QLatin1Char('\r') + line + QStringLiteral("\x1b[K"));
    m_lineOpen = true;
}

void Console::endProgress()
{
    if (m_lineOpen)
        write(STDERR_FILENO, QStringLiteral("\n"));
    m_lineOpen = false;
}

bool Console::stdinIsTerminal() const
{
    return isTerminal(STDIN_FILENO);
}

Console::Answer Console::ask(const QString &question)
{
    endProgress();
    write(STDERR_FILENO, question + QStringLiteral(" [y/N] "));
    QByteArray line;
    for (;;) {
        pollfd fds[2] = {{m_inFd, POLLIN, 0}, {g_interruptPipe[0], POLLIN, 0}};
        const int ready = ::poll(fds, g_interruptPipe[0] >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return Answer::No;
        // The pipe is checked before standard input, so an interrupt wins when both are ready.
        if (fds[1].revents & POLLIN) {
            // The answer tells the front end; the loop's notifier finds the pipe empty.
            char bytes[16];
            ssize_t n = 0;
            while ((n = ::read(g_interruptPipe[0], bytes, sizeof bytes)) > 0)
                m_signal = static_cast<unsigned char>(bytes[n - 1]);
            write(STDERR_FILENO, QStringLiteral("\n"));
            return Answer::Interrupted;
        }
        char c = 0;
        const ssize_t n = ::read(m_inFd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        // End of input or an error ends the answer the way Enter does.
        if (n <= 0 || c == '\n')
            break;
        line += c;
    }
    // Example: " Yes\r" is trimmed and lowered to "yes", which gives Yes.
    const QByteArray answer = line.trimmed().toLower();
    return answer == "y" || answer == "yes" ? Answer::Yes : Answer::No;
}

void Console::catchInterrupt()
{
    if (m_notifier)
        return;
    // O_NONBLOCK keeps the handler from blocking and lets the drain loops stop at an empty pipe;
    // O_CLOEXEC keeps the pipe out of started programs.
    if (::pipe2(g_interruptPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(g_interruptPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        ssize_t n = 0;
        while ((n = ::read(g_interruptPipe[0], bytes, sizeof bytes)) > 0)
            m_signal = static_cast<unsigned char>(bytes[n - 1]);
        emit interrupted(m_signal);
    });
    // The handler is installed only once the pipe exists.
    installHandler();
}
