/*
 * Answers the requests of a cloud sync client from state held in memory: accounts, tokens, history
 * items, data files and a queue of faults. handle counts a request, checks its signature and takes
 * the next fault, then gives the faulty answer or passes the request through answer to the method
 * for its path, and logs it. One mutex guards the shared state; methods that wait or check a token
 * take it themselves and must be called without it. The counter clock stamps changes, and pulls
 * compare with it. Accounts are JSON that loadState and saveState carry between runs.
 */
#include "localcloud/service.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string_view>

#include <sodium.h>
#include <zlib.h>

#include "base/base64.h"
#include "protos/config_api.pb.h"
#include "protos/sync_api.pb.h"
#include "protos/traffic_api.pb.h"
#include "protos/userapi.pb.h"

namespace localcloud {

namespace {

constexpr const char* kControl = "/_localcloud/control/";
// How far a request's ts may lie from this machine's clock, in either direction: 300000 ms.
constexpr int64_t kFreshnessMs = 5 * 60 * 1000;

int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Sends a JSON body. dump throws on bytes that are not UTF-8 unless told otherwise, and the log
// served through here holds raw request bodies, protocol-buffer ones included; the replace handler
// puts U+FFFD in place of such bytes.
void json(httplib::Response& res, int status, const nlohmann::json& body) {
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

void reply(httplib::Response& res, int status, int64_t code, const std::string& msg) {
    json(res, status, {{"code", code}, {"msg", msg}});
}

// The help site's welcome page, as the program's welcome window shows it: a
// section is picked with changeIndex(i), which the page records in its title
// and reports to /welcome/section/?i= (so a test sees it in the log); its
// links open new windows.
void welcomePage(httplib::Response& res) {
    res.status = 200;
    res.set_content(R"(<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>welcome</title>
<style>
html, body { margin: 0; height: 100%; font-family: sans-serif; }
body { background: #1e5aa8; color: #fff; text-align: center; }
h1 { margin: 0; padding-top: 48px; font-size: 30px; }
#more { display: inline-block; margin-top: 40px; padding: 28px 56px; background: #ffb400; color: #222;
        font-size: 22px; text-decoration: none; }
#blank, #scripted, #empty { display: inline-block; margin-top: 24px; margin-right: 16px; color: #fff; }
</style>
<script>
function changeIndex(i) {
    document.title = "welcome:" + i;
    document.body.setAttribute("data-index", String(i));
    fetch("/welcome/section/?i=" + encodeURIComponent(i)).catch(function () {});
}
</script></head>
<body><h1 id="heading">欢迎使用Velisk</h1>
<a id="more" href="https://norvane.app/help/" target="_blank">了解更多</a><br>
<a id="blank" href="about:blank" target="_blank">空白窗口</a><br>
<a id="scripted" href="#" onclick="document.body.dataset.clicked = 'scripted'; window.open('https://norvane.app/help/faq'); return false;">常见问题</a>
<a id="empty" href="#" onclick="document.body.dataset.clicked = 'empty'; window.open(''); return false;">空地址</a>
</body></html>
)",
                    "text/html; charset=utf-8");
}

// A help page that shows the welcome page in a frame of its own.
void framedWelcomePage(httplib::Response& res) {
    res.status = 200;
    res.set_content(R"(<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>framed</title></head>
<body style="margin: 0"><iframe id="inner" src="/welcome/?in=frame" style="border: 0; width: 100%; height: 300px"></iframe>
</body></html>
)",
                    "text/html; charset=utf-8");
}

// Pages whose script follows links and sends forms on its own every 10 ms,
// as a click would: into a frame of the page, into new windows, and now and
// then the whole page to another such page. `from` (in the query) names the
// document in the requests it makes; "frame" marks the one inside the framed
// page below.
void floodPage(httplib::Response& res) {
    // A tick makes four requests, numbered by n, so 25 ticks use 0 to 99 and the link to
    // /welcome/flood/away/ carries 100. That path is answered with this page again, so the flood
    // goes on there with its counters back at 0.
    res.status = 200;
    res.set_content(R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>flood</title></head>
<body style="margin: 0; background: #1e5aa8; color: #fff">
<iframe name="sink" style="width: 20px; height: 20px; border: 0"></iframe>
<script>
var from = new URLSearchParams(location.search).get('from') || 'page';
var n = 0;
function place(kind) { return '/welcome/flood/sink/?from=' + from + '&kind=' + kind + '&n=' + (n++); }
function link(address, target) {
    var a = document.createElement('a');
    a.href = address;
    if (target) a.target = target;
    document.body.appendChild(a);
    a.click();
    a.remove();
}
function form(kind, target) {
    var f = document.createElement('form');
    f.method = 'get';
    f.action = '/welcome/flood/sink/';
    f.target = target;
    [['from', from], ['kind', kind], ['n', String(n++)]].forEach(function (pair) {
        var field = document.createElement('input');
        field.type = 'hidden';
        field.name = pair[0];
        field.value = pair[1];
        f.appendChild(field);
    });
    document.body.appendChild(f);
    f.submit();
    f.remove();
}
var ticks = 0;
setInterval(function () {
    link(place('link'), 'sink');
    form('form', 'sink');
    link(place('window'), '_blank');
    form('windowform', '_blank');
    if (++ticks % 25 === 0) link('/welcome/flood/away/?from=' + from + '&n=' + (n++), '_top');
}, 10);
</script></body></html>
)",
                    "text/html; charset=utf-8");
}

// A quiet page whose one frame comes from the other loopback origin
// (localhost in place of 127.0.0.1) and shows `inner` there; `script` runs in
// the quiet page as well.
void framingPage(httplib::Response& res, const std::string& title, const std::string& bodyStyle,
                 const std::string& inner, const std::string& script = "") {
    res.status = 200;
    res.set_content("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title +
                        "</title></head>\n<body style=\"margin: 0" + bodyStyle +
                        "\">\n<iframe id=\"inner\" style=\"display: block; width: 100%; height: 300px; border: 0\">"
                        "</iframe>\n<script>\n" +
                        script +
                        "document.getElementById('inner').src = location.protocol + '//localhost:' + "
                        "location.port + '" +
                        inner + "';\n</script></body></html>\n",
                    "text/html; charset=utf-8");
}

// A quiet page framing a flooding page.
void framedFloodPage(httplib::Response& res) {
    framingPage(res, "framed flood", "; background: #1e5aa8", "/welcome/flood/?from=frame");
}

// A page for real clicks: a link to another site (localhost in place of
// 127.0.0.1), and buttons whose click handler follows 50 links, in this window
// or in new ones.
void clicksPage(httplib::Response& res) {
    // A button's handler makes 50 links numbered 0 to 49, and the number stands in the address
    // after link= or window=. A test can thus see in the log how many of them, and which, got
    // through.
    res.status = 200;
    res.set_content(R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>clicks</title>
<style>
body { margin: 0; font-family: sans-serif; }
#heading { margin: 0; padding: 24px; font-size: 24px; }
a, button { display: block; margin: 12px 24px; padding: 16px; font-size: 18px; }
</style></head>
<body><h1 id="heading">clicks</h1>
<a id="site">another site</a>
<button id="fifty">fifty links</button>
<button id="fiftyWindows">fifty windows</button>
<script>
var other = location.protocol + '//localhost:' + location.port + '/welcome/elsewhere/';
document.getElementById('site').href = other + '?to=site';
function fifty(name, target) {
    for (var i = 0; i < 50; i++) {
        var a = document.createElement('a');
        a.href = other + '?' + name + '=' + i;
        if (target) a.target = target;
        document.body.appendChild(a);
        a.click();
    }
}
document.getElementById('fifty').onclick = function () { fifty('link', ''); };
document.getElementById('fiftyWindows').onclick = function () { fifty('window', '_blank'); };
</script></body></html>
)",
                    "text/html; charset=utf-8");
}

// A page that opens a window to another site (localhost in place of
// 127.0.0.1) with the legacy three-argument document.open on every mouse
// press anywhere in it, and follows a link into a new window on every key
// pressed in its field. It counts what it saw and did in its body's data
// (opened, keys, repeats, keyups) and, inside a frame, posts the count of
// windows opened to the page holding it. It also reports to
// /welcome/section/?i= once it is ready (ready-<from>) and after each window
// it opened (opened-<from>), so a test sees it in the log. `from` (in the
// query) names the document in the addresses it opens and in its reports.
void openerPage(httplib::Response& res) {
    res.status = 200;
    res.set_content(R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>opener</title>
<style>
body { margin: 0; font-family: sans-serif; background: #1e5aa8; color: #fff; }
#heading { margin: 0; padding: 24px; font-size: 24px; }
#field { display: block; margin: 12px 24px; padding: 8px; font-size: 18px; width: 300px; }
</style></head>
<body><h1 id="heading">opener</h1><input id="field" autocomplete="off">
<script>
var from = new URLSearchParams(location.search).get('from') || 'page';
var other = location.protocol + '//' + (location.hostname === 'localhost' ? '127.0.0.1' : 'localhost') + ':' +
    location.port + '/welcome/elsewhere/?from=' + from;
var seen = {opened: 0, keys: 0, repeats: 0, keyups: 0};
var n = 0;
function note(what) {
    seen[what]++;
    document.body.dataset[what] = String(seen[what]);
}
document.addEventListener('mousedown', function () {
    try { document.open(other + '&opened=' + (n++), '_blank', ''); } catch (e) {}
    note('opened');
    if (parent !== window) parent.postMessage({opened: seen.opened}, '*');
    fetch('/welcome/section/?i=opened-' + from).catch(function () {});
}, true);
var field = document.getElementById('field');
field.addEventListener('keydown', function (e) {
    note(e.repeat ? 'repeats' : 'keys');
    var a = document.createElement('a');
    a.href = other + '&key=' + (n++);
    a.target = '_blank';
    document.body.appendChild(a);
    a.click();
    a.remove();
});
field.addEventListener('keyup', function () { note('keyups'); });
if (parent !== window) parent.postMessage({ready: true}, '*');
fetch('/welcome/section/?i=ready-' + from).catch(function () {});
</script></body></html>
)",
                    "text/html; charset=utf-8");
}

// A quiet page framing the page above; what the frame posts shows in this
// page's body data (ready, opened).
void framedOpenerPage(httplib::Response& res) {
    framingPage(res, "framed opener", "", "/welcome/opener/?from=frame",
                R"(window.addEventListener('message', function (e) {
    if (e.data && e.data.ready) document.body.dataset.ready = 'true';
    if (e.data && e.data.opened !== undefined) document.body.dataset.opened = String(e.data.opened);
});
)");
}

// A page that prints at load, once loading has ended (a print asked for while
// the page loads waits for its end), then notes in its body data that the
// call returned ("page"), tells the page holding it when it is a frame, and
// reports to /welcome/section/?i=printed-<from>. `from` (in the query) names
// the document; "frame" marks the one inside the framed page below.
void printPage(httplib::Response& res) {
    res.status = 200;
    res.set_content(R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>print</title></head>
<body style="margin: 0; font-family: sans-serif; background: #1e5aa8; color: #fff">
<h1 id="heading" style="margin: 0; padding: 24px; font-size: 24px">print</h1>
<script>
var from = new URLSearchParams(location.search).get('from') || 'page';
window.addEventListener('load', function () {
    setTimeout(function () {
        try { window.print(); } catch (e) {}
        document.body.dataset.page = 'returned';
        if (parent !== window) parent.postMessage({printed: true}, '*');
        fetch('/welcome/section/?i=printed-' + from).catch(function () {});
    }, 0);
});
</script></body></html>
)",
                    "text/html; charset=utf-8");
}

