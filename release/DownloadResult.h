#pragma once

#include "verify/ReleaseClaims.h"

#include <QMetaType>
#include <QString>

// How a download ended. The digest is taken while the bytes arrive, so checking it
// costs no second read of the file.
struct DownloadResult
{
    enum Kind {
        Done,
        Failed,    // nothing or not everything arrived
        Damaged,   // the bytes arrived but are not the package: digest or size differ
        Unsigned,  // a release key is installed and the package's signature does not prove it
        KeyRefused,     // the release key file is there but is no readable key: nothing is fetched
        ClaimsRefused,  // the signature verifies, but what it claims does not hold (see claims)
    };
    enum class Signature { None, Missing, Malformed, Wrong };
    Kind kind = Failed;
    Signature signature = Signature::None;  // why an Unsigned package was refused
    // Why a ClaimsRefused package was refused: MissingClaim or Malformed from the parser,
    // the first claim that failed otherwise. Replayed too when the sequence file cannot
    // prove that the release is not an old one.
    ClaimsVerdict claims = ClaimsVerdict::Ok;
    QString reason;  // what failed, for the user
    QString md5;     // lower-case hex of the bytes received
    QString sha256;
    QString trustedComment;  // of a signature that verified
    qint64 size = -1;        // bytes received; -1 when nothing was put in place
};
Q_DECLARE_METATYPE(DownloadResult)
