// The first bytes of a file brought by vendor-files: the PE check reads the DOS header
// and the offset it gives, which may point anywhere.
#include "FuzzSupport.h"

#include "flash/VendorFiles.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    silenceQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray head(reinterpret_cast<const char *>(data), int(size));
    const VendorFiles::Machine machine = VendorFiles::machineOf(head);
    // Only a file that starts like a Windows program can be one.
    FUZZ_CHECK(machine == VendorFiles::Machine::NotPe || head.startsWith("MZ"));
    // Bytes after the header change nothing.
    FUZZ_CHECK(VendorFiles::machineOf(head + QByteArray(64, '\0')) == machine || machine == VendorFiles::Machine::NotPe);
    return 0;
}