// A quiet page framing the page above; the frame's print having returned
// shows in this page's body data ("frame").
void framedPrintPage(httplib::Response& res) {
    framingPage(res, "framed print", "; background: #1e5aa8", "/welcome/print/?from=frame",
                R"(window.addEventListener('message', function (e) {
    if (e.data && e.data.printed) document.body.dataset.frame = 'returned';
});
)");
}

// A page that keeps website data, as a page of the help site may: the text
// "NORVANE-WELCOME-KEPT-DATA <from>" in its local storage and in a record of
// an IndexedDB database, and a response holding it that the engine may keep
// in its cache for a day (/welcome/store/cached/?from=<from>). Once the record is
// committed and the response read, it reports to
// /welcome/section/?i=stored-<from>. `from` (in the query) names the
// document; "frame" marks the one inside the framed page below.
void storePage(httplib::Response& res) {
    // waiting starts at 2: one for the database record and one for the fetched response. Their
    // failures count down as well, so the report also comes when opening the database fails. The
    // local storage write is synchronous and needs no count.
    res.status = 200;
    res.set_content(R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>store</title></head>
<body style="margin: 0; font-family: sans-serif; background: #1e5aa8; color: #fff">
<h1 id="heading" style="margin: 0; padding: 24px; font-size: 24px">store</h1>
<script>
var from = new URLSearchParams(location.search).get('from') || 'page';
var kept = 'NORVANE-WELCOME-KEPT-DATA ' + from;
var waiting = 2;
function stored() {
    if (--waiting === 0) fetch('/welcome/section/?i=stored-' + from).catch(function () {});
}
try { localStorage.setItem('kept', kept); } catch (e) {}
var opening = indexedDB.open('kept', 1);
opening.onupgradeneeded = function () { opening.result.createObjectStore('texts'); };
opening.onsuccess = function () {
    var writing = opening.result.transaction('texts', 'readwrite');
    writing.objectStore('texts').put(kept, 'text');
    writing.oncomplete = stored;
    writing.onerror = stored;
};
opening.onerror = stored;
fetch('/welcome/store/cached/?from=' + from).then(function (r) { return r.text(); }).then(stored, stored);
</script></body></html>
)",
                    "text/html; charset=utf-8");
}

// A quiet page framing the page above from another origin.
void framedStorePage(httplib::Response& res) {
    framingPage(res, "framed store", "; background: #1e5aa8", "/welcome/store/?from=frame");
}

// The response the page above asks for, which may be cached for a day.
void cachedStoreResponse(const httplib::Request& req, httplib::Response& res) {
    // The request's from value marks the body, so the data of the framed page and of the page
    // itself can be told apart. With from=page a line is 38 bytes long and the 1024 lines make
    // 38912.
    res.status = 200;
    res.set_header("Cache-Control", "public, max-age=86400");
    const std::string line = "NORVANE-WELCOME-KEPT-DATA " + req.get_param_value("from") + " cached\n";
    std::string body;
    for (int i = 0; i < 1024; ++i) body += line;
    res.set_content(body, "text/plain");
}

// Pages whose frames, or the page itself, load the attachments below, by
// the last part of their path: "load" (a frame of each kind as the page
// loads, named load-<kind>), "long" (one endless attachment in a frame,
// long-octet), and at a real click anywhere: "press" (a frame of each kind,
// press-<kind>, then a same-site link with a download attribute,
// press-download) and "press-page" (the page itself goes to press-page). The
// click first follows a link to the other loopback origin, so that what
// follows it is the page's own, and notes itself in the body's data
// ("pressed").
void attachmentsPage(httplib::Response& res) {
    // The path /welcome/attachments/load/ splits at its slashes into an empty piece, welcome,
    // attachments, load and an empty piece, so index 3 is the mode. follow() clicks its link from
    // script, and that click reaches the document's listener too; the isTrusted test keeps it from
    // starting the handler again.
    res.status = 200;
    res.set_content(R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>attachments</title>
<style>
body { margin: 0; font-family: sans-serif; background: #1e5aa8; color: #fff; }
#heading { margin: 0; padding: 24px; font-size: 24px; }
iframe { width: 40px; height: 40px; border: 0; }
</style></head>
<body><h1 id="heading">attachments</h1>
<script>
var at = location.pathname.split('/')[3];
function attachment(kind, name) { return '/welcome/attachment/' + kind + '/' + name + '/'; }
function frame(kind, name) {
    var f = document.createElement('iframe');
    f.src = attachment(kind, name);
    document.body.appendChild(f);
}
function frames(from) {
    ['octet', 'text', 'png', 'plain'].forEach(function (kind) { frame(kind, from + '-' + kind); });
}
function follow(address, download) {
    var a = document.createElement('a');
    a.href = address;
    if (download) a.download = 'attachment-press-download.bin';
    document.body.appendChild(a);
    a.click();
    a.remove();
}
if (at === 'load') frames('load');
if (at === 'long') frame('octet', 'long-octet');
document.addEventListener('click', function (e) {
    if (!e.isTrusted || (at !== 'press' && at !== 'press-page')) return;
    document.body.dataset.pressed = 'true';
    follow(location.protocol + '//localhost:' + location.port + '/welcome/elsewhere/?from=attachments');
    if (at === 'press') {
        frames('press');
        follow(attachment('octet', 'press-download'), true);
    } else {
        location.href = attachment('octet', 'press-page');
    }
});
</script></body></html>
)",
                    "text/html; charset=utf-8");
}

// Where the pages above lead.
void plainPage(httplib::Response& res, const std::string& title) {
    res.status = 200;
    res.set_content("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title + "</title></head><body>" +
                        title + "</body></html>\n",
                    "text/html; charset=utf-8");
}

// Drops the enc pieces from a type joined with plus signs, but keeps the first piece whatever it
// says: text+enc+gz becomes text+gz, and enc+enc becomes enc.
std::string withoutEnc(const std::string& type) {
    std::string out;
    size_t start = 0;
    // The test is <= so that an empty piece after a last plus sign is visited too: text+ comes
    // back as text+. Without a further plus sign find gives npos, min turns that into the length,
    // and start then passes the end.
    for (bool first = true; start <= type.size(); first = false) {
        const size_t end = std::min(type.find('+', start), type.size());
        const std::string piece = type.substr(start, end - start);
        if (first || piece != "enc") out += (first ? "" : "+") + piece;
        start = end + 1;
    }
    return out;
}

void stripItem(nlohmann::json& item) {
    if (!item.is_object()) return;
    if (item.contains("type") && item["type"].is_string()) item["type"] = withoutEnc(item["type"]);
    item["key_hash"] = "";
}

