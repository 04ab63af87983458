// The language the toolkit gives the text it draws. Pango takes it once, from
// the name of the C library's character locale, and picks fonts by it: the
// same Han character has Simplified, Traditional, Japanese and Korean forms,
// so it decides which of them the program's labels show.
#pragma once

// Before anything asks Pango for its default language (before the toolkit
// starts). Where the C library has the locale `name` (such as
// "zh_CN.UTF-8"), nothing is done: switching to it later gives the language.
// Where it has none, Pango is given the language of `name` all the same, by
// naming the C library's own UTF-8 character data so for the moment Pango
// reads the name; the locale, the environment and the files are as they were
// afterwards, so the programs this one starts see the session's own. True
// when Pango's default language is now that of `name`, or will be once the
// locale is switched to.
bool holdTextLanguage(const char* name);
