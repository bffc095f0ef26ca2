// The claims in a release signature's trusted comment, as a server could shape them
// before a signature is checked (and as a maintainer's typo would).
#include "FuzzSupport.h"

#include "verify/ReleaseClaims.h"

#include <QByteArray>

namespace {

bool isLowerHex(const QString &text)
{
    for (const QChar c : text) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    silenceQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), int(size));
    const ParsedClaims parsed = parseReleaseClaims(text);
    FUZZ_CHECK(parsed.isOk() == parsed.reason.isEmpty());
    if (!parsed.isOk()) {
        FUZZ_CHECK(parsed.verdict == ClaimsVerdict::Malformed || parsed.verdict == ClaimsVerdict::MissingClaim);
        return 0;
    }
    const ReleaseClaims &claims = parsed.claims;
    FUZZ_CHECK(text.startsWith("kestrelup-release "));
    FUZZ_CHECK(!claims.model.isEmpty() && !claims.version.isEmpty() && claims.size >= 0);
    FUZZ_CHECK(claims.sha256.size() == 64 && isLowerHex(claims.sha256));
    FUZZ_CHECK(claims.expires.isValid());

    // What is accepted reads back the same once written again.
    const ParsedClaims again = parseReleaseClaims(formatReleaseClaims(claims));
    FUZZ_CHECK(again.isOk() && again.claims == claims);

    // The offer the claims describe passes, on their last valid day and at their seq...
    ReleaseOffer offer;
    offer.model = claims.model;
    offer.versionNumber = claims.version;
    offer.size = claims.size;
    offer.sha256 = claims.sha256;
    offer.highestSeq = claims.seq;
    offer.today = claims.expires;
    FUZZ_CHECK(checkReleaseClaims(claims, offer) == ClaimsVerdict::Ok);
    // ...and not a day later, nor after a higher seq.
    offer.today = claims.expires.addDays(1);
    FUZZ_CHECK(checkReleaseClaims(claims, offer) == ClaimsVerdict::Expired);
    if (claims.seq < ~quint64(0)) {
        offer.today = claims.expires;
        offer.highestSeq = claims.seq + 1;
        FUZZ_CHECK(checkReleaseClaims(claims, offer) == ClaimsVerdict::Replayed);
    }
    return 0;
}