// The answer as a service that lost the items' end-to-end marks would give it.
void stripEnc(const std::string& path, httplib::Response& res) {
    // Runs on the finished response, whose body it parses and writes anew. /sync/pull/ answers in
    // protocol buffers, the other paths in JSON with one history or a list of histories. A body
    // that does not parse is left as it is.
    if (path == "/sync/pull/") {
        SyncPullResponse pull;
        if (!pull.ParseFromString(res.body)) return;
        for (ClipSyncObj& clip : *pull.mutable_list()) {
            clip.set_type(withoutEnc(clip.type()));
            clip.set_key_hash("");
        }
        res.body = pull.SerializeAsString();
        return;
    }
    auto doc = nlohmann::json::parse(res.body, nullptr, false);
    if (!doc.is_object()) return;
    if (doc.contains("history")) stripItem(doc["history"]);
    if (doc.contains("histories") && doc["histories"].is_array())
        for (auto& item : doc["histories"]) stripItem(item);
    res.body = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Appends the low bytes of value, lowest first, as the ZIP format wants them: 0x0314 in 2 bytes
// goes out as 0x14, 0x03. More than 8 bytes would shift past the width of value.
void putLe(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// One deflated entry "zeros" of 300 MiB of zero bytes: about 300 KB.
std::string makeZipBomb() {
    // 314572800 bytes, fed in 300 rounds of 1 MiB. It must stay a multiple of the size of zeros,
    // because the last round is found by an exact match, and it must fit the 32-bit size fields.
    constexpr uint32_t kInflated = 300u << 20;
    const std::string name = "zeros";
    z_stream stream{};
    // The negative window size asks zlib for a raw deflate stream without its own header and
    // checksum, which is what a ZIP entry holds; the CRC is therefore computed beside it.
    if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    const std::vector<unsigned char> zeros(1 << 20, 0);
    std::string deflated;
    unsigned char out[1 << 16];
    uLong crc = crc32(0, nullptr, 0);
    for (uint32_t fed = 0; fed < kInflated; fed += zeros.size()) {
        stream.next_in = const_cast<unsigned char*>(zeros.data());
        stream.avail_in = static_cast<uInt>(zeros.size());
        crc = crc32(crc, zeros.data(), static_cast<uInt>(zeros.size()));
        // Z_FINISH goes with the last round, the one that starts at 299 MiB. Without it zlib would
        // keep back the end of the stream.
        const int flush = fed + zeros.size() == kInflated ? Z_FINISH : Z_NO_FLUSH;
        // A full output buffer means that zlib may hold more, so it is called again until it
        // leaves room. By then it has also taken the whole input.
        do {
            stream.next_out = out;
            stream.avail_out = sizeof out;
            deflate(&stream, flush);
            deflated.append(reinterpret_cast<char*>(out), sizeof out - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);

    // Version 2.0, no flags, deflate, 1980-01-01 00:00.
    const auto common = [&](std::string& to) {
        // These 26 bytes stand alike in the local header and in the central directory, and one
        // lambda writes both so that they agree. Size and CRC are known beforehand because the
        // data was compressed first.
        putLe(to, 20, 2);
        putLe(to, 0, 2);
        putLe(to, 8, 2);
        putLe(to, 0, 2);
        putLe(to, 0x21, 2);
        putLe(to, crc, 4);
        putLe(to, deflated.size(), 4);
        putLe(to, kInflated, 4);
        putLe(to, name.size(), 2);
        putLe(to, 0, 2);
    };
    std::string archive;
    putLe(archive, 0x04034b50, 4);
    common(archive);
    archive += name;
    archive += deflated;
    std::string central;
    putLe(central, 0x02014b50, 4);
    putLe(central, 0x0314, 2);  // made on Unix
    common(central);
    putLe(central, 0, 2);  // comment
    putLe(central, 0, 2);  // disk
    putLe(central, 0, 2);  // internal attributes
    // The upper 16 bits hold the Unix mode, a regular file with rights 644. The shifted value,
    // 2175008768, is beyond a 32-bit int, hence the cast before the shift.
    putLe(central, uint64_t(0100644) << 16, 4);
    putLe(central, 0, 4);  // local header offset
    central += name;
    // Taken before the directory is appended, since the end record must say where it begins: the
    // 30-byte local header, the 5 bytes of the name and the deflated data lie before it.
    const size_t centralAt = archive.size();
    archive += central;
    putLe(archive, 0x06054b50, 4);
    putLe(archive, 0, 4);  // disks
    putLe(archive, 1, 2);
    putLe(archive, 1, 2);
    putLe(archive, central.size(), 4);
    putLe(archive, centralAt, 4);
    putLe(archive, 0, 2);
    return archive;
}

// Builds the archive at the first request for it and keeps it for later ones. The language runs
// the initialiser of a local static once, even when two requests come together, and the reference
// stays good until the program ends.
const std::string& zipBomb() {
    static const std::string archive = makeZipBomb();
    return archive;
}

// The two ends of the oversized document, 17 and 2 bytes long; streamOversized fills the room
// between them with x. Fault::valid takes its least size, 19, from these lengths.
constexpr std::string_view kPadHead = "{\"code\":0,\"pad\":\"";
constexpr std::string_view kPadTail = "\"}";

}  // namespace

// Hashes the input followed by the timestamp, lowest byte first, with BLAKE2b under the key, and
// writes the 32-byte digest as 64 lower-case hex digits. The client has to build the same bytes,
// since checkSignature compares the texts. The cast to unsigned makes the shifts well defined for
// a negative timestamp.
std::string signature(const std::string& key, const std::string& input, int64_t timestamp) {
    std::string bytes = input;
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(static_cast<uint64_t>(timestamp) >> (8 * i)));
    unsigned char digest[crypto_generichash_BYTES];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                       reinterpret_cast<const unsigned char*>(key.data()), key.size());
    static const char* const digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : digest) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

// count must be at least 1 because nextFault lowers it first and removes the fault on reaching 0;
// from 0 it would go to -1 and stay. A size of 0 means that no oversized answer is wanted, and a
// size under 19 could not hold both ends of the document.
bool Fault::valid() const {
    const auto document = static_cast<int64_t>(kPadHead.size() + kPadTail.size());
    return count >= 1 && after >= 0 && stallMs >= 0 && delayMs >= 0 && trickleMs >= 0 &&
           (oversizedBytes == 0 || oversizedBytes >= document);
}

// Gives no fault for a name it does not know, so that a misspelt member is reported and not passed
// over. A member of the wrong type makes the JSON library throw, which ends the same way. Members
// left out take the defaults written here.
std::optional<Fault> Fault::fromJson(const nlohmann::json& j) {
    if (!j.is_object()) return std::nullopt;
    try {
        Fault f;
        static const std::set<std::string> known = {
            "count", "status",    "code",     "stall_ms",        "delay_ms",   "redirect", "empty", "garbage",
            "drop",  "strip_enc", "zip_bomb", "oversized_bytes", "trickle_ms", "path",     "body",  "after"};
        for (const auto& [name, value] : j.items())
            if (!known.count(name)) return std::nullopt;
        f.count = j.value("count", 1);
        f.status = j.value("status", 0);
        // Left unset when absent, because 0 is a code a test may ask for and handle goes by
        // whether there is one.
        if (j.contains("code")) f.code = j.at("code").get<int64_t>();
        f.stallMs = j.value("stall_ms", 0);
        f.delayMs = j.value("delay_ms", 0);
        f.redirect = j.value("redirect", "");
        f.empty = j.value("empty", false);
        f.garbage = j.value("garbage", false);
        f.drop = j.value("drop", false);
        f.stripEnc = j.value("strip_enc", false);
        f.zipBomb = j.value("zip_bomb", false);
        f.oversizedBytes = j.value("oversized_bytes", int64_t(0));
        f.trickleMs = j.value("trickle_ms", 0);
        f.path = j.value("path", "");
        f.body = j.value("body", "");
        f.after = j.value("after", 0);
        if (!f.valid()) return std::nullopt;
        return f;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// Puts the command line's settings in place first and loads the saved state last. Saved tokens
// join those of the command line, while a saved feed replaces the versions given there. The box
// key pair is made afresh in each run and is not saved, so a client must fetch the public key
// again after a restart. Needs sodium_init before.
Service::Service(Options opts) : options(std::move(opts)) {
    tokens.insert(options.tokens.begin(), options.tokens.end());
    // The order matters: /check_version/ takes the last entry for the newest.
    for (const auto& version : options.feedVersions)
        feed.push_back({{"version", version}, {"notes", ""}, {"link", "https://norvane.app/download/"}});
    unsigned char pk[crypto_box_PUBLICKEYBYTES];
    unsigned char sk[crypto_box_SECRETKEYBYTES];
    crypto_box_keypair(pk, sk);
    boxPublic.assign(reinterpret_cast<char*>(pk), sizeof pk);
    boxSecret.assign(reinterpret_cast<char*>(sk), sizeof sk);
    sodium_memzero(sk, sizeof sk);
    loadState();
}

// The control routes go in first because the server takes the first pattern that matches, and .*
// matches them too. Control requests thus bypass handle: they need no signature, use up no fault
// and do not show in the log. PUT and DELETE have no control route and go to handle on any path.
void Service::install(httplib::Server& server) {
    const std::string control = std::string(kControl) + ".*";
    auto controlHandler = [this](const httplib::Request& req, httplib::Response& res) { this->control(req, res); };
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    server.Get(control, controlHandler).Post(control, controlHandler);
    server.Get(".*", handler).Post(".*", handler).Put(".*", handler).Delete(".*", handler);
}

void Service::addFault(const Fault& fault) {
    std::lock_guard<std::mutex> lock(mutex);
    faults.push_back(fault);
}

// Setting the flag under the mutex keeps a thread in wait from missing it between its test and its
// sleep. Nothing clears the flag, so later waits return at once.
void Service::shutdown() {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
    wake.notify_all();
}

// Sleeps for ms and returns true when the time ran out, false when a shutdown or a release cut it
// short. It locks the mutex itself, and std::mutex is not recursive, so the caller must not hold
// it.
bool Service::wait(int ms) {
    std::unique_lock<std::mutex> lock(mutex);
    // The count at the start tells a release that comes during this wait from earlier ones. A
    // plain flag would need someone to reset it after the last waiter.
    const int64_t released = releases;
    return !wake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping || releases != released; });
}

bool Service::stopped() {
    std::lock_guard<std::mutex> lock(mutex);
    return stopping;
}

// Made piece by piece as it goes out; it ends early at shutdown.
void Service::streamOversized(httplib::Response& res, int64_t bytes) {
    // Sends a document of the asked size without holding it in memory. The library calls the
    // provider again and again with the number of bytes sent so far, and the provider works out
    // the next piece from that offset alone.
    res.status = 200;
    const uint64_t total = static_cast<uint64_t>(bytes);
    res.set_chunked_content_provider("application/json", [this, total](size_t offset, httplib::DataSink& sink) {
        if (stopped()) return false;
        if (offset >= total) {
            sink.done();
            return true;
        }
        // For 25 bytes padEnd is 23. The first call sends the 17 bytes of the head and 6 of
        // padding, the second, at offset 23, the 2 bytes of the tail, and the third, at 25, ends
        // the body. A call adds at most 64 KiB of padding.
        const uint64_t padEnd = total - kPadTail.size();
        std::string piece;
        if (offset < kPadHead.size()) piece = kPadHead.substr(offset);
        const uint64_t at = offset + piece.size();
        if (at < padEnd)
            piece.append(std::min<uint64_t>(padEnd - at, 64 * 1024), 'x');
        else
            piece += kPadTail.substr(at - padEnd);
        return sink.write(piece.data(), piece.size());
    });
}

// One space at a time, until the client goes away, shutdown or a release.
void Service::streamTrickle(httplib::Response& res, int everyMs) {
    // wait gives false on a release or a shutdown, and the provider then fails, which breaks the
    // transfer off. done() is not called, so the client does not see a proper end.
    res.status = 200;
    res.set_chunked_content_provider("application/json", [this, everyMs](size_t, httplib::DataSink& sink) {
        return wait(everyMs) && sink.write(" ", 1);
    });
}

// The kinds: "octet", "text" and "png" are attachments of
// application/octet-stream, text/plain and image/png, named
// attachment-<name>.bin; "plain" is application/octet-stream with no
// disposition. The body starts with "NORVANE-ATTACHMENT <name>". A text is
// 16 KiB, sent at once: the web engine decides on a text only once it has
// enough of it, or all. The others go on with a piece every 50 ms for as long
// as the client reads them. Each ends "sent" or, when its client went away
// first, "gone".
void Service::streamAttachment(const httplib::Request& req, httplib::Response& res) {
    struct Kind {
        const char* name;
        const char* type;
        bool attachment;
        bool endless;
    };
    static constexpr Kind kinds[] = {{"octet", "application/octet-stream", true, true},
                                     {"text", "text/plain", true, false},
                                     {"png", "image/png", true, true},
                                     {"plain", "application/octet-stream", false, true}};
    // In /welcome/attachment/octet/load-octet/ the rest is octet/load-octet/, which gives the kind
    // octet and the name load-octet. Without a closing slash the length computed for the name is
    // huge, and substr stops at the end of the text.
    const std::string rest = req.path.substr(std::string_view("/welcome/attachment/").size());
    const size_t slash = rest.find('/');
    const std::string kindName = rest.substr(0, slash);
    const std::string name =
        slash == std::string::npos ? "" : rest.substr(slash + 1, rest.find('/', slash + 1) - slash - 1);
    const Kind* kind =
        std::find_if(std::begin(kinds), std::end(kinds), [&](const Kind& k) { return kindName == k.name; });
    if (kind == std::end(kinds) || name.empty()) return plainPage(res, "no such attachment");
    res.status = 200;
    if (kind->attachment) res.set_header("Content-Disposition", "attachment; filename=\"attachment-" + name + ".bin\"");
    {
        std::lock_guard<std::mutex> lock(mutex);
        attachments[name] = {{"bytes", 0}};
    }
    const bool endless = kind->endless;
    // The two callbacks run after this method has returned, so they take copies of the name and
    // the flag and no references to locals.
    res.set_chunked_content_provider(
        kind->type,
        [this, name, endless](size_t offset, httplib::DataSink& sink) {
            if (!endless && offset > 0) {
                sink.done();
                return true;
            }
            // The pause comes before the lock below because wait takes the mutex itself. The first
            // piece goes out without one; after it 1024 bytes follow every 50 ms, about 20 KiB a
            // second.
            if (offset > 0 && !wait(50)) return false;
            std::string piece = offset == 0 ? "NORVANE-ATTACHMENT " + name + "\n" : "";
            piece.append(endless ? 1024 : 16 * 1024, 'x');
            if (!sink.write(piece.data(), piece.size())) return false;
            std::lock_guard<std::mutex> lock(mutex);
            attachments[name]["bytes"] = offset + piece.size();
            return true;
        },
        [this, name](bool sent) {
            std::lock_guard<std::mutex> lock(mutex);
            // Skipped at shutdown, so a transfer that the shutdown broke off is not put down as
            // gone.
            if (!stopping) attachments[name]["ended"] = sent ? "sent" : "gone";
        });
}

// Only the front of the queue is looked at, so a fault that waits for a path holds back those
// behind it until it is used up. Requests to other paths leave it untouched. With after 2 and
// count 1, the first two matching requests bring after to 1 and 0 and are answered normally, and
// the third gets the fault and removes it.
std::optional<Fault> Service::nextFault(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    if (faults.empty()) return std::nullopt;
    Fault& front = faults.front();
    if (!front.path.empty() && front.path != path) return std::nullopt;
    if (front.after > 0) {
        --front.after;
        return std::nullopt;
    }
    Fault fault = front;
    if (--front.count == 0) faults.pop_front();
    return fault;
}

// Returns ok, missing, bad or stale. The st header picks what was signed: 1 the body, 0 the full
// address. The signature is compared before the time, so stale means that the request was signed
// correctly but for a time too far from now.
std::string Service::checkSignature(const httplib::Request& req) const {
    for (const char* name : {"s", "ts", "sv", "st", "version", "platform"})
        if (!req.has_header(name)) return "missing";
    const std::string kind = req.get_header_value("st");
    int64_t ts = 0;
    try {
        ts = std::stoll(req.get_header_value("ts"));
    } catch (const std::exception&) {
        return "bad";
    }
    std::string input;
    if (kind == "1") {
        // A request without a body of its own (a GET) is signed over the empty document.
        input = req.body.empty() ? "null" : req.body;
    } else if (kind == "0") {
        // Rebuilt from the Host header and the undecoded target, because it must equal the address
        // the client signed character for character. The scheme comes from the --tls option, as
        // the request does not carry it.
        input = std::string(options.tls ? "https" : "http") + "://" + req.get_header_value("Host") + req.target;
    } else {
        return "bad";
    }
    if (signature(options.signKey, input, ts) != req.get_header_value("s")) return "bad";
    if (std::llabs(nowMs() - ts) > kFreshnessMs) return "stale";
    return "ok";
}

// Locks the mutex, so code that already holds it must not call this.
bool Service::knownToken(const std::string& token) {
    std::lock_guard<std::mutex> lock(mutex);
    return tokens.count(token) > 0;
}

// Takes a request from arrival to log. The signature is checked before the fault is looked up, so
// the log tells about it even when the answer is a fault. The mutex is held for short stretches
// only, because waiting and answering lock it themselves.
void Service::handle(const httplib::Request& req, httplib::Response& res) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        maxInFlight = std::max(maxInFlight, ++inFlight);
    }
    const std::string verdict = checkSignature(req);
    const std::string token = req.get_param_value("user_token");
    // Called once a request, as it uses the queue up. Help pages count as requests here.
    const std::optional<Fault> fault = nextFault(req.path);
    // A delay or a strip_enc lets the normal answer be made; the other faults take its place. When
    // a fault sets several members, the first branch that fits wins: stall_ms together with status
    // gives the late answer and not the status.
    if (fault && fault->delayMs == 0 && !fault->stripEnc) {
        if (fault->drop) {
            // As a service that goes away while it handles the request: the
            // status line goes out, then the connection closes.
            {
                std::lock_guard<std::mutex> lock(mutex);
                ++dropping;
            }
            // Without a stall_ms of its own the drop holds the request for up to ten minutes,
            // unless a release or a shutdown comes first. dropping counts such requests so that a
            // test can see in stats when one is held.
            wait(fault->stallMs > 0 ? fault->stallMs : 600000);
            {
                std::lock_guard<std::mutex> lock(mutex);
                --dropping;
            }
            res.status = 200;
            // Announces one byte and then fails to deliver it, which makes the library close the
            // connection after the headers.
            res.set_content_provider(1, "application/json", [](size_t, size_t, httplib::DataSink&) { return false; });
        } else if (fault->stallMs > 0) {
            wait(fault->stallMs);
            reply(res, 200, 0, "late");
        } else if (!fault->redirect.empty()) {
            res.status = 302;
            res.set_header("Location", fault->redirect);
        } else if (fault->status != 0) {
            res.status = fault->status;
            if (fault->body.empty())
                json(res, fault->status, {{"code", fault->status}, {"msg", "fault"}});
            else
                res.set_content(fault->body, "application/json");
        } else if (fault->code) {
            reply(res, 200, *fault->code, "fault");
        } else if (fault->empty) {
            res.status = 200;
        } else if (fault->garbage) {
            res.status = 200;
            res.set_content(std::string("\xff\x01garbage", 9), "application/octet-stream");
        } else if (fault->zipBomb) {
            res.status = 200;
            res.set_content(zipBomb(), "application/octet-stream");
        } else if (fault->oversizedBytes > 0) {
            streamOversized(res, fault->oversizedBytes);
        } else if (fault->trickleMs > 0) {
            streamTrickle(res, fault->trickleMs);
        }
    } else {
        // A strip_enc without a delay waits 0 ms. The page tests that follow stand ahead of the
        // one on verdict, so an unsigned request gets its page, while one for another path gets a
        // 403.
        if (fault) wait(fault->delayMs);
        // The help pages are fetched by a web view, which signs nothing; the
        // site's root is its welcome page too.
        if (req.method == "GET" && (req.path == "/welcome/" || req.path == "/"))
            welcomePage(res);
        else if (req.method == "GET" && req.path == "/welcome/framed/")
            framedWelcomePage(res);
        else if (req.method == "GET" && (req.path == "/welcome/flood/" || req.path == "/welcome/flood/away/"))
            floodPage(res);
        else if (req.method == "GET" && req.path == "/welcome/flood/framed/")
            framedFloodPage(res);
        else if (req.method == "GET" && req.path == "/welcome/flood/sink/")
            plainPage(res, "sink");
        else if (req.method == "GET" && req.path == "/welcome/clicks/")
            clicksPage(res);
        else if (req.method == "GET" && req.path == "/welcome/opener/")
            openerPage(res);
        else if (req.method == "GET" && req.path == "/welcome/opener/framed/")
            framedOpenerPage(res);
        else if (req.method == "GET" && req.path == "/welcome/print/")
            printPage(res);
        else if (req.method == "GET" && req.path == "/welcome/print/framed/")
            framedPrintPage(res);
        else if (req.method == "GET" && req.path == "/welcome/store/")
            storePage(res);
        else if (req.method == "GET" && req.path == "/welcome/store/framed/")
            framedStorePage(res);
        else if (req.method == "GET" && req.path == "/welcome/store/cached/")
            cachedStoreResponse(req, res);
        else if (req.method == "GET" && req.path.rfind("/welcome/attachments/", 0) == 0)
            attachmentsPage(res);
        else if (req.method == "GET" && req.path.rfind("/welcome/attachment/", 0) == 0)
            streamAttachment(req, res);
        else if (req.method == "GET" && req.path == "/welcome/elsewhere/")
            plainPage(res, "elsewhere");
        else if (req.method == "GET" && req.path == "/welcome/section/")
            res.status = 204;
        else if (verdict != "ok")
            reply(res, 403, -1, "signature " + verdict);
        else
            answer(req, res, token);
        if (fault && fault->stripEnc) stripEnc(req.path, res);
    }

    nlohmann::json headers = nlohmann::json::object();
    for (const auto& [name, value] : req.headers) headers[name] = value;
    const auto question = req.target.find('?');
    // What a pull-by-scope message asked for, since its body is binary.
    nlohmann::json message;
    if (req.path == "/sync/pull/list/") {
        SyncPullHashListRequest list;
        if (list.ParseFromString(req.body)) message = {{"type", list.type()}, {"limit", list.limit()}};
    } else if (req.path == "/sync/pull/") {
        SyncPullRequest pull;
        if (pull.ParseFromString(req.body))
            message = {{"hash_list", std::vector<std::string>(pull.hash_list().begin(), pull.hash_list().end())}};
    } else if (req.path == "/user/resetPwd/request/") {
        RequestResetPasswordRequest reset;
        if (reset.ParseFromString(req.body)) message = {{"email", reset.email()}};
    } else if (req.path == "/user/resetPwd/confirm/") {
        ConfirmResetPasswordRequest confirm;
        if (confirm.ParseFromString(req.body))
            message = {{"verif_code", confirm.verif_code()},
                       {"kick_all", confirm.kick_all()},
                       {"user_token", confirm.common().user_token()}};
    }
    std::lock_guard<std::mutex> lock(mutex);
    // Written after the answer is made: a request held by a fault shows in in_flight but not yet
    // in the log. The query is the raw text after the question mark, not decoded.
    log.push_back({{"message", message},
                   {"method", req.method},
                   {"path", req.path},
                   {"query", question == std::string::npos ? "" : req.target.substr(question + 1)},
                   {"user_token", token},
                   {"headers", headers},
                   {"body", req.body},
                   {"signature", verdict},
                   {"status", res.status},
                   {"fault", fault.has_value()}});
    // A streamed body goes out after this method returns, so in_flight no longer counts it by
    // then.
    --inFlight;
}

