// The proxy dialog as the general page runs it: what it shows, what closing it
// stores, and cloud requests that go through a real tinyproxy and microsocks
// set up through it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include "api/account_ops.h"
#include "api/api_client.h"
#include "api/localcloud_process.h"
#include "api/proxy_manager.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "support/event_loop.h"
#include "support/screen_image.h"
#include "support/subprocess.h"
#include "support/temp_home.h"
#include "ui/settings/proxy_setting_dialog.h"
#include "ui/ui_test_support.h"

namespace {

using norvane::test::drawnIn;
using norvane::test::saveWithTitle;

using norvane::test::Appearance;
using norvane::test::freeLoopbackPort;
using norvane::test::LocalCloud;
using norvane::test::Steps;
using norvane::test::Subprocess;
using norvane::test::switchAppearance;
using norvane::test::waitUntil;

const char* const kNoProxy = "无代理";

SettingsStore& settings() { return SettingsStore::instance(); }

// A stored setting; nullopt when absent.
std::optional<std::string> stored(const char* key) {
    // An unreadable value fails the test instead of passing as absent. A value stored as an empty
    // string and a missing one both come back as nullopt.
    const ReadResult value = settings().readValue(key);
    EXPECT_FALSE(value.unreadable()) << key;
    if (value.bytes.empty()) return std::nullopt;
    return value.bytes;
}

// A null value removes the setting, so a table row can ask for "not stored" as well as for a text.
void store(const char* key, const char* value) {
    if (value)
        ASSERT_TRUE(settings().setString(key, value));
    else
        ASSERT_TRUE(settings().remove(key));
}

// What the dialog showed when it opened.
struct Opened {
    // Neither a position in the choice nor wxNOT_FOUND, which is -1, so a dialog that never came
    // up can't be mistaken for one that opened with nothing chosen.
    int choice = -2;
    std::string host;
    std::string port;
};

// Opens the dialog as the general page does (on the stack, centred on the
// page, modal), lets `act` work on it once it is on the screen, then closes
// it as the title bar's close button does.
Opened runDialog(wxWindow* parent, const std::function<void(ProxySettingDialog&)>& act) {
    // Returns what the dialog showed before `act` touched it. The dialog lives on this function's
    // stack, so it is already destroyed when the caller looks at the stored settings.
    Opened opened;
    ProxySettingDialog dialog(parent);
    dialog.CentreOnParent(wxBOTH);
    Steps steps;
    // The step has to be set up before ShowModal, which blocks; it then runs from inside the modal
    // event loop once the dialog is really on the screen.
    steps.then([&] { return dialog.IsModal() && dialog.IsShownOnScreen(); },
               [&] {
                   // The three values are read before `act` runs, since typing would overwrite
                   // them.
                   opened.choice = dialog.typeChoice()->GetSelection();
                   opened.host = dialog.hostBox()->GetValue().utf8_string();
                   opened.port = dialog.portBox()->GetValue().utf8_string();
                   if (act) act(dialog);
                   // Close sends the close event, and that is the path on which the dialog stores
                   // its values.
                   dialog.Close();
               });
    steps.start([&] {
        // A way out for when the steps don't finish: it ends the modal loop without a close event,
        // so that ShowModal returns and the check of done() can fail instead of the test hanging.
        if (dialog.IsModal()) dialog.EndModal(wxID_CANCEL);
    });
    dialog.ShowModal();
    EXPECT_TRUE(steps.done());
    EXPECT_FALSE(dialog.IsModal());
    return opened;
}

// A person's input: pick an entry (-1 leaves the choice alone) and type into both boxes.
void typeInto(ProxySettingDialog& dialog, int choice, const char* host, const char* port) {
    // Setting the selection from code sends no choice event, so the dialog must take the choice
    // from the control itself.
    if (choice >= 0) dialog.typeChoice()->SetSelection(choice);
    dialog.hostBox()->SetValue(wxString::FromUTF8(host));
    dialog.portBox()->SetValue(wxString::FromUTF8(port));
}

// Gives each test a visible parent frame, as the dialog is centred on it and modal to it.
// ProxyTransfer builds on the same fixture.
class ProxyDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        parent = new wxFrame(nullptr, wxID_ANY, "General", wxPoint(100, 100), wxSize(600, 400));
        parent->Show();
        // A frame is on the screen only some time after Show, and the dialog should be opened over
        // one that is there.
        ASSERT_TRUE(waitUntil([&] { return parent->IsShownOnScreen(); }));
    }
    void TearDown() override { parent->Destroy(); }

    wxFrame* parent = nullptr;
};

