#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class StreamDigest;

// MD5 and SHA-256 of a package, taken while the download goes on: the reader hands
// each chunk over (shared, not copied) and reads on. Each digest has a thread of its
// own, so the slower one (MD5, which cannot be split) sets the pace rather than the
// sum of both. Every lane's queue is bounded in bytes, so a slow hash holds the reader
// back instead of filling memory.
class PackageDigest
{
public:
    using Consumer = std::function<void(const QByteArray &)>;
    // Each extra consumer sees every chunk too, in order, in a lane of its own (a
    // signature check, the file the bytes go to).
    explicit PackageDigest(std::vector<Consumer> extras = {});
    ~PackageDigest();
    PackageDigest(const PackageDigest &) = delete;
    PackageDigest &operator=(const PackageDigest &) = delete;

    void addData(const QByteArray &chunk);
    // Waits for every chunk added; then md5() and sha256() hold the lower-case hex.
    void finish();
    QString md5() const { return m_md5; }
    QString sha256() const { return m_sha256; }

    // The most bytes a lane holds before the reader waits: two of the reply's reads,
    // enough to keep a lane busy while the reader writes, little enough to cost no memory.
    static constexpr qint64 kLaneBytes = 512 << 10;

private:
    class Lane;
    // Declared before the lanes, so they outlive the threads that feed them.
    std::unique_ptr<StreamDigest> m_md5Digest;
    std::unique_ptr<StreamDigest> m_sha256Digest;
    std::vector<std::unique_ptr<Lane>> m_lanes;
    bool m_finished = false;
    QString m_md5;
    QString m_sha256;
};
