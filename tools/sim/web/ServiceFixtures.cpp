/*
 * Builds the fixed data the simulated service answers with: server list, tunnel templates, network
 * lists and flag pictures. All of it is filled in once by the constructor, with helpers for keys,
 * location entries and images. Values refer to each other across the data, for example a
 * location's flag path and the picture stored under it, so they must be changed together. The
 * tunnel keys are random, so the WireGuard templates differ from one object to the next.
 */
#include "ServiceFixtures.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

#include <openssl/evp.h>

#include <cctype>
#include <stdexcept>
#include <vector>

#include "Base64Text.h"
#include "ServiceTexts.h"

namespace websim {

namespace {

std::string base64(const unsigned char* data, std::size_t size) {
    return simb64::encode(std::string(reinterpret_cast<const char*>(data), size));
}

// Pairs the client's private key with the public key of a second, unrelated pair, whose private
// half is dropped. {ENDPOINT} stays in the text as a placeholder.
std::string wgTemplate(bool amnezia) {
    const auto client = makeTunnelKeyPair();
    const auto server = makeTunnelKeyPair();
    std::string t = "[Interface]\nPrivateKey = " + client.first + "\nAddress = 10.66.0.2/32\nDNS = 10.254.254.254\n";
    // Must be added before [Peer], since these settings belong to the [Interface] section.
    if (amnezia) t += "Jc = 4\nJmin = 40\nJmax = 70\nS1 = 0\nS2 = 0\nH1 = 1\nH2 = 2\nH3 = 3\nH4 = 4\n";
    t += "\n[Peer]\nPublicKey = " + server.second +
         "\nAllowedIPs = 0.0.0.0/0\nEndpoint = {ENDPOINT}\nPersistentKeepalive = 25\n";
    return t;
}

// Valid JSON but not yet a usable configuration: server, server_name, interface_name and address
// are empty, and <DNS> and <local_networks> are placeholders to replace.
const char* const kSingBoxTemplate = R"({
  "log": {"level": "warn"},
  "dns": {"servers": [{"tag": "tunnel", "address": "<DNS>"}]},
  "inbounds": [
    {"type": "tun", "tag": "tun-in", "interface_name": "", "address": [], "mtu": 1280, "auto_route": true,
     "strict_route": true, "stack": "system", "tcp_fast_open": true}
  ],
  "outbounds": [
    {"type": "vless", "tag": "proxy", "server": "", "server_port": 443, "uuid": "00000000-0000-4000-8000-000000000001",
     "flow": "xtls-rprx-vision", "tls": {"enabled": true, "server_name": "", "utls": {"enabled": true}}},
    {"type": "direct", "tag": "direct"}
  ],
  "route": {"rules": [{"ip_cidr": "<local_networks>", "outbound": "direct"}], "final": "proxy"}
}
)";

// One host serves as the host list and as both protocol addresses. Only the flag path uses the
// lowered code: "DE" gives "/flags/de.png" but the SNI "DE.tkx.test".
nlohmann::json location(const std::string& code, const std::string& name, const std::string& nameRu,
                        const std::string& host) {
    std::string lower = code;
    // The cast is needed because tolower is undefined for negative char values.
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    return {{"code", code},
            {"name", name},
            {"name_ru", nameRu},
            {"flagpath", "/flags/" + lower + ".png"},
            {"hosts", {host}},
            {"port_wg", 51820},
            {"port_awg", 3478},
            {"xray_port", 443},
            {"xray_sni", code + ".tkx.test"},
            {"awg_ip", host},
            {"xray_ip", host},
            {"wl", false},
            {"nonrecommended", false}};
}

// A flag picture as the service serves it: a PNG of two horizontal bands, 60 by 40.
std::string flag(const char* top, const char* bottom) {
    QImage image(60, 40, QImage::Format_RGB32);
    // The top colour fills the whole image, then rows 20 to 39 are painted over with the bottom
    // one.
    image.fill(QColor(top));
    for (int y = 20; y < 40; ++y)
        for (int x = 0; x < 60; ++x) image.setPixelColor(x, y, QColor(bottom));
    QByteArray png;
    // The buffer writes straight into `png`, which must therefore outlive it.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) throw std::runtime_error("web API simulator: cannot draw a flag");
    return png.toStdString();
}

}  // namespace

