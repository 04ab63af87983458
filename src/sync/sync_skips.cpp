/*
 * Works out when a clip whose send failed may be tried again. The outcome is sorted into a
 * SyncFailure, record() turns that into a due time through Backoff, and waiting() lists the hashes
 * not yet due. planWakeUp() and wakeUpFired() keep at most one wake-up pending, told from replaced
 * ones by its ticket.
 */
#include "sync/sync_skips.h"

#include <algorithm>

#include "api/request_base.h"
#include "core/app_info.h"
#include "core/queues.h"
#include "keys/e2ee_manager.h"

SyncFailure noReplyFailure() {
    return AppInfo::isLoggedIn() && E2EEManager::instance().isReady() ? SyncFailure::transient
                                                                      : SyncFailure::notTheClip;
}

SyncFailure statusFailure(int status) {
    if (status == 401 || status == 402) return SyncFailure::notTheClip;
    if (status >= 500 || status == 408 || status == 429) return SyncFailure::transient;
    return SyncFailure::refused;
}

SyncFailure codeFailure(int code) {
    return code == clip::response::base::kUnread ? SyncFailure::transient : SyncFailure::refused;
}

std::chrono::milliseconds Backoff::after(int failures) const {
    using std::chrono::milliseconds;
    const milliseconds top = std::max(cap, milliseconds(1));
    const milliseconds start = std::clamp(first, milliseconds(1), top);
    const int doublings = std::max(failures, 1) - 1;
    // Comparing against the cap shifted down avoids overflow in the shift up. With 1 s and a cap
    // of 300 s, the ninth failure gives 256 s (300000 >> 8 is 1171, not below 1000) and the tenth
    // gives the cap.
    if (doublings >= 62 || start.count() > (top.count() >> doublings)) return top;
    return milliseconds(start.count() << doublings);
}

void SyncSkips::record(const std::string& file_hash, SyncFailure failure, SyncClock::time_point now) {
    if (file_hash.empty()) return;
    if (failure == SyncFailure::none) {
        clips.erase(file_hash);
        return;
    }
    // Returns before the lookup below, which would insert an entry for a clip that is not at
    // fault.
    if (failure != SyncFailure::transient && failure != SyncFailure::refused) return;
    Waiting& clip = clips[file_hash];
    const SyncWorkerSeams& seams = syncWorkerSeams();
    // By this many failures the pause has long reached its cap; the count stops there.
    constexpr int kEnough = 64;
    // Each kind has its own count, so a first refusal after several transient failures still waits
    // only the first refused pause.
    int& count = failure == SyncFailure::transient ? clip.transient : clip.refused;
    count = std::min(count + 1, kEnough);
    clip.due = now + (failure == SyncFailure::transient ? seams.transient : seams.refused).after(count);
}

std::unordered_set<std::string> SyncSkips::waiting(SyncClock::time_point now) const {
    std::unordered_set<std::string> hashes;
    for (const auto& [hash, clip] : clips)
        if (clip.due > now) hashes.insert(hash);
    return hashes;
}

std::optional<SyncWakeUp> SyncSkips::planWakeUp(SyncClock::time_point now) {
    std::optional<SyncClock::time_point> earliest;
    for (auto it = clips.begin(); it != clips.end();) {
        if (it->second.due <= now) {
            it = clips.erase(it);
            continue;
        }
        if (!earliest || it->second.due < *earliest) earliest = it->second.due;
        ++it;
    }
    // With a wake-up pending for second 10, a clip due at 4 gets a new ticket; pending for 4, one
    // due at 10 gets none, as the cycle started at 4 can plan again.
    if (!earliest || (pendingWakeUp && *pendingWakeUp <= *earliest)) return std::nullopt;
    pendingWakeUp = earliest;
    return SyncWakeUp{++lastTicket, *earliest};
}

bool SyncSkips::wakeUpFired(uint64_t ticket) {
    // Replaced timers are not cancelled and still fire, so their older tickets are turned away
    // here.
    if (ticket != lastTicket || !pendingWakeUp) return false;
    pendingWakeUp.reset();
    return true;
}

SyncWorkerSeams& syncWorkerSeams() {
    static SyncWorkerSeams seams;
    return seams;
}

SyncClock::time_point syncNow() {
    const auto& clock = syncWorkerSeams().now;
    return clock ? clock() : SyncClock::now();
}

void dispatchWakeUp(const SyncWakeUp& wake, std::function<void(uint64_t)> fire) {
    // A time already past gives a wait of zero.
    const auto left = std::max(wake.at - syncNow(), SyncClock::duration::zero());
    const int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, nanos), fakeMainQueue(),
                   [ticket = wake.ticket, fire = std::move(fire)] { fire(ticket); });
}
