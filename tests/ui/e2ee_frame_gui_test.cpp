// The data-safe window against build/tools/localcloud over loopback HTTP, with
// a norvane-syncagent as the account's second device: its wizards driven
// through their buttons, its boxes noted through the desktop hooks.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <nlohmann/json.hpp>

#include "api/account_ops.h"
#include "api/api_client.h"
#include "api/key_ops.h"
#include "api/localcloud_process.h"
#include "core/app_info.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "keys/e2ee_manager.h"
#include "store/dbkeeper.h"
#include "store/simple_tokenizer.h"
#include "support/event_loop.h"
#include "support/screen_image.h"
#include "support/steps.h"
#include "support/sync_agent.h"
#include "support/temp_home.h"
#include "sync/sync_manager.h"
#include "ui/account/e2ee_frame.h"
#include "ui/account/loading_dialog.h"
#include "ui/account/pin_wizard.h"
#include "ui/desktop_hooks.h"
#include "ui/ui_test_support.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using norvane::test::Appearance;
using norvane::test::LocalCloud;
using norvane::test::press;
using norvane::test::Steps;
using norvane::test::SyncAgent;
using norvane::test::waitUntil;

namespace {

// Drives the data-safe window by its buttons and modal wizards, and compares what it shows with
// the key held here and with the account's record in the local service. DataSafeWindow registers
// an account, shows the shared frame and has NotedDesktop turn message boxes into strings. A test
// builds a WizardDriver before it calls clickThrough, so the steps are already waiting when the
// wizard opens. Settings, key manager and frame are process-wide instances, so a step starts from
// what the previous one left.
const std::string kEmail = "safe@example.org";
const std::string kPassword = "account-pw-5c1e";
const std::string kPin = "pin-first-8d2a";
const std::string kOtherPin = "pin-second-31b7";
const std::string kRebuiltPin = "pin-third-e604";

// The title tells which wizard the window chose, so these four serve as the visible result of that
// decision.
const char* const kCreateTitle = "创建PIN";
const char* const kUnlockTitle = "输入您的PIN";
const char* const kModifyTitle = "修改PIN";
const char* const kRebuildTitle = "销毁并重建保险档箱";
// Compared as a beginning, with rfind(start, 0) == 0, because more text may follow it in the box.
const char* const kWrongPinStart = "PIN错误.";
const char* const kActivatedStart = "数据保险箱激活成功!";
const char* const kWrongCurrentPinStart = "您输入的当前PIN不正确.";

// A missing reply and a reply of another type both come out as null, so callers need one check
// before they read the code.
template <class Reply>
std::shared_ptr<Reply> performAs(const std::shared_ptr<clip::request::base>& request) {
    return std::dynamic_pointer_cast<Reply>(ApiClient::instance().perform(request));
}

// Modal and on the screen are both required, so a wizard that is built but not yet running, or is
// already closing, does not count. Null means that none is open.
PINWizard* openWizard() {
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* wizard = dynamic_cast<PINWizard*>(window); wizard && wizard->IsModal() && wizard->IsShownOnScreen())
            return wizard;
    return nullptr;
}

// A destroyed dialog stays in the toolkit's list until idle time, so one that is being deleted is
// not counted as busy.
bool busyShown() {
    for (wxWindow* window : wxTopLevelWindows)
        if (dynamic_cast<LoadingDialog*>(window) && !window->IsBeingDeleted()) return true;
    return false;
}

// As waitUntil, but the loop it runs ends only while it is the innermost one:
// a flow may still be unwinding the modal loop of its wizard when the
// condition first holds.
bool waitForFlow(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // When the condition already holds, no nested loop is started.
    if (done()) return true;
    wxEventLoop loop;
    wxTimer timer;
    bool held = false;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        // The timer also fires while a deeper loop runs, such as a wizard's. Leaving is put off
        // until this loop is the active one, even if the condition already holds.
        if (wxEventLoopBase::GetActive() != &loop) return;
        // Tested before the deadline, so a condition that comes true on the last tick still counts
        // as success.
        held = done();
        if (held || std::chrono::steady_clock::now() >= deadline) loop.Exit();
    });
    timer.Start(5);
    loop.Run();
    timer.Stop();
    return held;
}

// Counts the map events of a top-level window once the toolkit has seen them:
// until its map event comes, a window hidden right after it was shown is
// taken for shown again by the toolkit.
class MapWatch {
public:
    explicit MapWatch(wxWindow* window) {
        // Connected after the toolkit's own handler, so when the count rises the toolkit has
        // already taken note of the mapping.
        g_signal_connect_after(window->GetHandle(), "map-event", G_CALLBACK(&MapWatch::onMap), this);
    }
    int maps() const { return maps_; }

private:
    static gboolean onMap(GtkWidget*, GdkEvent*, MapWatch* self) {
        ++self->maps_;
        // FALSE lets the event go on to any further handlers.
        return FALSE;
    }
    int maps_ = 0;
};

