# What an installed Quorvel is, and the Debian package that carries it.
#
# The program finds its resources beside its own file (nikon-sdk/, the
# embedding model), so everything it runs from is one folder, /usr/lib/quorvel;
# /usr/bin/orbisk is a link into it, and the program, asking /proc/self/exe,
# sees the folder the link leads to. The desktop entry, the AppStream metainfo
# and the icons go where the desktop looks for them, named by the application
# identifier. The page, the application definition and the permission table
# are compiled into the program and need no file of their own.
#
# Every rule here belongs to the component "Runtime", the only one the package
# takes: a rule added elsewhere for a build-tree tool never ends up in it.

if(NOT TARGET orbisk)
  return()
endif()

include(GNUInstallDirs)

# The version and the identifier come from the program's own package definition.
set(QUORVEL_APP_DEFINITION ${PROJECT_SOURCE_DIR}/config/app.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QUORVEL_APP_DEFINITION})
file(READ ${QUORVEL_APP_DEFINITION} definition)
string(JSON QUORVEL_PACKAGE_VERSION GET "${definition}" package version)
string(JSON QUORVEL_APP_ID GET "${definition}" identifier)

set(QUORVEL_CONFIG_DIR ${PROJECT_SOURCE_DIR}/config)
set(QUORVEL_PACKAGE_FILES ${CMAKE_BINARY_DIR}/package-files)
file(MAKE_DIRECTORY ${QUORVEL_PACKAGE_FILES})
# Installed directories get the usual mode whatever the umask of the build.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(data_permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The program folder: the program and its modules, the SDK host with the stand-in SDK and its profile, and
# the script that writes the embedding model into this folder.
install(TARGETS orbisk RUNTIME DESTINATION ${QUORVEL_PROGRAM_DIR} COMPONENT Runtime)
# A folder of their own, as the package tools take a shared object straight in
# a library folder's child for the system's and run ldconfig for it. The
# program opens each by its path there (shell/modules.h).
# The AddressSanitizer twins of modules serve the build tree's tests alone.
get_property(QUORVEL_MODULE_TARGETS GLOBAL PROPERTY QUORVEL_MODULES)
list(FILTER QUORVEL_MODULE_TARGETS EXCLUDE REGEX "_asan$")
install(TARGETS ${QUORVEL_MODULE_TARGETS} LIBRARY DESTINATION ${QUORVEL_PROGRAM_DIR}/modules COMPONENT Runtime
        PERMISSIONS ${data_permissions})
install(TARGETS nefhost RUNTIME DESTINATION ${QUORVEL_PROGRAM_DIR}/nikon-sdk COMPONENT Runtime)
install(TARGETS NkImgSDK LIBRARY DESTINATION ${QUORVEL_PROGRAM_DIR}/nikon-sdk COMPONENT Runtime
        PERMISSIONS ${data_permissions})
install(FILES ${NIKON_SDK_DIR}/Profiles/NKsRGB.icm DESTINATION ${QUORVEL_PROGRAM_DIR}/nikon-sdk/Profiles
        COMPONENT Runtime)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/export_mobilenetv3 DESTINATION ${QUORVEL_PROGRAM_DIR}/scripts
        COMPONENT Runtime)

# What is installed carries no run path, not even the build tree's: CMake
# would pad that one with an empty entry to edit it at install, and the loader
# reads an empty entry as the current folder.
set_target_properties(orbisk nefhost NkImgSDK ${QUORVEL_MODULE_TARGETS} PROPERTIES SKIP_BUILD_RPATH ON)

file(CREATE_LINK ../${QUORVEL_PROGRAM_DIR}/orbisk ${QUORVEL_PACKAGE_FILES}/orbisk SYMBOLIC)
install(FILES ${QUORVEL_PACKAGE_FILES}/orbisk DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)

# The desktop's view of the program.
install(FILES ${QUORVEL_CONFIG_DIR}/orbisk.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        RENAME ${QUORVEL_APP_ID}.desktop COMPONENT Runtime)
# The icons of the Windows icon group, one file per size; 64 pixels is the window icon itself.
foreach(size 16 24 32 48 64 256)
  set(icon ${QUORVEL_CONFIG_DIR}/icons/hicolor/${size}x${size}.png)
  if(size EQUAL 64)
    set(icon ${QUORVEL_CONFIG_DIR}/icons/icon.png)
  endif()
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${QUORVEL_APP_ID}.png COMPONENT Runtime)
endforeach()

