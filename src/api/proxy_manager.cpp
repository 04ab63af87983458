/*
 * Condenses the stored proxy type, host and port into one URL string and hands out copies of it.
 * The constructor runs reload(), so the first instance() call already reads the settings. The
 * mutex covers only the string: reload() reads the settings and builds the URL before setProxy()
 * takes the lock.
 */
#include "api/proxy_manager.h"

#include "core/setting_keys.h"
#include "core/settings_store.h"

ProxyManager::ProxyManager() { reload(); }

ProxyManager& ProxyManager::instance() {
    static ProxyManager* const manager = new ProxyManager;
    return *manager;
}

std::string ProxyManager::proxyUrl(const std::string& type, const std::string& host, const std::string& port) {
    // "socks" is SOCKS5 with names resolved by the proxy, so the host name of
    // the service never goes to the local resolver behind the user's back.
    const std::string scheme = type == "socks" ? "socks5h" : type;
    const bool bareIpv6 = host.find(':') != std::string::npos && host.front() != '[';
    return scheme + "://" + (bareIpv6 ? "[" + host + "]" : host) + ":" + port;
}

void ProxyManager::reload() {
    auto& settings = SettingsStore::instance();
    const ReadResult type = settings.readValue(SettingKeys::setting_network_proxytype);
    if (type.unreadable()) return;
    if (type.bytes.empty()) {
        setProxy({});
        return;
    }
    const ReadResult host = settings.readValue(SettingKeys::setting_network_proxyhost);
    const ReadResult port = settings.readValue(SettingKeys::setting_network_proxyport);
    if (host.bytes.empty() || port.bytes.empty()) return;
    setProxy(proxyUrl(type.bytes, host.bytes, port.bytes));
}

std::string ProxyManager::getProxy() {
    std::lock_guard<std::mutex> guard(lock);
    return proxy;
}

void ProxyManager::setProxy(const std::string& value) {
    std::lock_guard<std::mutex> guard(lock);
    proxy = value;
}