// The order of the tests matters. /init/ comes before the token check because it reports an
// expired token inside a normal reply, where other paths give 401. An empty token passes, as
// signing in needs none and the protocol-buffer messages carry theirs in the body; answerUser
// refuses it on its own paths. POST requests that no test took go to answerMessage.
void Service::answer(const httplib::Request& req, httplib::Response& res, const std::string& token) {
    if (req.path == "/init/" && req.method == "GET") return answerInit(req, res, token);
    if (!token.empty() && !knownToken(token)) return reply(res, 401, 401, "token expired");
    if (answerAccount(req, res, token)) return;
    if (answerUser(req, res, token)) return;
    if (req.path == "/_localcloud/echo/") {
        return json(res, 200,
                    {{"code", 0}, {"msg", "echo"}, {"method", req.method}, {"body", req.body}, {"user_token", token}});
    }
    if (req.path == "/win_update/" && req.method == "GET") {
        std::lock_guard<std::mutex> lock(mutex);
        return json(res, 200, {{"code", 0}, {"msg", ""}, {"versions", feed}});
    }
    if (req.method == "POST") return answerMessage(req, res);
    reply(res, 404, 404, "no such operation");
}

// Finds the account of a token and makes one for a token that has no owner, as those of --token
// have at first: token abc gets abc@localcloud. Its empty pwd_md5 cannot be matched by a login,
// which demands 32 characters. Callers hold the mutex for as long as they use the reference.
nlohmann::json& Service::userOf(const std::string& token) {
    auto owner = tokenOwner.find(token);
    if (owner == tokenOwner.end()) {
        const std::string email = token + "@localcloud";
        owner = tokenOwner.emplace(token, email).first;
        if (!users.contains(email)) users[email] = {{"user_id", nextUserId++}, {"pwd_md5", ""}};
    }
    return users[owner->second];
}

// Undoes the Base64 and the sealed box that the client made with this run's public key. A failure
// gives an empty string. The seal adds 48 bytes, so a 32-character digest arrives as 80, and 48 or
// fewer leave no text.
std::string Service::unsealPassword(const std::string& text) const {
    const std::string sealed = base64Decode(text);
    if (sealed.size() <= crypto_box_SEALBYTES) return {};
    std::string plain(sealed.size() - crypto_box_SEALBYTES, '\0');
    if (crypto_box_seal_open(reinterpret_cast<unsigned char*>(plain.data()),
                             reinterpret_cast<const unsigned char*>(sealed.data()), sealed.size(),
                             reinterpret_cast<const unsigned char*>(boxPublic.data()),
                             reinterpret_cast<const unsigned char*>(boxSecret.data())) != 0)
        return {};
    return plain;
}