# The release date of the metainfo and the changelog: the build's date, or
# SOURCE_DATE_EPOCH's for a reproducible build.
string(TIMESTAMP QUORVEL_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP QUORVEL_RELEASE_TIME "%a, %d %b %Y 00:00:00 +0000" UTC)
set(QUORVEL_MAINTAINER "Quorvel developers <maintainers@orbisk.local.dev>")
configure_file(${QUORVEL_CONFIG_DIR}/metainfo.xml.in ${QUORVEL_PACKAGE_FILES}/${QUORVEL_APP_ID}.metainfo.xml @ONLY)
install(FILES ${QUORVEL_PACKAGE_FILES}/${QUORVEL_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        COMPONENT Runtime)

# What Debian asks of every package's documentation folder.
configure_file(${QUORVEL_CONFIG_DIR}/package/changelog.in ${QUORVEL_PACKAGE_FILES}/changelog @ONLY)
find_program(GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${QUORVEL_PACKAGE_FILES}/changelog.gz
  COMMAND ${GZIP} -9nkf changelog
  DEPENDS ${QUORVEL_PACKAGE_FILES}/changelog
  WORKING_DIRECTORY ${QUORVEL_PACKAGE_FILES}
  COMMENT "Compressing the package changelog")
add_custom_target(package_changelog ALL DEPENDS ${QUORVEL_PACKAGE_FILES}/changelog.gz)
install(FILES ${QUORVEL_CONFIG_DIR}/package/copyright ${QUORVEL_PACKAGE_FILES}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quorvel COMPONENT Runtime)

# The manual page, orbisk(1).
configure_file(${QUORVEL_CONFIG_DIR}/package/orbisk.1.in ${QUORVEL_PACKAGE_FILES}/orbisk.1 @ONLY)
add_custom_command(OUTPUT ${QUORVEL_PACKAGE_FILES}/orbisk.1.gz
  COMMAND ${GZIP} -9nkf orbisk.1
  DEPENDS ${QUORVEL_PACKAGE_FILES}/orbisk.1
  WORKING_DIRECTORY ${QUORVEL_PACKAGE_FILES}
  COMMENT "Compressing the manual page")
add_custom_target(package_manual_page ALL DEPENDS ${QUORVEL_PACKAGE_FILES}/orbisk.1.gz)
install(FILES ${QUORVEL_PACKAGE_FILES}/orbisk.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Runtime)

# The Debian package: quorvel_<version>_amd64.deb, its library dependencies
# worked out by dpkg-shlibdeps, plus the fonts the page's texts need and the
# certificate authorities its HTTPS transfers (updates, the model download) check
# servers against.
set(CPACK_GENERATOR DEB)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};Runtime;/")
set(CPACK_PACKAGING_INSTALL_PREFIX ${QUORVEL_PACKAGE_PREFIX})
set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VERSION ${QUORVEL_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT ${QUORVEL_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "look through, cull and lightly develop large batches of photographs")
# The summary is the synopsis line; this is the text below it.
set(CPACK_PACKAGE_DESCRIPTION
  "Quorvel opens a folder of JPEG, HEIF, TIFF and camera RAW files (RAW+JPEG pairs
as one) and steps through thousands of them. Photographs get stars, colour
labels and pick/reject flags; filters, focus warnings and similar-photo groups
narrow the set. Exposure, tone, rotation and crop are adjusted without touching
the originals, and files are exported, moved or trashed, or their marks handed
to other software as XMP.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The libraries the program opens by name when it first needs them, which no
# link names for dpkg-shlibdeps to find (core/web_transfer.h, container/heif_file.h,
# pipeline/codecs/avif_codec.h, pipeline/codecs/tiff_codec.h, pipeline/codecs/png_codec.h,
# pipeline/codecs/png_fast.h, pipeline/codecs/webp_library.h, pipeline/colour/lcms_library.h,
# core/sha256.h, nikon/xml_scan.cpp), and LibRaw, which the program reaches only
# through its module (pipeline/raw/libraw_library.h).
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "ca-certificates, fonts-noto-cjk, fonts-noto-color-emoji, libcurl4, libheif1, libavif15, libtiff6, libpng16-16, libdeflate0, libwebp7, libwebpdemux2, liblcms2-2, libglib2.0-0, libexpat1, libraw20")
# What the embedding model's export script runs on; it is optional, like the model.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3, python3-torch, python3-torchvision, python3-onnx")
# The embedding model that scripts/export_mobilenetv3 writes into the program
# folder goes with the package (prerm).
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${QUORVEL_CONFIG_DIR}/package/prerm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# CPack counts /usr/bin/orbisk as a second program; this puts the real size in.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_installed_size.cmake)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
include(CPack)
