// What makes a signed package trusted for one device: the claims its signature carries,
// the sequence of releases seen, the release key file's states and the signing script.
#include "MinisignFixture.h"

#include "verify/Minisign.h"
#include "verify/ReleaseClaims.h"
#include "verify/ReleaseKey.h"
#include "verify/SequenceStore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

// Registering these three enums as metatypes is what lets QTest::addColumn and QFETCH carry them
// as data-table columns in the tests below.
Q_DECLARE_METATYPE(ClaimsVerdict)
Q_DECLARE_METATYPE(ReleaseKey::State)
Q_DECLARE_METATYPE(ReleaseKey::Problem)

// Names in a failure message rather than numbers.
char *toString(ClaimsVerdict verdict)
{
    // QCOMPARE calls this overload to name a ClaimsVerdict in a failure message. The array is
    // indexed by int(verdict), so its order must follow the enum's own order; for example, Expired
    // must be the ninth enumerator, value 8. QTest deletes the returned string with delete[], so
    // it is returned through qstrdup.
    static const char *const names[] = {"Ok",           "Malformed",   "MissingClaim", "WrongModel", "WrongVersion",
                                        "WrongSize",    "WrongDigest", "Replayed",     "Expired"};
    // qstrdup gives QTest a heap copy that it may free, rather than a pointer into the static
    // array.
    return qstrdup(names[int(verdict)]);
}

