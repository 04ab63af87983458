/*
 * Runs a mosquitto broker on a loopback port, with its passwords, configuration and logs in a
 * temporary directory that goes with the object. Construction writes the users, then tries ports
 * until a launch succeeds; a restart launches again on the port already chosen. The broker's log
 * is the source for waiting and counting, both at launch and for callers. Messages are sent by
 * separate mosquitto_pub runs, whose exit code decides the result.
 */
#include "support/mqtt_broker.h"

#include <poll.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace norvane::test {

namespace fs = std::filesystem;

namespace {

int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    // Matches do not overlap: "aa" is found twice in "aaaa". The text sought must not be empty, as
    // the search moves on by its length.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

}  // namespace

MqttBroker::MqttBroker(Users users) {
    std::string pattern = (fs::temp_directory_path() / "norvane-broker-XXXXXX").string();
    // mkdtemp fills in the name in place. If it fails, dir stays empty and the destructor removes
    // nothing.
    if (!mkdtemp(pattern.data())) return;
    dir = pattern;
    const fs::path passwords = dir / "passwords";
    // Without -c, mosquitto_passwd only updates a file that exists, so an empty one is made first.
    std::ofstream(passwords).close();
    fs::permissions(passwords, fs::perms::owner_read | fs::perms::owner_write);
    for (const auto& [name, password] : users)
        if (runCommand({"mosquitto_passwd", "-b", passwords.string(), name, password}).exit_code != 0) return;
    // A port taken between the look-up and the broker's bind is tried again with another.
    for (int attempt = 0; attempt < 5 && !started(); ++attempt) {
        port_ = freeLoopbackPort();
        if (port_ > 0) launch();
    }
}

MqttBroker::~MqttBroker() {
    process.stop();
    std::error_code ignored;
    if (!dir.empty()) fs::remove_all(dir, ignored);
}

bool MqttBroker::launch() {
    ++run;
    // A log for each run makes counts and waits start from zero after a restart, so lines of an
    // earlier run cannot satisfy them.
    logFile = dir / ("broker-" + std::to_string(run) + ".log");
    const fs::path config = dir / ("broker-" + std::to_string(run) + ".conf");
    {
        // The inner scope closes the file, so the configuration is fully written before the broker
        // reads it.
        std::ofstream out(config);
        out << "listener " << port_ << " 127.0.0.1\n"
            << "allow_anonymous false\n"
            << "password_file " << (dir / "passwords").string() << "\n"
            << "persistence false\n"
            << "log_dest file " << logFile.string() << "\n"
            << "log_type all\n"
            << "connection_messages true\n";
        // As root the broker would switch to a user that cannot read the password file.
        if (geteuid() == 0) out << "user root\n";
    }
    // The log must exist before waitForLog puts its watch on it, which may be before the broker
    // has opened it.
    std::ofstream(logFile).close();
    process = Subprocess({"mosquitto", "-c", config.string()});
    if (process.pid() <= 0) return false;
    const std::string ready = "listen socket on port " + std::to_string(port_);
    // The log line alone is not enough: started() must hold too, or the broker is stopped and the
    // constructor can try another port.
    if (waitForLog(ready, 1, std::chrono::seconds(20)) && started()) return true;
    process.stop();
    return false;
}

void MqttBroker::stop() { process.stop(); }

void MqttBroker::kill9() {
    if (process.pid() <= 0) return;
    ::kill(process.pid(), SIGKILL);
    // Collects the killed process; port_ stays as it was, so restart() brings the broker back at
    // the same address.
    process.wait(std::chrono::seconds(10));
}

bool MqttBroker::restart() {
    process.stop();
    return port_ > 0 && launch();
}

std::string MqttBroker::log() const {
    std::ifstream in(logFile);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int MqttBroker::countInLog(const std::string& text) const { return occurrences(log(), text); }

bool MqttBroker::waitForLog(const std::string& text, int times, std::chrono::milliseconds timeout) const {
    // Woken by every write to the log instead of looking at it again and again.
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0) return false;
    // The watch comes before the first count: a line written between a count and the poll is then
    // a queued event that ends the poll at once.
    inotify_add_watch(watch, logFile.c_str(), IN_MODIFY);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool found = false;
    for (;;) {
        // Counts from the start of this run's log, so with one match already there, times = 2
        // waits for one more. Even a zero timeout gets this one look.
        if (countInLog(text) >= times) {
            found = true;
            break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{watch, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) > 0) {
            char events[4096];
            // Empties the queue, or the next poll would return at once for old events; the
            // non-blocking read ends the loop.
            while (read(watch, events, sizeof events) > 0) {
            }
        }
    }
    close(watch);
    return found;
}

bool MqttBroker::publish(const std::string& user, const std::string& password, const std::string& topic,
                         const std::string& payload) const {
    std::vector<std::string> argv{
        "mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(port_), "-u", user, "-P", password, "-t",
        topic,           "-q", "1"};
    if (payload.empty())
        argv.push_back("-n");
    else
        argv.push_back("-s");
    // With -s the whole input is one message, line breaks included.
    return runCommand(argv, payload).exit_code == 0;
}

bool MqttBroker::publishLines(const std::string& user, const std::string& password, const std::string& topic,
                              const std::vector<std::string>& payloads) const {
    std::string input;
    // With -l each line is a message of its own over one connection, so a payload containing a
    // line break would arrive as two.
    for (const std::string& payload : payloads) input += payload + "\n";
    const std::vector<std::string> argv{
        "mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(port_), "-u", user, "-P", password, "-t",
        topic,           "-q", "1",         "-l"};
    return runCommand(argv, input).exit_code == 0;
}

bool MqttBroker::publishRepeated(const std::string& user, const std::string& password, const std::string& topic,
                                 const std::string& payload, int count, std::chrono::milliseconds spacing) const {
    if (payload.empty() || count < 1) return false;
    char delay[32];
    // The delay option takes seconds: 1500 ms becomes "1.500", and three decimals keep whole
    // milliseconds.
    std::snprintf(delay, sizeof delay, "%.3f", std::chrono::duration<double>(spacing).count());
    std::vector<std::string> argv{
        "mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(port_), "-u", user, "-P", password, "-t",
        topic,           "-q", "1",         "-s"};
    argv.insert(argv.end(), {"--repeat", std::to_string(count), "--repeat-delay", delay});
    // The whole series must fit in this minute: 100 messages 500 ms apart take about 50 seconds.
    return runCommand(argv, payload, std::chrono::seconds(60)).exit_code == 0;
}

}  // namespace norvane::test
