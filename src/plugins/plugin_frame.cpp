#include "plugins/plugin_frame.h"

#include <filesystem>
#include <map>
#include <mutex>

#include <wx/settings.h>
#include <wx/sizer.h>

#include "base/printable.h"
#include "base/user_folders.h"
#include "core/resource_loaders.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "plugins/plugin_state.h"
#include "ui/desktop_hooks.h"
#include "ui/settings/about_panel.h"

namespace {

constexpr int kColumns = 4;
constexpr int kRowImageSize = 24;

wxString utf8(const std::string& text) { return wxString::FromUTF8(text); }

wxSize clientSizeOf(const wxWindow* window) { return window->FromDIP(wxSize(800, 450)); }

}  // namespace

PluginFrame* PluginFrame::instance() {
    static std::once_flag once;
    static PluginFrame* frame = nullptr;
    std::call_once(once, [] { frame = new PluginFrame(); });
    return frame;
}

PluginFrame::PluginFrame()
    : BaseFrame(utf8(kTitle), wxDefaultPosition, wxDefaultSize,
                wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxCLIP_CHILDREN) {
    SetClientSize(clientSizeOf(this));
    SetIcon(loadIcon("plugin.png"));

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    auto* left = new wxBoxSizer(wxVERTICAL);
    auto* right = new wxBoxSizer(wxVERTICAL);
    row->Add(left, 1, wxEXPAND);
    row->AddSpacer(FromDIP(10));
    row->Add(right, 0, wxEXPAND);
    row->AddSpacer(FromDIP(10));

    list_ = new wxListView(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT);
    const wxSize imageSize = FromDIP(wxSize(kRowImageSize, kRowImageSize));
    images_ = std::make_unique<wxImageList>(imageSize.x, imageSize.y, true, 1);
    // The picture is larger than a row's image; the list takes only images of its own size.
    wxBitmap picture = loadBitmap("plugin_list_icon.png");
    if (picture.IsOk() && picture.GetSize() != imageSize)
        picture = wxBitmap(picture.ConvertToImage().Scale(imageSize.x, imageSize.y, wxIMAGE_QUALITY_HIGH));
    rowImage_ = picture.IsOk() ? images_->Add(picture) : -1;
    list_->SetImageList(images_.get(), wxIMAGE_LIST_SMALL);
    for (const char* title : {"名字", "描述", "版本", "作者"})
        list_->AppendColumn(wxString::FromUTF8(title), wxLIST_FORMAT_LEFT);
    left->Add(list_, 1, wxEXPAND);

    link_ = new wxHyperlinkCtrl(this, wxID_ANY, wxString::FromUTF8("下载插件"), utf8(developerPage()),
                                wxDefaultPosition, wxDefaultSize, wxHL_DEFAULT_STYLE);
    // Handled here, not skipped: the control would otherwise start the
    // browser itself, past the check of the address.
    link_->Bind(wxEVT_HYPERLINK, &PluginFrame::onLinkClicked, this);
    engineText_ = new wxStaticText(
        this, wxID_ANY, wxString::FromUTF8("插件引擎版本:") + utf8(clip::plugin::state::instance()->engine_version()));
    installButton_ = new wxButton(this, wxID_ANY, "+", wxDefaultPosition, FromDIP(wxSize(100, 80)));
    removeButton_ = new wxButton(this, wxID_ANY, "-", wxDefaultPosition, FromDIP(wxSize(100, 20)));

    right->AddSpacer(FromDIP(10));
    right->Add(installButton_);
    right->AddSpacer(FromDIP(10));
    right->Add(removeButton_);
    right->AddStretchSpacer();
    right->Add(link_, 0, wxALIGN_RIGHT);
    right->AddSpacer(FromDIP(10));
    right->Add(engineText_, 0, wxALIGN_RIGHT);
    right->AddSpacer(FromDIP(10));

    SetSizer(row);
    Layout();
    Centre(wxBOTH | wxCENTRE_ON_SCREEN);
    const int width = list_->GetClientSize().x / kColumns;
    for (int column = 0; column < kColumns; ++column) list_->SetColumnWidth(column, width);
    refreshList();

    installButton_->Bind(wxEVT_BUTTON, &PluginFrame::onInstall, this);
    removeButton_->Bind(wxEVT_BUTTON, &PluginFrame::onRemove, this);
}

