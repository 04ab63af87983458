// Decides at capture time whether a new clip is private: texts by a regular
// expression joined from the built-in and the user's keywords, images and
// files as a class by their own switches.
#pragma once

#include <mutex>
#include <string>
#include <vector>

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

    bool isSensitive(const std::string& text);
    // kind 1: image, 0: file; any other kind is never private.
    bool isSensitiveKind(int kind);

private:
    SensitiveKeywordManager();
    void loadUserKeywords();
    void saveUserKeywords();
    void buildPattern();

    const std::vector<std::string> defaultKeywords_;
    std::vector<std::string> userKeywords_;
    std::string pattern_;
    std::mutex lock_;
};
