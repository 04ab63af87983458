/*
 * Carries requests for the scheme from WebKit to the registered handlers and their replies back. A
 * request is checked against the one registered view, copied into a WebRequest, matched to a
 * handler by host and given a SchemeReply. Finishing that reply, on whatever thread, posts a step
 * to the GUI thread, where respond() builds the WebKit response. The routes are shared state:
 * registration replaces them and each request from the registered view looks its handler up in
 * them.
 */
#include "platform/web_scheme.h"

#include <strings.h>
#include <mutex>
#include <set>

#include <gio/gio.h>
#include <webkit2/webkit2.h>
#include <wx/app.h>
#include <wx/webview.h>

// A GInputStream over a wxInputStream it owns. WebKit pulls it on GIO worker
// threads, one read at a time, so the reader must hold no toolkit object.
struct NorvaneReaderStream {
    GInputStream parent;
    wxInputStream* source;
};
struct NorvaneReaderStreamClass {
    GInputStreamClass parent_class;
};

G_DEFINE_TYPE(NorvaneReaderStream, norvane_reader_stream, G_TYPE_INPUT_STREAM)

static gssize norvane_reader_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*,
                                         GError** error) {
    auto* self = reinterpret_cast<NorvaneReaderStream*>(stream);
    // Zero means end of stream to GIO, so a stream already closed reads as ended.
    if (!self->source || count == 0) return 0;
    self->source->Read(buffer, count);
    // A short read is passed on as it is: with 100 bytes left and a count of 8192 this returns
    // 100, and the next call returns 0. Zero bytes count as a failure only when the source reports
    // a read error.
    const size_t n = self->source->LastRead();
    if (n == 0 && self->source->GetLastError() == wxSTREAM_READ_ERROR) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "the stored data does not decrypt");
        return -1;
    }
    return static_cast<gssize>(n);
}

static gboolean norvane_reader_stream_close(GInputStream* stream, GCancellable*, GError**) {
    auto* self = reinterpret_cast<NorvaneReaderStream*>(stream);
    delete self->source;
    // Finalize deletes the source too, so the pointer must be null after a close or it would be
    // freed twice.
    self->source = nullptr;
    return TRUE;
}

static void norvane_reader_stream_finalize(GObject* object) {
    auto* self = reinterpret_cast<NorvaneReaderStream*>(object);
    delete self->source;
    self->source = nullptr;
    // The parent's finalize comes last, since the instance must not be touched after it.
    G_OBJECT_CLASS(norvane_reader_stream_parent_class)->finalize(object);
}

static void norvane_reader_stream_class_init(NorvaneReaderStreamClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = norvane_reader_stream_finalize;
    G_INPUT_STREAM_CLASS(klass)->read_fn = norvane_reader_stream_read;
    G_INPUT_STREAM_CLASS(klass)->close_fn = norvane_reader_stream_close;
}

static void norvane_reader_stream_init(NorvaneReaderStream* self) { self->source = nullptr; }

namespace {

// Takes over the source; the caller owns the one reference to the returned stream.
GInputStream* readerStream(std::unique_ptr<wxInputStream> source) {
    auto* stream = static_cast<NorvaneReaderStream*>(g_object_new(norvane_reader_stream_get_type(), nullptr));
    stream->source = source.release();
    return G_INPUT_STREAM(stream);
}

struct Routes {
    // Covers hosts and contexts; view is used without it, on the GUI thread alone.
    std::mutex guard;
    std::map<std::string, std::shared_ptr<WebHandler>> hosts;
    std::set<WebKitWebContext*> contexts;
    // The one view whose requests are answered; cleared as it goes. GUI thread.
    WebKitWebView* view = nullptr;
};

Routes& routes() {
    // Never freed, so the address that WebKit's view clears through its weak pointer stays valid
    // until the process ends.
    static auto* r = new Routes();
    return *r;
}

// Sends a finished reply to WebKit; GUI thread.
void respond(WebKitURISchemeRequest* request, int status, const std::string& contentType,
             const std::vector<std::pair<std::string, std::string>>& headers, WebReply::Finish how,
             const std::string& text, std::unique_ptr<wxInputStream> data) {
    GInputStream* body = nullptr;
    // -1 tells WebKit the length is unknown, and it stays so when the source cannot give one.
    gint64 length = -1;
    if (how == WebReply::Finish::Data && data) {
        const wxFileOffset known = data->GetLength();
        if (known != wxInvalidOffset) length = known;
        body = readerStream(std::move(data));
    } else {
        // An error finish, and a data finish with a null stream, both end up here with an empty
        // body of length 0.
        const std::string bytes = how == WebReply::Finish::Text ? text : std::string();
        GBytes* held = g_bytes_new(bytes.data(), bytes.size());
        body = g_memory_input_stream_new_from_bytes(held);
        g_bytes_unref(held);
        length = static_cast<gint64>(bytes.size());
    }
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, length);
    // An error never goes out looking like a success: 0 or 200 becomes 500, while 404 stays 404.
    if (how == WebReply::Finish::Error && status < 400) status = 500;
    if (status > 0) webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    if (!contentType.empty()) webkit_uri_scheme_response_set_content_type(response, contentType.c_str());
    SoupMessageHeaders* soupHeaders = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    bool typeListed = false;
    for (const auto& [name, value] : headers) {
        soup_message_headers_append(soupHeaders, name.c_str(), value.c_str());
        if (strcasecmp(name.c_str(), "Content-Type") == 0) typeListed = true;
    }
    // Page script reads the type only from the headers.
    if (!typeListed && !contentType.empty())
        soup_message_headers_append(soupHeaders, "Content-Type", contentType.c_str());
    // The response takes ownership of the headers, so they are not freed here.
    webkit_uri_scheme_response_set_http_headers(response, soupHeaders);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(body);
}