void Service::answerInit(const httplib::Request&, httplib::Response& res, const std::string& token) {
    const bool expired = !token.empty() && !knownToken(token);
    const std::string page = "https://norvane.app/";
    json(res, 200,
         {{"code", 0},
          {"msg", ""},
          {"token_expire", expired ? 1 : 0},
          {"data",
           {{"homepage", page},
            {"developer", page + "developer"},
            {"e2ee", page + "e2ee"},
            {"datasafe_url", page + "datasafe"}}},
          {"public_key", base64Encode(boxPublic.data(), boxPublic.size())},
          {"feedback", page + "feedback"},
          {"help_member", page + "member"},
          {"help_home_url", page + "help"}});
}

// Serves login and registration, which differ in the test on the account. A body of the wrong
// shape gets status 400; later refusals come as status 200 with a code in the body.
void Service::answerCredentials(const httplib::Request& req, httplib::Response& res, bool create) {
    const auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("username") || !body["username"].is_string() ||
        !body.contains("pwd_hash") || !body["pwd_hash"].is_string())
        return reply(res, 400, 400, "bad body");
    const std::string email = body["username"];
    const std::string md5 = unsealPassword(body["pwd_hash"]);
    // A box sealed for another key and a digest of the wrong length both end here, since
    // unsealPassword returns an empty text for the first.
    if (email.empty() || md5.size() != 32) return reply(res, 200, 1003, "password not readable");
    std::lock_guard<std::mutex> lock(mutex);
    if (create) {
        if (users.contains(email)) return reply(res, 200, 1001, "user exists");
        users[email] = {{"user_id", nextUserId++}, {"pwd_md5", md5}};
    } else if (!users.contains(email) || users[email].value("pwd_md5", "") != md5) {
        return reply(res, 200, -5, "wrong user name or password");
    }
    unsigned char raw[16];
    randombytes_buf(raw, sizeof raw);
    // Twenty Base64 characters carry 15 of the 16 bytes, 120 random bits, and with tok the token
    // is 23 long.
    const std::string token = "tok" + base64Encode(raw, sizeof raw).substr(0, 20);
    // Both entries are needed: knownToken looks in tokens, and userOf looks in tokenOwner and
    // would otherwise make a separate account for the token.
    tokens.insert(token);
    tokenOwner[token] = email;
    json(res, 200, {{"code", 0}, {"msg", ""}, {"token", token}, {"user_id", users[email]["user_id"]}});
}

// Returns true once it has answered and false for a path it does not serve, so that answer can go
// on with the next group.
bool Service::answerAccount(const httplib::Request& req, httplib::Response& res, const std::string&) {
    if (req.path == "/public_key/" && req.method == "GET") {
        json(res, 200, {{"code", 0}, {"msg", ""}, {"public_key", base64Encode(boxPublic.data(), boxPublic.size())}});
        return true;
    }
    if (req.path == "/login_v2/" && req.method == "POST") {
        answerCredentials(req, res, false);
        return true;
    }
    if (req.path == "/register_v2/" && req.method == "POST") {
        answerCredentials(req, res, true);
        return true;
    }
    if (req.path == "/check_version/" && req.method == "GET") {
        std::lock_guard<std::mutex> lock(mutex);
        nlohmann::json data = nlohmann::json::object();
        if (!feed.empty()) {
            const auto& newest = feed.back();
            data = {{"version", newest.value("version", "")},
                    {"download_url", newest.value("link", "")},
                    {"update_info", newest.value("notes", "")}};
        }
        json(res, 200, {{"code", 0}, {"msg", ""}, {"data", data}});
        return true;
    }
    if (req.path == "/forget_pwd/" && req.method == "GET") {
        reply(res, 200, 0, "");
        return true;
    }
    return false;
}

namespace {

// Whether the PIN digest (Base64) opens a key record's box.
bool pinOpens(const nlohmann::json& record, const std::string& pinHash) {
    // Checks a PIN by trying to open the stored box, which holds 32 bytes and a 16-byte
    // authentication tag. The digest serves as the key and its first 24 bytes as the nonce, so the
    // client must have sealed it the same way. What comes out is wiped; success alone counts.
    if (!record.is_object() || !record.contains("cipher") || !record["cipher"].is_string()) return false;
    const std::string key = base64Decode(pinHash);
    const std::string box = base64Decode(record["cipher"].get<std::string>());
    if (key.size() != crypto_secretbox_KEYBYTES || box.size() != crypto_secretbox_MACBYTES + 32) return false;
    unsigned char opened[32];
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    const bool ok =
        crypto_secretbox_open_easy(opened, reinterpret_cast<const unsigned char*>(box.data()), box.size(), k, k) == 0;
    sodium_memzero(opened, sizeof opened);
    return ok;
}

bool completeRecord(const nlohmann::json& record) {
    if (!record.is_object()) return false;
    for (const char* name : {"cipher", "cipher_hash", "key_hash"})
        if (!record.contains(name) || !record[name].is_string() || record[name].get<std::string>().empty())
            return false;
    for (const char* name : {"cipher_timestamp", "key_timestamp"})
        if (!record.contains(name) || !record[name].is_number_integer() || record[name].get<int64_t>() == 0)
            return false;
    return true;
}

}  // namespace

// Claims its paths before it looks at the token, so that others fall through to answer. It holds
// the mutex while the methods it picks from run, which therefore must not call wait or knownToken.
bool Service::answerUser(const httplib::Request& req, httplib::Response& res, const std::string& token) {
    static const std::set<std::string> paths = {"/key/",  "/revert_key/",       "/push/",         "/clear_history/",
                                                "/pull/", "/get_upload_token/", "/download_file/"};
    if (!paths.count(req.path)) return false;
    if (token.empty()) {
        reply(res, 401, 401, "sign in first");
        return true;
    }
    std::unique_lock<std::mutex> lock(mutex);
    nlohmann::json& user = userOf(token);
    // Gives an account its missing members, because the methods called below index them without a
    // test. files and grants are objects keyed by text, the rest are arrays.
    for (const char* name : {"items", "actions", "files", "request_timestamps", "grants"})
        if (!user.contains(name))
            user[name] = name == std::string("files") || name == std::string("grants") ? nlohmann::json::object()
                                                                                       : nlohmann::json::array();
    if (!user.contains("clear_all_ts")) user["clear_all_ts"] = 0;
    if (!user.contains("upload_size")) user["upload_size"] = 0;
    if (!user.contains("upload_limit")) user["upload_limit"] = int64_t(1) << 30;
    if (req.path == "/key/" || req.path == "/revert_key/")
        answerKey(req, res, user);
    else if (req.path == "/pull/")
        answerPull(req, res, user);
    else if (req.path == "/get_upload_token/" || req.path == "/download_file/")
        answerFiles(req, res, user);
    else
        answerPush(req, res, user);
    return true;
}

// Callers hold `mutex`.
void Service::answerKey(const httplib::Request& req, httplib::Response& res, nlohmann::json& user) {
    // Creates, replaces or rebuilds the account's key record. PUT works only while there is none,
    // POST needs the PIN that opens the present one, and /revert_key/ needs the account's password
    // instead. All three then store key_dict.
    const auto body = nlohmann::json::parse(req.body.empty() ? "null" : req.body, nullptr, false);
    const nlohmann::json none;
    const nlohmann::json& record = body.is_object() && body.contains("key_dict") ? body["key_dict"] : none;
    const bool hasKey = user.contains("key") && user["key"].is_object();
    if (req.path == "/key/" && req.method == "GET") {
        if (!hasKey) return reply(res, 200, 404, "no key");
        return json(res, 200, {{"code", 0}, {"msg", ""}, {"cipher", user["key"]}});
    }
    if (!completeRecord(record)) return reply(res, 200, 400, "incomplete key_dict");
    if (req.path == "/key/" && req.method == "PUT") {
        if (hasKey) return reply(res, 200, 409, "key exists");
    } else if (req.path == "/key/" && req.method == "POST") {
        if (!hasKey) return reply(res, 200, 404, "no key");
        if (!pinOpens(user["key"], body.value("last_pwd_hash", ""))) return reply(res, 200, 401, "wrong pin");
    } else if (req.path == "/revert_key/" && req.method == "POST") {
        const std::string md5 = unsealPassword(body.value("pwd_hash_cipher", ""));
        // The test for empty is needed: an account made by userOf has an empty pwd_md5, and a text
        // that does not unseal is empty too, so the two would match.
        if (md5.empty() || md5 != user.value("pwd_md5", "")) return reply(res, 200, 1001, "wrong password");
    } else {
        return reply(res, 404, 404, "no such operation");
    }
    user["key"] = record;
    if (req.path == "/revert_key/") {
        // A rebuilt safe starts with an empty online history, favourites and
        // data files included. No clear time is recorded: a device's pull
        // would take it as a clear of its own history, and a rebuild leaves
        // what the devices hold alone. The notice makes the other devices
        // pull now, which tells them of the new key.
        user["items"] = nlohmann::json::array();
        user["actions"] = nlohmann::json::array();
        user["files"] = nlohmann::json::object();
        user["grants"] = nlohmann::json::object();
        ++clock;
        // Runs with the mutex held, so a callback must not call back into the service.
        if (options.notify)
            options.notify(user["user_id"], "history_clear",
                           {{"device_token", req.get_param_value("device_token")},
                            {"timestamp", static_cast<int64_t>(std::time(nullptr))}});
    }
    reply(res, 200, 0, "");
}

namespace {

// Returns a pointer into the items array or null. Adding or removing an item can make the pointer
// invalid. The comparison minds the type: the id 7 as a number does not match the text 7.
nlohmann::json* itemWith(nlohmann::json& user, const char* member, const nlohmann::json& value) {
    for (auto& item : user["items"])
        if (item.contains(member) && item[member] == value) return &item;
    return nullptr;
}

// What the client sees of a stored item.
nlohmann::json visible(const nlohmann::json& item) {
    nlohmann::json out = item;
    out.erase("changed");
    return out;
}

// The notice of a pushed or uploaded item, as the device `device` caused it.
nlohmann::json itemNotice(const nlohmann::json& item, const std::string& device) {
    nlohmann::json data = {{"device_token", device}};
    for (const char* name : {"file_hash", "key_hash", "history_id", "file_id", "timestamp"})
        if (item.contains(name)) data[name] = item[name];
    if (!data.contains("key_hash")) data["key_hash"] = "";
    return data;
}

}  // namespace

