// Keeping secrets out of log files: the programs' log sinks pass every line through `mask`,
// whoever wrote it (our code, Qt, a library), so that a session token in a link Qt reports, a
// credential in a header or a key in a configuration text never reaches a file that the user
// may send to support.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace log_secrets {

// What stands in a line in place of a secret.
inline constexpr char kMask[] = "********";

// The most characters of a value that are masked: no secret of the system comes near it.
inline constexpr std::size_t kLongestValue = 4096;

// Secret values the program holds (tokens, keys, the link secret): from now on every log line
// has them masked, in every form a writer gives them: as they are, percent-encoded in either
// case, wholly or in part (a link built by Qt's URL classes), or JSON-escaped, also straight
// after a piece of an escape that takes its first characters ("%2", "\u00"). A value that
// holds encoded forms is masked decoded too, and written with only one kind of encoding applied
// (a JSON writer doubles its backslashes and leaves its "%2F"). A value that holds another is masked whole. Values
// shorter than 8 characters are ignored (they would mask ordinary words); a longer value than
// kLongestValue is kept by its first kLongestValue characters, and a warning says so. The few
// hundred values registered last are kept, a value registered again counting as new; only a
// value not yet held makes the matcher again, outside what the log lines wait for. Thread-safe.
void registerSecret(std::string_view value);
// Forgets one value that is no longer in use (a replaced receiver's link secret).
void forgetSecret(std::string_view value);
// Forgets every registered value (for tests).
void forgetSecrets();
// How many times the matcher of the values was made so far (for tests).
std::uint64_t matcherBuildsForTesting();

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