namespace {

// A fixed "today" keeps the expiry rows independent of the clock. The claim expires=2026-12-13
// still holds on this day and 2026-12-12 does not, so expiry is inclusive of its own day.
const QDate kToday(2026, 12, 13);
// The key id under which sequence numbers are stored. The damaged-sequence rows write the same
// value in hex as their outer JSON key, so that a damaged file names this very key.
const QByteArray kKeyId = QByteArray::fromHex("1cf827e85822552f");

// The digest comes out in lower-case hex because QByteArray::toHex writes lower case. This matters
// because the "upper-case digest" row expects an upper-case digest to be refused as Malformed.
QString sha256Of(const QByteArray &bytes)
{
    // Hashes the whole byte array in one call; the signedClaims rows compare this string against
    // the sha256 claim.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Returns true only when the file opens for writing and every byte is written, so a short write
// fails the QVERIFY around it rather than leaving a partly written fixture.
bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    // The && keeps write from running on a file that failed to open.
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

// Gives an empty array both for an empty file and for one that cannot be opened; the
// damaged-sequence "empty" row relies on the file still reading back as empty.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    // readAll runs only when open succeeded.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Each slot with a _data partner runs once per row of its table. The other slots each run once.
class TestReleaseTrust : public QObject
{
    Q_OBJECT

private slots:
    void signedClaims_data();
    void signedClaims();
    void controlCharactersRefuseClaims_data();
    void controlCharactersRefuseClaims();
    void sequenceKeptAndNeverLowered();
    void damagedSequenceProvesNothing_data();
    void damagedSequenceProvesNothing();
    void keyFileStates_data();
    void keyFileStates();
    void signingScript_data();
    void signingScript();
};

// Each row carries a trusted comment with placeholders, the device model, the highest sequence
// already accepted, an optional edit to the signature file, whether the signature must still
// verify, and the verdict expected from parsing or checking.
void TestReleaseTrust::signedClaims_data()
{
    // The placeholders are filled in signedClaims once the package exists: <size> with its length
    // and <sha256> with its digest.
    QTest::addColumn<QByteArray>("comment"); // <size> and <sha256> stand for the package's
    QTest::addColumn<QString>("device");
    QTest::addColumn<qint64>("highestSeq"); // -1: none accepted yet
    QTest::addColumn<QByteArray>("tamper");  // "from|to" in the .minisig after signing
    QTest::addColumn<bool>("signatureHolds");
    QTest::addColumn<ClaimsVerdict>("verdict");

    // Every field except seq and expires is shared; rows append those two, or build a whole
    // comment when one field must differ.
    const QByteArray head = "kestrelup-release model=DAC version=2.00 size=<size> sha256=<sha256> ";
    // Rows made through this helper leave the signature untouched, so tamper is empty and
    // signatureHolds is true; only the tampered row is written out in full.
    const auto row = [&](const char *name, const QByteArray &comment, const QString &device, qint64 highest,
                         ClaimsVerdict verdict) {
        QTest::newRow(name) << comment << device << highest << QByteArray() << true << verdict;
    };
    // Sequence 7 with an expiry after kToday, so a row using it fails only through the device or
    // highest sequence it is given.
    const QByteArray ok = head + "seq=7 expires=2027-03-01";
    // The highest accepted sequence is 6, below the claimed 7, so every check passes.
    row("all hold", ok, "DAC", 6, ClaimsVerdict::Ok);
    // -1 leaves the offer's highestSeq unset, so any sequence passes for a key with no release
    // accepted yet.
    row("first release under a key", ok, "DAC", -1, ClaimsVerdict::Ok);
    // The same claims in reverse order with an extra notes=x must still be accepted, so parsing
    // goes by key and skips keys it does not know.
    row("unknown keys ignored, any order",
        "kestrelup-release expires=2027-03-01 notes=x seq=7 sha256=<sha256> size=<size> version=2.00 model=DAC", "DAC",
        6, ClaimsVerdict::Ok);
    // The comment claims model Q9Z while the device is DAC.
    row("another model's package", "kestrelup-release model=Q9Z version=2.00 size=<size> sha256=<sha256> seq=7 "
                                   "expires=2027-03-01",
        "DAC", 6, ClaimsVerdict::WrongModel);
    // "AC" appears inside "DAC" but is refused, so the model is matched as a whole value and not
    // as a substring.
    row("device model inside a longer one", ok, "AC", 6, ClaimsVerdict::WrongModel);
    // "DAC2" starts with "DAC" and is still refused; a prefix match would wrongly accept it.
    row("longer model than claimed", ok, "DAC2", 6, ClaimsVerdict::WrongModel);
    // The comparison is case-sensitive: "dac" does not match "DAC".
    row("model in another letter case", ok, "dac", 6, ClaimsVerdict::WrongModel);
    // A comma-separated model list is accepted when any one entry equals the device model exactly.
    row("model named among others", "kestrelup-release model=Q9Z,DAC version=2.00 size=<size> sha256=<sha256> seq=7 "
                                    "expires=2027-03-01",
        "DAC", 6, ClaimsVerdict::Ok);
    // The offer below always names version 2.00, so a claim of 1.00 gives WrongVersion.
    row("wrong version", "kestrelup-release model=DAC version=1.00 size=<size> sha256=<sha256> seq=7 expires=2027-03-01",
        "DAC", 6, ClaimsVerdict::WrongVersion);
    // size=1 against a 60000-byte package gives WrongSize.
    row("size of other bytes", "kestrelup-release model=DAC version=2.00 size=1 sha256=<sha256> seq=7 expires=2027-03-01",
        "DAC", 6, ClaimsVerdict::WrongSize);
    // Sixty-four zeros are a well-formed lower-case digest, so the claims parse and the row fails
    // only at the comparison, as WrongDigest rather than Malformed.
    row("digest of other bytes", "kestrelup-release model=DAC version=2.00 size=<size> sha256=" + QByteArray(64, '0')
                                     + " seq=7 expires=2027-03-01",
        "DAC", 6, ClaimsVerdict::WrongDigest);
    // A highest accepted sequence of 8 above the claimed 7 means an older release is being offered
    // again.
    row("lower seq", ok, "DAC", 8, ClaimsVerdict::Replayed);
    // An equal sequence is accepted, so the same release can be installed again under a key.
    row("equal seq", ok, "DAC", 7, ClaimsVerdict::Ok);
    // Expired the day before kToday.
    row("expired", head + "seq=7 expires=2026-12-12", "DAC", 6, ClaimsVerdict::Expired);
    row("expires today", head + "seq=7 expires=2026-12-13", "DAC", 6, ClaimsVerdict::Ok);
    // Dropping seq leaves a claims line that is well formed but incomplete, which is MissingClaim
    // rather than Malformed.
    row("missing claim", head + "expires=2027-03-01", "DAC", 6, ClaimsVerdict::MissingClaim);
    // Without the leading kestrelup-release word, the comment is treated as carrying no claims at
    // all.
    row("no claims", "Q9Z firmware 3.00, not for DAC", "DAC", 6, ClaimsVerdict::MissingClaim);
    // A key that appears twice is Malformed, even though both values agree.
    row("claim twice", ok + " model=DAC", "DAC", 6, ClaimsVerdict::Malformed);
    // Fields must be separated by exactly one blank; two blanks make the comment Malformed.
    row("two blanks", head + "seq=7  expires=2027-03-01", "DAC", 6, ClaimsVerdict::Malformed);
    // A bare word with no "=" is Malformed, unlike an unknown key=value pair, which is skipped.
    row("word without a value", head + "seq=7 expires=2027-03-01 signed", "DAC", 6, ClaimsVerdict::Malformed);
    // An empty value is Malformed.
    row("empty model", "kestrelup-release model= version=2.00 size=<size> sha256=<sha256> seq=7 expires=2027-03-01",
        "DAC", 6, ClaimsVerdict::Malformed);
    // A sequence must be an unsigned decimal; a leading minus makes it Malformed.
    row("negative seq", head + "seq=-7 expires=2027-03-01", "DAC", 6, ClaimsVerdict::Malformed);
    // 2^64 is one more than the largest 64-bit unsigned value, so a parse that wrapped around
    // would give 0 instead of refusing.
    row("seq past 64 bits", head + "seq=18446744073709551616 expires=2027-03-01", "DAC", 6, ClaimsVerdict::Malformed);
    // The date is well shaped but names no real day; a date parser that rolled it over into March
    // would wrongly accept it.
    row("no such day", head + "seq=7 expires=2027-02-30", "DAC", 6, ClaimsVerdict::Malformed);
    // Only zero-padded YYYY-MM-DD dates are accepted.
    row("day without zeros", head + "seq=7 expires=2027-3-1", "DAC", 6, ClaimsVerdict::Malformed);
    // <SHA256> is replaced with the upper-cased digest, so the digest value is right in everything
    // but its letter case.
    row("upper-case digest", "kestrelup-release model=DAC version=2.00 size=<size> sha256=<SHA256> seq=7 "
                             "expires=2027-03-01",
        "DAC", 6, ClaimsVerdict::Malformed);
    // Made to read like the DAC's release after signing: the global signature catches it,
    // though its claims would all hold.
    QTest::newRow("tampered comment")
        << QByteArray("kestrelup-release model=Q9Z version=2.00 size=<size> sha256=<sha256> seq=7 expires=2027-03-01")
        << "DAC" << qint64(6) << QByteArray("model=Q9Z|model=DAC") << false << ClaimsVerdict::Ok;
}

// Signs a fixed package with the row's comment as the trusted comment, edits the signature file if
// the row says so, and verifies it. It then parses the claims and, when they parse, checks them
// against an offer for the row's device. Whether a comment fails in parsing or in checking, it is
// compared as one verdict.
void TestReleaseTrust::signedClaims()
{
    QFETCH(QByteArray, comment);
    QFETCH(QString, device);
    QFETCH(qint64, highestSeq);
    QFETCH(QByteArray, tamper);
    QFETCH(bool, signatureHolds);
    QFETCH(ClaimsVerdict, verdict);

    // Static, so a single key pair serves every row of the table.
    static const MinisignFixture maker;
    QVERIFY(maker.isValid());
    // 60000 bytes of 'f', so <size> becomes "60000".
    const QByteArray package(60000, 'f');
    const QString sha256 = sha256Of(package);
    // <sha256> and <SHA256> differ in letter case, and QByteArray::replace is case-sensitive, so
    // each placeholder gets only its own form.
    comment.replace("<size>", QByteArray::number(package.size()))
        .replace("<sha256>", sha256.toLatin1())
        .replace("<SHA256>", sha256.toUpper().toLatin1());
    // The comment is passed as the trusted comment, the text that minisign's global signature
    // covers.
    QByteArray minisig = maker.sign(package, false, QString::fromUtf8(comment));
    QVERIFY(!minisig.isEmpty());
    // The edit is made in the signature file after signing, so the trusted comment no longer
    // matches the global signature computed over it.
    if (!tamper.isEmpty())
        minisig.replace(tamper.split('|').at(0), tamper.split('|').at(1));

    // The tampered signature file must still parse; only verification may fail.
    const MinisignSignature signature = parseMinisignSignature(minisig);
    QVERIFY(signature.isValid());
    const QString signatureProblem = verifyMinisign(parseMinisignKey(maker.publicKey()), signature, package);
    // An empty problem string means the signature verified.
    QCOMPARE(signatureProblem.isEmpty(), signatureHolds);

    // The claims are parsed even when verification failed. The tampered row thus shows that its
    // claims alone would pass, leaving the signature as the only check that refuses it.
    const ParsedClaims parsed = parseReleaseClaims(signature.trustedComment);
    ClaimsVerdict got = parsed.verdict;
    if (parsed.isOk()) {
        // A successful parse carries no reason.
        QVERIFY(parsed.reason.isEmpty());
        // What the signing script writes reads back as the same claims.
        QVERIFY(parseReleaseClaims(formatReleaseClaims(parsed.claims)).claims == parsed.claims);
        ReleaseOffer offer;
        offer.model = device;
        // Fixed at 2.00, the version every passing row claims.
        offer.versionNumber = QStringLiteral("2.00");
        offer.size = package.size();
        offer.sha256 = sha256;
        // Left unset for -1, the state of a key with no accepted release.
        if (highestSeq >= 0)
            offer.highestSeq = quint64(highestSeq);
        offer.today = kToday;
        got = checkReleaseClaims(parsed.claims, offer);
    } else {
        // Every refused comment must explain itself through reason.
        QVERIFY2(!parsed.reason.isEmpty(), "a refused comment says why");
    }
    QCOMPARE(got, verdict);
}

// Each row is one control byte or sequence: NUL, CR, an escape sequence, DEL, and the C1 CSI
// character as its two-byte UTF-8 form.
void TestReleaseTrust::controlCharactersRefuseClaims_data()
{
    QTest::addColumn<QByteArray>("control");
    QTest::newRow("NUL") << QByteArray(1, '\0');
    QTest::newRow("carriage return") << QByteArray("\r");
    QTest::newRow("escape") << QByteArray("\x1b[8m");
    QTest::newRow("DEL") << QByteArray("\x7f");
    QTest::newRow("C1 CSI") << QByteArray("\xc2\x9b");
}

// Claims reach the log and a terminal; a control character anywhere refuses them, even
// past a NUL.
void TestReleaseTrust::controlCharactersRefuseClaims()
{
    QFETCH(QByteArray, control);
    // size=1 and a digest of 64 'a' are only meant to be well formed; this test calls the parser
    // alone and never checks claims against a package.
    const QByteArray good = "kestrelup-release model=DAC version=2.00 size=1 sha256=" + QByteArray(64, 'a')
                            + " seq=7 expires=2027-03-01";
    // The baseline must parse, so any Malformed result below comes from the inserted control
    // bytes.
    QVERIFY(parseReleaseClaims(good).isOk());
    // Two placements: right after the model value, inside a known claim, and at the end inside an
    // extra unknown notes key. Control bytes in a key the parser otherwise skips must refuse the
    // comment too.
    for (const QByteArray &place : {QByteArrayLiteral("model=DAC"), QByteArrayLiteral(" notes=x")}) {
        QByteArray comment = good;
        // The notes key is appended together with its control bytes; the model placement inserts
        // them straight after "model=DAC", so for the NUL row the rest of the claims follow the
        // NUL.
        if (place.startsWith(' '))
            comment += place + control;
        else
            comment.replace(place, place + control);
        // Every placement of every control sequence must be Malformed.
        QCOMPARE(parseReleaseClaims(comment).verdict, ClaimsVerdict::Malformed);
    }
}

// Checks that the highest sequence per key and model survives a new instance and can never be
// lowered.
void TestReleaseTrust::sequenceKeptAndNeverLowered()
{
    QTemporaryDir dir;
    // A subfolder of the temporary folder that the test never creates itself.
    const QString folder = dir.filePath(QStringLiteral("setting"));
    // A second key id, used to show that sequences under different keys are kept apart.
    const QByteArray otherKey = QByteArray::fromHex("0011223344556677");
    using Admission = SequenceStore::Admission;
    {
        // Scoped so that this instance is gone before the next one reads the folder, as at a
        // program restart.
        const SequenceStore store(folder);
        // With no file yet, known is true and seq is empty: a proven "nothing accepted". This is
        // unlike the damaged file in the next test, where known is false.
        const SequenceStore::Highest none = store.highest(kKeyId, QStringLiteral("DAC"));
        QVERIFY(none.known);
        QVERIFY(!none.seq);
        // The first sequence for the key and model is admitted.
        QCOMPARE(store.admit(kKeyId, QStringLiteral("DAC"), 2026121301).admission, Admission::Admitted);
    }
    // A new instance is the next start of a program.
    const SequenceStore store(folder);
    // A fresh instance reads the value back from the folder.
    QCOMPARE(store.highest(kKeyId, QStringLiteral("DAC")).seq, std::optional<quint64>(2026121301));
    // One below the stored value is refused, with a reason.
    const SequenceStore::Result lower = store.admit(kKeyId, QStringLiteral("DAC"), 2026121300);
    QCOMPARE(lower.admission, Admission::Replayed);
    QVERIFY(!lower.reason.isEmpty());
    // An equal sequence is admitted again, matching the "equal seq" claims row.
    QCOMPARE(store.admit(kKeyId, QStringLiteral("DAC"), 2026121301).admission, Admission::Admitted);
    // Admitting an equal value leaves the stored value unchanged.
    QCOMPARE(SequenceStore(folder).highest(kKeyId, QStringLiteral("DAC")).seq, std::optional<quint64>(2026121301));
    // Each model under each key rises on its own; values past 2^53 keep every digit.
    QCOMPARE(store.admit(kKeyId, QStringLiteral("Q9Z"), 3).admission, Admission::Admitted);
    // The largest 64-bit value. The damaged-file rows show that a sequence stored as a JSON number
    // is refused; this round trip checks that every digit survives above 2^53, where a double
    // would round.
    QCOMPARE(store.admit(otherKey, QStringLiteral("DAC"), 18446744073709551615ull).admission, Admission::Admitted);
    QCOMPARE(SequenceStore(folder).highest(kKeyId, QStringLiteral("DAC")).seq, std::optional<quint64>(2026121301));
    QCOMPARE(SequenceStore(folder).highest(kKeyId, QStringLiteral("Q9Z")).seq, std::optional<quint64>(3));
    QCOMPARE(SequenceStore(folder).highest(otherKey, QStringLiteral("DAC")).seq,
             std::optional<quint64>(18446744073709551615ull));
    // A key and model pair that was never admitted has no sequence.
    QVERIFY(!SequenceStore(folder).highest(otherKey, QStringLiteral("Q9Z")).seq);
}

// Each row is a sequence file whose contents cannot prove a highest sequence for kKeyId and DAC.
void TestReleaseTrust::damagedSequenceProvesNothing_data()
{
    QTest::addColumn<QByteArray>("contents");
    // Cut off in the middle of the sequence string.
    QTest::newRow("not JSON") << QByteArray("{\"1cf827e85822552f\": {\"DAC\": \"20261");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("an array") << QByteArray("[]");
    // The number 7 is refused because the store expects the sequence as a decimal string.
    QTest::newRow("seq as a number") << QByteArray("{\"1cf827e85822552f\": {\"DAC\": 7}}");
    // A string that is not an unsigned decimal.
    QTest::newRow("seq not decimal") << QByteArray("{\"1cf827e85822552f\": {\"DAC\": \"-7\"}}");
    QTest::newRow("models not an object") << QByteArray("{\"1cf827e85822552f\": \"DAC\"}");
    // "<link>" is a sentinel: instead of writing contents, the test makes the store's file a
    // symbolic link to a path that does not exist.
    QTest::newRow("link to nowhere") << QByteArray("<link>");
}

// Sets up a damaged sequence file, then checks that reading it proves nothing, that admitting any
// sequence is refused, and that the file is left as it was.
void TestReleaseTrust::damagedSequenceProvesNothing()
{
    QFETCH(QByteArray, contents);
    QTemporaryDir dir;
    // The store lives directly in the temporary folder, and filePath names its file there.
    const SequenceStore store(dir.path());
    if (contents == "<link>")
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone")), store.filePath()));
    else
        QVERIFY(writeFile(store.filePath(), contents));

    const SequenceStore::Highest highest = store.highest(kKeyId, QStringLiteral("DAC"));
    // known false, rather than an empty seq: a damaged file must not read as "nothing accepted".
    QVERIFY(!highest.known);
    // The reason names the file, so the user can find it.
    QVERIFY(highest.reason.contains(store.filePath()));
    // Not reset to "nothing accepted", whatever seq comes.
    const SequenceStore::Result result = store.admit(kKeyId, QStringLiteral("DAC"), 99);
    QCOMPARE(result.admission, SequenceStore::Admission::Unprovable);
    QVERIFY(!result.reason.isEmpty());
    // The file must still hold its bytes exactly, and the link must still be a link.
    if (contents != "<link>")
        QCOMPARE(readFile(store.filePath()), contents);
    else
        QVERIFY(QFileInfo(store.filePath()).isSymLink());
}

// Each row prepares the release key path in one way and gives the state and problem
// ReleaseKey::load is expected to report.
void TestReleaseTrust::keyFileStates_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<ReleaseKey::State>("state");
    QTest::addColumn<ReleaseKey::Problem>("problem");
    using S = ReleaseKey::State;
    using P = ReleaseKey::Problem;
    // A missing file is State::None with no problem, which is distinct from Refused.
    QTest::newRow("absent") << "absent" << S::None << P::None;
    QTest::newRow("valid") << "valid" << S::Key << P::None;
    // A link is refused even when its target holds a valid key.
    QTest::newRow("link to a valid key") << "link" << S::Refused << P::Link;
    QTest::newRow("dangling link") << "dangling" << S::Refused << P::Link;
    QTest::newRow("folder") << "folder" << S::Refused << P::Folder;
    // A FIFO made with mkfifo stands for any special file that is not a regular file.
    QTest::newRow("pipe") << "pipe" << S::Refused << P::NotAFile;
    QTest::newRow("unreadable") << "unreadable" << S::Refused << P::Unreadable;
    QTest::newRow("empty") << "empty" << S::Refused << P::Empty;
    // A file holding only blank lines counts as empty.
    QTest::newRow("blank lines") << "blank" << S::Refused << P::Empty;
    QTest::newRow("malformed") << "malformed" << S::Refused << P::Malformed;
}

// Builds the file state named by setup at release.pub, loads it, and checks the state, the
// problem, the parsed key, and whether the reason names the path.
void TestReleaseTrust::keyFileStates()
{
    QFETCH(QString, setup);
    QFETCH(ReleaseKey::State, state);
    QFETCH(ReleaseKey::Problem, problem);

    static const MinisignFixture maker;
    QVERIFY(maker.isValid());
    QTemporaryDir dir;
    // The path under test. real is the link target, which the dangling case never creates.
    const QString path = dir.filePath(QStringLiteral("release.pub"));
    const QString real = dir.filePath(QStringLiteral("real.pub"));
    if (setup == QLatin1String("valid")) {
        QVERIFY(writeFile(path, maker.publicKey()));
    } else if (setup == QLatin1String("link")) {
        QVERIFY(writeFile(real, maker.publicKey()));
        QVERIFY(QFile::link(real, path));
    } else if (setup == QLatin1String("dangling")) {
        QVERIFY(QFile::link(real, path));
    } else if (setup == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else if (setup == QLatin1String("pipe")) {
        // mkfifo returns 0 on success; mode 0600 lets only the owner use the pipe.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (setup == QLatin1String("unreadable")) {
        QVERIFY(writeFile(path, maker.publicKey()));
        // Only the owner's write bit remains, so an ordinary user cannot open the file for
        // reading.
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
        // If the open still succeeds, this process ignores permission bits, and the check must run
        // as another user.
        QFile probe(path);
        if (probe.open(QIODevice::ReadOnly)) {
            // Root reads it anyway: another user looks, into a folder it may enter.
            if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("runuser")).isEmpty())
                QSKIP("this user reads files without read permission, and runuser is not there");
            // Adds execute for others on the temporary folder so that nobody can reach the file
            // inside it.
            QVERIFY(QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFileDevice::ExeOther));
            QProcess other;
            // Runs this same test binary in its --load-key mode as the nobody user. main then
            // prints the state and problem as two numbers.
            other.start(QStringLiteral("runuser"),
                        QStringList{QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"),
                                    QCoreApplication::applicationFilePath(), QStringLiteral("--load-key"), path});
            // Ten seconds for the child to finish.
            QVERIFY(other.waitForFinished(10000));
            // The child prints "state problem" as integers, compared here with the row's values.
            QCOMPARE(other.readAllStandardOutput().trimmed(),
                     QByteArray::number(int(state)) + ' ' + QByteArray::number(int(problem)));
            // The load below would run as root and read the file, so this row ends here.
            return;
        }
    } else if (setup == QLatin1String("empty")) {
        QVERIFY(writeFile(path, QByteArray()));
    } else if (setup == QLatin1String("blank")) {
        QVERIFY(writeFile(path, "\n\n"));
    } else if (setup == QLatin1String("malformed")) {
        // A key file with its header and a cut-off key line.
        QVERIFY(writeFile(path, "untrusted comment: cut\nRWQ\n"));
    }

    const ReleaseKey key = ReleaseKey::load(path);
    QCOMPARE(key.state, state);
    QCOMPARE(key.problem, problem);
    // The parsed key is valid exactly when the state is Key.
    QCOMPARE(key.key.isValid(), state == ReleaseKey::State::Key);
    if (state == ReleaseKey::State::Key)
        QCOMPARE(key.key.publicKey, parseMinisignKey(maker.publicKey()).publicKey);
    // A refusal must name the path; None and Key carry no reason.
    if (state == ReleaseKey::State::Refused)
        QVERIFY2(key.reason.contains(path), qPrintable(key.reason));
    else
        QVERIFY(key.reason.isEmpty());
}