TEST_F(ProxyDialogTest, ClosingStoresTheChoiceHostAndPort) {
    // The first three are positions in the dialog's choice. kLeave is the negative value for which
    // typeInto leaves the choice alone.
    enum { kNone = 0, kHttp = 1, kSocks = 2, kLeave = -1 };
    // What the three settings hold; null stands for a setting that is absent, both when storing
    // and when comparing.
    struct Settings {
        const char* type;
        const char* host;
        const char* port;
    };
    // One run of the dialog: `before` is stored, `opened` must be shown, then choice, host and
    // port are entered and the dialog closed, after which `after` must be stored and `proxy` be in
    // force.
    struct Case {
        const char* what;
        Settings before;
        Opened opened;  // what the dialog shows at first
        int choice;
        const char* host;
        const char* port;
        Settings after;
        // The address in force afterwards, empty for none. The stored type "socks" becomes the
        // scheme socks5h, while other types, even an unknown one, are used as the scheme as they
        // are.
        const char* proxy;
    };
    // With a proxy chosen, a port outside 1 to 65535 stores nothing at all, not even the host or
    // type. Choosing no proxy removes the type in any case, but host and port change only with a
    // valid port. The port 4294967376 is 2^32 + 80, so a number cut to 32 bits would wrongly pass
    // as 80.
    const Case cases[] = {
        {"nothing stored opens on no proxy with empty boxes",
         {nullptr, nullptr, nullptr},
         {kNone, "", ""},
         kHttp,
         "10.0.0.5",
         "3128",
         {"http", "10.0.0.5", "3128"},
         "http://10.0.0.5:3128"},
        {"no proxy with an empty port: off, host and port kept",
         {"http", "10.0.0.1", "3128"},
         {kHttp, "10.0.0.1", "3128"},
         kNone,
         "10.0.0.9",
         "",
         {nullptr, "10.0.0.1", "3128"},
         ""},
        {"no proxy with a port that is no number: off all the same",
         {"socks", "s.lan", "1080"},
         {kSocks, "s.lan", "1080"},
         kNone,
         "other.lan",
         "abc",
         {nullptr, "s.lan", "1080"},
         ""},
        {"no proxy with a valid port: off, host and port kept for later",
         {"socks", "s.lan", "1080"},
         {kSocks, "s.lan", "1080"},
         kNone,
         "h.lan",
         "8080",
         {nullptr, "h.lan", "8080"},
         ""},
        {"blanks before, inside and after go; 08080 is 8080",
         {nullptr, nullptr, nullptr},
         {kNone, "", ""},
         kHttp,
         " 10.0 .0.\t7 ",
         " 08080 ",
         {"http", "10.0.0.7", "8080"},
         "http://10.0.0.7:8080"},
        {"wide and non-breaking spaces go too",
         {nullptr, nullptr, nullptr},
         {kNone, "", ""},
         kSocks,
         "\u3000proxy\u00a0.lan\u2003",
         "\u30001080",
         {"socks", "proxy.lan", "1080"},
         "socks5h://proxy.lan:1080"},
        {"port 0 stores nothing",
         {"socks", "s.lan", "1080"},
         {kSocks, "s.lan", "1080"},
         kHttp,
         "new.lan",
         "0",
         {"socks", "s.lan", "1080"},
         "socks5h://s.lan:1080"},
        {"port 65536 stores nothing",
         {"socks", "s.lan", "1080"},
         {kSocks, "s.lan", "1080"},
         kHttp,
         "new.lan",
         "65536",
         {"socks", "s.lan", "1080"},
         "socks5h://s.lan:1080"},
        {"port -1 stores nothing",
         {"socks", "s.lan", "1080"},
         {kSocks, "s.lan", "1080"},
         kHttp,
         "new.lan",
         "-1",
         {"socks", "s.lan", "1080"},
         "socks5h://s.lan:1080"},
        {"letters only store nothing",
         {"socks", "s.lan", "1080"},
         {kSocks, "s.lan", "1080"},
         kHttp,
         "new.lan",
         "port",
         {"socks", "s.lan", "1080"},
         "socks5h://s.lan:1080"},
        {"a number past 32 bits stores nothing",
         {"http", "h.lan", "3128"},
         {kHttp, "h.lan", "3128"},
         kSocks,
         "new.lan",
         "4294967376",
         {"http", "h.lan", "3128"},
         "http://h.lan:3128"},
        {"an empty port stores nothing",
         {"http", "h.lan", "3128"},
         {kHttp, "h.lan", "3128"},
         kSocks,
         "new.lan",
         "",
         {"http", "h.lan", "3128"},
         "http://h.lan:3128"},
        {"80 followed by letters is 80",
         {nullptr, nullptr, nullptr},
         {kNone, "", ""},
         kHttp,
         "h.lan",
         "80abc",
         {"http", "h.lan", "80"},
         "http://h.lan:80"},
        {"a plus sign and the highest port",
         {nullptr, nullptr, nullptr},
         {kNone, "", ""},
         kSocks,
         "h.lan",
         "+65535",
         {"socks", "h.lan", "65535"},
         "socks5h://h.lan:65535"},
        {"the lowest port",
         {"http", "h.lan", "3128"},
         {kHttp, "h.lan", "3128"},
         kLeave,
         "h.lan",
         "1",
         {"http", "h.lan", "1"},
         "http://h.lan:1"},
        {"an empty host leaves the stored host",
         {"http", "h.lan", "3128"},
         {kHttp, "h.lan", "3128"},
         kSocks,
         "  ",
         "1080",
         {"socks", "h.lan", "1080"},
         "socks5h://h.lan:1080"},
        {"an empty host with none stored keeps the proxy off",
         {nullptr, nullptr, nullptr},
         {kNone, "", ""},
         kSocks,
         "",
         "1080",
         {"socks", nullptr, "1080"},
         ""},
        {"an unknown stored type opens with nothing chosen and stays",
         {"ftp", "f.lan", "21"},
         {wxNOT_FOUND, "f.lan", "21"},
         kLeave,
         "p.lan",
         "3128",
         {"ftp", "p.lan", "3128"},
         "ftp://p.lan:3128"},
        {"a name outside ASCII is kept as typed",
         {nullptr, nullptr, nullptr},
         {kNone, "", ""},
         kHttp,
         "代理.example",
         "8080",
         {"http", "代理.example", "8080"},
         "http://代理.example:8080"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store(SettingKeys::setting_network_proxytype, c.before.type);
        store(SettingKeys::setting_network_proxyhost, c.before.host);
        store(SettingKeys::setting_network_proxyport, c.before.port);
        // The proxy in force before: what the stored values give, or none.
        ProxyManager::instance().setProxy({});
        // The proxy manager is shared by all rows, so the last row's proxy is cleared before the
        // stored values are read again. Otherwise it could remain in force and hide a wrong
        // result.
        ProxyManager::instance().reload();

        // The lambda runs while runDialog is still on the stack, so taking the row by reference is
        // enough.
        const Opened opened =
            runDialog(parent, [&](ProxySettingDialog& dialog) { typeInto(dialog, c.choice, c.host, c.port); });

        EXPECT_EQ(opened.choice, c.opened.choice);
        EXPECT_EQ(opened.host, c.opened.host);
        EXPECT_EQ(opened.port, c.opened.port);
        // Turns the table's null into nullopt, the form in which stored() reports an absent
        // setting.
        auto expected = [](const char* value) { return value ? std::optional<std::string>(value) : std::nullopt; };
        EXPECT_EQ(stored(SettingKeys::setting_network_proxytype), expected(c.after.type));
        EXPECT_EQ(stored(SettingKeys::setting_network_proxyhost), expected(c.after.host));
        EXPECT_EQ(stored(SettingKeys::setting_network_proxyport), expected(c.after.port));
        // Checks the proxy actually in force and not only the settings, so closing the dialog must
        // have applied the change without a restart.
        EXPECT_EQ(ProxyManager::instance().getProxy(), c.proxy);
    }
}

TEST_F(ProxyDialogTest, ItsControlsLightAndDarkArePictured) {
    store(SettingKeys::setting_network_proxytype, "http");
    store(SettingKeys::setting_network_proxyhost, "proxy.example.lan");
    store(SettingKeys::setting_network_proxyport, "3128");
    for (const Appearance appearance : {Appearance::Light, Appearance::PreferDark}) {
        const bool dark = appearance == Appearance::PreferDark;
        const std::string suffix = dark ? "dark" : "light";
        SCOPED_TRACE(suffix);
        switchAppearance(appearance);

        // A new dialog for each appearance, so both are also checked from their first drawing on.
        ProxySettingDialog dialog(parent);
        dialog.CentreOnParent(wxBOTH);
        EXPECT_EQ(dialog.GetTitle().utf8_string(), "代理设置");
        // The sizes are given in device-independent pixels and scaled by FromDIP, so the checks
        // hold on a screen with another scale too.
        EXPECT_EQ(dialog.GetClientSize(), dialog.FromDIP(wxSize(400, 100)));
        ASSERT_EQ(dialog.typeChoice()->GetCount(), 3u);
        EXPECT_EQ(dialog.typeChoice()->GetString(0).utf8_string(), kNoProxy);
        EXPECT_EQ(dialog.typeChoice()->GetString(1), "http");
        EXPECT_EQ(dialog.typeChoice()->GetString(2), "socks");
        EXPECT_EQ(dialog.hostBox()->GetHint().utf8_string(), "主机");
        EXPECT_EQ(dialog.portBox()->GetHint().utf8_string(), "端口");
        EXPECT_EQ(dialog.portBox()->GetSize().GetWidth(), dialog.FromDIP(60));
        EXPECT_GT(dialog.hostBox()->GetSize().GetWidth(), dialog.portBox()->GetSize().GetWidth());

        // Counts the draws that happen after the first step. It is declared outside the steps
        // because the signal handler writes to it through a pointer for as long as it is
        // connected.
        int draws = 0;
        gulong counting = 0;
        Steps steps;
        steps.then([&] { return dialog.IsModal() && dialog.IsShownOnScreen(); },
                   [&] {
                       // The handler runs after GTK's own drawing. The plus sign turns the lambda
                       // into a plain function pointer, which G_CALLBACK can cast, and returning
                       // FALSE lets the signal go on to other handlers.
                       counting = g_signal_connect_after(dialog.GetHandle(), "draw",
                                                         G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer count) {
                                                             ++*static_cast<int*>(count);
                                                             return FALSE;
                                                         }),
                                                         &draws);
                       // The dialog may have finished drawing before the handler was connected, so
                       // another draw is asked for; without it the count could stay at 0.
                       dialog.Refresh();
                   });
        // Waits for a counted draw as well as for the right colours, so the picture is not taken
        // of a window that is still unpainted.
        steps.then([&] { return draws > 0 && drawnIn(&dialog, dark); },
                   [&] {
                       // The row sits in the middle of the dialog's height.
                       const int rowMiddle = dialog.hostBox()->GetPosition().y + dialog.hostBox()->GetSize().y / 2;
                       // With a client height of 100 and a box 34 high at y 33, the middle is 33 +
                       // 17 = 50, just half. The tolerance of 2 allows for rounding in the layout.
                       EXPECT_NEAR(rowMiddle, dialog.GetClientSize().y / 2, 2);
                       saveWithTitle(&dialog, "proxy_dialog_" + suffix + ".png");
                       // Disconnected before the dialog closes, so the handler can't be called any
                       // more once `draws` has gone out of scope.
                       g_signal_handler_disconnect(dialog.GetHandle(), counting);
                       dialog.Close();
                   });
        steps.start([&] {
            if (dialog.IsModal()) dialog.EndModal(wxID_CANCEL);
        });
        dialog.ShowModal();
        EXPECT_TRUE(steps.done());
    }
    // The appearance is shared by the whole program, so the next test gets the light one back.
    switchAppearance(Appearance::Light);
}

