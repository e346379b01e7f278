// tkx-geoip-ranges: writes the baseline country list of the application folder.
//
//   tkx-geoip-ranges CODE NAME IPV4.dat IPV6.dat NOTICE SOURCE OUT
//
// CODE is the country ("RU", "CN"), NAME its name for the header, IPV4.dat and IPV6.dat the
// country databases, NOTICE the databases' copyright and licence (kept in the list as comments,
// as the licence asks of copies), SOURCE a line naming where the data came from. OUT gets one
// CIDR per line after those comments, the form the client's baseline reader takes; it is
// written whole or not at all.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "CountryRanges.h"

namespace {

bool readFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

int fail(const std::string& message) {
    std::cerr << "tkx-geoip-ranges: " << message << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 8) return fail("usage: tkx-geoip-ranges CODE NAME IPV4.dat IPV6.dat NOTICE SOURCE OUT");
    const std::string code = argv[1], name = argv[2], source = argv[6], out = argv[7];
    const int index = geoip::countryIndex(code);
    if (index < 0) return fail("unknown country " + code);

    std::vector<std::string> cidrs;
    for (const char* path : {argv[3], argv[4]}) {
        std::string database;
        if (!readFile(path, database)) return fail(std::string("cannot read ") + path);
        std::string error;
        const auto found = geoip::countryCidrs(database, index, error);
        if (!error.empty()) return fail(std::string(path) + ": " + error);
        if (found.empty()) return fail(std::string(path) + ": no range of " + code);
        cidrs.insert(cidrs.end(), found.begin(), found.end());
    }
    std::string notice;
    if (!readFile(argv[5], notice)) return fail(std::string("cannot read ") + argv[5]);

    std::ostringstream text;
    text << "# Address ranges of " << name << " (" << code << "), routed outside the tunnel when the route\n"
         << "# split for it is on, until the service's own list has been downloaded.\n"
         << "# " << source << "\n#\n";
    std::istringstream lines(notice);
    for (std::string line; std::getline(lines, line);) text << (line.empty() ? "#" : "# " + line) << "\n";
    for (const auto& cidr : cidrs) text << cidr << "\n";

    const std::string temporary = out + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << text.str();
        if (!file.flush()) return fail("cannot write " + temporary);
    }
    if (std::rename(temporary.c_str(), out.c_str()) != 0) return fail("cannot write " + out);
    return 0;
}
