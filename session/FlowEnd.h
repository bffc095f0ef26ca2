#pragma once

#include "digest/VerifiedPackage.h"

#include <QMetaType>
#include <QString>

#include <optional>

// How one flow ended: the session tells it once per flow, the front ends present it.
// To add an outcome: one value in Kind (with its reason word below, in the same
// place), its text where the session ends the flow, and one row in kestrelup-cli's exit
// table (cli/ExitTable.cpp). The compiler points at every switch that lacks the new value.
struct FlowEnd
{
    enum class Kind {
        // Done
        Flashed,        // the flashing program told success; detail: what the device reports after it
        Unconfirmed,    // the program told success, the device has not come back (yet)
        VersionRead,    // detail: the version as the log shows it
        Rebooted,       // the device took the reboot report
        Offered,        // the lookup found a newer release
        // Not confirmed: the program ended while the device completes the update alone
        FinishesAlone,
        // Failed
        FlashFailed,     // the program told a failure, or ended without an outcome
        NotTaken,        // the device came back still reporting the version from before
        FlashNotStarted, // the flashing program could not be started
        WindowsFilesMissing, // detail names them: the vendor's or the maker's files to run through wine
        WineMissing,     // the flashing program is a Windows one and wine is not installed
        EmptyPackage,
        DownloadFailed,
        Damaged,         // the download's digest did not match
        UnsafeName,      // the release names a file that would land outside its folder
        // A release key is shipped and the package's signature
        SignatureMissing,
        SignatureMalformed,
        SignatureWrong,  // does not verify with it
        // or its signed claims do not hold
        ClaimsMissing,      // no claims in the signed comment, or not in their format
        ClaimsWrongModel,   // made for another model
        ClaimsWrongVersion, // not the version the server offered
        ClaimsWrongPackage, // the claimed size or SHA-256 are not the bytes'
        Replayed,           // seq lower than one accepted before, or the sequence unreadable
        Expired,            // past its last valid day
        KeyRefused,      // the release key file is there but no readable key: no download
        LookupFailed,    // the release server was not reached, or refused the lookup
        VersionUnread,   // the device did not tell its name and version
        RebootFailed,    // the device could not be opened, or did not take the report
        DeviceChanged,   // another device was selected while the flow waited
        // Refused before anything was written
        NoDevice,
        Duplicate,
        NothingOffered,
        Busy,            // a flash (or a download) of this session runs
        NoFile,          // no firmware file chosen
        Declined,        // the user answered no
        ModelMismatch,   // the file's name does not match the model, and no one insisted
        LockHeld,        // a flash runs on this machine: another process, or a flashing
                         // program whose front end is gone, holds the machine's flash lock
        LockFailed,      // the machine's flash lock could not be taken for another reason
        RecordFailed,    // the flash record could not be written
        // The machine or the device is not ready, and no one insisted
        BatteryLow,      // on battery below the minimum charge
        DevicePlaying,   // the device's sound card plays or records
        NoRoom,          // the download folder's file system lacks room for the package
        // Told by a front end, never by the session
        Usage,
        SeveralDevices,  // several devices and none named (kestrelup-cli --device)
        Interrupted,
    };

    FlowEnd() = default;
    FlowEnd(Kind kind, const QString &detail = QString())
        : kind(kind)
        , detail(detail)
    {
    }

    Kind kind = Kind::FlashFailed;
    // What a person reads (translated); empty where the flow shows nothing.
    QString detail;

    // What a script needs, taken by the session as the flow ended: a front end never
    // reads the session's state afterwards, which may have moved on (or been reset).
    // A part stays empty where the flow did not get that far.
    struct Device
    {
        QString text;    // as listed
        QString name;    // the text before its first "("
        QString model;   // the name without the maker's prefix
        QString serial;
        QString path;    // its HID interface
        bool isValid() const { return !text.isEmpty(); }
    };
    struct Release
    {
        QString version;
        QString fileName;
        QString md5;
        QString notes;  // with its line breaks
    };
    Device device;
    QString versionBefore;             // as the device told it before the flow acted
    std::optional<Release> offered;    // the release offered for the device
    QString versionExpected;           // what a network upgrade flashed; empty for a local file
    QString versionAfter;              // what the device told after its flash came back
    std::optional<VerifiedPackage> package;  // the package handed to the flashing program

    bool operator==(const FlowEnd &other) const { return kind == other.kind && detail == other.detail; }
};

// A stable English word per kind, for scripts (kestrelup-cli's JSON) and the log.
inline const char *reasonOf(FlowEnd::Kind kind)
{
    using K = FlowEnd::Kind;
    switch (kind) {
    case K::Flashed: return "flashed";
    case K::Unconfirmed: return "unconfirmed";
    case K::VersionRead: return "version-read";
    case K::Rebooted: return "rebooted";
    case K::Offered: return "offered";
    case K::FinishesAlone: return "finishes-alone";
    case K::FlashFailed: return "flash-failed";
    case K::NotTaken: return "not-taken";
    case K::FlashNotStarted: return "flash-not-started";
    case K::WindowsFilesMissing: return "windows-files-missing";
    case K::WineMissing: return "wine-missing";
    case K::EmptyPackage: return "empty-package";
    case K::DownloadFailed: return "download-failed";
    case K::Damaged: return "damaged";
    case K::UnsafeName: return "unsafe-name";
    case K::SignatureMissing: return "signature-missing";
    case K::SignatureMalformed: return "signature-malformed";
    case K::SignatureWrong: return "signature-wrong";
    case K::ClaimsMissing: return "claims-missing";
    case K::ClaimsWrongModel: return "claims-wrong-model";
    case K::ClaimsWrongVersion: return "claims-wrong-version";
    case K::ClaimsWrongPackage: return "claims-wrong-package";
    case K::Replayed: return "replayed";
    case K::Expired: return "expired";
    case K::KeyRefused: return "key-refused";
    case K::LookupFailed: return "lookup-failed";
    case K::VersionUnread: return "version-unread";
    case K::RebootFailed: return "reboot-failed";
    case K::DeviceChanged: return "device-changed";
    case K::NoDevice: return "no-device";
    case K::Duplicate: return "duplicate";
    case K::NothingOffered: return "nothing-offered";
    case K::Busy: return "busy";
    case K::NoFile: return "no-file";
    case K::Declined: return "declined";
    case K::ModelMismatch: return "model-mismatch";
    case K::LockHeld: return "lock-held";
    case K::LockFailed: return "lock-failed";
    case K::RecordFailed: return "record-failed";
    case K::BatteryLow: return "battery-low";
    case K::DevicePlaying: return "device-playing";
    case K::NoRoom: return "no-room";
    case K::Usage: return "usage";
    case K::SeveralDevices: return "several-devices";
    case K::Interrupted: return "interrupted";
    }
    return "unknown";
}

Q_DECLARE_METATYPE(FlowEnd)
