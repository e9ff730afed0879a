// A capture program of the recording kind on CapHub, as ZelCenter uses it: opens every capture
// device and IpCamLink (client kind 0), writes what it opened and closes. Exit 0 when a capture
// board opened, 1 when none did (said on the error output), as a program of the kind tells its
// user that it has nothing to record.
#include <cstdio>

#include "caphub/CapHub.h"

int main() {
    DDLLInit(0);
    TDdllOpenInfo info{};
    const int32_t channels = DDLLOpen(&info);
    std::printf("channels %d, capture boards found %d, opened %d\n", channels, info.BtFound, info.BtOpened);
    DDLLClose();
    if (info.BtOpened < 1) {
        std::fprintf(stderr, "no capture board opened\n");
        return 1;
    }
    return 0;
}
