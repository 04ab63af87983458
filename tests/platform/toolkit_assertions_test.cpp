// The program's answer to a failed check of the toolkit: one line on standard
// error for each place in the code, without control characters, and the call
// that failed goes on; no dialog, no trap.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <wx/arrstr.h>
#include <wx/debug.h>

#include "platform/toolkit_assertions.h"

namespace {

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(ToolkitChecks, AFailedCheckPrintsOneLineForEachPlaceAndTheCallGoesOn) {
    reportToolkitChecksOnStderr();
    int placeLine = 0;
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
        // clang-format off
        placeLine = __LINE__; wxFAIL_MSG("a state\x1b[2J it did not expect\nsecond line\x07");
        // clang-format on
    }
    // A check in the toolkit's own library, which returns at once.
    wxArrayString none;
    none.RemoveAt(3);
    none.RemoveAt(3);
    // Here, each failed check has returned: no dialog waited, no trap ended the test.
    const std::string printed = ::testing::internal::GetCapturedStderr();
    const std::vector<std::string> lines = linesOf(printed);
    ASSERT_EQ(lines.size(), 2u) << printed;
    EXPECT_NE(lines[0].find("toolkit_assertions_test.cpp:" + std::to_string(placeLine)), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("a state[2J it did not expectsecond line"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("RemoveAt"), std::string::npos) << lines[1];
    EXPECT_EQ(printed.find_first_of("\x1b\x07\r"), std::string::npos);
}

}  // namespace
