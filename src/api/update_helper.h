// The update check: reads the newest version from the service's update feed
// (API root + "win_update/", signed like a request without a body) and records
// it. Nothing from the feed is downloaded or run; the update window shows the
// offer and links to the download page.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "api/api_client.h"

// One version the feed offers.
struct UpdateOffer {
    std::string version;
    std::string notes;
    std::string link;  // the download page; "" unless http or https
};

class UpdateHelper {
public:
    // Created on first use, which fixes the feed address for the process.
    static UpdateHelper& instance();

    // The feed address with the common query of the moment of creation.
    const std::string& appcastUrl() const { return appcast; }
    // Signed headers for the feed address, made anew for every fetch.
    HeaderMap httpHeaders() const;

    // How an interactive check shows its result, on the "fake main queue":
    // whether the feed could be read, and the newest offer it holds.
    using ResultDisplay = std::function<void(bool read, std::optional<UpdateOffer> newest)>;
    void setResultDisplay(ResultDisplay display);

    // Starts a check in the background; `done` (optional) then runs on the
    // "fake main queue" with the newest offer, or nothing when the feed could
    // not be read. An interactive check (`withUI`) then shows its result.
    void check(bool withUI, std::function<void(std::optional<UpdateOffer>)> done = {});
    // The check on the calling thread. The newest offer is recorded with
    // AppInfo::setNewVersion.
    std::optional<UpdateOffer> checkNow();
    // The offer of the last check that read the feed.
    std::optional<UpdateOffer> lastOffer();
    // No check starts after this; one that runs records nothing.
    void cleanup();

    // The newest valid entry of a feed body: {"versions": [{"version",
    // "notes", "link"}, ...]}; entries whose version is not dotted numbers
    // are passed over. Nothing for a body that is not such a feed.
    static std::optional<UpdateOffer> newestOffer(const std::string& feed);

    UpdateHelper(const UpdateHelper&) = delete;
    UpdateHelper& operator=(const UpdateHelper&) = delete;

private:
    UpdateHelper();
    // checkNow, saying whether the feed was read.
    std::optional<UpdateOffer> fetchNewest(bool& read);

    const std::string appcast;
    std::atomic<bool> ended{false};
    std::mutex mutex;
    std::optional<UpdateOffer> offer;
    ResultDisplay display;
};
