/*
 * Frames, writes and reads the flash log, and encodes its header and end records as compact JSON.
 * Writer emits one framed record at a time and flushes each. Reader keeps its file offset and any
 * unparsed tail between read() calls, and parse() turns bytes into whole records. glance() reads a
 * log once to judge whether it belongs to a current flash. RunnerArguments builds and parses the
 * runner's argument list, and findRunners() matches running processes against a lock path by that
 * list.
 */
#include "flash/FlashLog.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace FlashLog {

namespace {

// A record's header line is short; a longer one, or a bigger record, is no log of ours.
constexpr int MaxHeaderLine = 24;
// 64 MiB, that is 67108864 bytes; a record header announcing more is taken as damage.
constexpr qint64 MaxRecord = 64 * 1024 * 1024;

char tagOf(Record::Kind kind)
{
    switch (kind) {
    case Record::Kind::Header:
        return 'H';
    case Record::Kind::Started:
        return 'S';
    case Record::Kind::Output:
        return 'O';
    case Record::Kind::Error:
        return 'E';
    case Record::Kind::End:
        return 'X';
    }
    // Reached only for a value outside the enum; kindOf has no case for '?', so parse() would
    // reject such a record.
    return '?';
}

std::optional<Record::Kind> kindOf(char tag)
{
    switch (tag) {
    case 'H':
        return Record::Kind::Header;
    case 'S':
        return Record::Kind::Started;
    case 'O':
        return Record::Kind::Output;
    case 'E':
        return Record::Kind::Error;
    case 'X':
        return Record::Kind::End;
    default:
        return std::nullopt;
    }
}

QByteArray framed(Record::Kind kind, const QByteArray &bytes)
{
    // For example, an Output record holding "hello" becomes "O 5\nhello".
    return tagOf(kind) + QByteArray(" ") + QByteArray::number(bytes.size()) + '\n' + bytes;
}

std::optional<QJsonObject> objectOf(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

QString isoTime(const QDateTime &time)
{
    // Stored in UTC with milliseconds, so that isCurrent can measure an end's age against the
    // current UTC time.
    return time.toUTC().toString(Qt::ISODateWithMs);
}

} // namespace

QByteArray Header::toBytes() const
{
    QJsonObject object;
    object.insert(QStringLiteral("time"), isoTime(time));
    object.insert(QStringLiteral("runnerPid"), runnerPid);
    object.insert(QStringLiteral("program"), program);
    object.insert(QStringLiteral("device"), device);
    object.insert(QStringLiteral("package"), package);
    object.insert(QStringLiteral("user"), user);
    object.insert(QStringLiteral("codec"), QString::fromLatin1(codec));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<Header> Header::parse(const QByteArray &bytes)
{
    const std::optional<QJsonObject> object = objectOf(bytes);
    if (!object || !object->value(QStringLiteral("runnerPid")).isDouble())
        return std::nullopt;
    // A process id (at most 32 bits, on Windows too): never cast from just any double.
    const double pid = object->value(QStringLiteral("runnerPid")).toDouble();
    // Rejects NaN (each comparison is false), negatives, values above 4294967295 and fractions:
    // 12.5 differs from qint64(12.5), which is 12.
    if (!(pid >= 0 && pid <= 4294967295.0) || pid != double(qint64(pid)))
        return std::nullopt;
    Header header;
    // A missing or malformed time yields an invalid QDateTime rather than a failed parse.
    header.time = QDateTime::fromString(object->value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
    header.runnerPid = qint64(pid);
    header.program = object->value(QStringLiteral("program")).toString();
    header.device = object->value(QStringLiteral("device")).toString();
    header.package = object->value(QStringLiteral("package")).toString();
    header.user = object->value(QStringLiteral("user")).toString();
    // A missing codec stays empty, which means the local 8-bit encoding.
    header.codec = object->value(QStringLiteral("codec")).toString().toLatin1();
    return header;
}

QByteArray End::toBytes() const
{
    QJsonObject object;
    object.insert(QStringLiteral("started"), started);
    object.insert(QStringLiteral("exitCode"), exitCode);
    object.insert(QStringLiteral("crashed"), crashed);
    object.insert(QStringLiteral("silenced"), silenced);
    object.insert(QStringLiteral("time"), isoTime(time));
    // The error key is written only when it is set; parse reads a missing key as an empty string.
    if (!error.isEmpty())
        object.insert(QStringLiteral("error"), error);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<End> End::parse(const QByteArray &bytes)
{
    const std::optional<QJsonObject> object = objectOf(bytes);
    if (!object || !object->value(QStringLiteral("exitCode")).isDouble())
        return std::nullopt;
    End end;
    // A log without "started" counts as started, matching the field's default.
    end.started = object->value(QStringLiteral("started")).toBool(true);
    end.exitCode = object->value(QStringLiteral("exitCode")).toInt(-1);
    end.crashed = object->value(QStringLiteral("crashed")).toBool();
    end.silenced = object->value(QStringLiteral("silenced")).toBool();
    end.time = QDateTime::fromString(object->value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
    end.error = object->value(QStringLiteral("error")).toString();
    return end;
}

QByteArray startedBytes(qint64 pid)
{
    // The pid in decimal digits: 4242 becomes "4242".
    return QByteArray::number(pid);
}

bool parse(const QByteArray &bytes, QVector<Record> &records, int &consumed)
{
    // consumed counts only the bytes of whole records, so a partial record stays for the next
    // call.
    consumed = 0;
    while (consumed < bytes.size()) {
        const int lineEnd = bytes.indexOf('\n', consumed);
        // With no line feed yet, a partial header line is accepted while it could still fit in 24
        // bytes; anything longer cannot be a log.
        if (lineEnd < 0)
            return bytes.size() - consumed <= MaxHeaderLine;
        // A header line needs a tag, a space and at least one digit, so "O 5" at 3 bytes is the
        // shortest.
        if (lineEnd - consumed > MaxHeaderLine || lineEnd - consumed < 3 || bytes.at(consumed + 1) != ' ')
            return false;
        const std::optional<Record::Kind> kind = kindOf(bytes.at(consumed));
        bool ok = false;
        const QByteArray digits = bytes.mid(consumed + 2, lineEnd - consumed - 2);
        const qint64 length = digits.toLongLong(&ok);
        // toLongLong accepts a leading '+', so it is refused here explicitly.
        if (!kind || !ok || length < 0 || length > MaxRecord || digits.startsWith('+'))
            return false;
        // The body is not all there yet: return true with consumed still at this record's header
        // line, so the next call parses it again.
        if (bytes.size() - (lineEnd + 1) < length)
            return true;
        records.append(Record{*kind, bytes.mid(lineEnd + 1, int(length))});
        // The int casts cannot overflow, since length is at most MaxRecord.
        consumed = lineEnd + 1 + int(length);
    }
    return true;
}

Glance glance(const QString &path)
{
    Glance glance;
    glance.exists = QFileInfo::exists(path);
    Reader reader(path);
    const QVector<Record> records = reader.read();
    // Readable requires the file to exist, to open, and to parse without damage.
    glance.readable = glance.exists && !reader.isUnreadable() && !reader.isDamaged();
    if (!glance.readable || records.isEmpty())
        return glance;
    glance.header = Header::parse(records.first().bytes);
    // The end is taken only from the last record; an End record anywhere else is ignored.
    if (records.last().kind == Record::Kind::End)
        glance.end = End::parse(records.last().bytes);
    return glance;
}

bool Glance::isCurrent(const QDateTime &now) const
{
    constexpr qint64 StaleEndMs = 60 * 1000;
    if (!readable || !header)
        return false;
    // With no end, the flash is still running and counts as current. An end counts only while
    // under 60000 ms old: 30 s ago is current, 61 s ago is not. An end with an invalid time is
    // never current.
    return !end || (end->time.isValid() && end->time.msecsTo(now) < StaleEndMs);
}

bool Writer::open(const QString &path, const Header &header)
{
    // Closes any earlier file, so the same Writer can open another log.
    m_file.close();
    m_file.setFileName(path);
    // Truncate replaces the previous log, and Unbuffered plus the flush in write() puts each
    // record in the file at once.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return false;
    return write(Record::Kind::Header, header.toBytes());
}

bool Writer::write(Record::Kind kind, const QByteArray &bytes)
{
    const QByteArray record = framed(kind, bytes);
    // After a short write the record may be partly in the file; readers see that as a cut log.
    if (m_file.write(record) != record.size())
        return false;
    return m_file.flush();
}

Reader::Reader(const QString &path)
    : m_path(path)
{
}

void Reader::reset(const QString &path)
{
    *this = Reader(path);
}

QVector<Record> Reader::read()
{
    QVector<Record> records;
    QFile file(m_path);
    if (m_path.isEmpty() || !QFileInfo::exists(m_path))
        return records;
    m_unreadable = !file.open(QIODevice::ReadOnly);
    if (m_unreadable)
        return records;
    // The next flash's log in its place: followed from its start.
    const bool replaced = file.size() < m_offset
                          || (!m_firstRecord.isEmpty() && file.read(m_firstRecord.size()) != m_firstRecord);
    if (replaced)
        reset(m_path);
    // Once damaged, nothing is read until a replacement resets the reader.
    if (m_damaged || !file.seek(m_offset))
        return records;
    const QByteArray added = file.readAll();
    // The offset moves past every byte read, parsed or not; the unparsed tail waits in m_pending.
    m_offset += added.size();
    m_pending += added;
    int consumed = 0;
    if (!parse(m_pending, records, consumed)) {
        m_damaged = true;
    }
    m_pending.remove(0, consumed);
    // The first records of a fresh log must begin with a Header record, or the log is damaged and
    // nothing is returned. The header is framed again, giving the exact bytes at the start of the
    // file for the replacement check.
    if (m_firstRecord.isEmpty() && !records.isEmpty()) {
        if (records.first().kind != Record::Kind::Header) {
            m_damaged = true;
            records.clear();
            return records;
        }
        m_firstRecord = framed(Record::Kind::Header, records.first().bytes);
    }
    return records;
}

QStringList RunnerArguments::toList() const
{
    // --log always comes first, and empty optional fields are left out. The "--" separator lets
    // the program and its arguments begin with dashes.
    QStringList list{QStringLiteral("--log"), logPath};
    if (!lockPath.isEmpty())
        list << QStringLiteral("--lock") << lockPath;
    if (!device.isEmpty())
        list << QStringLiteral("--device") << device;
    if (!package.isEmpty())
        list << QStringLiteral("--package") << package;
    if (!codec.isEmpty())
        list << QStringLiteral("--codec") << QString::fromLatin1(codec);
    if (!rendering.isEmpty())
        list << QStringLiteral("--rendering") << rendering;
    return list << QStringLiteral("--") << program << arguments;
}

std::optional<RunnerArguments> RunnerArguments::parse(const QStringList &list, QString &error)
{
    RunnerArguments parsed;
    int at = 0;
    // Options are read in name and value pairs until "--".
    while (at < list.size()) {
        const QString option = list.at(at);
        if (option == QLatin1String("--")) {
            ++at;
            break;
        }
        // An option that is the last element has no value.
        if (at + 1 >= list.size()) {
            error = QStringLiteral("%1 needs a value").arg(option);
            return std::nullopt;
        }
        const QString value = list.at(at + 1);
        if (option == QLatin1String("--log"))
            parsed.logPath = value;
        else if (option == QLatin1String("--lock"))
            parsed.lockPath = value;
        else if (option == QLatin1String("--device"))
            parsed.device = value;
        else if (option == QLatin1String("--package"))
            parsed.package = value;
        else if (option == QLatin1String("--codec"))
            parsed.codec = value.toLatin1();
        else if (option == QLatin1String("--rendering"))
            parsed.rendering = value;
        else {
            error = QStringLiteral("unknown option %1").arg(option);
            return std::nullopt;
        }
        at += 2;
    }
    // Fails when no "--" was met (the loop ran to the end), when nothing follows "--", or when no
    // log path was given.
    if (at >= list.size() || parsed.logPath.isEmpty()) {
        error = QStringLiteral("usage: %1 --log PATH [--lock PATH] [--device NAME] [--package PATH] [--codec NAME] "
                               "[--rendering TEXT] -- PROGRAM [ARGUMENTS...]")
                    .arg(QLatin1String(RunnerName));
        return std::nullopt;
    }
    parsed.program = list.at(at);
    // Everything after the program is kept as its arguments, even words that look like options.
    parsed.arguments = list.mid(at + 1);
    return parsed;
}

QVector<RunnerSeen> findRunners(const QString &lockPath)
{
    QVector<RunnerSeen> found;
#ifdef Q_OS_LINUX
    // Under /proc, each directory named by a number is a process.
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : pids) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        if (!number)
            continue;
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Far more than a runner's list; a longer one is no runner's.
        const QByteArray bytes = file.read(256 * 1024);
        // /proc cmdline separates words with NUL and ends with one, which leaves an empty last
        // word to drop.
        QList<QByteArray> words = bytes.split('\0');
        if (!words.isEmpty() && words.last().isEmpty())
            words.removeLast();
        // The first word is the executable path; only its file name is compared with the runner's
        // name.
        if (words.isEmpty() || QFileInfo(QFile::decodeName(words.first())).fileName() != QLatin1String(RunnerName))
            continue;
        QStringList list;
        for (int i = 1; i < words.size(); ++i)
            list << QFile::decodeName(words.at(i));
        QString error;
        const std::optional<RunnerArguments> arguments = RunnerArguments::parse(list, error);
        // Lock paths are compared as absolute paths, so a relative and an absolute spelling of the
        // same path match.
        if (!arguments || QFileInfo(arguments->lockPath).absoluteFilePath() != QFileInfo(lockPath).absoluteFilePath())
            continue;
        // The owner of the /proc/<pid> directory is taken as the process's user.
        found.append(RunnerSeen{pid, QFileInfo(QStringLiteral("/proc/%1").arg(name)).owner(), *arguments});
    }
#endif
    return found;
}

} // namespace FlashLog