// Message boxes, browser addresses and raised windows noted instead of shown.
class NotedDesktop {
public:
    // The hooks capture this object's address, so it has to stay where it is until the destructor
    // puts the previous hooks back.
    NotedDesktop() {
        DesktopHooks hooks;
        hooks.messageBox = [this](const wxString& message, const wxString& caption, long style, wxWindow* parent) {
            texts.push_back(message.utf8_string());
            captions.push_back(caption.utf8_string());
            // Checked for every box the window opens, so a new box with another style or with a
            // parent fails the test that meets it.
            EXPECT_EQ(style, wxOK | wxCENTRE);
            EXPECT_EQ(parent, nullptr);
            // Confirmation boxes are thereby answered with OK, which is how a rebuild gets past
            // its warning and on to its wizard.
            return wxOK;
        };
        hooks.openUrl = [this](const std::string& url) {
            urls.push_back(url);
            return true;
        };
        hooks.raise = [this](wxTopLevelWindow* window) { raised.push_back(window); };
        previous_ = setDesktopHooks(std::move(hooks));
    }
    ~NotedDesktop() { setDesktopHooks(std::move(previous_)); }

    // Texts and captions grow together, so the same index in both describes the same box. They are
    // not emptied between flows, which is why tests give running totals.
    std::vector<std::string> texts;
    std::vector<std::string> captions;
    std::vector<std::string> urls;
    std::vector<wxTopLevelWindow*> raised;

private:
    DesktopHooks previous_;
};

// Once a wizard opens: notes its title, types each text into its current
// page and moves forward; `cancel` then cancels it instead of going on. A
// step may run `before` to change the world before its text is sent on.
class WizardDriver {
public:
    // One wizard page: the text for its field and, if set, something to run first.
    struct Move {
        std::string text;
        std::function<void()> before;
    };

    explicit WizardDriver(std::vector<Move> moves, bool cancel = false) {
        // The first step waits for a wizard and keeps its pointer for the later steps, which
        // assume that this same wizard stays open.
        steps_.then([this] { return (wizard_ = openWizard()) != nullptr; },
                    [this] { title = wizard_->GetTitle().utf8_string(); });
        for (const Move& move : moves)
            steps_.then([this, move] {
                // Runs before the text is entered and Forward is pressed. A last move with
                // `before` set to go offline thus loses the network after the wizard opened but
                // ahead of the final request.
                if (move.before) move.before();
                auto* page = dynamic_cast<PINPage*>(wizard_->GetCurrentPage());
                // Every move needs a page with a PIN field. On another kind of page the step fails
                // here instead of using a null pointer.
                ASSERT_NE(page, nullptr);
                // ChangeValue sets the text without sending a text event, unlike SetValue.
                page->field()->ChangeValue(wxString::FromUTF8(move.text));
                press(wizard_->FindWindow(wxID_FORWARD));
            });
        // With no moves and `cancel` set, the driver notes the title and then closes the wizard,
        // which is enough to learn which one was chosen.
        if (cancel) steps_.then([this] { press(wizard_->FindWindow(wxID_CANCEL)); });
        steps_.start([] {
            // Ends a wizard that is still open, since its modal loop would otherwise keep the test
            // from going on.
            if (PINWizard* left = openWizard()) left->EndModal(wxID_CANCEL);
        });
    }
    // Shorthand for moves with nothing to run before them: {kPin, kPin} becomes two pages typed
    // one after the other.
    static std::vector<Move> texts(std::initializer_list<std::string> list) {
        std::vector<Move> moves;
        for (const std::string& text : list) moves.push_back({text, {}});
        return moves;
    }

    // Finished steps are not enough, as the wizard can still be open after its last button press.
    bool done() const { return steps_.done() && openWizard() == nullptr; }

    std::string title;

private:
    Steps steps_;
    PINWizard* wizard_ = nullptr;
};

// Standard output and error of this process (and of what it starts) go to a
// file while this lives; the text is handed back to the real ones at the end.
class CapturedOutput {
public:
    // Redirects descriptors 1 and 2 themselves, not just the C++ streams, because child processes
    // inherit them. A child must therefore be started after this object to be captured.
    CapturedOutput() : path_(norvane::test::TempHome::current()->root() / "captured-output.txt") {
        // Text buffered so far belongs to the real output, so it is written out before the
        // descriptors change.
        fflush(stdout);
        fflush(stderr);
        savedOut_ = dup(1);
        savedErr_ = dup(2);
        FILE* file = fopen(path_.c_str(), "w");
        // Both descriptors share one open file and so one write position, which keeps output and
        // error from overwriting each other.
        dup2(fileno(file), 1);
        dup2(fileno(file), 2);
        // Closes just the extra descriptor; 1 and 2 keep the file open.
        fclose(file);
    }
    // Covers a test that leaves early on a failed assertion and so does not reach text().
    ~CapturedOutput() { restore(); }

