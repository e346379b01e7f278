/*
 * Turns a configuration into the page's protocol and port lists, and turns a chosen row back into
 * a stored preset. A configuration update passes through setUpProtocols(), which works out the two
 * indexes, then selectProtocol() and showPorts(), which fills the view and stores the preset. The
 * user's choices start from the cached configuration instead and end in a reconnect. The work runs
 * inside the map step of a stream, so a failed lookup can throw and be logged by that stream's
 * error handler. Rows are positions in the configuration's own lists, so an index means something
 * only together with the configuration it came from.
 */
#include "presenters/PreferencesPresenter.h"

#include <QCoreApplication>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <stdexcept>

#include "records/ProtocolTables.h"
#include "records/VpnProtocolId.h"

namespace {

// The protocol shown at `index`; std::out_of_range when the list has no such entry.
int protocolAt(const Config& config, int index) {
    // The sign is tested before the conversion to size_t, where -1 would become a huge position.
    // The view's protocol index is -1 until a first choice is shown, so this case does occur.
    if (index < 0 || index >= int(config.protocols.size()))
        throw std::out_of_range("no protocol at index " + std::to_string(index) + " of " +
                                std::to_string(config.protocols.size()));
    return config.protocols[std::size_t(index)];
}

// The preset of `protocol` at `index`; std::out_of_range when there is none.
const ConnectionPreset& presetAt(const Config& config, int protocol, int index) {
    // A protocol without a preset list makes at() throw std::out_of_range too, so both kinds of
    // miss take the same way out.
    const std::vector<ConnectionPreset>& list = config.presets.at(protocol);
    if (index < 0 || index >= int(list.size()))
        throw std::out_of_range("no port at index " + std::to_string(index) + " of " + std::to_string(list.size()) +
                                " for protocol " + std::to_string(protocol));
    return list[std::size_t(index)];
}

// The names of the configuration's protocols, in the interface's language.
std::vector<std::string> protocolLabels(const Config& config) {
    std::vector<std::string> names;
    // Row i of the result must stay config.protocols[i], because the view hands rows back as
    // indexes. An id without a name throws before the view gets the list, rather than being
    // skipped and shifting the later rows.
    for (int id : config.protocols)
        names.push_back(QCoreApplication::translate(protocolNamesContext, protocolNames.at(id).c_str()).toStdString());
    return names;
}

// The labels of the ports of `protocol`; none for the automatic protocol, which has no choice.
std::vector<std::string> portLabels(const Config& config, int protocol) {
    std::vector<std::string> labels;
    // Returning before the lookup means that no preset list is needed here for the automatic
    // protocol; showPorts() does need one.
    if (protocol == VPN_PROTOCOL_AUTO) return labels;
    for (const ConnectionPreset& preset : config.presets.at(protocol))
        labels.push_back(PreferencesPresenter::portLabel(preset));
    return labels;
}

// Gives -1 when no entry equals `preset`; setUpProtocols() clamps that to 0, the first port.
int positionOf(const std::vector<ConnectionPreset>& list, const ConnectionPreset& preset) {
    const auto it = std::find(list.begin(), list.end(), preset);
    return it == list.end() ? -1 : int(it - list.begin());
}

}  // namespace

// Subscribes to nothing yet, so the view gets no calls before initialize(). The view is held as a
// plain pointer and must outlive the presenter.
PreferencesPresenter::PreferencesPresenter(IPreferencesView* view, std::shared_ptr<ITKXRepository> repository,
                                           std::shared_ptr<ISettingsRepository> settings,
                                           std::shared_ptr<IVpnController> vpnController, rx::coordination mainThread)
    : view(view),
      repository(std::move(repository)),
      settings(std::move(settings)),
      vpnController(std::move(vpnController)),
      mainThread(std::move(mainThread)) {}

// The stream callbacks hold a bare `this`, so they have to be cut off before the members go.
PreferencesPresenter::~PreferencesPresenter() { subscriptions.unsubscribe(); }

