// What the program's own selection owner keeps for requestors that ask and
// never finish: every transfer of a large clip hands over one copy of it, a
// client's transfers are bounded, and they all end when the selection goes to
// another program or new content, when the requestor's windows or the
// requestor go, or when nothing moves for the stall time; the memory comes
// back. A MULTIPLE request far beyond what real requestors send is refused
// and the owner goes on serving.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <vector>

#include <wx/image.h>

#include "base/image_utils.h"
#include "platform/selection_owner.h"
#include "support/event_loop.h"
#include "support/selection_requestor.h"
#include "support/subprocess.h"

namespace norvane::test {
namespace {

using namespace std::chrono_literals;

constexpr int kRequests = 150;
// The owner's own growth allowed while transfers are under way and after they
// end: tens of MB, where a copy per request of the clips here is 150 MB or more.
constexpr long kAllowedGrowthKiB = 32 * 1024;

long vmRssKiB() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// Runs `call` on a thread of its own while this thread's loop serves the
// selection; the requestor bounds each of its own waits.
template <typename Call>
auto beside(Call call) {
    auto result = std::async(std::launch::async, std::move(call));
    waitUntil([&] { return result.wait_for(0s) == std::future_status::ready; }, 180s);
    return result.get();
}

std::string largeText() {
    std::string text(1 << 20, ' ');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    return text;
}

// A photo-sized PNG of noise: its BMP form is 3.2 MB, each made anew when
// not shared.
std::string largeImage() {
    wxImage image(1200, 900);
    std::mt19937 random(7);
    unsigned char* pixels = image.GetData();
    for (int i = 0; i < 1200 * 900 * 3; ++i) pixels[i] = static_cast<unsigned char>(random());
    return imageBytes(image, wxBITMAP_TYPE_PNG);
}

class SelectionTransfers : public ::testing::Test {
protected:
    void SetUp() override {
        wxInitAllImageHandlers();
        // Only what a case does ends its transfers; the stall case shortens it.
        setSelectionTransferStall(1h);
    }
};

enum class Ending { AnotherProgramTakes, ProgramWritesAgain, WindowsDestroyed, RequestorExits, NothingMoves };

struct EndingCase {
    const char* name;
    const char* target;  // UTF8_STRING and STRING of a 1 MiB text; image/bmp of a large image
    SelectionRequestor::Spread spread;
    Ending ending;
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

using Spread = SelectionRequestor::Spread;

const EndingCase kEndings[] = {
    {"TextLost", "UTF8_STRING", Spread::OneWindow, Ending::AnotherProgramTakes},
    {"TextFromWindowsLost", "UTF8_STRING", Spread::WindowEach, Ending::AnotherProgramTakes},
    {"LegacyTextLost", "STRING", Spread::OneWindow, Ending::AnotherProgramTakes},
    {"BitmapLost", "image/bmp", Spread::OneWindow, Ending::AnotherProgramTakes},
    {"TextWrittenOver", "UTF8_STRING", Spread::OneWindow, Ending::ProgramWritesAgain},
    {"TextWindowDestroyed", "UTF8_STRING", Spread::OneWindow, Ending::WindowsDestroyed},
    {"TextFromWindowsDestroyed", "UTF8_STRING", Spread::WindowEach, Ending::WindowsDestroyed},
    {"TextRequestorExits", "UTF8_STRING", Spread::WindowEach, Ending::RequestorExits},
    {"TextStalls", "UTF8_STRING", Spread::OneWindow, Ending::NothingMoves},
    {"BitmapFromWindowsStalls", "image/bmp", Spread::WindowEach, Ending::NothingMoves},
};

class TransferEndings : public SelectionTransfers, public ::testing::WithParamInterface<EndingCase> {};

// Requests of a large clip whose INCR notices are never deleted: they cost
// about one copy of the clip, not one each, and all end with the case's event.
TEST_P(TransferEndings, NeverFinishedTransfersEndAndGiveTheMemoryBack) {
    const EndingCase& c = GetParam();
    const bool image = std::string(c.target) == "image/bmp";
    SelectionContent content;
    content.kind = image ? SelectionContent::Kind::Image : SelectionContent::Kind::Text;
    content.bytes = image ? largeImage() : largeText();
    ASSERT_TRUE(takeSelection(Selection::Clipboard, content));
    const long level = vmRssKiB();

    SelectionRequestor requestor;
    ASSERT_TRUE(requestor);
    const int started = beside([&] { return requestor.ask("CLIPBOARD", c.target, kRequests, c.spread); });
    ASSERT_EQ(started, kRequests) << "every answer begins a transfer in parts";
    EXPECT_GT(selectionTransfersUnderWay(), 0u);
    EXPECT_LT(vmRssKiB() - level, kAllowedGrowthKiB) << "with the transfers under way";

    switch (c.ending) {
        case Ending::AnotherProgramTakes: beside([&] { requestor.takeSelection("CLIPBOARD"); }); break;
        case Ending::ProgramWritesAgain:
            ASSERT_TRUE(takeSelection(Selection::Clipboard, {SelectionContent::Kind::Text, "newer", {}, {}}));
            break;
        case Ending::WindowsDestroyed: beside([&] { requestor.destroyWindows(); }); break;
        case Ending::RequestorExits: requestor.exit(); break;
        case Ending::NothingMoves: setSelectionTransferStall(500ms); break;
    }
    EXPECT_TRUE(waitUntil([] { return selectionTransfersUnderWay() == 0; }))
        << selectionTransfersUnderWay() << " transfers still under way";
    EXPECT_LT(vmRssKiB() - level, kAllowedGrowthKiB) << "after the transfers ended";
}

INSTANTIATE_TEST_SUITE_P(Endings, TransferEndings, ::testing::ValuesIn(kEndings),
                         [](const auto& info) { return std::string(info.param.name); });

// One client asking again and again keeps only its newest transfers; another
// client's are its own. The newest still hand their parts over.
TEST_F(SelectionTransfers, OneClientsTransfersAreBounded) {
    ASSERT_TRUE(takeSelection(Selection::Clipboard, {SelectionContent::Kind::Text, largeText(), {}, {}}));
    SelectionRequestor flood, other;
    ASSERT_TRUE(flood && other);
    ASSERT_EQ(beside([&] { return flood.ask("CLIPBOARD", "UTF8_STRING", kRequests, Spread::WindowEach); }), kRequests);
    EXPECT_EQ(selectionTransfersUnderWay(), kSelectionTransfersPerClient);
    ASSERT_EQ(beside([&] { return other.ask("CLIPBOARD", "UTF8_STRING", 3, Spread::OneWindow); }), 3);
    EXPECT_EQ(selectionTransfersUnderWay(), kSelectionTransfersPerClient + 3);

    // The owner takes deletions in order: once the newest request's part has
    // come, the oldest one's deletion has been seen, and was left unanswered.
    EXPECT_TRUE(beside([&] {
        flood.deleteProperty(0);
        return flood.takePart(kRequests - 1);
    }));
    EXPECT_FALSE(beside([&] { return flood.hasProperty(0); }));
    EXPECT_TRUE(beside([&] { return other.takePart(0); }));
}

// New content ends the transfers of the content it replaces, not those of
// the other selection.
TEST_F(SelectionTransfers, WritingAgainEndsOnlyTheOldContentsTransfers) {
    ASSERT_TRUE(takeSelection(Selection::Clipboard, {SelectionContent::Kind::Text, largeText(), {}, {}}));
    ASSERT_TRUE(takeSelection(Selection::Primary, {SelectionContent::Kind::Text, largeText(), {}, {}}));
    SelectionRequestor clipboard, primary;
    ASSERT_TRUE(clipboard && primary);
    ASSERT_EQ(beside([&] { return clipboard.ask("CLIPBOARD", "UTF8_STRING", 2, Spread::OneWindow); }), 2);
    ASSERT_EQ(beside([&] { return primary.ask("PRIMARY", "UTF8_STRING", 2, Spread::OneWindow); }), 2);
    ASSERT_EQ(selectionTransfersUnderWay(), 4u);

    ASSERT_TRUE(takeSelection(Selection::Clipboard, {SelectionContent::Kind::Text, largeText(), {}, {}}));
    EXPECT_EQ(selectionTransfersUnderWay(), 2u);
    EXPECT_TRUE(beside([&] { return primary.takePart(1); }));
}

// Pairs of a MULTIPLE request: what a clipboard manager keeping an image asks
// for (every target offered) is answered in full; a list far longer than any
// real request is refused, and the owner goes on serving.
TEST_F(SelectionTransfers, MultipleRequestsAreAnsweredUpToWhatRealRequestorsAsk) {
    wxImage small(40, 30);
    small.SetRGB(wxRect(0, 0, 40, 30), 200, 40, 40);
    ASSERT_TRUE(takeSelection(
        Selection::Clipboard,
        {SelectionContent::Kind::Image, imageBytes(small, wxBITMAP_TYPE_PNG), {}, "0123456789abcdef0123456789abcdef"}));
    SelectionRequestor manager;
    ASSERT_TRUE(manager);
    std::vector<std::pair<std::string, std::string>> every;
    for (const std::string& target : beside([&] { return manager.targets("CLIPBOARD"); }))
        if (target != "TARGETS" && target != "MULTIPLE") every.emplace_back(target, "K" + std::to_string(every.size()));
    ASSERT_GE(every.size(), 10u);
    const auto kept = beside([&] { return manager.multiple("CLIPBOARD", every); });
    EXPECT_TRUE(kept.answered);
    EXPECT_EQ(kept.pairs, every) << "a pair was refused";

    ASSERT_TRUE(takeSelection(Selection::Clipboard, {SelectionContent::Kind::Text, "short", {}, {}}));
    std::vector<std::pair<std::string, std::string>> flood;
    for (int i = 0; i < 100000; ++i) flood.emplace_back("UTF8_STRING", "F" + std::to_string(i % 8));
    SelectionRequestor asker;
    ASSERT_TRUE(asker);
    const auto refused = beside([&] { return asker.multiple("CLIPBOARD", flood); });
    EXPECT_FALSE(refused.answered);
    EXPECT_EQ(refused.pairs, flood) << "the list was rewritten";
    EXPECT_EQ(beside([] {
                  return runCommand({"xclip", "-selection", "clipboard", "-o", "-t", "UTF8_STRING"}).out;
              }),
              "short");
}

}  // namespace
}  // namespace norvane::test
