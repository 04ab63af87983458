// The program's writes kept by the desktop's clipboard manager: after each
// write the manager is asked to keep it, without waiting for its answer, so
// that the paste keys follow the write at once and the clipboard's changes
// meanwhile are captured as any other. The answer is heard in the main loop.
#pragma once

#include <chrono>
#include <memory>

#include <wx/dataobj.h>

// A manager's answer not heard within this long is given up: the writes made
// meanwhile are then asked about.
constexpr std::chrono::milliseconds kKeepAnswerWait{10000};
// At the end the program waits this long at most for an answer.
constexpr std::chrono::milliseconds kKeepWaitAtEnd{1000};

// A data object for the toolkit's clipboard that shares `data` with the
// caller: the toolkit drops its object when another owner takes the
// clipboard, and the same data can then be written again.
wxDataObject* shareDataObject(std::shared_ptr<wxDataObject> data);
