/*
 * Parses minisign key and signature files into fixed-size byte fields and checks a signature over
 * a file's bytes with libsodium's Ed25519. The parsers return an empty record and put a reason in
 * error. MinisignCheck takes a key and a signature and is fed by addData, keeping either a running
 * BLAKE2b state or the whole message. result() then verifies the file signature, followed by the
 * global one over the trusted comment.
 */
#include "verify/Minisign.h"

#include <sodium.h>

#include <QList>

namespace {

const QByteArray kUntrusted = QByteArrayLiteral("untrusted comment:");
const QByteArray kTrusted = QByteArrayLiteral("trusted comment: ");
// Real files are a few hundred bytes; anything far larger is not one.
constexpr int kMaxTextSize = 16 * 1024;

// libsodium must be initialised before any other call; the static makes sodium_init run once, and
// a failure is remembered so every later check reports it.
bool sodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

bool fail(QString *error, const char *why)
{
    if (error)
        *error = QString::fromLatin1(why);
    return false;
}

// Lines without their CR; a last line without a line end counts too.
QList<QByteArray> linesOf(const QByteArray &text)
{
    // Example: "a\r\nb\n" splits into "a\r", "b" and an empty tail; the tail is dropped and the CR
    // chopped, leaving "a" and "b". Only one trailing empty piece goes, so inner blank lines stay
    // counted.
    QList<QByteArray> lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return lines;
}

bool decode(const QByteArray &line, int size, QByteArray &out)
{
    // Surrounding blanks are trimmed and any character outside base64 aborts the decode; the byte
    // count must then match exactly, so a truncated or padded field is refused.
    const auto decoded = QByteArray::fromBase64Encoding(line.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != size)
        return false;
    out = decoded.decoded;
    return true;
}

} // namespace

MinisignKey parseMinisignKey(const QByteArray &text, QString *error)
{
    MinisignKey key;
    if (text.size() > kMaxTextSize) {
        fail(error, "key file too large");
        return key;
    }
    QList<QByteArray> lines = linesOf(text);
    // `minisign -G` writes the comment line; a bare base64 line (as -P takes it) is accepted too.
    if (!lines.isEmpty() && lines.first().startsWith(kUntrusted))
        lines.removeFirst();
    QByteArray raw;
    // The decoded key is 42 bytes: two algorithm bytes that must be "Ed", an 8-byte key id and the
    // 32-byte Ed25519 key, split out below.
    if (lines.size() != 1 || !decode(lines.first(), 42, raw) || !raw.startsWith("Ed")) {
        fail(error, "not a minisign public key");
        return key;
    }
    key.keyId = raw.mid(2, 8);
    key.publicKey = raw.mid(10, 32);
    return key;
}

MinisignSignature parseMinisignSignature(const QByteArray &text, QString *error)
{
    MinisignSignature signature;
    if (text.size() > kMaxTextSize) {
        fail(error, "signature file too large");
        return signature;
    }
    const QList<QByteArray> lines = linesOf(text);
    // Lines two and four carry the data; the comment lines are checked by prefix only, and the
    // untrusted one is otherwise ignored.
    if (lines.size() != 4 || !lines.at(0).startsWith(kUntrusted) || !lines.at(2).startsWith(kTrusted)) {
        fail(error, "not a minisign signature");
        return signature;
    }
    QByteArray raw;
    QByteArray global;
    // The signature line decodes to 74 bytes: two algorithm bytes, the 8-byte key id and the
    // 64-byte signature; the global signature is 64 bytes alone.
    if (!decode(lines.at(1), 74, raw) || !decode(lines.at(3), 64, global)) {
        fail(error, "signature is not valid base64 of the right size");
        return signature;
    }
    const QByteArray algorithm = raw.left(2);
    if (algorithm != "Ed" && algorithm != "ED") {
        fail(error, "unknown signature algorithm");
        return signature;
    }
    signature.prehashed = algorithm == "ED";
    signature.keyId = raw.mid(2, 8);
    signature.signature = raw.mid(10, 64);
    signature.trustedComment = lines.at(2).mid(kTrusted.size());
    signature.globalSignature = global;
    return signature;
}

struct MinisignCheck::State
{
    MinisignKey key;
    MinisignSignature signature;
    crypto_generichash_state blake;
    QByteArray message;  // legacy signatures only
};

MinisignCheck::MinisignCheck(const MinisignKey &key, const MinisignSignature &signature)
    : m_state(std::make_unique<State>())
{
    m_state->key = key;
    m_state->signature = signature;
    // If libsodium could not start, the hash state stays uninitialised, but result() returns
    // before touching it.
    if (sodiumReady())
        crypto_generichash_init(&m_state->blake, nullptr, 0, crypto_generichash_BYTES_MAX);
}

MinisignCheck::~MinisignCheck() = default;

void MinisignCheck::addData(const char *data, qint64 size)
{
    if (size <= 0)
        return;
    // Legacy signatures keep every byte in memory until result(), so a large file costs memory of
    // its full size.
    if (m_state->signature.prehashed)
        crypto_generichash_update(&m_state->blake, reinterpret_cast<const unsigned char *>(data), quint64(size));
    else
        m_state->message.append(data, int(size));
}

QString MinisignCheck::result()
{
    const MinisignKey &key = m_state->key;
    const MinisignSignature &signature = m_state->signature;
    if (!sodiumReady())
        return QStringLiteral("the signature library cannot start");
    if (!key.isValid() || !signature.isValid())
        return QStringLiteral("malformed key or signature");
    if (signature.keyId != key.keyId)
        return QStringLiteral("signed with another key");
    const auto *publicKey = reinterpret_cast<const unsigned char *>(key.publicKey.constData());
    const auto *sig = reinterpret_cast<const unsigned char *>(signature.signature.constData());
    int verified = -1;
    if (signature.prehashed) {
        unsigned char hash[crypto_generichash_BYTES_MAX];
        // Finalising consumes the running hash, so all addData calls must come before result().
        crypto_generichash_final(&m_state->blake, hash, sizeof hash);
        verified = crypto_sign_verify_detached(sig, hash, sizeof hash, publicKey);
    } else {
        verified = crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char *>(m_state->message.constData()),
                                               quint64(m_state->message.size()), publicKey);
    }
    if (verified != 0)
        return QStringLiteral("signature does not match the file");
    // The trusted comment is signed too: a changed comment is a forged one.
    const QByteArray global = signature.signature + signature.trustedComment;
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.globalSignature.constData()),
                                    reinterpret_cast<const unsigned char *>(global.constData()),
                                    quint64(global.size()), publicKey)
        != 0)
        return QStringLiteral("trusted comment does not match its signature");
    return QString();
}

QString verifyMinisign(const MinisignKey &key, const MinisignSignature &signature, const QByteArray &data)
{
    MinisignCheck check(key, signature);
    check.addData(data.constData(), data.size());
    return check.result();
}
