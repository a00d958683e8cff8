# What every process shares: paths, the output's lines, the settings and
# their one editor, the bindings they describe, text and shell quoting.
target_sources(velkor PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/paths.cpp
  ${CMAKE_CURRENT_LIST_DIR}/user_entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_toml.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_load.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/utf8.cpp
  ${CMAKE_CURRENT_LIST_DIR}/toml_quote.cpp
  ${CMAKE_CURRENT_LIST_DIR}/toml_find.cpp
  ${CMAKE_CURRENT_LIST_DIR}/toml_edit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/binding_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/program_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bindings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell_quote.cpp
)
