// Scripts run in a web view by the tests, without the toolkit's blocking
// RunScript. That one waits for its result in an unbounded loop of its own,
// takes as its own the result of any other script that ends meanwhile (the
// window's page commands, a page being replaced), and reports a failed run as
// a logged warning, which the toolkit's GUI log shows as a modal message box.
// Here each run waits, bounded, for its own result, and a failure is a result.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <wx/webview.h>

#include "support/event_loop.h"

namespace norvane::test {

class PageScript {
public:
    explicit PageScript(wxWebView* view) : view_(view), state_(std::make_shared<State>()) {
        // The state outlives the view's binding, whichever goes first.
        view_->Bind(wxEVT_WEBVIEW_SCRIPT_RESULT, [state = state_](wxWebViewEvent& event) {
            const auto id = reinterpret_cast<uintptr_t>(event.GetClientData());
            const auto it = state->pending.find(id);
            if (it == state->pending.end()) {
                event.Skip();
                return;
            }
            it->second = Outcome{event.GetInt() != 0, event.GetString().utf8_string()};
        });
    }

    // The script's output; nothing when it failed, or gave no result within
    // `limit`, or when called while another run of this object waits (a
    // wait's timer may fire inside that wait).
    std::optional<std::string> run(const std::string& script,
                                   std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        if (state_->running) return std::nullopt;
        state_->running = true;
        const uintptr_t id = ++state_->lastId;
        state_->pending[id] = std::nullopt;
        view_->RunScriptAsync(wxString::FromUTF8(script), reinterpret_cast<void*>(id));
        waitUntil([&] { return state_->pending[id].has_value(); }, limit);
        const std::optional<Outcome> outcome = state_->pending[id];
        // A result that comes after the limit finds no entry and is passed on.
        state_->pending.erase(id);
        state_->running = false;
        if (!outcome || !outcome->ok) return std::nullopt;
        return outcome->output;
    }
    // The output, or "<error>".
    std::string text(const std::string& script) { return run(script).value_or("<error>"); }

private:
    struct Outcome {
        bool ok;
        std::string output;
    };
    struct State {
        std::map<uintptr_t, std::optional<Outcome>> pending;
        uintptr_t lastId = 0;
        bool running = false;
    };
    wxWebView* view_;
    std::shared_ptr<State> state_;
};

}  // namespace norvane::test
