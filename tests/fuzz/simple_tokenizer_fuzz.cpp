// Any bytes as a clip's text being indexed, or as search text, through the
// tokenizer "simple" in each of its modes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "store/simple_tokenizer.h"

namespace {

struct Token {
    std::string text;
    int flags;
    int start;
    int end;
};

struct Sink {
    std::vector<Token> tokens;
    // The callback answers `stopCode` for token number `stopAfter` (from 1).
    size_t stopAfter = 0;
    int stopCode = SQLITE_OK;
};

int collect(void* context, int flags, const char* token, int n, int start, int end) {
    auto* sink = static_cast<Sink*>(context);
    if (n < 0) std::abort();
    sink->tokens.push_back({std::string(token, static_cast<size_t>(n)), flags, start, end});
    return sink->tokens.size() == sink->stopAfter ? sink->stopCode : SQLITE_OK;
}

// Stops the run at a broken promise, naming the line that found it.
#define require(condition) ((condition) ? void() : fail(__LINE__, #condition))
[[noreturn]] void fail(int line, const char* condition) {
    std::fprintf(stderr, "broken at line %d: %s\n", line, condition);
    std::abort();
}

bool allSpace(const char* text, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
        if (byteClassOf(static_cast<unsigned char>(text[i])) != ByteClass::space) return false;
    }
    return true;
}

// The tokens cover every byte that is not blank, in order, one run or
// character each; the readings of a character sit on its span.
void checkTokens(const char* text, size_t size, const std::vector<Token>& tokens, bool readings) {
    size_t p = 0;
    ByteClass last = ByteClass::space;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (t.flags & FTS5_TOKEN_COLOCATED) {
            require(t.flags == FTS5_TOKEN_COLOCATED);
            require(readings && i > 0 && last == ByteClass::other);
            require(t.start == tokens[i - 1].start && t.end == tokens[i - 1].end);
            require(!t.text.empty());
            for (char c : t.text) require(c >= 'a' && c <= 'z');
            continue;
        }
        require(t.flags == 0);
        require(t.start >= 0 && t.end > t.start && static_cast<size_t>(t.end) <= size);
        const auto start = static_cast<size_t>(t.start);
        const auto end = static_cast<size_t>(t.end);
        require(start >= p && allSpace(text, p, start));
        require(t.text.size() == end - start);
        const auto lead = static_cast<unsigned char>(text[start]);
        last = byteClassOf(lead);
        require(last != ByteClass::space);
        if (last == ByteClass::other) {
            require(end - start == std::min(utf8CharLength(lead), size - start));
            require(t.text == std::string(text + start, end - start));
        } else {
            // A whole run: no byte of its class right before or after it.
            for (size_t k = start; k < end; ++k) {
                const char c = text[k];
                require(byteClassOf(static_cast<unsigned char>(c)) == last);
                const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
                require(t.text[k - start] == lower);
            }
            require(start == p || byteClassOf(static_cast<unsigned char>(text[start - 1])) != last);
            require(end == size || byteClassOf(static_cast<unsigned char>(text[end])) != last);
        }
        p = end;
    }
    require(allSpace(text, p, size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x7FFFFFFF) return 0;
    const auto* text = reinterpret_cast<const char*>(data);
    const int length = static_cast<int>(size);
    for (const bool pinyin : {true, false}) {
        SimpleTokenizer tokenizer;
        tokenizer.pinyin = pinyin;
        for (const int flags : {FTS5_TOKENIZE_DOCUMENT, FTS5_TOKENIZE_QUERY, FTS5_TOKENIZE_QUERY | FTS5_TOKENIZE_PREFIX,
                                FTS5_TOKENIZE_AUX}) {
            Sink sink;
            require(tokenizer.tokenize(&sink, flags, text, length, collect) == SQLITE_OK);
            checkTokens(text, size, sink.tokens, pinyin && flags == FTS5_TOKENIZE_DOCUMENT);

            // A callback that fails ends the walk with its code, at once.
            if (!sink.tokens.empty()) {
                Sink stopped;
                stopped.stopAfter = sink.tokens.size() / 2 + 1;
                stopped.stopCode = SQLITE_ABORT;
                require(tokenizer.tokenize(&stopped, flags, text, length, collect) == SQLITE_ABORT);
                require(stopped.tokens.size() == stopped.stopAfter);
            }
        }
    }
    return 0;
}
