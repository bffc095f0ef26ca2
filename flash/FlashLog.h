#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

// The flash log: what the runner (kestrelup-flash) saw of one flashing program, kept in
// a file so that any front end can follow the flash without holding the program's pipes.
//
// A log is a sequence of records, each a header line "<tag> <length>\n" followed by
// exactly <length> raw bytes. The first record is the header (H), then the program's
// start (S), every read of its standard output (O) and error (E) as it came, and last
// its end (X). Each read stays one record: standard error is judged chunk by chunk.
// The writer flushes after every record; a reader takes only whole records, so a log
// cut at any byte (a writer mid-record) reads as the records before the cut.
namespace FlashLog {

// The runner's program name, beside the front ends in the program folder.
inline constexpr char RunnerName[] = "kestrelup-flash";

struct Record
{
    enum class Kind { Header, Started, Output, Error, End };
    Kind kind = Kind::Output;
    QByteArray bytes;
};

struct Header
{
    QDateTime time;
    qint64 runnerPid = 0;
    QString program;  // the job's rendering, for people only
    QString device;
    QString package;
    QString user;
    // What the program prints in (a codec name); empty for the local 8-bit encoding.
    QByteArray codec;

    QByteArray toBytes() const;
    static std::optional<Header> parse(const QByteArray &bytes);
};

struct End
{
    bool started = true;       // false: the program could not be started
    int exitCode = -1;
    bool crashed = false;      // died of a signal (or was killed)
    bool silenced = false;     // killed by the runner after its silence limit
    QDateTime time;
    QString error;             // why it did not start

    QByteArray toBytes() const;
    static std::optional<End> parse(const QByteArray &bytes);
};

// The program's process id, in the start record.
QByteArray startedBytes(qint64 pid);

// Writes one log, replacing the file at open().
class Writer
{
public:
    Writer() = default;
    Q_DISABLE_COPY(Writer)

    bool open(const QString &path, const Header &header);
    // Written and flushed at once: a reader sees each record as soon as it is whole.
    bool write(Record::Kind kind, const QByteArray &bytes);
    QString errorString() const { return m_file.errorString(); }

private:
    QFile m_file;
};

// Follows one log from its first byte; read() takes whatever whole records were added
// since the last call. A log replaced by the next flash's starts again from its header.
class Reader
{
public:
    explicit Reader(const QString &path = QString());

    void reset(const QString &path);
    QString path() const { return m_path; }
    QVector<Record> read();
    // The file is there but cannot be opened (another user's log).
    bool isUnreadable() const { return m_unreadable; }
    // The bytes do not form a log: nothing more is read from it.
    bool isDamaged() const { return m_damaged; }

private:
    QString m_path;
    qint64 m_offset = 0;
    QByteArray m_pending;
    QByteArray m_firstRecord;  // tells this log from the next flash's
    bool m_unreadable = false;
    bool m_damaged = false;
};

// A log at a glance: is it the log of a flash of now? An end older than any wait for a
// device's return belongs to an earlier flash (the lock is then held by a flash whose
// log is elsewhere: another user's).
struct Glance
{
    bool exists = false;
    bool readable = false;
    std::optional<Header> header;
    std::optional<End> end;

    bool isCurrent(const QDateTime &now = QDateTime::currentDateTimeUtc()) const;
};
Glance glance(const QString &path);

// What the runner is started with: "--log PATH [--lock PATH] [--device NAME] [--package PATH]
// [--codec NAME] [--rendering TEXT] -- PROGRAM ARGUMENTS...". One list, built by the front
// end and read by the runner and by whoever looks for a running flash.
struct RunnerArguments
{
    QString logPath;
    // The machine's lock whose descriptor it holds: which machine-wide flash it is.
    QString lockPath;
    QString device;
    QString package;
    QString rendering;
    QByteArray codec;
    QString program;
    QStringList arguments;

    QStringList toList() const;
    // Nothing when the log or the program is missing or an option is unknown: error says why.
    static std::optional<RunnerArguments> parse(const QStringList &list, QString &error);
};

// The runners at work on this machine, whoever started them, as the system lists its
// processes (another user's log lies in that user's folder). Linux only; none elsewhere.
struct RunnerSeen
{
    qint64 pid = 0;
    QString user;
    RunnerArguments arguments;
};
// Those that hold the lock at lockPath.
QVector<RunnerSeen> findRunners(const QString &lockPath);

// Every whole record of the bytes from their start; consumed tells how many bytes
// they took. False when the bytes are no log (a bad header line, a huge length).
bool parse(const QByteArray &bytes, QVector<Record> &records, int &consumed);

} // namespace FlashLog

Q_DECLARE_METATYPE(FlashLog::Header)
