// Bytes shown where people read them (a terminal, a log): a byte that is not
// printable ASCII can neither move the cursor, colour the screen nor begin a
// new log line, since it is shown escaped, as in a C string.
#pragma once

#include <string>
#include <string_view>

namespace zorvin {

// The bytes with every byte outside printable ASCII escaped: \a \b \t \n \v
// \f \r for those controls, \xHH (two lower-case hex digits) for every other
// byte below 0x20, for 0x7F and for every byte from 0x80 on; a backslash is
// shown as two. Printable ASCII (0x20 to 0x7E) stands as it is, so text made
// only of it comes back unchanged.
std::string safe_text(std::string_view bytes);

} // namespace zorvin
