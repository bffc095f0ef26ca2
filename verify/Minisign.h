#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// minisign public keys and signatures (the files `minisign -G` and `minisign -S` write),
// checked with libsodium. Everything read here comes from outside: failures are values.

struct MinisignKey
{
    QByteArray keyId;      // 8 bytes
    QByteArray publicKey;  // 32 bytes, Ed25519
    bool isValid() const { return keyId.size() == 8 && publicKey.size() == 32; }
};

struct MinisignSignature
{
    bool prehashed = false;    // "ED": signs the BLAKE2b-512 of the file; "Ed": the file itself
    QByteArray keyId;          // 8 bytes
    QByteArray signature;      // 64 bytes
    QByteArray trustedComment; // the text after "trusted comment: "
    QByteArray globalSignature; // 64 bytes, over signature + trustedComment
    bool isValid() const { return keyId.size() == 8 && signature.size() == 64 && globalSignature.size() == 64; }
};

// The text of a .pub file: an "untrusted comment:" line, then the key in base64.
// An invalid key (empty) when the text is anything else; *error says what.
MinisignKey parseMinisignKey(const QByteArray &text, QString *error = nullptr);
// The text of a .minisig file: four lines (untrusted comment, signature, trusted
// comment, global signature). An invalid record when the text is anything else.
MinisignSignature parseMinisignSignature(const QByteArray &text, QString *error = nullptr);

// Follows a file's bytes as they arrive and tells at the end whether a signature
// holds for them. A prehashed signature needs only the running BLAKE2b-512; the
// legacy form signs the file itself, whose bytes are then kept until the end.
class MinisignCheck
{
public:
    MinisignCheck(const MinisignKey &key, const MinisignSignature &signature);
    ~MinisignCheck();
    MinisignCheck(const MinisignCheck &) = delete;
    MinisignCheck &operator=(const MinisignCheck &) = delete;

    void addData(const char *data, qint64 size);
    // Empty when the signature holds for every byte added, with the key; otherwise why not.
    QString result();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The whole check for bytes at hand (tests, small files).
QString verifyMinisign(const MinisignKey &key, const MinisignSignature &signature, const QByteArray &data);
