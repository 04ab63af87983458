// Precompiled header of the code that runs without the toolkit: the standard
// headers most sources use.
#pragma once
#ifdef __cplusplus
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#endif
