// Which input method the process leaves to GTK and when the web views draw
// through GL, from the user's input method settings.
#include <gtest/gtest.h>

#include <string>

#include "platform/toolkit_gl.h"

TEST(InputMethod, TheBuiltInModuleOnlyWhereTheUserConfiguredNone) {
    struct Case {
        const char* gtkImModule;
        const char* xModifiers;
        const char* configured;  // the desktop's "gtk-im-module"
        bool throughXim;         // GL stays on for the web views
        const char* set;         // the module set for the process, "" for none
    } cases[] = {
        {nullptr, nullptr, "", false, "gtk-im-context-simple"},
        {"", "", "", false, "gtk-im-context-simple"},
        {nullptr, "@im=none", "", false, "gtk-im-context-simple"},
        {nullptr, "@im=", "", false, "gtk-im-context-simple"},
        {nullptr, "@im=fcitx", "", true, ""},
        {nullptr, "@foo=bar@im=ibus", "", true, ""},
        {"xim", nullptr, "", true, ""},
        {"xim", "@im=fcitx", "", true, ""},
        {"fcitx", "@im=fcitx", "", false, ""},
        {"ibus", nullptr, "", false, ""},
        {nullptr, nullptr, "ibus", false, ""},
    };
    for (const Case& c : cases) {
        const std::string label = std::string(c.gtkImModule ? c.gtkImModule : "(unset)") + " / " +
                                  (c.xModifiers ? c.xModifiers : "(unset)") + " / " + c.configured;
        EXPECT_EQ(inputThroughXInputMethod(c.gtkImModule, c.xModifiers), c.throughXim) << label;
        EXPECT_EQ(inputMethodModuleToSet(c.gtkImModule, c.xModifiers, c.configured), c.set) << label;
    }
}
