// Forces another block onto the clip database's queue between two units of
// work: the block is queued, behind the one that runs it, as soon as a chosen
// statement starts.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "compat/dispatch/dispatch.h"
#include "store/clip_test_support.h"

namespace norvane::test {

class QueueAfterStatement {
public:
    // `fragment` picks the first statement whose SQL text contains it.
    QueueAfterStatement(std::string fragment, std::function<void()> block)
        : fragment_(std::move(fragment)), block_(std::move(block)) {
        clipDatabase().exec([this](sqlite::database& d) {
            handle_ = d.connection();
            sqlite3_trace_v2(handle_.get(), SQLITE_TRACE_STMT, &QueueAfterStatement::onStatement, this);
        });
    }
    ~QueueAfterStatement() {
        clipDatabase().exec([this](sqlite::database&) { sqlite3_trace_v2(handle_.get(), 0, nullptr, nullptr); });
    }
    QueueAfterStatement(const QueueAfterStatement&) = delete;
    QueueAfterStatement& operator=(const QueueAfterStatement&) = delete;

    bool queued() const { return queued_; }

private:
    static int onStatement(unsigned, void* context, void*, void* sql) {
        auto* self = static_cast<QueueAfterStatement*>(context);
        const char* text = static_cast<const char*>(sql);
        if (text != nullptr && std::string(text).find(self->fragment_) != std::string::npos &&
            !self->queued_.exchange(true))
            dispatch_async(dispatch_get_current_queue(), self->block_);
        return 0;
    }

    std::string fragment_;
    std::function<void()> block_;
    std::shared_ptr<sqlite3> handle_;
    std::atomic<bool> queued_{false};
};

// Everything queued on the clip database's queue so far has run.
inline void clipQueueIdle() {
    clipDatabase().exec([](sqlite::database&) {});
}

}  // namespace norvane::test
