#include "plugins/plugin.h"

#include <chrono>
#include <cstdio>
#include <system_error>

#include "base/printable.h"
#include "plugins/host_process.h"
#include "ui/desktop_hooks.h"

namespace clip::plugin {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

budget& defaultBudget() {
    static budget limits;
    return limits;
}

open_hook& openHook() {
    static open_hook hook = nullptr;
    return hook;
}

bool regularFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// When the program stops waiting for one request.
Clock::time_point deadline() {
    const double seconds = defaultBudget().seconds + kBackstopSeconds;
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

void openAsked(const std::string& url) {
    if (openHook()) openHook()(url);
}

// One line: control characters become spaces, and it is kept short.
std::string oneLine(const std::string& text) {
    std::string line = text.substr(0, 400);
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return line;
}

// A plugin's name (its folder or id) as the lines about it give it: one line, quoted.
std::string named(const std::string& who) { return quoted(oneLine(who)); }

// The description in the helper's answer, within the caps; a broken answer
// ends the helper.
info describedBy(host_process& host, const host_message& reply, std::string& why) {
    if (reply.fields.size() != 7) {
        why = "the helper's answer is broken";
        host.kill_with_group();
        return {};
    }
    if (reply.fields[0] != "1") {
        why = reply.fields[6];
        return {};
    }
    const info described =
        within_caps({true, reply.fields[1], reply.fields[2], reply.fields[3], reply.fields[4], reply.fields[5]});
    if (!described.ok) why = "plugin_bundle_id is longer than " + std::to_string(kMaxPluginBundleId) + " bytes";
    return described;
}

info describeIn(host_process& host, const fs::path& folder, std::string& why) {
    host_message reply;
    const std::string path = folder.string();
    if (!host.ask(host_kind::describe, {path}, host_kind::described, deadline(), {}, reply, why)) return {};
    return describedBy(host, reply, why);
}

}  // namespace

info within_caps(info described) {
    if (described.bundle_id.size() > kMaxPluginBundleId) return {};
    const auto cut = [](std::string& text, size_t max_bytes) { text.resize(cut_at_character(text, max_bytes).size()); };
    cut(described.name, kMaxPluginInfoField);
    cut(described.desc, kMaxPluginDescription);
    cut(described.version, kMaxPluginInfoField);
    cut(described.author, kMaxPluginInfoField);
    return described;
}

void set_open_hook(open_hook hook) { openHook() = hook; }

void open_url(const std::string& url) { openInBrowser(url); }

void plugin::set_budget(const budget& limits) { defaultBudget() = limits; }
budget plugin::current_budget() { return defaultBudget(); }

info read_info_file(const fs::path& folder) {
    if (folder.empty() || !regularFile(folder / "info.lua")) return {};
    host_process host;
    host.set_output_name(folder.filename().string());
    std::string why;
    if (!host.start(defaultBudget(), why)) {
        std::fprintf(stderr, "plugin %s: %s\n", named(folder.string()).c_str(), why.c_str());
        return {};
    }
    info described = describeIn(host, folder, why);
    if (!described.ok)
        std::fprintf(stderr, "plugin %s: info.lua: %s\n", named(folder.string()).c_str(), oneLine(why).c_str());
    return described;
}

plugin::plugin(const fs::path& folder) : plugin(folder, deferred{}) {
    if (read_info() != 0) {
        bundle_id_.clear();
        return;
    }
    if (load_main() != 0) bundle_id_.clear();
}

plugin::plugin(const fs::path& folder, deferred) : folder_(folder), host_(std::make_unique<host_process>()) {
    // Its output goes under its folder's name until its description gives the id.
    host_->set_output_name(folder_.filename().string());
}

std::vector<std::unique_ptr<plugin>> plugin::load_all(const std::vector<fs::path>& folders) {
    std::vector<std::unique_ptr<plugin>> made;
    made.reserve(folders.size());
    for (const fs::path& folder : folders) made.emplace_back(new plugin(folder, deferred{}));
    // Every helper reads its description at once, then loads its code as
    // soon as its description is in: the budgets of slow plugins overlap.
    // While one is waited for, the output of all is passed on, so that none
    // blocks on a full pipe meanwhile.
    std::vector<host_process*> helpers;
    for (const auto& one : made) helpers.push_back(one->host_.get());
    std::vector<char> describing(made.size()), loading(made.size());
    for (size_t i = 0; i < made.size(); ++i) describing[i] = made[i]->sendDescribe();
    for (size_t i = 0; i < made.size(); ++i) {
        plugin& one = *made[i];
        if (describing[i] && one.receiveDescribe(helpers)) loading[i] = one.sendLoad();
        if (!loading[i]) one.bundle_id_.clear();
    }
    for (size_t i = 0; i < made.size(); ++i)
        if (loading[i] && !made[i]->receiveLoad(helpers)) made[i]->bundle_id_.clear();
    return made;
}

plugin::~plugin() { close(); }

void plugin::close() {
    host_->end();
    closed_ = true;
}

int plugin::helper_pid() const { return host_->running() ? host_->pid() : 0; }

info plugin::described() const { return described_; }

void plugin::report(const std::string& reason) const {
    const std::string who = bundle_id_.empty() ? folder_.string() : bundle_id_;
    std::fprintf(stderr, "plugin %s: %s\n", named(who).c_str(), oneLine(reason).c_str());
}

int plugin::read_info() { return sendDescribe() && receiveDescribe() ? 0 : 1; }

bool plugin::sendDescribe() {
    if (folder_.empty() || !regularFile(folder_ / "info.lua")) return false;
    std::string why;
    if (!host_->running() && !host_->start(defaultBudget(), why)) {
        report(why);
        return false;
    }
    deadline_ = deadline();
    const std::string path = folder_.string();
    if (!host_->send(host_kind::describe, {path}, deadline_, why)) {
        report("info.lua: " + why);
        return false;
    }
    return true;
}

bool plugin::receiveDescribe(const std::vector<host_process*>& alongside) {
    std::string why;
    host_message reply;
    info described;
    if (host_->receive(host_kind::described, deadline_, {}, reply, why, alongside))
        described = describedBy(*host_, reply, why);
    name_ = described.name;
    desc_ = described.desc;
    version_ = described.version;
    author_ = described.author;
    bundle_id_ = described.bundle_id;
    described_ = described;
    if (described.ok) host_->set_output_name(bundle_id_);
    if (!described.ok) report("info.lua: " + why);
    return described.ok;
}

int plugin::load_main() { return sendLoad() && receiveLoad() ? 0 : 1; }

bool plugin::sendLoad() {
    loaded_ = false;
    closed_ = false;
    if (folder_.empty() || !regularFile(folder_ / "main.lua")) return false;
    std::string why;
    // The helper that read the description loads the code; a later one
    // starts afresh.
    if (!host_->alive() && !host_->start(defaultBudget(), why)) {
        report(why);
        return false;
    }
    deadline_ = deadline();
    const std::string path = folder_.string();
    if (!host_->send(host_kind::load, {path}, deadline_, why)) {
        report("main.lua: " + why);
        return false;
    }
    return true;
}

bool plugin::receiveLoad(const std::vector<host_process*>& alongside) {
    std::string why;
    host_message reply;
    if (!host_->receive(host_kind::loaded, deadline_, openAsked, reply, why, alongside)) {
        report("main.lua: " + why);
        return false;
    }
    const bool overBudget = reply.fields.size() == 3 && reply.fields[1] == "1";
    if (reply.fields.size() != 3 || (!overBudget && reply.fields[1] != "0")) {
        report("main.lua: a broken answer");
        host_->kill_with_group();
        return false;
    }
    if (reply.fields[0] != "1") {
        report("main.lua: " + reply.fields[2]);
        if (overBudget) {
            // The budget stopped its top level: a helper that failed, killed
            // with what that top level started, as at a deadline.
            host_->kill_with_group();
        } else {
            // Its code raised an error, and the helper answered: it ends alone.
            host_->end();
        }
        return false;
    }
    loaded_ = true;
    return true;
}

bool plugin::loadedHelper() { return sendLoad() && receiveLoad(); }

bool plugin::valid() const {
    return loaded_ && !closed_ && !name_.empty() && !folder_.empty() && !bundle_id_.empty() && !version_.empty() &&
           !author_.empty();
}

std::string plugin::run(const std::string& text) {
    if (text.empty() || !valid()) return {};
    // A helper that was killed or ended is replaced: the top level of
    // "main.lua" runs again.
    if (!host_->alive() && !loadedHelper()) return {};
    host_message reply;
    std::string why;
    const std::string_view sent(text.c_str());
    if (!host_->ask(host_kind::run, {sent}, host_kind::result, deadline(), openAsked, reply, why)) {
        report(why);
        return {};
    }
    if (reply.fields.size() != 3) {
        report("the helper's answer is broken");
        host_->kill_with_group();
        return {};
    }
    if (reply.fields[0] != "1") {
        report(reply.fields[2]);
        return {};
    }
    return reply.fields[1];
}

}  // namespace clip::plugin
