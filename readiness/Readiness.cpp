/*
 * Builds the user-facing texts around a flash: the refusals with their stable reason words, the
 * notices about power, the duration estimates and the waits in quiet phases. Every text goes
 * through tr(), so a translation can replace it, and its numbers are formatted by the helpers in
 * the anonymous namespace before they are put in. Both the estimate at the start and the time left
 * switch from seconds to minutes at 90 s.
 */
#include "readiness/Readiness.h"

#include "readiness/FlashEstimate.h"

#include <QDir>
#include <QLocale>

#include <cmath>

namespace {

// A charge shown rounded down, so a refusal never reads "10 %, below 10 %".
QString percentText(double percent)
{
    // Clamped to 0..100 before rounding down, so the unknown charge -1 shows as 0, and 9.7 shows
    // as 9 against a minimum of 10.
    return QString::number(static_cast<int>(std::floor(qBound(0.0, percent, 100.0))));
}

QString sizeText(qint64 bytes)
{
    // Negative sizes show as zero; the C locale keeps the text the same in every locale, with one
    // decimal and IEC units (1536 bytes reads "1.5 KiB").
    return QLocale::c().formattedDataSize(qMax<qint64>(0, bytes), 1, QLocale::DataSizeIecFormat);
}

// Minutes from 90 s on (rounded), below that seconds rounded up to a multiple of 5.
constexpr qint64 MinutesFromMs = 90 * 1000;

qint64 roundedMinutes(qint64 ms)
{
    // Adding half a minute makes the integer division round to the nearest minute: 90 000 ms gives
    // 2, 149 999 gives 2 and 150 000 gives 3.
    return (ms + 30 * 1000) / (60 * 1000);
}

qint64 roundedSeconds(qint64 ms)
{
    // Rounds up to a multiple of 5 with 5 as the floor: 1 ms gives 5, 12 000 gives 15, and 0 or a
    // negative value gives 5.
    return qMax<qint64>(5, (ms + 4999) / 5000 * 5);
}

} // namespace

const char *Readiness::reasonWord(Refusal refusal)
{
    switch (refusal) {
    case Refusal::BatteryLow: return "battery-low";
    case Refusal::DevicePlaying: return "device-playing";
    case Refusal::NoRoom: return "no-room";
    }
    // Reached only for a value outside the enum, because each listed case returns.
    return "unknown";
}

QString Readiness::batteryLow(double percent, int minimumPercent)
{
    return tr("电池电量只有 %1%,低于升级所需的 %2%.请先接上充电器,再升级.")
        .arg(percentText(percent), QString::number(minimumPercent));
}

QString Readiness::devicePlaying(const SoundCard &card)
{
    return tr("设备的声卡 %1(card %2)正在播放或录音.请先停止用它播放,再升级.").arg(card.id).arg(card.number);
}

QString Readiness::noRoom(const DiskRoom &room)
{
    return tr("%1 所在的磁盘空间不足:需要 %2,只有 %3 可用.请先腾出空间,再升级.")
        .arg(QDir::toNativeSeparators(room.folder), sizeText(room.needed), sizeText(room.free));
}

QString Readiness::upgradeAnyway()
{
    return tr("仍然要升级吗?");
}

QString Readiness::onBattery(double percent)
{
    return tr("电脑正在使用电池(电量 %1%).升级期间最好接上充电器.").arg(percentText(percent));
}

QString Readiness::powerNotChecked(const PowerState &state)
{
    switch (state.kind) {
    case PowerState::Kind::NoUPower:
        return tr("没有找到 UPower,未检查电池电量.");
    case PowerState::Kind::NoBattery:
        return tr("没有找到电池,未检查电量.");
    case PowerState::Kind::OnAC:
    case PowerState::Kind::OnBattery:
        break;
    }
    // OnAC and OnBattery need no explanation, so the empty string tells the caller to show
    // nothing.
    return QString();
}

QString Readiness::estimate(qint64 typicalMs)
{
    // 89 999 ms still reads as 90 seconds, and 90 000 ms reads as 2 minutes.
    if (typicalMs >= MinutesFromMs)
        return tr("根据此型号之前的升级,大约需要 %1 分钟.").arg(roundedMinutes(typicalMs));
    return tr("根据此型号之前的升级,大约需要 %1 秒.").arg(roundedSeconds(typicalMs));
}

QString Readiness::timeLeft(qint64 typicalMs, qint64 elapsedMs)
{
    const qint64 left = FlashEstimate::remainingMs(typicalMs, elapsedMs);
    if (left >= MinutesFromMs)
        return tr("大约还需 %1 分钟").arg(roundedMinutes(left));
    return tr("大约还需 %1 秒").arg(roundedSeconds(left));
}

QString Readiness::quietPhase(QuietPhase phase, qint64 atMostMs)
{
    // Rounded up to whole seconds, with negative values taken as 0: 1 ms gives 1 and 2 500 ms
    // gives 3.
    const qint64 seconds = (qMax<qint64>(0, atMostMs) + 999) / 1000;
    switch (phase) {
    case QuietPhase::DeviceFinishesAlone:
        return tr("设备正在自行完成升级,这段时间没有输出是正常的,最多 %1 秒.").arg(seconds);
    case QuietPhase::WaitingForReturn:
        return tr("正在等待设备重启,这段时间没有输出是正常的,最多 %1 秒.").arg(seconds);
    }
    return QString();
}
