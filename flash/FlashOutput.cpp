#include "flash/FlashOutput.h"

#include <QTextCodec>

#include <QStringList>

namespace {

bool isEcho(const QString &line)
{
    // tovrek's usage line and the echo of its arguments: a firmware path holding
    // "fail" must not count as an outcome.
    return line.startsWith(QLatin1String("use:tovrek")) || line.startsWith(QLatin1String(" bin_path="));
}

bool progressPercent(const QString &line, quint64 &percent)
{
    const QString marker = QStringLiteral("write page: ");
    const int at = line.indexOf(marker);
    QString rest = at >= 0 ? line.mid(at + marker.size()) : line;
    rest.remove(QLatin1Char('\r'));
    const QStringList parts = rest.split(QStringLiteral(" / "));
    if (parts.size() != 2)
        return false;
    const quint64 done = parts.at(0).toUInt();
    const quint64 total = parts.at(1).toUInt();
    if (total == 0)
        return false;
    percent = done * 100 / total;
    return true;
}

} // namespace

bool FlashOutput::interpretLine(const QString &line, Event &event)
{
    if (isEcho(line))
        return false;
    if (line.contains(QLatin1String("write page:"))) {
        event.kind = Event::Progress;
        return progressPercent(line, event.percent);
    }
    if (line.contains(QLatin1String("FOTA done\r"))) {
        event.kind = Event::Success;
        return true;
    }
    if (line.contains(QLatin1String("FOTA done, wait loader update code ..."))) {
        event.kind = Event::LoaderUpdate;
        return true;
    }
    // tovrek's own connection and write errors say so in Chinese, without "fail".
    if (line.contains(QLatin1String("fail")) || line.contains(QStringLiteral("链接USB错误"))
        || line.contains(QStringLiteral("写固件错误"))) {
        event.kind = Event::Failure;
        return true;
    }
    return false;
}

QVector<FlashOutput::Event> FlashOutput::feed(const QByteArray &chunk)
{
    QVector<Event> events;
    m_tail.append(chunk);
    int start = 0;
    for (int i = 0; i < m_tail.size(); ++i) {
        const char c = m_tail.at(i);
        if (c != '\n' && c != '\r')
            continue;
        const int end = c == '\r' ? i + 1 : i;
        const QByteArray bytes = m_tail.mid(start, end - start);
        const QString line = decode(bytes, m_codec);
        // The echo of the arguments ends only at its line feed: whatever a carriage
        // return in a file name puts after it is still the name, never an outcome.
        if (!m_inEcho && isEcho(line))
            m_inEcho = true;
        Event event{Event::Progress};
        if (!m_inEcho && interpretBytes(bytes, line, event))
            events.append(event);
        if (c == '\n')
            m_inEcho = false;
        start = i + 1;
    }
    m_tail.remove(0, start);
    return events;
}

QVector<FlashOutput::Event> FlashOutput::finish()
{
    QVector<Event> events;
    const QByteArray bytes = m_tail;
    m_tail.clear();
    const bool inEcho = m_inEcho;
    m_inEcho = false;
    Event event{Event::Progress};
    if (!inEcho && interpretBytes(bytes, decode(bytes, m_codec), event))
        events.append(event);
    return events;
}

bool FlashOutput::interpretBytes(const QByteArray &bytes, const QString &line, Event &event)
{
    if (bytes.isEmpty())
        return false;
    if (interpretLine(line, event))
        return true;
    if (isEcho(line))
        return false;
    // tovrek.exe writes its two errors in GBK whatever the code page: under wine with
    // another locale (or on a Windows of another language) only the bytes tell them.
    if (bytes.contains("\xC1\xB4\xBD\xD3USB\xB4\xED\xCE\xF3") || bytes.contains("\xD0\xB4\xB9\xCC\xBC\xFE\xB4\xED\xCE\xF3")) {
        event.kind = Event::Failure;
        return true;
    }
    return false;
}

void FlashOutput::reset()
{
    m_tail.clear();
    m_inEcho = false;
}

FlashOutput::ErrorKind FlashOutput::interpretError(const QString &chunk)
{
    if (chunk.contains(QLatin1String("[FOTA] command fail(-1)")))
        return ErrorKind::CommandFailed;
    if (chunk.contains(QLatin1String("Error")) || chunk.contains(QLatin1String("err "))) {
        if (chunk.contains(QLatin1String("Unable to read, err 1167")))
            return ErrorKind::UnableToRead;
        if (chunk.contains(QLatin1String("received from the chip")))
            return ErrorKind::ChipSuccess;
        return ErrorKind::Nothing;
    }
    if (chunk.contains(QLatin1String("no device to read")))
        return ErrorKind::Updating;
    return ErrorKind::Nothing;
}

QString FlashOutput::decode(const QByteArray &bytes, const QByteArray &codec)
{
    if (!codec.isEmpty()) {
        if (QTextCodec *textCodec = QTextCodec::codecForName(codec))
            return textCodec->toUnicode(bytes);
    }
    return QString::fromLocal8Bit(bytes);
}
