# The compile and link flags of a hardened Debian build, for every target
# (the program, its tests and the AppImage runtime): what dpkg-buildflags
# gives with DEB_BUILD_MAINT_OPTIONS=hardening=+all. Debian 12's dpkg leaves
# out stack-clash and control-flow protection, which its later releases add,
# and relies on GCC's default for PIE; all three are named here so that a
# compiler with other defaults builds the same program.
#
# hardening-check still reads "Control flow integrity: no" on Debian 12: its
# C library's start files (Scrt1.o, crti.o) are built without CET, so the
# linker rightly leaves the program unmarked; forcing the mark with
# -z ibt -z shstk would claim what those files do not do.
#
# The sanitizer and fuzz builds turn this off (-DTAVRIN_HARDENING=OFF):
# _FORTIFY_SOURCE wants optimisation and gets in the sanitizers' way.
option(TAVRIN_HARDENING "Build with the hardening flags of a Debian package" ON)

if(TAVRIN_HARDENING)
  add_compile_definitions(_FORTIFY_SOURCE=2)
  # Every library here is static and ends up in an executable: -fPIE, not
  # the -fPIC that CMake's POSITION_INDEPENDENT_CODE would give them.
  add_compile_options(-fPIE -fstack-protector-strong -fstack-clash-protection -fcf-protection
                      -Wformat -Werror=format-security)
  add_link_options(-pie -Wl,-z,relro -Wl,-z,now)
endif()
