#pragma once

#include "digest/VerifiedPackage.h"
#include "flash/FlashRecord.h"

#include <QString>

// The record of a flash not yet ended, and the package it flashes.
class RecordPort
{
public:
    virtual ~RecordPort() = default;

    // A flash whose record cannot be written is not started.
    virtual bool writeFlashRecord(const FlashRecord &record) = 0;
    virtual bool readFlashRecord(FlashRecord &record) = 0;
    virtual void removeFlashRecord() = 0;
    // A local package in one read: its size and digests, which the record, the history
    // row and the flow's end then take (size -1 when it cannot be read whole).
    virtual VerifiedPackage readPackage(const QString &path) = 0;
    // The package of an interrupted flash is still on disk and unchanged.
    virtual bool packageMatches(const FlashRecord &record) = 0;
};
