// Notice of every change of the CLIPBOARD selection's owner (a new copy in
// any program, our own writes, an owner that quits), delivered on the GUI thread.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// Calls `onChange` once per owner change for the rest of the process's life.
// GUI thread; the toolkit must be initialised.
void watchClipboardOwner(std::function<void()> onChange);

// The local paths of the file:// entries of a text/uri-list, in order;
// comments, other schemes and undecodable entries are left out.
std::vector<std::filesystem::path> fileUrisToPaths(const std::string& uriList);