// Callers hold `mutex`.
void Service::answerPush(const httplib::Request& req, httplib::Response& res, nlohmann::json& user) {
    // Serves /clear_history/ and the methods of /push/: POST adds or replaces an item, PUT touches
    // its time, GET reads it and DELETE removes it. A change raises clock and is stamped with it,
    // which is how other devices' pulls find it.
    const auto body = nlohmann::json::parse(req.body.empty() ? "null" : req.body, nullptr, false);
    const nlohmann::json none;
    const nlohmann::json& history = body.is_object() && body.contains("history") ? body["history"] : none;
    const nlohmann::json traffic = {{"upload_size", user["upload_size"]}, {"upload_limit", user["upload_limit"]}};
    if (req.path == "/clear_history/" && req.method == "GET") {
        const int64_t now = static_cast<int64_t>(std::time(nullptr));
        user["clear_all_ts"] = now;
        auto& items = user["items"];
        for (auto it = items.begin(); it != items.end();) {
            // Only a value above 0 counts as a favourite and survives; 0 and negative ones go.
            // erase returns the next element, so the iterator moves on in the else branch alone.
            if (it->value("favourite", int64_t(0)) <= 0)
                it = items.erase(it);
            else
                ++it;
        }
        // Lets answerPull tell of the clear to devices whose last pull is older than this value.
        user["clear_changed"] = ++clock;
        if (options.notify)
            options.notify(user["user_id"], "history_clear",
                           {{"device_token", req.get_param_value("device_token")}, {"timestamp", now}});
        return reply(res, 200, 0, "");
    }
    if (req.method == "POST") {
        if (!history.is_object() || !history.contains("file_hash") || !history["file_hash"].is_string())
            return reply(res, 200, 400, "no history");
        // The length of content in bytes is what counts against the limit. Reaching it exactly is
        // allowed: with 1073741800 used of 1073741824, 24 bytes pass and 25 are refused before
        // anything changes.
        const int64_t size = history.value("content", std::string()).size();
        if (user["upload_size"].get<int64_t>() + size > user["upload_limit"].get<int64_t>())
            return json(res, 402, {{"code", 402}, {"msg", "over quota"}, {"traffic", traffic}});
        user["upload_size"] = user["upload_size"].get<int64_t>() + size;
        // The file hash identifies an item, so a push with a known hash replaces that item in its
        // place and keeps its history_id.
        nlohmann::json* item = itemWith(user, "file_hash", history["file_hash"]);
        if (!item) {
            user["items"].push_back(history);
            item = &user["items"].back();
            (*item)["history_id"] = std::to_string(nextHistoryId++);
        } else {
            const nlohmann::json id = item->value("history_id", nlohmann::json(std::to_string(nextHistoryId++)));
            // The value with the larger magnitude wins, and the stored one on a tie. Stored 5 and
            // pushed -7 give -7; stored -7 and pushed 5 stay -7; stored 5 and pushed -5 stay 5.
            const int64_t favourite = std::max(std::llabs(item->value("favourite", int64_t(0))),
                                               std::llabs(history.value("favourite", int64_t(0)))) ==
                                              std::llabs(item->value("favourite", int64_t(0)))
                                          ? item->value("favourite", int64_t(0))
                                          : history.value("favourite", int64_t(0));
            *item = history;
            (*item)["history_id"] = id;
            (*item)["favourite"] = favourite;
        }
        (*item)["file_ready"] = user["files"].contains((*item)["file_hash"].get<std::string>()) ? 1 : 0;
        (*item)["changed"] = ++clock;
        if (options.notify)
            options.notify(user["user_id"], "history_push_put", itemNotice(*item, req.get_param_value("device_token")));
        return json(res, 200,
                    {{"code", 0},
                     {"msg", ""},
                     {"history", visible(*item)},
                     {"traffic", {{"upload_size", user["upload_size"]}, {"upload_limit", user["upload_limit"]}}}});
    }
    if (req.method == "PUT") {
        if (!history.is_object() || !history.contains("history_id")) return reply(res, 200, 400, "no history");
        nlohmann::json* item = itemWith(user, "history_id", history["history_id"]);
        if (!item) return reply(res, 200, -10, "no such item");
        (*item)["timestamp"] = history.value("timestamp", int64_t(0));
        (*item)["changed"] = ++clock;
        if (options.notify)
            options.notify(user["user_id"], "history_push_put", itemNotice(*item, req.get_param_value("device_token")));
        return reply(res, 200, 0, "");
    }
    const nlohmann::json id = req.get_param_value("history_id");
    if (req.method == "GET") {
        nlohmann::json* item = itemWith(user, "history_id", id);
        if (!item || (*item)["file_hash"] != req.get_param_value("file_hash"))
            return reply(res, 200, 404, "no such item");
        return json(res, 200, {{"code", 0}, {"msg", ""}, {"history", visible(*item)}});
    }
    if (req.method == "DELETE") {
        nlohmann::json* item = itemWith(user, "history_id", id);
        if (!item) return reply(res, 200, 404, "no such item");
        const std::string hash = item->value("file_hash", "");
        // Built before the erase, after which item no longer points at the deleted entry.
        const nlohmann::json notice = {{"device_token", req.get_param_value("device_token")},
                                       {"file_hash", hash},
                                       {"key_hash", item->value("key_hash", "")}};
        auto& items = user["items"];
        items.erase(items.begin() + (item - &items[0]));
        // The data file belongs to the hash and not to the item, so it stays while another item
        // has the same one.
        if (!itemWith(user, "file_hash", hash)) user["files"].erase(hash);
        // An erased item cannot carry a stamp, so the deletion gets an entry of its own for
        // answerPull to send.
        user["actions"].push_back({{"action", "del"}, {"history_id", id}, {"changed", ++clock}});
        if (options.notify) options.notify(user["user_id"], "history_delete", notice);
        return reply(res, 200, 0, "");
    }
    reply(res, 404, 404, "no such operation");
}

namespace {

// Accepts 32 lower-case hex digits and nothing else. The hash becomes part of the object key, and
// this keeps slashes and dots out of it.
bool fileHash(const std::string& text) {
    if (text.size() != 32) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string randomText() {
    unsigned char raw[18];
    randombytes_buf(raw, sizeof raw);
    return base64Encode(raw, sizeof raw);
}

}  // namespace

// Callers hold `mutex`.
void Service::answerFiles(const httplib::Request& req, httplib::Response& res, nlohmann::json& user) {
    // Handles both directions of a data file. /get_upload_token/ hands out a grant, with which the
    // client uploads to the object store; storeUpload checks the grant and files the bytes.
    // /download_file/ then gives them back directly.
    const std::string hash = req.get_param_value("file_hash");
    if (!fileHash(hash)) return reply(res, 200, 400, "bad file_hash");
    if (req.path == "/download_file/") {
        if (!user["files"].contains(hash)) return reply(res, 404, 404, "no such file");
        res.status = 200;
        // Files are kept as Base64 because the account is JSON and goes into the state file as
        // text.
        return res.set_content(base64Decode(user["files"][hash].get<std::string>()), "application/octet-stream");
    }
    // The user's id is in the path, so two accounts with the same file get different keys: for
    // user 7 it is files/7/ followed by the hash.
    const std::string dir = "files/" + std::to_string(user["user_id"].get<int64_t>()) + "/";
    const nlohmann::json grant = {{"accessid", "localcloud"},
                                  {"callback", base64Encode(hash.data(), hash.size())},
                                  {"dir", dir},
                                  {"expire", static_cast<int64_t>(std::time(nullptr)) + 3600},
                                  {"host", storeRoot},
                                  {"policy", randomText()},
                                  {"signature", randomText()},
                                  {"key", dir + hash},
                                  {"file_name", hash}};
    // What storeUpload will compare. A new grant for the same file replaces the old one, whose
    // policy and signature then no longer fit.
    user["grants"][dir + hash] = {{"policy", grant["policy"]},
                                  {"signature", grant["signature"]},
                                  {"file_hash", hash},
                                  {"used", false},
                                  {"device_token", req.get_param_value("device_token")}};
    nlohmann::json out = grant;
    out["code"] = 0;
    out["msg"] = "";
    json(res, 200, out);
}

void Service::installStore(httplib::Server& server, const std::string& root) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        storeRoot = root;
    }
    server.Post(".*", [this](const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader& reader) { storeUpload(req, res, reader); });
}

// Plays the object store: reads the form, finds the grant for its key and stores the file under
// the grant's hash. No user token is looked at, so the grants of the accounts are searched; the
// policy and signature in the form stand for the right to write.
void Service::storeUpload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    std::vector<httplib::MultipartFormData> parts;
    if (req.is_multipart_form_data()) {
        reader(
            [&](const httplib::MultipartFormData& header) {
                parts.push_back(header);
                return true;
            },
            [&](const char* data, size_t length) {
                // The header callback runs first for a part and its data follows in pieces, so
                // back() is the part being read.
                parts.back().content.append(data, length);
                return true;
            });
    } else {
        reader([](const char*, size_t) { return true; });
    }
    nlohmann::json names = nlohmann::json::array();
    std::map<std::string, std::string> fields;
    for (const auto& part : parts) {
        names.push_back(part.name);
        fields[part.name] = part.content;
    }
    // Taken after the body has been read, so a slow upload does not hold up other requests.
    std::lock_guard<std::mutex> lock(mutex);
    const auto answer = [&](int status, const std::string& msg) {
        storeLog.push_back(
            {{"path", req.path}, {"parts", names}, {"status", status}, {"expect", req.get_header_value("Expect")}});
        reply(res, status, status == 200 ? 0 : status, msg);
    };
    if (storeFaultStatus != 0) {
        const int status = storeFaultStatus;
        storeFaultStatus = 0;
        return answer(status, "fault");
    }
    for (auto& [email, user] : users.items()) {
        if (!user.contains("grants") || !user["grants"].contains(fields["key"])) continue;
        auto& grant = user["grants"][fields["key"]];
        // A grant serves one upload, and the form's fields must match it exactly. The access id is
        // the one answerFiles put in the grant, and 200 is the status this store gives on success.
        if (grant["used"] || grant["policy"] != fields["policy"] || grant["signature"] != fields["signature"] ||
            fields["OSSAccessKeyID"] != "localcloud" || fields["success_action_status"] != "200" ||
            !fields.count("file"))
            return answer(403, "grant refused");
        grant["used"] = true;
        const std::string hash = grant["file_hash"];
        const std::string& bytes = fields["file"];
        user["files"][hash] = base64Encode(bytes.data(), bytes.size());
        // An upload may come after the push, so the items that are waiting for the file are marked
        // and stamped here. When it comes first, answerPush finds the file and sets file_ready
        // itself.
        for (auto& item : user["items"])
            if (item.value("file_hash", "") == hash) {
                item["file_ready"] = 1;
                item["changed"] = ++clock;
                if (options.notify)
                    options.notify(user["user_id"], "history_upload_file",
                                   itemNotice(item, grant.value("device_token", "")));
            }
        return answer(200, "");
    }
    answer(403, "no grant");
}

