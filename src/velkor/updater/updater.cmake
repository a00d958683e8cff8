# The self-update: the feed and versions, the installer and its
# Linux layer (archive images, minisign signatures).
#
# Build settings that name the outside world default to values that reach
# nobody: the feed lives under the reserved `.invalid` domain, no CA bundle
# file is carried unless a release puts one in the resource folder, and
# without a public key no image is ever trusted. A release sets them all.
set(BRISEL_UPDATE_FEED "https://updates.brisel.invalid/latest.json" CACHE STRING
  "Address of the update feed (HTTPS, last segment latest.json)")
set(BRISEL_UPDATE_CA_BUNDLE "update-ca.pem" CACHE STRING
  "File name, in the app's resource folder, of the only CA bundle trusted for updates")
set(BRISEL_UPDATE_PUBLIC_KEY "" CACHE STRING
  "minisign public key (the base64 line of minisign.pub) that signs update images; empty trusts none")
set(BRISEL_BUNDLE_ID "fr.brisel.Brisel" CACHE STRING "The application's bundle identifier")
set(BRISEL_TEAM_ID "BRISELTEAM" CACHE STRING "Team identifier of the signing requirement (10 characters)")

pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
find_package(nlohmann_json REQUIRED)

target_sources(velkor_gui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/version.cpp
  ${CMAKE_CURRENT_LIST_DIR}/https_curl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/feed.cpp
  ${CMAKE_CURRENT_LIST_DIR}/feed_entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/disk_image_archive.cpp
  ${CMAKE_CURRENT_LIST_DIR}/code_signature_minisign.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_tree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/installer.cpp
)
# The build settings reach one file only, so that changing one rebuilds little.
target_sources(velkor_gui PRIVATE ${CMAKE_CURRENT_LIST_DIR}/build_settings.cpp)
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/build_settings.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  BRISEL_UPDATE_FEED="${BRISEL_UPDATE_FEED}"
  BRISEL_UPDATE_CA_BUNDLE="${BRISEL_UPDATE_CA_BUNDLE}"
  BRISEL_UPDATE_PUBLIC_KEY="${BRISEL_UPDATE_PUBLIC_KEY}"
  BRISEL_BUNDLE_ID="${BRISEL_BUNDLE_ID}"
  BRISEL_TEAM_ID="${BRISEL_TEAM_ID}")
target_link_libraries(velkor_gui PUBLIC PkgConfig::CURL PkgConfig::LIBARCHIVE PkgConfig::SODIUM
  nlohmann_json::nlohmann_json)
