// Serves the page files of the page host: the stored sets "web/" (the search
// page) and "help/" (the help pages), each file sealed in the local container.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/web_scheme.h"

// The sealed bytes of a stored page file by its full name ("web/index.html");
// nullopt when there is none.
using PageFileLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The page files compiled into the program.
std::optional<std::string> embeddedPageFile(const std::string& name);

// The policy sent with every page file: scripts, styles, pictures, media and
// requests only from our own scheme (pictures also from data: addresses), no
// inline script.
extern const char kPageContentSecurityPolicy[];

class StaticWebViewHandler : public WebHandler {
public:
    explicit StaticWebViewHandler(PageFileLookup lookup = embeddedPageFile);
    void StartRequest(const WebRequest& request, std::shared_ptr<WebReply> reply) override;

private:
    PageFileLookup lookup_;
};
