# Hardening of the tree that the program and its package are built from: the
# stack protector on functions with arrays or addresses of locals, the C
# library's checked string and memory calls (they need optimisation, so not in
# a Debug build), and relocations resolved at start and made read-only (full
# RELRO). Position-independent executables are the compiler's default. The
# sanitizer and fuzz trees keep their own flags.
if(NORVANE_SANITIZE STREQUAL "")
  add_compile_options(-fstack-protector-strong
                      "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  add_link_options(LINKER:-z,relro,-z,now)
endif()
