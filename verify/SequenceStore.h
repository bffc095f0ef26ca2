#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The highest release seq accepted per release key and model, kept for one user in a
// file of their data folder beside the flash history. It only ever rises. A file that
// cannot be read or understood proves nothing: every question then fails with the
// reason, and nothing resets it (a reset would let any old release in again).
class SequenceStore
{
public:
    // folder: the user's setting/ folder; the file is made there when first needed.
    explicit SequenceStore(const QString &folder);

    static QString fileName(); // "release-seq.json"
    QString filePath() const;

    struct Highest
    {
        bool known = false;           // false: the file could not be read; see reason
        std::optional<quint64> seq;   // none when nothing was accepted yet
        QString reason;
    };
    Highest highest(const QByteArray &keyId, const QString &model) const;

    enum class Admission { Admitted, Replayed, Unprovable, NotSaved };
    struct Result
    {
        Admission admission = Admission::Unprovable;
        QString reason; // empty when admitted
    };
    // Accepts seq for (keyId, model) unless a higher one was accepted before; the check
    // and the write happen under one lock, so two programs admitting at once cannot
    // lower what either wrote.
    Result admit(const QByteArray &keyId, const QString &model, quint64 seq) const;

private:
    QString m_folder;
};
