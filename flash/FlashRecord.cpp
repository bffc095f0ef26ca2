#include "flash/FlashRecord.h"

#include "digest/StreamDigest.h"
#include "settings/ProgramFolder.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace {

// The record is a few hundred bytes; anything far bigger is not ours.
constexpr qint64 MaximumSize = 64 * 1024;

bool readId(const QJsonObject &object, const char *key, quint16 &value)
{
    const QJsonValue item = object.value(QLatin1String(key));
    if (!item.isDouble())
        return false;
    const double number = item.toDouble();
    if (number < 0 || number > 0xFFFF || number != int(number))
        return false;
    value = quint16(number);
    return true;
}

struct SaidName
{
    FlashRecord::ProgramSaid said;
    const char *name;
};

constexpr SaidName saidNames[] = {
    {FlashRecord::ProgramSaid::Done, "done"},
    {FlashRecord::ProgramSaid::Failed, "failed"},
    {FlashRecord::ProgramSaid::FinishesAlone, "finishes-alone"},
};

QString timeText(const QDateTime &time)
{
    return time.isValid() ? time.toString(Qt::ISODateWithMs) : QString();
}

} // namespace

QString FlashRecord::programSaidName(ProgramSaid said)
{
    for (const SaidName &entry : saidNames) {
        if (entry.said == said)
            return QLatin1String(entry.name);
    }
    return QString();
}

FlashRecord::SeenEnd FlashRecord::seenEnd() const
{
    switch (programSaid) {
    case ProgramSaid::Nothing:
        return SeenEnd::Interrupted;
    case ProgramSaid::Failed:
        return SeenEnd::Failed;
    case ProgramSaid::Done:
    case ProgramSaid::FinishesAlone:
        break;
    }
    return deviceBack && !versionBack.isEmpty() ? SeenEnd::Returned : SeenEnd::Unconfirmed;
}

FlashRecord FlashRecord::forFlash(const SupportedDevice &device, const VerifiedPackage &package)
{
    FlashRecord record;
    record.deviceName = device.name;
    record.vendorId = device.vendorId;
    record.productId = device.productId;
    record.usagePage = device.usagePage;
    record.usage = device.usage;
    record.packagePath = package.path;
    record.packageMd5 = package.md5;
    record.time = QDateTime::currentDateTime();
    return record;
}

QString FlashRecord::defaultPath()
{
    return ProgramFolder::dataPath() + QStringLiteral("/setting/flashing.json");
}

bool FlashRecord::write(const QString &path) const
{
    QJsonObject object;
    object.insert(QStringLiteral("deviceName"), deviceName);
    object.insert(QStringLiteral("vendorId"), vendorId);
    object.insert(QStringLiteral("productId"), productId);
    object.insert(QStringLiteral("usagePage"), usagePage);
    object.insert(QStringLiteral("usage"), usage);
    object.insert(QStringLiteral("packagePath"), packagePath);
    object.insert(QStringLiteral("packageMd5"), packageMd5);
    object.insert(QStringLiteral("time"), time.toString(Qt::ISODate));
    object.insert(QStringLiteral("serial"), serial);
    object.insert(QStringLiteral("versionBefore"), versionBefore);
    object.insert(QStringLiteral("versionExpected"), versionExpected);
    object.insert(QStringLiteral("historyId"), double(historyId));
    if (programSaid != ProgramSaid::Nothing) {
        object.insert(QStringLiteral("programSaid"), programSaidName(programSaid));
        object.insert(QStringLiteral("programSaidTime"), timeText(programSaidTime));
    }
    object.insert(QStringLiteral("deviceLeft"), deviceLeft);
    if (deviceLeft)
        object.insert(QStringLiteral("deviceLeftTime"), timeText(deviceLeftTime));
    object.insert(QStringLiteral("deviceBack"), deviceBack);
    if (deviceBack)
        object.insert(QStringLiteral("versionBack"), versionBack);

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(object).toJson()) < 0 || !file.commit()) {
        qDebug() << "Failed to write the flash record" << path << file.errorString();
        return false;
    }
    return true;
}

bool FlashRecord::read(const QString &path, FlashRecord &record)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    if (file.size() > MaximumSize) {
        qDebug() << "Flash record too big:" << file.size();
        return false;
    }
    if (!parse(file.readAll(), record)) {
        qDebug() << "Flash record unreadable:" << path;
        return false;
    }
    return true;
}

bool FlashRecord::parse(const QByteArray &contents, FlashRecord &record)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(contents, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject object = document.object();
    FlashRecord read;
    read.deviceName = object.value(QStringLiteral("deviceName")).toString();
    read.packagePath = object.value(QStringLiteral("packagePath")).toString();
    read.packageMd5 = object.value(QStringLiteral("packageMd5")).toString();
    read.time = QDateTime::fromString(object.value(QStringLiteral("time")).toString(), Qt::ISODate);
    if (!readId(object, "vendorId", read.vendorId) || !readId(object, "productId", read.productId)
        || !readId(object, "usagePage", read.usagePage) || !readId(object, "usage", read.usage)
        || read.deviceName.isEmpty())
        return false;
    // A record of an older build has none of what follows: its flash said nothing.
    read.serial = object.value(QStringLiteral("serial")).toString();
    read.versionBefore = object.value(QStringLiteral("versionBefore")).toString();
    read.versionExpected = object.value(QStringLiteral("versionExpected")).toString();
    const double historyId = object.value(QStringLiteral("historyId")).toDouble();
    read.historyId = historyId > 0 && historyId < 9.0e15 && historyId == qint64(historyId) ? qint64(historyId) : 0;
    const QJsonValue said = object.value(QStringLiteral("programSaid"));
    if (!said.isUndefined()) {
        // A word of a newer build is not read as "nothing said": that would offer a re-flash.
        read.programSaid = ProgramSaid::Done;
        for (const SaidName &entry : saidNames) {
            if (said.toString() == QLatin1String(entry.name))
                read.programSaid = entry.said;
        }
        read.programSaidTime = QDateTime::fromString(object.value(QStringLiteral("programSaidTime")).toString(), Qt::ISODateWithMs);
    }
    read.deviceLeft = object.value(QStringLiteral("deviceLeft")).toBool();
    if (read.deviceLeft)
        read.deviceLeftTime = QDateTime::fromString(object.value(QStringLiteral("deviceLeftTime")).toString(), Qt::ISODateWithMs);
    read.deviceBack = object.value(QStringLiteral("deviceBack")).toBool();
    read.versionBack = read.deviceBack ? object.value(QStringLiteral("versionBack")).toString() : QString();
    record = read;
    return true;
}

bool FlashRecord::remove(const QString &path)
{
    return !QFile::exists(path) || QFile::remove(path);
}

bool FlashRecord::isFor(const SupportedDevice &device) const
{
    // Two models may share a row's numbers: the name tells them apart.
    return device.vendorId == vendorId && device.productId == productId && device.usagePage == usagePage
           && device.usage == usage && !device.name.isEmpty() && device.name == deviceName;
}

bool FlashRecord::packageMatches() const
{
    if (packagePath.isEmpty() || packageMd5.isEmpty())
        return false;
    return fileMd5(packagePath) == packageMd5;
}

QString FlashRecord::fileMd5(const QString &path)
{
    return StreamDigest::fileHex(StreamDigest::Kind::Md5, path);
}