    std::string text() {
        // Restoring first flushes what is still buffered, so the file is complete before it is
        // read.
        restore();
        std::ifstream in(path_);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

private:
    void restore() {
        // A negative descriptor marks the work as done. The destructor's call after text() then
        // neither closes anything twice nor prints the capture again.
        if (savedOut_ < 0) return;
        // Must come before the dup2 calls, or buffered text would land in the real output and be
        // absent from the file.
        fflush(stdout);
        fflush(stderr);
        dup2(savedOut_, 1);
        dup2(savedErr_, 2);
        close(savedOut_);
        close(savedErr_);
        savedOut_ = savedErr_ = -1;
        std::ifstream in(path_);
        std::cout << in.rdbuf() << std::flush;
    }

    fs::path path_;
    int savedOut_ = -1;
    int savedErr_ = -1;
};

// Gives each test its own service and newly registered account, with the window on the screen and
// no key record in the account.
class DataSafeWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(cloud.started()) << "build/tools/localcloud did not start";
        // Added once per process; saving the pictures as PNG needs it.
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
        registerSimpleExtension();
        SettingsStore& settings = SettingsStore::instance();
        // The address and the certificate file have to be set before the first request below.
        settings.setString(SettingKeys::config_api_root, cloud.root());
        settings.setString(SettingKeys::config_ca_file, norvane::test::localCloudCa().string());
        ASSERT_TRUE(performAs<clip::response::sync_pbk>(std::make_shared<clip::request::sync_pbk>()));
        auto request = std::make_shared<clip::request::registor>();
        request->username = kEmail;
        request->password = kPassword;
        const auto reply = performAs<clip::response::login>(request);
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->code, 0);
        // The window finds its account through these settings, so they are stored before the frame
        // is fetched and shown.
        settings.setString(SettingKeys::user_token, reply->token);
        settings.setString(SettingKeys::user_id, reply->user_id);
        settings.setString(SettingKeys::user_email, kEmail);
        frame = E2EEFrame::instance();
        // Attached before Show, otherwise the first map event could pass uncounted. The count
        // starts at zero in each test, so the first showing gives exactly 1 even though the frame
        // is shared.
        mapped = std::make_unique<MapWatch>(frame);
        frame->Show(true);
        ASSERT_TRUE(waitUntil([&] { return mapped->maps() == 1; }));
    }

    // Clicks the button and waits until the wizard (if any) has closed and
    // `boxes` message boxes have been noted in all.
    ::testing::AssertionResult clickThrough(wxButton* button, WizardDriver* driver, size_t boxes) {
        press(button);
        // The wizard closing is not the end, since a request or a result box may follow. The flow
        // is over when the box is noted, the busy dialog is gone, and button and frame are enabled
        // again.
        const bool ended = waitForFlow([&] {
            return (driver == nullptr || driver->done()) && noted.texts.size() >= boxes && !busyShown() &&
                   button->IsEnabled() && frame->IsEnabled();
        });
        if (!ended) return ::testing::AssertionFailure() << "the flow did not end; boxes: " << noted.texts.size();
        // The wait accepts more boxes than asked for, so the exact number is compared here and a
        // surplus box fails.
        if (noted.texts.size() != boxes)
            return ::testing::AssertionFailure() << "boxes: " << noted.texts.size() << ", expected " << boxes;
        return ::testing::AssertionSuccess();
    }

    std::string lastBox() const { return noted.texts.empty() ? std::string() : noted.texts.back(); }
    std::string status() const { return frame->statusLine()->GetLabel().utf8_string(); }
    std::string mainLabel() const { return frame->mainButton()->GetLabel().utf8_string(); }
    // Asks the service anew at every call, so the result is the record as it stands and not a copy
    // from an earlier step.
    json account() { return cloud.users()[kEmail]; }

    // A second device of the account.
    std::unique_ptr<SyncAgent> startAgent() {
        // Its own folder keeps the second device's settings, key and history apart from those of
        // this process.
        auto agent = std::make_unique<SyncAgent>(norvane::test::TempHome::current()->root() / "device-b");
        EXPECT_TRUE(agent->ready());
        // The service address must be known to the agent before it can sign in.
        agent->must("set", {{SettingKeys::config_api_root, cloud.root()},
                            {SettingKeys::config_ca_file, norvane::test::localCloudCa().string()}});
        agent->must("signin", {{"email", kEmail}, {"password", kPassword}});
        return agent;
    }

    // Makes a key under the PIN here and gives its record to the service.
    void uploadKey(const std::string& pin) {
        auto& keys = E2EEManager::instance();
        auto push = std::make_shared<clip::request::zero_push>();
        // createKey returns the record to send, and commitKey follows once the service has
        // accepted it. If the push fails, the assertion returns first and the new key is not
        // committed.
        push->set_key_dict(keys.createKey(pin));
        const auto pushed = performAs<clip::response::zero_push>(push);
        ASSERT_TRUE(pushed);
        ASSERT_EQ(pushed->code, 0);
        keys.commitKey();
    }

    LocalCloud cloud;
    NotedDesktop noted;
    E2EEFrame* frame = nullptr;
    std::unique_ptr<MapWatch> mapped;
};

