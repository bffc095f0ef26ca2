/*
 * Keeps the state of one flash as a JSON file, reads it back with strict checks, and decides how a
 * flash left behind by another run ended. forFlash fills the device and package identity, write
 * replaces the whole file at once, and read and parse rebuild a record, leaving the caller's
 * record as it was on any failure. takeEndFromLog replays the runner's log through FlashOutput to
 * fill programSaid when the front end wrote nothing, and seenEnd turns programSaid, deviceBack and
 * versionBack into one verdict. The saidNames table is the single mapping between ProgramSaid and
 * its stored word, used both for writing and for reading.
 */
#include "flash/FlashRecord.h"

#include "digest/StreamDigest.h"
#include "flash/FlashLog.h"
#include "flash/FlashOutput.h"
#include "settings/ProgramFolder.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace {

// The record is a few hundred bytes; anything far bigger is not ours.
constexpr qint64 MaximumSize = 64 * 1024;

// Accepts only a JSON number that is a whole value in 0..65535, leaving value unchanged otherwise:
// 4660 passes, while 65536, 1.5, -1 or the string "4660" fail. The range test comes before
// int(number), so the cast only ever sees values that fit.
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

// Nothing has no entry, so programSaidName gives an empty string for it and a stored word can
// never be read back as Nothing.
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

// An invalid time is written as an empty string, which reads back as an invalid QDateTime;
// milliseconds are kept here, unlike the start time.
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

// Done or FinishesAlone gives Returned only when deviceBack is set and versionBack is non-empty:
// Done with deviceBack true but an empty versionBack still gives Unconfirmed.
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

bool FlashRecord::takeEndFromLog(const QString &logPath)
{
    // Only a record that has said nothing yet and has a start time is filled; otherwise the log is
    // never opened.
    if (programSaid != ProgramSaid::Nothing || !time.isValid())
        return false;
    QFile file(logPath);
    // A flash's log is its program's output: megabytes at most.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 256 * 1024 * 1024)
        return false;
    QVector<FlashLog::Record> records;
    int consumed = 0;
    if (!FlashLog::parse(file.readAll(), records, consumed) || records.isEmpty()
        || records.first().kind != FlashLog::Record::Kind::Header)
        return false;
    // The header must name this record's device and package and begin no earlier than one second
    // before the record's time, which allows for that time being stored to the second.
    const std::optional<FlashLog::Header> header = FlashLog::Header::parse(records.first().bytes);
    // This flash's log, not the one before it: the record is written before the start.
    if (!header || header->device != deviceName || header->package != packagePath || !header->time.isValid()
        || header->time < time.addSecs(-1))
        return false;

    FlashOutput output;
    output.setCodec(header->codec);
    // The first success or failure wins; later words never overturn it.
    std::optional<ProgramSaid> told;
    bool finishesAlone = false;
    bool ended = false;
    QDateTime endTime;
    // A loader update counts even after an outcome is told, but it only matters when nothing was
    // told at all.
    const auto take = [&](const QVector<FlashOutput::Event> &events) {
        for (const FlashOutput::Event &event : events) {
            if (event.kind == FlashOutput::Event::LoaderUpdate)
                finishesAlone = true;
            else if (!told && event.kind == FlashOutput::Event::Success)
                told = ProgramSaid::Done;
            else if (!told && event.kind == FlashOutput::Event::Failure)
                told = ProgramSaid::Failed;
        }
    };
    for (const FlashLog::Record &record : qAsConst(records)) {
        switch (record.kind) {
        case FlashLog::Record::Kind::Output:
            take(output.feed(record.bytes));
            break;
        case FlashLog::Record::Kind::Error:
            // Error text is judged chunk by chunk in the program's codec; value_or keeps any
            // earlier outcome, so a Failure on output followed by ChipSuccess stays Failed.
            switch (FlashOutput::interpretError(FlashOutput::decode(record.bytes, header->codec))) {
            case FlashOutput::ErrorKind::ChipSuccess:
                told = told.value_or(ProgramSaid::Done);
                break;
            case FlashOutput::ErrorKind::CommandFailed:
            case FlashOutput::ErrorKind::UnableToRead:
                told = told.value_or(ProgramSaid::Failed);
                break;
            case FlashOutput::ErrorKind::Updating:
                finishesAlone = true;
                break;
            case FlashOutput::ErrorKind::Nothing:
                break;
            }
            break;
        case FlashLog::Record::Kind::End:
            // Flushes output printed without a line end, so a last word at the very end still
            // counts before the end is noted.
            take(output.finish());
            ended = true;
            if (const std::optional<FlashLog::End> end = FlashLog::End::parse(record.bytes))
                endTime = end->time;
            break;
        case FlashLog::Record::Kind::Header:
        case FlashLog::Record::Kind::Started:
            break;
        }
    }
    // A runner cut off mid-flash (the power lost) left no end: the device may be half-written.
    if (!ended)
        return false;
    // Ended without a word of success or failure: as its front end would have told it.
    programSaid = told ? *told : finishesAlone ? ProgramSaid::FinishesAlone : ProgramSaid::Failed;
    // Falls back to the header's time when the end record carries no readable time.
    programSaidTime = endTime.isValid() ? endTime : header->time;
    qDebug() << "The flash log of" << deviceName << "tells what its program said:" << programSaidName(programSaid);
    return true;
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
    // Stored as a JSON number; parse keeps only whole values between 0 and 9e15, so larger ids
    // read back as 0.
    object.insert(QStringLiteral("historyId"), double(historyId));
    // Left out while nothing was said, so parse leaves programSaid at Nothing.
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

    // QSaveFile writes to a temporary file and commit replaces the target, so a failed write
    // leaves the previous record in place.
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
    // Checked before readAll so an oversized file is never loaded.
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
    // Filled into a local copy and assigned only at the end, so every early return leaves the
    // caller's record untouched.
    FlashRecord read;
    read.deviceName = object.value(QStringLiteral("deviceName")).toString();
    read.packagePath = object.value(QStringLiteral("packagePath")).toString();
    read.packageMd5 = object.value(QStringLiteral("packageMd5")).toString();
    read.time = QDateTime::fromString(object.value(QStringLiteral("time")).toString(), Qt::ISODate);
    // The four ids and a non-empty device name are required; package fields and time may be empty
    // or invalid.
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
    // versionBack is dropped unless deviceBack is set, matching what write stores.
    read.versionBack = read.deviceBack ? object.value(QStringLiteral("versionBack")).toString() : QString();
    record = read;
    return true;
}

bool FlashRecord::remove(const QString &path)
{
    // A file that is already gone counts as removed.
    return !QFile::exists(path) || QFile::remove(path);
}

// An empty device name never matches, even when all four numbers agree.
bool FlashRecord::isFor(const SupportedDevice &device) const
{
    // Two models may share a row's numbers: the name tells them apart.
    return device.vendorId == vendorId && device.productId == productId && device.usagePage == usagePage
           && device.usage == usage && !device.name.isEmpty() && device.name == deviceName;
}

bool FlashRecord::packageMatches() const
{
    // Without a stored path or digest the package cannot be proven, so no hashing is done.
    if (packagePath.isEmpty() || packageMd5.isEmpty())
        return false;
    // An unreadable file yields an empty digest, which never equals a stored one.
    return fileMd5(packagePath) == packageMd5;
}

QString FlashRecord::fileMd5(const QString &path)
{
    return StreamDigest::fileHex(StreamDigest::Kind::Md5, path);
}