// True once something accepts connections on 127.0.0.1:port.
bool listening(int port) {
    // SOCK_CLOEXEC keeps a proxy program started meanwhile from inheriting this socket.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port and address have to be in network byte order, which htons and htonl take care of.
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On the loopback address a port nobody listens on is refused at once, so this can be called
    // again and again while waiting for a program to start.
    const bool accepted = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return accepted;
}

// A file that doesn't exist yet gives an empty string, so a log can be polled before its program
// has created it.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A proxy program on a free loopback port, with its files in the test's home.
struct ProxyProgram {
    // The number the program was told to listen on, which says nothing yet about it being ready;
    // listening() tells that. The log path stays empty for microsocks.
    int port = 0;
    std::filesystem::path log;
    Subprocess process;
};

ProxyProgram startTinyproxy() {
    ProxyProgram proxy;
    proxy.port = freeLoopbackPort();
    const auto folder = norvane::test::TempHome::current()->root() / "tinyproxy";
    std::filesystem::create_directories(folder);
    proxy.log = folder / "tinyproxy.log";
    const auto config = folder / "tinyproxy.conf";
    // The temporary stream is closed at the end of this statement, so the whole configuration is
    // on disk before tinyproxy is started and reads it.
    std::ofstream(config) << "Port " << proxy.port << "\n"
                          << "Listen 127.0.0.1\n"
                          << "Allow 127.0.0.1\n"
                          << "Timeout 30\n"
                          << "LogFile \"" << proxy.log.string() << "\"\n"
                          << "LogLevel Connect\n";
    // The option -d keeps tinyproxy in the foreground. As a daemon it would leave the process held
    // here, and stopping that would not stop the proxy.
    proxy.process = Subprocess({"tinyproxy", "-d", "-c", config.string()});
    return proxy;
}

