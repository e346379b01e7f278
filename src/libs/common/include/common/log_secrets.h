// Keeping secrets out of log files: the programs' log sinks pass every line through `mask`,
// whoever wrote it (our code, Qt, a library), so that a session token in a link Qt reports, a
// credential in a header or a key in a configuration text never reaches a file that the user
// may send to support.
#pragma once

#include <string>
#include <string_view>

namespace log_secrets {

// What stands in a line in place of a secret.
inline constexpr char kMask[] = "********";

// Secret values the program holds (tokens, keys, the link secret): from now on every log line
// has them masked, in every form a writer gives them: as they are, percent-encoded in either
// case, wholly or in part (a link built by Qt's URL classes), or JSON-escaped. A value that
// holds another is masked whole. Values shorter than 8 characters are ignored (they would mask
// ordinary words); the few hundred values registered last are kept, a value registered again
// counting as new. Thread-safe.
void registerSecret(std::string_view value);
// Forgets one value that is no longer in use (a replaced receiver's link secret).
void forgetSecret(std::string_view value);
// Forgets every registered value (for tests).
void forgetSecrets();

// The line with secrets masked: the values of parameters and settings whose names speak of
// tokens, secrets, passwords or private keys ("token=...", "PrivateKey = ...", "\"token\":
// \"...\""), the credentials of authorization headers, and every registered value; and the
// host names of links, as maskHostNames masks them. A line without any comes back unchanged.
// Thread-safe.
std::string mask(std::string_view line);

// A text of many lines written into the logs folder past the log sinks (a tool's own log, a
// list the program writes beside the logs) with `mask` applied to each line; line ends stay.
std::string maskLines(std::string_view text);

}  // namespace log_secrets
