/*
 * Finds a USB device's ALSA cards and whether any of them is playing, by reading the proc and sys
 * trees under roots that can be overridden. soundCardsOf matches /proc/asound/cardN/usbid, and
 * when there are several matches it narrows them by the serial found up the sys device tree.
 * cardIsRunning reads each substream's status. devicePlayback combines the two. Every pseudo-file
 * read is capped at MaxRead bytes.
 */
#include "readiness/PlaybackCheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

// Pseudo files are small; a fake or broken one must not make us read much.
constexpr qint64 MaxRead = 4096;

// A file that cannot be opened gives empty bytes, which then matches no USB id and gives an empty
// id or serial.
QByteArray readSmall(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.read(MaxRead);
}

// "cardN" with N a decimal number; /proc/asound also holds "cards" and links named by id.
int cardNumber(const QString &name)
{
    // Accepts "card" followed by one to four characters: "card12345" is too long. "cards" passes
    // the length test and is rejected by the digit loop.
    if (!name.startsWith(QLatin1String("card")) || name.size() == 4 || name.size() > 8)
        return -1;
    bool ok = false;
    // Checking every character first rejects text that toInt alone would accept, such as "card+1".
    const QStringRef digits = name.midRef(4);
    for (const QChar c : digits) {
        if (!c.isDigit())
            return -1;
    }
    const int number = digits.toInt(&ok);
    return ok ? number : -1;
}

// "vvvv:pppp" as the kernel writes it, compared as numbers.
bool usbIdMatches(const QByteArray &text, quint16 vendorId, quint16 productId)
{
    // trimmed() drops the kernel's trailing newline. Each half must be exactly four hex digits, so
    // "a12:1234" is rejected.
    const QList<QByteArray> parts = text.trimmed().split(':');
    if (parts.size() != 2 || parts.at(0).size() != 4 || parts.at(1).size() != 4)
        return false;
    bool vendorOk = false, productOk = false;
    // Parsing in base 16 makes "0A12" and "0a12" equal.
    const uint vendor = parts.at(0).toUInt(&vendorOk, 16);
    const uint product = parts.at(1).toUInt(&productOk, 16);
    return vendorOk && productOk && vendor == vendorId && product == productId;
}

// The serial of the USB device the card belongs to: up from the card's device (a USB
// interface) to the first folder with idVendor, never above the sys root.
QString cardSerial(int number, const SystemRoots &roots)
{
    // canonicalFilePath resolves links, so the walk climbs the real device path. It is empty when
    // the card has no device entry, and then the loop does not run.
    const QString top = QFileInfo(roots.sys).canonicalFilePath();
    QString path = QFileInfo(QStringLiteral("%1/class/sound/card%2/device").arg(roots.sys).arg(number)).canonicalFilePath();
    if (top.isEmpty())
        return QString();
    // The walk stays strictly below the sys root and never reads the root itself.
    while (!path.isEmpty() && path.startsWith(top + QLatin1Char('/'))) {
        if (QFileInfo::exists(path + QStringLiteral("/idVendor")))
            return QString::fromUtf8(readSmall(path + QStringLiteral("/serial"))).trimmed();
        const QString parent = QFileInfo(path).path();
        if (parent == path)
            break;
        path = parent;
    }
    return QString();
}

} // namespace

// A variable that is unset or empty leaves the real /proc or /sys in place.
SystemRoots SystemRoots::fromEnvironment()
{
    SystemRoots roots;
    const QString proc = qEnvironmentVariable("KESTRELUP_PROC_ROOT");
    const QString sys = qEnvironmentVariable("KESTRELUP_SYS_ROOT");
    if (!proc.isEmpty())
        roots.proc = proc;
    if (!sys.isEmpty())
        roots.sys = sys;
    return roots;
}

QVector<SoundCard> soundCardsOf(quint16 vendorId, quint16 productId, const QString &serial, const SystemRoots &roots)
{
    QVector<SoundCard> matching;
    const QDir asound(roots.proc + QStringLiteral("/asound"));
    // NoSymLinks skips the links in /proc/asound that are named by card id, so a card is not
    // counted twice.
    const QStringList names = asound.entryList({QStringLiteral("card*")}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString &name : names) {
        const int number = cardNumber(name);
        if (number < 0 || !usbIdMatches(readSmall(asound.filePath(name + QStringLiteral("/usbid"))), vendorId, productId))
            continue;
        matching.append({number, QString::fromUtf8(readSmall(asound.filePath(name + QStringLiteral("/id")))).trimmed()});
    }
    // entryList sorts by name, which puts "card10" before "card2", so the list is sorted again by
    // number.
    std::sort(matching.begin(), matching.end(), [](const SoundCard &a, const SoundCard &b) { return a.number < b.number; });
    // With a single match, or with no serial to compare, the matches are returned unfiltered.
    if (matching.size() < 2 || serial.isEmpty())
        return matching;

    QVector<SoundCard> bySerial;
    for (const SoundCard &card : qAsConst(matching)) {
        if (cardSerial(card.number, roots) == serial)
            bySerial.append(card);
    }
    return bySerial.isEmpty() ? matching : bySerial;
}

bool cardIsRunning(const SoundCard &card, const SystemRoots &roots)
{
    const QDir cardDir(QStringLiteral("%1/asound/card%2").arg(roots.proc).arg(card.number));
    for (const QString &pcm : cardDir.entryList({QStringLiteral("pcm*")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QDir pcmDir(cardDir.filePath(pcm));
        for (const QString &sub : pcmDir.entryList({QStringLiteral("sub*")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
            // "closed", or "state: RUNNING" followed by the stream's details.
            const QList<QByteArray> lines = readSmall(pcmDir.filePath(sub + QStringLiteral("/status"))).split('\n');
            for (const QByteArray &line : lines) {
                const int colon = line.indexOf(':');
                // "state: RUNNING" matches. "state: PREPARED" does not, and "closed" has no colon
                // at all.
                if (colon > 0 && line.left(colon).trimmed() == "state" && line.mid(colon + 1).trimmed() == "RUNNING")
                    return true;
            }
        }
    }
    return false;
}

PlaybackState devicePlayback(quint16 vendorId, quint16 productId, const QString &serial, const SystemRoots &roots)
{
    PlaybackState state;
    const QVector<SoundCard> cards = soundCardsOf(vendorId, productId, serial, roots);
    if (cards.isEmpty())
        return state;
    // Defaults to Idle with the lowest-numbered card. The loop then picks the first card, in
    // number order, that has a running stream.
    state.kind = PlaybackState::Kind::Idle;
    state.card = cards.constFirst();
    for (const SoundCard &card : cards) {
        if (cardIsRunning(card, roots)) {
            state.kind = PlaybackState::Kind::Running;
            state.card = card;
            break;
        }
    }
    return state;
}
