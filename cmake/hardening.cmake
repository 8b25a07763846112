# The hardening flags of a Debian package (dpkg-buildflags' set with
# hardening=+all): a stack protector, libc calls that check their buffers,
# stack-clash and control-flow protection, and relocations that are resolved
# at start and then made read-only; executables are position independent. They
# go on every target, so what the tests run is what the package ships. Off only
# to measure what they cost.
option(QUORVEL_HARDENING "Build every target with Debian's hardening flags" ON)
if(QUORVEL_HARDENING)
  include(CheckPIESupported)
  check_pie_supported()
  add_compile_options(-fstack-protector-strong -fstack-clash-protection -fcf-protection
                      -Wformat -Werror=format-security
                      # The checked libc calls need the optimiser's object sizes.
                      $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
