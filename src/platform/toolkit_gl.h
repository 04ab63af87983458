// GTK probes OpenGL when it opens its display, which maps the whole GL driver
// (with Mesa's software renderer, LLVM: tens of MiB) into the process. Nothing
// here draws through GDK's GL, so the probe is switched off for this process;
// the web views then render without GL too, as they are meant to.
#pragma once

// Before the toolkit starts. A GDK_GL the user set is kept as it is. Once the
// toolkit has opened its display the variable is put back as it was, so that
// the programs this one starts see the user's environment.
void skipToolkitGlProbe();
