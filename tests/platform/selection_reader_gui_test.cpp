// Reads of the clipboard from its owner in the main loop: each outcome is
// told apart (handed over, refused, no answer, no owner), a transfer in
// steps is read whole, and a cancelled request never reports, even when its
// owner answers later. The owners are the test owner program and xclip.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "platform/selection_reader.h"
#include "support/event_loop.h"
#include "support/subprocess.h"

namespace norvane::test {
namespace {

using namespace std::chrono_literals;
using Outcome = SelectionReply::Outcome;

class SelectionReading : public ::testing::Test {
protected:
    // The test owner takes the clipboard the way `way` says (see refusing_owner.cpp).
    void ownerTakes(const std::string& way, const std::string& given) {
        if (way.empty()) return;
        std::vector<std::string> command{
            (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "refusing_owner").string(), way};
        if (!given.empty()) command.push_back(given);
        owner = std::make_unique<Subprocess>(command, false);
        ASSERT_TRUE(waitUntil([] { return selectionOwner("CLIPBOARD") != 0; }));
    }
    // The reply to one request, once it has come; nullopt when none came in a minute.
    static std::optional<SelectionReply> ask(const std::string& target, std::chrono::milliseconds deadline,
                                             size_t limit = kSelectionReadLimit) {
        std::optional<SelectionReply> reply;
        requestSelection(
            "CLIPBOARD", target, [&](SelectionReply r) { reply = std::move(r); }, deadline, limit);
        waitUntil([&] { return reply.has_value(); });
        return reply;
    }

    std::unique_ptr<Subprocess> owner;
};

struct ReplyCase {
    const char* name;
    const char* way;  // of the test owner; "" for no owner
    std::string given;
    const char* target;
    std::chrono::milliseconds deadline;
    Outcome outcome;
    std::string bytes;
    size_t limit = kSelectionReadLimit;
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class SelectionReplies : public SelectionReading, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(SelectionReplies, AreToldApart) {
    const ReplyCase& c = GetParam();
    ownerTakes(c.way, c.given);
    const auto reply = ask(c.target, c.deadline, c.limit);
    ASSERT_TRUE(reply) << "no reply";
    EXPECT_EQ(static_cast<int>(reply->outcome), static_cast<int>(c.outcome));
    EXPECT_EQ(reply->bytes, c.bytes);
    if (c.outcome == Outcome::Read) {
        EXPECT_EQ(reply->type, c.target);
    }
}

const std::string kLong = std::string(3000, 'a') + std::string(3000, 'b');

const ReplyCase kReplies[] = {
    {"NoOwner", "", "", "UTF8_STRING", 5000ms, Outcome::NoOwner, ""},
    {"Refused", "refuses", "", "UTF8_STRING", 5000ms, Outcome::Refused, ""},
    {"NeverAnswered", "silent", "", "UTF8_STRING", 300ms, Outcome::NoAnswer, ""},
    {"StepsAnnouncedNeverSent", "incr-stalls", "", "UTF8_STRING", 300ms, Outcome::NoAnswer, ""},
    {"AnsweredLate", "late", "a second late", "UTF8_STRING", 5000ms, Outcome::Read, "a second late"},
    {"SentInSteps", "incr-slow", kLong, "UTF8_STRING", 5000ms, Outcome::Read, kLong},
    // What passes the request's limit is given up, told before it is read
    // where the owner says the size, else as the steps pass it.
    {"OnePropertyWithinTheLimit", "one-property", "16000000", "UTF8_STRING", 5000ms, Outcome::Read,
     std::string(16000000, 'p')},
    {"OnePropertyAboveTheLimit", "one-property", "16000000", "UTF8_STRING", 5000ms, Outcome::TooLarge, "", 15728640},
    {"StepsAnnouncedAboveTheLimit", "incr-huge", "", "UTF8_STRING", 5000ms, Outcome::TooLarge, "", 15728640},
    {"StepsWithoutEndPassTheLimit", "incr-endless", "", "UTF8_STRING", 5000ms, Outcome::TooLarge, "", 15728640},
};

INSTANTIATE_TEST_SUITE_P(Owners, SelectionReplies, ::testing::ValuesIn(kReplies),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SelectionReading, TargetsAreNamed) {
    ownerTakes("refuses", "");
    const auto reply = ask("TARGETS", 5000ms);
    ASSERT_TRUE(reply);
    ASSERT_EQ(static_cast<int>(reply->outcome), static_cast<int>(Outcome::Read));
    EXPECT_EQ(reply->format, 32);
    const auto names = atomNames(reply->items);
    EXPECT_EQ(names, (std::vector<std::string>{"TARGETS", "UTF8_STRING", "STRING", "TEXT", "text/plain;charset=utf-8"}));
}

// The owner answers in the order it was asked: once the later request has
// its answer, the cancelled one's has come too, and went nowhere.
TEST_F(SelectionReading, ACancelledRequestNeverReports) {
    ownerTakes("late", "late text");
    bool cancelledReported = false;
    const SelectionRequestId first =
        requestSelection("CLIPBOARD", "UTF8_STRING", [&](SelectionReply) { cancelledReported = true; });
    cancelSelectionRequest(first);
    const auto later = ask("UTF8_STRING", 5000ms);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->bytes, "late text");
    EXPECT_FALSE(cancelledReported);
}

}  // namespace
}  // namespace norvane::test
