# The application bundle of a packaged run:
#   Brisel.app/Contents/MacOS/brisel       the executable
#   Brisel.app/Contents/MacOS/brisel-menubar.so  its menu bar role
#   Brisel.app/Contents/MacOS/brisel-guide-web.so  the guide's web window
#   Brisel.app/Contents/Resources/         the resource folder (resources/,
#                                          and fzf when the build machine has it)
#   Brisel.app/Contents/Info.plist         identifier, version, executable
# Built by `cmake --build <dir> --target bundle`, afresh each time.
set(BRISEL_BUNDLE_ID "fr.brisel.Brisel" CACHE STRING "The application's bundle identifier")
set(BRISEL_FZF "/usr/bin/fzf" CACHE FILEPATH "The fzf executable copied into the bundle when it exists")

configure_file(${CMAKE_SOURCE_DIR}/resources/Info.plist.in ${CMAKE_BINARY_DIR}/Info.plist @ONLY)

set(BRISEL_BUNDLE ${CMAKE_BINARY_DIR}/Brisel.app)
set(bundle_fzf_command)
if(EXISTS ${BRISEL_FZF})
  set(bundle_fzf_command COMMAND ${CMAKE_COMMAND} -E copy ${BRISEL_FZF}
      ${BRISEL_BUNDLE}/Contents/Resources/fzf)
endif()

add_custom_target(bundle
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${BRISEL_BUNDLE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${BRISEL_BUNDLE}/Contents/MacOS
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:brisel> ${BRISEL_BUNDLE}/Contents/MacOS/brisel
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:brisel_menubar>
          ${BRISEL_BUNDLE}/Contents/MacOS/$<TARGET_FILE_NAME:brisel_menubar>
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:brisel_guide_web>
          ${BRISEL_BUNDLE}/Contents/MacOS/$<TARGET_FILE_NAME:brisel_guide_web>
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/resources
          ${BRISEL_BUNDLE}/Contents/Resources
  COMMAND ${CMAKE_COMMAND} -E rm -f ${BRISEL_BUNDLE}/Contents/Resources/Info.plist.in
          ${BRISEL_BUNDLE}/Contents/Resources/.keep
  ${bundle_fzf_command}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/Info.plist ${BRISEL_BUNDLE}/Contents/Info.plist
  DEPENDS brisel brisel_menubar brisel_guide_web
  COMMENT "Building Brisel.app"
  VERBATIM)
