// The saved copy of the IP camera settings around a run of the IP camera set-up program: taken
// when the program starts, dropped when the configuration is applied, put back on cancel.
#include "platform/registry/registry.h"
#include "zeltest/ZelTI_main.h"

namespace zeltest {

namespace {

std::string ipCamKey() {
    return std::string(kZelKeyPath) + "\\" + kIpCamSubKey;
}

std::string ipCamCopyKey() {
    return std::string(kZelKeyPath) + "\\" + kIpCamCopySubKey;
}

} // namespace

void TMainFormT::DoCopyFolder() {
    try {
        zel::reg::Key::create(kZelKeyPath);
        zel::reg::deleteTree(ipCamCopyKey());
        // The copy exists even when there are no settings yet, so that cancel can tell a copy
        // that stands for "no settings" from one that was never taken.
        zel::reg::Key::create(ipCamCopyKey());
        if (zel::reg::keyExists(ipCamKey()))
            zel::reg::copyTree(ipCamKey(), ipCamCopyKey());
    } catch (const zel::reg::Error& e) {
        reportRegistryFailure(e.what());
    }
}

void TMainFormT::DoNewMainFolder() {
    try {
        zel::reg::deleteTree(ipCamCopyKey());
    } catch (const zel::reg::Error& e) {
        reportRegistryFailure(e.what());
    }
}

void TMainFormT::DoOldMainFolder() {
    try {
        // Without a saved copy the present settings are all there is: they stay.
        if (!zel::reg::keyExists(ipCamCopyKey()))
            return;
        zel::reg::deleteTree(ipCamKey());
        zel::reg::copyTree(ipCamCopyKey(), ipCamKey());
        zel::reg::deleteTree(ipCamCopyKey());
    } catch (const zel::reg::Error& e) {
        reportRegistryFailure(e.what());
    }
}

} // namespace zeltest
