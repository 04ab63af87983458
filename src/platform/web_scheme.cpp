/*
 * Builds the scheme's addresses and holds the engine-independent half of a request and its reply.
 * A reply gathers status, type and headers, then whichever finish call wins claim() passes its
 * body to the subclass's finished(). Nothing locks those fields, so they must be set before the
 * finish.
 */
#include "platform/web_scheme.h"

#include <strings.h>

std::string webOrigin(const std::string& host) { return std::string(kWebScheme) + "://" + host; }

std::string webAddress(const std::string& host, const std::string& path) { return webOrigin(host) + path; }

bool WebRequest::LessNoCase::operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

bool WebRequest::hasHeader(const std::string& name) const { return headers.find(name) != headers.end(); }

std::string WebRequest::header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

void WebReply::setHeader(const std::string& name, const std::string& value) {
    for (auto& entry : headers_) {
        if (strcasecmp(entry.first.c_str(), name.c_str()) == 0) {
            entry.second = value;
            return;
        }
    }
    headers_.emplace_back(name, value);
}

std::string WebReply::header(const std::string& name) const {
    for (const auto& entry : headers_)
        if (strcasecmp(entry.first.c_str(), name.c_str()) == 0) return entry.second;
    return {};
}

bool WebReply::claim(Finish how) {
    // The exchange lets one caller through even when two threads finish together: after
    // finishText, a finishError changes nothing. finish_ is set before finished() runs, because
    // the subclass reads it there.
    if (claimed_.exchange(true)) return false;
    finish_ = how;
    return true;
}

void WebReply::finishText(const std::string& body) {
    if (claim(Finish::Text)) finished(body, nullptr);
}

void WebReply::finishData(std::unique_ptr<wxInputStream> body) {
    if (claim(Finish::Data)) finished({}, std::move(body));
}

void WebReply::finishError() {
    if (claim(Finish::Error)) finished({}, nullptr);
}
