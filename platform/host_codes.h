// platform/host_codes.h: two more facilities of the host (platform/host.h,
// implemented beside it in web/ and native/), for order links: random
// tokens a guest cannot guess, and QR codes. Declared apart from host.h,
// which nearly every file includes: the few screens that use them are all
// that change with them.
#pragma once

#include <string>

namespace host {

// `bytes` bytes of the host's cryptographic random source in lower-case hex;
// empty where there is none. A browser has it even over plain http, where
// it offers no random UUIDs.
std::string randomHex(int bytes);

// The QR code of `text` as a PNG data address, `side` pixels square with its
// quiet zone, drawn in `dark` on `light` (CSS colours) at error-correction
// level `level` ("L", "M", "Q" or "H"). Needs the "qrcode" facility loaded;
// empty when it is missing or cannot draw the text.
std::string qrCodeImage(const std::string& text, int side, const std::string& dark, const std::string& light,
                        const std::string& level);

}  // namespace host