// Callers hold `mutex`.
void Service::answerPull(const httplib::Request& req, httplib::Response& res, nlohmann::json& user) {
    // Sends what changed after the client's last pull. since is a value of clock and not a time of
    // day. With clock at 7 and items changed at 5 and 7, a pull with 5 gets the second item and
    // the answer 7, and the next pull with 7 gets neither.
    int64_t since = 0;
    try {
        since = std::stoll(req.get_param_value("last_request_timestamp"));
    } catch (const std::exception&) {
        return reply(res, 200, 400, "bad last_request_timestamp");
    }
    user["request_timestamps"].push_back(since);
    nlohmann::json histories = nlohmann::json::array();
    nlohmann::json actions = nlohmann::json::array();
    for (const auto& item : user["items"])
        if (item.value("changed", int64_t(0)) > since) histories.push_back(visible(item));
    for (const auto& action : user["actions"])
        if (action.value("changed", int64_t(0)) > since) actions.push_back(visible(action));
    nlohmann::json out = {
        {"code", 0}, {"msg", ""}, {"histories", histories}, {"actions", actions}, {"request_timestamp", clock}};
    // A device that sends back request_timestamp hears of a clear once, since that value is then
    // no smaller than clear_changed.
    if (user.value("clear_changed", int64_t(0)) > since) out["clear_all_ts"] = user["clear_all_ts"];
    if (user.contains("key") && user["key"].is_object()) out["cipher"] = user["key"];
    json(res, 200, out);
}

namespace {

// Parses a request message; the user must be signed in with a known token.
template <class Request>
std::optional<Request> signedInMessage(const httplib::Request& req, httplib::Response& res,
                                       const std::function<bool(const std::string&)>& known) {
    // Works for request types with a common() part that holds the user token. A failure leaves an
    // empty body with status 400 or 401 and returns nothing. The caller must not hold the mutex
    // yet, because known locks it.
    Request message;
    if (!message.ParseFromString(req.body)) {
        res.status = 400;
        return std::nullopt;
    }
    if (message.common().user_token().empty() || !known(message.common().user_token())) {
        res.status = 401;
        return std::nullopt;
    }
    return message;
}

void send(httplib::Response& res, const google::protobuf::MessageLite& message) {
    res.status = 200;
    res.set_content(message.SerializeAsString(), "application/x-protobuf");
}

// What a claimed reward adds to the daily upload limit.
constexpr int64_t kRewardBytes = 100 * 1024 * 1024;

// Tests can set a member to a value of another type through the control path, and value() would
// throw on that; here the fallback is used.
int64_t integerMember(const nlohmann::json& user, const char* name, int64_t fallback) {
    return user.contains(name) && user[name].is_number_integer() ? user[name].get<int64_t>() : fallback;
}

bool favouriteItem(const nlohmann::json& item) {
    return item.contains("favourite") && item["favourite"].is_number_integer() && item["favourite"].get<int64_t>() > 0;
}

int64_t nonFavouriteCount(const nlohmann::json& user) {
    int64_t count = 0;
    if (user.contains("items") && user["items"].is_array())
        for (const auto& item : user["items"])
            if (!favouriteItem(item)) ++count;
    return count;
}

// Keeps the `limit` non-favourite items changed last (by the service's change
// counter "changed"); favourites all stay.
void keepNewestNonFavourites(nlohmann::json& user, int64_t limit) {
    // limit must be at least 1, since the last kept place is limit - 1; the caller checks that.
    // With changes 9, 4 and 7 and limit 2 the oldest kept is 7, so the items with 9 and 7 stay, in
    // the order they had. The count in kept holds to the limit when values are equal.
    if (!user.contains("items") || !user["items"].is_array()) return;
    std::vector<int64_t> changes;
    for (const auto& item : user["items"])
        if (!favouriteItem(item)) changes.push_back(integerMember(item, "changed", 0));
    if (static_cast<int64_t>(changes.size()) <= limit) return;
    std::sort(changes.begin(), changes.end(), std::greater<int64_t>());
    const int64_t oldestKept = changes[static_cast<size_t>(limit - 1)];
    int64_t kept = 0;
    nlohmann::json items = nlohmann::json::array();
    for (const auto& item : user["items"]) {
        if (favouriteItem(item)) {
            items.push_back(item);
        } else if (integerMember(item, "changed", 0) >= oldestKept && kept < limit) {
            items.push_back(item);
            ++kept;
        }
    }
    user["items"] = items;
}

}  // namespace

// Answers the POST requests whose bodies are protocol-buffer messages. Where a branch here needs a
// user, signedInMessage comes first and the lock after it, because the token check takes the mutex
// itself.
void Service::answerMessage(const httplib::Request& req, httplib::Response& res) {
    const auto known = [this](const std::string& token) { return knownToken(token); };
    if (req.path == "/config/history/limit/get/") {
        const auto in = signedInMessage<ConfigGetHistoryLimitRequest>(req, res, known);
        if (!in) return;
        ConfigGetHistoryLimitResponse out;
        out.set_code(0);
        std::lock_guard<std::mutex> lock(mutex);
        const nlohmann::json& user = userOf(in->common().user_token());
        out.set_limit(integerMember(user, "history_limit", historyLimit));
        // The values offered: the account's "history_rules" when a test set them.
        if (user.contains("history_rules") && user["history_rules"].is_array()) {
            for (const auto& rule : user["history_rules"])
                if (rule.is_number_integer()) out.add_rule_list(rule.get<int32_t>());
        } else {
            for (int rule : {100, 500, 1000, 5000, 10000}) out.add_rule_list(rule);
        }
        return send(res, out);
    }
    if (req.path == "/config/history/limit/set/") {
        const auto in = signedInMessage<ConfigSetHistoryLimitRequest>(req, res, known);
        if (!in) return;
        ConfigSetHistoryLimitResponse out;
        out.set_code(0);
        std::lock_guard<std::mutex> lock(mutex);
        nlohmann::json& user = userOf(in->common().user_token());
        // A limit of 0 or less changes nothing, and the reply gives the limit in force. A smaller
        // limit drops items at once, not at the next push.
        if (in->limit() > 0) {
            user["history_limit"] = in->limit();
            keepNewestNonFavourites(user, in->limit());
        }
        out.set_limit(integerMember(user, "history_limit", historyLimit));
        return send(res, out);
    }
    if (req.path == "/traffic/statistic/") {
        const auto in = signedInMessage<TrafficRequest>(req, res, known);
        if (!in) return;
        TrafficResponse out;
        out.set_code(0);
        std::lock_guard<std::mutex> lock(mutex);
        // The account's upload counters, as its pushes report them; the rest
        // as tests set them on the account.
        const nlohmann::json& user = userOf(in->common().user_token());
        out.set_upload_size(integerMember(user, "upload_size", 0));
        out.set_upload_limit(integerMember(user, "upload_limit", int64_t(1) << 30));
        out.set_download_size(integerMember(user, "download_size", 0));
        out.set_download_limit(integerMember(user, "download_limit", int64_t(1) << 30));
        out.set_storage_used(integerMember(user, "storage_used", 0));
        out.set_storage_limit(integerMember(user, "storage_limit", 0));
        out.set_storage_fav_used(integerMember(user, "storage_fav_used", 0));
        out.set_history_limit(integerMember(user, "history_limit", historyLimit));
        out.set_history_used_non_fav(integerMember(user, "history_used_non_fav", nonFavouriteCount(user)));
        out.set_show_new_reward(user.contains("show_new_reward") && user["show_new_reward"].is_boolean() &&
                                user["show_new_reward"].get<bool>());
        if (user.contains("new_reward_desc") && user["new_reward_desc"].is_string())
            out.set_new_reward_desc(user["new_reward_desc"].get<std::string>());
        return send(res, out);
    }
    if (req.path == "/sync/pull/list/") return answerSyncList(req, res);
    if (req.path == "/sync/pull/") return answerSyncPull(req, res);
    if (req.path == "/user/resetPwd/request/") return answerResetRequest(req, res);
    if (req.path == "/user/resetPwd/confirm/") return answerResetConfirm(req, res);
    if (req.path == "/traffic/reward/new/") {
        const auto in = signedInMessage<TrafficRewardNewRequest>(req, res, known);
        if (!in) return;
        TrafficRewardNewResponse out;
        out.set_code(0);
        std::lock_guard<std::mutex> lock(mutex);
        // The reward is taken once and raises the daily upload limit.
        nlohmann::json& user = userOf(in->common().user_token());
        user["show_new_reward"] = false;
        user["upload_limit"] = integerMember(user, "upload_limit", int64_t(1) << 30) + kRewardBytes;
        return send(res, out);
    }
    reply(res, 404, 404, "no such operation");
}

// Anyone may ask: the code goes to the account's address, and only the device
// that asked can use it.
void Service::answerResetRequest(const httplib::Request& req, httplib::Response& res) {
    RequestResetPasswordRequest in;
    if (!in.ParseFromString(req.body)) {
        res.status = 400;
        return;
    }
    RequestResetPasswordResponse out;
    std::lock_guard<std::mutex> lock(mutex);
    if (!users.contains(in.email())) {
        out.set_code(1908);
        out.set_msg("no such account");
        return send(res, out);
    }
    char code[8];
    // Pads with zeros to four digits: 42 becomes 0042. The value is below 10000, so the text and
    // its end fit the 8 characters.
    std::snprintf(code, sizeof code, "%04u", static_cast<unsigned>(randombytes_uniform(10000)));
    const int64_t expire = nowMs() / 1000 + kResetCodeSeconds;
    // Keyed by the asking device, so its new request replaces the old code. The copy in mail,
    // keyed by address, takes the place of a sent message and is what the control path mail shows.
    resetCodes[in.common().device_token()] = {{"email", in.email()}, {"code", code}, {"expire", expire}};
    mail[in.email()] = {{"code", code}, {"expire", expire}};
    out.set_code(0);
    out.set_expire(expire);
    send(res, out);
}

// Checks in turn the device's code, its age, the typed text and the new digest, and only then sets
// the password. A refusal leaves the pending code in place, so the device may try again until it
// expires.
void Service::answerResetConfirm(const httplib::Request& req, httplib::Response& res) {
    ConfirmResetPasswordRequest in;
    if (!in.ParseFromString(req.body)) {
        res.status = 400;
        return;
    }
    ConfirmResetPasswordResponse out;
    std::lock_guard<std::mutex> lock(mutex);
    const auto pending = resetCodes.find(in.common().device_token());
    if (pending == resetCodes.end() || pending->second.value("expire", int64_t(0)) <= nowMs() / 1000) {
        out.set_code(1909);
        out.set_msg("no code");
        return send(res, out);
    }
    // A code typed with spaces counts as the code.
    std::string typed = in.verif_code();
    typed.erase(std::remove(typed.begin(), typed.end(), ' '), typed.end());
    if (typed != pending->second.value("code", "")) {
        out.set_code(1910);
        out.set_msg("wrong code");
        return send(res, out);
    }
    const std::string& digest = in.pwd_hash();
    // A login compares its digest with this one as text, so it must have the form that is expected
    // there: 32 characters, here in lower-case hex.
    if (digest.size() != 32 || digest.find_first_not_of("0123456789abcdef") != std::string::npos) {
        out.set_code(400);
        out.set_msg("bad pwd_hash");
        return send(res, out);
    }
    // Copied out, because the erase below destroys the entry. With it gone the code cannot be used
    // twice.
    const std::string email = pending->second.value("email", "");
    users[email]["pwd_md5"] = digest;
    resetCodes.erase(pending);
    if (in.kick_all())
        for (auto owner = tokenOwner.begin(); owner != tokenOwner.end();) {
            if (owner->second == email) {
                // The token goes from both places, or knownToken would still accept it.
                // owner->first is needed for that, so tokenOwner's entry is erased second; erase
                // then gives the next one.
                tokens.erase(owner->first);
                owner = tokenOwner.erase(owner);
            } else {
                ++owner;
            }
        }
    out.set_code(0);
    send(res, out);
}