bool PluginFrame::Show(bool show) {
    if (show) {
        // Set only when it differs. The frame has no resize border, so wxGTK
        // hands a size set while it is hidden to GTK as a fixed size made of
        // its stored client width, and it zeroes that width when the window
        // manager takes the frame away at a hide: setting the same size again
        // then maps the window one pixel wide.
        if (GetClientSize() != clientSizeOf(this)) SetClientSize(clientSizeOf(this));
        // The service's start-up reply may have named the page after the window was made.
        link_->SetURL(utf8(developerPage()));
    }
    const bool changed = BaseFrame::Show(show);
    // A window can only be brought to the front once it is mapped.
    if (show) raiseWindow(this);
    return changed;
}

void PluginFrame::OnClose(wxCloseEvent&) { Show(false); }

void PluginFrame::OnSysColorChanged(wxSysColourChangedEvent& event) {
    const wxColour text = wxSystemSettings::GetAppearance().IsDark() ? *wxWHITE : *wxBLACK;
    SetForegroundColour(text);
    list_->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    list_->SetForegroundColour(text);
    refreshList();
    BaseFrame::OnSysColorChanged(event);
}

void PluginFrame::refreshList() {
    bundleIds_.clear();
    list_->DeleteAllItems();
    const std::map<std::string, clip::plugin::plugin*> installed = clip::plugin::state::instance()->plugins();
    // Each row goes in at the top, so the greatest id comes first.
    for (auto it = installed.rbegin(); it != installed.rend(); ++it) {
        const clip::plugin::plugin* shown = it->second;
        bundleIds_.push_back(shown->bundle_id());
        const long row = list_->InsertItem(0, utf8(shown->name()), rowImage_);
        list_->SetItem(row, 1, utf8(shown->desc()));
        list_->SetItem(row, 2, utf8(shown->version()));
        list_->SetItem(row, 3, utf8(shown->author()));
        list_->SetItemData(row, static_cast<long>(bundleIds_.size() - 1));
    }
}

wxString PluginFrame::confirmText(const clip::plugin::info& described) {
    // A field cannot fake a line of the question.
    const auto field = [](const std::string& text) { return utf8(withoutControls(text)); };
    return wxString::FromUTF8("确定要安装这个插件吗?\n\n名字: ") + field(described.name) +
           wxString::FromUTF8("\n作者: ") + field(described.author) + wxString::FromUTF8("\n版本: ") +
           field(described.version) + wxString::FromUTF8("\n标识: ") + field(described.bundle_id) +
           wxString::FromUTF8("\n\n插件以你的用户权限运行, 可以读写你的文件, 也能看到交给它处理的全部内容, "
                              "包括要粘贴的文字. 请只安装你信任的插件.");
}

void PluginFrame::onInstall(wxCommandEvent&) {
    // Events are served while a package is unpacked: one installation at a time.
    if (clip::plugin::state::instance()->installing()) return;
    // The chooser starts in the home folder, not the program's working folder.
    const wxString chosen =
        chooseFile(this, wxString::FromUTF8("选择Velisk插件文件"), wxString::FromUTF8(profilePath().string()),
                   wxString::FromUTF8("Velisk插件文件(*.vpx)|*.vpx"));
    if (chosen.empty()) return;
    // File names here are UTF-8 bytes, as the toolkit hands them over.
    const std::filesystem::path package(chosen.utf8_string());
    std::error_code error;
    if (!std::filesystem::exists(package, error)) return;
    const auto confirm = [this](const clip::plugin::info& described) {
        return showMessage(confirmText(described), wxString::FromUTF8(kConfirmCaption),
                           wxYES_NO | wxICON_QUESTION | wxCENTRE, this) == wxYES;
    };
    // Refilled whatever the outcome: a failed replacement may have reloaded the old one.
    clip::plugin::state::instance()->install(package, confirm);
    refreshList();
}

void PluginFrame::onRemove(wxCommandEvent&) {
    if (clip::plugin::state::instance()->installing()) return;
    const long row = list_->GetFirstSelected();
    if (row == -1) return;
    const long index = static_cast<long>(list_->GetItemData(row));
    if (index < 0 || static_cast<size_t>(index) >= bundleIds_.size()) return;
    clip::plugin::state::instance()->uninstall(bundleIds_[static_cast<size_t>(index)]);
    refreshList();
}

std::string PluginFrame::developerPage() {
    const std::string stored = SettingsStore::instance().getString(SettingKeys::init_developer);
    if (!stored.empty()) return stored;
    std::string home = AboutPanel::homePage();
    if (home.back() != '/') home += '/';
    return home + "developer/";
}

void PluginFrame::onLinkClicked(wxHyperlinkEvent& event) { openInBrowser(event.GetURL().utf8_string()); }
