// The data folder ($HOME/Ustrava) and its "Library" tree. Every path function
// creates the folders on its way (mode 0700) and never reports a failure;
// the paths "to read" create nothing, so that a read leaves no folder behind.
// A name argument is one plain path component: "" means the folder itself;
// ".", "..", a name holding "/" or NUL gives an empty path, which callers
// treat as failure.
#pragma once

#include <filesystem>
#include <string>

// True for a non-empty name that is neither "." nor ".." and holds no "/" or NUL.
bool isPlainComponent(const std::string& name);

// $HOME/Ustrava (profilePath), created; the relative "Ustrava" when the
// profile is unknown.
std::filesystem::path dataFolderPath();
// A file directly in the data folder ("clip.db"), or the folder for "".
std::filesystem::path dataPath(const std::string& name);
// "Library" (always created) joined with `name`; the named folder is created
// only when `create` is true.
std::filesystem::path libraryPath(const std::string& name, bool create);

std::filesystem::path filesPath(const std::string& name);
std::filesystem::path filesV1Path(const std::string& name);
std::filesystem::path zipsPath(const std::string& name);
std::filesystem::path encsPath(const std::string& name);
// The two preview folders take UTF-8 names (users' file names); a name that is
// not valid UTF-8 gives an empty path.
std::filesystem::path previewsPath(const std::string& name);
std::filesystem::path previewsV1Path(const std::string& name);
std::filesystem::path databasePath(const std::string& name);
std::filesystem::path pluginsPath();
// With `create` and a name, the named folder is created as well.
std::filesystem::path tmpPath(const std::string& name, bool create);
// A fresh name for a folder moved into "tmp" to be removed in the background:
// "dropped-" and a random UUID. Start-up moves every other entry of "tmp" into
// one and removes that and the dropped folders it finds where they are, so a
// removal that the end cut short is finished by a later start, and what
// cannot be removed keeps its place.
std::string droppedFolderName();
// Who gave a name in "tmp": droppedFolderName in this process, in another
// (an earlier run: "dropped-" and 36 lower-case hex digits and dashes as a
// UUID has them), or neither.
enum class DroppedBy { none, this_process, earlier_run };
DroppedBy droppedBy(const std::string& name);
std::filesystem::path favouritePath(const std::string& name);
// The same paths for reading what is there.
std::filesystem::path filesV1PathToRead(const std::string& name);
std::filesystem::path favouritePathToRead(const std::string& name);

// The text after the last "." of the path's last name, case kept; "" when the
// name has no dot other than a leading one, or ends with ".".
std::string extensionOf(const std::filesystem::path& path);