// The claims column is in the order the script takes them after the package path: model, version,
// seq, expires.
void TestReleaseTrust::signingScript_data()
{
    QTest::addColumn<QStringList>("claims"); // model, version, seq, expires
    QTest::addColumn<bool>("signs");
    // The script judges expiry by the real current date, so these rows use today's UTC date, not
    // kToday.
    const QString later = QDateTime::currentDateTimeUtc().date().addDays(90).toString(Qt::ISODate);
    const QString today = QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate);
    QTest::newRow("a release") << QStringList{"DAC", "2.00", "2026121301", later} << true;
    // A release expiring today is still signed, which matches the inclusive expiry in the claims
    // check.
    QTest::newRow("the tool, expiring today") << QStringList{"kestrelup", "1.1", "7", today} << true;
    // A model containing a blank would split into two claims, so the script refuses it.
    QTest::newRow("model with a blank") << QStringList{"DAC X", "2.00", "7", later} << false;
    QTest::newRow("empty version") << QStringList{"DAC", "", "7", later} << false;
    QTest::newRow("seq not a number") << QStringList{"DAC", "2.00", "7a", later} << false;
    QTest::newRow("no such day") << QStringList{"DAC", "2.00", "7", "2027-02-30"} << false;
    QTest::newRow("already expired") << QStringList{"DAC", "2.00", "7", "2020-01-01"} << false;
}