// The WebKit side of a reply: finishing hands everything to the GUI thread,
// where WebKit accepts it. A reply dropped unfinished answers 500.
class SchemeReply : public WebReply {
public:
    // The extra reference keeps the request alive until the posted step has answered it and lets
    // it go.
    explicit SchemeReply(WebKitURISchemeRequest* request)
        : request_(static_cast<WebKitURISchemeRequest*>(g_object_ref(request))) {}
    ~SchemeReply() override {
        if (request_) {
            // The step may run after this object is gone, so it captures the request and not this.
            WebKitURISchemeRequest* request = request_;
            post([request] {
                respond(request, 500, "", {}, Finish::Error, "", nullptr);
                g_object_unref(request);
            });
        }
    }

protected:
    void finished(std::string text, std::unique_ptr<wxInputStream> data) override {
        WebKitURISchemeRequest* request = request_;
        // Null marks the request as answered; otherwise the destructor would respond and drop the
        // reference a second time.
        request_ = nullptr;
        // std::function needs a copyable closure and a unique_ptr is not, so the stream travels
        // inside a shared_ptr.
        auto held = std::make_shared<std::unique_ptr<wxInputStream>>(std::move(data));
        post([request, status = status(), type = contentType(), headers = headers(), how = finish(),
              text = std::move(text), held] {
            respond(request, status, type, headers, how, text, std::move(*held));
            g_object_unref(request);
        });
    }

private:
    // Replies go to WebKit from the GUI thread's main loop at the default
    // priority, ahead of drawing and of the toolkit's idle-time calls, so a
    // reply does not wait for a frame to be drawn first.
    static void post(std::function<void()> step) {
        // On a thread that owns the main context, as the GUI thread does inside its loop, the step
        // runs at once, within the finish call; from a worker it is queued while that loop runs.
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                // Makes the step run once; the last argument then deletes the closure.
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(step)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }
    WebKitURISchemeRequest* request_;
};

std::string readBody(WebKitURISchemeRequest* request) {
    std::string body;
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (!stream) return body;
    char buffer[8192];
    for (;;) {
        const gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
        if (n <= 0) break;
        // Reads may come in pieces: a body of 20000 bytes can arrive as 8192, 8192 and 3616 before
        // a read returns 0.
        body.append(buffer, static_cast<size_t>(n));
    }
    g_object_unref(stream);
    return body;
}

void onSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
    // Other views share the context; their pages get nothing of ours.
    WebKitWebView* asker = webkit_uri_scheme_request_get_web_view(request);
    if (asker == nullptr || asker != routes().view) {
        auto refused = std::make_shared<SchemeReply>(request);
        refused->setStatus(403);
        refused->finishError();
        return;
    }
    WebRequest incoming;
    if (const char* uri = webkit_uri_scheme_request_get_uri(request)) incoming.uri = uri;
    if (const char* method = webkit_uri_scheme_request_get_http_method(request)) incoming.method = method;
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        soup_message_headers_foreach(
            headers,
            [](const char* name, const char* value, gpointer target) {
                // The map ignores case, so a name met again replaces the earlier value.
                static_cast<WebRequest*>(target)->headers[name] = value;
            },
            &incoming);
    }
    incoming.body = readBody(request);

    std::string host;
    if (GUri* parsed = g_uri_parse(incoming.uri.c_str(), G_URI_FLAGS_NONE, nullptr)) {
        if (const char* h = g_uri_get_host(parsed)) host = h;
        g_uri_unref(parsed);
    }
    std::shared_ptr<WebHandler> handler;
    {
        // The lock covers only the lookup. The copied shared_ptr keeps the handler alive if the
        // routes are replaced meanwhile, and StartRequest runs unlocked, so a handler may register
        // routes again without deadlock.
        std::lock_guard<std::mutex> lock(routes().guard);
        if (auto it = routes().hosts.find(host); it != routes().hosts.end()) handler = it->second;
    }
    auto reply = std::make_shared<SchemeReply>(request);
    if (!handler) {
        reply->setStatus(404);
        reply->finishError();
        return;
    }
    handler->StartRequest(incoming, reply);
}

}  // namespace

bool registerWebScheme(wxWebView* view, std::map<std::string, std::shared_ptr<WebHandler>> hosts) {
    if (!view) return false;
    auto* native = static_cast<WebKitWebView*>(view->GetNativeBackend());
    if (!native || !WEBKIT_IS_WEB_VIEW(native)) return false;
    WebKitWebContext* context = webkit_web_view_get_context(native);
    if (routes().view != native) {
        // The old view's weak pointer targets the same variable, so if left in place its
        // destruction would clear the new view.
        if (routes().view != nullptr)
            g_object_remove_weak_pointer(G_OBJECT(routes().view), reinterpret_cast<gpointer*>(&routes().view));
        routes().view = native;
        g_object_add_weak_pointer(G_OBJECT(native), reinterpret_cast<gpointer*>(&routes().view));
    }
    std::lock_guard<std::mutex> lock(routes().guard);
    routes().hosts = std::move(hosts);
    // The scheme is registered once for each context. The callback carries no data and reads the
    // routes at each request, so a later call on a known context only needs to swap them.
    if (routes().contexts.insert(context).second) {
        webkit_web_context_register_uri_scheme(context, kWebScheme, onSchemeRequest, nullptr, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, kWebScheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kWebScheme);
    }
    return true;
}
