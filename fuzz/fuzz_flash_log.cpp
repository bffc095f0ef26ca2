// A flash log as a front end reads it: written by a runner that may have died mid-record,
// or damaged on disk. Whole records only, the same however the bytes were cut.
#include "FuzzSupport.h"

#include "flash/FlashLog.h"

#include <QByteArray>
#include <QVector>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    silenceQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    QVector<FlashLog::Record> whole;
    int consumed = 0;
    const bool isLog = FlashLog::parse(bytes, whole, consumed);
    FUZZ_CHECK(consumed >= 0 && consumed <= bytes.size());
    if (!isLog)
        return 0;

    // A log cut anywhere reads as the records before the cut.
    const int cut = bytes.isEmpty() ? 0 : int(uint8_t(bytes.back())) * bytes.size() / 256;
    QVector<FlashLog::Record> before;
    int consumedBefore = 0;
    FUZZ_CHECK(FlashLog::parse(bytes.left(cut), before, consumedBefore));
    FUZZ_CHECK(consumedBefore <= consumed && before.size() <= whole.size());
    for (int i = 0; i < before.size(); ++i)
        FUZZ_CHECK(before[i].kind == whole[i].kind && before[i].bytes == whole[i].bytes);

    for (const FlashLog::Record &record : qAsConst(whole)) {
        if (record.kind == FlashLog::Record::Kind::Header) {
            // What is read back is what it writes again.
            if (const std::optional<FlashLog::Header> header = FlashLog::Header::parse(record.bytes)) {
                const std::optional<FlashLog::Header> again = FlashLog::Header::parse(header->toBytes());
                FUZZ_CHECK(again && again->device == header->device && again->package == header->package
                           && again->user == header->user && again->runnerPid == header->runnerPid);
            }
        } else if (record.kind == FlashLog::Record::Kind::End) {
            if (const std::optional<FlashLog::End> end = FlashLog::End::parse(record.bytes)) {
                const std::optional<FlashLog::End> again = FlashLog::End::parse(end->toBytes());
                FUZZ_CHECK(again && again->exitCode == end->exitCode && again->crashed == end->crashed
                           && again->silenced == end->silenced && again->started == end->started);
            }
        }
    }
    return 0;
}
