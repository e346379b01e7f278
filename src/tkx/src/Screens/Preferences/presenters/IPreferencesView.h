// What the preferences page's presenter calls on its view: the protocol and port lists and
// the choices shown in them, and the protections backed by the settings.
#pragma once

#include <string>
#include <vector>

class IPreferencesView {
 public:
    virtual ~IPreferencesView() = default;
    virtual void setProtocols(const std::vector<std::string>& names) = 0;
    virtual void setPorts(const std::vector<std::string>& labels) = 0;
    virtual void setProtoIndex(int index) = 0;
    // Signals even an unchanged index, so the port box always shows the stored choice.
    virtual void setPortIndex(int index) = 0;
    virtual int portIndex() const = 0;
    virtual int protoIndex() const = 0;
    virtual void setPortsEnabled(bool enabled) = 0;
    virtual void setKillSwitch(bool on) = 0;
    virtual void setLockDown(bool on) = 0;
    virtual void setUseLocalNetworks(bool on) = 0;
};
