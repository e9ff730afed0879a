// Response, session description and URL parsers over any camera text.
#include "ipcamlink/Parsers.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CRespParser resp;
    resp.Parse(nullptr, text);
    CSdpParser sdp;
    sdp.Parse(text);
    CUrlParser url;
    url.Parse(text);
    return 0;
}
