#pragma once

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// MD5 and SHA-256 of a package, taken in a thread of their own while the download
// goes on: the reader hands each chunk over (shared, not copied) and reads on, so the
// digests cost the transfer nothing as long as a second core is free. The queue is
// bounded, so a slow hash holds the reader back instead of filling memory.
class PackageDigest
{
public:
    // extra, when set, sees every chunk too, in the hashing thread (a signature check).
    explicit PackageDigest(std::function<void(const QByteArray &)> extra = {});
    ~PackageDigest();
    PackageDigest(const PackageDigest &) = delete;
    PackageDigest &operator=(const PackageDigest &) = delete;

    void addData(const QByteArray &chunk);
    // Waits for every chunk added; then md5() and sha256() hold the lower-case hex.
    void finish();
    QString md5() const { return m_md5; }
    QString sha256() const { return m_sha256; }

    // The two digests of bytes at hand, on the calling thread.
    static void digestsOf(const QByteArray &data, QString &md5, QString &sha256);

private:
    void work();

    std::function<void(const QByteArray &)> m_extra;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<QByteArray> m_queue;
    bool m_closed = false;
    bool m_finished = false;
    QString m_md5;
    QString m_sha256;
    std::thread m_thread;
};
