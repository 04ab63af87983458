// Shared precompiled header: the toolkit and standard headers most sources use.
#pragma once
#ifdef __cplusplus
#include <wx/wx.h>
#include <wx/clipbrd.h>
#include <wx/image.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#endif
