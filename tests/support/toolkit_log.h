// The toolkit's complaints: every critical and warning of GLib's log (GTK's,
// such as a widget given less than its minimum size, GDK's, GLib's), noted
// while a ToolkitLog lives instead of printed on standard error. GUI thread.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <glib.h>

namespace norvane::test {

class ToolkitLog {
public:
    ToolkitLog() {
        // GTK logs through GLib's structured log, which only a writer sees;
        // a process has one writer, which stays and passes on what no log
        // takes.
        static const bool installed = [] {
            g_log_set_writer_func(&write, nullptr, nullptr);
            return true;
        }();
        (void)installed;
        active() = this;
    }
    ~ToolkitLog() { active() = nullptr; }
    ToolkitLog(const ToolkitLog&) = delete;
    ToolkitLog& operator=(const ToolkitLog&) = delete;

    // "<domain>-CRITICAL: <message>" or "<domain>-WARNING: <message>", in order.
    std::vector<std::string> lines;

private:
    static ToolkitLog*& active() {
        static ToolkitLog* log = nullptr;
        return log;
    }

    static GLogWriterOutput write(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
        const bool complaint = (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) != 0;
        if (active() == nullptr || !complaint) return g_log_writer_default(level, fields, count, data);
        std::string domain;
        std::string message;
        for (gsize i = 0; i < count; ++i) {
            const auto text = [&] {
                const auto* value = static_cast<const char*>(fields[i].value);
                return fields[i].length < 0 ? std::string(value) : std::string(value, fields[i].length);
            };
            if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = text();
            if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = text();
        }
        const char* kind = (level & G_LOG_LEVEL_CRITICAL) != 0 ? "-CRITICAL: " : "-WARNING: ";
        active()->lines.push_back(domain + kind + message);
        return G_LOG_WRITER_HANDLED;
    }
};

}  // namespace norvane::test
