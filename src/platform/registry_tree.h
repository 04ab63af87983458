// The registry on Linux: a tree of folders under
// $XDG_CONFIG_HOME/Norvane/registry/. A key path such as
// "Software\Norvane\clipboard" names a folder; each value of the key is one file
// holding the value's bytes. Folders are 0700, value files 0600.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/read_result.h"

// $XDG_CONFIG_HOME/Norvane/registry as it was at the first call (not created).
std::filesystem::path registryRoot();

// One key of the tree. Cheap to make; holds no open handle.
class RegistryKey {
public:
    // `path` is a key path with "\" between its parts. A path with an empty
    // part, ".", ".." or a part holding "/" or NUL names no key: every
    // operation on it fails.
    explicit RegistryKey(const std::string& path);

    bool exists() const;
    // Creates the key and its parents where missing.
    bool create();

    // A value name is non-empty, does not begin with "." and holds no "/" or NUL.
    // True when anything exists under the name, readable or not.
    bool hasValue(const std::string& name) const;
    // The value's bytes; absent only when nothing is stored under the name.
    // Anything else that yields no bytes (no regular file, a dangling link, an
    // open or read error, a name that is not usable) is unreadable.
    ReadResult readValue(const std::string& name) const;
    // The bytes of a value that is present; nullopt otherwise.
    std::optional<std::string> queryValue(const std::string& name) const;
    // Replaces the value whole, creating the key when it is missing.
    bool setValue(const std::string& name, const std::string& bytes);
    // True when the value is absent afterwards.
    bool deleteValue(const std::string& name);
    // Deletes the key with all its sub-keys and values; true when it is gone.
    bool deleteSelf();

    // Empty for a path that names no key.
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path valuePath(const std::string& name) const;

    std::filesystem::path folder_;
};
