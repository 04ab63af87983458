// What reading one stored value found: its bytes, nothing stored, or something
// stored that could not be read, with the reason. Callers that would act on a
// missing value (make a new one, trim, delete) must check for `unreadable`.
// A reader that fills a value of its own (a clip row) leaves `bytes` empty.
#pragma once

#include <string>
#include <utility>

struct ReadResult {
    enum class State { present, absent, unreadable };

    static ReadResult found(std::string bytes) { return {State::present, std::move(bytes), {}}; }
    static ReadResult missing() { return {State::absent, {}, {}}; }
    static ReadResult failed(std::string reason) { return {State::unreadable, {}, std::move(reason)}; }

    bool present() const { return state == State::present; }
    bool absent() const { return state == State::absent; }
    bool unreadable() const { return state == State::unreadable; }

    State state = State::absent;
    std::string bytes;   // empty unless present
    std::string reason;  // empty unless unreadable
};
