#include "cli/ExitTable.h"

#include <csignal>

int exitCodeOf(FlowEnd::Kind kind, int signal)
{
    using K = FlowEnd::Kind;
    switch (kind) {
    case K::Flashed: return 0;
    // It often did succeed: the next sighting of the device settles the history.
    case K::Unconfirmed: return 0;
    case K::VersionRead: return 0;
    case K::Rebooted: return 0;
    case K::Offered: return 0;
    // Not confirmed by the flashing program: a script should look again later.
    case K::FinishesAlone: return 1;
    case K::FlashFailed: return 1;
    case K::FlashNotStarted: return 1;
    case K::WindowsFilesMissing: return 1;
    case K::WineMissing: return 1;
    case K::EmptyPackage: return 1;
    case K::DownloadFailed: return 1;
    case K::Damaged: return 1;
    case K::UnsafeName: return 1;
    case K::SignatureMissing: return 1;
    case K::SignatureMalformed: return 1;
    case K::SignatureWrong: return 1;
    case K::ClaimsMissing: return 1;
    case K::ClaimsWrongModel: return 1;
    case K::ClaimsWrongVersion: return 1;
    case K::ClaimsWrongPackage: return 1;
    case K::Replayed: return 1;
    case K::Expired: return 1;
    case K::KeyRefused: return 1;
    case K::LookupFailed: return 1;
    case K::VersionUnread: return 1;
    case K::RebootFailed: return 1;
    case K::DeviceChanged: return 1;
    case K::Busy: return 1;
    // Nothing flashed: a flash that could not be locked or remembered is not begun.
    case K::LockFailed: return 1;
    case K::RecordFailed: return 1;
    case K::Usage: return 2;
    case K::NoFile: return 2;
    case K::Declined: return 2;
    case K::NoDevice: return 3;
    case K::Duplicate: return 4;
    case K::NothingOffered: return 5;
    case K::LockHeld: return 6;
    case K::ModelMismatch: return 7;
    // The flash ran, the device still runs the old firmware.
    case K::NotTaken: return 8;
    // Nothing was touched: the command names no device among several.
    case K::SeveralDevices: return 10;
    // The machine or the device is not ready: a script may try again later.
    case K::BatteryLow: return 9;
    case K::DevicePlaying: return 9;
    case K::NoRoom: return 9;
    // As a shell reports a death by that signal: 130 Ctrl-C, 143 SIGTERM, 129 SIGHUP.
    case K::Interrupted: return 128 + (signal > 0 ? signal : SIGINT);
    }
    return 1;
}
