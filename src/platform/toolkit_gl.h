// GTK probes OpenGL when it opens its display, which maps the whole GL driver
// (with Mesa's software renderer, LLVM: tens of MiB) into the process, and the
// web engine then renders through GL too, which costs its page process about
// a hundred MiB more. Nothing here draws through GDK's GL, so the probe is
// switched off and the web views draw in software. The web engine probes EGL
// in this process too when its first view is made; the process is given no EGL
// driver, so that probe finds none. (The engine's page processes cannot run
// without one and load theirs.)
//
// The web engine's software drawing draws nothing in a view whose keys go
// through GTK's X input method module ("xim"). GTK picks that module by itself
// for Chinese, Japanese, Korean and Thai locales, the interface locale among
// them, when the user configured no input method; it then talks to no input
// method server and does no more than GTK's built-in module, which is taken
// instead. Where the user's input does go through an X input method server,
// the probe stays on and the web views draw through GL.
#pragma once

#include <string>

// Before the toolkit starts. A GDK_GL the user set is kept as it is, and so
// is a choice of EGL drivers. Once the toolkit has opened its display the
// variable is put back as it was, so that the programs this one starts see the
// user's environment, and the input method module is chosen as above.
void skipToolkitGlProbe();

// Whether keys reach text fields through an X input method server, from the
// values of GTK_IM_MODULE and XMODIFIERS (null when unset).
bool inputThroughXInputMethod(const char* gtkImModule, const char* xModifiers);

// The input method module to set for the process, or "" to leave GTK's
// choice: the built-in one when neither the environment (GTK_IM_MODULE,
// XMODIFIERS) nor the desktop's settings (`configured`, GTK's
// "gtk-im-module") name one.
std::string inputMethodModuleToSet(const char* gtkImModule, const char* xModifiers, const std::string& configured);
