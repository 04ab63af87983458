/*
 * Runs one agent process per object and talks to it over two pipes: commands go out as text lines,
 * and each reply is expected back as one line of JSON. The constructor prepares a private
 * environment, spawns the program and reads its first line to decide whether it is ready. send
 * writes a command and takes the next line as its reply, so replies are matched to commands by
 * order alone. Bytes read past a line wait in pending_ for the next call, and stop ends the
 * conversation and reaps the process.
 */
#include "support/sync_agent.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace norvane::test {

namespace fs = std::filesystem;

namespace {

fs::path agentProgram() {
    // Found relative to the running test program, not the working directory: a test at
    // build/tests/unit gives build, then build/tools/syncagent/norvane-syncagent.
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" / "syncagent" / "norvane-syncagent";
}

// This process's environment with HOME and the XDG folders below `root`.
std::vector<std::string> environmentBelow(const fs::path& root) {
    const std::pair<const char*, const char*> folders[] = {
        {"HOME", "home"},
        {"XDG_CONFIG_HOME", "home/.config"},
        {"XDG_DATA_HOME", "home/.local/share"},
        {"XDG_CACHE_HOME", "home/.cache"},
        {"XDG_STATE_HOME", "home/.local/state"},
        {"XDG_RUNTIME_DIR", "run"},
    };
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        bool replaced = false;
        // The '=' test after the name keeps variables that merely begin with it: HOMEPAGE=x is
        // copied, HOME=x is dropped. Dropping the old entries first leaves one entry for each
        // replaced name.
        for (const auto& [name, sub] : folders)
            replaced =
                replaced || (std::strncmp(*entry, name, std::strlen(name)) == 0 && (*entry)[std::strlen(name)] == '=');
        if (!replaced) env.emplace_back(*entry);
    }
    for (const auto& [name, sub] : folders) {
        const fs::path dir = root / sub;
        fs::create_directories(dir);
        ::chmod(dir.c_str(), 0700);
        env.push_back(std::string(name) + "=" + dir.string());
    }
    return env;
}

}  // namespace

SyncAgent::SyncAgent(const fs::path& root) : home_(root / "home") {
    std::vector<std::string> env = environmentBelow(root);
    std::vector<char*> envp;
    // envp points into the strings of env, so env must neither change nor go away before the
    // spawn.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = agentProgram().string();
    char* argv[] = {program.data(), nullptr};

    int in[2], out[2];
    // Close-on-exec keeps these descriptors out of other programs the test starts; a stray copy of
    // a write end would hold back end of file. The dup2 actions below give the agent copies
    // without that flag. When a pipe fails, pid_ stays -1 and ready() false.
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // posix_spawn returns an error number and may leave the pid unspecified on failure, so pid_ is
    // put back to -1, which stop takes as nothing to end.
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // With the agent's own ends closed here, its exit shows up as end of file on fromAgent_
    // instead of silence until the timeout.
    toAgent_ = in[1];
    fromAgent_ = out[0];
    if (pid_ <= 0) return;
    // A closed reader must not end the test process with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    const std::string line = readLine(std::chrono::seconds(60));
    // Parsing without exceptions turns an empty or malformed line into a discarded value, which is
    // no object, so ready_ stays false.
    hello_ = nlohmann::json::parse(line, nullptr, false);
    ready_ = hello_.is_object() && hello_.value("ready", false);
}

SyncAgent::~SyncAgent() { stop(std::chrono::seconds(10)); }

// Returns the next line without its newline, or an empty string on timeout, end of file or error.
// If one read brings "a\nb", it returns "a" and keeps "b" in pending_ until the rest of that line
// arrives.
std::string SyncAgent::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto newline = pending_.find('\n');
        if (newline != std::string::npos) {
            std::string line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return line;
        }
        // Computed anew on each round, so output trickling in without a newline can't stretch the
        // wait past the deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || fromAgent_ < 0) return {};
        pollfd p{fromAgent_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
        char buffer[65536];
        const ssize_t n = ::read(fromAgent_, buffer, sizeof buffer);
        if (n <= 0) return {};
        pending_.append(buffer, static_cast<size_t>(n));
    }
}

nlohmann::json SyncAgent::send(const std::string& verb, const nlohmann::json& args, std::chrono::milliseconds timeout) {
    if (toAgent_ < 0) return {{"ok", false}, {"error", "the agent is not running"}};
    const std::string line = verb + " " + args.dump() + "\n";
    size_t written = 0;
    // A pipe may accept only part of a long command, so the rest is sent from where the last write
    // ended. As the constructor ignores SIGPIPE, writing to an agent that is gone fails here and
    // becomes an error reply.
    while (written < line.size()) {
        const ssize_t n = ::write(toAgent_, line.data() + written, line.size() - written);
        if (n <= 0) return {{"ok", false}, {"error", "the agent does not read"}};
        written += static_cast<size_t>(n);
    }
    const std::string reply = readLine(timeout);
    if (reply.empty()) return {{"ok", false}, {"error", "no reply to " + verb}};
    auto parsed = nlohmann::json::parse(reply, nullptr, false);
    if (!parsed.is_object()) return {{"ok", false}, {"error", "not a JSON reply: " + reply}};
    return parsed;
}

nlohmann::json SyncAgent::must(const std::string& verb, const nlohmann::json& args) {
    nlohmann::json reply = send(verb, args);
    // ADD_FAILURE marks the test as failed but doesn't leave it, so the caller still receives the
    // reply and goes on.
    if (!reply.value("ok", false)) ADD_FAILURE() << verb << " " << args.dump() << " -> " << reply.dump();
    return reply;
}

nlohmann::json SyncAgent::row(const std::string& fileHash) {
    // A hash may also appear under other categories; only its "history" row counts. A reply
    // without "rows" is treated as an empty list and gives null.
    const nlohmann::json reply = must("rows");
    for (const auto& row : reply.value("rows", nlohmann::json::array()))
        if (row.value("file_hash", "") == fileHash && row.value("category", "") == "history") return row;
    return nullptr;
}

int SyncAgent::stop(std::chrono::milliseconds timeout) {
    // Once stopped, pid_ is -1, so the destructor's call after an explicit stop does nothing.
    if (pid_ <= 0) return -1;
    if (toAgent_ >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(toAgent_, "quit\n", 5);
        ::close(toAgent_);
        toAgent_ = -1;
    }
    // One deadline covers both draining the output and waiting for the exit. The 100 ms poll below
    // lets the loop look at it regularly.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Its remaining output is read up to its end, so that it never blocks on a full pipe.
    while (fromAgent_ >= 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fromAgent_, POLLIN, 0};
        char buffer[65536];
        if (::poll(&p, 1, 100) > 0 && ::read(fromAgent_, buffer, sizeof buffer) <= 0) {
            ::close(fromAgent_);
            fromAgent_ = -1;
        }
    }
    int status = 0;
    // With WNOHANG, 0 means the agent is still running; its pid means it has ended and been
    // reaped.
    pid_t ended = ::waitpid(pid_, &status, WNOHANG);
    while (ended == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the child's exit, not the code under test
        ended = ::waitpid(pid_, &status, WNOHANG);
    }
    if (ended == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    if (fromAgent_ >= 0) ::close(fromAgent_);
    fromAgent_ = -1;
    // ended is still 0 after the SIGKILL above, which is how a forced end is told from an exit and
    // reported as -1.
    if (ended == 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace norvane::test
