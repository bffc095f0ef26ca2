#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>

#include <optional>

// What a release's signature says the package is for, written as the minisign trusted
// comment: "kestrelup-release" and then key=value pairs separated by single blanks, in
// any order. Signed with the file, so a server can offer the bytes but not re-aim them.
struct ReleaseClaims
{
    QString model;    // the model as the device names it
    QString version;  // the release lookup's versionNumber
    qint64 size = -1; // bytes
    QString sha256;   // 64 lower-case hex digits
    quint64 seq = 0;  // only ever rises for a model under one key
    QDate expires;    // the last valid day, UTC

    bool operator==(const ReleaseClaims &other) const
    {
        return model == other.model && version == other.version && size == other.size && sha256 == other.sha256
               && seq == other.seq && expires == other.expires;
    }
};

// Why a package is used or not, from its claims. The parser gives the first three, the
// check the rest.
enum class ClaimsVerdict {
    Ok,
    Malformed,    // not the format, a claim twice, or a value of the wrong form
    MissingClaim, // a claim absent, or no claims at all
    WrongModel,
    WrongVersion,
    WrongSize,
    WrongDigest,
    Replayed, // seq lower than one accepted before
    Expired,
};

struct ParsedClaims
{
    ClaimsVerdict verdict = ClaimsVerdict::MissingClaim;
    ReleaseClaims claims; // complete only when verdict is Ok
    QString reason;       // which claim and what is wrong with it, for the log
    bool isOk() const { return verdict == ClaimsVerdict::Ok; }
};

ParsedClaims parseReleaseClaims(const QByteArray &trustedComment);
// The comment as a verified package carries it.
inline ParsedClaims parseReleaseClaims(const QString &trustedComment)
{
    return parseReleaseClaims(trustedComment.toUtf8());
}
// The trusted comment that carries the claims, in the order the signing script writes.
QByteArray formatReleaseClaims(const ReleaseClaims &claims);

// What the claims are held against: the device, the offer and the bytes at hand.
struct ReleaseOffer
{
    QString model;                     // the selected device's model (kestrelup for the tool)
    QString versionNumber;             // as the release lookup offered it
    qint64 size = -1;                  // of the bytes received
    QString sha256;                    // of the bytes received, hex
    std::optional<quint64> highestSeq; // accepted before under this key for this model
    QDate today;                       // UTC
};

// The first claim that does not hold, in the order model, version, size, digest, seq,
// expiry; Ok when all do. Pure: the caller reads the clock and the sequence store.
ClaimsVerdict checkReleaseClaims(const ReleaseClaims &claims, const ReleaseOffer &offer);
