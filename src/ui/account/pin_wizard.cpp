/*
 * Builds a chain of one to three pages from the mode and guards each step forward. onPageChanging
 * sees the page being left and either vetoes the move with a message or lets it go on, recording
 * the text through accept where the mode calls for it. entries_ and entryPages_ run in parallel
 * and must change together. Finishing sets finished_, while cancelling clears the entries, so a
 * caller reads them only after a finish.
 */
#include "ui/account/pin_wizard.h"

#include <algorithm>

#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "ui/desktop_hooks.h"

namespace {

using PINMode = PINWizard::PINMode;

// The indexes choose a page's label and its check. Create starts at 1 because there is no earlier
// secret to ask for; a value outside the enum yields no pages.
std::vector<int> pageIndexesOf(PINMode mode) {
    switch (mode) {
        case PINMode::Activate:
        case PINMode::ConfirmPassword: return {0};
        case PINMode::Create: return {1, 2};
        case PINMode::Modify:
        case PINMode::Revert: return {0, 1, 2};
    }
    return {};
}

wxString titleOf(PINMode mode) {
    switch (mode) {
        case PINMode::Activate: return wxString::FromUTF8("输入您的PIN");
        case PINMode::Create: return wxString::FromUTF8("创建PIN");
        case PINMode::Modify: return wxString::FromUTF8("修改PIN");
        case PINMode::Revert: return wxString::FromUTF8("销毁并重建保险档箱");
        case PINMode::ConfirmPassword: return wxString::FromUTF8("再次输入密码");
    }
    return wxString();
}

// The index is tested before the mode because pages 1 and 2 read the same in all modes; only page
// 0 varies.
wxString labelOf(PINMode mode, int pageIndex) {
    if (pageIndex == 1) return wxString::FromUTF8("输入新的PIN:");
    if (pageIndex == 2) return wxString::FromUTF8("再次输入新的PIN:");
    if (mode == PINMode::Revert) return wxString::FromUTF8("输入用户密码:");
    if (mode == PINMode::ConfirmPassword) return wxString::FromUTF8("再次确认密码:");
    return wxString::FromUTF8("输入当前PIN:");
}

// The field's text, wiped when this goes away.
struct TypedText {
    explicit TypedText(const wxTextCtrl* field) : text(field->GetValue()) {}
    ~TypedText() { wipeText(text); }
    // Not copyable, so there is no second text that the destructor would have to wipe.
    TypedText(const TypedText&) = delete;
    TypedText& operator=(const TypedText&) = delete;
    wxString text;
};

}  // namespace

PINWizard::PINWizard(wxWindow* parent, PINMode mode)
    : wxWizard(parent, wxID_ANY, wxString(), wxBitmapBundle(), wxDefaultPosition, wxDEFAULT_DIALOG_STYLE), mode_(mode) {
    SetSize(800, 200);
    // The pages are children of the wizard, which deletes them; pages_ only points to them.
    for (int index : pageIndexesOf(mode)) pages_.push_back(new PINPage(this, mode, index));
    if (pages_.empty()) return;
    // Sets the links both ways: forward for the wizard's buttons, backward for the GetPrev in
    // onPageChanging.
    for (size_t i = 1; i < pages_.size(); ++i) wxWizardPageSimple::Chain(pages_[i - 1], pages_[i]);
    // The toolkit disables Back on the page it knows as the first one.
    m_firstpage = pages_.front();
    // Shown directly, as the wizard is not started through RunWizard.
    ShowPage(pages_.front(), true);
    // Showing the first page fits the wizard to its smallest layout; the size is put back.
    SetMinSize(wxDefaultSize);
    SetSize(800, 200);
    SetTitle(pages_.front()->title());

    // Bound after the first ShowPage, whose page-changed event therefore misses the handlers; that
    // is why the first title is set by hand.
    Bind(wxEVT_WIZARD_PAGE_CHANGING, &PINWizard::onPageChanging, this);
    Bind(wxEVT_WIZARD_PAGE_CHANGED, [this](wxWizardEvent& event) {
        if (auto* page = dynamic_cast<E2EEPage*>(event.GetPage())) SetTitle(page->title());
        // Typing goes on in the field of the page now shown.
        if (auto* page = dynamic_cast<PINPage*>(event.GetPage())) page->field()->SetFocus();
    });
    // Enter in a field moves on as the forward button does, through the same checks.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        const int key = event.GetKeyCode();
        wxWindow* forward = FindWindow(wxID_FORWARD);
        // The focus must be in a text field, so that Enter on Back or Cancel still works that
        // button.
        if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && !event.HasAnyModifiers() && forward != nullptr &&
            forward->IsEnabled() && dynamic_cast<wxTextCtrl*>(FindFocus()) != nullptr) {
            wxCommandEvent click(wxEVT_BUTTON, wxID_FORWARD);
            click.SetEventObject(forward);
            forward->GetEventHandler()->ProcessEvent(click);
            // Returning without Skip uses the key up; other keys are passed on below.
            return;
        }
        event.Skip();
    });
    Bind(wxEVT_WIZARD_CANCEL, [this](wxWizardEvent&) {
        entries_.clear();
        entryPages_.clear();
    });
    // Sent only after the last page's check let the move pass, so a veto there leaves finished_ at
    // 0.
    Bind(wxEVT_WIZARD_FINISHED, [this](wxWizardEvent&) { finished_ = 1; });
}

