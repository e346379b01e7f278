#include "startup/UsableLocale.h"

#include <QByteArray>
#include <QtGlobal>

#include <boost/filesystem/path.hpp>

#include <cstdlib>
#include <locale>
#include <stdexcept>

namespace startup {

namespace {

// The variable that decides the character conversion, as the C library reads them.
std::string namedBy() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) return std::string(name) + "=" + value;
    }
    return "no variable";
}

}  // namespace

std::string useUsableLocale() {
    try {
        std::locale environment("");
        return {};
    } catch (const std::runtime_error&) {
    }
    std::string fallback = "C";
    try {
        std::locale utf8("C.UTF-8");
        fallback = "C.UTF-8";
    } catch (const std::runtime_error&) {
    }
    const std::string warning =
        "The locale named by " + namedBy() + " is not installed; using the " + fallback + " locale";
    // The file-name conversion makes its locale once, from the environment (even `imbue` makes
    // it first): it is made while LC_ALL names the fallback, and the variable is then put back,
    // so that Qt still reads the language the user asked for.
    const bool wasSet = qEnvironmentVariableIsSet("LC_ALL");
    const QByteArray before = qgetenv("LC_ALL");
    qputenv("LC_ALL", QByteArray::fromStdString(fallback));
    boost::filesystem::path::codecvt();
    if (wasSet) qputenv("LC_ALL", before);
    else qunsetenv("LC_ALL");
    return warning;
}

}  // namespace startup
