// Connection presets of the settings repository: one INI group per protocol, named by the
// protocol's identifier text, and "SavedVPNProtocol" naming the protocol saved last.

#include <QStringList>

#include "records/ProtocolTables.h"
#include "settings/ProdSettings.h"
#include "settings/ProdSettingsRepository.h"

using namespace ProdSettings;

std::optional<ConnectionPreset> ProdSettingsRepository::connectionPreset(int protocolId) {
    const QString group = QString::fromStdString(protocolGuids.left.at(protocolId));
    if (!heldGroup(group)) return ConnectionPreset{};
    const QString prefix = group + QLatin1Char('/');
    ConnectionPreset preset;
    preset.protocolId = protocolId;
    if (heldContains(prefix + "CurrentImplementation")) {
        const std::string text =
            heldValue(prefix + "CurrentImplementation", QString::number(0)).toString().toStdString();
        auto it = protocolGuids.right.find(text);
        if (it == protocolGuids.right.end()) {
            qWarning() << "<< ProdSettings::connectionPreset - unknown stored implementation, no preset";
            return std::nullopt;
        }
        preset.implementationId = it->second;
    } else {
        preset.implementationId = protocolId;
    }
    preset.port = heldValue(prefix + "CurrentPort1", 0).toInt();
    preset.transport = heldValue(prefix + "CurrentConnProtocol", QString()).toString().toStdString();
    return preset;
}

// Both identifier texts are looked up before anything is written, so an unknown id leaves the
// stored preset as it was instead of half replaced.
void ProdSettingsRepository::setConnectionPreset(int protocolId, const ConnectionPreset& preset) {
    const QString group = QString::fromStdString(protocolGuids.left.at(protocolId));
    const QString implementation = QString::fromStdString(protocolGuids.left.at(preset.implementationId));
    auto s = ini();
    s->beginGroup(group);
    s->setValue("CurrentPort1", preset.port);
    s->setValue("CurrentImplementation", implementation);
    s->setValue("CurrentConnProtocol", QString::fromStdString(preset.transport));
    s->endGroup();
}

void ProdSettingsRepository::setSavedProtocol(const ConnectionPreset& preset) {
    const QString protocol = QString::fromStdString(protocolGuids.left.at(preset.protocolId));
    protocolGuids.left.at(preset.implementationId);  // validated before the first write
    {
        auto s = ini();
        s->setValue("SavedVPNProtocol", protocol);
    }
    setConnectionPreset(preset.protocolId, preset);
}

std::optional<ConnectionPreset> ProdSettingsRepository::savedProtocol() {
    const std::string text = heldValue("SavedVPNProtocol", QString()).toString().toStdString();
    if (text.empty()) return std::nullopt;
    auto it = protocolGuids.right.find(text);
    if (it == protocolGuids.right.end()) {
        qWarning() << "<< ProdSettings::savedProtocol - unknown stored protocol, no preset";
        return std::nullopt;
    }
    return connectionPreset(it->second);
}

// The saved choice resolved against what the configuration offers now. A protocol that the
// configuration no longer offers counts as one without presets.
std::optional<ConnectionPreset> ProdSettingsRepository::findSavedPreset(const Config& config) {
    auto offered = [&config](int protocolId) -> const std::vector<ConnectionPreset>* {
        auto it = config.presets.find(protocolId);
        return it == config.presets.end() ? nullptr : &it->second;
    };
    const std::optional<ConnectionPreset> saved = savedProtocol();
    if (saved && saved->protocolId != 0) {
        const auto* list = offered(saved->protocolId);
        if (list && !list->empty()) {
            for (const auto& p : *list)
                if (p.implementationId == saved->implementationId && p.transport == saved->transport &&
                    p.port == saved->port)
                    return p;
            return list->front();
        }
    }
    if (config.protocols.empty()) return std::nullopt;
    const auto* list = offered(config.protocols.front());
    if (!list || list->empty()) return std::nullopt;
    return list->front();
}
