// The proxy every transfer of the cloud client goes through, built from the
// proxy settings that the proxy dialog stores; read once and on reload().
#pragma once

#include <mutex>
#include <string>

class ProxyManager {
public:
    // Created on first use, reading the settings; never destroyed.
    static ProxyManager& instance();

    // Re-reads "setting::network::proxytype", "...proxyhost" and "...proxyport".
    // No type: no proxy. A type with an empty host or port, or a setting that
    // cannot be read, leaves the proxy in force as it is.
    void reload();
    // The proxy URL ("http://host:port", "socks5h://host:port" for the type
    // "socks"); "" for a direct connection.
    std::string getProxy();
    void setProxy(const std::string& proxy);

    // The URL for a stored type, host and port.
    static std::string proxyUrl(const std::string& type, const std::string& host, const std::string& port);

    ProxyManager(const ProxyManager&) = delete;
    ProxyManager& operator=(const ProxyManager&) = delete;

private:
    ProxyManager();

    std::mutex lock;
    std::string proxy;
};