std::string PreferencesPresenter::portLabel(const ConnectionPreset& preset) {
    // Tested first, so an automatic port reads "Auto" whatever its transport says.
    if (preset.port == ConnectionPreset::automaticPort)
        return QCoreApplication::translate("PreferencesPresenter", "Auto").toStdString();
    if (preset.transport.empty()) return std::to_string(preset.port);
    // Capitals are made for a to z alone, independent of the system's locale: "udp" with port 443
    // gives "UDP/443", and an empty transport has already given "443" above.
    std::string transport = preset.transport;
    std::transform(transport.begin(), transport.end(), transport.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
    return transport + "/" + std::to_string(preset.port);
}

void PreferencesPresenter::initialize() {
    // The work runs inside the pipeline, so that what it throws reaches the error handler.
    subscriptions.add(repository->configUpdates()
                          .observe_on(mainThread)
                          .map([this](const std::optional<Config>& config) {
                              // Logged and not thrown: an error would end the stream, and later
                              // configurations would no longer arrive.
                              if (!config) spdlog::warn("PreferencesPresenter::initialize invalid configPack!");
                              else setUpProtocols(*config);
                              return true;
                          })
                          .subscribe([](bool) {},
                                     [](std::exception_ptr e) {
                                         spdlog::warn("PreferencesPresenter::initialize error: {}", rx::what(e));
                                     }));
}

void PreferencesPresenter::setUpProtocols(const Config& config) {
    view->setProtocols(protocolLabels(config));

    const std::optional<ConnectionPreset> saved = settings->findSavedPreset(config);
    // With nothing saved, the port list and both indexes stay as the view has them, and nothing is
    // stored.
    if (!saved) return;
    const int protocol = saved->protocolId;
    const auto found = std::find(config.protocols.begin(), config.protocols.end(), protocol);
    // The saved protocol is no longer offered. The first protocol's first port is shown instead
    // and, through showPorts(), replaces the saved choice.
    if (found == config.protocols.end()) {
        selectProtocol(0, 0);
        return;
    }
    const int protoIndex = int(found - config.protocols.begin());
    int portIndex = 0;
    const auto list = config.presets.find(protocol);
    // The preset remembered for this protocol goes before the general saved one; a record whose
    // protocolId is 0 counts as none.
    const std::optional<ConnectionPreset> last = settings->connectionPreset(protocol);
    if (last && last->protocolId != 0) {
        // With presets UDP/443, UDP/1194 and TCP/443, a remembered TCP/443 gives index 2. One that
        // has left the list gives -1, raised to 0.
        if (list != config.presets.end()) portIndex = std::max(0, positionOf(list->second, *last));
    } else if (const auto again = settings->findSavedPreset(config); again && again->implementationId == protocol) {
        if (list != config.presets.end()) portIndex = std::max(0, positionOf(list->second, *again));
    }
    // The indexes were found in `config` but are applied to the cached configuration, so both must
    // hold the entries in the same order.
    selectProtocol(protoIndex, portIndex);
}

void PreferencesPresenter::showPorts(const Config& config, int protoIndex, int portIndex) {
    // This lookup and the next can throw, so they come before the first call on the view: an
    // unknown protocol leaves the page as it was.
    const int protocol = protocolAt(config, protoIndex);
    const std::vector<ConnectionPreset>& list = config.presets.at(protocol);
    // The list goes first, so that the port index set below refers to the new rows.
    view->setPorts(portLabels(config, protocol));
    view->setProtoIndex(protoIndex);
    view->setPortIndex(portIndex);
    view->setPortsEnabled(protocol != VPN_PROTOCOL_AUTO);
    // A list without that entry (an empty one included) leaves the stored choice alone.
    if (portIndex < 0 || portIndex >= int(list.size())) {
        spdlog::warn("PreferencesPresenter::selectProtocol: no port at index {} of {} for protocol {}", portIndex,
                     list.size(), protocol);
        return;
    }
    // The automatic protocol is stored through its first preset as well, although the page shows
    // no ports for it.
    settings->setSavedProtocol(list[std::size_t(portIndex)]);
}

// Touches neither the indexes nor the settings and does not reconnect. The lists keep their length
// when just the language changed, so the view rewrites the rows in place.
void PreferencesPresenter::relabel() {
    subscriptions.add(repository->cachedConfig()
                          .take(1)
                          .map([this](const Config& config) {
                              view->setProtocols(protocolLabels(config));
                              const int shown = view->protoIndex();
                              // Before a first choice the index is -1; the port names are then
                              // left out, where protocolAt() would throw.
                              if (shown >= 0 && shown < int(config.protocols.size()))
                                  view->setPorts(portLabels(config, protocolAt(config, shown)));
                              return true;
                          })
                          .subscribe([](bool) {},
                                     [](std::exception_ptr e) {
                                         spdlog::warn("PreferencesPresenter::relabel error: {}", rx::what(e));
                                     }));
}

// Stores the choice without reconnecting, so a configuration update can use it too. take(1) keeps
// later configurations from applying these indexes again. Failures end in this stream's handler
// and do not reach the caller.
void PreferencesPresenter::selectProtocol(int protoIndex, int portIndex) {
    subscriptions.add(repository->cachedConfig()
                          .take(1)
                          .map([this, protoIndex, portIndex](const Config& config) {
                              showPorts(config, protoIndex, portIndex);
                              return true;
                          })
                          .subscribe([](bool) {},
                                     [](std::exception_ptr e) {
                                         spdlog::warn("PreferencesPresenter::selectProtocol error: {}", rx::what(e));
                                     }));
}

void PreferencesPresenter::selectProtoManually(int index) {
    subscriptions.add(repository->cachedConfig()
                          .take(1)
                          .map([this, index](const Config& config) {
                              // selectProtocol() keeps its failures to itself, so without this
                              // check a bad index would still lead to a reconnect.
                              if (index < 0 || index >= int(config.protocols.size())) {
                                  spdlog::error("empty ordered protocols");
                                  return false;
                              }
                              // The cached configuration is delivered during the call, so the new
                              // preset is stored by the time reconnect() runs.
                              selectProtocol(index, 0);
                              vpnController->reconnect();
                              return true;
                          })
                          .subscribe([](bool) {},
                                     [](std::exception_ptr e) {
                                         spdlog::warn("PreferencesPresenter::selectPort error: {}", rx::what(e));
                                     }));
}

void PreferencesPresenter::selectPort(int index) {
    subscriptions.add(repository->cachedConfig()
                          .take(1)
                          .map([this, index](const Config& config) {
                              // Both indexes are checked: a list that changed under the page stores nothing.
                              const int protocol = protocolAt(config, view->protoIndex());
                              // presetAt() throws before anything is stored, which also skips the
                              // reconnect below.
                              settings->setSavedProtocol(presetAt(config, protocol, index));
                              vpnController->reconnect();
                              return true;
                          })
                          .subscribe([](bool) {},
                                     [](std::exception_ptr e) {
                                         spdlog::warn("PreferencesPresenter::selectPort error: {}", rx::what(e));
                                     }));
}
