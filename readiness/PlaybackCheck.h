#pragma once

#include <QString>
#include <QVector>

// Where /proc and /sys are: KESTRELUP_PROC_ROOT and KESTRELUP_SYS_ROOT when set (tests
// give a fake tree), else the real ones.
struct SystemRoots
{
    QString proc = QStringLiteral("/proc");
    QString sys = QStringLiteral("/sys");

    static SystemRoots fromEnvironment();
};

// One ALSA sound card: its number (cardN) and its id (/proc/asound/cardN/id, e.g. "DAC").
struct SoundCard
{
    int number = -1;
    QString id;

    bool operator==(const SoundCard &other) const { return number == other.number && id == other.id; }
};

// Whether the device's own sound card has a stream open and moving.
struct PlaybackState
{
    enum class Kind {
        NoCard,   // no sound card of this device: nothing plays through it
        Idle,     // its card is there and no stream runs
        Running,  // card names the first of its cards with a running stream
    };
    Kind kind = Kind::NoCard;
    SoundCard card;
};

// The sound cards whose /proc/asound/cardN/usbid reads vendorId:productId, by number.
// Where several match and serial is given, only those whose USB device (found through
// /sys/class/sound/cardN/device and up the tree) carries that serial; when none of them
// does, all that match, since a card the check cannot tell apart is better looked at.
QVector<SoundCard> soundCardsOf(quint16 vendorId, quint16 productId, const QString &serial,
                                const SystemRoots &roots = SystemRoots::fromEnvironment());

// A stream of the card runs when any /proc/asound/cardN/pcm*/sub*/status reads
// "state: RUNNING".
bool cardIsRunning(const SoundCard &card, const SystemRoots &roots = SystemRoots::fromEnvironment());

PlaybackState devicePlayback(quint16 vendorId, quint16 productId, const QString &serial,
                             const SystemRoots &roots = SystemRoots::fromEnvironment());
