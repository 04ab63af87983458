// The language the toolkit draws the program's labels in: Simplified Chinese
// whether or not the C library has the zh_CN.UTF-8 locale. Pango takes its
// language once per process, so each case runs in a fresh copy of this test
// program, started in the environment of the case.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <wx/frame.h>
#include <wx/stattext.h>

#include "support/subprocess.h"
#include "support/temp_home.h"
#include "ui/interface_locale.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kProbe = "NORVANE_LANGUAGE_PROBE";

// What the toolkit makes of a label with Han characters that differ between
// the Simplified and the Japanese forms, after the program's start-up steps.
void reportLabel() {
    holdInterfaceTextLanguage();
    setupInterfaceLocale();
    auto* frame = new wxFrame(nullptr, wxID_ANY, "language");
    auto* label = new wxStaticText(frame, wxID_ANY, wxString::FromUTF8("关复插"));
    frame->Show();
    GtkWidget* widget = label->GetHandle();
    PangoContext* context = gtk_widget_get_pango_context(widget);
    PangoLayout* layout = gtk_widget_create_pango_layout(widget, "关复插");
    std::string face = "(none)";
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout, 0);
    if (line != nullptr && line->runs != nullptr) {
        auto* run = static_cast<PangoGlyphItem*>(line->runs->data);
        PangoFontDescription* described = pango_font_describe(run->item->analysis.font);
        face = pango_font_description_get_family(described);
        pango_font_description_free(described);
    }
    g_object_unref(layout);
    const char* path = std::getenv("LOCPATH");
    std::printf("language=%s\nface=%s\nlocpath=%s\n", pango_language_to_string(pango_context_get_language(context)),
                face.c_str(), path ? path : "(unset)");
    std::fflush(stdout);
    frame->Destroy();
}

std::map<std::string, std::string> fields(const std::string& output) {
    std::map<std::string, std::string> found;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) found[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return found;
}

struct Case {
    const char* name;
    bool localeMissing;  // LOCPATH names an empty folder: no zh_CN.UTF-8
};

TEST(InterfaceLanguage, HanCharactersTakeTheSimplifiedFormsWithOrWithoutTheLocale) {
    if (std::getenv(kProbe)) {
        reportLabel();
        return;
    }
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path home = norvane::test::TempHome::current()->root();
    const fs::path empty = home / "no-locales";
    const fs::path temporary = home / "tmp";
    fs::create_directories(empty);
    fs::create_directories(temporary);
    const std::string filter = std::string("--gtest_filter=") +
                               ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "." +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (const Case& c : {Case{"the locale installed", false}, Case{"no such locale", true}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv{"env", "-u", "LC_ALL", "-u", "LC_CTYPE", "-u", "LANGUAGE", "-u", "LOCPATH",
                                      "LANG=C.UTF-8", std::string(kProbe) + "=1", "TMPDIR=" + temporary.string()};
        if (c.localeMissing) argv.push_back("LOCPATH=" + empty.string());
        argv.insert(argv.end(), {self.string(), filter});
        const norvane::test::CommandResult result = norvane::test::runCommand(argv, {}, 120s);
        ASSERT_EQ(result.exit_code, 0) << result.out;
        const auto seen = fields(result.out);
        EXPECT_EQ(seen.count("language") ? seen.at("language") : "", "zh-cn") << result.out;
        EXPECT_EQ(seen.count("face") ? seen.at("face") : "", "Noto Sans CJK SC") << result.out;
        // The programs it starts see the session's own environment.
        EXPECT_EQ(seen.count("locpath") ? seen.at("locpath") : "", c.localeMissing ? empty.string() : "(unset)");
        EXPECT_TRUE(fs::is_empty(temporary)) << "a folder was left in " << temporary;
    }
}

}  // namespace
