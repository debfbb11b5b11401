# Installing the desktop program as a Linux desktop application, and its
# Debian package: the program, its desktop entry for the applications menu,
# its icon in the hicolor theme at every size drawn, and its AppStream
# metadata. `cmake --install <build> --prefix ~/.local` installs for one
# user; `cpack -G DEB` in the build folder makes the package.
if(NOT TARGET tidyframe)
  return()
endif()

include(GNUInstallDirs)

set(TIDYFRAME_APP_ID com.brenlox.tidyframe)
set(TIDYFRAME_RELEASE_DATE 2026-12-17)

# The program states its version itself; the metadata must say the same.
file(STRINGS ${PROJECT_SOURCE_DIR}/app/app_context.h program_version REGEX "kVersion = \"[^\"]*\"")
string(REGEX REPLACE ".*\"([^\"]*)\".*" "\\1" program_version "${program_version}")
if(NOT program_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "app/app_context.h says version ${program_version}, the project ${PROJECT_VERSION}")
endif()

install(TARGETS tidyframe RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/${TIDYFRAME_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${CMAKE_CURRENT_LIST_DIR}/${TIDYFRAME_APP_ID}.metainfo.xml.in
               ${PROJECT_BINARY_DIR}/${TIDYFRAME_APP_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/${TIDYFRAME_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# app/icons/tidyframe-<size>.png, each square at its size.
file(GLOB icon_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/app/icons/tidyframe-*.png)
foreach(icon IN LISTS icon_files)
  string(REGEX REPLACE ".*tidyframe-([0-9]+)\\.png$" "\\1" size "${icon}")
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${TIDYFRAME_APP_ID}.png)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tidyframe)
set(CPACK_PACKAGE_VENDOR brenlox)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Local-first file automation, quietly in your menu bar")
set(CPACK_PACKAGE_DESCRIPTION
    "Tidyframe keeps chosen folders in order by rules that move, copy, rename or trash the files that arrive in them.")
set(CPACK_PACKAGE_CONTACT brenlox)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
