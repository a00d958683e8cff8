# The settings: their table, the file's loading and checks, the bindings
# they describe, and the one writer of the file (its TOML editor and the
# atomic replacement).
target_sources(velkor PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_toml.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_load.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/toml_quote.cpp
  ${CMAKE_CURRENT_LIST_DIR}/toml_find.cpp
  ${CMAKE_CURRENT_LIST_DIR}/toml_edit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/binding_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/program_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bindings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/controls_edit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/atomic_file.cpp
)
