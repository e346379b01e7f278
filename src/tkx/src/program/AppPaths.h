// Where the program finds its files: the certificate bundle and the OpenSSL tool in the
// application folder, and the logs folder under the per-user data folder.
#pragma once

#include <QString>

#include <string>

// applicationDirPath() + "/curl-ca-bundle.pem", in the system's separators.
std::string caBundlePath();
// applicationDirPath() + "/openssl.exe", in the system's separators.
std::string opensslPath();
// AppLocalData + "/logs".
QString logsFolderPath();
