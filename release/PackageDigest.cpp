/*
 * Hands each downloaded chunk to several consumers at once, each in a Lane: a thread with a queue
 * bounded in bytes. addData pushes the same chunk into every lane in turn. finish closes each
 * lane, which drains its queue and joins its thread, and only then reads the hex of the two
 * digests. The MD5 and SHA-256 lanes come first, and the extra consumers follow in the order
 * given. After finish, further chunks are dropped.
 */
#include "release/PackageDigest.h"

#include "digest/StreamDigest.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#ifdef Q_OS_LINUX
#include <pthread.h>
#endif

// One consumer of the chunks, in its own thread.
class PackageDigest::Lane
{
public:
    explicit Lane(std::function<void(const QByteArray &)> consume)
        : m_consume(std::move(consume))
        , m_thread([this] { work(); })
    {
    }
    ~Lane() { close(); }

    void push(const QByteArray &chunk)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // One chunk larger than the bound still goes through, alone.
        m_changed.wait(lock, [&] { return m_bytes == 0 || m_bytes + chunk.size() <= kLaneBytes; });
        m_queue.push_back(chunk);
        m_bytes += chunk.size();
        // The worker sleeps only on an empty queue, so only the first chunk into it needs to wake
        // the worker.
        if (m_queue.size() == 1)
            m_changed.notify_all();
    }

    void close()
    {
        // Makes close idempotent, since the destructor closes again after finish.
        if (!m_thread.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Set under the mutex so the worker cannot miss it between its check and its wait.
            m_closed = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

private:
    void work()
    {
#ifdef Q_OS_LINUX
        // Named, so that a look at the process tells whether a download is still hashing.
        pthread_setname_np(pthread_self(), "PackageDigest");
#endif
        for (;;) {
            QByteArray chunk;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [this] { return !m_queue.empty() || m_closed; });
                // The lane leaves only when it is closed and its queue is empty, so every pushed
                // chunk is consumed before join returns.
                if (m_queue.empty())
                    return;
                // The chunk is consumed outside the lock, so push can go on meanwhile.
                chunk = m_queue.front();
            }
            m_consume(chunk);
            // Counted out only once consumed, so the bound holds what is still in use.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.pop_front();
            m_bytes -= chunk.size();
            // Wakes a push that is waiting for room.
            m_changed.notify_all();
        }
    }

    std::function<void(const QByteArray &)> m_consume;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<QByteArray> m_queue;
    qint64 m_bytes = 0;
    bool m_closed = false;
    std::thread m_thread;
};

PackageDigest::PackageDigest(std::vector<Consumer> extras)
    : m_md5Digest(std::make_unique<StreamDigest>(StreamDigest::Kind::Md5))
    , m_sha256Digest(std::make_unique<StreamDigest>(StreamDigest::Kind::Sha256))
{
    StreamDigest *md5 = m_md5Digest.get();
    StreamDigest *sha256 = m_sha256Digest.get();
    // The digests outlive the lanes, because the lanes are joined in finish or the destructor
    // before the members are destroyed.
    m_lanes.push_back(std::make_unique<Lane>([md5](const QByteArray &chunk) { md5->add(chunk); }));
    m_lanes.push_back(std::make_unique<Lane>([sha256](const QByteArray &chunk) { sha256->add(chunk); }));
    for (Consumer &extra : extras) {
        // Empty functions are skipped; calling one would throw.
        if (extra)
            m_lanes.push_back(std::make_unique<Lane>(std::move(extra)));
    }
}

PackageDigest::~PackageDigest()
{
    finish();
}

void PackageDigest::addData(const QByteArray &chunk)
{
    if (chunk.isEmpty() || m_finished)
        return;
    // A full lane blocks the caller before later lanes receive the chunk, so the reader moves at
    // the pace of the slowest lane.
    for (const auto &lane : m_lanes)
        lane->push(chunk);
}

void PackageDigest::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    for (const auto &lane : m_lanes)
        lane->close();
    // Read only after every lane has been joined, so no thread is still adding to either digest.
    m_md5 = m_md5Digest->hex();
    m_sha256 = m_sha256Digest->hex();
}
