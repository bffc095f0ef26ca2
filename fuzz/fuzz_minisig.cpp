// A .minisig file as fetched beside a package, checked against a fixed key and file.
#include "FuzzSupport.h"

#include "verify/Minisign.h"

#include <QByteArray>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    silenceQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), int(size));
    const MinisignSignature signature = parseMinisignSignature(text);
    FUZZ_CHECK(!signature.isValid() || (signature.keyId.size() == 8 && signature.signature.size() == 64));
    const MinisignKey key = parseMinisignKey(text);
    // An input is never both a key and a signature.
    FUZZ_CHECK(!(key.isValid() && signature.isValid()));
    // The key of the seeds' signatures, so that mutations of them reach the Ed25519 check
    // itself rather than stopping at the key id or at a key that is no curve point.
    static const MinisignKey fixed =
        parseMinisignKey("untrusted comment: minisign public key 2F552258E827F81C\n"
                         "RWQc+CfoWCJVL5peOyPF97v4pT/PsTIS5VvLWLgCHg8gfZi5uqlLegj7\n");
    FUZZ_CHECK(fixed.isValid());
    // The seeds sign other bytes and nothing else can be signed without the secret key:
    // any accepted input is a forgery.
    FUZZ_CHECK(!verifyMinisign(fixed, signature, QByteArrayLiteral("firmware")).isEmpty());
    return 0;
}
