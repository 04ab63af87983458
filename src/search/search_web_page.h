// The search window's web view, made by the web engine's module.
#pragma once

#include <memory>

#include "platform/web_engine.h"

std::unique_ptr<WebPage> makeSearchWebPage(wxWindow* parent, SearchPageSetup setup);