TEST_F(DataSafeWindow, TwoDevicesCreateUnlockChangeAndRebuildTheSafe) {
    // Stands before startAgent so that the agent inherits the redirected output and its text is
    // searched too.
    CapturedOutput output;
    auto b = startAgent();
    auto& keys = E2EEManager::instance();

    // A creates the safe.
    EXPECT_EQ(status(), E2EEFrame::kNotActive);
    WizardDriver create(WizardDriver::texts({kPin, kPin}));
    // The last argument is the number of boxes since the test began, not for this click: 1 here,
    // then 2, 3, 4 and, with the rebuild's warning, 6.
    ASSERT_TRUE(clickThrough(frame->mainButton(), &create, 1));
    EXPECT_EQ(create.title, kCreateTitle);
    EXPECT_EQ(lastBox(), "创建成功");
    ASSERT_TRUE(keys.isReady());
    const std::string firstKeyHash = keys.keyHash();
    EXPECT_EQ(account()["key"]["key_hash"], firstKeyHash);
    EXPECT_EQ(status(), E2EEFrame::kInUse);
    EXPECT_EQ(mainLabel(), "修改PIN");

    // B unlocks it with the PIN.
    EXPECT_EQ(b->must("key", {{"pin", kPin}})["key_hash"], firstKeyHash);

    // On a device without the key, a wrong PIN changes nothing; the right one
    // unlocks without a request of its own.
    keys.clearKey();
    // Brings the status line in step with the key that was just cleared, ahead of the check.
    frame->refreshStatus();
    EXPECT_EQ(status(), E2EEFrame::kNotActive);
    WizardDriver wrong(WizardDriver::texts({kOtherPin}));
    ASSERT_TRUE(clickThrough(frame->mainButton(), &wrong, 2));
    EXPECT_EQ(wrong.title, kUnlockTitle);
    EXPECT_EQ(lastBox().rfind(kWrongPinStart, 0), 0u) << lastBox();
    EXPECT_FALSE(keys.isReady());
    EXPECT_EQ(status(), E2EEFrame::kNotActive);

    // Taken after the wrong attempt, so the difference below belongs to the right PIN alone.
    const size_t requestsBefore = cloud.log().size();
    WizardDriver right(WizardDriver::texts({kPin}));
    ASSERT_TRUE(clickThrough(frame->mainButton(), &right, 3));
    EXPECT_EQ(lastBox().rfind(kActivatedStart, 0), 0u) << lastBox();
    ASSERT_TRUE(keys.isReady());
    EXPECT_EQ(keys.keyHash(), firstKeyHash);
    EXPECT_EQ(status(), E2EEFrame::kInUse);
    const json log = cloud.log();
    // One request, the lookup of the record, is allowed. The PIN is thus checked here against the
    // fetched record and nothing is sent for it.
    ASSERT_EQ(log.size(), requestsBefore + 1);
    EXPECT_EQ(log.back()["method"], "GET");
    EXPECT_EQ(log.back()["path"], "/key/");

    // A changes the PIN; B's next pull drops its key, and the new PIN opens it.
    const std::string firstCipherHash = keys.cipherHash();
    // Current PIN, new PIN, and the new one repeated.
    WizardDriver change(WizardDriver::texts({kPin, kOtherPin, kOtherPin}));
    ASSERT_TRUE(clickThrough(frame->mainButton(), &change, 4));
    EXPECT_EQ(change.title, kModifyTitle);
    EXPECT_EQ(lastBox(), "修改成功");
    // The key itself stays and only its encrypted form changes, so history stored under the old
    // PIN remains readable.
    EXPECT_EQ(keys.keyHash(), firstKeyHash);
    EXPECT_NE(keys.cipherHash(), firstCipherHash);
    EXPECT_EQ(account()["key"]["cipher_hash"], keys.cipherHash());
    // The pull shows the agent a record with another cipher hash. It gives up its key, refuses the
    // old PIN and takes the new one.
    b->must("pull", {{"scope", "all"}});
    EXPECT_FALSE(b->must("notes")["key_ready"].get<bool>());
    EXPECT_FALSE(b->send("key", {{"pin", kPin}})["ok"].get<bool>());
    EXPECT_EQ(b->must("key", {{"pin", kOtherPin}})["key_hash"], firstKeyHash);

    // Both devices hold history: B's two clips, one of which A pulled.
    const std::string pulledByA = b->must("store", {{"text", "first clip of B"}})["file_hash"];
    b->must("sync");
    bool pulled = false;
    // The sync finishes in the background, so its callback sets a flag that the next line waits
    // for.
    ASSERT_TRUE(clip::sync::SyncManager::instance().sync(clip::sync::SyncTask::All, [&] { pulled = true; }));
    ASSERT_TRUE(waitUntil([&] { return pulled; }));
    clipobj held;
    held.file_hash = pulledByA;
    // The row is looked up by its file hash, and fetch fills in the rest, including the key hash
    // compared next.
    ASSERT_TRUE(dbkeeper::fetch(held).present());
    EXPECT_EQ(held.key_hash, firstKeyHash);
    // Stored after A's sync, so A does not hold this clip and cannot send it again after the
    // rebuild.
    const std::string onlyOnB = b->must("store", {{"text", "second clip of B"}})["file_hash"];
    b->must("sync");
    ASSERT_EQ(account()["items"].size(), 2u);

    // A rebuilds the safe with the account password.
    WizardDriver rebuild(WizardDriver::texts({kPassword, kRebuiltPin, kRebuiltPin}));
    // Two boxes are added to the four so far: the warning, at index 4, and the result.
    ASSERT_TRUE(clickThrough(frame->rebuildButton(), &rebuild, 6));
    EXPECT_EQ(noted.captions[4], "警告!");
    EXPECT_EQ(rebuild.title, kRebuildTitle);
    EXPECT_EQ(lastBox(), "成功销毁并重建保险箱!");
    ASSERT_TRUE(keys.isReady());
    const std::string rebuiltKeyHash = keys.keyHash();
    EXPECT_NE(rebuiltKeyHash, firstKeyHash);
    EXPECT_EQ(account()["key"]["key_hash"], rebuiltKeyHash);
    EXPECT_EQ(status(), E2EEFrame::kInUse);

    // The handler is called directly, so an empty button event is enough.
    wxCommandEvent click(wxEVT_BUTTON);
    frame->showSafeNumber(click);
    EXPECT_EQ(lastBox(), rebuiltKeyHash);
    EXPECT_EQ(noted.captions.back(), "您的保险箱编号");

    // The service's old history is gone; A's row goes out again under the new key.
    ASSERT_TRUE(waitUntil([&] {
        // The upload runs after the wizard has ended. A row with the new key hash and a history id
        // shows that it was sent out again.
        clipobj row;
        row.file_hash = pulledByA;
        return dbkeeper::fetch(row).present() && row.key_hash == rebuiltKeyHash && !row.history_id.empty();
    }));
    const json items = account()["items"];
    // One item is left of two: the clip A held is back under the new key, while the one held by B
    // alone went with the old history.
    ASSERT_EQ(items.size(), 1u) << items.dump();
    EXPECT_EQ(items[0]["file_hash"], pulledByA);
    EXPECT_EQ(items[0]["key_hash"], rebuiltKeyHash);
    for (const json& item : items) EXPECT_NE(item["file_hash"], onlyOnB);

    // B learns of the new key at its next pull and opens it with the new PIN.
    b->must("pull", {{"scope", "all"}});
    EXPECT_FALSE(b->must("notes")["key_ready"].get<bool>());
    EXPECT_EQ(b->must("key", {{"pin", kRebuiltPin}})["key_hash"], rebuiltKeyHash);
    // Stopped before the capture is read, so that the agent adds nothing to it afterwards.
    b->stop();

    // Nothing typed here reached the output or the service in clear.
    const std::string printed = output.text();
    const std::string sent = cloud.log().dump();
    // Both the printed text and the service's request log are searched for every PIN and the
    // password used above.
    for (const std::string& secret : {kPin, kOtherPin, kRebuiltPin, kPassword}) {
        EXPECT_EQ(printed.find(secret), std::string::npos) << secret;
        EXPECT_EQ(sent.find(secret), std::string::npos) << secret;
    }
}