// Returns the private key first, then the public one. Each is 32 raw bytes, so 44 characters in
// Base64.
std::pair<std::string, std::string> makeTunnelKeyPair() {
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr);
    if (!ctx || EVP_PKEY_keygen_init(ctx) <= 0 || EVP_PKEY_keygen(ctx, &key) <= 0) {
        // Also reached when the context was never created; EVP_PKEY_CTX_free accepts null.
        EVP_PKEY_CTX_free(ctx);
        throw std::runtime_error("web API simulator: cannot make a tunnel key");
    }
    EVP_PKEY_CTX_free(ctx);
    unsigned char priv[32], pub[32];
    std::size_t privLen = sizeof priv, pubLen = sizeof pub;
    EVP_PKEY_get_raw_private_key(key, priv, &privLen);
    EVP_PKEY_get_raw_public_key(key, pub, &pubLen);
    EVP_PKEY_free(key);
    return {base64(priv, privLen), base64(pub, pubLen)};
}

ServiceFixtures::ServiceFixtures(const std::string& domain) {
    auto de = location("DE", "Germany", "Германия", "127.0.0.1");
    auto nl = location("nl", "Netherlands", "Нидерланды", "127.0.0.2");
    // Set on this location alone; the list's top-level shadow_awg stays false.
    nl["shadow_awg"] = true;
    auto fi = location("fi", "Finland", "Финляндия", "127.0.0.3");
    fi["shadow"] = false;  // the key alone makes VexLink TLS Plus the preferred protocol
    auto us = location("us", "United States", "США", "127.0.0.4");
    us["nonrecommended"] = true;
    // This entry has no AmneziaWG port of its own, so only the top-level awg_port, 3478, is left
    // for it.
    us.erase("port_awg");
    hosts = {{"domain", domain},
             {"env", "prod"},
             {"check_url", "https://" + domain + "/check"},
             {"locations", {de, nl, fi, us}},
             {"recommended_protocol", "wireguard"},
             {"recommended_port", 51820},
             {"recommended_location", "de"},
             {"recommended_ovpn_proto", "UDP"},
             {"shadow", false},
             {"shadow_awg", false},
             {"shadow_xray", false},
             {"awg_port", 3478},
             {"dns_ad_block", "10.254.254.1"},
             {"dns_tracker_block", "10.254.254.2"},
             {"dns_ad_tracker_block", "10.254.254.3"},
             {"dns_malware_block", "10.254.254.4"},
             {"dns_ad_malware_block", "10.254.254.5"},
             {"dns_tracker_malware_block", "10.254.254.6"},
             {"dns_ad_tracker_malware_block", "10.254.254.7"},
             {"split_ru_allowed", true},
             {"split_cn_allowed", true},
             {"params", {{{"port", "443"}, {"proto", "tcp"}}, {{"port", "51820"}, {"proto", "udp"}}}}};
    // Here a default port stands beside the port list; the next object has the list only.
    wg = {{"template", wgTemplate(false)}, {"ports", {51820, 53}}, {"port", 51820}};
    awg = {{"template", wgTemplate(true)}, {"ports", {3478}}};
    xrayTemplate = kSingBoxTemplate;
    xrayPorts = {{"ports", {443, 8443}}};
    t2s = {{"enable_ipv6", false}, {"mtu", 1280}, {"dns1", "10.254.254.254"}};
    translations = serviceTranslations();
    // Uneven on purpose of input handling: a leading space, a trailing space with CRLF, a blank
    // line and an IPv6 network mean that a reader has to trim lines and skip empty ones.
    ruNetworks = "5.3.0.0/16\n31.13.0.0/17\n 77.88.0.0/18 \r\n\n2a02:6b8::/32\n";
    cnNetworks = "1.0.1.0/24\n1.0.2.0/23\n36.0.0.0/10\n240e::/20\n";
    // The keys must equal the flagpath values made by location(), in lower case; a new location
    // needs its picture added here.
    flags = {{"/flags/de.png", flag("#000000", "#dd0000")},
             {"/flags/nl.png", flag("#ae1c28", "#21468b")},
             {"/flags/fi.png", flag("#ffffff", "#003580")},
             {"/flags/us.png", flag("#b22234", "#3c3b6e")}};
}

}  // namespace websim
