// The set-up the end-to-end paste tests share: the real program on an X
// display of the test's own, started on the quiet profile, with GTK started in
// this process for a paste target; at the end the target is closed and the
// program, if it runs, asked to quit. The test starts the program itself
// (`running`) and shows its target (`target`).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include <gtk/gtk.h>

#include "support/paste_target.h"
#include "support/program_lock.h"
#include "support/program_profile.h"
#include "support/subprocess.h"
#include "support/x_display.h"

namespace norvane::test {

// `Base` is ::testing::Test, or ::testing::TestWithParam<...> for a table of cases.
template <typename Base = ::testing::Test>
class ProgramAndPasteTarget : public Base {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(builtProgram()));
        display = std::make_unique<XDisplay>();
        ASSERT_TRUE(quietProfile());
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    }
    void TearDown() override {
        target.reset();
        quitProgramIfRunning(running);
    }

    std::unique_ptr<XDisplay> display;
    Subprocess running;
    std::unique_ptr<PasteTarget> target;
};

}  // namespace norvane::test
