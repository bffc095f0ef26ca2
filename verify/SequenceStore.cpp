/*
 * Keeps the highest release seq accepted for each key id and model in one JSON file. readTable
 * loads and validates the whole file, seqIn looks up one entry, and both highest and admit are
 * built on them. Only admit takes a lock file, re-reads, compares and rewrites, so its check and
 * its write see the same contents.
 */
#include "verify/SequenceStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QSaveFile>

namespace {

// A few dozen bytes per model and key: anything this large is not ours.
constexpr qint64 kMaxFileSize = 1 << 20;

// The file: {"<key id, hex>": {"<model>": "<seq>"}}. Seqs are decimal text, since a
// JSON number loses digits past 2^53.
struct Table
{
    // True for a readable, valid file or one that does not exist; when false, reason explains and
    // keys is empty.
    bool ok = false;
    QJsonObject keys;
    QString reason;
};

bool isSeq(const QJsonValue &value)
{
    // A value counts only as a JSON string of bare decimal digits that fits in 64 bits; an empty
    // string does not fit and is refused.
    const QString text = value.toString();
    bool fits = false;
    text.toULongLong(&fits);
    if (!value.isString() || !fits)
        return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

Table readTable(const QString &path)
{
    Table table;
    QFile file(path);
    // Only a file that is truly not there means nothing was accepted yet.
    if (!file.exists() && !QFileInfo(path).isSymLink()) {
        table.ok = true;
        return table;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        table.reason = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return table;
    }
    // One byte past the limit marks the file as too large, which counts as damage.
    const QByteArray text = file.read(kMaxFileSize + 1);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    bool valid = text.size() <= kMaxFileSize && error.error == QJsonParseError::NoError && document.isObject();
    const QJsonObject keys = document.object();
    for (auto key = keys.begin(); valid && key != keys.end(); ++key) {
        valid = key.value().isObject();
        const QJsonObject models = key.value().toObject();
        for (auto model = models.begin(); valid && model != models.end(); ++model)
            valid = isSeq(model.value());
    }
    if (!valid) {
        table.reason = QStringLiteral("%1 is damaged").arg(path);
        return table;
    }
    table.ok = true;
    table.keys = keys;
    return table;
}

std::optional<quint64> seqIn(const Table &table, const QByteArray &keyId, const QString &model)
{
    // The key id is looked up as its hex text; an unknown key gives an empty object, so the model
    // lookup is undefined and the result is none.
    const QJsonValue value = table.keys.value(QString::fromLatin1(keyId.toHex())).toObject().value(model);
    if (value.isUndefined())
        return std::nullopt;
    return value.toString().toULongLong();
}

} // namespace

SequenceStore::SequenceStore(const QString &folder)
    : m_folder(folder)
{
}

QString SequenceStore::fileName()
{
    return QStringLiteral("release-seq.json");
}

QString SequenceStore::filePath() const
{
    return QDir(m_folder).filePath(fileName());
}

SequenceStore::Highest SequenceStore::highest(const QByteArray &keyId, const QString &model) const
{
    const Table table = readTable(filePath());
    Highest highest;
    highest.known = table.ok;
    highest.reason = table.reason;
    if (table.ok)
        highest.seq = seqIn(table, keyId, model);
    return highest;
}

SequenceStore::Result SequenceStore::admit(const QByteArray &keyId, const QString &model, quint64 seq) const
{
    Result result;
    if (!QDir().mkpath(m_folder)) {
        result.admission = Admission::NotSaved;
        result.reason = QStringLiteral("cannot create %1").arg(m_folder);
        return result;
    }
    QLockFile lock(filePath() + QStringLiteral(".lock"));
    if (!lock.tryLock(10000)) {
        result.admission = Admission::NotSaved;
        result.reason = QStringLiteral("cannot lock %1").arg(filePath());
        return result;
    }
    // The file is read again after locking, so a write by another program since then is taken into
    // account; an unreadable table leaves the admission Unprovable.
    const Table table = readTable(filePath());
    if (!table.ok) {
        result.reason = table.reason;
        return result;
    }
    const std::optional<quint64> before = seqIn(table, keyId, model);
    if (before && seq < *before) {
        result.admission = Admission::Replayed;
        result.reason = QStringLiteral("seq %1 is lower than %2, accepted before").arg(seq).arg(*before);
        return result;
    }
    // Example with "7" stored: seq 6 is Replayed, 7 is Admitted without a write, and 8 rewrites
    // the entry as "8" through QSaveFile, which replaces the file only on commit.
    if (!before || seq > *before) {
        QJsonObject keys = table.keys;
        const QString keyName = QString::fromLatin1(keyId.toHex());
        QJsonObject models = keys.value(keyName).toObject();
        models.insert(model, QString::number(seq));
        keys.insert(keyName, models);
        QSaveFile file(filePath());
        if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(keys).toJson()) < 0 || !file.commit()) {
            result.admission = Admission::NotSaved;
            result.reason = QStringLiteral("cannot write %1: %2").arg(filePath(), file.errorString());
            return result;
        }
    }
    result.admission = Admission::Admitted;
    return result;
}
