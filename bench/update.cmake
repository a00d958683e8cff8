# Update download benchmark: downloads one image the way an install does and
# reports its time and peak resident memory (run by bench/update.sh).
add_executable(update_download_bench ${CMAKE_CURRENT_LIST_DIR}/update_download_bench.cpp)
target_link_libraries(update_download_bench PRIVATE velkor_gui)

# The tray app while it installs a 200 MB update (run by bench/update_tray.sh).
add_executable(update_tray_bench ${CMAKE_CURRENT_LIST_DIR}/update_tray_bench.cpp)
target_link_libraries(update_tray_bench PRIVATE velkor_gui)