// Runs the signing script on a fixed package, then checks whether it signed, the signature, and
// that the claims it wrote pass the checker for the same model, version, sequence and expiry.
void TestReleaseTrust::signingScript()
{
    QFETCH(QStringList, claims);
    QFETCH(bool, signs);

    static const MinisignFixture maker;
    QVERIFY(maker.isValid());
    QTemporaryDir dir;
    const QString package = dir.filePath(QStringLiteral("DAC_v2.00.bin"));
    const QByteArray bytes(12345, 'p');
    QVERIFY(writeFile(package, bytes));

    QProcess script;
    // KESTREL_SOURCE_DIR is a build-time string joined to the script path. The arguments are the
    // package, the four claims, then the fixture's secret key path.
    script.start(QStringLiteral("bash"), QStringList{QStringLiteral(KESTREL_SOURCE_DIR "/scripts/sign-release.sh"), package}
                                             + claims + QStringList{maker.secretKeyPath()});
    // Closing stdin means a script that reads from it sees end of file instead of waiting until
    // the timeout.
    script.closeWriteChannel();
    // Up to thirty seconds for the script.
    QVERIFY(script.waitForFinished(30000));
    const QByteArray errors = script.readAllStandardError();
    // Exit code 0 exactly when the row expects a signature, and a refused run must leave no
    // .minisig behind.
    QCOMPARE(script.exitCode() == 0, signs);
    QCOMPARE(QFile::exists(package + QStringLiteral(".minisig")), signs);
    if (!signs) {
        // A refusal must write its reason to stderr.
        QVERIFY2(!errors.isEmpty(), "a refusal says why");
        return;
    }

    const MinisignSignature signature = parseMinisignSignature(readFile(package + QStringLiteral(".minisig")));
    QVERIFY(signature.isValid());
    // An empty QString from verifyMinisign means the signature holds for these exact bytes.
    QCOMPARE(verifyMinisign(parseMinisignKey(maker.publicKey()), signature, bytes), QString());
    const ParsedClaims parsed = parseReleaseClaims(signature.trustedComment);
    // The script's claims must parse; the reason is printed on failure.
    QVERIFY2(parsed.isOk(), qPrintable(parsed.reason));
    ReleaseOffer offer;
    offer.model = claims.at(0);
    offer.versionNumber = claims.at(1);
    offer.size = bytes.size();
    offer.sha256 = sha256Of(bytes);
    // highestSeq equals the claimed seq, so passing depends on an equal sequence being accepted.
    offer.highestSeq = claims.at(2).toULongLong();
    // The same real UTC date the script used when checking the expiry.
    offer.today = QDateTime::currentDateTimeUtc().date();
    QCOMPARE(checkReleaseClaims(parsed.claims, offer), ClaimsVerdict::Ok);
    // The expiry written by the script reads back as the same ISO date it was given.
    QCOMPARE(parsed.claims.expires.toString(Qt::ISODate), claims.at(3));
}

// Besides running the tests, this binary serves as the --load-key child of keyFileStates.
int main(int argc, char **argv)
{
    // As another user, started by the test: what that user's programs would make of a key.
    if (argc == 3 && qstrcmp(argv[1], "--load-key") == 0) {
        // The path comes in the local 8-bit encoding, as command-line arguments do.
        const ReleaseKey key = ReleaseKey::load(QString::fromLocal8Bit(argv[2]));
        // Prints the two enum values as integers, the form keyFileStates compares.
        std::printf("%d %d\n", int(key.state), int(key.problem));
        // Returns before any QCoreApplication or test object exists.
        return 0;
    }
    // The test slots use QProcess and file APIs under a running QCoreApplication.
    QCoreApplication application(argc, argv);
    TestReleaseTrust test;
    // Lets QtTest resolve source-relative paths for this file.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_release_trust.moc"
