// Decides at capture time whether a new clip is private: texts by regular
// expressions from the built-in and the user's keywords, images and files as a
// class by their own switches.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

class SensitiveKeywordManager {
public:
    // Created on first use (any thread); never destroyed.
    static SensitiveKeywordManager& instance();

    const std::vector<std::string>& defaultKeywords() const { return defaultKeywords_; }
    std::vector<std::string> userKeywords();
    // Replaces, stores and applies the user's keywords.
    void setUserKeywords(const std::vector<std::string>& keywords);
    // Applies a change of the built-in keywords switch.
    void rebuild();

    // Whether any keyword is found in the text (case-sensitive). Each keyword
    // is an expression of its own: one that does not compile matches nothing
    // and leaves the others working; an empty keyword matches every text.
    bool isSensitive(const std::string& text);
    // kind 1: image, 0: file; any other kind is never private.
    bool isSensitiveKind(int kind);
    // Whether the filter is switched on: nothing is private while it is off,
    // a copy a password manager marked as secret included.
    bool isOn();

private:
    SensitiveKeywordManager();
    ~SensitiveKeywordManager();
    void loadUserKeywords();
    void saveUserKeywords();
    void buildPattern();

    const std::vector<std::string> defaultKeywords_;
    std::vector<std::string> userKeywords_;
    // The keywords in use, compiled; those that do not compile are left out.
    std::vector<std::unique_ptr<icu::RegexPattern>> patterns_;
    std::mutex lock_;
};
