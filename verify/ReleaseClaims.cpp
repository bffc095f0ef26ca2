/*
 * Reads, writes and checks the release claims carried in a minisign trusted comment.
 * parseReleaseClaims splits the comment on blanks and requires the tag word first. It collects the
 * six named values once each and converts them, returning the first refusal it meets with a reason
 * for the log. checkReleaseClaims then holds parsed claims against the device, the offer and the
 * received bytes, and formatReleaseClaims writes the same tag-then-pairs form.
 */
#include "verify/ReleaseClaims.h"

#include "text/WholeWord.h"

#include <QList>

namespace {

const QByteArray kTag = QByteArrayLiteral("kestrelup-release");
// kNames and Claim share one order: a Claim value indexes the names and the values and seen arrays
// below.
const char *const kNames[] = {"model", "version", "size", "sha256", "seq", "expires"};
enum Claim { Model, Version, Size, Sha256, Seq, Expires, ClaimCount };

bool allDigits(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

bool isLowerHex(const QByteArray &text)
{
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// YYYY-MM-DD and nothing else: no sign, no blanks, no single-digit month.
QDate dayOf(const QByteArray &text)
{
    // Length and dash positions are checked first, then digits only; QDate itself refuses a month
    // above 12 or a day past the month's end.
    if (text.size() != 10 || text.at(4) != '-' || text.at(7) != '-')
        return QDate();
    const QByteArray year = text.left(4), month = text.mid(5, 2), day = text.mid(8, 2);
    if (!allDigits(year) || !allDigits(month) || !allDigits(day))
        return QDate();
    return QDate(year.toInt(), month.toInt(), day.toInt());
}

// C0, DEL and C1: the claims reach the log and a terminal.
bool hasControl(const QByteArray &text)
{
    // Bytes first: the decoder would stop at a NUL.
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return true;
    }
    // The second pass finds C1 controls, which arrive as two-byte UTF-8 sequences and so pass the
    // byte check.
    for (const QChar c : QString::fromUtf8(text.constData(), text.size())) {
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f))
            return true;
    }
    return false;
}

ParsedClaims refusal(ClaimsVerdict verdict, const QString &reason)
{
    ParsedClaims parsed;
    parsed.verdict = verdict;
    parsed.reason = reason;
    return parsed;
}

} // namespace

ParsedClaims parseReleaseClaims(const QByteArray &trustedComment)
{
    const QList<QByteArray> words = trustedComment.split(' ');
    // split gives at least one piece, even for an empty comment, which then fails this tag test.
    // The tag is checked before control characters, so an untagged comment is MissingClaim
    // whatever it holds.
    if (words.first() != kTag)
        return refusal(ClaimsVerdict::MissingClaim, QStringLiteral("the trusted comment holds no release claims"));
    if (hasControl(trustedComment))
        return refusal(ClaimsVerdict::Malformed, QStringLiteral("the claims hold a control character"));

    QByteArray values[ClaimCount];
    bool seen[ClaimCount] = {};
    for (int i = 1; i < words.size(); ++i) {
        const QByteArray &word = words.at(i);
        // A doubled blank yields an empty word, and a word like "=x" has its equals sign at 0;
        // both are refused. Only the first '=' splits, so "version=1=2" gives the value "1=2".
        const int equals = word.indexOf('=');
        if (equals <= 0)
            return refusal(ClaimsVerdict::Malformed, QStringLiteral("\"%1\" is no key=value pair")
                                                         .arg(QString::fromUtf8(word)));
        const QByteArray name = word.left(equals);
        // Names outside the six are skipped without a refusal.
        for (int claim = 0; claim < ClaimCount; ++claim) {
            if (name != kNames[claim])
                continue;
            if (seen[claim])
                return refusal(ClaimsVerdict::Malformed, QStringLiteral("%1 is claimed twice").arg(QLatin1String(name)));
            seen[claim] = true;
            values[claim] = word.mid(equals + 1);
        }
    }
    // Absent claims are reported in kNames order, so with both size and seq missing the reason
    // names size.
    for (int claim = 0; claim < ClaimCount; ++claim) {
        if (!seen[claim])
            return refusal(ClaimsVerdict::MissingClaim, QStringLiteral("no %1 claim").arg(QLatin1String(kNames[claim])));
    }

    const auto malformed = [&](Claim claim) {
        return refusal(ClaimsVerdict::Malformed, QStringLiteral("%1=%2 is malformed")
                                                     .arg(QLatin1String(kNames[claim]), QString::fromUtf8(values[claim])));
    };
    ParsedClaims parsed;
    ReleaseClaims &claims = parsed.claims;
    claims.model = QString::fromUtf8(values[Model]);
    if (claims.model.isEmpty())
        return malformed(Model);
    claims.version = QString::fromUtf8(values[Version]);
    if (claims.version.isEmpty())
        return malformed(Version);
    // 18 digits always fit in 64 bits; no package comes near that.
    if (!allDigits(values[Size]) || values[Size].size() > 18)
        return malformed(Size);
    claims.size = values[Size].toLongLong();
    if (values[Sha256].size() != 64 || !isLowerHex(values[Sha256]))
        return malformed(Sha256);
    claims.sha256 = QString::fromLatin1(values[Sha256]);
    bool fits = false;
    // fits rejects values past 2^64−1; allDigits keeps the text to bare digits, which also refuses
    // an empty value.
    claims.seq = values[Seq].toULongLong(&fits);
    if (!allDigits(values[Seq]) || !fits)
        return malformed(Seq);
    claims.expires = dayOf(values[Expires]);
    if (!claims.expires.isValid())
        return malformed(Expires);
    parsed.verdict = ClaimsVerdict::Ok;
    return parsed;
}

QByteArray formatReleaseClaims(const ReleaseClaims &claims)
{
    return kTag + " model=" + claims.model.toUtf8() + " version=" + claims.version.toUtf8()
           + " size=" + QByteArray::number(claims.size) + " sha256=" + claims.sha256.toLatin1()
           + " seq=" + QByteArray::number(claims.seq) + " expires=" + claims.expires.toString(Qt::ISODate).toLatin1();
}

ClaimsVerdict checkReleaseClaims(const ReleaseClaims &claims, const ReleaseOffer &offer)
{
    if (!standsAsWord(offer.model, claims.model))
        return ClaimsVerdict::WrongModel;
    if (claims.version != offer.versionNumber)
        return ClaimsVerdict::WrongVersion;
    if (claims.size != offer.size)
        return ClaimsVerdict::WrongSize;
    // Claims hold lower-case hex only, so the offer's digest is lowered first and may arrive in
    // either case.
    if (claims.sha256 != offer.sha256.toLower())
        return ClaimsVerdict::WrongDigest;
    // A seq equal to the highest accepted still passes, and with no highest known there is no
    // replay test. Expiry passes on the expires day itself, while an invalid today counts as
    // expired.
    if (offer.highestSeq && claims.seq < *offer.highestSeq)
        return ClaimsVerdict::Replayed;
    if (!offer.today.isValid() || offer.today > claims.expires)
        return ClaimsVerdict::Expired;
    return ClaimsVerdict::Ok;
}
