// The language of the interface: Chinese, for the labels of our own windows,
// of GTK and of the toolkit alike.
#pragma once

// GUI thread, before the first window is made: the C library's locale, which
// GTK's own labels follow, and the toolkit's message catalogue, which gives
// the labels the toolkit makes itself (the wizards' buttons, the stock items)
// in the same language. False when the catalogue could not be loaded: those
// labels then stay English.
bool setupInterfaceLocale();

// Before the toolkit starts: the text the toolkit draws takes the interface's
// language, Simplified Chinese, even where the C library lacks its locale, so
// that Han characters show their Simplified forms rather than those a font
// puts first. False when that could not be arranged.
bool holdInterfaceTextLanguage();
