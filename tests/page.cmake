# The guide page in headless Chromium (Debian's chromium driven by npm's
# playwright-core), with the native side stubbed. It reads the page from the
# build's resource folder and leaves a screenshot of every step in
# page-screenshots/. `scripts/setup --test` installs chromium, Node.js and the
# test's node_modules (npm ci from the committed lock file).
add_test(NAME page_test
  COMMAND node --test ${CMAKE_CURRENT_SOURCE_DIR}/page/guide.test.mjs
    ${CMAKE_CURRENT_SOURCE_DIR}/page/controls.test.mjs
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/page)
set_tests_properties(page_test PROPERTIES LABELS page TIMEOUT 600
  ENVIRONMENT "BRISEL_PAGE_DIR=${CMAKE_BINARY_DIR}/resources;BRISEL_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/page-screenshots")
