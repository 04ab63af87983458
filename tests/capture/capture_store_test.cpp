// The capture step after the clipboard read: what crosses from the GUI thread.
#include <filesystem>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "capture/clipboard_manager.h"

namespace {

// The read is handed from the GUI thread to the capture queue, and both may
// drop their copy at the same time: it may hold plain values only, never a
// toolkit object, whose reference count is not atomic.
template <typename T>
struct IsPlain : std::bool_constant<std::is_arithmetic_v<T> || std::is_enum_v<T>> {};
template <>
struct IsPlain<std::string> : std::true_type {};
template <>
struct IsPlain<std::filesystem::path> : std::true_type {};
template <typename T>
struct IsPlain<std::vector<T>> : IsPlain<T> {};

template <typename... Member>
constexpr bool allPlain = (IsPlain<std::remove_cvref_t<Member>>::value && ...);

// Names every member: a member added to the read breaks the build here until
// it is listed, and so checked, too.
auto readHoldsOnlyPlainValues(ClipboardRead& read) {
    auto& [kind, text, imagePng, imageThumbnail, ownHash, files] = read;
    return std::bool_constant<allPlain<decltype(kind), decltype(text), decltype(imagePng), decltype(imageThumbnail),
                                       decltype(ownHash), decltype(files)>>{};
}
static_assert(std::is_aggregate_v<ClipboardRead>);
static_assert(decltype(readHoldsOnlyPlainValues(std::declval<ClipboardRead&>()))::value);

}  // namespace