// Lists hash and time of the items in the scope; /sync/pull/ takes such hashes and sends the
// items. A scope other than all, fav or non_fav yields an empty list. The pointers in held stay
// good because the mutex is held to the end.
void Service::answerSyncList(const httplib::Request& req, httplib::Response& res) {
    const auto known = [this](const std::string& token) { return knownToken(token); };
    const auto in = signedInMessage<SyncPullHashListRequest>(req, res, known);
    if (!in) return;
    std::lock_guard<std::mutex> lock(mutex);
    nlohmann::json& user = userOf(in->common().user_token());
    const std::string scope = in->type();
    // Newest first; of equal times the one the service took last.
    std::vector<const nlohmann::json*> held;
    if (user.contains("items") && user["items"].is_array())
        for (const auto& item : user["items"]) {
            const int64_t favourite = item.value("favourite", int64_t(0));
            if (scope == "all" || (scope == "fav" && favourite > 0) || (scope == "non_fav" && favourite <= 0))
                held.push_back(&item);
        }
    // New items are appended, so the reversal puts later arrivals ahead, and the stable sort keeps
    // that among equal times. A with time 5, B with 9 and C with 5 become C, B, A and then B, C,
    // A.
    std::reverse(held.begin(), held.end());
    std::stable_sort(held.begin(), held.end(), [](const nlohmann::json* a, const nlohmann::json* b) {
        return a->value("timestamp", int64_t(0)) > b->value("timestamp", int64_t(0));
    });
    // A limit of 0 or less means no limit. It is applied after the sort, so the oldest fall away.
    if (in->limit() > 0 && static_cast<int64_t>(held.size()) > in->limit()) held.resize(in->limit());
    SyncPullHashListResponse out;
    out.set_code(0);
    for (const nlohmann::json* item : held) {
        SyncHashObj* entry = out.add_hash_list();
        entry->set_file_hash(item->value("file_hash", ""));
        entry->set_timestamp(item->value("timestamp", int64_t(0)));
    }
    if (user.contains("key") && user["key"].is_object()) {
        const nlohmann::json& key = user["key"];
        Cipher* cipher = out.mutable_cipher();
        cipher->set_cipher(key.value("cipher", ""));
        cipher->set_cipher_hash(key.value("cipher_hash", ""));
        cipher->set_cipher_timestamp(key.value("cipher_timestamp", int64_t(0)));
        cipher->set_key_hash(key.value("key_hash", ""));
        cipher->set_key_timestamp(key.value("key_timestamp", int64_t(0)));
        cipher->set_platform(key.value("platform", ""));
        cipher->set_version(key.value("version", ""));
    }
    out.set_public_key(base64Encode(boxPublic.data(), boxPublic.size()));
    send(res, out);
}

// Sends the items for the hashes asked for, in the order asked. A hash the account does not have
// is passed over, so the list may be shorter than the request.
void Service::answerSyncPull(const httplib::Request& req, httplib::Response& res) {
    const auto known = [this](const std::string& token) { return knownToken(token); };
    const auto in = signedInMessage<SyncPullRequest>(req, res, known);
    if (!in) return;
    std::lock_guard<std::mutex> lock(mutex);
    nlohmann::json& user = userOf(in->common().user_token());
    SyncPullResponse out;
    out.set_code(0);
    if (!user.contains("items") || !user["items"].is_array()) return send(res, out);
    const bool hasFiles = user.contains("files") && user["files"].is_object();
    for (const std::string& hash : in->hash_list()) {
        const nlohmann::json* item = itemWith(user, "file_hash", hash);
        if (!item) continue;
        ClipSyncObj* clip = out.add_list();
        const nlohmann::json& id = item->contains("history_id") ? (*item)["history_id"] : nlohmann::json();
        clip->set_online_id(id.is_string() ? id.get<std::string>() : id.is_number() ? id.dump() : "");
        clip->set_content(item->value("content", ""));
        clip->set_timestamp(item->value("timestamp", int64_t(0)));
        clip->set_init_timestamp(item->value("timestamp", int64_t(0)));
        clip->set_type(item->value("type", ""));
        clip->set_device_name(item->value("device_name", ""));
        clip->set_file_hash(hash);
        // Looked up among the files instead of taken from the item's file_ready, which can be
        // missing on items a test has set.
        clip->set_file_ready(hasFiles && user["files"].contains(hash) ? 1 : 0);
        clip->set_file_size(item->value("file_size", int64_t(0)));
        clip->set_file_name(item->value("file_name", ""));
        clip->set_favourite(item->value("favourite", int64_t(0)));
        clip->set_key_hash(item->value("key_hash", ""));
    }
    send(res, out);
}

// The command is the path after the prefix. The commands that read answer GET and POST alike;
// those below the method test change state and need POST. The mutex is held from the first command
// on, so nothing here may call a method that locks it, addFault for one.
void Service::control(const httplib::Request& req, httplib::Response& res) {
    const std::string what = req.path.substr(std::string(kControl).size());
    const auto body = nlohmann::json::parse(req.body.empty() ? "null" : req.body, nullptr, false);
    std::lock_guard<std::mutex> lock(mutex);
    if (what == "log") return json(res, 200, log);
    if (what == "users") return json(res, 200, users);
    // The last reset code mailed to each address, with its expiry.
    if (what == "mail") return json(res, 200, mail);
    if (what == "store_log") return json(res, 200, storeLog);
    if (what == "attachments") return json(res, 200, attachments);
    if (what == "stats")
        return json(res, 200,
                    {{"max_in_flight", maxInFlight},
                     {"in_flight", inFlight},
                     {"requests", log.size()},
                     {"dropping", dropping}});
    if (req.method != "POST") return reply(res, 404, 404, "no such control");
    if (what == "reset") {
        faults.clear();
        log = nlohmann::json::array();
        maxInFlight = 0;
        return reply(res, 200, 0, "");
    }
    // Held (delayed or stalled) answers go out now.
    if (what == "release") {
        // Raising the counter makes the threads now in wait return false; waits that begin later
        // are not affected.
        ++releases;
        wake.notify_all();
        return reply(res, 200, 0, "");
    }
    if (what == "fault") {
        std::vector<Fault> added;
        // A single object is wrapped so that both forms take one path. The faults are collected
        // first and queued together, so one bad entry refuses the whole array.
        for (const auto& item : body.is_array() ? body : nlohmann::json::array({body})) {
            const auto fault = Fault::fromJson(item);
            if (!fault) return reply(res, 400, 400, "bad fault");
            added.push_back(*fault);
        }
        faults.insert(faults.end(), added.begin(), added.end());
        return reply(res, 200, 0, "");
    }
    // Every reset code given out so far has expired.
    if (what == "expire_reset_codes") {
        for (auto& [device, pending] : resetCodes) pending["expire"] = nowMs() / 1000 - 1;
        for (auto& [email, sent] : mail.items()) sent["expire"] = nowMs() / 1000 - 1;
        return reply(res, 200, 0, "");
    }
    if (what == "token" && body.is_object() && body.value("token", "") != "") {
        tokens.insert(body.value("token", ""));
        return reply(res, 200, 0, "");
    }
    // Sets members of the account of a token: {"token": ..., "set": {...}};
    // "items" given here count as changed now.
    if (what == "user" && body.is_object() && body.value("token", "") != "" && body.contains("set") &&
        body["set"].is_object()) {
        nlohmann::json& user = userOf(body["token"]);
        for (const auto& [name, value] : body["set"].items()) user[name] = value;
        // Items with a changed value of their own keep it, which lets a test choose what a pull
        // sees.
        if (user.contains("items") && user["items"].is_array())
            for (auto& item : user["items"])
                if (item.is_object() && !item.contains("changed")) item["changed"] = ++clock;
        if (body["set"].contains("actions") && user["actions"].is_array())
            for (auto& action : user["actions"])
                if (action.is_object() && !action.contains("changed")) action["changed"] = ++clock;
        if (body["set"].contains("clear_all_ts")) user["clear_changed"] = ++clock;
        return reply(res, 200, 0, "");
    }
    if (what == "store_fault" && body.is_object() && body.contains("status") && body["status"].is_number_integer()) {
        storeFaultStatus = body["status"];
        return reply(res, 200, 0, "");
    }
    if (what == "feed" && body.is_object() && body.contains("versions") && body["versions"].is_array()) {
        feed = body["versions"];
        return reply(res, 200, 0, "");
    }
    reply(res, 400, 400, "bad control");
}

nlohmann::json Service::stateJson() {
    // Copies the state under the mutex, so the slow write to disk happens without it. Faults,
    // logs, reset codes and the box key pair are not part of it and end with the run.
    std::lock_guard<std::mutex> lock(mutex);
    return {{"tokens", tokens},
            {"history_limit", historyLimit},
            {"feed", feed},
            {"users", users},
            {"token_owner", tokenOwner},
            {"next_user_id", nextUserId},
            {"next_history_id", nextHistoryId},
            {"clock", clock}};
}

void Service::loadState() {
    if (options.stateFile.empty()) return;
    std::ifstream in(options.stateFile);
    // A file that cannot be opened is not an error, since on a first run it does not exist yet;
    // the service starts empty.
    if (!in) return;
    const auto state = nlohmann::json::parse(in, nullptr, false);
    if (!state.is_object()) {
        std::fprintf(stderr, "localcloud: %s is not a state file; starting empty\n", options.stateFile.c_str());
        return;
    }
    // The members are taken over in turn. One of the wrong type throws, which keeps those before
    // it, leaves the rest at their defaults and prints why.
    try {
        for (const auto& token : state.value("tokens", nlohmann::json::array()))
            tokens.insert(token.get<std::string>());
        historyLimit = state.value("history_limit", historyLimit);
        if (state.contains("feed") && state["feed"].is_array()) feed = state["feed"];
        if (state.contains("users") && state["users"].is_object()) users = state["users"];
        tokenOwner = state.value("token_owner", tokenOwner);
        nextUserId = state.value("next_user_id", nextUserId);
        nextHistoryId = state.value("next_history_id", nextHistoryId);
        // clock goes on from the saved value; from 0 again, new changes would lie below the
        // request_timestamp that devices already hold, and their pulls would miss them.
        clock = state.value("clock", clock);
    } catch (const nlohmann::json::exception& e) {
        std::fprintf(stderr, "localcloud: %s: %s\n", options.stateFile.c_str(), e.what());
    }
}

// Writes beside the state file and renames over it, so a failed write leaves the old state whole.
// Without a state file there is nothing to do, which counts as success.
bool Service::saveState() {
    if (options.stateFile.empty()) return true;
    const std::string temporary = options.stateFile + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << stateJson().dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
        // Catches a write that failed, for instance on a full disk, before the old file is
        // replaced. The block closes the stream ahead of the rename.
        if (!out.flush()) return false;
    }
    std::error_code error;
    std::filesystem::rename(temporary, options.stateFile, error);
    return !error;
}

}  // namespace localcloud
