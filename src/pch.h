// Shared precompiled header: the toolkit and standard headers most sources use.
#pragma once
#ifdef __cplusplus
#include <wx/clipbrd.h>
#include <wx/image.h>
#include <wx/wx.h>
#endif
#include "pch_headless.h"
