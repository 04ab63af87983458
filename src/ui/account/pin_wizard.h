// The modal wizard in which the user types a data-safe PIN or the account
// password: one to three pages with a masked field each. Moving forward checks
// the text (not empty, the repeat equal to the new PIN, the new PIN unlike the
// current one) and keeps the accepted texts, in order, for the caller. It sends
// and stores nothing. GUI thread only.
//
// The caller makes it as a local object, centres it on the parent, shows it
// with ShowWindowModal and reads the entries when isFinished() is 1.
#pragma once

#include <vector>

#include <wx/textctrl.h>
#include <wx/wizard.h>

#include "ui/account/secret_texts.h"

class PINPage;

class PINWizard : public wxWizard {
public:
    enum class PINMode : int {
        Activate = 1,         // unlock the data safe on this device: the current PIN
        Create = 2,           // the first PIN: new PIN and its repeat
        Modify = 3,           // current PIN, new PIN, repeat
        Revert = 4,           // rebuild the data safe: account password, new PIN, repeat
        ConfirmPassword = 5,  // the account password a second time
    };

    // A mode outside 1 to 5 gives a wizard without pages.
    PINWizard(wxWindow* parent, PINMode mode);
    // Overwrites the entries and empties the fields.
    ~PINWizard() override;

    // The accepted texts in page order, one per page that records (all but
    // the first page of mode 2), each the last text accepted there: in mode 2
    // the first is the repeated PIN, otherwise the text of the first page; the
    // last is the text of the last page.
    const std::vector<wxString>& entries() const { return entries_.items(); }
    wxString lastEntry() const;
    // 1 once the user completed the last page, else 0.
    int isFinished() const { return finished_; }

private:
    void onPageChanging(wxWizardEvent& event);
    // Records `text` as the page's entry: the entries of this page and of the
    // pages after it, all left behind by a move back, go first.
    void accept(const PINPage* page, const wxString& text);

    std::vector<PINPage*> pages_;
    PINMode mode_;
    SecretTexts entries_;
    std::vector<size_t> entryPages_;  // the position in pages_ of each entry
    int finished_ = 0;
};

// A page of the wizard with the title the wizard shows while it is current;
// its background follows the system's window colour.
class E2EEPage : public wxWizardPageSimple {
public:
    E2EEPage(wxWizard* wizard, PINWizard::PINMode mode);

    const wxString& title() const { return title_; }
    PINWizard::PINMode mode() const { return mode_; }

private:
    wxString title_;
    PINWizard::PINMode mode_;
};

// One label and one masked field. Page index 0 is the current secret, 1 the
// new PIN, 2 the new PIN repeated.
class PINPage : public E2EEPage {
public:
    PINPage(wxWizard* wizard, PINWizard::PINMode mode, int pageIndex);

    int pageIndex() const { return pageIndex_; }
    wxTextCtrl* field() const { return field_; }

private:
    int pageIndex_;
    wxTextCtrl* field_ = nullptr;
};
