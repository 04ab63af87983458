// Helpers of the full-text tests: connections with the extension installed and
// the tokenizer "simple" called through the FTS5 tokenizer interface.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "store/simple_tokenizer.h"

namespace norvane::test {

struct Token {
    std::string text;
    int flags = 0;
    int start = 0;
    int end = 0;
    bool operator==(const Token&) const = default;
};

inline void PrintTo(const Token& t, std::ostream* os) {
    *os << "{\"" << t.text << "\", " << t.flags << ", " << t.start << ", " << t.end << "}";
}

// An open connection, closed at the end of the scope.
class Connection {
public:
    explicit Connection(const std::string& path = ":memory:") {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
            ADD_FAILURE() << "open " << path << ": " << sqlite3_errmsg(db_);
        }
    }
    ~Connection() { sqlite3_close_v2(db_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    sqlite3* get() const { return db_; }

    // Runs SQL; the result code, with the message in `error`.
    int exec(const std::string& sql, std::string* error = nullptr) {
        char* message = nullptr;
        int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
        if (error) *error = message ? message : "";
        sqlite3_free(message);
        return rc;
    }

    // The first column of every row of a statement with text parameters; a
    // NULL value reads as "<null>". Fails the test on an error.
    std::vector<std::string> column(const std::string& sql, const std::vector<std::string>& parameters = {}) {
        std::vector<std::string> rows;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
            return rows;
        }
        for (size_t i = 0; i < parameters.size(); ++i) {
            sqlite3_bind_text(statement, static_cast<int>(i + 1), parameters[i].data(),
                              static_cast<int>(parameters[i].size()), SQLITE_TRANSIENT);
        }
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            rows.push_back(text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, 0)))
                                : "<null>");
        }
        if (rc != SQLITE_DONE) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
        sqlite3_finalize(statement);
        return rows;
    }

    std::string value(const std::string& sql, const std::vector<std::string>& parameters = {}) {
        auto rows = column(sql, parameters);
        return rows.empty() ? "<no row>" : rows.front();
    }

    fts5_api* fts5() {
        fts5_api* api = nullptr;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, "SELECT fts5(?1)", -1, &statement, nullptr) == SQLITE_OK) {
            sqlite3_bind_pointer(statement, 1, &api, "fts5_api_ptr", nullptr);
            sqlite3_step(statement);
        }
        sqlite3_finalize(statement);
        return api;
    }

private:
    sqlite3* db_ = nullptr;
};

// The tokenizer "simple" of a connection, made with the given arguments.
class SimpleTokenizerHandle {
public:
    explicit SimpleTokenizerHandle(Connection& connection, std::vector<const char*> arguments = {}) {
        fts5_api* api = connection.fts5();
        void* context = nullptr;
        if (!api || api->xFindTokenizer(api, "simple", &context, &methods_) != SQLITE_OK) {
            ADD_FAILURE() << "tokenizer simple not found";
            return;
        }
        methods_.xCreate(context, arguments.data(), static_cast<int>(arguments.size()), &instance_);
    }
    ~SimpleTokenizerHandle() {
        if (instance_) methods_.xDelete(instance_);
    }
    SimpleTokenizerHandle(const SimpleTokenizerHandle&) = delete;
    SimpleTokenizerHandle& operator=(const SimpleTokenizerHandle&) = delete;

    // Tokenizes text[0, length); `stopAfter` > 0 makes the callback return
    // `stopCode` for that token (counted from 1).
    std::vector<Token> tokenize(const char* text, int length, int flags, int* rc = nullptr, int stopAfter = 0,
                                int stopCode = SQLITE_OK) {
        struct Sink {
            std::vector<Token> tokens;
            int stopAfter;
            int stopCode;
        } sink{{}, stopAfter, stopCode};
        auto callback = [](void* context, int tflags, const char* token, int n, int start, int end) {
            auto* s = static_cast<Sink*>(context);
            s->tokens.push_back({std::string(token, static_cast<size_t>(n)), tflags, start, end});
            return static_cast<int>(s->tokens.size()) == s->stopAfter ? s->stopCode : SQLITE_OK;
        };
        int result = methods_.xTokenize(instance_, &sink, flags, text, length, callback);
        if (rc) *rc = result;
        return sink.tokens;
    }
    std::vector<Token> tokenize(const std::string& text, int flags) {
        return tokenize(text.data(), static_cast<int>(text.size()), flags);
    }

private:
    fts5_tokenizer methods_{};
    Fts5Tokenizer* instance_ = nullptr;
};

// Installs the extension for the connections opened from now on.
inline void installSimpleExtension() { ASSERT_EQ(registerSimpleExtension(), SQLITE_OK); }

// A fixture member that installs the extension before the members after it.
struct SimpleExtensionInstalled {
    SimpleExtensionInstalled() { EXPECT_EQ(registerSimpleExtension(), SQLITE_OK); }
};

}  // namespace norvane::test