PINWizard::~PINWizard() {
    // The fields still exist here, since the base class destroys the child pages after this body.
    for (PINPage* page : pages_) page->field()->ChangeValue(wxString());
}

wxString PINWizard::lastEntry() const { return entries().empty() ? wxString() : entries().back(); }

// Example with three pages: entries exist for positions 0 and 1, the user goes back to page 0 and
// forward again. Position 0 lowers kept from 2 to 0, both entries go, and the new text becomes the
// sole one.
void PINWizard::accept(const PINPage* page, const wxString& text) {
    const size_t position = static_cast<size_t>(std::find(pages_.begin(), pages_.end(), page) - pages_.begin());
    // Scanning from the end is enough because the recorded positions always ascend.
    size_t kept = entryPages_.size();
    while (kept > 0 && entryPages_[kept - 1] >= position) --kept;
    entries_.truncate(kept);
    entryPages_.resize(kept);
    entries_.append(text);
    entryPages_.push_back(position);
}

void PINWizard::onPageChanging(wxWizardEvent& event) {
    // Moves back are not checked, so an empty or mismatched field cannot trap the user on a page.
    if (!event.GetDirection()) return;
    auto* page = dynamic_cast<PINPage*>(event.GetPage());
    if (page == nullptr) return;
    const TypedText typed(page->field());
    const wxString& text = typed.text;

    if (text.empty()) {
        event.Veto();
        showMessage(wxString::FromUTF8(mode_ == PINMode::Revert ? "密码不能为空" : "PIN不能为空"));
        return;
    }
    auto* previous = dynamic_cast<PINPage*>(page->GetPrev());
    switch (page->pageIndex()) {
        case 2: {
            if (previous == nullptr) return;
            const TypedText earlier(previous->field());
            // Compared with the earlier page's field, not with an entry, because in Create the
            // first page records none.
            if (text == earlier.text) {
                accept(page, text);
            } else {
                event.Veto();
                showMessage(wxString::FromUTF8("两次输入的PIN不相同"));
            }
            return;
        }
        case 1: {
            // This is the first page in Create: the move is allowed, but nothing is recorded until
            // the repeat matches.
            if (previous == nullptr) return;
            // In Revert the page before holds the account password, not a PIN, so equal texts are
            // allowed.
            if (mode_ != PINMode::Revert) {
                const TypedText current(previous->field());
                if (text == current.text) {
                    event.Veto();
                    showMessage(wxString::FromUTF8("不能和原PIN相同"));
                    return;
                }
            }
            accept(page, text);
            return;
        }
        // Page 0 accepts any non-empty text; whether it is the right secret is for the caller to
        // find out.
        default: accept(page, text);
    }
}

E2EEPage::E2EEPage(wxWizard* wizard, PINWizard::PINMode mode)
    : wxWizardPageSimple(wizard), title_(titleOf(mode)), mode_(mode) {
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    Bind(wxEVT_SYS_COLOUR_CHANGED, [this](wxSysColourChangedEvent& event) {
        SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
        Refresh();
        // Passes the event on, so that the default handling of the colour change still takes
        // place.
        event.Skip();
    });
}

PINPage::PINPage(wxWizard* wizard, PINWizard::PINMode mode, int pageIndex)
    : E2EEPage(wizard, mode), pageIndex_(pageIndex) {
    SetSize(800, 200);
    auto* label = new wxStaticText(this, wxID_ANY, labelOf(mode, pageIndex), wxDefaultPosition, wxDefaultSize, 0);
    // Needs no wxTE_PROCESS_ENTER, because the wizard's key hook handles Enter.
    field_ = new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(label, 0, 0, 0);
    row->Add(field_, 1, wxEXPAND | wxLEFT | wxRIGHT, 15);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->AddStretchSpacer(1);
    column->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT, 0);
    column->AddStretchSpacer(1);
    SetSizer(column);
}
