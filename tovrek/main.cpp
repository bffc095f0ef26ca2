// tovrek: flashes a USB audio device through the chip vendor's library.
// Its console output is read by the GUI, so the texts are part of the contract.
#include "FlashSequence.h"
#include "TextEncoding.h"
#include "VendorApi.h"

#include <cstdio>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <chrono>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#endif

namespace {

void sleepOneSecond()
{
#ifdef _WIN32
    Sleep(1000);
#else
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
#endif
}

// A flash must outlive whoever reads its output: a window that crashes or is killed
// mid-flash would otherwise take the device down half written. Writes to a pipe
// without a reader then fail quietly instead of raising SIGPIPE; a standard stream
// that was never open gets /dev/null, so that no file the library opens lands on
// descriptor 1 and receives our output.
void keepRunningWithoutReader()
{
#ifndef _WIN32
    std::signal(SIGPIPE, SIG_IGN);
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (null >= 0 && null != fd) {
                dup2(null, fd);
                close(null);
            }
        }
    }
#endif
}

// Once the flash begins nothing but its end may stop it: a closed terminal, a Ctrl-C or
// a termination meant for the front end's process group would leave the device half
// written.
void ignoreStopSignals()
{
#ifndef _WIN32
    for (int signal : {SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGPIPE})
        std::signal(signal, SIG_IGN);
#endif
}

// Refuses what would not fit the buffers handed to the library.
// Returns the message for stderr, or null when the arguments are usable.
const char *argumentProblem(const std::string &binPath, const std::string &vid,
                            const std::string &pid)
{
    if (vid.size() > kMaxIdLength)
        return "vid is too long (at most 17 characters)\n";
    if (pid.size() > kMaxIdLength)
        return "pid is too long (at most 17 characters)\n";
    try {
        if (ansiToUtf8(binPath).size() >= kFirmwareNameSize)
            return "bin_path is too long (at most 259 bytes as UTF-8)\n";
    } catch (const std::exception &) {
        return "bin_path is not valid text in the current encoding\n";
    }
    return nullptr;
}

// The echo line is read by the front end: a control character in an argument (a
// carriage return in a file name) must not start a line of its own there.
std::string printable(const char *text)
{
    std::string out;
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(text); *c; ++c) {
        if (*c < 0x20 || *c == 0x7f) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", *c);
            out += escaped;
        } else {
            out += char(*c);
        }
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    static_assert(kMaxIdLength == 17, "keep the refusal messages in step");
    keepRunningWithoutReader();
    initTextEncoding();

    std::printf("use:tovrek  bin_path  vid pid usage usagePage \n");
    std::fflush(stdout);
    if (argc != 6) {
        std::fputs("path is empty!", stderr);
        std::fflush(stdout);
        return -1;
    }

    const std::string binPath = argv[1];
    const std::string vid = argv[2];
    const std::string pid = argv[3];
    if (const char *problem = argumentProblem(binPath, vid, pid)) {
        std::fputs(problem, stderr);
        return -1;
    }

    std::printf(" bin_path=%s  vid=%s pid=%s usage=%s usagePage=%s\n", printable(argv[1]).c_str(),
                printable(argv[2]).c_str(), printable(argv[3]).c_str(), printable(argv[4]).c_str(),
                printable(argv[5]).c_str());
    std::fflush(stdout);

    VendorLibrary library;
    if (library.load() != 0) {
        std::fputs("Load btapi.dll failed!", stdout);
        return -1;
    }
    const VendorApi &api = library.api();

    ignoreStopSignals();
    BtHandle handle = api.getSlotHandler(0);
    try {
        FlashSequence(api, handle).run(vid, pid, binPath);
    } catch (...) {
        // Whatever went wrong has been printed as far as it got; the device
        // still needs its handle released below.
    }

    // The last lines ("写固件错误" has no line feed) go out before the library is
    // released: its teardown may hang or crash, and they are the outcome.
    std::fflush(stdout);
    sleepOneSecond(); // lets the device settle before the handle goes
    api.destroyHandler(handle);
    api.globalFreeResource();
    // The library stays loaded until the process ends: a reporting thread of its
    // own may outlive globalFreeResource.
    return 0;
}
