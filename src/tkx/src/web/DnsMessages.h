// DNS wire messages of API-domain discovery: the queries sent to DNS-over-HTTPS and
// DNS-over-TLS resolvers, and the readers of their answers (wire format and JSON).
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

// Query for `name` of type `qtype` (16 = TXT) with a random non-zero ID, as posted to a
// DoH resolver. Empty labels are skipped; a label over 63 bytes throws
// std::invalid_argument "DNS label too long".
std::vector<uint8_t> buildDnsQuery(const std::string& name, int qtype);

// TXT query for `name` with the given ID, as written to a DoT resolver. A label over
// 63 bytes throws std::runtime_error "Bad domain label length".
QByteArray buildDotQuery(const QString& name, uint16_t id);

// TXT text of a DoH reply body: all character-strings of the first non-empty TXT
// answer, trimmed and without double quotes. Throws std::runtime_error otherwise.
std::string parseWireTxtResponse(const std::string& body);

// TXT text of a JSON DNS reply ("Answer"[0]."data"), trimmed and without double quotes.
std::string parseJsonTxtResponse(const std::string& body);

// First character-string of the first TXT answer of a DoT reply (decoded from UTF-8),
// or the empty text when the reply has no TXT answer. Throws on a malformed message.
QString parseDotTxtReply(const QByteArray& reply);

// Concatenation of the complete character-strings of a TXT RDATA.
std::string concatTxtStrings(const uint8_t* rdata, size_t length);