ProxyProgram startMicrosocks() {
    ProxyProgram proxy;
    proxy.port = freeLoopbackPort();
    // Needs no configuration file: the address and the port are given on the command line.
    proxy.process = Subprocess({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(proxy.port)});
    return proxy;
}

// Adds a local cloud service to the dialog's fixture, so that real requests can be followed from
// the client through a proxy to the service's log.
class ProxyTransfer : public ProxyDialogTest {
protected:
    void SetUp() override {
        ProxyDialogTest::SetUp();
        // Only the proxy chosen in the dialog may decide where requests go.
        for (const char* name : {"no_proxy", "NO_PROXY", "http_proxy", "https_proxy", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
        ASSERT_TRUE(cloud.started()) << "build/tools/localcloud did not start";
        // Set only after the service is known to run, so that the client's requests go to it and
        // not to the configured public address.
        settings().setString(SettingKeys::config_api_root, cloud.root());
    }

    // The start-up request of the program's client; true when the service answered it.
    bool initAnswered() {
        // A missing reply, an HTTP status other than 200 and a service code other than 0 all count
        // as not answered, so one check covers a dead proxy and an error from the service.
        const auto reply = ApiClient::instance().perform(std::make_shared<clip::request::init>());
        return reply != nullptr && reply->status == 200 && reply->code == 0;
    }

    // Started when the fixture is constructed, so SetUp only has to ask whether that worked.
    LocalCloud cloud;
};

TEST_F(ProxyTransfer, RequestsGoThroughTheChosenProxyAndDirectOnceItIsOff) {
    // The choice is the entry's position in the dialog, and the scheme is what the proxy address
    // must begin with after that entry was chosen.
    struct Case {
        const char* what;
        int choice;
        std::function<ProxyProgram()> start;
        const char* scheme;
        bool logsRequests;  // tinyproxy notes each request and names itself in a Via header
    } cases[] = {
        {"tinyproxy", 1, startTinyproxy, "http://", true},
        {"microsocks", 2, startMicrosocks, "socks5h://", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProxyProgram proxy = c.start();
        // The program needs a moment to open its port, and a request sent too early would fail for
        // the wrong reason.
        ASSERT_TRUE(waitUntil([&] { return listening(proxy.port); }, std::chrono::seconds(20)))
            << c.what << " does not listen";
        const std::string port = std::to_string(proxy.port);

        // The blanks around the address must be gone from the proxy in force, which the next check
        // compares in full.
        runDialog(parent, [&](ProxySettingDialog& dialog) { typeInto(dialog, c.choice, " 127.0.0.1 ", port.c_str()); });
        EXPECT_EQ(ProxyManager::instance().getProxy(), c.scheme + std::string("127.0.0.1:") + port);

        ASSERT_TRUE(initAnswered()) << "through " << c.what;
        // The service's last log entry is the request just answered; its path shows that the proxy
        // passed it on unchanged.
        const auto viaProxy = cloud.log().back();
        EXPECT_EQ(viaProxy["path"], "/init/");
        if (c.logsRequests) {
            // An HTTP proxy is sent the full address in the request line, so the log line holds
            // the service's root followed by the path. A request that went directly would leave no
            // such line.
            const std::string line = "GET " + cloud.root() + "init/?";
            // The proxy may write its log only after the reply has arrived, so the file is read
            // until the line turns up.
            EXPECT_TRUE(waitUntil([&] { return readFile(proxy.log).find(line) != std::string::npos; },
                                  std::chrono::seconds(20)))
                << readFile(proxy.log);
            // Seen from the service's side, the Via header proves the route. A SOCKS proxy leaves
            // no such mark, so for microsocks the proof is the failure once it is stopped, below.
            ASSERT_TRUE(viaProxy["headers"].contains("Via"));
            EXPECT_NE(viaProxy["headers"]["Via"].get<std::string>().find("tinyproxy"), std::string::npos);
        }

        // With the proxy gone and still chosen, nothing gets through.
        proxy.process.stop();
        ASSERT_FALSE(listening(proxy.port));
        // The count is taken before the attempt, so that a request reaching the service without a
        // reply getting back would be noticed too.
        const size_t answeredBefore = cloud.log().size();
        EXPECT_FALSE(initAnswered()) << "the request went around " << c.what;
        EXPECT_EQ(cloud.log().size(), answeredBefore);

        // No proxy: direct, whatever the port box holds.
        runDialog(parent, [&](ProxySettingDialog& dialog) { typeInto(dialog, 0, "127.0.0.1", ""); });
        EXPECT_EQ(ProxyManager::instance().getProxy(), "");
        EXPECT_FALSE(stored(SettingKeys::setting_network_proxytype));
        // The proxy program is still stopped here, so an answer can only have come over a direct
        // connection.
        ASSERT_TRUE(initAnswered()) << "direct after " << c.what;
        EXPECT_FALSE(cloud.log().back()["headers"].contains("Via"));
    }
}

}  // namespace