// An API root where nothing listens: a port taken and given back.
std::string deadRoot() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The port is left at zero, which lets the system choose a free one; getsockname then reads
    // back which it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    // listen was not called and the socket is closed, so a connection to this port is refused at
    // once instead of running into a timeout.
    close(fd);
    // The port is stored in network byte order and has to be turned round before it is printed.
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
}

TEST_F(DataSafeWindow, EveryFailureEndsInOneBoxWithTheWindowUsable) {
    auto& keys = E2EEManager::instance();
    SettingsStore& settings = SettingsStore::instance();
    const std::string root = cloud.root();
    const std::string dead = deadRoot();
    // Changes the address setting only. The service keeps running, so the account can still be
    // read while the window is offline.
    auto offline = [&] { settings.setString(SettingKeys::config_api_root, dead); };
    // Returns a function holding its own copy of the fault, so it is set when its case runs and
    // not while the table is built.
    auto fault = [&](json f) { return [this, f] { ASSERT_TRUE(cloud.fault(f)); }; };
    using Moves = std::vector<WizardDriver::Move>;

    struct Case {
        const char* what;
        std::function<void()> before;  // run before the click
        bool rebuild;                  // the rebuild button, else the main one
        Moves moves;                   // typed into the wizard, if one opens
        std::string box;               // the box that ends the flow
    };
    // The cases without moves fail at the lookup, before a wizard opens. With "after" set to 1 the
    // fault spares that first /key/ request, so the wizard opens and the request that sends the
    // key fails.
    const Case cases[] = {
        {"key record, no network", offline, false, {}, "错误代码: -100000l"},
        {"key record, HTTP 500", fault({{"path", "/key/"}, {"status", 500}}), false, {}, "错误代码: 500n"},
        {"key record, failure code", fault({{"path", "/key/"}, {"code", 503}}), false, {}, "错误代码: 503b"},
        {"key record, empty 200", fault({{"path", "/key/"}, {"empty", true}}), false, {}, "错误代码: -100000b"},
        {"creating, no network", {}, false, {{kPin, {}}, {kPin, offline}}, "错误代码: -100000l"},
        {"creating, HTTP 500", fault({{"path", "/key/"}, {"after", 1}, {"status", 500}}), false,
         WizardDriver::texts({kPin, kPin}), "错误代码: 500n"},
        {"rebuild's key record, no network", offline, true, {}, "错误代码: -100000l"},
        {"rebuild's key record, HTTP 500", fault({{"path", "/key/"}, {"status", 500}}), true, {}, "错误代码: 500n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.before) c.before();
        // A rebuild shows its warning and then the failure, the main button the failure alone.
        // With 3 boxes noted so far, a rebuild has to end at 5.
        const size_t boxes = noted.texts.size() + (c.rebuild ? 2 : 1);
        std::unique_ptr<WizardDriver> driver = c.moves.empty() ? nullptr : std::make_unique<WizardDriver>(c.moves);
        ASSERT_TRUE(clickThrough(c.rebuild ? frame->rebuildButton() : frame->mainButton(), driver.get(), boxes));
        EXPECT_EQ(lastBox(), c.box);
        // A failed creation must leave no trace: no key ready here, no record at the service, and
        // the status as before.
        EXPECT_FALSE(keys.isReady());
        EXPECT_TRUE(account()["key"].is_null());
        EXPECT_EQ(status(), E2EEFrame::kNotActive);
        // Puts the working address back, or the cases after an offline one would fail for the
        // wrong reason.
        settings.setString(SettingKeys::config_api_root, root);
    }

    // With a safe in place: a wrong current PIN, and rebuilds that fail.
    uploadKey(kPin);
    frame->refreshStatus();
    // Both hashes are kept, because a changed PIN would show in the cipher hash alone and a
    // rebuilt safe in the key hash.
    const std::string keyHash = keys.keyHash();
    const std::string cipherHash = keys.cipherHash();
    // A wizard opens in each of these. The wrong password still passes all three pages and is
    // refused at the end with its own error code.
    const Case withSafe[] = {
        {"changing with a wrong current PIN",
         {},
         false,
         WizardDriver::texts({kOtherPin, kRebuiltPin, kRebuiltPin}),
         "您输入的当前PIN不正确.\n如果您忘记了当前的PIN, 只能选择‘重置保险箱’.\n请记住, "
         "重置保险箱会清空线上所有数据, 包括收藏的数据"},
        {"changing, HTTP 500", fault({{"path", "/key/"}, {"after", 1}, {"status", 500}}), false,
         WizardDriver::texts({kPin, kOtherPin, kOtherPin}), "错误代码: 500n"},
        {"rebuilding with a wrong password",
         {},
         true,
         WizardDriver::texts({"not the password", kPin + "x", kPin + "x"}),
         "错误代码: 1001b"},
        {"rebuilding, HTTP 500", fault({{"path", "/revert_key/"}, {"status", 500}}), true,
         WizardDriver::texts({kPassword, kOtherPin, kOtherPin}), "错误代码: 500n"},
        {"rebuilding, no network",
         {},
         true,
         {{kPassword, {}}, {kOtherPin, {}}, {kOtherPin, offline}},
         "错误代码: -100000l"},
    };
    for (const Case& c : withSafe) {
        SCOPED_TRACE(c.what);
        if (c.before) c.before();
        const size_t boxes = noted.texts.size() + (c.rebuild ? 2 : 1);
        WizardDriver driver(c.moves);
        ASSERT_TRUE(clickThrough(c.rebuild ? frame->rebuildButton() : frame->mainButton(), &driver, boxes));
        EXPECT_EQ(lastBox(), c.box);
        ASSERT_TRUE(keys.isReady());
        // After every failure the old key must still be in use here and its record unchanged at
        // the service.
        EXPECT_EQ(keys.keyHash(), keyHash);
        EXPECT_EQ(keys.cipherHash(), cipherHash);
        EXPECT_EQ(account()["key"]["cipher_hash"], cipherHash);
        EXPECT_EQ(status(), E2EEFrame::kInUse);
        settings.setString(SettingKeys::config_api_root, root);
    }
    // The PIN in place still changes it.
    WizardDriver change(WizardDriver::texts({kPin, kOtherPin, kOtherPin}));
    // Shows that the failed attempts left nothing half done: kPin is still accepted as the current
    // PIN.
    ASSERT_TRUE(clickThrough(frame->mainButton(), &change, noted.texts.size() + 1));
    EXPECT_EQ(lastBox(), "修改成功");
}

TEST_F(DataSafeWindow, TheWizardFollowsTheServiceRecordAndTheKeyHere) {
    auto& keys = E2EEManager::instance();
    struct Case {
        const char* what;
        std::function<void()> before;
        bool rebuild;
        const char* title;
        bool keyAfter;  // a key is ready here once the wizard is cancelled
    };
    // The order matters, as each case starts from the state before it. The first two have a key
    // but no record, the third uploads one, the fifth replaces the key here with one that does not
    // match it, and the last finds no key left.
    const Case cases[] = {
        {"no record, a key here",
         [&] {
             keys.createKey(kPin);
             keys.commitKey();
         },
         false, kCreateTitle, true},
        {"rebuild, no record", {}, true, kCreateTitle, true},
        {"the record of the key here", [&] { uploadKey(kPin); }, false, kModifyTitle, true},
        {"rebuild, a failure code",
         [&] {
             ASSERT_TRUE(cloud.fault({{"path", "/key/"}, {"code", 500}}));
         },
         true, kRebuildTitle, true},
        {"another key here",
         [&] {
             keys.createKey(kOtherPin);
             keys.commitKey();
         },
         false, kUnlockTitle, false},
        {"no key here", {}, false, kUnlockTitle, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.before) c.before();
        // Cancelling adds no box of its own, so a rebuild adds its warning and the main button
        // nothing.
        const size_t boxes = noted.texts.size() + (c.rebuild ? 1 : 0);
        WizardDriver driver({}, true);
        ASSERT_TRUE(clickThrough(c.rebuild ? frame->rebuildButton() : frame->mainButton(), &driver, boxes));
        EXPECT_EQ(driver.title, c.title);
        // A key that does not match the record is dropped as soon as the unlock wizard is offered,
        // even though that wizard is cancelled.
        EXPECT_EQ(keys.isReady(), c.keyAfter);
    }

    // Without a record, the rebuild button makes the first one and asks no password.
    ASSERT_TRUE(cloud.setUser(AppInfo::userToken(), {{"key", nullptr}}));
    ASSERT_TRUE(account()["key"].is_null());
    WizardDriver create(WizardDriver::texts({kRebuiltPin, kRebuiltPin}));
    // Two pages suffice, both for the new PIN. The two boxes are the warning and the result.
    ASSERT_TRUE(clickThrough(frame->rebuildButton(), &create, noted.texts.size() + 2));
    EXPECT_EQ(create.title, kCreateTitle);
    EXPECT_EQ(lastBox(), "创建成功");
    ASSERT_TRUE(keys.isReady());
    EXPECT_EQ(account()["key"]["key_hash"], keys.keyHash());
}

// What the screen shows of a point of the window, once it is drawn.
norvane::test::Colour shownAt(wxWindow* window, wxPoint point) {
    const wxPoint screen = window->ClientToScreen(point);
    // Reads one pixel from the screen itself, so it shows what was really drawn and not the colour
    // the widget was told to use.
    const wxImage pixel = norvane::test::screenArea(wxRect(screen, wxSize(1, 1)));
    if (!pixel.IsOk()) return {-1, -1, -1};
    return {pixel.GetRed(0, 0), pixel.GetGreen(0, 0), pixel.GetBlue(0, 0)};
}

// Allows a difference of 8 in each channel. For a red of 13, values from 5 to 21 pass and 22 does
// not.
bool closeTo(norvane::test::Colour shown, const wxColour& expected) {
    return std::abs(shown.r - expected.Red()) <= 8 && std::abs(shown.g - expected.Green()) <= 8 &&
           std::abs(shown.b - expected.Blue()) <= 8;
}

TEST_F(DataSafeWindow, StatusShowingClosingSignOutNumberAndHelp) {
    auto& keys = E2EEManager::instance();
    // Showing the frame in SetUp has to raise it once, and no other window.
    EXPECT_EQ(noted.raised, std::vector<wxTopLevelWindow*>{frame});
    EXPECT_EQ(frame->GetTitle().utf8_string(), "数据保险箱");
    const auto folder = norvane::test::screenshotFolder();
    // The status line's left end (its text is centred) and the frame's left margin.
    auto statusColour = [&] { return shownAt(frame->statusLine(), wxPoint(3, frame->statusLine()->GetSize().y / 2)); };
    // Ten pixels in from the left and ten below the height of the status line, where the frame's
    // own background shows.
    auto marginColour = [&] { return shownAt(frame, wxPoint(10, frame->statusLine()->GetSize().y + 10)); };
    // The status background has to be the same in light and dark, while the margin follows the
    // system's window colour.
    auto picture = [&](const std::string& state, const wxColour& statusBackground) {
        for (Appearance appearance : {Appearance::Light, Appearance::PreferDark}) {
            norvane::test::switchAppearance(appearance);
            const wxColour window = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
            // Drawing lags behind the switch, so both points are polled until they match. They are
            // read again afterwards to name the colours in a failure.
            const bool drawn =
                waitUntil([&] { return closeTo(statusColour(), statusBackground) && closeTo(marginColour(), window); });
            const auto status = statusColour();
            const auto margin = marginColour();
            ASSERT_TRUE(drawn) << state << ": status " << status.r << "," << status.g << "," << status.b << "; margin "
                               << margin.r << "," << margin.g << "," << margin.b << " for "
                               << window.GetAsString().utf8_string();
            const wxRect area = frame->GetScreenRect();
            // Thirty rows are added at the top for the title bar: a frame at y 100 and 400 high is
            // pictured from 70 over 430 rows.
            const wxImage shown = norvane::test::screenArea(wxRect(area.x, area.y - 30, area.width, area.height + 30));
            ASSERT_TRUE(shown.IsOk());
            const std::string name = appearance == Appearance::Light ? "light" : "dark";
            shown.SaveFile((folder / ("data_safe_" + state + "_" + name + ".png")).string(), wxBITMAP_TYPE_PNG);
        }
        // Leaves the desktop light for the checks that follow.
        norvane::test::switchAppearance(Appearance::Light);
    };

    // Signed in, no key.
    EXPECT_EQ(status(), E2EEFrame::kNotActive);
    EXPECT_EQ(mainLabel(), "激活数据保险箱");
    EXPECT_EQ(frame->statusLine()->GetForegroundColour(), *wxWHITE);
    picture("not_active", *wxRED);
    wxCommandEvent click(wxEVT_BUTTON);
    frame->showSafeNumber(click);
    EXPECT_EQ(lastBox(), "(空)");

    // A key elsewhere made ready here: the status follows the notice.
    uploadKey(kPin);
    // uploadKey works past the window, so the notice is what tells it to read the key state again.
    NotificationCenter::instance().post(NotificationNames::encrypt_zero_changed);
    ASSERT_TRUE(waitUntil([&] { return status() == E2EEFrame::kInUse; }));
    EXPECT_EQ(mainLabel(), "修改PIN");
    EXPECT_EQ(frame->statusLine()->GetForegroundColour(), *wxWHITE);
    picture("in_use", wxColour(13, 196, 0));
    frame->showSafeNumber(click);
    EXPECT_EQ(lastBox(), keys.keyHash());

    // Help: the service's page when it is a web address, else the built-in one.
    SettingsStore& settings = SettingsStore::instance();
    // Called with no address set, with a web address, and with a file address. The first and last
    // must both fall back to the built-in page.
    frame->openHelp(click);
    settings.setString(SettingKeys::init_datasafe, "https://help.example.org/safe.html");
    frame->openHelp(click);
    settings.setString(SettingKeys::init_datasafe, "file:///etc/passwd");
    frame->openHelp(click);
    EXPECT_EQ(noted.urls, (std::vector<std::string>{E2EEFrame::kDefaultHelpUrl, "https://help.example.org/safe.html",
                                                    E2EEFrame::kDefaultHelpUrl}));

    // Closing hides; the next opening is the same window as it was.
    frame->Close();
    ASSERT_TRUE(waitUntil([&] { return !frame->IsShown(); }));
    EXPECT_EQ(E2EEFrame::instance(), frame);
    E2EEFrame::instance()->Show(true);
    // The second map event has to arrive before the sign-out below hides the frame, or the toolkit
    // could take the hidden window for shown.
    ASSERT_TRUE(waitUntil([&] { return mapped->maps() == 2; }));
    // Fetching the instance and showing it again raises it a second time.
    EXPECT_EQ(noted.raised.size(), 2u);
    EXPECT_EQ(status(), E2EEFrame::kInUse);

    // Signing out while it is shown hides it and shows the safe not active.
    ASSERT_TRUE(AppInfo::logout());
    // Hiding and the status change need not happen together, so the wait asks for both at once.
    ASSERT_TRUE(waitUntil([&] { return !frame->IsShown() && status() == E2EEFrame::kNotActive; }))
        << "shown " << frame->IsShown() << ", status " << status() << ", ready " << keys.isReady();
    EXPECT_EQ(mainLabel(), "激活数据保险箱");
    // With the key gone after signing out, the number box is back to its text for an empty safe.
    frame->showSafeNumber(click);
    EXPECT_EQ(lastBox(), "(空)");
}

}  // namespace
