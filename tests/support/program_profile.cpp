/*
 * Prepares a profile, runs the built program on it, and feeds and watches it from outside.
 * Settings below another configuration folder go through the settings tool, run as a child with
 * its own XDG_CONFIG_HOME, while this process's own go straight through SettingsStore. The
 * single-instance lock tells when a start is over, a stored hash tells what was captured, and the
 * clip store is opened read-only.
 */
#include "support/program_profile.h"

#include <chrono>
#include <csignal>
#include <cstdlib>

#include "base/data_paths.h"
#include "base/digests.h"
#include "core/app_info.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "support/program_lock.h"

namespace norvane::test {

namespace fs = std::filesystem;

Subprocess startLoggedProgram(const fs::path& log, std::chrono::seconds limit) {
    const fs::path into = log.empty() ? fs::path(std::getenv("HOME")) / "program.log" : log;
    // The paths go in as $0 and $1, so the shell neither splits nor expands them, and exec puts
    // the program in the shell's place, so pid() names the process whose lock is watched and which
    // gets SIGTERM.
    Subprocess program({"sh", "-c", "exec \"$0\" >>\"$1\" 2>&1", builtProgram().string(), into.string()});
    // An early end also stops the wait; the result is dropped, so the caller gets the process back
    // after a timeout too.
    waitFor([&] { return holdsProgramLock(program.pid()) || !program.running(); }, limit);
    return program;
}

CommandResult programSettings(const fs::path& configHome, const std::vector<std::string>& args) {
    const fs::path tool = builtProgram().parent_path().parent_path() / "tools" / "norvane-settings";
    std::vector<std::string> argv{"env", "XDG_CONFIG_HOME=" + configHome.string(), tool.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv);
}

::testing::AssertionResult signInLikeAgent(SyncAgent& agent, const fs::path& configHome, const nlohmann::json& account,
                                           const std::string& email,
                                           const std::vector<std::pair<std::string, std::string>>& more) {
    const std::string userId = account.value("user_id", "");
    const std::string keySetting = "user_" + userId + "_key";
    const CommandResult storedKey = programSettings(agent.home() / ".config", {"get", keySetting});
    if (storedKey.exit_code != 0) return ::testing::AssertionFailure() << "the agent stores no " << keySetting;
    // The tool's output is cut at its first newline; without one, find gives npos and substr keeps
    // it all.
    std::vector<std::pair<std::string, std::string>> values{
        {"user::token", account.value("token", "")},
        {"user::id", userId},
        {"user::email", email},
        {keySetting, storedKey.out.substr(0, storedKey.out.find('\n'))}};
    values.insert(values.end(), more.begin(), more.end());
    for (const auto& [key, value] : values)
        if (programSettings(configHome, {"set", key, value}).exit_code != 0)
            return ::testing::AssertionFailure() << "norvane-settings did not set " << key;
    return ::testing::AssertionSuccess();
}

bool skipWelcomeWindow() {
    SettingsStore& settings = SettingsStore::instance();
    const std::string key = SettingKeys::info_welcome;
    return settings.setBool(key, true) && settings.setBool(key + AppInfo::kVersion, true);
}

bool quietProfile() {
    SettingsStore::instance().setString(SettingKeys::config_api_root, "http://127.0.0.1:9/");
    return skipWelcomeWindow();
}

void quitProgram(Subprocess& program) {
    ::kill(program.pid(), SIGTERM);
    EXPECT_EQ(program.wait(std::chrono::seconds(30)), 0);
}

void quitProgramIfRunning(Subprocess& program) {
    // The pid is tested first because kill() with 0 or a negative number addresses process groups.
    if (program.pid() > 0 && program.running()) quitProgram(program);
}

bool programCaptured(const std::string& text) {
    return SettingsStore::instance().getString(SettingKeys::history_last_clip_hash).find(md5Hex(text)) !=
           std::string::npos;
}

bool copyUntilCaptured(const std::string& text) {
    return copyUntil(text, "", [&] { return programCaptured(text); });
}

bool copyUntil(const std::string& bytes, const std::string& target, const std::function<bool()>& captured) {
    using namespace std::chrono_literals;
    const std::string offered = target.empty() ? "" : " -t " + target;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        // xclip reads `bytes` from standard input and stays in the background to serve the
        // selection; with its output on /dev/null it holds no inherited pipe open.
        if (runCommand({"sh", "-c", "exec xclip -selection clipboard" + offered + " -i >/dev/null 2>&1"}, bytes)
                .exit_code != 0)
            return false;
        // Each copy gets 2 s, so about 30 fit in the 60 s; the deadline is tested only between
        // copies.
        if (waitFor(captured, 2s)) return true;
    }
    return false;
}

std::unique_ptr<dbconnection> lookAtStore() {
    try {
        return std::make_unique<dbconnection>(dataPath("clip.db"), blake2bDigest(AppInfo::deviceId()),
                                              dbconnection::access::read_only);
    } catch (const dbopen_error& e) {
        ADD_FAILURE() << e.what();
        return nullptr;
    }
}

std::vector<std::string> movedAside() {
    std::vector<std::string> found;
    std::error_code ec;
    // With `ec`, a missing folder gives an empty range rather than an exception, hence an empty
    // list.
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(std::getenv("HOME")) / "Ustrava", ec))
        if (entry.path().filename().string().find(".broken-") != std::string::npos)
            found.push_back(entry.path().string());
    return found;
}

}  // namespace norvane::test
