#include "release/PackageDigest.h"

#include <openssl/evp.h>

namespace {

// Enough to keep the hashing thread fed across a burst of reads, small enough to
// stay a few MiB at the reply's 1 MiB read buffer.
constexpr std::size_t kMaxQueuedChunks = 8;

struct Digests
{
    EVP_MD_CTX *md5 = EVP_MD_CTX_new();
    EVP_MD_CTX *sha256 = EVP_MD_CTX_new();
    Digests()
    {
        EVP_DigestInit_ex(md5, EVP_md5(), nullptr);
        EVP_DigestInit_ex(sha256, EVP_sha256(), nullptr);
    }
    ~Digests()
    {
        EVP_MD_CTX_free(md5);
        EVP_MD_CTX_free(sha256);
    }
    Digests(const Digests &) = delete;
    Digests &operator=(const Digests &) = delete;
    void add(const QByteArray &chunk)
    {
        EVP_DigestUpdate(md5, chunk.constData(), std::size_t(chunk.size()));
        EVP_DigestUpdate(sha256, chunk.constData(), std::size_t(chunk.size()));
    }
    static QString hex(EVP_MD_CTX *context)
    {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_DigestFinal_ex(context, out, &size);
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(out), int(size)).toHex());
    }
};

} // namespace

PackageDigest::PackageDigest(std::function<void(const QByteArray &)> extra)
    : m_extra(std::move(extra))
    , m_thread([this] { work(); })
{
}

PackageDigest::~PackageDigest()
{
    finish();
}

void PackageDigest::addData(const QByteArray &chunk)
{
    if (chunk.isEmpty())
        return;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_queue.size() < kMaxQueuedChunks; });
    m_queue.push_back(chunk);
    m_changed.notify_all();
}

void PackageDigest::finish()
{
    if (m_finished)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
    }
    m_changed.notify_all();
    m_thread.join();
    m_finished = true;
}

void PackageDigest::work()
{
    Digests digests;
    for (;;) {
        QByteArray chunk;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return !m_queue.empty() || m_closed; });
            if (m_queue.empty())
                break;
            chunk = std::move(m_queue.front());
            m_queue.pop_front();
        }
        m_changed.notify_all();
        digests.add(chunk);
        if (m_extra)
            m_extra(chunk);
    }
    // Read by the owner only after the join in finish().
    m_md5 = Digests::hex(digests.md5);
    m_sha256 = Digests::hex(digests.sha256);
}

void PackageDigest::digestsOf(const QByteArray &data, QString &md5, QString &sha256)
{
    Digests digests;
    digests.add(data);
    md5 = Digests::hex(digests.md5);
    sha256 = Digests::hex(digests.sha256);
}
