/*
 * Sends small JSON messages to an MQTT broker through libmosquitto, whose own thread does the
 * network work. The constructor creates the client and starts that thread, publish hands it a
 * message, and the destructor ends both. A null handle, as with port 0, turns publish and the
 * destructor into no-ops.
 */
#include "localcloud/notices.h"

#include <unistd.h>
#include <cstdio>
#include <mutex>

#include <mosquitto.h>

namespace localcloud {

Notices::Notices(const BrokerOptions& options) {
    if (options.port <= 0) return;
    static std::once_flag library;
    std::call_once(library, [] { mosquitto_lib_init(); });
    const std::string id = "localcloud-" + std::to_string(getpid());
    handle = mosquitto_new(id.c_str(), true, nullptr);
    if (!handle) return;
    mosquitto_username_pw_set(handle, options.user.c_str(), options.password.c_str());
    mosquitto_reconnect_delay_set(handle, 1, 1, false);
    const int rc = mosquitto_connect_async(handle, options.host.c_str(), options.port, 30);
    if (rc != MOSQ_ERR_SUCCESS)
        std::fprintf(stderr, "localcloud: broker %s:%d: %s\n", options.host.c_str(), options.port,
                     mosquitto_strerror(rc));
    // The library's thread keeps the connection and reconnects after a loss.
    mosquitto_loop_start(handle);
}

Notices::~Notices() {
    if (!handle) return;
    // The thread ends its loop after a disconnect, and mosquitto_loop_stop without force waits for
    // that, so this call has to come first.
    mosquitto_disconnect(handle);
    mosquitto_loop_stop(handle, false);
    mosquitto_destroy(handle);
}

void Notices::publish(const nlohmann::json& userId, const std::string& protocol, const nlohmann::json& data) {
    if (!handle) return;
    const std::string topic = "user_id_" + (userId.is_string() ? userId.get<std::string>() : userId.dump());
    const std::string payload = nlohmann::json{{"protocol", protocol}, {"data", data}}.dump();
    mosquitto_publish(handle, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 0, false);
}

}  // namespace localcloud
