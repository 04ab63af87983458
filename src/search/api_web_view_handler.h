// Answers the search page's commands on the command host: the command in the
// request header "command", each argument in a header of its own. Headers are
// read on the GUI thread, the work runs on the serial queue "web_api_queue"
// and the reply is finished from there (or from the cloud delete's completion).
#pragma once

#include <string>

#include "compat/dispatch/dispatch.h"
#include "platform/web_scheme.h"
#include "store/clipobj.h"

// A text clip's text shortened to about n units for a list row, cached
// sealed in "previews_v1"; "" for other clips and on any failure.
std::string textPreview(const clipobj& clip, int n);

class ApiWebViewHandler : public WebHandler {
public:
    ApiWebViewHandler();
    ~ApiWebViewHandler() override;
    ApiWebViewHandler(const ApiWebViewHandler&) = delete;
    ApiWebViewHandler& operator=(const ApiWebViewHandler&) = delete;

    void StartRequest(const WebRequest& request, std::shared_ptr<WebReply> reply) override;

    // The queue the command bodies run on.
    dispatch_queue_t queue() const { return queue_; }

private:
    dispatch_queue_t queue_;
};
